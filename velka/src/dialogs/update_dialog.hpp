#pragma once
// "Settings": one dialog for every list of the board. A strip of chips chooses the section;
// the section lists its rows, each opened, deleted (cleared, for secrets) or, for categories
// and the board's columns, dragged into a new order; most sections end in an add row. "Me"
// shows the person's own form. The dialog knows nothing of the board: it gets its rows and
// hands every action to the functions it is given.

#include "flows/settings_flows.hpp"
#include "state/scope.hpp"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace velka::app {

struct UpdateDialogInputs {
    // The section to start on; none reads the one last shown.
    std::optional<UpdateKind> startOn;
    // The "Me" section's form, made once with its parent.
    std::function<QWidget*(QWidget* parent)> meForm;
    // The rows of a section; a failure shows none.
    std::function<QFuture<std::vector<UpdateItem>>(UpdateKind)> list;
    std::function<QFuture<void>(UpdateKind, std::string id)> open;
    std::function<QFuture<void>(UpdateKind)> add;
    // True when the row may go.
    std::function<QFuture<bool>(UpdateKind, std::string id, std::string title)> remove;
    // Not waited for: the list shows the new order at once.
    std::function<void(UpdateKind, std::vector<std::string> ids)> reorder;
    // The name of the section last shown, none when none was kept; throws when the
    // preferences cannot be read.
    std::function<std::optional<std::string>()> savedKind;
    // Keeps the name of the section shown; a failure is ignored.
    std::function<void(std::string name)> saveKind;
    // Calls `changed` with the sections whose rows a change of the board, or of a list read
    // from it, touches, while the subscriptions live. The section shown is read again only
    // when it is among them.
    std::function<std::vector<Subscription>(QObject* context, std::function<void(std::vector<UpdateKind> sections)> changed)>
        boardChanges;
};

// Opens the dialog over the window of `context`; completes when it closes.
QFuture<void> showUpdateDialog(QWidget* context, UpdateDialogInputs inputs);

// The body's height in a window that tall: six tenths of it, within 260..540.
int updateBodyHeight(int windowHeight);

// The add row's text of a section ("Add a column"); empty for sections without one.
std::string addTextOf(UpdateKind kind);

}  // namespace velka::app
