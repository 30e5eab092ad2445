/*
 * Feeds enter and leave events into setHovered, which stores the flag and schedules a repaint.
 */
#include "components/hover_widget.hpp"

namespace velka::app {

void HoverWidget::enterEvent(QEnterEvent*) { setHovered(true); }

void HoverWidget::leaveEvent(QEvent*) { setHovered(false); }

void HoverWidget::setHovered(bool hovered) {
    _hovered = hovered;
    update();
}

}  // namespace velka::app
