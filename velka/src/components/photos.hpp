#pragma once
// The photos of a chat message: one framed picture, or a grid of square tiles with a count
// under it; a click opens the full-window viewer, which steps through the message's photos.

#include "components/photo_cache.hpp"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace velka::app {

// Where the pictures come from: the run's one cache and the board's "photos:get" (none while
// there is no board client).
struct PhotoSupply {
    PhotoCache* cache = nullptr;
    PhotoSource source;
};

// One photo in its rounded frame: contained (whole, letterboxed) or covering its box.
class PhotoPicture final : public QWidget {
    Q_OBJECT

public:
    enum class Fit { contain, cover };
    PhotoPicture(PhotoSupply supply, QString address, Fit fit, QWidget* parent = nullptr);

    void setAddress(QString address);
    // Where the picture comes from now: one not shown yet is asked for again.
    void setSupply(PhotoSupply supply);
    const QString& address() const { return _address; }
    bool failed() const { return _failed; }
    bool hasPicture() const { return !_picture.isNull(); }
    QSize pictureSize() const { return _picture.size(); }
    void setRadius(int radius) { _radius = radius; }
    void setFramed(bool framed) { _framed = framed; }

Q_SIGNALS:
    void clicked();
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void start();
    void show(const PhotoBytes& bytes);

    PhotoSupply _supply;
    QString _address;
    Fit _fit;
    QImage _picture;
    bool _failed = false;
    bool _hovered = false;
    bool _framed = true;
    int _radius = 8;
};

// The square tiles of two or more photos: ⌊width / 94⌋ columns within 1..8, 6 px apart.
class PhotoGrid final : public QWidget {
    Q_OBJECT

public:
    explicit PhotoGrid(QWidget* parent = nullptr);
    void add(PhotoPicture* tile);
    int columns() const { return columnsFor(width()); }
    static int columnsFor(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<PhotoPicture*> _tiles;
};

class Photos final : public QWidget {
    Q_OBJECT

public:
    Photos(QStringList photos, PhotoSupply supply, QWidget* parent = nullptr);
    const QList<PhotoPicture*>& pictures() const { return _pictures; }
    // Where the pictures come from now (another board reached).
    void setSupply(PhotoSupply supply);
    // The count under a grid; none for a single photo.
    QLabel* caption() const { return _caption; }
    PhotoGrid* grid() const { return _grid; }

    static constexpr QSize kMinSingle{240, 180};
    static constexpr QSize kMaxSingle{320, 260};
    // The box of a single photo for a picture of this size (an empty size before it arrives).
    static QSize singleBox(QSize picture);

private:
    QStringList _photos;
    PhotoSupply _supply;
    QList<PhotoPicture*> _pictures;
    QLabel* _caption = nullptr;
    PhotoGrid* _grid = nullptr;
};

// The full-window viewer of a message's photos, over a near-black barrier.
class PhotoViewer final : public QDialog {
    Q_OBJECT

public:
    PhotoViewer(QStringList photos, int index, PhotoSupply supply, QWidget* window);
    int at() const { return _at; }
    // "2 / 5"; none with a single photo.
    QLabel* position() const { return _position; }
    QWidget* previousButton() const { return _previous; }
    QWidget* nextButton() const { return _next; }
    PhotoPicture* picture() const { return _picture; }
    void step(int by);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect panel() const;
    void place();

    QStringList _photos;
    int _at;
    PhotoPicture* _picture;
    QWidget* _close;
    QWidget* _previous = nullptr;
    QWidget* _next = nullptr;
    QLabel* _position = nullptr;
};

// Opens the viewer on the photo at `index` over the window of `context`; it closes itself and
// is deleted when it closes.
PhotoViewer* showPhotoViewer(QWidget* context, int index, const QStringList& photos, PhotoSupply supply);

// The viewer's own pointer: a magnifier with a minus, telling that a click zooms back out.
QCursor zoomOutCursor();

}  // namespace velka::app
