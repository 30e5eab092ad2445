#pragma once
// The run loop: it makes the board's bots work. It sweeps the board 300 ms after a change of
// tasks or bots (and every 15 s), picks the bot that takes each task and the machine that
// runs it, holds tasks whose machine is away or not ready, and runs one task at a time on
// each machine with a queue behind it. A run claims its machine, is recorded in the data
// folder's ".run.json" while it lasts, has the work done on this machine or sent to the
// machine that runs the bot, writes the outcome back to the board and frees the machine for
// the next task. Runs cut short by the engine's stop are reported at the next start.
//
// Everything runs on the engine's one event loop; the state below changes only between awaits.

#include "base/json.hpp"
#include "model/outcome.hpp"
#include "model/task_result.hpp"
#include "model/types.hpp"
#include "model/work.hpp"
#include "requests/session.hpp"
#include "runners/runners.hpp"
#include "running/run_timers.hpp"
#include "running/watch_link.hpp"

#include <boost/asio/any_io_executor.hpp>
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
#include <unordered_map>
#include <vector>

namespace velka {
class BoardDoor;
class Clock;
class PresentSessions;
class Store;
namespace handlers {
class RequestTable;
struct Requests;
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

// A task held back because its machine is offline or cannot run the bot.
struct Held {
    std::string machineId;
    // Empty when the machine is offline; else the machine id, ": " and why it cannot run the bot.
    std::string reason;
    bool operator==(const Held&) const = default;
};

// A run sent to another machine and not finished yet; `finish` ends it with a result (a
// second call does nothing).
struct Remote {
    std::string machineId;
    std::string taskId;
    std::string botId;
    std::function<void(TaskResult)> finish;
};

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

// Why the scheduler says a task is due.
enum class DueReason { recurring, successor };

// Whether a stop is the person closing the task.
enum class Closing { no, yes };

// ---- what the run loop calls but other parts of the engine do ----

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

// ---- choosing, and what a run is told (they keep nothing) ----

// The bot of the board that takes the task from that column, or none.
std::optional<Bot> workerFor(BoardDoor& door, const Task& task, std::string_view columnId);
// The same over bots already read (the chief of staff first).
std::optional<Bot> workerFor(const Task& task, std::string_view columnId, const std::vector<Bot>& bots);
// The task's machine, else the bot's, else this machine's.
std::string machineFor(const Task& task, const Bot& bot);
// This machine, or one of the machines joined now.
bool _online(const PresentSessions& present, std::string_view machineId);
bool _readyFor(const Bot& bot, std::string_view columnId);
bool _resuming(const Task& task);
// The path of ".run.json" in the data folder.
std::string _recordPath(const std::string& dataFolder);
// The text given to the bot.
std::string _briefFor(const Task& task, bool checking, bool noTester);
std::string _toolSummary(const ToolUse& use);
// A time of day for the person: "9:05 AM", "12:30 PM", in local time.
std::string _clock(std::int64_t millis);
// "not running", "under a minute", "1 minute", "2 minutes".
std::string _minutesRunning(const Clock& clock, const Running* run);
// The bot as the worker needs it: its role, runner, command line, the task's model (else the
// bot's) and the brief it works under.
WorkerBot _workerBot(const runners::RunnerParts& parts, const Task& task, const Bot& bot);
// The vault references a run sent elsewhere may borrow: the board's plug-ins' and scripts'
// references ("mcp." and "script." only) and, for a bot that runs Claude Code, its sign-in.
std::vector<std::string> _lendableFor(BoardDoor& door, const Remote& run);

// ---- a hold on a run loop ----

class RunLoop;

// What a callback that may come after its run loop has gone holds (a timer, a hub event, a
// watch's link, a request): it reaches the loop only while the loop lives.
class LoopRef {
public:
    LoopRef() = default;
    explicit LoopRef(std::weak_ptr<RunLoop* const> loop) : _loop(std::move(loop)) {}
    // The loop, or none once it has gone.
    RunLoop* get() const {
        const auto held = _loop.lock();
        return held ? *held : nullptr;
    }
    // The loop; a request that comes after it has gone fails with a sentence.
    RunLoop& required() const;

private:
    std::weak_ptr<RunLoop* const> _loop;
};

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
    // The loop, for what calls back after a watch has moved on.
    virtual LoopRef ref() const = 0;
    // Starts a page watch on this machine; empty when it has no browser.
    virtual const WatchStarter& watchStarter() = 0;

protected:
    ~WatchHost() = default;
};

// The page watches of one run loop, on this machine or a worker.
class WatchRuns {
public:
    WatchRuns(WatchHost& host, const LoopTimers& timers) : _host(host), _timers(timers) {}
    WatchRuns(const WatchRuns&) = delete;
    WatchRuns& operator=(const WatchRuns&) = delete;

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
};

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
    // The loop, for what calls back after a run has moved on.
    virtual LoopRef ref() const = 0;

protected:
    ~RunHost() = default;
};

// The runs of one run loop: at most one per machine, here or sent to another machine.
class TaskRuns {
public:
    TaskRuns(RunHost& host, const LoopTimers& timers) : _host(host), _timers(timers) {}
    TaskRuns(const TaskRuns&) = delete;
    TaskRuns& operator=(const TaskRuns&) = delete;

    // Machine id to its run in progress, in the order the runs were claimed.
    std::vector<std::pair<std::string, Running>> running;
    // Tasks whose run is being stopped because the person closed them.
    std::set<std::string> closedByHand;
    // Run id to a run sent to another machine.
    std::map<std::string, Remote> remote;

    bool busy(std::string_view machineId) const;
    const Running* runOf(std::string_view taskId) const;
    // Claims the machine, which is free, for the task (as read now from the board) and carries
    // it through one run by the bot; the caller does not wait.
    void claim(const Task& task, const Bot& bot, const std::string& machineId);
    // Writes ".run.json" from the runs in progress; deletes it when nothing runs.
    void record();
    // Reports the runs the engine's last stop cut short and puts their tasks back.
    void recoverInterrupted();
    // Publishes the work order "board:work" for the machine and gives the result it answers
    // with "work:done", or the sentence of whatever ended the run first (25 minutes without an
    // answer, the machine going offline, a stop). Completes exactly once.
    boost::asio::awaitable<TaskResult> elsewhere(std::string machineId, Bot bot, Task task, std::string instruction);
    // How long a machine has to answer a work order (25 minutes; tests shorten it).
    std::chrono::milliseconds& workLimit() { return _workLimitMs; }
    // The run sent under that id, when the session is the machine it was sent to; a session
    // of another machine is refused with a warning naming both.
    const Remote* sentTo(const std::string& runId, const Session& session) const;

private:
    void reportFailure(const Task& task, const Bot& bot, const std::string& words);
    void endRun(const std::string& machine, const std::string& botId);
    boost::asio::awaitable<void> doTheWork(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                           std::vector<Column> columns);
    boost::asio::awaitable<void> work(Task task, Bot bot, std::string machine, bool checking, bool noTester,
                                      std::vector<Column> columns);

    RunHost& _host;
    const LoopTimers& _timers;
    std::chrono::milliseconds _workLimitMs{std::chrono::seconds(1500)};
};

// ---- the run loop ----

// One engine's run loop: what it holds, its seams, and everything that reads or changes
// them. Its runs and its watches are given only what they need of it (`RunHost`,
// `WatchHost`) rather than calling back into it through the engine. The holding start makes
// it and hands it to the requests and the chat that use it; what a library calls back later
// (the hub, timers, request handlers) holds a `LoopRef`, so a callback that outlives the loop
// reaches nothing of it.
class RunLoop final : private RunHost, private WatchHost {
public:
    // Runs the tasks of the board behind `door`, answers its requests in the table of
    // `requests` and tells the clients of its runs on their hub, knows the machines joined now
    // from its present sessions, and has the work done through the runners of `parts`. Each
    // outlives the loop. `seams` are what the start or a test puts in place of the engine's own.
    RunLoop(BoardDoor& door, handlers::Requests& requests, runners::RunnerParts parts, Seams seams = {});
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // ---- what it holds; the run status reads it ----

    bool started = false;
    // Task ids waiting for a busy machine, in order of arrival, each once.
    std::vector<std::string> waiting;
    // Task id to the bot a waiting task was promised.
    std::map<std::string, std::string> promised;
    // Task id to why it is held; `heldOrder` keeps the order they were held in.
    std::unordered_map<std::string, Held> heldFor;
    std::vector<std::string> heldOrder;
    // Task id to the secret names it waits for.
    std::map<std::string, std::vector<std::string>> awaiting;
    // How many sweeps have run since the engine started (for tests and benchmarks).
    std::int64_t sweeps = 0;
    // The event loop its timers and runs go on.
    LoopTimers timers;
    // Its runs of tasks and its page watches, each given what it needs of the loop.
    TaskRuns runs{*this, timers};
    WatchRuns watches{*this, timers};

    // An empty `runHere` or `runElsewhere` is the engine's own; another empty seam answers
    // with a sentence saying this engine cannot do it.
    Seams& seams() override { return _seams; }
    const Seams& seams() const { return _seams; }
    const WatchStarter& watchStarter() override { return _seams.startWatch; }

    // ---- start and stop ----

    // Subscribes to the hub, starts the housekeeping (15 s) and readiness (600 s) timers on
    // `executor`, reports runs the last stop cut short and sweeps 1500 ms later. Returns at
    // once; does nothing when started already.
    void startRunner(boost::asio::any_io_executor executor);
    // Ends the subscriptions and the timers. Runs in progress go on; one-shot timers already
    // set still fire, and a sweep then finds the run loop stopped.
    void stopRunner();

    // ---- choosing ----

    // One pass that starts or queues every task that can go.
    void sweep();
    // A sweep `delayMs` from now. Requests that come while one is pending and would fire no
    // earlier join it, so a burst of changes costs one sweep per window rather than one each.
    void sweepSoon(std::int64_t delayMs);
    // A sweep `delayMs` from now, whether or not one is pending.
    void sweepAfter(std::int64_t delayMs) override;
    // True when the task may start now; otherwise holds it, telling the person once per change.
    bool clearToStart(const Task& task, const Bot& bot, std::string_view verb) override;
    // Queues the task behind the run in progress on that machine.
    void waitBehind(const Task& task, const std::optional<Bot>& bot, const std::string& machineId);

    // ---- running a task ----

    // Carries one task through one run by one bot, or queues it behind its busy machine; the
    // caller does not wait. The machine is claimed before this returns.
    void run(const Task& task, const Bot& bot);
    // Starts what waits for a machine that came free.
    void startNext();
    // The bot is idle again unless it still runs or watches something.
    void settleBot(std::string_view botId) override;

    // ---- housekeeping and run status ----

    // The scheduler says the task is due.
    void onDue(const std::string& taskId, DueReason reason);
    // Gives up the runs of worker machines that are no longer connected.
    void lostMachines();
    // The run status: {"running", "runs", "waiting", "held", "watching"}.
    Json status() const;
    // Publishes "board:runs" with the run status.
    void announce() override;
    // A recording needs the person: tell them in the chat and on the task.
    void tellPerson(const Json& payload);

    // ---- run requests ----

    // Starts, queues or hands the task to the watch loop: empty text, else a sentence saying
    // why not.
    std::string start(const std::string& taskId, const std::optional<Bot>& fallback = std::nullopt);
    // Stops the task's run or watch; false when there was none. `closing`: the person closed
    // the task, so nothing is posted and the end is reported as stopped by hand.
    bool stop(const std::string& taskId, const std::string& who, Closing closing = Closing::no);
    // A run of the task is under way.
    bool isRunning(const std::string& taskId) const { return runs.runOf(taskId) != nullptr; }
    // Holds the task until all these names are among its secret names; an empty list does
    // nothing.
    void awaitCredentials(const std::string& taskId, const std::vector<std::string>& names);

    // A hold on this loop for callbacks that may come after it has gone.
    LoopRef ref() const override { return LoopRef(_self); }

    // The board it runs, and the engine's requests it answers in.
    BoardDoor& door() override { return _door; }
    const BoardDoor& door() const { return _door; }
    handlers::Requests& requests() const { return _requests; }
    runners::RunnerParts runnerParts() override { return _parts; }

    // Registers the run requests in the request table, each holding this loop.
    void registerHandlers();

private:
    std::map<std::string, Remote>& sentRuns() override { return runs.remote; }
    void nextAfter(std::int64_t delayMs) override;

    struct Lifecycle;
    struct MachinesNow;
    class AnnounceOnce;
    // While a sweep runs, "board:runs" waits for its end and goes out once.
    struct Announcing {
        int depth = 0;
        bool due = false;
    };

    bool clearToStart(const Task& task, const Bot& bot, std::string_view verb, const MachinesNow& machines);
    void dropHeldOfGone();
    void checkThisMachine();

    // A sweep, or the next waiting task, `delayMs` from now, while the loop lives.
    void laterOnLoop(std::int64_t delayMs, void (RunLoop::*step)());

    BoardDoor& _door;
    handlers::Requests& _requests;
    runners::RunnerParts _parts;
    Seams _seams;
    std::unique_ptr<Lifecycle> _life;
    Announcing _announcing;
    // What every `LoopRef` of this loop points through; gone with the loop.
    std::shared_ptr<RunLoop* const> _self;
};

// Registers "work:done" and "work:secrets"; and "work:needs-person".
void _registerWorkRequests(handlers::RequestTable& table, LoopRef loop);
void _registerNeedsPerson(handlers::RequestTable& table, LoopRef loop);
// Registers "watch:report", "watch:post", "watch:record" and "watch:comment".
void _registerWatchRequests(handlers::RequestTable& table, LoopRef loop);

// ---- run requests and the machines list ----

// One machine as the machines list shows it.
struct MachineEntry {
    std::string id;
    std::string name;
    std::string platform;
    // It holds the board.
    bool board = false;
    // It is this machine, or a connected one.
    bool online = false;
    // The time of its latest readiness report; empty without one.
    std::string lastSeen;
    // It has a report and lacks nothing of Claude Code.
    bool ready = false;
    std::vector<std::string> missing;

    Json toJson() const;
    bool operator==(const MachineEntry&) const = default;
};

// This machine first, then the known machines, then the other connected ones, as the loop's
// readiness knows them.
std::vector<MachineEntry> machineList(const RunLoop& loop);
// The machines for a sentence: "name (id)", or the id alone when the name is the id.
std::string machineNames(const RunLoop& loop);
// The machine whose id, else whose name, equals the text (trimmed, any case).
std::optional<MachineEntry> machineNamed(const RunLoop& loop, std::string_view text);

}  // namespace velka::run_loop
