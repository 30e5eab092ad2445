#include "components/sidebar_divider.hpp"

#include "model/settings.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velka::app {

namespace {

const QColor kDividerRule(0x25, 0x32, 0x43);
const QColor kDividerActive(0x1d, 0x2b, 0x3d);
const QColor kDividerIdle(0x15, 0x1e, 0x2a);
const QColor kDividerGripActive(0x5b, 0x8a, 0xc4);
const QColor kDividerGripIdle(0x3a, 0x4c, 0x62);

}  // namespace

SidebarDivider::SidebarDivider(double width, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), _width(width), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("sidebarDivider"));
    setAccessibleName(QStringLiteral("Resize the team panel"));
    setFixedWidth(kWidth);
    // The column-resize cursor.
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void SidebarDivider::report(double width) {
    if (_onChanged) _onChanged(clampSidebar(width, window()->width()));
}

void SidebarDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), active() ? kDividerActive : kDividerIdle);
    painter.fillRect(QRect(0, 0, 1, height()), kDividerRule);
    QPainterPath grip;
    grip.addRoundedRect(QRectF((width() - 3) / 2.0, (height() - 44) / 2.0, 3, 44), 1.5, 1.5);
    painter.fillPath(grip, active() ? kDividerGripActive : kDividerGripIdle);
}

void SidebarDivider::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void SidebarDivider::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

void SidebarDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _dragging = true;
    _grab = _width - event->globalPosition().x();
    update();
}

void SidebarDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return QWidget::mouseMoveEvent(event);
    // A release that never reached the handle (the pointer was taken away) ends the drag.
    if (!(event->buttons() & Qt::LeftButton)) return endDrag();
    // The edge follows the pointer without jumping to it.
    report(event->globalPosition().x() + _grab);
}

void SidebarDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragging) return QWidget::mouseReleaseEvent(event);
    endDrag();
}

void SidebarDivider::hideEvent(QHideEvent* event) {
    // A drag is cancelled with the handle.
    endDrag();
    _hovered = false;
    QWidget::hideEvent(event);
}

void SidebarDivider::endDrag() {
    _dragging = false;
    update();
}

void SidebarDivider::keyPressEvent(QKeyEvent* event) {
    // A held key moves the edge once.
    if (event->isAutoRepeat()) {
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) return;
        return event->ignore();
    }
    switch (event->key()) {
    case Qt::Key_Right:
        report(_width + kKeyStep);
        return;
    case Qt::Key_Left:
        report(_width - kKeyStep);
        return;
    default:
        event->ignore();
    }
}

}  // namespace velka::app
