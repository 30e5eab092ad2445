#include "components/accessible_roles.hpp"

#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>
#include <set>

namespace velka::app {

void installAccessibleFactory(QAccessible::InterfaceFactory factory) {
    // Widgets are made on the Qt thread only; the lock keeps the rule plain all the same.
    static std::mutex lock;
    static std::set<QAccessible::InterfaceFactory> installed;
    std::lock_guard hold(lock);
    if (installed.insert(factory).second) QAccessible::installFactory(factory);
}

namespace {

QAccessibleInterface* plainWindowInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || object->metaObject() != &QWidget::staticMetaObject) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void hearPlainWindowsAsWindows() { installAccessibleFactory(plainWindowInterface); }

}  // namespace velka::app
