#pragma once
// The runs of one run loop: at most one per machine, here or sent to another machine, each
// given what it needs of its loop (`RunHost`). The records of a run and what a run is told;
// the runs sent to another machine are kept by `RemoteRuns` (run_remote.hpp).

#include "base/json.hpp"
#include "model/outcome.hpp"
#include "model/task_result.hpp"
#include "model/types.hpp"
#include "model/work.hpp"
#include "requests/session.hpp"
#include "runners/runners.hpp"
#include "running/part_ref.hpp"
#include "running/run_remote.hpp"
#include "running/run_timers.hpp"
#include "running/watch_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {
class BoardDoor;
class Clock;
namespace handlers {
class RequestTable;
}  // namespace handlers
}  // namespace velka

namespace velka::readiness {
class MachineReadiness;
}  // namespace velka::readiness

namespace velka::run_loop {

// ---- records ----

// One run in progress, at most one per machine; what ".run.json" keeps.
struct Running {
    std::string taskId;
    std::string botId;
    // When the run started, milliseconds since the epoch.
    std::int64_t since = 0;
    // The column the task stood in when the run started.
    std::string from = "todo";
    std::string machineId;

    // "taskId", "botId", "since", "from", "machineId", in this order.
    Json toJson() const;
    // None unless a map with a text "taskId"; "since" is the whole part of a number, else
    // `now`; "botId", "from" and "machineId" are texts or missing (another type throws).
    static std::optional<Running> fromJson(const Json& json, std::int64_t now);
    bool operator==(const Running&) const = default;
};

// ---- what a run calls but other parts of the engine do ----

// What a plug-in writer, a teammate maker or a task filer gets to tell the board.
struct RunVoice {
    std::function<void(const std::string& text)> say;
    std::function<void(const std::string& text, std::optional<std::string> action)> post;
    std::function<void(const std::string& columnId)> move;
};

struct Added {
    std::string message;
    // None when nothing was added.
    std::optional<std::string> name;
};

struct Seams {
    // Does a bot's task on this machine: task id, the full instruction, bot id. Never fails:
    // a failure is the result's error. Empty: the bot's own runner (`runBotTask`).
    std::function<boost::asio::awaitable<TaskResult>(std::string taskId, std::string instruction, std::string botId)>
        runHere;
    // Sends the task to the machine that runs the bot and gives what comes back. Empty: a
    // work order to that machine (`elsewhere`).
    std::function<boost::asio::awaitable<TaskResult>(std::string machineId, Bot bot, Task task,
                                                      std::string instruction)>
        runElsewhere;
    // Why a machine cannot run a bot's command line and runner; empty when it can.
    std::function<std::string(const std::string& machineId, const std::string& cli, Runner runner)> cannotRun;
    // Checks what this machine can run and records the report; a failure is ignored.
    std::function<boost::asio::awaitable<void>()> checkHere;
    // What the engine knows of each machine's readiness: the machines list reads it and
    // "machine:report" records into it. None: no machine has reported.
    std::shared_ptr<readiness::MachineReadiness> readiness;
    // Writing back the outcomes that make plug-ins, teammates and tasks.
    std::function<boost::asio::awaitable<void>(Task task, Bot bot, TaskOutcome outcome, RunVoice voice, bool checking,
                                               std::string landing)>
        applyPlugin;
    std::function<Added(const Bot& bot, const BotOutcome& outcome)> addTeammate;
    std::function<std::vector<std::string>(const Task& task, const Bot& bot, const std::vector<ProposedTask>& tasks,
                                           const std::string& firstColumn, const std::string& laterColumn)>
        fileProposed;
    // Starts a page watch on this machine's browser; empty when the host lent none (then a watch
    // here ends at once with its sentence).
    WatchStarter startWatch;
};

// ---- what a run is told (they keep nothing) ----

// The task's machine, else the bot's, else `here`.
std::string machineOn(const Task& task, const Bot& bot, const std::string& here);
// The task's machine, else the bot's, else this machine's.
std::string machineFor(const Task& task, const Bot& bot);
// The path of ".run.json" in the data folder.
std::string _recordPath(const std::string& dataFolder);
// The text given to the bot.
std::string _briefFor(const Task& task, bool checking, bool noTester);
std::string _toolSummary(const ToolUse& use);
// A time of day for the person: "9:05 AM", "12:30 PM", in local time.
std::string _clock(std::int64_t millis);
// "not running", "under a minute", "1 minute", "2 minutes".
std::string _minutesRunning(const Clock& clock, const Running* run);
// ---- runs of tasks ----

// What a run of one task needs of the run loop it belongs to.
class RunHost {
public:
    // The board the runs read and change, and what the runners reach of the engine.
    virtual BoardDoor& door() = 0;
    virtual runners::RunnerParts runnerParts() = 0;
    // Who does the work, and who writes back the outcomes that make plug-ins, teammates and tasks.
    virtual Seams& seams() = 0;
    // Tells the clients the run status.
    virtual void announce() = 0;
    // The bot is idle again unless it still runs or watches something.
    virtual void settleBot(std::string_view botId) = 0;
    // Starts what waits for a machine, `delayMs` from now.
    virtual void nextAfter(std::int64_t delayMs) = 0;

protected:
    ~RunHost() = default;
};

// The runs of one run loop: at most one per machine, here or sent to another machine.
class TaskRuns {
public:
    TaskRuns(RunHost& host, const LoopTimers& timers)
        : remote(host), _host(host), _timers(timers), _self(std::make_shared<TaskRuns* const>(this)) {}
    TaskRuns(const TaskRuns&) = delete;
    TaskRuns& operator=(const TaskRuns&) = delete;

    // A hold on these runs for what calls back after a run has moved on.
    PartRef<TaskRuns> ref() const { return PartRef<TaskRuns>(_self); }
    // The board the runs read and change, and what the runners reach of the engine.
    BoardDoor& door() { return _host.door(); }
    runners::RunnerParts runnerParts() { return _host.runnerParts(); }

    // Machine id to its run in progress, in the order the runs were claimed.
    std::vector<std::pair<std::string, Running>> running;
    // Tasks whose run is being stopped because the person closed them.
    std::set<std::string> closedByHand;
    // The runs sent to other machines.
    RemoteRuns remote;

    bool busy(std::string_view machineId) const;
    const Running* runOf(std::string_view taskId) const;
    // Claims the machine, which is free, for the task (as read now from the board) and carries
    // it through one run by the bot; the caller does not wait.
    void claim(const Task& task, const Bot& bot, const std::string& machineId);
    // Writes ".run.json" from the runs in progress; deletes it when nothing runs.
    void record();
    // Reports the runs the engine's last stop cut short and puts their tasks back.
    void recoverInterrupted();

private:
    void reportFailure(const Task& task, const Bot& bot, const std::string& words);
    void endRun(const std::string& machine, const std::string& botId);
    boost::asio::awaitable<void> doTheWork(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                           std::vector<Column> columns);
    boost::asio::awaitable<void> work(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                      std::vector<Column> columns);

    RunHost& _host;
    const LoopTimers& _timers;
    // What every `PartRef` of these runs points through; gone with them.
    std::shared_ptr<TaskRuns* const> _self;
};

}  // namespace velka::run_loop
