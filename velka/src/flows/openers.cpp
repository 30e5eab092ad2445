#include "flows/openers.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "base/json.hpp"
#include "flows/settings_flows.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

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

QFuture<bool> Openers::ensureVaultOpen(QWidget* context) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(true);
    (void)context;
    return api->vault().status().then([](QFuture<Json> answer) {
        Json status;
        try {
            status = answer.result();
        } catch (...) {
            // A status that cannot be read does not stand in the way.
            return true;
        }
        if (isTrue(status, "exists") && !isTrue(status, "locked")) return true;
        // The vault dialog is still to come: without it the vault stays as it is, as when the
        // person closes that dialog.
        return false;
    });
}

const Provider<std::shared_ptr<Openers>> openersProvider(
    "openers", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<Openers>(ref.scope()); });

}  // namespace velka::app
