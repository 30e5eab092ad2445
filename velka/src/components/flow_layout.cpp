#include "components/flow_layout.hpp"

#include <QWidget>

#include <algorithm>

namespace velka::app {

FlowLayout::FlowLayout(QWidget* parent, int across, int down) : QLayout(parent), _across(across), _down(down) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = _items[static_cast<std::size_t>(index)];
    _items.erase(_items.begin() + index);
    return item;
}

int FlowLayout::heightForWidth(int width) const {
    const auto margins = contentsMargins();
    const QRect inside(0, 0, std::max(1, width - margins.left() - margins.right()), 0);
    return place(inside, false) + margins.top() + margins.bottom();
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect.marginsRemoved(contentsMargins()), true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (auto* item : _items) size = size.expandedTo(item->minimumSize());
    const auto margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::place(const QRect& inside, bool apply) const {
    int x = inside.x();
    int y = inside.y();
    int row = 0;
    for (auto* item : _items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), std::max(inside.width(), 1)));
        if (x > inside.x() && x + hint.width() > inside.right() + 1) {
            x = inside.x();
            y += row + _down;
            row = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _across;
        row = std::max(row, hint.height());
    }
    return y + row - inside.y();
}

}  // namespace velka::app
