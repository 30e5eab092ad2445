// The run loop's start and stop, its timers and events, the sweep and the choice of bot and
// machine, holding and queueing and starting what waits, the due handler, the housekeeping and
// the run status.
#include "running/run_loop.hpp"

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "machines/identity.hpp"
#include "model/categories.hpp"
#include "model/roles.hpp"
#include "requests/handlers.hpp"
#include "requests/client_session.hpp"
#include "runners/cli_runner.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "running/run_requests.hpp"
#include "running/run_timers.hpp"
#include "store/persistence.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

// Milliseconds, like the other constants here. The short wait lets a burst of changes end in one
// sweep: a change at 0 sets it for 300, and one at 100, which asks for 400, is covered by it.
constexpr std::int64_t kSweepAfterChange = 300;
constexpr std::int64_t kFirstSweep = 1500;
// Runs sent to a machine that has dropped out are failed on this tick, so they can stay open for
// about 15 seconds after the loss.
constexpr std::int64_t kHousekeepingMs = 15'000;
constexpr std::int64_t kReadinessMs = 600'000;
constexpr std::int64_t kSweepAfterNext = 500;

}  // namespace

// The subscriptions and periodic timers that `startRunner` set up and `stopRunner` ends.
struct RunLoop::Lifecycle {
    // What the hub gave back for each subscription. `stopRunner` calls them and empties the list,
    // so a later start does not subscribe on top of old ones.
    std::vector<Unsubscribe> stops;
    PeriodicTimer housekeeping;
    PeriodicTimer readiness;
    // The pending coalesced sweep: when it fires, and which request it answers.
    bool sweepPending = false;
    // Means something only while `sweepPending` is true.
    std::chrono::steady_clock::time_point sweepAt;
    // A timer that has been replaced is not cancelled. It still fires, finds that its number is no
    // longer the current one and returns without sweeping.
    std::uint64_t sweepGeneration = 0;
};

// What a pass over many tasks asks about the machines, worked out once for the pass: this
// machine's id (a look-up of the host name) and the ids of the machines connected.
struct RunLoop::MachinesNow {
    std::string here;
    std::vector<std::string> connected;

    // The answer is a snapshot: a machine that joins or leaves during the pass counts from the
    // next pass on.
    static MachinesNow read(const PresentSessions& present) {
        MachinesNow machines{.here = machineId(), .connected = {}};
        for (const auto& machine : present.machines()) machines.connected.push_back(machine.id);
        return machines;
    }
    // This machine, or one connected.
    bool online(std::string_view machine) const {
        return machine == here || std::find(connected.begin(), connected.end(), machine) != connected.end();
    }
};

namespace {

// Tasks and bots are what decides whether something can start, so changes of other families, or a
// payload without a text "family", cause no sweep.
void onChanged(RunLoop& loop, const Event& event) {
    const Json* family = field(event.payload, "family");
    if (!family || !family->is_string()) return;
    const auto& name = family->get_ref<const std::string&>();
    if (name == "tasks" || name == "bots") loop.sweepSoon(kSweepAfterChange);
}

// "board:queue" needs just a sweep, yet its payload must name a task like that of "board:due", or
// the event is dropped. A due event with a reason other than the two below does nothing.
void onDueOrQueue(RunLoop& loop, const Event& event) {
    if (!event.payload.is_object()) return;
    const Json* taskId = field(event.payload, "taskId");
    if (!taskId || !taskId->is_string()) return;
    if (event.topic == "board:queue") {
        loop.sweepSoon(kSweepAfterChange);
        return;
    }
    const std::string reason = textOr(event.payload, "reason");
    if (reason == "recurring") loop.onDue(taskId->get<std::string>(), DueReason::recurring);
    else if (reason == "successor") loop.onDue(taskId->get<std::string>(), DueReason::successor);
}

// The order matters: runs on lost machines are failed and their watches marked to start again
// first, so the sweep at the end already works with the machines freed and the marks set.
void housekeeping(RunLoop& loop) {
    loop.lostMachines();
    loop.watches.endOfDay();
    loop.sweep();
}

}  // namespace

RunLoop::RunLoop(BoardDoor& door, handlers::Requests& requests, runners::RunnerParts parts, Seams seams)
    : _door(door),
      _requests(requests),
      _parts(parts),
      _seams(std::move(seams)),
      _life(std::make_unique<Lifecycle>()),
      _self(std::make_shared<RunLoop* const>(this)) {}
// Defined here because `Lifecycle` is a complete type only in this file, and the unique pointer
// needs that to delete it.
RunLoop::~RunLoop() = default;

// Timers and subscriptions capture `ref()` and not `this`. They may fire after the loop has gone,
// so the pointer is fetched when they fire and checked for null.
void RunLoop::laterOnLoop(std::int64_t delayMs, void (RunLoop::*step)()) {
    timers.later(delayMs, [ref = ref(), step] {
        if (RunLoop* loop = ref.get()) (loop->*step)();
    });
}

void RunLoop::sweepAfter(std::int64_t delayMs) { laterOnLoop(delayMs, &RunLoop::sweep); }

void RunLoop::checkThisMachine() {
    // The check is an optional seam. It runs as a spawned coroutine, so the caller does not wait
    // for its result.
    if (!seams().checkHere) return;
    timers.spawn("readiness check", seams().checkHere());
}

// Forgets the holds of tasks no longer on the board. The held tasks are few and the board's
// tasks many, so each held task is looked up by its id.
void RunLoop::dropHeldOfGone() {
    auto& loop = *this;
    if (loop.heldFor.empty()) return;
    // The ids are gathered first because erasing from the map inside the loop over it would
    // invalidate the iterator.
    std::vector<std::string> gone;
    for (const auto& [id, held] : loop.heldFor)
        if (!_door.hasTask(id)) gone.push_back(id);
    if (gone.empty()) return;
    for (const auto& id : gone) {
        // `heldFor` and `heldOrder` name the same tasks, one with the details and one in order of
        // holding, so an id has to leave both together.
        loop.heldFor.erase(id);
        std::erase(loop.heldOrder, id);
    }
}

// While one of these lives, `announce` only notes that something is due. Scopes may nest: the
// depth counts them and the outermost one publishes. A sweep that holds three tasks thus sends one
// "board:runs" instead of three.
class RunLoop::AnnounceOnce {
public:
    explicit AnnounceOnce(RunLoop& loop) : _loop(loop) { ++_loop._announcing.depth; }
    ~AnnounceOnce() {
        auto& batch = _loop._announcing;
        // The depth goes down before `announce` is called below. Were it still above zero, the
        // call would only mark the batch due again and publish nothing.
        if (--batch.depth > 0 || !batch.due) return;
        batch.due = false;
        // An exception that left a destructor would end the program, so a failed publish is logged
        // instead.
        try {
            _loop.announce();
        } catch (const std::exception& e) {
            warn(std::string("[runner] ") + e.what());
        }
    }
    AnnounceOnce(const AnnounceOnce&) = delete;
    AnnounceOnce& operator=(const AnnounceOnce&) = delete;

private:
    RunLoop& _loop;
};

// ---- start and stop ----

void RunLoop::startRunner(asio::any_io_executor executor) {
    auto& loop = *this;
    // A second start without a stop between would double the subscriptions, so it returns here.
    if (loop.started) return;
    loop.started = true;
    // Has to come before the first use of `timers`, which the readiness check and the first sweep
    // below both make.
    timers.use(executor);
    persistence::ready(_door.store());
    // Runs before the subscriptions, so changes made by the recovery do not reach `onChanged`; the
    // first sweep, set at the end, takes them up.
    runs.recoverInterrupted();

    auto& life = *_life;
    life.stops.push_back(_door.hub().subscribe({"board:changed"}, [ref = ref()](const Event& e) {
        if (RunLoop* loop = ref.get()) onChanged(*loop, e);
    }));
    life.stops.push_back(_door.hub().subscribe({"board:due", "board:queue"}, [ref = ref()](const Event& e) {
        if (RunLoop* loop = ref.get()) onDueOrQueue(*loop, e);
    }));
    life.stops.push_back(_door.hub().subscribe({std::string(kNeedsPersonTopic)}, [ref = ref()](const Event& e) {
        if (RunLoop* loop = ref.get()) loop->tellPerson(e.payload);
    }));
    life.housekeeping.start(executor, std::chrono::milliseconds(kHousekeepingMs), [ref = ref()] {
        if (RunLoop* loop = ref.get()) housekeeping(*loop);
    });
    checkThisMachine();
    life.readiness.start(executor, std::chrono::milliseconds(kReadinessMs), [ref = ref()] {
        if (RunLoop* loop = ref.get()) loop->checkThisMachine();
    });
    // A sweep left pending by an event loop that has gone must not swallow this one.
    life.sweepPending = false;
    // Makes the number of a timer left from an earlier start outdated, so that if it still fires
    // it does not sweep in place of the new one.
    ++life.sweepGeneration;
    sweepSoon(kFirstSweep);
}

void RunLoop::stopRunner() {
    auto& loop = *this;
    if (!loop.started) return;
    // Cleared first: a sweep whose timer is still running then returns at once. Runs in progress
    // are not ended here, only watches, subscriptions and the periodic timers.
    loop.started = false;
    // A watch may have no handle, or a handle without a stop. The stops are spawned and not waited
    // for.
    for (const auto& [taskId, watch] : loop.watches.watching)
        if (watch.handle && watch.handle->stop) timers.spawn("stopping a watch", callStop(watch.handle->stop));
    auto& life = *_life;
    for (auto& stop : life.stops) stop();
    life.stops.clear();
    life.housekeeping.cancel();
    life.readiness.cancel();
}

// ---- choosing ----

std::optional<Bot> workerFor(BoardDoor& door, const Task& task, std::string_view columnId) {
    // Reads the bots anew for one task. A pass over many tasks reads them once and uses the
    // overload below.
    return workerFor(task, columnId, door.bots());
}

// Chooses in three steps: the task's own bot if it starts in this column and fits the category,
// then the first other bot that does, and the chief last. With chief, A and B all fitting, in that
// order, a task without a bot gets A, and a task that names B gets B.
std::optional<Bot> workerFor(const Task& task, std::string_view columnId, const std::vector<Bot>& bots) {
    auto worksHere = [&](const Bot& bot) {
        // A task without a category suits a bot of any category.
        return task.categoryId.empty() || worksIn(bot.categoryId, task.categoryId);
    };
    if (task.botId) {
        for (const auto& bot : bots) {
            if (bot.id != *task.botId) continue;
            if (worksHere(bot) && _readyFor(bot, columnId)) return bot;
            // The named bot was found but does not fit. The task is not refused; the general
            // search below goes on.
            break;
        }
    }
    const Bot* chief = nullptr;
    for (const auto& bot : bots) {
        if (!_readyFor(bot, columnId) || !worksHere(bot)) continue;
        if (bot.id != kChiefId) return bot;
        // Remembered and not returned, so that a fitting bot later in the list still comes before
        // the chief.
        if (!chief) chief = &bot;
    }
    if (chief) return *chief;
    return std::nullopt;
}

bool _online(const PresentSessions& present, std::string_view machine) {
    // Answers for this machine without asking for the sessions, as it need not be among the
    // connected ones.
    if (machine == machineId()) return true;
    const auto connected = present.machines();
    return std::any_of(connected.begin(), connected.end(), [&](const ConnectedMachine& m) { return m.id == machine; });
}

bool _readyFor(const Bot& bot, std::string_view columnId) { return bot.startColumnId == columnId; }

bool RunLoop::clearToStart(const Task& task, const Bot& bot, std::string_view verb) {
    return clearToStart(task, bot, verb, MachinesNow::read(_requests.present));
}

// Returns true and drops an old hold when the machine can take the task; otherwise records a hold
// and returns false. The person gets a notice when the machine or the reason changes, not on each
// sweep. `verb` fits into that notice, as in "It starts when m1 is back."
bool RunLoop::clearToStart(const Task& task, const Bot& bot, std::string_view verb, const MachinesNow& machines) {
    auto& loop = *this;
    const std::string machine = machineOn(task, bot, machines.here);
    // Affects just the wording. A pin to the machine the bot runs on anyway does not count as one.
    const bool pinned = task.machineId && !task.machineId->empty() && *task.machineId != bot.machineId;
    const bool offline = !machines.online(machine);
    std::string reason;
    // Asked only about another machine that is connected. An empty answer means that it can run
    // the bot.
    if (!offline && machine != machines.here && seams().cannotRun)
        reason = seams().cannotRun(machine, bot.cli, bot.runner);

    if (!offline && reason.empty()) {
        // `erase` gives the number of entries removed, so clients are told only if there was a
        // hold to lift.
        if (loop.heldFor.erase(task.id)) {
            std::erase(loop.heldOrder, task.id);
            announce();
        }
        return true;
    }
    // An empty held reason stands for "offline". When m1 comes back but cannot run the bot, the
    // value goes from "" to "m1: " with the reason, which counts as a change and brings a new
    // notice.
    const std::string heldReason = reason.empty() ? std::string() : machine + ": " + reason;
    if (auto found = loop.heldFor.find(task.id); found != loop.heldFor.end()) {
        if (found->second.machineId == machine && found->second.reason == heldReason) return false;
        // The id stays where it is in `heldOrder`, so a task held for a new reason keeps its
        // place.
        found->second = Held{.machineId = machine, .reason = heldReason};
    } else {
        loop.heldFor.emplace(task.id, Held{.machineId = machine, .reason = heldReason});
        loop.heldOrder.push_back(task.id);
    }
    const std::string place = machine + (pinned ? ", where this card is pinned" : ", where " + bot.name + " runs");
    if (!_resuming(task)) {
        if (offline)
            _door.notice(_door.boardOf(task), task.number + " is waiting for " + place + " — it is offline. It " +
                                             std::string(verb) + " when " + machine + " is back.");
        else
            _door.notice(_door.boardOf(task), task.number + " is waiting: " + place + ", but " + reason + ". It " +
                                             std::string(verb) + " once that is put right.");
    }
    announce();
    return false;
}

void RunLoop::waitBehind(const Task& task, const std::optional<Bot>& bot, const std::string& machine) {
    auto& loop = *this;
    // Set before the check for a task already queued, so a later call can still change the bot
    // promised to it. Without a bot nothing is promised, and `startNext` chooses one when the turn
    // comes.
    if (bot) loop.promised[task.id] = bot->id;
    // Keeps the queue free of duplicates and spares the person a second notice.
    if (std::find(loop.waiting.begin(), loop.waiting.end(), task.id) != loop.waiting.end()) return;
    loop.waiting.push_back(task.id);

    const Running* current = nullptr;
    for (const auto& [id, run] : loop.runs.running)
        if (id == machine) current = &run;
    // Used when no run is found on the machine or its task has left the board.
    std::string ahead = "the run in progress";
    if (current)
        if (auto running = _door.task(current->taskId)) ahead = running->number;
    _door.notice(_door.boardOf(task), task.number + " is next on " + machine + ": it starts when " + ahead +
                                     " finishes there (" + _minutesRunning(_door.clock(), current) +
                                     " in so far). One task runs at a time on each machine.");
    announce();
}

void RunLoop::sweep() {
    auto& loop = *this;
    // Delayed sweeps can fire after `stopRunner`; they end here.
    if (!loop.started) return;
    ++loop.sweeps;
    // However many tasks it starts, holds or queues, a sweep tells the clients once.
    const AnnounceOnce once(*this);
    const std::vector<Bot> bots = _door.bots();
    // Only columns some bot starts in can give a task a worker, so only their tasks are
    // looked at; and the working columns, where watched tasks stay while they are watched.
    std::unordered_set<std::string_view> startColumns;
    // The set holds views into `bots`, so that list must stay as it is until the sweep ends.
    for (const auto& bot : bots) startColumns.insert(bot.startColumnId);
    // Held for the whole sweep: the candidates below point into it, whatever changes meanwhile.
    // Only the tasks of those columns are read.
    const TaskList tasks = _door.taskListIn([&startColumns](std::string_view columnId) {
        return startColumns.count(columnId) || stateForColumn(columnId) == TaskState::working;
    });
    const MachinesNow machines = MachinesNow::read(_requests.present);

    dropHeldOfGone();

    std::vector<std::pair<const Task*, Bot>> candidates;
    std::unordered_set<std::string_view> seen;
    for (const auto& task : tasks) {
        if (!startColumns.count(task.columnId) && stateForColumn(task.columnId) != TaskState::working) continue;
        if (task.watch && !task.watch->empty()) {
            // Marks the watch as dealt with, so the search below for watches left elsewhere passes
            // it by.
            seen.insert(task.id);
            watches.considerWatch(task);
            continue;
        }
        // A failed task is not retried by itself. It becomes a candidate again when its error is
        // emptied, as `start` does.
        if (!task.error.empty()) continue;
        // Tasks in a working column where no bot starts were read for their watches alone.
        if (!startColumns.count(task.columnId)) continue;
        if (runs.runOf(task.id)) continue;
        // Recurring tasks, and below them those that follow another task, are not started from
        // here; their turn comes through `onDue`.
        if (task.recurrence.enabled) continue;
        if (task.dependency.afterTaskId && !task.dependency.afterTaskId->empty()) continue;
        // The task waits until it carries every name asked for. With A and B awaited and only A
        // there it is passed over; once both are there the entry is dropped and the task goes on.
        if (auto waits = loop.awaiting.find(task.id); waits != loop.awaiting.end()) {
            const bool all = std::all_of(waits->second.begin(), waits->second.end(), [&](const std::string& name) {
                return std::find(task.secretNames.begin(), task.secretNames.end(), name) != task.secretNames.end();
            });
            if (!all) continue;
            loop.awaiting.erase(waits);
        }
        if (auto bot = workerFor(task, task.columnId, bots)) candidates.emplace_back(&task, std::move(*bot));
    }

    // A watched task that left the columns read above, or the board, has its watch stopped.
    std::vector<std::string> elsewhere;
    // The ids are copied out first, since stopping a watch may change the map being read.
    for (const auto& [taskId, watch] : loop.watches.watching)
        if (!seen.count(taskId)) elsewhere.push_back(taskId);
    for (const auto& taskId : elsewhere) {
        // A task that is still watched, but sits in another column, is handed to `considerWatch`
        // like the rest. Only one that is gone or no longer watched is stopped here.
        if (auto task = _door.task(taskId); task && task->watch && !task->watch->empty()) watches.considerWatch(*task);
        else watches.stopWatch(taskId, _door.userName());
    }

    // Starting comes after collecting. Of two candidates for one free machine, the first claims it
    // in `run` and the second then finds it busy and queues. A held task does not get as far as
    // the queue.
    for (const auto& [task, bot] : candidates) {
        if (!clearToStart(*task, bot, "starts", machines)) continue;
        const std::string machine = machineOn(*task, bot, machines.here);
        if (!runs.busy(machine)) {
            run(*task, bot);
        } else if (std::find(loop.waiting.begin(), loop.waiting.end(), task->id) == loop.waiting.end()) {
            waitBehind(*task, std::nullopt, machine);
        }
    }
}

// Keeps one pending sweep, the earliest asked for. With one due at 500, a request at time 100 for
// 300 ms later means 400 and takes its place; a request at 300 means 600 and is dropped, as the
// sweep at 500 covers it.
void RunLoop::sweepSoon(std::int64_t delayMs) {
    auto& life = *_life;
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    if (life.sweepPending && life.sweepAt <= at) return;
    life.sweepPending = true;
    life.sweepAt = at;
    const std::uint64_t generation = ++life.sweepGeneration;
    timers.later(delayMs, [ref = ref(), generation] {
        RunLoop* alive = ref.get();
        if (!alive) return;
        auto& loop = *alive;
        auto& state = *loop._life;
        if (generation != state.sweepGeneration) return;  // an earlier sweep took its place
        // Cleared before the sweep, so that a request made while it runs sets a new timer and is
        // not taken as covered by this one.
        state.sweepPending = false;
        loop.sweep();
    });
}

// ---- running a task ----

void RunLoop::run(const Task& given, const Bot& bot) {
    // The caller's copy may be older than the board, as a sweep holds its list throughout, so the
    // task is read again.
    auto task = _door.task(given.id);
    if (!task) return;
    const std::string machine = machineFor(*task, bot);
    // Checked here too, because the machine is worked out anew from the fresh task and an earlier
    // start may have taken it.
    if (runs.busy(machine)) {
        waitBehind(*task, bot, machine);
        return;
    }
    if (runs.runOf(task->id)) return;
    // The task leaves the queue and loses its promise before the claim, so it does not count as
    // waiting and running at once.
    std::erase(waiting, task->id);
    promised.erase(task->id);
    runs.claim(*task, bot, machine);
}

void RunLoop::startNext() {
    auto& loop = *this;
    // Walks a copy, because `run` changes `waiting` on the way.
    const auto queue = loop.waiting;
    std::vector<std::string> stays;
    const auto bots = _door.bots();
    for (const auto& taskId : queue) {
        auto task = _door.task(taskId);
        auto promise = loop.promised.find(taskId);
        if (!task) {
            loop.promised.erase(taskId);
            continue;
        }
        std::optional<Bot> bot;
        if (promise != loop.promised.end()) {
            // A promised bot is taken without asking whether it starts in the task's column. If it
            // has left the board, `bot` stays empty and the task drops out of the queue.
            for (const auto& candidate : bots)
                if (candidate.id == promise->second) bot = candidate;
        } else if (!task->error.empty()) {
        } else if (task->dependency.afterTaskId && !task->dependency.afterTaskId->empty()) {
            auto before = _door.task(*task->dependency.afterTaskId);
            // A follower starts only while its predecessor stands in the required column;
            // otherwise it leaves the queue.
            if (before && before->columnId == task->dependency.requiresColumnId)
                bot = workerFor(*task, task->columnId, bots);
        } else {
            bot = workerFor(*task, task->columnId, bots);
        }
        if (!bot) {
            loop.promised.erase(taskId);
            continue;
        }
        // The machine has a run, perhaps one started earlier in this pass, so the task keeps its
        // place for the next round.
        if (runs.busy(machineFor(*task, *bot))) {
            stays.push_back(taskId);
            continue;
        }
        loop.promised.erase(taskId);
        // `run` takes the task out of the queue and claims its machine before it returns.
        loop.waiting = stays;
        // Puts the queue right before `run`: those that stay, then those not yet looked at. With
        // A, B, C, D queued, A staying and B starting, it reads A, C, D.
        for (auto later = std::find(queue.begin(), queue.end(), taskId) + 1; later != queue.end(); ++later)
            loop.waiting.push_back(*later);
        run(*task, *bot);
    }
    loop.waiting = std::move(stays);
    announce();
    // Looks over the board once more, for tasks that were not in the queue or have just dropped
    // out of it.
    sweepSoon(kSweepAfterNext);
}

void RunLoop::settleBot(std::string_view botId) {
    // A bot may have runs on several machines and watches besides; it turns idle when none of
    // these is left.
    for (const auto& [machine, run] : runs.running)
        if (run.botId == botId) return;
    for (const auto& [taskId, watch] : watches.watching)
        if (watch.botId == botId) return;
    _door.setBotState(botId, BotState::idle);
}

void RunLoop::nextAfter(std::int64_t delayMs) { laterOnLoop(delayMs, &RunLoop::startNext); }

// ---- due handler ----

void RunLoop::onDue(const std::string& taskId, DueReason reason) {
    auto task = _door.task(taskId);
    if (!task) return;
    const auto bots = _door.bots();
    std::optional<Bot> bot;
    // The task's own bot is taken whatever column it starts in, unlike in `workerFor`, since a due
    // task may stand where no bot starts.
    if (task->botId)
        for (const auto& candidate : bots)
            if (candidate.id == *task->botId) {
                bot = candidate;
                break;
            }
    if (!bot) bot = workerFor(*task, task->columnId, bots);
    if (!bot) bot = workerFor(*task, "todo", bots);
    if (!bot) return;

    if (task->watch && !task->watch->empty()) {
        // The watch already runs, so a schedule that comes round again neither posts nor moves the
        // task.
        if (watches.watching.count(task->id)) return;
        _door.postAs(*bot, _door.boardOf(*task), "Starting " + task->number + " on schedule.");
        Json fields = Json::object();
        fields["columnId"] = "progress";
        fields["error"] = "";
        _door.patch(task->id, fields);
        // The watch itself is started by a sweep, which finds the task in its working column. This
        // one has a timer of its own and does not go through `sweepSoon`.
        laterOnLoop(kSweepAfterChange, &RunLoop::sweep);
        return;
    }
    const std::string machine = machineFor(*task, *bot);
    if (runs.busy(machine)) {
        // The bot is passed on as a promise. `startNext` would otherwise choose by column and
        // could find none, or another one.
        waitBehind(*task, bot, machine);
        return;
    }
    _door.postAs(*bot, _door.boardOf(*task),
                  "Starting " + task->number +
                      (reason == DueReason::successor ? ", now that its predecessor is done." : " on schedule."));
    run(*task, *bot);
}

// ---- housekeeping ----

void RunLoop::lostMachines() {
    auto& loop = *this;
    if (loop.runs.remote.sent.empty()) return;
    const auto remote = loop.runs.remote.sent;  // finishing a run changes the map
    const std::string here = machineId();
    const auto connected = _requests.present.machines();
    for (const auto& [runId, sent] : remote) {
        // This machine counts as present even when it has no session of its own.
        const bool present = sent.machineId == here ||
                             std::any_of(connected.begin(), connected.end(),
                                         [&](const ConnectedMachine& m) { return m.id == sent.machineId; });
        if (present) continue;
        // A watch that lost its machine starts anew once the machine is back.
        for (auto& [taskId, watch] : loop.watches.watching)
            if (watch.runId == runId) watch.again = true;
        // Called after the watch is marked, so whatever finishing sets off already finds the mark.
        if (sent.finish)
            sent.finish(TaskResult::failed(sent.machineId +
                                           " went offline during the run — run it again when it is back"));
        loop.runs.remote.sent.erase(runId);
    }
}

// ---- run status ----

Json RunLoop::status() const {
    const auto& loop = *this;
    const std::int64_t now = toMillis(_door.clock().now());
    Json runs = Json::array();
    for (const auto& [machine, run] : loop.runs.running) {
        Json entry = Json::object();
        entry["taskId"] = run.taskId;
        entry["botId"] = run.botId;
        entry["since"] = run.since;
        entry["machineId"] = run.machineId;
        // Rounded to the nearest minute, halves up: 90 seconds show as 2 and 89 as 1.
        entry["minutes"] = roundHalfAway(static_cast<double>(now - run.since) / 60'000.0).value_or(0);
        runs.push_back(std::move(entry));
    }
    Json held = Json::array();
    // The map has the details but not the order, so the list leads and the map is looked up.
    for (const auto& id : loop.heldOrder) {
        const auto found = loop.heldFor.find(id);
        if (found == loop.heldFor.end()) continue;
        Json entry = Json::object();
        entry["taskId"] = id;
        entry["machineId"] = found->second.machineId;
        // Left out for an offline machine, whose hold has an empty reason.
        if (!found->second.reason.empty()) entry["reason"] = found->second.reason;
        held.push_back(std::move(entry));
    }
    // These wait for the vault and not for a machine, hence the empty "machineId".
    for (const auto& id : loop.watches.heldLocked) {
        Json entry = Json::object();
        entry["taskId"] = id;
        entry["machineId"] = "";
        entry["reason"] = "the board's vault is locked — unlock it to start";
        held.push_back(std::move(entry));
    }
    Json out = Json::object();
    // Has to be read before `runs` is moved into the next field. It gives the first run alone, or
    // null when nothing runs.
    out["running"] = runs.empty() ? Json(nullptr) : runs.front();
    out["runs"] = std::move(runs);
    out["waiting"] = toJsonList(loop.waiting);
    out["held"] = std::move(held);
    Json watching = Json::array();
    for (const auto& [taskId, watch] : loop.watches.watching) {
        Json entry = Json::object();
        entry["taskId"] = watch.taskId;
        entry["botId"] = watch.botId;
        entry["since"] = watch.since;
        // A watch that has not reported a status yet shows as "starting".
        entry["state"] = watch.status ? watch.status->toJson().at("state") : Json("starting");
        entry["line"] = statusLine(watch.status);
        watching.push_back(std::move(entry));
    }
    out["watching"] = std::move(watching);
    return out;
}

void RunLoop::announce() {
    auto& batch = _announcing;
    // Inside an `AnnounceOnce` scope the call is put off, and the status is built when the scope
    // ends, so it shows the final state.
    if (batch.depth > 0) {
        batch.due = true;
        return;
    }
    _door.hub().publish("board:runs", status());
}

// ---- telling the person ----

void RunLoop::tellPerson(const Json& payload) {
    const auto& loop = *this;
    const std::string here = machineId();
    const Running* current = nullptr;
    // Speaks as the bot whose run is on this machine, or as the chief when there is none. Runs on
    // other machines are not considered.
    for (const auto& [machine, run] : loop.runs.running)
        if (machine == here) current = &run;
    std::optional<Task> task = current ? _door.task(current->taskId) : std::nullopt;
    const std::string botId = current ? current->botId : std::string(kChiefId);
    const std::optional<Bot> bot = _door.bot(botId);
    // Without a bot to speak as, the message is dropped.
    if (!bot) return;
    std::string message;
    if (payload.is_object())
        if (const Json* text = field(payload, "message"); text && text->is_string()) message = text->get<std::string>();
    // Goes to the task's board, or to "work" when no task is at hand. The comment below leaves the
    // same text on the card, without the mention.
    _door.postAs(*bot, task ? _door.boardOf(*task) : std::string("work"), "@" + _door.userName() + " " + message);
    if (task) _door.comment(task->id, message, bot->name);
}

void RunLoop::registerHandlers() { registerRunRequests(_requests.table, ref()); }

std::string RunLoop::start(const std::string& taskId, const std::optional<Bot>& fallback) {
    // Gives an empty text when the task was started, queued or is already watched, and otherwise
    // the sentence that says why not.
    auto task = _door.task(taskId);
    if (!task) return "There is no such task.";
    if (task->watch && !task->watch->empty()) {
        // The sweep that follows the move starts the watch when it is missing.
        if (watches.watching.count(task->id)) return "";
        Json fields = Json::object();
        fields["error"] = "";
        fields["columnId"] = "progress";
        _door.patch(task->id, fields);
        return "";
    }
    if (const Running* running = runs.runOf(task->id))
        return task->number + " is already running (" + _minutesRunning(_door.clock(), running) + ").";
    // The task's own bot comes first, whatever column it starts in, then one that fits the column,
    // then the caller's `fallback`.
    std::optional<Bot> bot = task->botId ? _door.bot(*task->botId) : std::nullopt;
    if (!bot) bot = workerFor(_door, *task, task->columnId);
    if (!bot) bot = fallback;
    if (!bot) return task->number + " has no bot to run it.";
    if (!task->error.empty()) {
        Json fields = Json::object();
        fields["error"] = "";
        _door.patch(task->id, fields);
        // Read again because the copy still carries the old error; the task may also have gone by
        // now.
        task = _door.task(taskId);
        if (!task) return "There is no such task.";
    }
    const std::string machine = machineFor(*task, *bot);
    if (runs.busy(machine)) waitBehind(*task, bot, machine);
    else run(*task, *bot);
    return "";
}

bool RunLoop::stop(const std::string& taskId, const std::string& who, Closing closing) {
    auto& loop = *this;
    // True means that a watch or a run was stopped. A task that was merely queued is taken out of
    // the queue and gives false.
    if (loop.watches.watching.count(taskId)) {
        loop.watches.stopWatch(taskId, who);
        return true;
    }
    const Running* running = runs.runOf(taskId);
    if (!running) {
        std::erase(loop.waiting, taskId);
        loop.promised.erase(taskId);
        announce();
        return false;
    }
    const auto bot = _door.bot(running->botId);
    if (closing == Closing::yes) {
        // A task closed by hand is marked as such and gets neither a post nor a comment about
        // stopping.
        loop.runs.closedByHand.insert(taskId);
    } else if (const auto task = _door.task(taskId)) {
        const std::string text = "Stopping work on " + task->number + " — " + who + " asked me to.";
        if (bot) {
            _door.postAs(*bot, BoardDoor::boardOf(*task), text);
        } else {
            // The run's bot may have left the board; the chief then speaks for it.
            _door.post(BoardDoor::boardOf(*task), std::string(kChiefName), MessageAuthorType::bot, std::string(kChiefId), text);
        }
        _door.comment(taskId, text, bot ? bot->name : std::string(kChiefName));
    }
    // Recordings played for the run are stopped by the desktop host, which has the player.
    cli_runner::stopRuns(_parts, taskId);
    const auto sent = loop.runs.remote.sent;  // finishing a run changes the map
    for (const auto& [runId, remote] : sent) {
        if (remote.taskId != taskId) continue;
        Json order = Json::object();
        order["runId"] = runId;
        order["machineId"] = remote.machineId;
        order["taskId"] = taskId;
        _door.hub().publish("board:work-stop", order);
        // The run is settled here at once, without waiting for the worker to confirm the order
        // just published.
        if (remote.finish) remote.finish(TaskResult::failed("stopped"));
        loop.runs.remote.sent.erase(runId);
    }
    return true;
}

void RunLoop::awaitCredentials(const std::string& taskId, const std::vector<std::string>& names) {
    // An empty list leaves earlier names in place; any other list replaces them. The sweep passes
    // the task over until it carries them all.
    if (names.empty()) return;
    awaiting[taskId] = names;
}

}  // namespace velka::run_loop
