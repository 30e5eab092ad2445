#pragma once
// The application's names, which decide where its preferences are kept. Without them Qt still
// reads and writes a placeholder's file but reports every preferences store as inaccessible.

class QCoreApplication;

namespace velka {

// Names the application once, at start. A version that ran unnamed kept its preferences under
// Qt's placeholder organization: they are carried over once, when the named store is still
// empty, and the old file is left as it is.
void nameApplication(QCoreApplication& application);

}  // namespace velka
