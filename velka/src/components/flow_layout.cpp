/*
 * Lays items out left to right and starts a new row when the next one no longer fits. Measuring
 * and placing share one pass, place: heightForWidth runs it without moving anything and
 * setGeometry runs it for real, so the height promised and the rows set follow the same sums. The
 * layout owns the items in its list until takeAt hands one out.
 */
#include "components/flow_layout.hpp"

#include <QWidget>

#include <algorithm>

namespace velka::app {

FlowLayout::FlowLayout(QWidget* parent, int across, int down, Qt::Alignment inLine)
    : QLayout(parent), _across(across), _down(down), _inLine(inLine) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (auto* item = takeAt(0)) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[static_cast<std::size_t>(index)] : nullptr;
}

// Gives the item to the caller, who must then delete it. An index out of range gives null, which
// also ends the destructor's loop.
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
    // The widest and the tallest minimum of single items: room for one item, not for all rows,
    // whose height heightForWidth gives.
    for (auto* item : _items) size = size.expandedTo(item->minimumSize());
    const auto margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::place(const QRect& inside, bool apply) const {
    struct Placed {
        QLayoutItem* item;
        QSize size;
        int x;
    };
    std::vector<Placed> line;
    int y = inside.y();
    int row = 0;
    // A line is placed once it is known how tall its tallest widget is.
    const auto finishLine = [&] {
        if (apply)
            for (const Placed& placed : line) {
                int top = y;
                if (_inLine & Qt::AlignBottom) top = y + row - placed.size.height();
                else if (_inLine & Qt::AlignVCenter) top = y + (row - placed.size.height()) / 2;
                placed.item->setGeometry(QRect(QPoint(placed.x, top), placed.size));
            }
        line.clear();
    };
    int x = inside.x();
    for (auto* item : _items) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        // An item wider than the line is given the line; one that wraps grows down instead.
        if (hint.width() > std::max(inside.width(), 1)) {
            hint.setWidth(std::max(inside.width(), 1));
            if (item->hasHeightForWidth()) hint.setHeight(item->heightForWidth(hint.width()));
        }
        // QRect's right() is the last pixel inside, hence the + 1. At width 100 with gaps of 10,
        // items 40 wide stand at 0 and 50; a third would span 100 to 140 and wraps. The first item
        // of a row never wraps, so no row is left empty.
        if (x > inside.x() && x + hint.width() > inside.right() + 1) {
            finishLine();
            x = inside.x();
            y += row + _down;
            row = 0;
        }
        line.push_back({item, hint, x});
        x += hint.width() + _across;
        row = std::max(row, hint.height());
    }
    finishLine();
    return y + row - inside.y();
}

}  // namespace velka::app
