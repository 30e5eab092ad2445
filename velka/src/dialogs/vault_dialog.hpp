#pragma once
// The vault dialog: the one place the application handles the vault's passphrase. It creates
// the vault when the board has none and unlocks it when it is locked, sends the passphrase to
// the board in one request, through the operations its opener gives it, and closes with true
// once the board accepts it.

#include "base/json.hpp"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velka::app {

// The application's reading of the board's vault status.
struct VaultStatus {
    // True unless "exists" is false (also when it is missing).
    bool exists = true;
    // True only when "locked" is true.
    bool locked = false;
    // True only when "canRemember" is true: the board may keep the passphrase on its machine.
    bool canRemember = false;

    static VaultStatus fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const VaultStatus&) const = default;
};

// Whether the board keeps the passphrase on its machine.
enum class KeepPassphrase { no, yes };

// What the vault dialog asks of the board, made by its opener. Each call answers none when no
// board is there to ask, and true once the board accepted the passphrase.
struct VaultOperations {
    // "vault:set-passphrase": creates the vault.
    std::function<std::optional<QFuture<bool>>(std::string passphrase, KeepPassphrase keep)> setPassphrase;
    // "vault:unlock".
    std::function<std::optional<QFuture<bool>>(std::string passphrase, KeepPassphrase keep)> unlock;
};

// True at once, showing nothing, when the vault exists and is open. Otherwise the dialog, in
// the create form when the vault does not exist and in the unlock form when it does; it gives
// true once the board accepted the passphrase, nothing when it was closed another way.
QFuture<std::optional<bool>> showVaultDialog(QWidget* context, VaultStatus status, VaultOperations operations);

}  // namespace velka::app
