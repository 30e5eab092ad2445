/*
 * Once per period, picks at most one board task that should start or be put back in its column,
 * and tells the clients. A timer coroutine calls `runTick`, which asks `tick` for a decision and
 * either publishes it as "board:due" or spawns `bringBack` and publishes "board:queue". `tick`
 * reads the board afresh through the `SchedulerSources` callbacks; what it carries between passes
 * is `_decided`, the successor starts already given out. The coroutine and the scheduler share a
 * `Ticker` whose `stopped` flag has no lock, so `stop` must not run at the same time as a tick.
 */
#include "running/scheduler.hpp"

#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "base/log.hpp"
#include "model/due_pass.hpp"
#include "model/recurrence.hpp"
#include "protocol/hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace velka::scheduler {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kChiefId = "velka";
constexpr std::string_view kArchive = "archive";


// A task has run when its last run reads as a time.
std::optional<Instant> lastRun(const Task& task) {
    if (!task.lastRunAt || task.lastRunAt->empty()) return std::nullopt;
    return parseIso(*task.lastRunAt);
}

// An empty id counts as no dependency, the same as a missing one.
bool hasDependency(const Task& task) {
    return task.dependency.afterTaskId && !task.dependency.afterTaskId->empty();
}

// The predecessor's last run is part of the key, so each new run of it can start the task once
// more, while repeated ticks after the same run give the same key.
std::string successorKey(const Task& task, const Task& predecessor) {
    return task.id + ":" + predecessor.id + ":" + predecessor.lastRunAt.value_or("");
}

// The predecessor keeps this task waiting: not where it must be, failed, or not run since
// this task last ran.
bool predecessorHolds(const Task& task, const Task& predecessor) {
    if (predecessor.columnId != task.dependency.requiresColumnId) return true;
    if (!predecessor.error.empty()) return true;
    const auto mine = lastRun(task);
    // A task that has never run is not held by times: it may start even if the predecessor has no
    // run either, as long as that one stands in the required column without an error.
    if (!mine) return false;
    const auto theirs = lastRun(predecessor);
    // Equal times still hold. With this task last run at 10:00, a predecessor run at 09:00 or
    // 10:00 keeps it waiting and one at 10:01 lets it go.
    return !theirs || *mine >= *theirs;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

// Takes its arguments by value because it outlives the tick that spawned it. The id is copied, not
// moved, into `bringBack` so that the warning can still name it.
asio::awaitable<void> bringBackAndWarn(SchedulerSources sources, std::string taskId) {
    try {
        co_await bringBack(std::move(sources), taskId);
    } catch (...) {
        warn("[scheduler] could not bring " + taskId + " back: " + failureText(std::current_exception()));
    }
}

void ignoreEnd(std::exception_ptr) {}

}  // namespace

std::string_view nameOf(DueReason reason) {
    switch (reason) {
        case DueReason::recurring:
            return "recurring";
        case DueReason::successor:
            return "successor";
    }
    return "recurring";
}

Json DueDecision::toJson() const { return Json{{"taskId", taskId}, {"reason", std::string(nameOf(reason))}}; }

Json QueueDecision::toJson() const { return Json{{"taskId", taskId}}; }

// The result refers into `decision` and is valid only as long as that lives; the lambda's
// spelled-out return type keeps it from being a copy.
const std::string& taskIdOf(const Decision& decision) {
    return std::visit([](const auto& d) -> const std::string& { return d.taskId; }, decision);
}

Json toJson(const Decision& decision) {
    return std::visit([](const auto& d) { return d.toJson(); }, decision);
}

Where SchedulerSources::where() const {
    Where where;
    for (const auto& bot : bots()) {
        if (bot.id != kChiefId) continue;
        where.startColumnId = bot.startColumnId;
        break;
    }
    const auto first = columns(std::nullopt);
    if (!first.empty()) where.firstColumnId = first.front().id;
    return where;
}

// The first task that meets a rule ends the pass, so the result holds one decision or none and
// later tasks wait for another tick. A successor decision is recorded as it is made: a caller that
// drops it will not get it again for the same predecessor run.
std::vector<Decision> Scheduler::tick(const SchedulerSources& sources, const Where& where, Instant now) {
    const auto tasks = sources.tasks();
    std::unordered_map<std::string_view, const Task*> byId;
    byId.reserve(tasks.size());
    // Keys and pointers refer into `tasks`, which must stay unchanged for the whole pass.
    for (const auto& task : tasks) byId[task.id] = &task;  // a repeated id: the later task wins

    // A task that its own bot starts in another column than the chief's is left alone by
    // the queue rule once it stands there: otherwise the rule would bring it back at every
    // tick of its window and no task after it would be decided.
    std::unordered_map<std::string_view, std::string_view> startOf;
    std::vector<Bot> bots;
    bool botsRead = false;
    // Where bringing the task back puts it: its bot's start column, "todo" without a bot.
    const auto ownStart = [&](const Task& task) -> std::string_view {
        // The bots are read only when a task first gets as far as the queue rule. They are kept
        // outside the lambda because the map and the returned views point into their strings.
        if (!botsRead) {
            bots = sources.bots();
            for (const auto& bot : bots) startOf.emplace(bot.id, bot.startColumnId);
            botsRead = true;
        }
        if (!task.botId) return "todo";
        const auto found = startOf.find(*task.botId);
        return found == startOf.end() ? std::string_view("todo") : found->second;
    };

    // The local day and today's slots are worked out once for the whole pass.
    DuePass dueNow(now);
    // Asks the same question a minute ahead: at 08:59:10 it tests 09:00:10, so a task set for
    // 09:00 can be put back before its time.
    DuePass dueSoon(now + std::chrono::seconds(60));
    for (const auto& task : tasks) {
        if (task.columnId == kArchive) continue;
        const bool waits = hasDependency(task);
        const bool inStart = task.columnId == where.startColumnId;
        const bool atSetTimes = runsAtSetTimes(task.recurrence);
        if (inStart && !waits && !atSetTimes) continue;

        if (waits) {
            const auto found = byId.find(*task.dependency.afterTaskId);
            if (found != byId.end()) {
                const Task& predecessor = *found->second;
                // A held task is passed over entirely, so its own schedule cannot start it either.
                if (predecessorHolds(task, predecessor)) continue;
                // When this run of the predecessor was already decided, the task goes on to the
                // time rules below instead of ending here.
                if (_decided.insert(successorKey(task, predecessor)).second)
                    return {DueDecision{task.id, DueReason::successor}};
            }
        }

        const bool inFirst = task.columnId == where.firstColumnId;
        if (atSetTimes && !inStart && !inFirst && dueSoon.isDue(task.recurrence, task.lastRunAt, task.id)) {
            if (task.columnId != ownStart(task)) return {QueueDecision{task.id}};
        }
        if (!inFirst && task.recurrence.enabled && dueNow.isDue(task.recurrence, task.lastRunAt, task.id))
            return {DueDecision{task.id, DueReason::recurring}};
    }
    return {};
}

// Moves the task to its bot's start column together with the tasks that depend on it, then posts
// one notice. Gives back the moved tasks as they were before the move, or none when the task is
// gone or nothing had to move.
asio::awaitable<std::vector<Task>> bringBack(SchedulerSources sources, std::string taskId) {
    const auto tasks = sources.tasks();
    const Task* due = nullptr;
    for (const auto& task : tasks)
        if (task.id == taskId) {
            due = &task;
            break;
        }
    if (!due) co_return std::vector<Task>{};

    const auto columns =
        sources.columns(due->categoryId.empty() ? std::nullopt : std::optional<std::string>(due->categoryId));
    const std::string firstColumnId = columns.empty() ? std::string("backlog") : columns.front().id;
    const auto bots = sources.bots();
    const auto botOf = [&bots](const Task& task) -> const Bot* {
        if (!task.botId) return nullptr;
        for (const auto& bot : bots)
            if (bot.id == *task.botId) return &bot;
        return nullptr;
    };
    const auto whereFor = [&botOf](const Task& task) {
        const Bot* bot = botOf(task);
        return bot ? bot->startColumnId : std::string("todo");
    };

    std::vector<Task> moved;
    if (due->columnId != whereFor(*due)) moved.push_back(*due);
    std::set<std::string> visited;
    // Dependants are walked further only when they are moved themselves.
    const std::function<void(const std::string&)> walk = [&](const std::string& id) {
        // Ends the recursion when dependencies form a circle.
        if (!visited.insert(id).second) return;
        for (const auto& task : tasks) {
            if (task.dependency.afterTaskId != id) continue;
            // With B waiting on A and C on B, a B already in the first column or its own start
            // column stays, and C is then not looked at through it.
            if (task.columnId == firstColumnId || task.columnId == whereFor(task)) continue;
            moved.push_back(task);
            walk(task.id);
        }
    };
    walk(due->id);
    if (moved.empty()) co_return moved;

    for (const auto& task : moved) {
        Json fields = Json::object();
        fields["columnId"] = whereFor(task);
        // Moves go one at a time. If one throws, the earlier moves stand, the rest are not made
        // and no notice is posted.
        co_await sources.patch(task.id, std::move(fields));
    }

    const std::string target = whereFor(*due);
    // The column's id stands in when the task's category has no column of that id.
    std::string columnName = target;
    for (const auto& column : columns)
        if (column.id == target) {
            columnName = column.name;
            break;
        }
    std::string text = due->number + " is due shortly, so I have put it back in " + columnName;
    std::vector<std::string> others;
    for (const auto& task : moved)
        if (task.id != due->id) others.push_back(task.number);
    if (!others.empty()) {
        text += ", along with " + joined(others, ", ") + " waiting on it.";
    } else {
        const Bot* bot = botOf(*due);
        text += " for " + (bot ? bot->name : std::string("whoever takes it up")) + ".";
    }
    co_await sources.notice(due->categoryId, text);
    co_return moved;
}

// Catches everything so that a failing source or publish costs one tick and does not end the timer
// loop.
void Scheduler::runTick(const SchedulerSources& sources, Instant now, const asio::any_io_executor& executor) {
    try {
        const auto decisions = tick(sources, sources.where(), now);
        if (decisions.empty()) return;
        const Decision& decision = decisions.front();
        if (const auto* due = std::get_if<DueDecision>(&decision)) {
            _hub.publish("board:due", due->toJson());
            return;
        }
        const auto& queued = std::get<QueueDecision>(decision);
        // The coroutine gets its own copy of the sources, so `stop` does not end a move under way;
        // whatever the callbacks refer to must outlast it.
        asio::co_spawn(executor, bringBackAndWarn(sources, queued.taskId), ignoreEnd);
        _hub.publish("board:queue", queued.toJson());
    } catch (...) {
        warn("[scheduler] " + failureText(std::current_exception()));
    }
}

// The tick's own state: its coroutine holds it, and reaches the scheduler only while it is
// not stopped (the scheduler stops it before it goes).
struct Scheduler::Ticker {
    explicit Ticker(asio::any_io_executor executor) : timer(executor), executor(executor) {}
    asio::steady_timer timer;
    asio::any_io_executor executor;
    Scheduler* owner = nullptr;
    SchedulerSources sources;
    SchedulerTiming timing;
    bool stopped = false;
};

namespace {

asio::awaitable<void> tickEverySecond(std::shared_ptr<Scheduler::Ticker> ticker) {
    for (;;) {
        // The wait is set only after the previous tick has returned, so ticks never overlap and
        // the first comes one period after the start.
        ticker->timer.expires_after(ticker->timing.period);
        auto [error] = co_await ticker->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // `cancel` does not reach a wait that has already expired and reports no error; the flag
        // ends the loop in that case.
        if (error || ticker->stopped) co_return;
        ticker->owner->runTick(ticker->sources, ticker->timing.clock->now(), ticker->executor);
    }
}

}  // namespace

Scheduler::~Scheduler() { stop(); }

// Does nothing while already running, so the first sources and timing stay in force until `stop`.
// A clock passed in `timing` is held by plain pointer and must outlive the ticking.
void Scheduler::start(asio::any_io_executor executor, SchedulerSources sources, SchedulerTiming timing) {
    if (_ticker) return;
    _ticker = std::make_shared<Ticker>(executor);
    _ticker->owner = this;
    _ticker->sources = std::move(sources);
    _ticker->timing = timing;
    if (!_ticker->timing.clock) _ticker->timing.clock = &_clock;
    asio::co_spawn(executor, tickEverySecond(_ticker), ignoreEnd);
}

void Scheduler::stop() {
    if (!_ticker) return;
    _ticker->stopped = true;
    _ticker->timer.cancel();
    // Drops only the scheduler's share; the coroutine keeps the `Ticker` alive until it has seen
    // the stop. `start` may then be called again, with `_decided` still remembered.
    _ticker.reset();
}

}  // namespace velka::scheduler
