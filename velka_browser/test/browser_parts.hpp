#pragma once
// What a test hands the browser's parts of the board it makes: its store, hub, clock and runners,
// and the controlled Chrome of the test's engine.

#include "board_parts.hpp"
#include "engine_chrome.hpp"
#include "playback/browser_board.hpp"

namespace velka::testing {

inline browser::BrowserBoard browserBoardOf(BoardParts& parts) {
    return browser::BrowserBoard{.store = parts.store, .hub = parts.hub(), .clock = parts.door.clock(),
                                 .runners = parts.runnerParts(), .chrome = browser::engineChrome()};
}

}  // namespace velka::testing
