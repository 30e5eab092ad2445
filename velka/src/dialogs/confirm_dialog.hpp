#pragma once
// The question asked before a named thing is deleted: "No" unless the person presses "Yes".

#include <QFuture>
#include <QString>

#include <optional>

class QWidget;

namespace velka::app {

// True only when the person pressed "Yes"; "No", the barrier and Escape give false. `extra`
// is said before "This cannot be undone." when it is given and not empty.
QFuture<bool> showConfirmDialog(QWidget* context, std::optional<QString> extra, const QString& what);

}  // namespace velka::app
