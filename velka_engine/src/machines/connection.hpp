#pragma once
// This machine's choice of board: ".connection.json" in the data folder, shared by the desktop
// application and the engine, overridden by "VELKA_BOARD" and then "VELKA_SERVE".

#include "base/json.hpp"
#include "base/environment.hpp"
#include "model/board_mode.hpp"
#include "protocol/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velka {

struct Connection {
    BoardMode mode = BoardMode::host;
    // The board's address for "member": a network address, a WebSocket address or a cloud
    // workers address.
    std::optional<std::string> address;
    // The name the person knows the board by.
    std::optional<std::string> boardName;
    // The serving port for "host".
    std::optional<std::int64_t> port;
    // The machine works for the board (a bot client).
    bool worker = false;
    // The machine token the board asked for; empty when none.
    std::string token;

    // The file's content read leniently: anything unusable gives the default choice.
    static Connection fromJson(const Json& json);
    // "mode" always; "address", "boardName" and "port" when set; "worker" only when true;
    // "token" only when not empty.
    Json toJson() const;
    bool operator==(const Connection&) const = default;
};

// The choice as `env` and the data folder's file hold it: "VELKA_BOARD", else "VELKA_SERVE",
// else the file. Never fails. Reading needs no engine: the desktop application reads its
// saved choice here.
Connection readConnection(const EnvironmentReader& env, const std::string& dataFolder);
// Whether a choice was made: either variable is set and not empty, or the file exists.
bool connectionChosen(const EnvironmentReader& env, const std::string& dataFolder);
// Writes the data folder's file (making the folder when missing), readable by this account
// only. Throws with the file system's message.
void writeConnection(const std::string& dataFolder, const Connection& connection);

}  // namespace velka
