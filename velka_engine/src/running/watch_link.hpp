#pragma once
// The hand-off between the engine and a page watcher: what a watch is given (`WatchWork`),
// what the watcher may call back (`WatchLink`), what the starter gives back (`WatchHandle`)
// and how a watch ends (`WatchEnd`). The watcher itself belongs to the browser side; the
// engine reaches it only through the browser a desktop host (or a test) lends its start.

#include "formats/watcher_format.hpp"
#include "model/work.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka {

struct WatchWork {
    std::string runId;
    std::string taskId;
    std::string botId;
    // The watcher's id.
    std::string watch;
    WorkerBot bot;
};

struct WatchLink {
    std::function<void(WatchStatus status)> onStatus;
    // Reference to value for the listed vault references.
    std::function<boost::asio::awaitable<std::map<std::string, std::string>>(std::vector<std::string> refs)> secrets;
    // Around each bot turn; empty when there is nothing to do.
    std::function<boost::asio::awaitable<void>()> beforeTurn;
    std::function<boost::asio::awaitable<void>()> afterTurn;
    std::function<boost::asio::awaitable<void>(std::string text)> comment;
    std::function<boost::asio::awaitable<void>(std::string text)> post;
    std::function<boost::asio::awaitable<void>(std::string text)> recordWork;
};

struct WatchEnd {
    std::string summary;
    // None when the watch ended without a failure.
    std::optional<std::string> error;
    bool operator==(const WatchEnd&) const = default;
};

struct WatchHandle {
    // Asks the watch to end; the end then arrives through `done`.
    std::function<boost::asio::awaitable<void>()> stop;
    // Completes once, with the end; awaited by one caller only.
    std::function<boost::asio::awaitable<WatchEnd>()> done;
};

using WatchStarter = std::function<boost::asio::awaitable<WatchHandle>(WatchWork work, WatchLink link)>;

// Calls the handle's stop and waits for it, keeping the stop function alive meanwhile (a
// coroutine made by a closure must not outlive the closure).
boost::asio::awaitable<void> callStop(std::function<boost::asio::awaitable<void>()> stop);

// What a desktop host's browser lends the engine it starts: stopping every recording being
// played on this machine, whether a browser procedure is being recorded here, and starting a
// page watch. Given to the start (`DaemonStarted::browser`), which hands it to the parts that
// use it; each is empty when the host has none (a plain `velka-server`).
struct BrowserHooks {
    std::function<void()> stopPlayback;
    std::function<bool()> recordingHere;
    WatchStarter startWatch;
};

}  // namespace velka
