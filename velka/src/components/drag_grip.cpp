#include "components/drag_grip.hpp"

#include <QKeyEvent>
#include <QMouseEvent>

namespace velka::app {

DragGrip::DragGrip(Qt::Orientation along, QWidget* parent) : HoverWidget(parent), _along(along) {
    setCursor(along == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

double DragGrip::along(const QMouseEvent& event) const {
    return _along == Qt::Horizontal ? event.globalPosition().x() : event.globalPosition().y();
}

void DragGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _dragging = true;
    dragStarted(along(*event));
    update();
}

void DragGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return QWidget::mouseMoveEvent(event);
    // A release that never reached the handle (the pointer was taken away) ends the drag.
    if (!(event->buttons() & Qt::LeftButton)) return endDrag();
    draggedTo(along(*event));
}

void DragGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragging) return QWidget::mouseReleaseEvent(event);
    endDrag();
}

void DragGrip::hideEvent(QHideEvent* event) {
    // A drag is cancelled with the handle.
    endDrag();
    setHovered(false);
    QWidget::hideEvent(event);
}

void DragGrip::endDrag() {
    _dragging = false;
    update();
}

void DragGrip::keyPressEvent(QKeyEvent* event) {
    const Qt::Key forward = _along == Qt::Horizontal ? Qt::Key_Right : Qt::Key_Up;
    const Qt::Key back = _along == Qt::Horizontal ? Qt::Key_Left : Qt::Key_Down;
    if (event->key() != forward && event->key() != back) return event->ignore();
    // A key held down moves the handle once: only the press itself counts, its repeats are
    // taken and do nothing.
    if (!event->isAutoRepeat()) stepped(event->key() == forward ? 1 : -1);
}

}  // namespace velka::app
