#pragma once
// Plugging the browser into an engine: the registrar of the recording operations, the stopper
// of playback, the test whether a recording is running, the services the watcher host needs
// and the starter of browser watches. A host (the desktop application's in-process worker,
// velka-server holding a board) wires each engine it starts, before the engine's start; the
// hooks belong to that engine and go with it.

#include "model/task_result.hpp"
#include "playback/queue.hpp"
#include "running/watch_link.hpp"
#include "scripts/hand_over.hpp"
#include "start/daemon.hpp"
#include "watcher_host/watcher_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace velka::browser {

// Gives the engine's start the maker of the browser's parts for the board it holds or joins,
// through which it reaches the browser's hooks and the registrar of the recording operations.
void wireBrowser(DaemonStarted& started);

// Starts a browser watch for the engine on `host` (which outlives it): its work and its seven
// callbacks copied into the watcher host's, and the watcher host's end given back as the engine's.
boost::asio::awaitable<velka::WatchHandle> _startWatch(watcher_host::WatcherHost& host, velka::WatchWork work,
                                                       velka::WatchLink link);

// The engine's end of a watch the watcher host ended: a summary ("" without one), or the error.
velka::WatchEnd engineEndOf(const watcher_host::WatchEnd& end);

// The reply of a bot's turn asked for by a watch: the outcome's summary when the turn did not
// fail; otherwise throws the outcome's error, else the result's, else "the turn failed".
std::string turnReply(const TaskResult& result);

// The browser lent to a script run that holds a lease on it.
class LentChrome final : public LentBrowser {
public:
    explicit LentChrome(LeasePtr lease) : _lease(std::move(lease)) {}
    std::optional<WaitingAbove> waitingAbove() override;
    boost::asio::awaitable<bool> handOver() override;

private:
    LeasePtr _lease;
};

}  // namespace velka::browser
