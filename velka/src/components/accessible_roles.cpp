#include "components/accessible_roles.hpp"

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

}  // namespace velka::app
