#pragma once
// What a test hands the browser's parts of the board it makes: its store, hub, clock and runners.

#include "board_parts.hpp"
#include "playback/browser_board.hpp"

namespace velka::testing {

inline browser::BrowserBoard browserBoardOf(BoardParts& parts) {
    return browser::BrowserBoard{.store = parts.store, .hub = parts.hub(), .clock = parts.door.clock(),
                                 .runners = parts.runnerParts()};
}

}  // namespace velka::testing
