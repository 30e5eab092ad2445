/*
 * Draws a three-quarter ring that turns once a second: an endless animation owned by the widget
 * writes `_angle` and asks for a repaint, and `paintEvent` draws the arc from it.
 */
#include "components/spinner.hpp"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace velka::app {

Spinner::Spinner(int size, QColor colour, QWidget* parent) : QWidget(parent), _colour(colour) {
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Busy"));
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        _angle = angle.toDouble();
        update();
    });
    turn->start();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_colour, std::max(2, width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const int inset = std::max(2, pen.width() - 1);
    // Qt counts arc angles counter-clockwise in sixteenths of a degree, so the minus turns the arc
    // clockwise and 270 * 16 leaves a quarter open.
    painter.drawArc(rect().adjusted(inset, inset, -inset, -inset), static_cast<int>(-_angle * 16), 270 * 16);
}

}  // namespace velka::app
