#include "flows/openers.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "base/json.hpp"
#include "dialogs/vault_dialog.hpp"
#include "flows/settings_flows.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>
#include <QWidget>

namespace velka::app {

QFuture<void> Openers::openSettings(QWidget* context, std::optional<UpdateKind> startOn) {
    (void)context;
    (void)startOn;
    // The settings dialog works through these callbacks once it exists.
    (void)_scope.read(settingsFlowsProvider);
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::openTarget(QWidget* context, Opens target) {
    (void)context;
    (void)target;
    return QtFuture::makeReadyFuture();
}

namespace {

// The vault gate's steps after the board API was found; the view and the scope may go away
// while the status or the dialog is awaited.
QFuture<bool> openVaultThroughDialog(std::shared_ptr<BoardApi> api, QPointer<QWidget> view, QPointer<Scope> scope) {
    Json status;
    try {
        QFuture<Json> asked = api->vault().status();
        status = co_await asked;
    } catch (...) {
        // A status that cannot be read does not stand in the way.
        co_return true;
    }
    if (isTrue(status, "exists") && !isTrue(status, "locked")) co_return true;
    if (!view) co_return false;
    QFuture<std::optional<bool>> shown = showVaultDialog(view, VaultStatus::fromJson(status), [scope] {
        return scope ? scope->read(boardApiProvider) : std::shared_ptr<BoardApi>();
    });
    const std::optional<bool> answer = co_await shown;
    const bool opened = answer.value_or(false);
    if (opened && scope) {
        // What the vault holds shows only now that it is open.
        scope->invalidate(vaultStatusProvider);
        scope->invalidate(pluginsProvider);
        scope->invalidate(providersProvider);
        scope->invalidate(tasksProvider);
    }
    co_return opened;
}

}  // namespace

QFuture<bool> Openers::ensureVaultOpen(QWidget* context) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(true);
    return openVaultThroughDialog(std::move(api), QPointer<QWidget>(context), QPointer<Scope>(&_scope));
}

const Provider<std::shared_ptr<Openers>> openersProvider(
    "openers", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<Openers>(ref.scope()); });

}  // namespace velka::app
