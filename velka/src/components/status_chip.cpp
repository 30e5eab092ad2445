/*
 * Shows a task's state as a round chip with a glyph, which turns while the state's look asks for
 * it. `setState` fetches the look and sets the tooltip, the accessible name and the animation from
 * it; showing and hiding the widget start and stop that animation too. `_angle` links the two
 * halves: the animation writes it, and painting takes a cached picture at 0 and draws afresh at
 * other angles.
 */
#include "components/status_chip.hpp"
#include "components/cached_picture.hpp"
#include "theme/theme_colors.hpp"

#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace velka::app {

ChipLook chipLook(TaskState state) {
    const ThemeColors& colors = themeColors();
    switch (state) {
        case TaskState::idle: return {"Idle", QStringLiteral("\u2161"), colors.chipIdle, colors.chipIdleGlyph, false};
        case TaskState::working:
            return {"Working now", QStringLiteral("\u21bb"), colors.chipWorking, colors.chipWorkingGlyph, true};
        case TaskState::waiting:
            return {"Waiting", QStringLiteral("\u25f7"), colors.chipWaiting, colors.chipWaitingGlyph, false};
        case TaskState::review:
            return {"In review", QStringLiteral("\u25c9"), colors.chipWaiting, colors.chipWaitingGlyph, false};
        case TaskState::complete:
            return {"Complete", QStringLiteral("\u2713"), colors.chipComplete, colors.chipCompleteGlyph, false};
        case TaskState::failed: return {"Failed", QStringLiteral("!"), colors.chipFailed, colors.chipFailedGlyph, false};
    }
    return {};
}

CardStatus::CardStatus(TaskState state, QWidget* parent)
    : QWidget(parent), _state(state), _glyphFamily(velkaTheme().glyphFamily) {
    installViewAccessibility();
    setObjectName(QStringLiteral("status"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget is not visible yet, so this sets the look without starting the animation;
    // `showEvent` does that.
    applyLook();
}

void CardStatus::setState(TaskState state) {
    if (state == _state) return;
    _state = state;
    applyLook();
}

void CardStatus::setScale(double scale) {
    if (scale == _scale) return;
    _scale = scale;
    // The scale changes `sizeHint`, so the layout must be told as well; a repaint alone would keep
    // the old size.
    updateGeometry();
    update();
}

double CardStatus::side() const { return kSide * ZoomedPanel::zoomOf(this) * _scale; }

QSize CardStatus::sizeHint() const {
    // Rounded up so that a fractional disc is not cut off: a side of 20.4 asks for 21 pixels.
    const int across = int(std::ceil(side()));
    return {across, across};
}

QAccessible::State CardStatus::accessibleState() const {
    QAccessible::State state;
    state.animated = _look.spins;
    state.busy = _state == TaskState::working;
    return state;
}

void CardStatus::applyLook() {
    _look = chipLook(_state);
    setToolTip(_look.label);
    setAccessibleName(_look.label);
    if (_look.spins && isVisible()) startTurning();
    if (!_look.spins) stopTurning();
    update();
}

void CardStatus::startTurning() {
    // Both `applyLook` and `showEvent` may ask for a start; an animation already running goes on
    // from its angle.
    if (_turn) return;
    // One even clockwise turn every 1600 ms, for as long as the chip is shown; the animation
    // is the chip's child, so its clock goes with the chip.
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0.0);
    _turn->setEndValue(360.0);
    _turn->setDuration(kTurnMs);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toDouble();
        update();
    });
    _turn->start();
}

void CardStatus::stopTurning() {
    if (!_turn) return;
    _turn->stop();
    delete _turn.data();
    // Back to 0, so the next paint uses the upright cached picture and not the angle where the
    // turn ended.
    _angle = 0;
}

void CardStatus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_look.spins) startTurning();
}

void CardStatus::hideEvent(QHideEvent* event) {
    stopTurning();
    QWidget::hideEvent(event);
}

bool CardStatus::event(QEvent* event) {
    if (event->type() == ZoomedPanel::zoomChangeEvent()) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

void CardStatus::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_angle == 0) {
        // A chip at rest is drawn once per look and size: the glyph's outline is costly to
        // make, and a board shows many chips.
        const qreal ratio = devicePixelRatioF();
        // The side is in the key besides the widget's size, because a layout may give the chip
        // more room than its disc fills.
        const QString key = QStringLiteral("velka-chip-%1-%2x%3-%4-%5")
                                .arg(int(_state))
                                .arg(width())
                                .arg(height())
                                .arg(side())
                                .arg(ratio);
        painter.drawPixmap(0, 0, cachedPicture(key, size(), ratio, [this](QPainter& onto) { paintChip(onto); }));
        return;
    }
    paintChip(painter);
}

void CardStatus::paintChip(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double across = side();
    const QRectF disc((width() - across) / 2.0, (height() - across) / 2.0, across, across);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_look.background);
    painter.drawEllipse(disc);
    QFont font(_glyphFamily);
    // Qt wants a pixel size above 0, so a very small zoom or scale still gives 1.
    font.setPixelSize(std::max(1, int(std::lround(kGlyphSize * ZoomedPanel::zoomOf(this) * _scale))));
    font.setWeight(QFont::DemiBold);
    // The glyph's own outline is centred on the disc, so it turns about its middle.
    QPainterPath glyph;
    glyph.addText(0, 0, font, _look.glyph);
    // The last transform applies to the glyph first: its middle moves to the origin, it turns
    // there, and then it goes to the disc's centre. In another order it would swing round a point
    // instead of turning in place.
    painter.translate(disc.center());
    if (_angle != 0) painter.rotate(_angle);
    painter.translate(-glyph.boundingRect().center());
    painter.fillPath(glyph, _look.glyphColour);
}

}  // namespace velka::app
