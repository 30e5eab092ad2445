// What the team sidebar works out before it draws: its layout at a width, the short texts of
// times (on fixed instants, in the tests' fixed time zone), the four run cells of a task, the
// work log as the board answers it, and the tree of rows with the pieces each draws.
#include "components/sidebar_rows.hpp"

#include "flows/run_status.hpp"
#include "model/recurrence.hpp"
#include "screens/shell/shell_wiring.hpp"

#include "sidebar_tasks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka::app {
namespace sidebar_rows_test {

// Builds an instant from wall-clock fields, so the expected texts can be read straight off the
// arguments; the last argument is in microseconds.
Instant local(int year, int month, int day, int hour, int minute, int second = 0, int micro = 0) {
    return fromLocal(LocalTime{year, month, day, hour, minute, second, micro});
}

using sidebar_tasks::taskOf;
using sidebar_tasks::sidebarTasksOf;

// Has no machine of its own, so its tasks run on the board's name unless a test sets machineId.
Bot botOf(const std::string& id) {
    Bot bot;
    bot.id = id;
    bot.name = "Bot " + id;
    bot.role = "Helper";
    bot.categoryId = "work";
    return bot;
}

TEST(SidebarLayout, MarginsCompactAndGridFollowTheWidthGiven) {
    struct Case {
        double width;
        double side;
        bool compact;
        bool grid;
    };
    // Widths stand in pairs on either side of each change: the side margin goes from 0 to 10 at 60
    // and to 15 at 217, compact ends at 120 and the grid begins at 560. Move a pair together with
    // its limit.
    const Case cases[] = {{59, 0, true, false},    {60, 10, true, false},   {119, 10, true, false},
                          {120, 10, false, false}, {216, 10, false, false}, {217, 15, false, false},
                          {559, 15, false, false}, {560, 15, false, true},  {700, 15, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto layout = sidebarLayout(c.width);
        EXPECT_EQ(layout.side, c.side);
        EXPECT_EQ(layout.top, 31);
        EXPECT_EQ(layout.bottom, 12);
        EXPECT_EQ(layout.compact, c.compact);
        EXPECT_EQ(layout.grid, c.grid);
    }
}

// The day word depends on the calendar dates and not on the hours between: 23:30 to 00:15 is 45
// minutes and yet "Tomorrow". One day either way gets a word, and from two days on the month and
// day are written.
TEST(SidebarWhen, CountsDaysByLocalMidnightsAndWritesA12HourClock) {
    struct Case {
        const char* what;
        Instant time;
        Instant now;
        const char* text;
    };
    // The clock changes on 31 March and 27 October are here because a day is then not 24 hours.
    // Noon on 30 March to noon on 31 March is only 23 hours, so dividing elapsed time by 24 hours
    // would give 0 days instead of "Tomorrow". Midnight and noon both write 12, as AM and PM.
    const Case cases[] = {
        {"at 23:30, 00:15 the next day", local(2024, 3, 4, 0, 15) + std::chrono::hours(24), local(2024, 3, 4, 23, 30),
         "Tomorrow 12:15 AM"},
        {"on 5 March, 8 March at 9:00", local(2024, 3, 8, 9, 0), local(2024, 3, 5, 10, 0), "Mar 8 9:00 AM"},
        {"22:00 the day before", local(2024, 3, 4, 22, 0), local(2024, 3, 5, 8, 0), "Yesterday 10:00 PM"},
        {"five past midnight today", local(2024, 3, 5, 0, 5), local(2024, 3, 5, 18, 0), "Today 12:05 AM"},
        {"half past one today", local(2024, 3, 5, 13, 30), local(2024, 3, 5, 9, 0), "Today 1:30 PM"},
        {"noon", local(2024, 3, 5, 12, 0), local(2024, 3, 5, 9, 0), "Today 12:00 PM"},
        {"5 March from far", local(2024, 3, 5, 8, 4), local(2024, 6, 1, 9, 0), "Mar 5 8:04 AM"},
        {"over the 23-hour day", local(2024, 3, 31, 12, 0), local(2024, 3, 30, 12, 0), "Tomorrow 12:00 PM"},
        {"back over the 23-hour day", local(2024, 3, 30, 0, 30), local(2024, 3, 31, 23, 30), "Yesterday 12:30 AM"},
        {"over the 25-hour day", local(2024, 10, 28, 9, 0), local(2024, 10, 27, 0, 10), "Tomorrow 9:00 AM"},
        {"two days on", local(2024, 12, 31, 23, 59), local(2024, 12, 29, 0, 0), "Dec 31 11:59 PM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(when(c.time, c.now), QString::fromUtf8(c.text));
    }
    // A missing time gives a dash, the same text the cells show for anything not known.
    EXPECT_EQ(when(std::nullopt, local(2024, 3, 5, 9, 0)), QStringLiteral("\u2014"));
}

TEST(SidebarWorkLog, ReadsObjectEntriesAndSkipsTheRest) {
    // Only a JSON object counts as a log; an array, even an empty one, gives no log at all rather
    // than an empty log.
    EXPECT_EQ(readWorkLog(Json::array()), std::nullopt);
    EXPECT_EQ(readWorkLog(Json("text")), std::nullopt);
    // Entry 13 is dropped because it is not an object, while the others stay with what they have:
    // a missing or null "at" becomes an empty string, and the number 7 becomes the text "7".
    const auto log = readWorkLog(Json::parse(R"({"12": {"at": "2024-03-05T08:04:00.000Z", "line": "Sent the report"},
        "13": "not an object", "14": {"line": "Only a line"}, "15": {"at": null, "line": 7}})"));
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, (WorkLog{{"12", {"2024-03-05T08:04:00.000Z", "Sent the report"}},
                             {"14", {"", "Only a line"}},
                             {"15", {"", "7"}}}));
}

TEST(SidebarBoardName, IsTheNameElseTheHostElseTheAddress) {
    EXPECT_EQ(boardNameOf(std::nullopt), "board");
    EXPECT_EQ(boardNameOf(BoardAddress{.address = "ws://studio.lan:8788", .boardName = "Studio"}), "Studio");
    // The port is left out of the name; an address with no host to be found, as in the next check,
    // is shown whole.
    EXPECT_EQ(boardNameOf(BoardAddress{.address = "ws://studio.lan:8788"}), "studio.lan");
    EXPECT_EQ(boardNameOf(BoardAddress{.address = "not an address"}), "not an address");
}

// The cells come in a fixed order: where it runs, next run, last run, last result. All cases share
// one context made from every case's task, so adding, removing or renumbering a case can change
// what another one finds.
TEST(SidebarCells, ReadWhereNextRunLastRunAndLastResult) {
    const Instant now = local(2024, 3, 5, 10, 0);
    auto daily = [](const std::string& at) {
        Recurrence recurrence;
        recurrence.enabled = true;
        recurrence.schedules.push_back(Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = at});
        return recurrence;
    };
    Bot plain = botOf("ada");
    Bot onMachine = botOf("bo");
    onMachine.machineId = "laptop";

    struct Case {
        const char* what;
        Task task;
        Bot bot;
        std::vector<std::string> texts;
        // Left empty in cases that are only about the texts; the loop below then skips the titles.
        std::vector<std::string> titles;
    };
    std::vector<Case> cases;
    {
        Task task = taskOf("1", "ada");
        cases.push_back({"nothing known", task, plain, {"Home", "\u2014", "\u2014", "\u2014"},
                         {"Runs on Home", "Next run", "Not run yet", "Nothing recorded yet"}});
    }
    {
        Task task = taskOf("2", "bo");
        task.machineId = "server";
        cases.push_back({"its own machine first", task, onMachine, {"server", "\u2014", "\u2014", "\u2014"},
                         {"Runs on server", "Next run", "Not run yet", "Nothing recorded yet"}});
    }
    {
        Task task = taskOf("3", "bo");
        // An empty machine counts as none, so the search goes on to the bot's "laptop"; only when
        // that is missing too does the board's name "Home" appear. "Running now" comes from the
        // run listed for t3 below.
        task.machineId = "";
        cases.push_back({"its bot's machine", task, onMachine, {"laptop", "Running now", "\u2014", "\u2014"},
                         {"Runs on laptop", "Next run", "Not run yet", "Nothing recorded yet"}});
    }
    {
        Task task = taskOf("4", "ada");
        task.watch = "prices";
        cases.push_back({"running with a watch", task, plain, {"Home", "Watching now", "\u2014", "\u2014"}, {}});
    }
    {
        Task task = taskOf("5", "ada", "progress");
        task.watch = "prices";
        cases.push_back({"a watch in progress though not listed", task, plain, {"Home", "Watching now", "\u2014", "\u2014"}, {}});
    }
    {
        Task task = taskOf("6", "ada", "todo");
        task.watch = "prices";
        cases.push_back({"a watch elsewhere, not listed", task, plain, {"Home", "\u2014", "\u2014", "\u2014"}, {}});
    }
    {
        Task task = taskOf("7", "ada");
        task.recurrence = daily("9:00");
        // Today's 9:00 has passed at the fixed now of 10:00, so a daily schedule next falls on
        // tomorrow at 9:00.
        task.lastRunAt = toIso(local(2024, 3, 5, 9, 0));
        cases.push_back({"a recurrence that ran today", task, plain,
                         {"Home", "Tomorrow 9:00 AM", "Today 9:00 AM", "\u2014"},
                         {"Runs on Home", "Next run", "Last ran 2024-03-05 09:00:00.000", "Nothing recorded yet"}});
    }
    {
        Task task = taskOf("8", "ada");
        // Names t1, the task of the first case, which is among the shown ones and so is called by
        // its number. t404 in the next case is not shown, and gets the general wording.
        task.dependency.afterTaskId = "t1";
        cases.push_back({"after a shown task", task, plain, {"Home", "After 1", "\u2014", "\u2014"}, {}});
    }
    {
        Task task = taskOf("9", "ada");
        task.dependency.afterTaskId = "t404";
        cases.push_back({"after a task not shown", task, plain, {"Home", "After another task", "\u2014", "\u2014"}, {}});
    }
    {
        Task task = taskOf("12", "ada");
        // The later of the task's own time and the log's wins: 1 March at 7:00 loses to the log's
        // 5 March at 8:04. The title writes the log's 123 microseconds in full as .000123, where
        // whole milliseconds take three digits.
        task.lastRunAt = toIso(local(2024, 3, 1, 7, 0));
        cases.push_back({"a work-log entry newer than its last run", task, plain,
                         {"Home", "\u2014", "Today 8:04 AM", "Sent the report"},
                         {"Runs on Home", "Next run", "Last ran 2024-03-05 08:04:00.000123", "Sent the report"}});
    }
    {
        Task task = taskOf("13", "ada");
        // The log entry for 13 has "yesterday" as its time, which cannot be read, so the task's
        // own last run stands; its empty line counts as nothing recorded.
        task.lastRunAt = toIso(local(2024, 3, 4, 22, 0));
        cases.push_back({"a last run newer than an entry that is no time", task, plain,
                         {"Home", "\u2014", "Yesterday 10:00 PM", "\u2014"},
                         {"Runs on Home", "Next run", "Last ran 2024-03-04 22:00:00.000", "Nothing recorded yet"}});
    }

    std::vector<Task> shown;
    for (const auto& c : cases) shown.push_back(c.task);
    const auto sharedShown = sidebarTasksOf(shown);
    RunsNow runs;
    // Runs name tasks by id, "t3", while the work log below is keyed without the "t", as "12".
    // Mixing up the two would leave the cells with dashes.
    runs.runs = {RunNow{.taskId = "t3"}, RunNow{.taskId = "t4"}};
    const WorkLog log{{"12", {toIso(local(2024, 3, 5, 8, 4, 0, 123)), "Sent the report"}}, {"13", {"yesterday", ""}}};
    const auto context = CellContext::of(sharedShown, runs.runningTasks(), "Home", log, now);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cells = cellsFor(SidebarTask::of(c.task), c.bot, context);
        // The loop below indexes four cells, so a different count must end the test here.
        ASSERT_EQ(cells.size(), 4u);
        for (std::size_t at = 0; at < 4; ++at) {
            EXPECT_EQ(cells[at].text, QString::fromStdString(c.texts[at])) << at;
            if (!c.titles.empty()) EXPECT_EQ(cells[at].title, QString::fromStdString(c.titles[at])) << at;
        }
    }
}

std::vector<std::string> keysOf(const std::vector<SidebarRow>& rows) {
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.key);
    return keys;
}

// The sidebar keeps a task's row when `shows` says the task changed nothing the row shows:
// it must agree with comparing what `of` makes, whatever field changed.
TEST(SidebarTask, ShowsAgreesWithWhatItMakesForEveryChange) {
    Recurrence daily;
    daily.enabled = true;
    daily.schedules = {Schedule{}};
    Recurrence off = daily;
    off.enabled = false;
    // Each entry changes the base task in one way. A field that rows come to show needs an entry
    // here, or a disagreement over it goes unnoticed.
    const std::vector<std::pair<const char*, TaskChanges>> changes = {
        {"nothing", {}},
        {"title", {.title = "another title"}},
        {"bot", {.botId = std::string("bo")}},
        {"no bot", {.botId = none}},
        {"column", {.columnId = "archive"}},
        {"machine", {.machineId = std::string("lab")}},
        {"watch", {.watch = std::string("w1")}},
        {"schedule on", {.recurrence = daily}},
        {"schedule off, other times", {.recurrence = off}},
        {"waits for a task", {.dependency = Dependency{.afterTaskId = "t9"}}},
        {"requirements", {.body = "a long text no row shows"}},
        {"comments", {.comments = std::vector<Comment>{Comment{}}}},
        {"error", {.error = "it failed"}},
    };
    const Task base = taskOf("1", "ada");
    const SidebarTask shown = SidebarTask::of(base);
    for (const auto& [name, change] : changes) {
        const Task changed = base.copyWith(change);
        // Asks for agreement and not for a fixed answer. If `shows` said yes where the made values
        // differ, the row would keep old content; the other way round, it would be replaced for
        // nothing.
        EXPECT_EQ(shown.shows(changed), shown == SidebarTask::of(changed)) << name;
    }
    Task ran = base;
    ran.lastRunAt = "2024-03-05T09:00:00Z";
    // Agreement alone would also hold if both sides overlooked a field, so these two lines fix the
    // answers: a new run time changes the row and a new body does not.
    EXPECT_FALSE(shown.shows(ran));
    EXPECT_TRUE(shown.shows(base.copyWith({.body = "a long text no row shows"})));
}

TEST(SidebarTree, PutsTheChiefFirstAndEachBotsUnarchivedTasksUnderIt) {
    SidebarInputs inputs;
    // The chief stands second here, so its place at the top is the tree's doing; the other bots
    // keep the order they are given in.
    inputs.bots = sharedAll(std::vector<Bot>{botOf("ada"), botOf("velka"), botOf("bo"), botOf("cy")});
    inputs.tasks = sidebarTasksOf(std::vector<Task>{taskOf("1", "ada"), taskOf("2", "velka"), taskOf("3", "ada", "archive"), taskOf("4", "ada"),
                    taskOf("5", "cy"), taskOf("6", "nobody")});
    inputs.layout = sidebarLayout(300);
    const auto rows = sidebarRows(inputs);
    // t3 is missing because it is archived and t6 because no bot has the id "nobody". Bo has no
    // tasks and still gets a row.
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"bot:velka", "task:t2", "bot:ada", "task:t1", "task:t4", "bot:bo",
                                                      "bot:cy", "task:t5"}));
    // The chief is selected under "all"; its trunk runs on to the branches.
    EXPECT_TRUE(rows[0].chief);
    EXPECT_TRUE(rows[0].selected);
    EXPECT_FALSE(rows[0].branch);
    // Tasks under the chief are indented by 38 and those under a branch by 31, as the check on
    // rows[3] shows.
    EXPECT_EQ(rows[1].indent, 38);
    EXPECT_FALSE(rows[1].lineStops);
    EXPECT_TRUE(rows[1].firstTask);
    // A branch's trunk runs on below its last task unless it is the last branch.
    EXPECT_TRUE(rows[2].branch);
    EXPECT_FALSE(rows[2].lastBranch);
    EXPECT_FALSE(rows[2].selected);
    EXPECT_EQ(rows[3].indent, 31);
    EXPECT_TRUE(rows[3].firstTask);
    EXPECT_FALSE(rows[4].firstTask);
    EXPECT_FALSE(rows[4].lineStops);
    EXPECT_TRUE(rows[6].lastBranch);
    EXPECT_TRUE(rows[7].lastBranch);
    // Cy is the last branch and t5 its last task, so nothing follows for the line to run on to.
    // Ada's last task, rows[4], is followed by more branches and its line goes on.
    EXPECT_TRUE(rows[7].lineStops);
    for (const auto& row : rows) EXPECT_TRUE(row.cells.empty());
    // A bot's first task is 2 taller than the ones after it: t2 is the chief's first, while t4 is
    // Ada's second.
    EXPECT_EQ(rows[1].height(), 28);
    EXPECT_EQ(rows[4].height(), 26);
}

TEST(SidebarTree, SelectsTheFilteredBotAndDrawsNoLanesWithoutAChief) {
    SidebarInputs inputs;
    inputs.bots = sharedAll(std::vector<Bot>{botOf("ada"), botOf("bo")});
    inputs.tasks = sidebarTasksOf(std::vector<Task>{taskOf("1", "bo")});
    // The filter only moves the selection: Ada's row stays in the list, unselected.
    inputs.botFilter = "bo";
    inputs.layout = sidebarLayout(300);
    const auto rows = sidebarRows(inputs);
    ASSERT_EQ(keysOf(rows), (std::vector<std::string>{"bot:ada", "bot:bo", "task:t1"}));
    EXPECT_FALSE(rows[0].selected);
    EXPECT_TRUE(rows[1].selected);
    for (const auto& row : rows) EXPECT_FALSE(row.branch);
    EXPECT_TRUE(rows[2].lineStops);
    // Without bots there are no rows, even though Bo's task is still among the inputs.
    inputs.bots = {};
    EXPECT_TRUE(sidebarRows(inputs).empty());
}

TEST(SidebarTree, CompactShowsBotsOnlyAndTheGridAddsItsHeadAndCells) {
    SidebarInputs inputs;
    inputs.bots = sharedAll(std::vector<Bot>{botOf("velka"), botOf("ada")});
    inputs.tasks = sidebarTasksOf(std::vector<Task>{taskOf("1", "ada")});
    // 100 is below the compact limit of 120, so Ada's task gets no row and no lanes are drawn,
    // although there is a chief.
    inputs.layout = sidebarLayout(100);
    auto rows = sidebarRows(inputs);
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"bot:velka", "bot:ada"}));
    for (const auto& row : rows) {
        EXPECT_TRUE(row.compact);
        EXPECT_FALSE(row.branch);
    }
    // 560 is the first width with the grid. The head row comes before the chief and shifts every
    // index by one, which puts the task at rows[3].
    inputs.layout = sidebarLayout(560);
    // The cells need this context; with no runs and an empty log, the first cell still has the
    // board's name to show.
    inputs.cells = CellContext::of(inputs.tasks, {}, "Home", {}, local(2024, 3, 5, 9, 0));
    rows = sidebarRows(inputs);
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"head", "bot:velka", "bot:ada", "task:t1"}));
    ASSERT_EQ(rows[3].cells.size(), 4u);
    EXPECT_EQ(rows[3].cells[0].text, "Home");
}

}  // namespace sidebar_rows_test
}  // namespace velka::app
