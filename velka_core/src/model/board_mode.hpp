#pragma once
// How a machine relates to a board: the mode its board choice (".connection.json") keeps and
// its discovery beacons tell, the same for the engine and the desktop application.

#include <optional>
#include <string_view>

namespace velka {

enum class BoardMode {
    own,     // on its own: serves no board to others and uses no other machine's board
    host,    // holds its board and serves it
    member,  // uses the board at an address
};

// "own", "host" or "member".
std::string_view nameOf(BoardMode mode);
// The mode of exactly that name, else none.
std::optional<BoardMode> boardModeFromName(std::string_view name);

}  // namespace velka
