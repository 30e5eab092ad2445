#pragma once
// The vault dialog: the one place the application handles the vault's passphrase. It creates
// the vault when the board has none and unlocks it when it is locked, sends the passphrase to
// the board in one request and closes with true once the board accepts it.

#include "base/json.hpp"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velka {
class BoardApi;
}  // namespace velka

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

// The board API at the moment it is needed, or none without a board.
using BoardApiSource = std::function<std::shared_ptr<BoardApi>()>;

// True at once, showing nothing, when the vault exists and is open. Otherwise the dialog, in
// the create form when the vault does not exist and in the unlock form when it does; it gives
// true once the board accepted the passphrase, nothing when it was closed another way.
QFuture<std::optional<bool>> showVaultDialog(QWidget* context, VaultStatus status, BoardApiSource api);

}  // namespace velka::app
