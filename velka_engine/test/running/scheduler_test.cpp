/*
 * Checks, against a board held in memory, how the scheduler picks a task, publishes the choice and
 * moves a task back to its start column. Short T rows become tasks through taskOf, fill a Board
 * and reach the scheduler through the callbacks sourcesOf builds over it. Some tests call tick
 * with a fixed time and compare the decision as JSON text; others go through runTick or start and
 * read the events and warnings the fixture collects. Moving tasks back is a coroutine, so its
 * patches and notices appear only once the io context has run it. Satisfied successor runs are
 * remembered from one tick to the next, so order matters within a test.
 */
#include "running/scheduler.hpp"

#include "base/log.hpp"
#include "loop_runner.hpp"
#include "model/recurrence.hpp"
#include "requests/handlers.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace velka {
namespace scheduler_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using scheduler::Decision;
using scheduler::DueDecision;
using scheduler::DueReason;
using scheduler::QueueDecision;
using scheduler::SchedulerSources;
using scheduler::Where;

// Tests run with TZ=Europe/London: in March, local time is UTC.
Instant at(const std::string& iso) { return parseIso(iso).value(); }
// Ends in "T" so that a time with its zone, such as "09:00:00Z", can be appended to form the full
// instant.
const std::string kDay = "2026-03-10T";

// An interval schedule without a time of day. The start column passes over this kind, while it
// accepts the kind daily() builds.
Recurrence every(std::int64_t seconds) {
    return Recurrence{.enabled = true, .schedules = {Schedule{.id = "s1", .every = seconds, .unit = RecurrenceUnit::seconds}}};
}
Recurrence daily(const std::string& time) {
    return Recurrence{.enabled = true,
                      .schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = time}}};
}

// Filled by position in the test tables, so the field order is part of every row. For example
// {"t107", "done", {}, "t103", {}, "", "ada"} has no recurrence, waits on t103, never ran, has no
// error and belongs to ada. Swapping after and lastRunAt would still compile, as both are optional
// strings.
struct T {
    std::string id;
    std::string column;
    Recurrence recurrence = {};
    std::optional<std::string> after = std::nullopt;
    std::optional<std::string> lastRunAt = std::nullopt;
    std::string error = "";
    std::optional<std::string> bot = std::nullopt;
    std::string requiredColumn = "done";
};

Task taskOf(const T& t) {
    Task task;
    task.id = t.id;
    // Drops the first letter of the id, so "t101" becomes "TASK-101", the number the notices
    // print. An empty id would make substr throw.
    task.number = "TASK-" + t.id.substr(1);
    task.categoryId = "work";
    task.columnId = t.column;
    task.recurrence = t.recurrence;
    task.dependency.afterTaskId = t.after;
    // Set even when the row names no predecessor; the required column has a bearing only together
    // with afterTaskId.
    task.dependency.requiresColumnId = t.requiredColumn;
    task.lastRunAt = t.lastRunAt;
    task.error = t.error;
    task.botId = t.bot;
    return task;
}

Bot botOf(std::string id, std::string name, std::string start) {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    bot.startColumnId = std::move(start);
    return bot;
}

Column columnOf(std::string id, std::string name) {
    Column column;
    column.id = std::move(id);
    column.name = std::move(name);
    column.categoryId = "work";
    return column;
}

// The board the sources read and change, in memory.
struct Board {
    std::vector<Task> tasks;
    std::vector<Bot> bots{botOf("velka", "Velka", "todo")};
    // The order counts: the front column, "backlog", is the first column in the rules, where tasks
    // are neither queued nor due by their own schedule.
    std::vector<Column> columns{columnOf("backlog", "Backlog"), columnOf("todo", "To do"), columnOf("doing", "Doing"),
                                columnOf("done", "Done")};
    // Patches in the order they were applied, as task id and changed fields. A patch that failed
    // is not among them.
    std::vector<std::pair<std::string, Json>> patches;
    std::vector<std::pair<std::string, std::string>> notices;
    // Counts attempts to read the tasks, including those that fail, because the callback
    // increments it before it checks failReads.
    int taskReads = 0;
    bool failReads = false;
    bool failPatches = false;
};

// The id and fields are taken by value because an asio awaitable does not start until it is
// awaited, by which time a caller's temporaries could be gone. For the same reason the "disk is
// full" error surfaces at the await and not at the call. It is thrown before anything is recorded,
// so a failed patch leaves the board as it was.
asio::awaitable<void> patchIn(Board* board, std::string taskId, Json fields) {
    if (board->failPatches) throw std::runtime_error("the disk is full");
    board->patches.emplace_back(taskId, fields);
    // Only the column is applied, which is enough for a later tick to see the task in its new
    // place. The loop does not stop at the first match, so tasks sharing an id all move.
    for (auto& task : board->tasks)
        if (task.id == taskId) task.columnId = fields.at("columnId").get<std::string>();
    co_return;
}

asio::awaitable<void> noticeIn(Board* board, std::string categoryId, std::string text) {
    board->notices.emplace_back(std::move(categoryId), std::move(text));
    co_return;
}

// The callbacks hold the pointer, not a copy, so the board must outlive the sources, and changes a
// test makes afterwards are seen on the next read. where() is not filled in here; its answers
// follow from the bots and columns given.
SchedulerSources sourcesOf(Board* board) {
    SchedulerSources sources;
    sources.tasks = [board] {
        ++board->taskReads;
        if (board->failReads) throw std::runtime_error("the board could not be read");
        return board->tasks;
    };
    sources.bots = [board] { return board->bots; };
    // The category argument is ignored: the same columns are returned whichever category is asked
    // for.
    sources.columns = [board](std::optional<std::string>) { return board->columns; };
    sources.patch = [board](std::string id, Json fields) { return patchIn(board, std::move(id), std::move(fields)); };
    sources.notice = [board](std::string category, std::string text) {
        return noticeIn(board, std::move(category), std::move(text));
    };
    return sources;
}

// Turns a tick's result into one comparable string. The " and more" suffix makes a tick that
// returns several decisions fail a test expecting one, even if the first decision matches.
std::string describe(const std::vector<Decision>& decisions) {
    if (decisions.empty()) return "none";
    return scheduler::toJson(decisions.front()).dump() + (decisions.size() > 1 ? " and more" : "");
}

// Builds the expected text through the same JSON dump that describe() uses, so the comparison does
// not depend on handwritten spacing or key order.
std::string due(const std::string& id, const std::string& reason = "recurring") {
    return Json{{"taskId", id}, {"reason", reason}}.dump();
}
std::string queue(const std::string& id) { return Json{{"taskId", id}}.dump(); }

class Scheduler : public ::testing::Test {
protected:
    // The warning sink and the subscription both capture this, so TearDown has to undo them before
    // the fixture is destroyed.
    void SetUp() override {
        scheduling.satisfied().clear();
        setWarnSink([this](std::string_view line) { warnings.emplace_back(line); });
        unsubscribe = hub.subscribe({"board:due", "board:queue"}, [this](const Event& event) {
            // Stored as topic, a space and the payload, for example "board:due " followed by what
            // due("t1") returns.
            events.push_back(event.topic + " " + event.payload.dump());
        });
    }
    void TearDown() override {
        // Stopping comes first, so that the timer is ended before the listeners it would report to
        // are taken away.
        scheduling.stop();
        unsubscribe();
        setWarnSink(nullptr);
    }

    // Asks for decisions directly, without the timer or runTick. Successor runs decided here stay
    // in satisfied() and affect the next call in the same test.
    std::vector<Decision> tickAt(const std::string& time) {
        const auto sources = sourcesOf(&board);
        return scheduling.tick(sources, sources.where(), at(kDay + time));
    }

    Board board;
    asio::io_context io;
    Hub hub;
    // Members are initialised in the order they are declared, so hub has to stand above this line.
    scheduler::Scheduler scheduling{hub, systemClock()};
    std::vector<std::string> warnings;
    std::vector<std::string> events;
    Unsubscribe unsubscribe;
};

// Within one task a successor decision comes before a queue, and a queue before a due time;
// between tasks the board order decides. A predecessor that is not ready holds back the waiting
// task's own schedule too, while one that no longer exists is ignored. For a task in "done" set
// daily at 09:00, the table expects nothing at 08:58:00, a queue at 08:59:30 and still at
// 09:05:00, and due at 09:14:30.
TEST_F(Scheduler, EachRuleAndItsOrderDecideOneTaskPerTick) {
    // Measured at 08:30 against an interval of 3600 seconds: a run at 07:00 is 90 minutes old, so
    // the task is due, while one at 08:00 is 30 minutes old and the task must wait.
    const std::string ranEarly = kDay + "07:00:00.000Z";
    const std::string ranLate = kDay + "08:00:00.000Z";
    const struct Case {
        std::string name;
        std::vector<T> tasks;
        std::string time;
        std::string decision;
    } cases[] = {
        {"an empty board", {}, "09:00:00Z", "none"},
        {"only archived tasks", {{"t1", "archive", every(5)}}, "09:00:00Z", "none"},
        {"a task that never ran on an interval", {{"t1", "doing", every(5)}}, "09:00:00Z", due("t1")},
        {"a disabled recurrence", {{"t1", "doing", Recurrence{.enabled = false, .schedules = every(5).schedules}}},
         "09:00:00Z", "none"},
        {"an interval not yet over", {{"t1", "doing", every(3600), {}, ranLate}}, "08:30:00Z", "none"},
        {"an interval over", {{"t1", "doing", every(3600), {}, ranEarly}}, "08:30:00Z", due("t1")},
        {"the first column keeps a due task", {{"t1", "backlog", every(5)}}, "09:00:00Z", "none"},
        {"the start column passes over interval schedules", {{"t1", "todo", every(5)}}, "09:00:00Z", "none"},
        {"the start column with a time of day comes due", {{"t1", "todo", daily("09:00")}}, "09:05:00Z", due("t1")},
        {"the start column is never queued", {{"t1", "todo", daily("09:00")}}, "08:59:30Z", "none"},
        {"a minute before its time it is queued", {{"t1", "done", daily("09:00")}}, "08:59:30Z", queue("t1")},
        {"two minutes before its time nothing", {{"t1", "done", daily("09:00")}}, "08:58:00Z", "none"},
        {"queue before due while both apply", {{"t1", "done", daily("09:00")}}, "09:05:00Z", queue("t1")},
        {"due once the queue window has left the grace", {{"t1", "done", daily("09:00")}}, "09:14:30Z", due("t1")},
        {"the first column is never queued", {{"t1", "backlog", daily("09:00")}}, "08:59:30Z", "none"},
        {"board order between two due tasks", {{"t1", "doing", every(5)}, {"t2", "doing", every(5)}}, "09:00:00Z",
         due("t1")},
        {"an earlier task passed over leaves the later one",
         {{"t1", "backlog", every(5)}, {"t2", "doing", every(5)}}, "09:00:00Z", due("t2")},
        {"a successor neither having run", {{"t1", "done"}, {"t2", "doing", {}, "t1"}}, "09:00:00Z",
         due("t2", "successor")},
        {"successor before its own schedule", {{"t1", "done"}, {"t2", "doing", every(5), "t1"}}, "09:00:00Z",
         due("t2", "successor")},
        {"successor before a queue", {{"t1", "done"}, {"t2", "done", daily("09:00"), "t1"}}, "08:59:30Z",
         due("t2", "successor")},
        {"a successor in the first column", {{"t1", "done"}, {"t2", "backlog", {}, "t1"}}, "09:00:00Z",
         due("t2", "successor")},
        {"a successor in the start column", {{"t1", "done"}, {"t2", "todo", {}, "t1"}}, "09:00:00Z",
         due("t2", "successor")},
        {"an archived successor", {{"t1", "done"}, {"t2", "archive", {}, "t1"}}, "09:00:00Z", "none"},
        {"a predecessor outside the required column passes the task over",
         {{"t1", "doing"}, {"t2", "doing", every(5), "t1"}}, "09:00:00Z", "none"},
        {"another required column", {{"t1", "review"}, {"t2", "doing", {}, "t1", {}, "", {}, "review"}}, "09:00:00Z",
         due("t2", "successor")},
        {"a predecessor with an error passes the task over",
         {{"t1", "done", {}, {}, ranEarly, "it broke"}, {"t2", "doing", every(5), "t1"}}, "09:00:00Z", "none"},
        {"a successor that ran after its predecessor", {{"t1", "done", {}, {}, ranEarly}, {"t2", "doing", {}, "t1", ranLate}},
         "09:00:00Z", "none"},
        {"a successor that ran when its predecessor did", {{"t1", "done", {}, {}, ranLate}, {"t2", "doing", {}, "t1", ranLate}},
         "09:00:00Z", "none"},
        {"a successor that ran while its predecessor never did", {{"t1", "done"}, {"t2", "doing", {}, "t1", ranLate}},
         "09:00:00Z", "none"},
        {"a successor that ran before its predecessor's last run",
         {{"t1", "done", {}, {}, ranLate}, {"t2", "doing", {}, "t1", ranEarly}}, "09:00:00Z", due("t2", "successor")},
        {"an unreadable last run counts as never ran",
         {{"t1", "done", {}, {}, ranLate}, {"t2", "doing", {}, "t1", "yesterday"}}, "09:00:00Z", due("t2", "successor")},
        {"a dependency on a task that is gone counts for nothing", {{"t2", "doing", every(5), "t9"}}, "09:00:00Z",
         due("t2")},
        {"a dependency on a task that is gone, nothing due", {{"t2", "doing", {}, "t9"}}, "09:00:00Z", "none"},
        {"the later of two tasks with one id is the predecessor",
         {{"t1", "doing"}, {"t2", "doing", {}, "t1"}, {"t1", "done"}}, "09:00:00Z", due("t2", "successor")},
        {"a task its own bot starts elsewhere is not queued again there",
         {{"t1", "mine", daily("09:00"), {}, {}, "", "ada"}, {"t2", "doing", every(5)}}, "08:59:30Z", due("t2")},
        {"a task of that bot elsewhere is queued",
         {{"t1", "done", daily("09:00"), {}, {}, "", "ada"}, {"t2", "doing", every(5)}}, "08:59:30Z", queue("t1")},
    };
    board.bots.push_back(botOf("ada", "Ada", "mine"));
    for (const auto& c : cases) {
        // Many cases share the key "t2:t1:". Without clearing, "successor before its own schedule"
        // would find that run already decided by the case before it and give the reason
        // "recurring" instead of "successor".
        scheduling.satisfied().clear();
        board.tasks.clear();
        for (const auto& t : c.tasks) board.tasks.push_back(taskOf(t));
        EXPECT_EQ(describe(tickAt(c.time)), c.decision) << c.name;
    }
}

TEST_F(Scheduler, WhereComesFromTheChiefAndTheFirstBoard) {
    auto sources = sourcesOf(&board);
    // The start column comes first in Where, the board's first column second.
    EXPECT_EQ(sources.where(), (Where{"todo", "backlog"}));
    // Velka now stands second in the list and her start column is still the one used, so she is
    // found by id and not by position.
    board.bots = {botOf("ada", "Ada", "mine"), botOf("velka", "Velka", "inbox")};
    board.columns = {columnOf("ideas", "Ideas"), columnOf("inbox", "Inbox")};
    EXPECT_EQ(sources.where(), (Where{"inbox", "ideas"}));
    board.bots = {botOf("ada", "Ada", "mine")};
    board.columns.clear();
    EXPECT_EQ(sources.where(), (Where{"todo", "backlog"}));

    // The chief's start column is the one the rules compare with.
    board.bots = {botOf("velka", "Velka", "inbox")};
    board.columns = {columnOf("backlog", "Backlog")};
    board.tasks = {taskOf({"t1", "inbox", every(5)}), taskOf({"t2", "todo", every(5)})};
    EXPECT_EQ(describe(tickAt("09:00:00Z")), due("t2"));
}

// A decision is remembered per successor, predecessor and predecessor's last run, so a new last
// run opens the way for one more decision.
TEST_F(Scheduler, ASuccessorIsDecidedOncePerRunOfItsPredecessor) {
    board.tasks = {taskOf({"t1", "done"}), taskOf({"t2", "doing", {}, "t1"})};
    EXPECT_EQ(describe(tickAt("09:00:00Z")), due("t2", "successor"));
    EXPECT_EQ(describe(tickAt("09:00:01Z")), "none");
    // The key ends in an empty part because t1 never ran. After the run set below it becomes
    // "t2:t1:2026-03-10T09:10:00.000Z", which is not in the set yet.
    EXPECT_EQ(scheduling.satisfied(), (std::set<std::string>{"t2:t1:"}));

    board.tasks[0].lastRunAt = kDay + "09:10:00.000Z";
    EXPECT_EQ(describe(tickAt("09:10:01Z")), due("t2", "successor"));
    EXPECT_EQ(describe(tickAt("09:10:02Z")), "none");

    // Once decided, the same task still comes due by its own schedule.
    board.tasks[1].recurrence = every(5);
    EXPECT_EQ(describe(tickAt("09:10:03Z")), due("t2"));
    // A due decision is not marked: it comes again until a run changes the last run.
    EXPECT_EQ(describe(tickAt("09:10:04Z")), due("t2"));
}

// The move spreads along the chain of waiting tasks, but only through tasks that were themselves
// moved: t101 takes t102, which takes t103, which takes t107. t105 stays, so the chain ends there
// and t106 is not reached. Each task goes to its own bot's start column, or to velka's if it has
// no bot.
TEST_F(Scheduler, BringBackMovesTheTaskAndItsWaitingTasksAndSaysSoOnce) {
    board.bots.push_back(botOf("ada", "Ada", "start"));
    board.bots.push_back(botOf("bo", "Bo", "todo"));
    board.columns.push_back(columnOf("start", "Start"));
    board.tasks = {
        taskOf({"t101", "done", daily("09:00"), {}, {}, "", "ada"}),
        taskOf({"t102", "done", {}, "t101", {}, "", "bo"}),         // moved to "todo"
        taskOf({"t103", "review", {}, "t102"}),                     // no bot: moved to "todo"
        taskOf({"t104", "backlog", {}, "t101"}),                    // in the first column: stays
        taskOf({"t105", "start", {}, "t101", {}, "", "ada"}),       // at its start already: stays
        taskOf({"t106", "done", {}, "t105"}),                       // behind one that stayed: stays
        taskOf({"t107", "done", {}, "t103", {}, "", "ada"}),        // moved to "start"
    };
    const auto moved = testing::runOnLoop(io, scheduler::bringBack(sourcesOf(&board), "t101"));
    std::vector<std::string> ids;
    for (const auto& task : moved) ids.push_back(task.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"t101", "t102", "t103", "t107"}));
    const std::vector<std::pair<std::string, Json>> patches{{"t101", {{"columnId", "start"}}},
                                                            {"t102", {{"columnId", "todo"}}},
                                                            {"t103", {{"columnId", "todo"}}},
                                                            {"t107", {{"columnId", "start"}}}};
    // One patch per moved task, holding nothing but the column, in the same order as the returned
    // tasks.
    EXPECT_EQ(board.patches, patches);
    // Four tasks moved but a single notice is posted, in the category of the task that is due.
    ASSERT_EQ(board.notices.size(), 1u);
    EXPECT_EQ(board.notices[0].first, "work");
    // The column appears by its name, "Start", and not by its id. When other tasks come along,
    // their numbers close the sentence in place of the bot's name.
    EXPECT_EQ(board.notices[0].second,
              "TASK-101 is due shortly, so I have put it back in Start, along with TASK-102, TASK-103, TASK-107 waiting on it.");
}

// A task without a bot and a task whose bot id matches nobody are treated alike: both go to
// velka's start column and the notice names no one.
TEST_F(Scheduler, BringBackNoticeNamesTheBotOrWhoeverTakesItUp) {
    board.bots.push_back(botOf("ada", "Ada", "start"));
    board.columns.push_back(columnOf("start", "Start"));
    const struct Case {
        T task;
        std::string notice;
    } cases[] = {
        {{"t101", "done", daily("09:00"), {}, {}, "", "ada"}, "TASK-101 is due shortly, so I have put it back in Start for Ada."},
        {{"t101", "done", daily("09:00")}, "TASK-101 is due shortly, so I have put it back in To do for whoever takes it up."},
        {{"t101", "done", daily("09:00"), {}, {}, "", "gone"},
         "TASK-101 is due shortly, so I have put it back in To do for whoever takes it up."},
    };
    for (const auto& c : cases) {
        // The task has to be built anew for each case, since the previous call moved it to its
        // start column and a second call would find nothing to move.
        board.tasks = {taskOf(c.task)};
        board.notices.clear();
        testing::runOnLoop(io, scheduler::bringBack(sourcesOf(&board), "t101"));
        ASSERT_EQ(board.notices.size(), 1u);
        EXPECT_EQ(board.notices[0].second, c.notice);
    }
    // A start column the board does not have is named by its id.
    board.bots.push_back(botOf("cy", "Cy", "elsewhere"));
    board.tasks = {taskOf({"t101", "done", daily("09:00"), {}, {}, "", "cy"})};
    board.notices.clear();
    testing::runOnLoop(io, scheduler::bringBack(sourcesOf(&board), "t101"));
    ASSERT_EQ(board.notices.size(), 1u);
    EXPECT_EQ(board.notices[0].second, "TASK-101 is due shortly, so I have put it back in elsewhere for Cy.");
}

TEST_F(Scheduler, BringBackOfNothingToMoveChangesAndPostsNothing) {
    board.tasks = {taskOf({"t101", "todo", daily("09:00")}), taskOf({"t102", "todo", {}, "t101"})};
    EXPECT_TRUE(testing::runOnLoop(io, scheduler::bringBack(sourcesOf(&board), "t101")).empty());
    EXPECT_TRUE(testing::runOnLoop(io, scheduler::bringBack(sourcesOf(&board), "t999")).empty());
    EXPECT_TRUE(board.patches.empty());
    EXPECT_TRUE(board.notices.empty());
}

// runTick publishes before it returns, whereas the move a queue asks for is only handed to the
// executor.
TEST_F(Scheduler, ATickPublishesItsDecisionAndAQueueBringsTheTaskBack) {
    auto sources = sourcesOf(&board);
    board.tasks = {taskOf({"t1", "doing", every(5)})};
    scheduling.runTick(sources, at(kDay + "09:00:00Z"), io.get_executor());
    EXPECT_EQ(events, (std::vector<std::string>{"board:due " + due("t1")}));

    events.clear();
    board.tasks = {taskOf({"t101", "done", daily("09:00")})};
    scheduling.runTick(sources, at(kDay + "08:59:30Z"), io.get_executor());
    // The event is already here although the io context has not run yet; the column changes only
    // after run() below.
    EXPECT_EQ(events, (std::vector<std::string>{"board:queue " + queue("t101")}));
    // A context that ran out of work stays stopped until restart(), and run() would then return at
    // once.
    io.restart();
    io.run();
    EXPECT_EQ(board.tasks[0].columnId, "todo");
    ASSERT_EQ(board.notices.size(), 1u);

    // Standing in the start column, the task comes due when its time comes.
    events.clear();
    scheduling.runTick(sources, at(kDay + "09:00:30Z"), io.get_executor());
    EXPECT_EQ(events, (std::vector<std::string>{"board:due " + due("t101")}));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Scheduler, FailuresAreWarnedAndTheQueueIsPublishedAllTheSame) {
    auto sources = sourcesOf(&board);
    board.failReads = true;
    // The exception from the read does not leave runTick; it ends as one warning and no event.
    scheduling.runTick(sources, at(kDay + "09:00:00Z"), io.get_executor());
    EXPECT_EQ(warnings, (std::vector<std::string>{"[scheduler] the board could not be read"}));
    EXPECT_TRUE(events.empty());

    warnings.clear();
    board.failReads = false;
    board.failPatches = true;
    board.tasks = {taskOf({"t101", "done", daily("09:00")})};
    scheduling.runTick(sources, at(kDay + "08:59:30Z"), io.get_executor());
    io.restart();
    io.run();
    EXPECT_EQ(events, (std::vector<std::string>{"board:queue " + queue("t101")}));
    // This warning appears only after io.run(), because the failure happens inside the coroutine,
    // when the queue event has long been published.
    EXPECT_EQ(warnings, (std::vector<std::string>{"[scheduler] could not bring t101 back: the disk is full"}));
}

TEST_F(Scheduler, StartingTwiceKeepsTheFirstTimerAndStoppingEndsIt) {
    scheduling.stop();  // without a start: nothing happens
    EXPECT_FALSE(scheduling.running());

    // The clock is not advanced, and t1 never gets a last run, so every timer tick finds the same
    // task due again.
    ManualClock clock(at(kDay + "09:00:00Z"));
    board.tasks = {taskOf({"t1", "doing", every(5)})};
    Board other;
    other.tasks = {taskOf({"t2", "doing", every(5)})};
    const scheduler::SchedulerTiming fast{.clock = &clock, .period = 5ms};
    scheduling.start(io.get_executor(), sourcesOf(&board), fast);
    scheduling.start(io.get_executor(), sourcesOf(&other), fast);
    EXPECT_TRUE(scheduling.running());

    io.restart();
    // Runs one handler at a time so the loop stops right at the fifth event. If nothing runs for a
    // second, run_one_for returns 0 and the test fails at the count below instead of hanging.
    while (events.size() < 5 && io.run_one_for(1s) > 0) {
    }
    ASSERT_EQ(events.size(), 5u);
    for (const auto& event : events) EXPECT_EQ(event, "board:due " + due("t1"));
    // The second start was ignored altogether: its board was not read even once.
    EXPECT_EQ(other.taskReads, 0);
    // One timer: one read of the board per decision.
    EXPECT_EQ(board.taskReads, 5);

    scheduling.stop();
    EXPECT_FALSE(scheduling.running());
    events.clear();
    io.restart();
    // Fifty milliseconds are ten periods of 5 ms, so a timer that had survived stop() would have
    // shown itself.
    io.run_for(50ms);
    EXPECT_TRUE(events.empty());

    // A later start starts afresh, with the sources it is given.
    scheduling.start(io.get_executor(), sourcesOf(&other), fast);
    io.restart();
    while (events.empty() && io.run_one_for(1s) > 0) {
    }
    EXPECT_EQ(events, (std::vector<std::string>{"board:due " + due("t2")}));
}

// A random run of predecessor and successor runs, moves, errors and restarts (which forget
// what was decided) against what the rules promise: a successor comes due exactly when its
// predecessor stands done without error, has run since the successor last did, and that run
// was not decided before in this process.
TEST_F(Scheduler, RandomRunsAndRestartsDecideEachPredecessorRunOnce) {
    // A fixed seed with plain remainders, and no standard distribution, gives the same sequence of
    // steps with any standard library, so a failing step number can be reproduced.
    std::mt19937 random(20261214);
    // Neither task has a recurrence, so the only possible outcomes are a successor decision for t2
    // or none.
    board.tasks = {taskOf({"t1", "done"}), taskOf({"t2", "doing", {}, "t1"})};
    std::set<std::string> decided;  // what this "process" decided
    Instant now = at(kDay + "09:00:00Z");
    int successorDecisions = 0;
    for (int step = 0; step < 400; ++step) {
        // Moving on before each step gives every predecessor run its own timestamp and therefore
        // its own key.
        now += 1s;
        Task& predecessor = board.tasks[0];
        Task& successor = board.tasks[1];
        // Values 0 to 4 change something; 5 falls to the default, a tick on an unchanged board,
        // which must not repeat a decision.
        switch (random() % 6) {
            case 0:
                predecessor.lastRunAt = toIso(now);
                break;
            case 1:
                successor.lastRunAt = toIso(now);
                break;
            case 2:
                predecessor.columnId = random() % 2 ? "done" : "doing";
                break;
            case 3:
                // One draw in three sets the error, the other two clear it.
                predecessor.error = random() % 3 ? "" : "it broke";
                break;
            case 4:
                // A restart: the process forgets what it decided.
                scheduling.satisfied().clear();
                // The model has to forget together with the scheduler, otherwise it would expect
                // "none" where a run is rightly decided again.
                decided.clear();
                break;
            default:
                break;
        }
        const auto mine = successor.lastRunAt ? parseIso(*successor.lastRunAt) : std::nullopt;
        const auto theirs = predecessor.lastRunAt ? parseIso(*predecessor.lastRunAt) : std::nullopt;
        // A successor that never ran is ready even if its predecessor never ran either. Otherwise
        // the comparison is strict: two runs at the same instant do not make it ready.
        const bool ready = predecessor.columnId == "done" && predecessor.error.empty() &&
                           (!mine || (theirs && *mine < *theirs));
        const std::string key = "t2:t1:" + predecessor.lastRunAt.value_or("");
        const bool expected = ready && !decided.count(key);
        // Marked only when decided. If t1 runs while in "doing", its key stays free, and the same
        // run is decided once t1 returns to "done" without error, provided t2 is still behind.
        if (expected) decided.insert(key);

        const auto sources = sourcesOf(&board);
        const auto decisions = scheduling.tick(sources, sources.where(), now);
        ASSERT_EQ(describe(decisions), expected ? due("t2", "successor") : "none") << "step " << step;
        successorDecisions += expected;
    }
    // Guards against an empty success: if the random steps hardly ever made t2 ready, the
    // comparisons above would mostly match "none" with "none".
    EXPECT_GT(successorDecisions, 10);
}

}  // namespace scheduler_test
}  // namespace velka
