#pragma once
// The watcher host: runs page watchers on the machine that holds the controlled browser.
// A watcher is a folder "<data>/watchers/<id>/" whose "watcher.json" defines it; a task whose
// watch names it is worked by keeping the watcher running for the task's bot until the task
// side stops it. Each start makes one running watch with a loop of its own.

#include "base/clock.hpp"
#include "formats/watcher_format.hpp"
#include "playback/player.hpp"
#include "playback/browser_board.hpp"
#include "watcher_host/watch_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velka::watcher_host {

// The watches of one engine: given the services of the application, the clock the watches'
// hours are read by and the player their recordings play on (both outlive it); it numbers its
// watches so each standing loan has a key of its own.
class WatcherHost {
public:
    WatcherHost(browser::BrowserBoard board, WatchServices services, browser::Player& player)
        : _board(board), _services(std::move(services)), _player(player) {}
    WatcherHost(const WatcherHost&) = delete;
    WatcherHost& operator=(const WatcherHost&) = delete;

    // Starts the watch and gives its handle at once; the loop runs on in the background.
    // Fails, before anything runs, when the watcher cannot be loaded.
    boost::asio::awaitable<WatchHandle> startWatch(WatchWork work, WatchLink link, WatchClockwork clockwork = {});

    const WatchServices& services() const { return _services; }
    browser::Player& player() { return _player; }

private:
    browser::BrowserBoard _board;
    WatchServices _services;
    browser::Player& _player;
    std::int64_t _watches = 0;
};

// The watcher of that folder; none for an id that is not a watcher id, or a missing,
// unreadable or invalid definition.
std::optional<Watcher> loadWatcher(const std::string& dataFolder, const std::string& id);
// "<data>/watchers"
std::string watchersRoot(const std::string& dataFolder);
// The vault references the board's plug-ins name in their "server.json" "envRefs".
std::vector<std::string> pluginRefs(const std::string& dataFolder);

}  // namespace velka::watcher_host
