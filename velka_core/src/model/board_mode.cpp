/*
 * Converts board modes to names and back; lookup by name tries each listed mode through nameOf, so
 * both directions share one spelling.
 */
#include "model/board_mode.hpp"

namespace velka {

std::string_view nameOf(BoardMode mode) {
    switch (mode) {
        case BoardMode::own: return "own";
        case BoardMode::host: return "host";
        case BoardMode::member: return "member";
    }
    return "own";
}

std::optional<BoardMode> boardModeFromName(std::string_view name) {
    for (BoardMode mode : {BoardMode::own, BoardMode::host, BoardMode::member})
        if (nameOf(mode) == name) return mode;
    return std::nullopt;
}

}  // namespace velka
