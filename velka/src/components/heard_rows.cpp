/*
 * Presents an item view to a screen reader as a list whose rows are interfaces of their own.
 * hearRowsOf registers a HeardRowsView, which makes a HeardRow the first time a row is asked for,
 * registers it with QAccessible and remembers its id by row number. Rows hold no model data: they
 * look up the index at their number on each call, then read the model's roles or ask the
 * HeardRowActions that all rows share. The view or the row may be gone by then, so isValid is
 * checked before an index is looked up.
 */
#include "components/heard_rows.hpp"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <map>
#include <memory>

namespace velka::app {

namespace {

class HeardRowsView;

// One row, by its place in the model: the rows move under the person, and the row heard is
// the one standing there now.
class HeardRow final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    HeardRow(QAbstractItemView* view, std::shared_ptr<const HeardRowActions> actions, int row)
        : _view(view), _actions(std::move(actions)), _row(row) {}

    // The view pointer clears itself when the view is deleted, and a row number past the model's
    // end is not valid. If rows come back, the same object is valid again.
    bool isValid() const override { return _view && _view->model() && _row < _view->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const QModelIndex at = index();
        switch (t) {
            case QAccessible::Name: {
                const QString heard = at.data(Qt::AccessibleTextRole).toString();
                return heard.isEmpty() ? at.data(Qt::DisplayRole).toString() : heard;
            }
            case QAccessible::Description: return at.data(Qt::AccessibleDescriptionRole).toString();
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect place = _view->visualRect(index());
        // visualRect is in the viewport's coordinates, while a screen reader works in those of the
        // screen.
        return QRect(_view->viewport()->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override { return pressable() ? QAccessible::ListItem : QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QRect place = _view->visualRect(index());
        // A row scrolled out of the viewport still exists and can be asked about; it is only
        // reported as out of sight.
        state.invisible = !_view->isVisible() || !_view->viewport()->rect().intersects(place);
        state.offscreen = state.invisible;
        state.disabled = !_view->isEnabled();
        if (pressable()) {
            state.selectable = true;
            state.selected = _actions->selected && _actions->selected(index());
        }
        if (hasMenu()) state.hasPopup = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Cast to the action base before it becomes a void pointer: with two bases their addresses
        // differ, and the caller casts back to exactly this type.
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (!isValid() || !_view->isEnabled()) return names;
        if (pressable()) names << pressAction();
        if (hasMenu()) names << showMenuAction();
        return names;
    }
    void doAction(const QString& action) override {
        // The names offered are the gate: a row that is gone, a disabled view, a press on a
        // heading or a menu the row lacks all stop here, before index() is used.
        if (!actionNames().contains(action)) return;
        if (action == pressAction() && _actions->press) _actions->press(index());
        if (action == showMenuAction() && _actions->showMenu) _actions->showMenu(index());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex index() const { return _view->model()->index(_row, 0, _view->rootIndex()); }
    // With no pressable function each valid row takes a press; with no hasMenu function, in the
    // next method, no row has a menu.
    bool pressable() const { return isValid() && (!_actions->pressable || _actions->pressable(index())); }
    bool hasMenu() const { return isValid() && _actions->hasMenu && _actions->hasMenu(index()); }

    QPointer<QAbstractItemView> _view;
    std::shared_ptr<const HeardRowActions> _actions;
    int _row;
};

// The view as a list of its rows.
class HeardRowsView final : public QAccessibleWidget {
public:
    HeardRowsView(QAbstractItemView* view, HeardRowActions actions)
        : QAccessibleWidget(view, QAccessible::List), _actions(std::make_shared<const HeardRowActions>(std::move(actions))) {}
    ~HeardRowsView() override {
        // QAccessible owns the interfaces registered with it, so the rows made by child are
        // deleted through it, by id.
        for (const auto& [row, id] : _rows) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0; }
    QAccessibleInterface* child(int at) const override {
        if (at < 0 || at >= childCount()) return nullptr;
        // A row number gives the same interface each time, which indexOfChild relies on. When the
        // model shrinks, entries past its end stay in the map, but the range check above keeps
        // them from being handed out.
        if (auto found = _rows.find(at); found != _rows.end()) return QAccessible::accessibleInterface(found->second);
        auto* row = new HeardRow(view(), _actions, at);
        _rows.emplace(at, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Finds only rows that child has already made; another interface gives -1.
        for (const auto& [row, id] : _rows)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point is given in screen coordinates. Where no row stands, the index is not valid
        // and the answer is null.
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

private:
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }

    std::shared_ptr<const HeardRowActions> _actions;
    mutable std::map<int, QAccessible::Id> _rows;
};

}  // namespace

void hearRowsOf(QAbstractItemView* view, HeardRowActions actions) {
    // Qt describes its own views first; an interface registered for the view before anything
    // asked for one is the one the view is heard by from then on.
    QAccessible::registerAccessibleInterface(new HeardRowsView(view, std::move(actions)));
}

}  // namespace velka::app
