#pragma once
// The recordings-as-tools functions filled with the real neighbours: the recording store's
// loaders, the player's run ids and a play through the player.

#include "playback/player.hpp"
#include "tools/tools.hpp"

#include <boost/asio/awaitable.hpp>

namespace velka::browser {

// Plays the order's recording through the player (no ask of its own, progress ignored) and
// answers the run record's JSON.
boost::asio::awaitable<Json> playForTool(Player* player, PlayOrder order);

// The recording store's loaders alone, for what only reads recordings.
RecordingTools storeTools(const BrowserBoard& board);
// The store's loaders with `player`'s run ids and plays; the player outlives them.
RecordingTools recordingTools(const BrowserBoard& board, Player& player);

}  // namespace velka::browser
