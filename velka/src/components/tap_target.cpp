/*
 * Turns a left release inside the widget, or Return, Enter or Space, into one call of the virtual
 * `tapped()`.
 */
#include "components/tap_target.hpp"

#include <QKeyEvent>
#include <QMouseEvent>

namespace velka::app {

void TapTarget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapped();
}

void TapTarget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: return tapped();
        // The base class ignores other keys, which passes them to the parent.
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace velka::app
