/*
 * Runs its tap function when the left button is released inside the row; a press dragged off it
 * before release does nothing.
 */
#include "dialogs/tap_row.hpp"

#include <QMouseEvent>

namespace velka::app {

TapRow::TapRow(std::function<void()> tap, QWidget* parent) : QWidget(parent), _tap(std::move(tap)) {
    setCursor(Qt::PointingHandCursor);
}

void TapRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TapRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
}

}  // namespace velka::app
