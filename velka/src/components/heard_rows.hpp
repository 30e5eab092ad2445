#pragma once
// What a screen reader hears of an item view whose rows the application paints itself: the
// view is a list, and each row a list item named by its model's Qt::AccessibleTextRole (else
// Qt::DisplayRole), described by Qt::AccessibleDescriptionRole, whose press does what a click on
// the row does and whose show-menu action opens the row's menu where it has one. Qt's own rows
// only select themselves when acted on, which a list that chooses on a click never notices.

#include <QModelIndex>

#include <functional>

class QAbstractItemView;

namespace velka::app {

struct HeardRowActions {
    // Whether the row takes a click (a heading does not), and what the click does.
    std::function<bool(const QModelIndex&)> pressable;
    std::function<void(const QModelIndex&)> press;
    // Whether the row has a menu, and opening it.
    std::function<bool(const QModelIndex&)> hasMenu;
    std::function<void(const QModelIndex&)> showMenu;
    // Whether the row is the one chosen.
    std::function<bool(const QModelIndex&)> selected;
};

// Call before anything asks for the view's accessible interface (in its constructor).
void hearRowsOf(QAbstractItemView* view, HeardRowActions actions);

}  // namespace velka::app
