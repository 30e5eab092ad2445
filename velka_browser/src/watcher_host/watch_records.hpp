#pragma once
// What crosses the border of the watcher host: the work a watch is started with, the task
// side's callbacks, what a start gives back, how a watch ends, what the host needs of the
// application, and the two signals that steer a watch's loop. The engine has namesakes of
// the first four; the desktop host copies one set into the other.

#include "base/json.hpp"
#include "formats/script_format.hpp"
#include "formats/watcher_format.hpp"
#include "playback/queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::watcher_host {

struct WatchWork {
    std::string taskId;
    std::string botId;
    std::string watcherId;
    bool operator==(const WatchWork&) const = default;
};

// The task side's callbacks; a slot left empty is skipped (or, for `comment`, logged).
struct WatchLink {
    std::function<void(WatchStatus status)> status;
    std::function<boost::asio::awaitable<std::map<std::string, std::string>>(std::vector<std::string> refs)> secrets;
    std::function<boost::asio::awaitable<void>()> beforeTurn;
    std::function<boost::asio::awaitable<void>()> afterTurn;
    std::function<boost::asio::awaitable<void>(std::string text)> comment;
    std::function<boost::asio::awaitable<void>(std::string text)> post;
    std::function<boost::asio::awaitable<void>(std::string text)> keep;
};

// How a watch ended: exactly one of the two is set.
struct WatchEnd {
    std::optional<std::string> summary;
    std::optional<std::string> error;

    static WatchEnd fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatchEnd&) const = default;
};

struct WatchHandle {
    // Ends the watch; completes once it has ended.
    std::function<boost::asio::awaitable<void>()> stop;
    // The watch's end, once it has ended; any number of callers may wait.
    std::function<boost::asio::awaitable<WatchEnd>()> end;
};

struct TurnRequest {
    std::string text;
    WatchWork work;
};

struct ScriptOutcome {
    bool isError = false;
    std::string text;
    std::optional<ScriptResult> result;
    bool operator==(const ScriptOutcome&) const = default;
};

// What the host needs of the application; one set per engine.
struct WatchServices {
    std::function<std::optional<Script>(const std::string& id)> findScript;
    // Runs the script once; with a debugging address and a lease it drives the lent browser.
    std::function<boost::asio::awaitable<ScriptOutcome>(Script script, Json arguments, std::optional<std::string> cdpUrl,
                                                        browser::LeasePtr lease)>
        runScript;
    std::function<std::vector<std::string>()> scriptRefs;
    // The bot's reply; fails with the turn's error.
    std::function<boost::asio::awaitable<std::string>(TurnRequest request)> takeTurn;
    std::function<int(const std::string& taskId)> stopRuns;
    std::function<bool()> recordingHere;
    std::function<void()> stopPlayback;
};


// The watch cannot go on without the person (a locked vault, a recording that asks).
class NeedsPerson : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A script's result says "halted": the watch shows it and carries on.
class Halted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a watch waits for; tests shorten each wait as they need.
enum class WaitKind {
    nap,   // the loop's sleep between and inside cycles, cut short by a wake
    page,  // a settle time on the watched page
    poll,  // looking again for running jobs or a turn to end
};

// The timers and the random source of a watch. Times themselves are the engine's clock.
struct WatchClockwork {
    // The milliseconds really waited for a wait of `ms`; none: `ms`.
    std::function<std::int64_t(std::int64_t ms, WaitKind kind)> wait;
    // Uniform in [0, 1); none: a generator seeded from the system.
    std::function<double()> random;
};

}  // namespace velka::watcher_host
