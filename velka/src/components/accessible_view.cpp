/*
 * Connects widgets that implement AccessibleView to Qt's accessibility. Once the factory is
 * installed, Qt offers it an object, and a matching widget gets an interface that asks the view
 * for its role when built and for its state on each query, and passes presses back to it.
 */
#include "components/accessible_view.hpp"

#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace velka::app {

namespace {

class AccessibleViewWidget final : public QAccessibleWidget {
public:
    AccessibleViewWidget(QWidget* widget, AccessibleView& view)
        : QAccessibleWidget(widget, view.accessibleRole()), _view(view) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The view's flags are only added: it can set one of those listed below but cannot clear
        // one that Qt reports.
        const QAccessible::State own = _view.accessibleState();
        state.checked |= own.checked;
        state.checkable |= own.checkable;
        state.pressed |= own.pressed;
        state.disabled |= own.disabled;
        state.invisible |= own.invisible;
        state.busy |= own.busy;
        state.animated |= own.animated;
        state.hasPopup |= own.hasPopup;
        state.selected |= own.selected;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (role() == QAccessible::Button || role() == QAccessible::MenuItem || role() == QAccessible::ListItem)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        // A press reaches the view whatever its role, even where actionNames does not list it.
        if (name == pressAction()) {
            _view.accessiblePress();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    AccessibleView& _view;
};

QAccessibleInterface* viewFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    // AccessibleView is no QObject, so only dynamic_cast can cross to it from the widget. Null
    // leaves the object to other factories.
    if (auto* view = dynamic_cast<AccessibleView*>(widget)) return new AccessibleViewWidget(widget, *view);
    return nullptr;
}

}  // namespace

void installViewAccessibility() {
    // Qt keeps the list of factories for the process; ours goes in once.
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(viewFactory); });
}

}  // namespace velka::app
