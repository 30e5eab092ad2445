#pragma once
// The one service through which a view opens a dialog on a board item and applies what the
// dialog returns. The dialogs themselves are still to come: until then an operation that would
// show one completes without showing anything.

#include "flows/settings_flows.hpp"
#include "state/chat_state.hpp"
#include "state/providers.hpp"

#include <QFuture>

#include <memory>
#include <optional>

class QWidget;

namespace velka::app {

class Openers {
public:
    explicit Openers(Scope& scope) : _scope(scope) {}
    virtual ~Openers() = default;

    // The settings dialog on the section (its own default when none), with the settings flows
    // as its callbacks; completes when it closes.
    virtual QFuture<void> openSettings(QWidget* context, std::optional<UpdateKind> startOn = std::nullopt);
    // What a chat message points to: the task, bot or role with that id, a plug-in's settings,
    // or a template to build; completes when done.
    virtual QFuture<void> openTarget(QWidget* context, Opens target);
    // True when the vault exists and is unlocked, when there is no board, or when its status
    // cannot be read; otherwise whether the vault dialog opened it (and then the vault status,
    // plug-ins, providers and tasks reload).
    virtual QFuture<bool> ensureVaultOpen(QWidget* context);

protected:
    Scope& scope() const { return _scope; }

private:
    Scope& _scope;
};

// The application's one `Openers`.
extern const Provider<std::shared_ptr<Openers>> openersProvider;

}  // namespace velka::app
