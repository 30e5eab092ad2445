#pragma once
// The settings dialog's open, add, delete and reorder. They open the board's dialogs through
// `Openers`, so they stand in the openers' layer, above the dialogs; the rows they act on are
// listed by `SettingsFlows` below.
#include "flows/settings_flows.hpp"
#include "state/providers.hpp"

#include <QFuture>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

class Scope;

class SettingsActions {
public:
    explicit SettingsActions(Scope& scope) : _scope(scope) {}

    // What a row's click, the add row, the delete button and a drag do; each dialog they open
    // stands over `context`. Refusals and failures are told in the chat, never thrown.
    // Completes once the opened dialog closed and its result was applied.
    QFuture<void> openForUpdate(QWidget* context, UpdateKind kind, std::string id) const;
    // Completes once the add dialog closed.
    QFuture<void> addForUpdate(QWidget* context, UpdateKind kind) const;
    // True when the item is gone and the row may go; `title` is what the question quotes.
    QFuture<bool> deleteForUpdate(QWidget* context, UpdateKind kind, std::string id, std::string title) const;
    // The section's movable rows in their new order; only categories and the board keep one.
    QFuture<void> reorderForUpdate(UpdateKind kind, std::vector<std::string> ids) const;

private:
    Scope& _scope;
};

// The application's one `SettingsActions`.
extern const Provider<std::shared_ptr<SettingsActions>> settingsActionsProvider;

}  // namespace velka::app
