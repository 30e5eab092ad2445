#pragma once
// The photos of a chat message: one framed picture, or a grid of square tiles with a count
// under it; a click opens the full-window viewer, which steps through the message's photos.

#include "components/photo_cache.hpp"
#include "components/tap_target.hpp"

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

// One photo in its rounded frame: contained (whole, letterboxed) or covering its box. Its
// pixels are decoded off the interface thread at the size it is drawn, once it is shown. A tap
// tells it was clicked.
class PhotoPicture final : public TapTarget {
    Q_OBJECT

public:
    using Fit = PhotoFit;
    PhotoPicture(PhotoSupply supply, QString address, Fit fit, QWidget* parent = nullptr);

    void setAddress(QString address);
    // Where the picture comes from now: one not shown yet is asked for again.
    void setSupply(PhotoSupply supply);
    const QString& address() const { return _address; }
    bool failed() const { return _failed; }
    // Whether it has a picture for its address: its bytes, decoded or about to be.
    bool hasPicture() const { return _bytes.has_value() && !_failed; }
    // The picture's own size; empty until it was first decoded.
    QSize pictureSize() const { return _source; }
    // The decoded pixels it holds and draws; empty until they came.
    const QImage& shown() const { return _image; }
    void setRadius(int radius) { _radius = radius; }
    void setFramed(bool framed) { _framed = framed; }
    // Decoded for at least this box, in logical pixels, whatever size it has now: a box that
    // grows once the picture's own size is known then needs no second decoding.
    void setLeastDecoded(QSize box) { _leastDecoded = box; }

    // "Photo unavailable" in the lines it is drawn in at the picture's width: whole when it
    // fits, else wrapped between its words, a line still too wide cut with an ellipsis.
    QStringList unavailableLines() const;
    QFont unavailableFont() const;
    // The width each of those lines must fit in.
    int unavailableWidth() const;

Q_SIGNALS:
    void clicked();
    void pictureChanged();

protected:
    void tapped() override { Q_EMIT clicked(); }
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start();
    void hold(const PhotoBytes& bytes);
    // Asks, on the next turn of the event loop, for pixels enough for the box as it is then.
    void wantPixels();
    void decodeForBox();
    void decoded(const DecodedPhoto& photo);

    PhotoSupply _supply;
    QString _address;
    Fit _fit;
    PhotoBytes _bytes;
    // The pixels drawn, the address they are of, and the picture's own size.
    QImage _image;
    QString _imageAddress;
    QSize _source;
    // The box (device pixels) a decoding is under way for.
    QSize _asked;
    QSize _leastDecoded;
    bool _failed = false;
    bool _framed = true;
    bool _pixelsWanted = false;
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
