#pragma once
// The page watches of one run loop, on this machine or a worker, each given what it needs of
// its loop (`WatchHost`), and the requests of the workers the watches run on.

#include "model/types.hpp"
#include "requests/session.hpp"
#include "runners/runners.hpp"
#include "running/part_ref.hpp"
#include "running/run_task.hpp"
#include "running/run_timers.hpp"
#include "running/watch_link.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class BoardDoor;
namespace handlers {
class RequestTable;
}  // namespace handlers
}  // namespace velka

namespace velka::run_loop {

// One page watch in progress, on this machine or a worker.
struct Watching {
    std::string taskId;
    std::string botId;
    std::string machineId;
    // "w" and a fresh id.
    std::string runId;
    // When it started, milliseconds since the epoch.
    std::int64_t since = 0;
    // The latest status reported.
    std::optional<WatchStatus> status;
    // Who or what asked it to stop; set once.
    std::optional<std::string> stoppedBy;
    // End it without a report and start it anew.
    bool again = false;
    // Only for a watch on this machine, once its starter has answered.
    std::optional<WatchHandle> handle;
    // Its schedule's end for the day has come.
    bool doneForDay = false;
};

// A task with a watch that stands in "progress": its watch goes on.
bool _resuming(const Task& task);

// ---- watch runs ----

// What the page watches need of the run loop they belong to: the loop's rules for starting,
// its status, its bots' state, its sweep and its table of runs sent to other machines.
class WatchHost {
public:
    // The board the watches read and change, and what the runners reach of the engine.
    virtual BoardDoor& door() = 0;
    virtual runners::RunnerParts runnerParts() = 0;
    // True when the task may start now; otherwise holds it, telling the person once per change.
    virtual bool clearToStart(const Task& task, const Bot& bot, std::string_view verb) = 0;
    // Tells the clients the run status.
    virtual void announce() = 0;
    // The bot is idle again unless it still runs or watches something.
    virtual void settleBot(std::string_view botId) = 0;
    // A sweep `delayMs` from now.
    virtual void sweepAfter(std::int64_t delayMs) = 0;
    // Run id to a run or watch sent to another machine.
    virtual std::map<std::string, Remote>& sentRuns() = 0;
    // Starts a page watch on this machine; empty when it has no browser.
    virtual const WatchStarter& watchStarter() = 0;

protected:
    ~WatchHost() = default;
};

// The page watches of one run loop, on this machine or a worker.
class WatchRuns {
public:
    WatchRuns(WatchHost& host, const LoopTimers& timers)
        : _host(host), _timers(timers), _self(std::make_shared<WatchRuns* const>(this)) {}
    WatchRuns(const WatchRuns&) = delete;
    WatchRuns& operator=(const WatchRuns&) = delete;

    // A hold on these watches for what calls back after a watch has moved on.
    PartRef<WatchRuns> ref() const { return PartRef<WatchRuns>(_self); }
    // The board the watches read and change, and the event loop their work goes on.
    BoardDoor& door() { return _host.door(); }
    const LoopTimers& timers() const { return _timers; }

    // Watch tasks held because the board's vault is locked, in order.
    std::vector<std::string> heldLocked;
    // Task id to its page watch; at most one per task.
    std::map<std::string, Watching> watching;

    // Starts, moves or stops the watch of a task whose watch is not empty.
    void considerWatch(const Task& task);
    void startWatchRun(const Task& task, const Bot& bot);
    // Ends the task's watch of that run; an end for an older run is ignored.
    void finishWatch(const std::string& taskId, const std::string& runId, const WatchEnd& end);
    // Asks the task's watch to stop; nothing when it has none or is stopping already.
    void stopWatch(const std::string& taskId, const std::string& who);
    // A worker's report listed these watches: the watches it should run and does not are
    // started anew.
    void missingWatches(const std::string& machineId, const std::vector<std::string>& runIds);
    // Stops the watches whose schedule has ended for the day.
    void endOfDay();
    // The watch of the run id, when the session is the machine the watch runs on.
    Watching* watchSentTo(const std::string& runId, const Session& session);
    // The task's watch of that run; none once that run has ended.
    Watching* watchOf(const std::string& taskId, const std::string& runId);
    Watching* watchWithRun(const std::string& runId);
    // Records the watch's latest status and tells the clients.
    void report(Watching& watch, const WatchStatus& status);
    // How long a stopped watch elsewhere has to end before it is ended here (30 s; tests
    // shorten it).
    std::chrono::milliseconds& watchStopLimit() { return _stopLimit; }

private:
    WatchHost& _host;
    const LoopTimers& _timers;
    std::chrono::milliseconds _stopLimit{std::chrono::seconds(30)};
    // What every `PartRef` of these watches points through; gone with them.
    std::shared_ptr<WatchRuns* const> _self;
};

// Registers "watch:report", "watch:post", "watch:record" and "watch:comment". Each reaches the
// watches only while they last.
void _registerWatchRequests(handlers::RequestTable& table, PartRef<WatchRuns> watches);

}  // namespace velka::run_loop
