/*
 * Draws a thin vertical grip and turns drags and steps into a requested panel width. Both routes
 * end in one clamp and the callback, and the width held here is not changed on the way. A drag's
 * start must come before its moves, which rely on the offset it records.
 */
#include "components/sidebar_divider.hpp"

#include "model/settings.hpp"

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
    : DragGrip(Qt::Horizontal, parent), _width(width), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("sidebarDivider"));
    setAccessibleName(QStringLiteral("Resize the team panel"));
    setFixedWidth(kWidth);
}

void SidebarDivider::report(double width) {
    // The window's width is read at each report, so the clamp follows a resized window.
    if (_onChanged) _onChanged(clampSidebar(width, window()->width()));
}

void SidebarDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), active() ? kDividerActive : kDividerIdle);
    painter.fillRect(QRect(0, 0, 1, height()), kDividerRule);
    QPainterPath grip;
    // A radius of half the 3-unit width rounds the ends fully.
    grip.addRoundedRect(QRectF((width() - 3) / 2.0, (height() - 44) / 2.0, 3, 44), 1.5, 1.5);
    painter.fillPath(grip, active() ? kDividerGripActive : kDividerGripIdle);
}

// With a width of 300 grabbed at 304, the offset is -4, so a move to 350 reports 346 before
// clamping.
void SidebarDivider::dragStarted(double at) { _grab = _width - at; }

// The edge follows the pointer without jumping to it.
void SidebarDivider::draggedTo(double at) { report(at + _grab); }

void SidebarDivider::stepped(int direction) { report(_width + direction * kKeyStep); }

}  // namespace velka::app
