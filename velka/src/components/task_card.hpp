#pragma once
// One task on the board: its bot, its number, its state or a stop control, its title, and the
// lines that say what went wrong, when it runs next and what it is doing now. The board hands
// the card all it shows and connects its signals; the card reads no state of its own.

#include "base/iso_time.hpp"
#include "components/accessible_view.hpp"
#include "components/text_block.hpp"
#include "model/types.hpp"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMimeData;
class QPainter;
#include <QVariantAnimation>

namespace velka::app {

class Avatar;
class CardStatus;
class CardStopButton;

// The state a card shows: working while it runs, failed with an error, waiting in a working
// column nobody runs, else the column's own.
TaskState cardStateOf(const Task& task, bool running);

// "After t101 reaches done" for a task that waits for another; for an enabled recurrence its
// description, then " · next " and the next run in local time ("3/7 9:05 AM") when there is one.
std::string cardScheduleLine(const Task& task, Instant now);

// The 12-hour form of a local time the card uses: "3/7 9:05 AM", "7/3 12:30 AM".
std::string cardWhen(Instant at);

// The fonts of a card's lines at a zoom, with the advances of their words: made once for a
// column and shared by its cards and by the measuring of its rows.
struct CardFonts {
    double zoom = 0;
    QFont base;
    QFont number, title, small;
    std::shared_ptr<TextWidths> numberWidths, titleWidths, smallWidths;

    static std::shared_ptr<const CardFonts> make(double zoom, const QFont& base);
    bool fits(double zoom, const QFont& base) const { return zoom == this->zoom && base == this->base; }
};

class TaskCard final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    // Widths from this one (in the panel's units) get the roomier padding.
    static constexpr double kRoomyFrom = 220;
    // The face rises by this much under the pointer; the card keeps the room for it above.
    static constexpr double kLift = 2;
    static constexpr int kLookMs = 180;

    // Carries a drag of the card out: its data, the picture under the pointer and the point of
    // the picture the pointer holds. Returns when the drag has ended. Qt's own by default.
    using DragRunner = std::function<void(QWidget* source, std::unique_ptr<QMimeData> data, QPixmap picture, QPoint hotSpot)>;

    explicit TaskCard(Task task, QWidget* parent = nullptr);

    const Task& task() const { return _task; }
    const std::string& taskId() const { return _task.id; }
    void setTask(Task task);
    void setBot(std::optional<Bot> bot);
    // A hidden card shows nothing, takes no room and answers no pointer or key.
    void setCardHidden(bool hidden);
    bool cardHidden() const { return _hidden; }
    void setRunning(bool running);
    bool running() const { return _running; }
    void setLiveLine(std::optional<std::string> line);
    // Shows another task at once, in its state's look from the first frame and with no pointer,
    // press or focus of the task it showed before: a list that reuses cards calls it.
    void showAnother(Task task, std::optional<Bot> bot, bool hidden, bool running, std::optional<std::string> liveLine);
    // Where "now" comes from for the schedule line; the machine's clock unless given.
    void setNow(std::function<Instant()> now);
    void setDragRunner(DragRunner runner);
    // Takes the look of its state at once, without the change of looks: a card a list reuses
    // for another task shows that task's look from its first frame.
    void settleLook();

    TaskState state() const { return cardStateOf(_task, _running); }
    bool roomy() const;
    // The padding on every side, and the space between the header row and the title.
    double padding() const;
    bool hovered() const { return _hovered; }
    bool dragging() const { return _dragging; }
    // What the card's lines say, as they are laid out now (tests and assistive reading).
    QString numberShown() const;
    QStringList errorLines() const;
    QStringList scheduleLines() const;
    QStringList liveLines() const;
    QStringList titleLines() const;
    // The face's look now: background, border and shadow, and how far it has risen.
    QColor faceColour() const { return _look.face; }
    QColor borderColour() const { return _look.border; }
    CardStatus* status() const { return _status; }
    CardStopButton* stopButton() const { return _stop; }
    Avatar* avatar() const { return _avatar; }
    // The face as a picture at `opacity`, as a drag carries it.
    QPixmap facePicture(double opacity) const;

    // The height of a card at `width` for the task, as heightForWidth gives it, measured
    // without a card: a list measures its rows this way and makes cards only for those in view.
    static int heightFor(const Task& task, bool running, const std::optional<std::string>& liveLine, int width,
                         const CardFonts& fonts);
    // The fonts the card draws with, shared with those that show it when they fit its zoom.
    void shareFonts(std::shared_ptr<const CardFonts> fonts);
    // The shadow is drawn under the card by its parent's shadow layer, not by the card: one
    // cached blurred picture per look instead of a graphics effect that renders the card offscreen.
    // Where the shadow reaches, in the parent's coordinates; empty when there is none.
    QRect shadowBounds() const;
    void paintShadow(QPainter& painter) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QAccessible::State accessibleState() const override;
    bool accessiblePress() override;

Q_SIGNALS:
    void openRequested(const velka::Task& task);
    // The point is on the screen.
    void menuRequested(const velka::Task& task, QPoint at);
    void stopRequested(const velka::Task& task);
    void dragStarted();
    void dragEnded();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    struct Lines {
        TextBlock number;
        TextBlock title;
        TextBlock error;
        TextBlock schedule;
        TextBlock live;
    };

private:
    struct Look {
        QColor face;
        QColor border;
        QColor shadow;
        double shadowDown = 0;
        double blur = 0;
        double spread = 0;
        double lift = 0;
    };

    double zoom() const;
    Look lookWanted() const;
    void lookChanged();
    // Asks the shadow layer to draw the shadow again where it was and where it is now.
    void shadowChanged();
    const Lines& lines() const;
    static Lines linesFor(const Task& task, bool running, const std::optional<std::string>& liveLine, Instant now,
                          const CardFonts& fonts);
    const CardFonts& fonts() const;
    QRectF faceRect() const;
    // The pixels the face covers whole, in the card's coordinates; empty when none.
    QRect opaqueFace() const;
    // Lays the children out at the width (`place`), or returns the card's height there.
    double arrange(double width, bool place);
    void refresh();
    void drag(QPoint from);

    Task _task;
    std::optional<Bot> _bot;
    bool _hidden = false;
    bool _running = false;
    std::optional<std::string> _liveLine;
    std::function<Instant()> _now;
    DragRunner _dragRunner;

    bool _hovered = false;
    bool _dragging = false;
    std::optional<QPoint> _pressedAt;
    Look _look;
    Look _lookFrom;
    QPointer<QVariantAnimation> _lookChange;
    QString _glyphFamily;

    // The face as last drawn, and what it was drawn from.
    struct FaceKey {
        QSize size;
        QRgb face = 0;
        QRgb border = 0;
        double lift = 0;
        QRect badge;
        qreal ratio = 1;
        quint64 version = 0;
        bool operator==(const FaceKey&) const = default;
    };
    void paintFace(QPainter& painter) const;
    QPixmap _face;
    FaceKey _faceKey;
    quint64 _faceVersion = 0;

    QRect _shadowShown;
    // The lines as last made; dropped whenever what they show may have changed.
    mutable std::optional<Lines> _lines;
    mutable std::shared_ptr<const CardFonts> _fonts;
    Avatar* _avatar = nullptr;
    CardStatus* _status = nullptr;
    CardStopButton* _stop = nullptr;
};

// The round stop control of a running card.
class CardStopButton final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    explicit CardStopButton(QWidget* parent = nullptr);

    void setNumber(const std::string& number);
    bool hovered() const { return _hovered; }
    void setScale(double scale);

    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    bool accessiblePress() override;

Q_SIGNALS:
    void pressed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool _hovered = false;
    double _scale = 1;
    QString _glyphFamily;
};

}  // namespace velka::app
