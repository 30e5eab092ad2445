/*
 * While the widget is shown, an animated value swings between 0 and 1, and each change schedules a
 * repaint that turns it into the halo's size and opacity around a steady dot.
 */
#include "components/pulse.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace velka::app {

Pulse::Pulse(QColor colour, QWidget* parent) : QWidget(parent), _colour(colour) {
    setObjectName(QStringLiteral("pulse"));
    setFixedSize(14, 14);
    _breath = new QVariantAnimation(this);
    _breath->setStartValue(0.0);
    _breath->setEndValue(1.0);
    _breath->setDuration(1600);
    // Forth and back: the direction turns at each end.
    connect(_breath, &QVariantAnimation::finished, this, [this] {
        _breath->setDirection(_breath->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                   : QAbstractAnimation::Forward);
        // A backward run starts from the end value, so the glow turns without a jump.
        _breath->start();
    });
    connect(_breath, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Pulse::showEvent(QShowEvent*) { _breath->start(); }

// The direction is kept, so the next show starts at 0 going forward or at 1 going backward.
void Pulse::hideEvent(QHideEvent*) { _breath->stop(); }

void Pulse::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double glow = _breath->currentValue().toDouble();
    QColor halo = _colour;
    halo.setAlphaF(static_cast<float>(0.15 + 0.35 * glow));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    // The radius runs from 3 to 7, just filling the 14 px square; below a glow of 0.125 the halo
    // lies within the 3.5 dot.
    painter.drawEllipse(QRectF(rect()).center(), 3 + 4 * glow, 3 + 4 * glow);
    painter.setBrush(_colour);
    painter.drawEllipse(QRectF(rect()).center(), 3.5, 3.5);
}

}  // namespace velka::app
