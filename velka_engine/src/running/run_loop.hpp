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
#include "model/types.hpp"
#include "requests/session.hpp"
#include "runners/runners.hpp"
#include "running/part_ref.hpp"
#include "running/run_task.hpp"
#include "running/run_timers.hpp"
#include "running/run_watch.hpp"
#include "running/watch_link.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velka {
class BoardDoor;
class PresentSessions;
namespace handlers {
class RequestTable;
struct Requests;
}  // namespace handlers
}  // namespace velka

namespace velka::run_loop {

// ---- records ----

// A task held back because its machine is offline or cannot run the bot.
struct Held {
    std::string machineId;
    // Empty when the machine is offline; else the machine id, ": " and why it cannot run the bot.
    std::string reason;
    bool operator==(const Held&) const = default;
};

// Why the scheduler says a task is due.
enum class DueReason { recurring, successor };

// Whether a stop is the person closing the task.
enum class Closing { no, yes };

// ---- choosing (they keep nothing) ----


// The bot of the board that takes the task from that column, or none.
std::optional<Bot> workerFor(BoardDoor& door, const Task& task, std::string_view columnId);
// The same over bots already read (the chief of staff first).
std::optional<Bot> workerFor(const Task& task, std::string_view columnId, const std::vector<Bot>& bots);
// This machine, or one of the machines joined now.
bool _online(const PresentSessions& present, std::string_view machineId);
bool _readyFor(const Bot& bot, std::string_view columnId);

// ---- a hold on a run loop ----

class RunLoop;

// What a callback that may come after its run loop has gone holds (a timer, a hub event, a
// request): it reaches the loop only while the loop lives.
using LoopRef = PartRef<RunLoop>;

// ---- the run loop ----

// One engine's run loop: what it holds, its seams, and everything that reads or changes
// them. Its runs and its watches are given only what they need of it (`RunHost`,
// `WatchHost`) rather than calling back into it through the engine. The holding start makes
// it and hands it to the requests and the chat that use it; what a library calls back later
// (the hub, timers, request handlers) holds a `LoopRef`, or the `PartRef` of the runs or
// watches it calls back, so a callback that outlives the loop reaches nothing of it.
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
    LoopRef ref() const { return LoopRef(_self); }

    // The board it runs, and the engine's requests it answers in.
    BoardDoor& door() override { return _door; }
    const BoardDoor& door() const { return _door; }
    handlers::Requests& requests() const { return _requests; }
    runners::RunnerParts runnerParts() override { return _parts; }

    // Registers the run requests in the request table, each holding this loop.
    void registerHandlers();

private:
    std::map<std::string, Remote>& sentRuns() override { return runs.remote.sent; }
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

}  // namespace velka::run_loop
