/*
 * Lays out, draws and drives the card of one task. The setters for the task, bot, running state
 * and live line end in `refresh()`, which drops the kept text lines, raises the face version,
 * updates and places the children, and starts a change of look when the wanted look differs from
 * the present one. `placeCard` does the measuring for heights and children, and `paintFace`
 * repeats its arithmetic for the text. The shadow is painted by a layer the parent's cards share,
 * so whatever moves or alters it has to call `shadowChanged()`.
 */
#include "components/task_card.hpp"
#include "components/cached_picture.hpp"
#include "theme/theme_colors.hpp"

#include "base/clock.hpp"
#include "components/avatar.hpp"
#include "components/status_chip.hpp"
#include "components/zoomed_panel.hpp"
#include "model/recurrence.hpp"
#include "theme/theme.hpp"

#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QShowEvent>
#include <QImage>
#include <qdrawutil.h>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velka::app {

namespace {

// Sizes at zoom 1; layout and painting multiply them by the zoom.
constexpr double kCardAvatar = 26;
constexpr double kCardAvatarRadius = 8;
constexpr double kCardAvatarGap = 10;
constexpr double kCardRadius = 9;

QString cardText(const std::string& text) { return QString::fromStdString(text); }

// `t` runs from 0, all `from`, to 1, all `to`: a channel going from 100 to 200 is 125 at 0.25.
// Alpha is mixed too, so a shadow can fade in strength as well as hue.
QColor cardMix(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()),
                  channel(from.alpha(), to.alpha()));
}

QColor cardAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// Where the parts of a card of a given width go, in pixels, with the face at rest.
struct CardPlacement {
    // Stays 0 when only the header row was placed.
    double height = 0;
    QRectF avatar;
    QRectF badge;
    double badgeScale = 1;
    QRectF number;
    // A line without text leaves its point at the origin, so check the block before using the
    // point.
    QPointF title, error, schedule, live;
    double textWidth = 0;
};

// `whole` false places the header row only: the children stand there, and the lines below it
// are measured only when the card's height is asked.
CardPlacement placeCard(const TaskCard::Lines& shown, double width, double z, bool whole = true) {
    // The width is compared with the zoom taken out, so a card keeps the same padding and gaps
    // when the whole panel is zoomed.
    const bool wide = width / z >= TaskCard::kRoomyFrom;
    const double pad = (wide ? 15 : 12) * z;
    const double headerGap = (wide ? 12 : 9) * z;
    const double inner = std::max(0.0, width - 2 * pad);
    CardPlacement at;
    // The strip of `kLift` at the top is kept free for the hovered face to rise into, so hovering
    // never changes the card's height.
    double y = TaskCard::kLift * z + pad;
    // A width far beyond any card, so the number is measured without being broken.
    const double numberHeight = shown.number.height(1e6);
    // The tallest of the three sets the row's height, and each of them is centred in it.
    const double header = std::max({kCardAvatar * z, CardStatus::kSide * z, numberHeight});
    at.avatar = QRectF(pad, y + (header - kCardAvatar * z) / 2, kCardAvatar * z, kCardAvatar * z);
    // The chip or the stop control shrinks to the room that is left, never below nothing.
    const double room = std::max(0.0, inner - (kCardAvatar + kCardAvatarGap) * z);
    // With the padding of 12 at zoom 1, a width of 70 leaves 46 inside and 10 beside the avatar
    // and its gap: the scale is 10/23 and the badge 10 pixels across.
    at.badgeScale = std::min(1.0, room / (CardStatus::kSide * z));
    const double badge = CardStatus::kSide * z * at.badgeScale;
    at.badge = QRectF(width - pad - badge, y + (header - badge) / 2, badge, badge);
    const double numberLeft = pad + (kCardAvatar + kCardAvatarGap) * z;
    at.number = QRectF(numberLeft, y + (header - numberHeight) / 2, std::max(0.0, at.badge.left() - numberLeft), numberHeight);
    y += header + headerGap;
    at.textWidth = inner;
    if (!whole) return at;
    at.title = QPointF(pad, y);
    y += shown.title.height(inner);
    // Each line below the title shows only when it has text, `gap` under the one above.
    const auto below = [&](const TextBlock& block, double gap, QPointF& place) {
        if (block.empty()) return;
        y += gap * z;
        place = QPointF(pad, y);
        y += block.height(inner);
    };
    // `paintFace` walks the same blocks in the same order with the same gaps; a change to one must
    // be made in the other, or the text outgrows the measured height.
    below(shown.error, 6, at.error);
    below(shown.schedule, 6, at.schedule);
    below(shown.live, 8, at.live);
    at.height = y + pad;
    return at;
}

// Three passes of a box blur on a premultiplied picture: close to a gaussian that reaches
// `reach` pixels out.
void boxBlur(QImage& image, int reach) {
    // A third of the reach, rounded up, for each of three passes: a reach of 8 gives radius 3, so
    // the blur extends 9 pixels. The minimum of 1 means that even a reach of 0 would soften the
    // picture.
    const int radius = std::max(1, (reach + 2) / 3);
    const int w = image.width(), h = image.height();
    // A pass writes over the pixels it reads, so each line's values are copied here first. The
    // longer side is enough for rows and columns.
    std::vector<std::uint32_t> line(std::size_t(std::max(w, h)));
    // `pixel(i, j)` gives the address of the j-th pixel of the i-th line, which lets one body
    // serve rows and columns.
    auto pass = [&](int count, int length, auto pixel) {
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) {
                // The four bytes, alpha among them, are averaged alike. That is right only for
                // premultiplied colour; with plain colour, transparent pixels would tint the edge.
                const int shift = c * 8;
                for (int j = 0; j < length; ++j) line[std::size_t(j)] = (*pixel(i, j) >> shift) & 0xff;
                // The window around the first pixel. Places outside the picture count as 0, so the
                // blur fades out towards the edges.
                std::uint32_t sum = 0;
                for (int j = -radius; j <= radius; ++j) sum += (j >= 0 && j < length) ? line[std::size_t(j)] : 0;
                const std::uint32_t span = std::uint32_t(2 * radius + 1);
                for (int j = 0; j < length; ++j) {
                    // Half the span is added to round to the nearest value. The sum is at most 255
                    // times the span, so the result fits its byte and cannot spill into the next
                    // channel.
                    QRgb* at = pixel(i, j);
                    *at = (*at & ~(0xffu << shift)) | (((sum + span / 2) / span) << shift);
                    // The window slides by one: with radius 3, going from pixel 5 to 6 drops pixel
                    // 2 and adds pixel 9. The cost for each pixel is thus the same for any radius.
                    const int out = j - radius, in = j + radius + 1;
                    if (out >= 0) sum -= line[std::size_t(out)];
                    if (in < length) sum += line[std::size_t(in)];
                }
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
        pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; });
    }
}

// The blurred shadow of a rounded box, opaque in the shadow's hue, as nine patches: the corners
// `margin` wide and a one-pixel middle that stretches. Kept in the pixmap cache by look.
QPixmap shadowPatches(QColor hue, double radius, int blur, int& margin) {
    // The strength is left out here and applied as opacity when the shadow is laid, so shadows
    // that differ only in alpha share one picture.
    hue.setAlpha(255);
    const int corner = int(std::ceil(radius));
    // Set before the cache is asked, because the caller needs the margin on a hit as well. A
    // corner of 9 and a blur of 8 give a margin of 25 and a side of 51, whose single middle row
    // and column are what stretches.
    margin = corner + 2 * blur;
    const QString key = QStringLiteral("velka-card-shadow-%1-%2-%3").arg(hue.rgba(), 0, 16).arg(corner).arg(blur);
    QPixmap found;
    if (QPixmapCache::find(key, &found)) return found;
    const int side = 2 * margin + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before the blur writes to the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hue);
        painter.drawRoundedRect(QRectF(blur, blur, side - 2 * blur, side - 2 * blur), radius, radius);
    }
    // Skipped for 0, since `boxBlur` blurs by at least one pixel.
    if (blur > 0) boxBlur(image, blur);
    found = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, found);
    return found;
}

// A widget as large as its parent and below its siblings, where the cards among those
// siblings draw their shadows: under every card, neighbours' shadows included.
class CardShadowLayer final : public QWidget {
public:
    explicit CardShadowLayer(QWidget* parent) : QWidget(parent) {
        // `of()` finds the layer by this name and casts what it finds, so no other direct child of
        // the parent may carry it.
        setObjectName(QStringLiteral("cardShadows"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(parent->rect());
        // The layer is in no layout; watching the parent's resize is what keeps it as large as the
        // parent.
        parent->installEventFilter(this);
        // Puts the layer under the siblings that exist now; those added later are stacked above it
        // by Qt.
        lower();
        // A child added to a parent that is already on screen stays hidden until it is shown.
        show();
    }

    // Null when there is no parent, or no layer yet and `make` is false. The parent owns the
    // layer, so callers must not delete it.
    static CardShadowLayer* of(QWidget* parent, bool make) {
        if (!parent) return nullptr;
        auto* layer = parent->findChild<QWidget*>(QStringLiteral("cardShadows"), Qt::FindDirectChildrenOnly);
        if (!layer && make) layer = new CardShadowLayer(parent);
        return static_cast<CardShadowLayer*>(layer);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // The parent still has to handle its own resize.
        return false;
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QRect asked = event->rect();
        // The layer starts at the parent's origin, so the cards' bounds and shadows, given in the
        // parent's coordinates, need no conversion here.
        for (QObject* child : parentWidget()->children()) {
            auto* card = qobject_cast<TaskCard*>(child);
            if (card && card->isVisible() && card->shadowBounds().intersects(asked)) card->paintShadow(painter);
        }
    }
};

}  // namespace

// Running outranks a stored error, and an error outranks the column: a task in the complete column
// with an error shows as failed until it runs again.
TaskState cardStateOf(const Task& task, bool running) {
    const TaskState column = stateForColumn(task.columnId);
    if (running) return TaskState::working;
    if (!task.error.empty()) return TaskState::failed;
    // A task in the working column that nobody runs is waiting for its turn.
    if (column == TaskState::working) return TaskState::waiting;
    return column;
}

// Local time on a twelve-hour clock, where hours 0 and 12 both read 12: five past midnight on
// March 7 is "3/7 12:05 AM", and 15:30 is "3/7 3:30 PM".
std::string cardWhen(Instant at) {
    const LocalTime local = toLocal(at);
    const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
    const std::string minutes = (local.minute < 10 ? "0" : "") + std::to_string(local.minute);
    return std::to_string(local.month) + "/" + std::to_string(local.day) + " " + std::to_string(hour) + ":" + minutes +
           (local.hour >= 12 ? " PM" : " AM");
}

// An enabled recurrence hides a dependency: with both, only the rule is described. The result is
// empty when the task has neither, and lacks the "next" part when no next run can be told.
std::string cardScheduleLine(const Task& task, Instant now) {
    if (!task.recurrence.enabled) {
        // The ids as stored: the card says what the rule holds, not how the board names it.
        if (!task.dependency.afterTaskId) return "";
        return "After " + *task.dependency.afterTaskId + " reaches " + task.dependency.requiresColumnId;
    }
    const std::string description = describeRecurrence(task.recurrence);
    const auto next = nextRunAt(task.recurrence, task.lastRunAt, now);
    if (!next) return description;
    return description + " \u00b7 next " + cardWhen(*next);
}

// ---- the stop control ----

CardStopButton::CardStopButton(QWidget* parent) : QWidget(parent), _glyphFamily(velkaTheme().glyphFamily) {
    installViewAccessibility();
    setObjectName(QStringLiteral("stop"));
    setToolTip(QStringLiteral("Stop this run"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// The number in the name tells the stop controls of several running cards apart for a screen
// reader.
void CardStopButton::setNumber(const std::string& number) { setAccessibleName(cardText("Stop " + number)); }

void CardStopButton::setScale(double scale) {
    _scale = scale;
    updateGeometry();
    update();
}

QSize CardStopButton::sizeHint() const {
    // Rounded up so the disc is not cut: 23 at zoom 1.25 is 28.75, which gives 29.
    const int across = int(std::ceil(CardStatus::kSide * ZoomedPanel::zoomOf(this) * _scale));
    return {across, across};
}

// Sends the same signal as a click or a key, so the card's single handler, with its check for a
// hidden card, serves all three.
bool CardStopButton::accessiblePress() {
    Q_EMIT pressed();
    return true;
}

bool CardStopButton::event(QEvent* event) {
    if (event->type() == ZoomedPanel::zoomChangeEvent()) updateGeometry();
    return QWidget::event(event);
}

void CardStopButton::paintEvent(QPaintEvent*) {
    // Drawn once per look and size: the glyph's outline is costly to make.
    const qreal ratio = devicePixelRatioF();
    // Whatever alters the drawing has to be in the key. A new input left out of it would bring
    // back a picture drawn for another value.
    const QString key = QStringLiteral("velka-stop-%1-%2x%3-%4-%5")
                            .arg(_hovered ? 1 : 0)
                            .arg(width())
                            .arg(height())
                            .arg(ZoomedPanel::zoomOf(this) * _scale)
                            .arg(ratio);
    const QPixmap drawn = cachedPicture(key, size(), ratio, [this](QPainter& painter) {
        const ThemeColors& colors = themeColors();
        painter.setRenderHint(QPainter::Antialiasing);
        const double zoom = ZoomedPanel::zoomOf(this) * _scale;
        const double across = CardStatus::kSide * zoom;
        // Half a pixel in on each side leaves room for the hovered border: at zoom 1 the disc is
        // 22 across in a widget of 23.
        const QRectF disc((width() - across) / 2.0 + 0.5, (height() - across) / 2.0 + 0.5, across - 1, across - 1);
        painter.setBrush(_hovered ? colors.stopFillHovered : colors.stopFill);
        painter.setPen(_hovered ? QPen(colors.stopBorderHovered, 1) : Qt::NoPen);
        painter.drawEllipse(disc);
        QFont font(_glyphFamily);
        // A font needs a positive pixel size, and on a very narrow card the scale can come down to
        // 0.
        font.setPixelSize(std::max(1, int(std::lround(9 * zoom))));
        QPainterPath glyph;
        // As an outline the glyph can be centred by its visible shape; the font's own metrics
        // would leave it off the middle.
        glyph.addText(0, 0, font, QStringLiteral("\u25a0"));
        painter.translate(disc.center() - glyph.boundingRect().center());
        painter.fillPath(glyph, _hovered ? colors.stopGlyphHovered : colors.stopGlyph);
    });
    QPainter(this).drawPixmap(0, 0, drawn);
}

void CardStopButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CardStopButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void CardStopButton::mousePressEvent(QMouseEvent* event) {
    // The press is the button's own: it never becomes a click or a drag of the card.
    event->accept();
}

void CardStopButton::mouseReleaseEvent(QMouseEvent* event) {
    // Every button's release is taken, so a right click here does not open the card's menu.
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT pressed();
}

void CardStopButton::keyPressEvent(QKeyEvent* event) {
    // A held key asks for a stop only once. Its repeats pass through the base class to the card,
    // which takes them without opening the task.
    if (!event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        Q_EMIT pressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- the card ----

TaskCard::TaskCard(Task task, QWidget* parent)
    : QWidget(parent), _task(std::move(task)), _now([] { return systemClock().now(); }) {
    installViewAccessibility();
    setObjectName(QStringLiteral("taskCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts ask for `heightForWidth` only when the policy says so, and this card's height
    // depends on how its text breaks.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Made at the size for zoom 1; `arrange` sets the real tile.
    _avatar = new Avatar(std::nullopt, int(kCardAvatar), int(kCardAvatarRadius), this);
    _status = new CardStatus(TaskState::idle, this);
    _stop = new CardStopButton(this);
    // The task is read when the signal comes, so a card reused for another task asks to stop the
    // one it shows then.
    connect(_stop, &CardStopButton::pressed, this, [this] {
        if (!_hidden) Q_EMIT stopRequested(_task);
    });
    // Any replacement must also return only when the drag is over: `drag()` restores the card as
    // soon as the runner returns.
    _dragRunner = [](QWidget* source, std::unique_ptr<QMimeData> data, QPixmap picture, QPoint hotSpot) {
        auto* drag = new QDrag(source);
        // The drag takes ownership of the data.
        drag->setMimeData(data.release());
        drag->setPixmap(picture);
        drag->setHotSpot(hotSpot);
        drag->exec(Qt::MoveAction);
        drag->deleteLater();
    };
    // Set before the refresh, which then finds nothing to change, so a new card appears without an
    // animation.
    _look = lookWanted();
    refresh();
}

void TaskCard::setTask(Task task) {
    if (task == _task) return;
    _task = std::move(task);
    refresh();
}

void TaskCard::setBot(std::optional<Bot> bot) {
    if (bot == _bot) return;
    _bot = std::move(bot);
    refresh();
}

void TaskCard::setCardHidden(bool hidden) {
    if (hidden == _hidden) return;
    _hidden = hidden;
    if (_hidden) {
        _hovered = false;
        // Otherwise a release after the card is shown again could count as a click.
        _pressedAt.reset();
        if (hasFocus()) clearFocus();
    }
    setFocusPolicy(_hidden ? Qt::NoFocus : Qt::StrongFocus);
    // A hidden card stays in its layout with no height; `arrange` likewise reports 0 for it.
    setMaximumHeight(_hidden ? 0 : QWIDGETSIZE_MAX);
    refresh();
}

void TaskCard::setRunning(bool running) {
    if (running == _running) return;
    _running = running;
    refresh();
}

void TaskCard::setLiveLine(std::optional<std::string> line) {
    if (line == _liveLine) return;
    _liveLine = std::move(line);
    refresh();
}

void TaskCard::showAnother(Task task, std::optional<Bot> bot, bool hidden, bool running,
                           std::optional<std::string> liveLine) {
    // Hover, press and focus belonged to the task shown before. The hover comes back only when the
    // pointer enters again.
    _hovered = false;
    _pressedAt.reset();
    if (hasFocus()) clearFocus();
    _task = std::move(task);
    _bot = std::move(bot);
    _running = running;
    _liveLine = std::move(liveLine);
    if (hidden != _hidden) {
        _hidden = hidden;
        setFocusPolicy(_hidden ? Qt::NoFocus : Qt::StrongFocus);
        setMaximumHeight(_hidden ? 0 : QWIDGETSIZE_MAX);
    }
    // Its look is taken at once: no change of looks from the task it showed before.
    if (_lookChange) _lookChange->stop();
    _look = lookWanted();
    refresh();
}

void TaskCard::setNow(std::function<Instant()> now) {
    _now = std::move(now);
    refresh();
}

void TaskCard::setDragRunner(DragRunner runner) { _dragRunner = std::move(runner); }

// Jumps to the end of a change of look. Stopping the animation leaves the look halfway, so the
// rest is set, placed and repainted by hand.
void TaskCard::settleLook() {
    if (_lookChange) _lookChange->stop();
    _look = lookWanted();
    arrange(width(), true);
    shadowChanged();
    update();
}

double TaskCard::zoom() const { return ZoomedPanel::zoomOf(this); }

// Must agree with the test in `placeCard` and `paintFace`, or the line queries would use another
// padding than the drawing.
bool TaskCard::roomy() const { return width() / zoom() >= kRoomyFrom; }

double TaskCard::padding() const { return roomy() ? 15 : 12; }

const TaskCard::Lines& TaskCard::lines() const {
    // A recurring task's schedule line follows the clock: made afresh each time. Others are
    // kept, with the lines each block broke into at its width, until what they show changes.
    if (!_lines || _task.recurrence.enabled) _lines = linesFor(_task, _running, _liveLine, _now(), fonts());
    // For a recurring task the next call replaces what this refers to, so ask again rather than
    // keep the reference.
    return *_lines;
}

// Sizes are rounded to whole pixels: 13 at zoom 1.25 is 16.25 and becomes 16. The widths travel
// with the fonts, so cards sharing one set share its measurements too.
std::shared_ptr<const CardFonts> CardFonts::make(double zoom, const QFont& base) {
    auto fonts = std::make_shared<CardFonts>();
    auto font = [&base, zoom](double size, QFont::Weight weight, double spacing) {
        QFont chosen = base;
        chosen.setPixelSize(std::max(1, int(std::lround(size * zoom))));
        chosen.setWeight(weight);
        // The spacing is an absolute length, so it has to be scaled along with the size.
        chosen.setLetterSpacing(QFont::AbsoluteSpacing, spacing * zoom);
        return chosen;
    };
    fonts->zoom = zoom;
    fonts->base = base;
    fonts->number = font(13, QFont::DemiBold, 0.4);
    fonts->title = font(11, QFont::DemiBold, -0.05);
    fonts->small = font(10, QFont::Normal, 0);
    fonts->numberWidths = std::make_shared<TextWidths>(fonts->number);
    fonts->titleWidths = std::make_shared<TextWidths>(fonts->title);
    fonts->smallWidths = std::make_shared<TextWidths>(fonts->small);
    return fonts;
}

// Checked on every call, so a new zoom or font is picked up without any notice to this method.
const CardFonts& TaskCard::fonts() const {
    const double z = zoom();
    if (!_fonts || !_fonts->fits(z, font())) _fonts = CardFonts::make(z, font());
    return *_fonts;
}

// Fonts made for another zoom or base font are quietly refused, and the card goes on with its own.
void TaskCard::shareFonts(std::shared_ptr<const CardFonts> fonts) {
    if (!fonts || fonts == _fonts || !fonts->fits(zoom(), font())) return;
    _fonts = std::move(fonts);
}

// Works from its arguments alone and reads nothing of a card, so `heightFor` can measure a task
// that has none.
TaskCard::Lines TaskCard::linesFor(const Task& task, bool running, const std::optional<std::string>& liveLine,
                                   Instant now, const CardFonts& fonts) {
    const ThemeColors& colors = themeColors();
    const TextStyle small{fonts.small, colors.cardError, 0, 3, fonts.smallWidths};
    Lines shown;
    shown.number = TextBlock(cardText(task.number), {fonts.number, colors.cardNumber, 0, 1, fonts.numberWidths});
    // Asked through `cardStateOf`, so a running or failed task in the complete column keeps the
    // ordinary title colour.
    const bool complete = cardStateOf(task, running) == TaskState::complete;
    shown.title = TextBlock(cardText(task.title), {fonts.title, complete ? colors.cardTitleComplete : colors.cardTitle,
                                                   1.6, 0, fonts.titleWidths});
    // A running task's stored error belongs to an earlier run.
    if (!task.error.empty() && !running) shown.error = TextBlock(cardText(task.error), small);
    if (task.recurrence.enabled || task.dependency.afterTaskId)
        shown.schedule = TextBlock(cardText(cardScheduleLine(task, now)), {fonts.small, colors.cardSchedule, 0, 2, fonts.smallWidths});
    // An empty live line counts as none; it must not add its gap to the card.
    if (liveLine && !liveLine->empty())
        shown.live = TextBlock(cardText(*liveLine), {fonts.small, colors.cardLive, 0, 0, fonts.smallWidths});
    return shown;
}

// With `place` false it measures the whole card and returns its height. With `place` true it moves
// the children and returns 0, as the lines below the header are not measured, so that result is
// not to be used.
double TaskCard::arrange(double width, bool place) {
    if (_hidden) return 0;
    const double z = zoom();
    // Placing the children needs only the header row; the lines below it are broken once, when
    // the card is drawn or its height asked.
    const CardPlacement at = placeCard(lines(), width, z, !place);
    if (place) {
        // The placement is for a face at rest; a lifted face takes its children up with it.
        const double rise = -_look.lift * z;
        // Rounds outward to whole pixels: a top of 10.4 and a height of 23 become 10 to 34, so a
        // child is never smaller than its place.
        auto rect = [rise](QRectF r) { return r.translated(0, rise).toAlignedRect(); };
        _avatar->setTile(int(std::lround(kCardAvatar * z)), int(std::lround(kCardAvatarRadius * z)));
        _avatar->move(rect(at.avatar).topLeft());
        _status->setScale(at.badgeScale);
        _stop->setScale(at.badgeScale);
        // The chip and the stop control get the same place, and `refresh()` shows at most one of
        // them.
        _status->setGeometry(rect(at.badge));
        _stop->setGeometry(rect(at.badge));
    }
    return at.height;
}

int TaskCard::heightForWidth(int width) const {
    // With `place` false no child is moved, which is what allows the cast. Rounding up keeps the
    // last line from being cut.
    return int(std::ceil(const_cast<TaskCard*>(this)->arrange(width, false)));
}

// Must give what `heightForWidth` gives for a card with the same content, hence the same two
// steps: `linesFor`, then `placeCard`. The zoom is taken from the fonts, as there is no widget to
// ask.
int TaskCard::heightFor(const Task& task, bool running, const std::optional<std::string>& liveLine, int width,
                        const CardFonts& fonts) {
    // The schedule line's words change with the clock, not how many lines it takes.
    const Lines shown = linesFor(task, running, liveLine, systemClock().now(), fonts);
    return int(std::ceil(placeCard(shown, width, fonts.zoom).height));
}

QSize TaskCard::sizeHint() const {
    // At zoom 1.25 the preferred width is 325.
    const int width = int(std::lround(260 * zoom()));
    return {width, heightForWidth(width)};
}

// The width of 0 lets a layout narrow the card as far as it likes, and the height is the one its
// present width needs.
QSize TaskCard::minimumSizeHint() const { return {0, heightForWidth(std::max(width(), 1))}; }

void TaskCard::refresh() {
    // Dropped before anything else, because the placing below measures through `lines()` and would
    // otherwise use the old text. The raised version makes the next paint draw the face again.
    _lines.reset();
    ++_faceVersion;
    const TaskState shownState = state();
    _avatar->setBot(_bot);
    _status->setState(shownState);
    _stop->setNumber(_task.number);
    _avatar->setVisible(!_hidden);
    _status->setVisible(!_hidden && !_running);
    _stop->setVisible(!_hidden && _running);
    setAccessibleName(cardText(_task.number + " " + _task.title));
    // While the task runs the chip is hidden, so the description says in words what the stop
    // control implies.
    setAccessibleDescription(_running ? QStringLiteral("Working now") : chipLook(shownState).label);
    updateGeometry();
    arrange(width(), true);
    lookChanged();
    shadowChanged();
    update();
}

QAccessible::State TaskCard::accessibleState() const {
    QAccessible::State state;
    state.invisible = _hidden;
    state.busy = _running;
    // The popup is the menu a right click asks for.
    state.hasPopup = true;
    return state;
}

bool TaskCard::accessiblePress() {
    // Reports that nothing was done; a hidden card must not open its task.
    if (_hidden) return false;
    Q_EMIT openRequested(_task);
    return true;
}

TaskCard::Look TaskCard::lookWanted() const {
    const ThemeColors& colors = themeColors();
    // Focus lights the border as the pointer does, but only the pointer lifts the card and deepens
    // its shadow.
    const bool lit = _hovered || hasFocus();
    const TaskState shown = state();
    Look look;
    look.lift = _hovered ? kLift : 0;
    switch (shown) {
        case TaskState::failed:
            look.face = colors.cardFailedFace;
            look.border = lit ? colors.cardFailedBorderHovered : colors.cardFailedBorder;
            break;
        case TaskState::complete:
            look.face = colors.cardCompleteFace;
            look.border = lit ? colors.cardBorderHovered : colors.cardCompleteBorder;
            break;
        case TaskState::idle:
        case TaskState::working:
        case TaskState::waiting:
        case TaskState::review:
            look.face = colors.cardFace;
            look.border = lit ? colors.cardBorderHovered : colors.cardBorder;
            break;
    }
    // Comes after the switch on purpose: the running border replaces the one chosen by state,
    // while the face and the lift are kept.
    if (_running) {
        // A glow all round instead of a shadow below.
        look.border = colors.cardRunningBorder;
        look.shadow = cardAlpha(colors.cardRunningBorder, 0.13);
        look.shadowDown = 0;
        look.blur = 6;
        look.spread = 3;
    } else {
        look.shadow = cardAlpha(Qt::black, _hovered ? 0.19 : 0.13);
        look.shadowDown = _hovered ? 7 : 3;
        look.blur = _hovered ? 20 : 8;
    }
    return look;
}

void TaskCard::lookChanged() {
    const Look wanted = lookWanted();
    const bool same = wanted.face == _look.face && wanted.border == _look.border && wanted.shadow == _look.shadow &&
                      wanted.shadowDown == _look.shadowDown && wanted.blur == _look.blur && wanted.spread == _look.spread && wanted.lift == _look.lift;
    if (same) return;
    // Starts from the look on screen, which may be halfway through an earlier change, so a quick
    // leave and enter does not jump.
    _lookFrom = _look;
    if (!_lookChange) {
        _lookChange = new QVariantAnimation(this);
        _lookChange->setStartValue(0.0);
        _lookChange->setEndValue(1.0);
        _lookChange->setDuration(kLookMs);
        connect(_lookChange, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double t = value.toDouble();
            // Read afresh at each step, so the change ends at what is wanted then, even if the
            // state has moved on since it began.
            const Look to = lookWanted();
            _look.face = cardMix(_lookFrom.face, to.face, t);
            _look.border = cardMix(_lookFrom.border, to.border, t);
            _look.shadow = cardMix(_lookFrom.shadow, to.shadow, t);
            _look.shadowDown = _lookFrom.shadowDown + (to.shadowDown - _lookFrom.shadowDown) * t;
            _look.blur = _lookFrom.blur + (to.blur - _lookFrom.blur) * t;
            _look.spread = _lookFrom.spread + (to.spread - _lookFrom.spread) * t;
            _look.lift = _lookFrom.lift + (to.lift - _lookFrom.lift) * t;
            shadowChanged();
            // The lift is part of the look, so the children have to follow the face at each step.
            arrange(width(), true);
            update();
        });
    }
    // Starting an animation that is already running does nothing in Qt; without the stop it would
    // not begin again from 0.
    _lookChange->stop();
    _lookChange->start();
}

// At rest the face begins `kLift` down, and fully lifted it begins at the top. Its height is the
// same in both, so the free strip moves from above it to below. The half pixel keeps the one-pixel
// border on whole pixels.
QRectF TaskCard::faceRect() const {
    const double z = zoom();
    const double rise = (kLift - _look.lift) * z;
    return QRectF(0.5, rise + 0.5, width() - 1.0, height() - kLift * z - 1.0);
}

// In the parent's coordinates, as the layer needs them. Empty means no shadow is drawn, which is
// how a dragged card loses its own.
QRect TaskCard::shadowBounds() const {
    if (_hidden || _dragging || width() <= 0 || height() <= 0 || _look.shadow.alpha() == 0) return {};
    const double z = zoom();
    // The last pixel covers rounding. A running card at zoom 1 reaches 3 + 6 + 1 = 10 pixels
    // beyond its face.
    const double reach = _look.spread * z + std::ceil(_look.blur * z) + 1;
    return faceRect()
        .translated(pos())
        .translated(0, _look.shadowDown * z)
        .adjusted(-reach, -reach, reach, reach)
        .toAlignedRect();
}

void TaskCard::paintShadow(QPainter& painter) const {
    const QRect bounds = shadowBounds();
    if (bounds.isEmpty()) return;
    const double z = zoom();
    const int blur = int(std::lround(_look.blur * z));
    const double spread = _look.spread * z;
    const QRect target =
        faceRect().translated(pos()).translated(0, _look.shadowDown * z).adjusted(-spread - blur, -spread - blur, spread + blur, spread + blur).toAlignedRect();
    // The whole shadow of a card of this size and look, drawn once and kept: a board shows
    // many cards of a few sizes, and a stretched, faded nine-patch costs far more each frame.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("velka-card-shadow-whole-%1-%2x%3-%4-%5-%6-%7")
                            .arg(_look.shadow.rgba(), 0, 16)
                            .arg(target.width())
                            .arg(target.height())
                            .arg(kCardRadius * z + spread)
                            .arg(blur)
                            .arg(ratio)
                            .arg(faceRect().height());
    const QPixmap whole = cachedPicture(key, target.size(), ratio, [&](QPainter& onto) {
        int margin = 0;
        const QPixmap patches = shadowPatches(_look.shadow, kCardRadius * z + spread, blur, margin);
        // The patches are opaque, so this is where the shadow gets its strength.
        onto.setOpacity(_look.shadow.alphaF());
        const QMargins edges(margin, margin, margin, margin);
        // The corners are laid unstretched and only the one-pixel middle is drawn out, so the same
        // patches fit any size of card.
        qDrawBorderPixmap(&onto, QRect(QPoint(0, 0), target.size()), edges, patches, patches.rect(), edges);
    });
    // Under an opaque face the shadow is never seen: only the ring around it is laid, which is
    // a small part of the pixels of a card's shadow.
    const QRect covered = _look.face.alpha() == 255 ? opaqueFace().translated(pos()).intersected(target) : QRect();
    // Nothing can be left out under a see-through face, or on a card too small to have an opaque
    // middle.
    if (covered.isEmpty()) return painter.drawPixmap(target.topLeft(), whole);
    // Full-width strips above and below, then the two sides between them. They must not overlap,
    // since a translucent shadow laid twice would be darker there. `right()` and `bottom()` are
    // the last pixel inside: a cover ending at 39 in a target ending at 49 leaves a strip from 40,
    // 10 high.
    const QRect pieces[] = {
        QRect(target.left(), target.top(), target.width(), covered.top() - target.top()),
        QRect(target.left(), covered.bottom() + 1, target.width(), target.bottom() - covered.bottom()),
        QRect(target.left(), covered.top(), covered.left() - target.left(), covered.height()),
        QRect(covered.right() + 1, covered.top(), target.right() - covered.right(), covered.height()),
    };
    for (const QRect& piece : pieces) {
        if (piece.isEmpty()) continue;
        // The source is counted in the pixmap's own pixels: at ratio 2, a piece 10 in from the
        // left is read from 20.
        const QRectF source(QPointF(piece.topLeft() - target.topLeft()) * ratio, QSizeF(piece.size()) * ratio);
        painter.drawPixmap(QRectF(piece), whole, source);
    }
}

QRect TaskCard::opaqueFace() const {
    // Inside the border and clear of the rounded corners, every pixel is the face's own colour.
    const QRectF face = faceRect();
    const double r = kCardRadius * zoom();
    // All sides are rounded inward, so a pixel the face covers only in part is never counted as
    // opaque.
    const int left = int(std::ceil(face.left() + 2)), right = int(std::floor(face.right() - 2));
    const int top = int(std::ceil(face.top() + r + 1)), bottom = int(std::floor(face.bottom() - r - 1));
    if (right <= left || bottom <= top) return {};
    // The second corner is the last pixel inside, hence the 1 taken off.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Repaints the old place and the new one on the layer; without the first, a moved card would leave
// its shadow behind. A card that is not visible uses a layer already there but does not create
// one.
void TaskCard::shadowChanged() {
    auto* layer = CardShadowLayer::of(parentWidget(), isVisible());
    if (!layer) return;
    const QRect now = isVisible() ? shadowBounds() : QRect();
    if (now == _shadowShown) return;
    layer->update(_shadowShown);
    layer->update(now);
    _shadowShown = now;
}

QPixmap TaskCard::facePicture(double opacity) const {
    // `grab()` draws the children too, so the avatar and the chip are in the picture.
    const QPixmap face = const_cast<TaskCard*>(this)->grab();
    QPixmap picture(face.size());
    picture.setDevicePixelRatio(face.devicePixelRatio());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The opacity is applied to the finished picture; fading the parts one by one would let the
    // face show through them.
    painter.setOpacity(opacity);
    painter.drawPixmap(0, 0, face);
    return picture;
}

bool TaskCard::event(QEvent* event) {
    // The kept lines and the face were made with the old fonts, so both go before anything
    // measures again.
    if (event->type() == ZoomedPanel::zoomChangeEvent() || event->type() == QEvent::FontChange) {
        _lines.reset();
        ++_faceVersion;
    }
    if (event->type() == ZoomedPanel::zoomChangeEvent()) {
        updateGeometry();
        shadowChanged();
        // A new zoom may leave the card's size alone, so no resize can be counted on to place the
        // children.
        arrange(width(), true);
        update();
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    // The shadow, drawn on the layer under the cards, follows where the card stands and
    // whether it shows; the face follows the focus.
    case QEvent::Move:
    case QEvent::Show:
        shadowChanged();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        lookChanged();
        break;
    default:
        break;
    }
    return handled;
}

void TaskCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width(), true);
    shadowChanged();
}

void TaskCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A card out of view keeps no picture of itself.
    _face = QPixmap();
    // Only an existing layer is asked: a card being hidden must not create one. Clearing the
    // remembered area makes the next showing paint the shadow again.
    if (auto* layer = CardShadowLayer::of(parentWidget(), false)) layer->update(_shadowShown);
    _shadowShown = {};
}

void TaskCard::paintEvent(QPaintEvent*) {
    if (_hidden) return;
    QPainter painter(this);
    // A recurring task's schedule line follows the clock: drawn afresh each time.
    if (_task.recurrence.enabled) return paintFace(painter);
    // The face is drawn once and kept while nothing it shows changes: a board redraws many
    // cards for each one that changed.
    const QRect badge = _running ? _stop->geometry() : _status->geometry();
    // Colours and lift are in the key, so each step of a change of look draws a new face.
    // `_faceVersion` stands for the text and fonts, which the other fields do not show.
    const FaceKey key{size(), _look.face.rgba(), _look.border.rgba(), _look.lift, badge, devicePixelRatioF(), _faceVersion};
    if (_face.isNull() || !(key == _faceKey)) {
        // A card given another task keeps the picture it had when the size is the same: a
        // filter or a scroll gives many cards new tasks at once, and a new picture each is
        // memory the system must hand over page by page.
        const QSize pixels = (QSizeF(size()) * key.ratio).toSize();
        if (_face.size() != pixels || _face.devicePixelRatio() != key.ratio) {
            _face = QPixmap(pixels);
            _face.setDevicePixelRatio(key.ratio);
        }
        // The pixmap may still hold the earlier face, which would show through the transparent
        // parts.
        _face.fill(Qt::transparent);
        QPainter onto(&_face);
        paintFace(onto);
        // The painter has to be finished before the pixmap is drawn on the card below.
        onto.end();
        _faceKey = key;
    }
    painter.drawPixmap(0, 0, _face);
}

void TaskCard::paintFace(QPainter& painter) const {
    const double z = zoom();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF face = faceRect();
    // The box is drawn once for each size and look: its rounded, smoothed border costs more to
    // make than the rest of the face, and a column's cards come in a few sizes and looks.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The face's top is included because a lifted box sits higher in a picture of the same size.
    const QString key = QStringLiteral("velka-card-box-%1x%2-%3-%4-%5-%6-%7")
                            .arg(width())
                            .arg(height())
                            .arg(face.top())
                            .arg(_look.face.rgba(), 0, 16)
                            .arg(_look.border.rgba(), 0, 16)
                            .arg(kCardRadius * z)
                            .arg(ratio);
    painter.drawPixmap(0, 0, cachedPicture(key, size(), ratio, [&](QPainter& onto) {
                           onto.setRenderHint(QPainter::Antialiasing);
                           QPainterPath box;
                           box.addRoundedRect(face, kCardRadius * z, kCardRadius * z);
                           onto.fillPath(box, _look.face);
                           onto.setPen(QPen(_look.border, 1));
                           onto.drawPath(box);
                       }));

    // The same placement the children were given, so text and controls line up.
    const double width = this->width();
    const bool wide = width / z >= kRoomyFrom;
    const double pad = (wide ? 15 : 12) * z;
    const double inner = std::max(0.0, width - 2 * pad);
    const Lines& shown = lines();
    const double lift = -_look.lift * z;
    // The resting top from `placeCard`, moved up by the lift as `arrange` moves the children.
    const double headerTop = kLift * z + pad + lift;
    const double numberHeight = shown.number.height(1e6);
    const double header = std::max({kCardAvatar * z, CardStatus::kSide * z, numberHeight});
    const QRect badge = _running ? _stop->geometry() : _status->geometry();
    const double numberLeft = pad + (kCardAvatar + kCardAvatarGap) * z;
    // Stops 4 units short of the badge, whose place is read from the child itself. `numberShown()`
    // allows for the same gap.
    shown.number.draw(painter, QPointF(numberLeft, headerTop + (header - numberHeight) / 2),
                      std::max(0.0, badge.left() - numberLeft - 4 * z));
    double y = headerTop + header + (wide ? 12 : 9) * z;
    shown.title.draw(painter, QPointF(pad, y), inner);
    y += shown.title.height(inner);
    for (const auto& [block, gap] : {std::pair{&shown.error, 6.0}, {&shown.schedule, 6.0}, {&shown.live, 8.0}}) {
        if (block->empty()) continue;
        y += gap * z;
        block->draw(painter, QPointF(pad, y), inner);
        y += block->height(inner);
    }
}

// The number as it fits beside the badge, perhaps shortened; empty when there is no line at all.
QString TaskCard::numberShown() const {
    const QWidget* badge = _running ? static_cast<const QWidget*>(_stop) : _status;
    const double left = (padding() + kCardAvatar + kCardAvatarGap) * zoom();
    const QStringList line = lines().number.lines(std::max(1.0, badge->geometry().left() - left - 4 * zoom()));
    return line.isEmpty() ? QString() : line.front();
}

// This and the three below give the lines as broken at the width between the paddings, the one
// `paintFace` draws them at.
QStringList TaskCard::titleLines() const { return lines().title.lines(width() - 2 * padding() * zoom()); }
QStringList TaskCard::errorLines() const { return lines().error.lines(width() - 2 * padding() * zoom()); }
QStringList TaskCard::scheduleLines() const { return lines().schedule.lines(width() - 2 * padding() * zoom()); }
QStringList TaskCard::liveLines() const { return lines().live.lines(width() - 2 * padding() * zoom()); }

void TaskCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (_hidden || _hovered) return;
    _hovered = true;
    lookChanged();
}

void TaskCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The hover may already have been dropped while the pointer was here, when the card was hidden
    // or given another task.
    if (!_hovered) return;
    _hovered = false;
    lookChanged();
}

void TaskCard::mousePressEvent(QMouseEvent* event) {
    if (_hidden) return event->ignore();
    // Only the left button can begin a click or a drag, but the press of any button is taken.
    if (event->button() == Qt::LeftButton) _pressedAt = event->position().toPoint();
    event->accept();
}

void TaskCard::mouseMoveEvent(QMouseEvent* event) {
    if (_hidden || !_pressedAt || !(event->buttons() & Qt::LeftButton) || _dragging) return event->ignore();
    // Any move with the button held is a drag: a click is a press and a release in one place.
    if (event->position().toPoint() == *_pressedAt) return;
    // The place of the press becomes the picture's hot spot, so the pointer keeps its hold on the
    // same point of the card.
    drag(*_pressedAt);
}

void TaskCard::mouseReleaseEvent(QMouseEvent* event) {
    if (_hidden) return event->ignore();
    event->accept();
    if (event->button() == Qt::RightButton) {
        Q_EMIT menuRequested(_task, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Read before the reset below. `drag()` has already cleared the press, so the release that
    // ends a drag does not open the task.
    const bool clicked = _pressedAt.has_value() && !_dragging;
    _pressedAt.reset();
    if (clicked) Q_EMIT openRequested(_task);
}

void TaskCard::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!_hidden && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        // A held key opens the task once, yet its repeats are still taken and do not reach the
        // parent.
        if (!event->isAutoRepeat()) Q_EMIT openRequested(_task);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TaskCard::drag(QPoint from) {
    _pressedAt.reset();
    // The picture is taken before the card fades, at the width it has.
    const QPixmap picture = facePicture(0.9);
    // Must come before `shadowChanged()`, which sees the empty bounds and clears the shadow from
    // the layer.
    _dragging = true;
    auto* faded = new QGraphicsOpacityEffect(this);
    faded->setOpacity(0.3);
    // The card now owns the effect; setting a null effect later deletes it.
    setGraphicsEffect(faded);
    shadowChanged();
    // Sent before the runner is called, because that call returns only when the drag is over.
    Q_EMIT dragStarted();
    auto data = std::make_unique<QMimeData>();
    // The task's id, as plain text, is all the drag carries.
    data->setText(cardText(_task.id));
    QPointer<TaskCard> self = this;
    _dragRunner(this, std::move(data), picture, from);
    // The drag may have outlived the card: the board rebuilt without it.
    if (!self) return;
    _dragging = false;
    setGraphicsEffect(nullptr);
    shadowChanged();
    // Not sent when the card was destroyed during the drag, so a listener cannot count on one end
    // for each start.
    Q_EMIT dragEnded();
}

}  // namespace velka::app
