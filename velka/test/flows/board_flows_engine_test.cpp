// The board flows against a real engine: velka-server holds a board in a temporary folder and
// the flows reach it through the typed board API, as the running application does. Which bot
// takes a moved task, the next task number, the map a task is stored as, and the order in
// which a bot list is saved.
#include "flows/board_flows.hpp"

#include "model/normalize.hpp"

#include "flows_on_engine.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace board_flows_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::failureText;
using velka::testing::kDeadlineMs;
using velka::testing::outcomeOf;

// A task that sits in a column some bot starts in is run by the engine, unless it carries an
// error: these tests look at what the flows sent, not at a run.
constexpr const char* kHeldBack = "Held back from the run loop.";

// An empty machine leaves the bot tied to no machine, so it can run on whichever one asks; a name
// ties it to that machine alone. The start column decides which moved tasks the bot may take.
Bot botOf(const std::string& id, const std::string& category, const std::string& start, const std::string& machine = "") {
    Bot bot;
    bot.id = id;
    bot.name = "Bot " + id;
    bot.role = "Developer";
    bot.categoryId = category;
    bot.avatar = "red";
    bot.provider = "anthropic";
    bot.runner = Runner::cli;
    bot.cli = "claude-code";
    bot.machineId = machine;
    bot.startColumnId = start;
    bot.doneColumnId = "done";
    return bot;
}

// Only the start column differs from the built-in chief, so a row using it tests where the chief
// starts and nothing else about it.
Bot chiefStartingIn(const std::string& start) { return chiefBot().copyWith({.startColumnId = start}); }

// The bots' maps by id, in id order: what the board holds, whatever its order.
std::vector<Json> mapsById(std::vector<Bot> bots) {
    // The list is taken by value, so sorting here leaves the caller's order alone. Ids must be
    // unique, since std::sort gives equal ids no fixed order.
    std::sort(bots.begin(), bots.end(), [](const Bot& a, const Bot& b) { return a.id < b.id; });
    std::vector<Json> maps;
    for (const auto& bot : bots) maps.push_back(bot.toJson());
    return maps;
}

// Compares whole maps rather than ids, so a changed field counts as a difference too. The flows'
// own list may trail a save, hence the polling; the result is false if the lists still differ at
// the deadline.
bool boardHolds(FlowsWorld& world, const std::vector<Bot>& bots) {
    return QTest::qWaitFor([&] { return mapsById(world.flows->bots()) == mapsById(bots); }, kDeadlineMs);
}

// Loads the tasks through the API instead of reading what the flows show, so the result is what
// the board itself holds. A failed load and an absent task both give nullopt.
std::optional<Task> onBoard(FlowsWorld& world, const std::string& taskId) {
    const auto loaded = outcomeOf(world.api()->tasks().load());
    if (!loaded.value) return std::nullopt;
    for (const auto& task : *loaded.value)
        if (task.id == taskId) return task;
    return std::nullopt;
}

// Id and number come from the same integer: 250 gives "t250" and "TASK-250", the same pattern
// createTask uses for its own tasks. The error text keeps the engine from running the task while a
// test looks at it.
Task heldTask(int number, const std::string& category, std::optional<std::string> bot) {
    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = "Task " + std::to_string(number);
    task.categoryId = category;
    task.error = kHeldBack;
    task.botId = std::move(bot);
    task.columnId = "backlog";
    task.recurrence = defaultRecurrence();
    return task;
}

// Each row saves its bots, puts a task in the backlog, moves it to "progress" and reads back the
// bot it ended with. The rows cover start column, category, machine and the task's own bot, one
// condition at a time where possible.
TEST(BoardFlowsOnTheEngine, AMovedTaskGoesToTheBotThatStartsThereFitsAndRunsHere) {
    struct Case {
        const char* what;
        std::vector<Bot> bots;
        std::string category;
        std::optional<std::string> own;
        bool machineKnown;
        std::optional<std::string> expected;
    };
    // This window's machine is "studio" in the rows that know it, so A, tied to "elsewhere", has
    // to be passed over although it comes first in the list. B has no machine and fits.
    const Bot a = botOf("a", "work", "progress", "elsewhere");
    const Bot b = botOf("b", "work", "progress");
    const std::vector<Case> cases = {
        {"A elsewhere, B here, then the chief: B", {a, b, chiefStartingIn("progress")}, "work", std::nullopt, true, "b"},
        {"without B, the chief", {a, chiefStartingIn("progress")}, "work", std::nullopt, true, "velka"},
        {"none of them starts there: still no bot",
         {botOf("a", "work", "review", "elsewhere"), botOf("b", "work", "review"), chiefStartingIn("todo")},
         "work", std::nullopt, true, std::nullopt},
        {"its own bot starting there is kept before an earlier one", {b, botOf("c", "work", "progress")}, "work", "c", true, "c"},
        {"its own bot starting elsewhere gives way", {b, botOf("c", "work", "review")}, "work", "c", true, "b"},
        {"its own bot tied to another machine gives way", {b, botOf("c", "work", "progress", "elsewhere")}, "work", "c", true, "b"},
        {"its own bot of another category gives way", {b, botOf("c", "personal", "progress")}, "work", "c", true, "b"},
        {"no bot starts there: it keeps its own", {botOf("c", "work", "review")}, "work", "c", true, "c"},
        {"a bot of every category fits", {botOf("x", "all", "progress")}, "work", std::nullopt, true, "x"},
        {"a bot of another category does not", {botOf("p", "personal", "progress")}, "work", std::nullopt, true, std::nullopt},
        {"a bot tied to this machine runs here", {botOf("s", "work", "progress", "studio")}, "work", std::nullopt, true, "s"},
        {"not while this machine's id is loading", {botOf("s", "work", "progress", "studio")}, "work", std::nullopt, false,
         std::nullopt},
        {"the chief alone is taken", {chiefStartingIn("progress")}, "work", std::nullopt, true, "velka"},
    };
    // One engine serves every row. Saving a row's bots replaces those of the row before, and each
    // task gets a fresh number, so the rows do not collide.
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    // Raised before use, so the first row's task is TASK-301.
    int number = 300;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // No machine id stands for an id that is still loading; a bot tied to "studio" then cannot
        // be matched to this window yet.
        FlowsWorld world(engine, row.machineKnown ? std::optional<std::string>("studio") : std::nullopt);
        ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
        ASSERT_EQ(failureText(world.flows->saveBots(row.bots)), "");
        // The chief is on the board even when a row leaves it out, so the expected list goes
        // through protectChief as well. Waiting here keeps the move from choosing among the
        // previous row's bots.
        ASSERT_TRUE(boardHolds(world, protectChief(world.flows->roles(), row.bots)));

        const Task task = heldTask(++number, row.category, row.own);
        // Created through the API rather than createTask, so the task keeps the number, the own
        // bot and the error text given to it here.
        ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(task))).value);
        // moveTask is given only an id, so the flows must know the task before it is moved.
        ASSERT_TRUE(world.waitFor([&] { return world.shown(task.id).has_value(); }));
        ASSERT_EQ(failureText(world.flows->moveTask(task.id, "progress")), "");

        const auto moved = onBoard(world, task.id);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->columnId, "progress");
        // When no bot is expected to take the task, it should still have the one it came with,
        // which may be none.
        EXPECT_EQ(moved->botId, row.expected ? row.expected : row.own);
    }
}

// Both sides of the floor are checked: with 12 as the highest number the next is 101, not 13, and
// with 250 as the highest it is 251.
TEST(BoardFlowsOnTheEngine, ANewTaskNumberFollowsTheHighestOnTheBoardAndNeverBelow101) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    for (int number : {7, 12}) {
        auto task = heldTask(number, "work", std::nullopt);
        ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(task))).value);
    }
    // Both tasks must be shown first, so that the number is chosen with 7 and 12 in view.
    ASSERT_TRUE(world.waitFor([&] { return world.shown("t7") && world.shown("t12"); }));
    const Task first = world.flows->createTask(TaskDraft{.title = "After seven and twelve", .columnId = "backlog"});
    EXPECT_EQ(first.number, "TASK-101");
    EXPECT_EQ(first.id, "t101");

    ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(heldTask(250, "work", std::nullopt)))).value);
    ASSERT_TRUE(world.waitFor([&] { return world.shown("t250") && world.shown("t101"); }));
    EXPECT_EQ(world.flows->createTask(TaskDraft{.title = "After 250", .columnId = "backlog"}).number, "TASK-251");
}

// The second create follows at once, without waiting for the first task to be shown. The issued
// set covers that gap: 101 is remembered there, so the second task gets 102.
TEST(BoardFlowsOnTheEngine, TwoQuickCreatesNeverShareANumberAndShownNumbersLeaveTheIssuedSet) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    const auto one = world.flows->createTask(TaskDraft{.title = "One", .columnId = "backlog"});
    const auto two = world.flows->createTask(TaskDraft{.title = "Two", .columnId = "backlog"});
    EXPECT_EQ(one.number, "TASK-101");
    EXPECT_EQ(two.number, "TASK-102");
    EXPECT_EQ(world.flows->issued(), (std::set<std::int64_t>{101, 102}));

    // Once 101 and 102 are shown, the list itself accounts for them. After the next create the set
    // holds 103 alone, so it does not grow with every task made.
    ASSERT_TRUE(world.waitFor([&] { return world.shown("t101") && world.shown("t102"); }));
    const auto three = world.flows->createTask(TaskDraft{.title = "Three", .columnId = "backlog"});
    EXPECT_EQ(three.number, "TASK-103");
    EXPECT_EQ(world.flows->issued(), (std::set<std::int64_t>{103}));
    ASSERT_TRUE(world.waitFor([&] { return world.shown("t103").has_value(); }));
    // The titles show that neither quick create overwrote the other's task.
    EXPECT_EQ(world.shown("t101")->title, "One");
    EXPECT_EQ(world.shown("t102")->title, "Two");
}

// What the task file keeps of each key the flows sent: an empty watch, model or machine is
// none, kept as no key; the secrets are kept as references by name.
void expectFileKeeps(const Json& file, const Json& sent) {
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on. The checks
    // then run both ways: first each sent key against the file, then each key of the file against
    // what was sent.
    ASSERT_TRUE(file.is_object()) << file.dump();
    for (const auto& [key, value] : sent.items()) {
        SCOPED_TRACE(key);
        if (key == "secrets") {
            std::vector<std::string> named;
            // A secret that is empty or not a string is expected to leave no reference. The file's
            // references are compared by name only, never by value.
            for (const auto& [name, secret] : value.items())
                if (secret.is_string() && !secret.get<std::string>().empty()) named.push_back(name);
            std::vector<std::string> stored;
            // A file without references reads as an empty object, which matches a task whose
            // secrets are all empty.
            const Json refs = file.value("secretRefs", Json::object());
            for (const auto& [name, ref] : refs.items()) stored.push_back(name);
            EXPECT_EQ(stored, named);
        } else if ((key == "watch" || key == "model" || key == "machineId") && value == "") {
            EXPECT_FALSE(file.contains(key)) << file.dump();
        } else {
            // A key missing from the file reads as null, so a value sent as null passes whether
            // the file stores it or drops it.
            EXPECT_EQ(file.value(key, Json()), value);
        }
    }
    for (const auto& [key, value] : file.items()) {
        // The references stand in the file under a key that is not in the sent map, and were
        // already compared above through "secrets".
        if (key == "secretRefs") continue;
        EXPECT_TRUE(sent.contains(key)) << "the file holds " << key << " that was not sent";
    }
}

TEST(BoardFlowsOnTheEngine, TheTaskFileKeepsTheStoredMapAndAClearedFailureAndModelReachIt) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    TaskDraft draft{.title = "Water the plants",
                    .columnId = "backlog",
                    .categoryId = "personal",
                    .testingRequired = false,
                    .dependency = Dependency{.afterTaskId = std::nullopt, .requiresColumnId = "review"},
                    .comments = {"  ", "first", " second "},
                    .model = "big-model",
                    .machineId = "studio"};
    const Task created = world.flows->createTask(draft);
    ASSERT_TRUE(world.waitFor([&] { return world.shown(created.id).has_value(); }));
    const auto creates = world.sent->named("tasks:create");
    ASSERT_EQ(creates.size(), 1u);
    // The request carries one argument, the stored map of the very task createTask returned, so
    // what the caller got and what the board was sent agree.
    EXPECT_EQ(creates.front().args, Json::array({storedTask(created)}));
    expectFileKeeps(engine.taskFile("101"), storedTask(created));

    // A run failed on the board; the person clears the failure and sets the model back to the
    // bot's own in the task dialog.
    ASSERT_TRUE(outcomeOf(world.api()->tasks().patch(created.id, Json{{"error", "The run broke."}})).value);
    // The copy below starts from the shown task, so the failure must have arrived there first;
    // otherwise clearing it would change nothing.
    ASSERT_TRUE(world.waitFor([&] { return world.shown(created.id)->error == "The run broke."; }));
    // The two fields are cleared differently: error is a plain string, emptied with "", while
    // model is optional and needs none, because a field left out of copyWith keeps its value.
    const Task cleared = world.shown(created.id)->copyWith({.error = "", .model = none});
    ASSERT_EQ(failureText(world.flows->saveTask(cleared)), "");
    const Json file = engine.taskFile("101");
    // The cleared error stays in the file as an empty string; a missing key would read as null and
    // fail here. The cleared model, by contrast, loses its key.
    EXPECT_EQ(file.value("error", Json()), "");
    EXPECT_FALSE(file.contains("model")) << file.dump();
    expectFileKeeps(file, storedTask(cleared));
    ASSERT_TRUE(world.waitFor([&] { return world.shown(created.id)->error.empty(); }));
    EXPECT_EQ(world.shown(created.id)->model, std::nullopt);
}

// The bot requests sent, each as its name and the bot's id.
std::vector<std::string> botSteps(const FlowsWorld& world) {
    // Gives entries such as "bots:patch bob", in the order sent, so a test can compare both the
    // choice of requests and their sequence.
    std::vector<std::string> steps;
    for (const auto& request : world.sent->named("bots:")) {
        // Loads only read the list, so they are left out of the steps a save is judged by.
        if (request.op == "bots:load") continue;
        const Json& first = request.args.at(0);
        // The first argument is either the bare id or a bot's map, from which the id is taken.
        steps.push_back(request.op + " " + (first.is_string() ? first.get<std::string>() : first.value("id", "")));
    }
    return steps;
}

// Five saves run on one board, each building on the bots the last one left, so their order
// matters. The request log is cleared before each checked save, so the steps seen belong to that
// save alone.
TEST(BoardFlowsOnTheEngine, ABotListIsSavedInItsOwnOrderThenRemovalsInTheOldOrderAndStopsAtAFailure) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    const Bot chief = protectChief(builtInRoles(), {}).front();
    const Bot ada = botOf("ada", "work", "review", "elsewhere");
    const Bot bob = botOf("bob", "work", "review", "elsewhere");
    const Bot cy = botOf("cy", "personal", "review", "elsewhere");
    ASSERT_EQ(failureText(world.flows->saveBots({chief, ada, bob, cy})), "");
    ASSERT_TRUE(boardHolds(world, {chief, ada, bob, cy}));
    // The chief is taken back as the flows now hold it, so that later lists contain it unchanged
    // and no request for it is expected.
    const Bot chiefNow = world.flows->bots().front();
    world.sent->clear();

    // Reordered, one changed, two new, one gone.
    const Bot bobChanged = bob.copyWith({.brief = "Answers the mail."});
    const Bot dee = botOf("dee", "work", "review", "elsewhere");
    const Bot eve = botOf("eve", "all", "review", "elsewhere");
    // Traced through the list: the chief and ada are unchanged and send nothing, bob is patched,
    // dee and eve are created, and cy, missing from the new list, is removed last.
    ASSERT_EQ(failureText(world.flows->saveBots({chiefNow, bobChanged, dee, ada, eve})), "");
    EXPECT_EQ(botSteps(world), (std::vector<std::string>{"bots:patch bob", "bots:create dee", "bots:create eve", "bots:remove cy"}));
    ASSERT_TRUE(boardHolds(world, {chiefNow, bobChanged, dee, ada, eve}));

    // Only reordered: nothing is sent.
    world.sent->clear();
    ASSERT_EQ(failureText(world.flows->saveBots({chiefNow, eve, ada, dee, bobChanged})), "");
    EXPECT_TRUE(botSteps(world).empty());

    // The board refuses the second new bot: the third is not sent, and nothing is removed.
    world.sent->clear();
    const Bot fay = botOf("fay", "work", "review", "elsewhere");
    // An id of 300 characters is more than the board accepts, which gives a refusal in the middle
    // of the list.
    const Bot refused = botOf(std::string(300, 'z'), "work", "review", "elsewhere");
    const Bot gus = botOf("gus", "work", "review", "elsewhere");
    // This list also leaves out bob, dee, ada and eve. Removals come after the creates, so the
    // refusal keeps all four on the board.
    const std::string failure = failureText(world.flows->saveBots({chiefNow, fay, refused, gus}));
    EXPECT_NE(failure.find("too long"), std::string::npos) << failure;
    // The refused create is in the log because it was sent and then turned down; gus, after it,
    // never was.
    EXPECT_EQ(botSteps(world), (std::vector<std::string>{"bots:create fay", "bots:create " + refused.id}));
    // What was saved before the failure is not undone: fay stays on the board.
    ASSERT_TRUE(boardHolds(world, {chiefNow, bobChanged, dee, ada, eve, fay}));

    // One bot saved alone is patched in its place.
    world.sent->clear();
    ASSERT_EQ(failureText(world.flows->saveBot(ada.copyWith({.brief = "Keeps the books."}))), "");
    EXPECT_EQ(botSteps(world), (std::vector<std::string>{"bots:patch ada"}));

    // A bot created by the flows is saved at the end with the id its name gives.
    world.sent->clear();
    // The name "Fay" would give the id "fay", but that bot remains from the save that stopped
    // halfway, so the new one becomes "fay-2".
    const auto made = outcomeOf(world.flows->createBot(BotFields{.name = "Fay", .role = "Developer", .categoryId = "work",
                                                                  .machineId = "elsewhere", .startColumnId = "review"}));
    ASSERT_TRUE(made.value) << made.failure;
    EXPECT_EQ(made.value->id, "fay-2");
    // A single create is sent; the bots already on the board are not saved again.
    EXPECT_EQ(botSteps(world), (std::vector<std::string>{"bots:create fay-2"}));
}

}  // namespace board_flows_engine_test
