#pragma once
// The machine's board choice as the application sees it, and what prepares a bot client of a
// cloud board: the workers address, the board's host name and a machine token minted at the
// cloud.

#include "base/json.hpp"
#include "base/patch.hpp"
#include "model/board_mode.hpp"

#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velka {
class CloudSession;
}

namespace velka::app {

struct BoardChoiceChanges;

// The machine's saved board choice.
struct BoardChoice {
    BoardMode mode = BoardMode::own;
    // The board's address; for a cloud worker the workers address. Empty when none.
    std::string address;
    // The name shown for the board; empty when none.
    std::string boardName;
    // The port served, for `host`.
    std::optional<std::int64_t> port;
    // This machine works for the board.
    bool worker = false;
    // The machine token presented to the board; empty when none.
    std::string token;

    // A member of a cloud board's workers address.
    bool cloudWorker() const;
    // A cloud worker that works for the board with a token.
    bool botClient() const;

    // Read leniently: a field of the wrong type reads as its default.
    static BoardChoice fromJson(const Json& json);
    Json toJson() const;
    BoardChoice copyWith(const BoardChoiceChanges& changes) const;
    bool operator==(const BoardChoice&) const = default;
};

struct BoardChoiceChanges {
    std::optional<BoardMode> mode;
    std::optional<std::string> address;
    std::optional<std::string> boardName;
    Patch<std::int64_t> port;
    std::optional<bool> worker;
    std::optional<std::string> token;
};

// The host of the cloud board's address; the default cloud's host when it has none.
std::string boardHostName(const std::string& address);
// The cloud board's workers address: "ws" for an "http" base, "wss" otherwise, path
// "/api/workers". Throws std::invalid_argument with a sentence when the address does not parse.
std::string workersUrlFor(const std::string& address);
// The machine's name as the cloud takes it for a token: ASCII letters, digits, ".", "_", " "
// and "-", starting with a letter or digit, at most 64 characters; "velka-pc" when nothing is left.
std::string machineTokenName(std::string_view machineName);

// Asks the cloud for a token this machine joins the board's workers with. Fails with the
// session's own failure, or a std::runtime_error carrying the sentence for the person.
QFuture<std::string> mintMachineToken(std::shared_ptr<CloudSession> session, std::string machineName);

}  // namespace velka::app
