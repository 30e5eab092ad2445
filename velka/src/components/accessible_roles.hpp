#pragma once
// Installs a factory of accessible interfaces once per process, however many widgets ask.

#include <QAccessible>

namespace velka::app {

void installAccessibleFactory(QAccessible::InterfaceFactory factory);

}  // namespace velka::app
