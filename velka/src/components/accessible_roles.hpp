#pragma once
// Installs a factory of accessible interfaces once per process, however many widgets ask.

#include <QAccessible>

namespace velka::app {

void installAccessibleFactory(QAccessible::InterfaceFactory factory);

// A plain top-level widget (the application's window) is heard as a window named by its
// title, not as a filler.
void hearPlainWindowsAsWindows();

}  // namespace velka::app
