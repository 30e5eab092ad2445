#pragma once
// Once a second, decides whether a task of the board has come due; it runs nothing itself.
// A decision goes out on the engine's hub: "board:due" when a task should start now,
// "board:queue" when a task that runs at a set time is about to come due (the task, and the
// tasks waiting on it, are then put back where their bots start work, with a word in the
// chat). At most one decision per tick; the run loop does the work.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "model/task_list.hpp"
#include "model/types.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velka {
class Hub;
}  // namespace velka

namespace velka::scheduler {

// The two columns the rules compare a task's column with, worked out afresh at each tick.
struct Where {
    // The chief of staff's start column; "todo" without a chief.
    std::string startColumnId = "todo";
    // The first column of the first category's board; "backlog" when it has none.
    std::string firstColumnId = "backlog";
    bool operator==(const Where&) const = default;
};

// How the scheduler reads and changes the board; the engine's start hands over the board
// facade's operations.
struct SchedulerSources {
    // In board order, every task that recurs or waits on another and every task those wait
    // on (the board's list of them), or simply every task: no other task can come due.
    std::function<TaskList()> tasks;
    std::function<std::vector<Bot>()> bots;
    // The columns of that category's board, in order; none: the first category's.
    std::function<std::vector<Column>(std::optional<std::string> categoryId)> columns;
    std::function<boost::asio::awaitable<void>(std::string taskId, Json fields)> patch;
    // A chat message in that category's conversation, signed by the chief of staff.
    std::function<boost::asio::awaitable<void>(std::string categoryId, std::string text)> notice;

    Where where() const;
};

enum class DueReason { recurring, successor };
std::string_view nameOf(DueReason reason);

struct DueDecision {
    std::string taskId;
    DueReason reason = DueReason::recurring;
    // {"taskId", "reason"}.
    Json toJson() const;
    bool operator==(const DueDecision&) const = default;
};

struct QueueDecision {
    std::string taskId;
    // {"taskId"}.
    Json toJson() const;
    bool operator==(const QueueDecision&) const = default;
};

using Decision = std::variant<DueDecision, QueueDecision>;
const std::string& taskIdOf(const Decision& decision);
Json toJson(const Decision& decision);

// Puts the task, and the tasks waiting on it, back in their bots' start columns and says so
// in the chat. Completes with the tasks it moved (none for a task that is gone or already
// stands where it starts, and then nothing is posted).
boost::asio::awaitable<std::vector<Task>> bringBack(SchedulerSources sources, std::string taskId);

struct SchedulerTiming {
    // Read at each tick (the scheduler's clock unless another is given); must outlive the
    // scheduler.
    const Clock* clock = nullptr;
    std::chrono::milliseconds period{1000};
};

// One engine's scheduler: what it decided in this process and its periodic tick. The start
// that holds the board owns it; it stops its tick when it goes.
class Scheduler {
public:
    // Publishes its decisions on `hub` and reads the time from `clock` (unless the timing of
    // its start gives another); both outlive it.
    Scheduler(Hub& hub, const Clock& clock) : _hub(hub), _clock(clock) {}
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The decisions of one pass at `now`: empty, or one.
    std::vector<Decision> tick(const SchedulerSources& sources, const Where& where, Instant now);
    // One second's work: works out where, ticks, publishes the decision. Failures are warned.
    void runTick(const SchedulerSources& sources, Instant now, const boost::asio::any_io_executor& executor);

    // Starts the periodic tick on the executor; when one runs already, nothing changes (the
    // first sources stay).
    void start(boost::asio::any_io_executor executor, SchedulerSources sources, SchedulerTiming timing = {});
    // Cancels the tick; a later start starts afresh. Nothing happens when none runs.
    void stop();
    // Whether a tick is running.
    bool running() const { return _ticker != nullptr; }

    // The successor keys decided in this process ("task:predecessor:predecessor's lastRunAt"):
    // each run of a predecessor starts its successor once. Never emptied while the engine lives.
    std::set<std::string>& satisfied() { return _decided; }

    struct Ticker;

private:
    Hub& _hub;
    const Clock& _clock;
    std::set<std::string> _decided;
    std::shared_ptr<Ticker> _ticker;
};

}  // namespace velka::scheduler
