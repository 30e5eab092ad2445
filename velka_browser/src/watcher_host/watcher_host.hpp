#pragma once
// The watcher host: runs page watchers on the machine that holds the controlled browser.
// A watcher is a folder "<data>/watchers/<id>/" whose "watcher.json" defines it; a task whose
// watch names it is worked by keeping the watcher running for the task's bot until the task
// side stops it. Each start makes one running watch with a loop of its own.

#include "formats/watcher_format.hpp"
#include "watcher_host/watch_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velka::watcher_host {

// Starts the watch and gives its handle at once; the loop runs on in the background. Fails,
// before anything runs, when no services were set or the watcher cannot be loaded.
boost::asio::awaitable<WatchHandle> startWatch(WatchWork work, WatchLink link, WatchClockwork clockwork = {});

// The watcher of that folder; none for an id that is not a watcher id, or a missing,
// unreadable or invalid definition.
std::optional<Watcher> loadWatcher(const std::string& dataFolder, const std::string& id);
// "<data>/watchers"
std::string watchersRoot(const std::string& dataFolder);
// The vault references the board's plug-ins name in their "server.json" "envRefs".
std::vector<std::string> pluginRefs(const std::string& dataFolder);

}  // namespace velka::watcher_host
