/*
 * Answers the data folder by asking the store each time.
 */
#include "playback/browser_board.hpp"

#include "store/board_store.hpp"

namespace velka::browser {

const std::string& BrowserBoard::dataFolder() const { return store.dataRoot(); }

}  // namespace velka::browser
