// The board flows' own rules, over a board written for the tests: the map a task is sent as,
// task numbers, a new task's comments and body, comment ids, archiving, what a category holds,
// the columns' and categories' saves, and a list save refused while its lists have not loaded.
#include "flows/board_flows.hpp"

#include "model/categories.hpp"
#include "model/roles.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include "state/state_over_board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace board_flows_test {

using namespace velka;
using namespace velka::app;
using velka::testing::FakeAnswer;
using velka::testing::failureText;
using velka::testing::outcomeOf;
using velka::testing::StateOverFakeBoard;

// 2026-03-02 09:00:00.123456 in London, which is UTC then.
const Instant kNow = fromMillis(1772442000123) + std::chrono::microseconds(456);

// The board's lists kept loaded, as the shell keeps them.
struct Kept {
    // Lists the providers by pointer to their common base, as their values have different types.
    // Tests declare this after the state, so the subscriptions are destroyed before the scope they
    // belong to.
    explicit Kept(Scope& scope) {
        for (const ProviderBase* provider : std::initializer_list<const ProviderBase*>{
                 &tasksProvider, &botsProvider, &columnsProvider, &categoriesProvider, &rolesProvider, &skillsProvider, &meProvider})
            subscriptions.push_back(scope.keep(*provider));
    }
    // Nothing reads these; holding them is what keeps the lists loaded for the length of a test.
    std::vector<Subscription> subscriptions;
};

// A loaded list may be empty, so a test that needs tasks also waits for the list to have some, or
// for its exact size.
bool allLoaded(Scope& scope) {
    return scope.read(tasksProvider).hasValue() && scope.read(botsProvider).hasValue() &&
           scope.read(columnsProvider).hasValue() && scope.read(categoriesProvider).hasValue() &&
           scope.read(rolesProvider).hasValue() && scope.read(skillsProvider).hasValue() && scope.read(meProvider).hasValue();
}

// The number comes from the id without its first letter, so "t5" gives "TASK-5"; the id must not
// be empty. Keys in `more` are laid over the others and replace those of the same name.
Json taskJson(const std::string& id, const std::string& category, const std::string& column, const Json& more = Json::object()) {
    Json task{{"id", id}, {"number", "TASK-" + id.substr(1)}, {"title", "Task " + id}, {"categoryId", category}, {"columnId", column}};
    for (const auto& [key, value] : more.items()) task[key] = value;
    return task;
}

// Fixes the exact map a task travels as. A key added to, dropped from or moved within storedTask
// has to be changed here too.
TEST(StoredTask, CarriesEveryKeyInOrderWithTheFailureAndEmptyTextForWhatIsNone) {
    Task task;
    task.id = "t101";
    task.number = "TASK-101";
    task.title = "Count the mail";
    task.categoryId = "work";
    task.body = "How many wait?";
    task.implementation = "Count them.";
    task.acceptance = "A number.";
    task.error = "The run broke.";
    task.testingRequired = false;
    task.columnId = "review";
    task.secretNames = {"TOKEN"};
    // One secret is known by name alone and one has its value; the first must reach the map as
    // null and not be left out.
    task.secrets = {{"TOKEN", std::nullopt}, {"KEY", "s3cret"}};
    task.comments = {Comment{.id = "c1", .author = "Ada", .authorType = AuthorType::bot, .text = "Done.", .at = "2026-03-02T09:00:00.000"}};
    task.recurrence = Recurrence{};
    task.dependency = Dependency{.afterTaskId = "t100", .requiresColumnId = "done"};

    const Json stored = storedTask(task);
    // The keys are collected in the order the map gives them. The expected order is not
    // alphabetical, so the check also needs a Json that keeps keys as they were inserted.
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "number", "categoryId", "title", "body", "implementation", "acceptance",
                                              "error", "testingRequired", "botId", "columnId", "secrets", "comments",
                                              "recurrence", "dependency", "lastRunAt", "watch", "model", "machineId"}));
    EXPECT_EQ(stored["error"], "The run broke.");
    EXPECT_EQ(stored["testingRequired"], false);
    // What is none has two forms in the map: the bot and the last run are null, while the watch,
    // the model and the machine are empty text.
    EXPECT_EQ(stored["botId"], nullptr);
    EXPECT_EQ(stored["secrets"], (Json{{"TOKEN", nullptr}, {"KEY", "s3cret"}}));
    EXPECT_EQ(stored["comments"], Json::array({Json{{"id", "c1"},
                                                    {"author", "Ada"},
                                                    {"authorType", "bot"},
                                                    {"text", "Done."},
                                                    {"at", "2026-03-02T09:00:00.000"}}}));
    EXPECT_EQ(stored["recurrence"], task.recurrence.toJson());
    EXPECT_EQ(stored["dependency"], task.dependency.toJson());
    EXPECT_EQ(stored["lastRunAt"], nullptr);
    EXPECT_EQ(stored["watch"], "");
    EXPECT_EQ(stored["model"], "");
    EXPECT_EQ(stored["machineId"], "");
    // The names are not sent as a list of their own; they are the keys under "secrets".
    EXPECT_FALSE(stored.contains("secretNames"));

    // The same optional fields with values, to show that the null and the empty texts above stand
    // for a missing value and are not constants.
    const Json full = storedTask(
        task.copyWith({.botId = "ada", .watch = "w1", .model = "big-model", .machineId = "studio"}));
    EXPECT_EQ(full["botId"], "ada");
    EXPECT_EQ(full["watch"], "w1");
    EXPECT_EQ(full["model"], "big-model");
    EXPECT_EQ(full["machineId"], "studio");
}

// The two functions work together: taskDigits reads the number out of a text, and numberAfter
// picks the next free one from such texts and the numbers already issued.
TEST(TaskNumbers, TheDigitsOfANumberAndTheNextNumber) {
    struct DigitsCase {
        std::string text;
        std::optional<std::int64_t> digits;
    };
    // The first run of digits counts, so "X-12-3" gives 12, and leading zeros drop out. The
    // largest 64-bit value is still read; one more does not fit and gives none, the same as a text
    // without digits.
    for (const auto& row : std::vector<DigitsCase>{{"TASK-12", 12},
                                                   {"X-12-3", 12},
                                                   {"TASK-007", 7},
                                                   {"no digits", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"TASK-9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                                   {"TASK-9223372036854775808", std::nullopt},
                                                   {"TASK-99999999999999999999", std::nullopt}})
        EXPECT_EQ(taskDigits(row.text), row.digits) << row.text;

    struct AfterCase {
        std::vector<std::string> numbers;
        std::set<std::int64_t> issued;
        std::int64_t next;
    };
    // The next number is one above the highest seen, in the texts or among the issued, and at
    // least 101: 7 and 12 give 101, while 120 with an issued 130 gives 131. The largest 64-bit
    // value has no successor, so it is passed over and 5000 leads to 5001.
    for (const auto& row : std::vector<AfterCase>{{{}, {}, 101},
                                                  {{"TASK-7", "TASK-12"}, {}, 101},
                                                  {{"TASK-7", "TASK-250"}, {}, 251},
                                                  {{"TASK-120", "nothing"}, {101, 130}, 131},
                                                  {{"TASK-9223372036854775807", "TASK-5000"}, {}, 5001}})
        EXPECT_EQ(numberAfter(row.numbers, row.issued), row.next);
}

// Follows one draft through createTask: what is trimmed, what is dropped, which gaps are filled
// in, and that the task returned is the one sent.
TEST(BoardFlowsTasks, ANewTaskTrimsItsCommentsNumbersThemAndSaysWhomItIsFor) {
    StateOverFakeBoard state;
    state.board->answerWith("bots:load", Json::array({Json{{"id", "ada"}, {"name", "Ada"}}}));
    // The name given here becomes the author of the new task's comments.
    state.board->answerWith("board:me", Json{{"name", "Sam"}});
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope); }));
    // A clock that stands still makes the comment ids and times exact values that can be compared.
    ManualClock clock(kNow);
    BoardFlows flows(state.scope, clock);

    const Task task = flows.createTask(TaskDraft{.title = "Plan",
                                                 .botId = "ada",
                                                 .columnId = "todo",
                                                 .secrets = {{"TOKEN", "s3cret"}},
                                                 .comments = {"   ", "first", "  second  "},
                                                 .model = "",
                                                 .machineId = "studio",
                                                 .watch = ""});
    // No tasks were loaded, so the first number is 101, and the id carries the same digits.
    EXPECT_EQ(task.id, "t101");
    // The draft names no category, so one is filled in.
    EXPECT_EQ(task.categoryId, "work");
    // An empty body is replaced by a sentence. The draft holds the bot's id, "ada", and the name
    // in the sentence comes from the loaded bots.
    EXPECT_EQ(task.body, "New task assigned to Ada and ready to be worked on.");
    EXPECT_EQ(task.secretNames, (std::vector<std::string>{"TOKEN"}));
    // Empty text in the draft means none, for the watch as well; storedTask turns it back into
    // empty text when the task is sent.
    EXPECT_EQ(task.model, std::nullopt);
    EXPECT_EQ(task.watch, std::nullopt);
    EXPECT_EQ(task.machineId, "studio");
    EXPECT_EQ(task.error, "");
    // Three comments went in. The one of spaces is empty once trimmed and is dropped.
    ASSERT_EQ(task.comments.size(), 2u);
    // The id is "c", the clock's milliseconds 1772442000123 and the place in the list, 0. Places
    // are counted after the blank comment is gone, so "first" has 0 although it was second in the
    // draft. The place also keeps ids apart that share a millisecond.
    EXPECT_EQ(task.comments[0], (Comment{.id = "c17724420001230", .author = "Sam", .authorType = AuthorType::user,
                                         .text = "first", .at = "2026-03-02T09:00:00.123456"}));
    EXPECT_EQ(task.comments[1].id, "c17724420001231");
    EXPECT_EQ(task.comments[1].text, "second");
    // The task is returned before the board has the request, so the test waits for it to arrive.
    ASSERT_TRUE(state.waitForSent("tasks:create", 1));
    EXPECT_EQ(state.sent("tasks:create").front(), Json::array({storedTask(task)}));

    // A bot id that no loaded bot has is treated like no bot in the body's sentence. The number
    // 101 is taken by the task above, so this one gets 102.
    const Task unassigned = flows.createTask(TaskDraft{.title = "Alone", .botId = "nobody", .columnId = "todo"});
    EXPECT_EQ(unassigned.number, "TASK-102");
    EXPECT_EQ(unassigned.body, "New task, not yet assigned to a bot.");
}

// The time is a plain "x", which is enough here because the comments are compared as they were
// given, not read as dates.
Json commentMap(const std::string& id, const std::string& text) {
    return Json{{"id", id}, {"author", "Ada"}, {"authorType", "bot"}, {"text", text}, {"at", "x"}};
}

// Each comment change goes to the board on its own, which applies it to the comments it holds
// then: the window's copy of the list is never sent.
TEST(BoardFlowsTasks, CommentsGoToTheBoardOneChangeAtATime) {
    StateOverFakeBoard state;
    state.board->answerWith(
        "tasks:load", Json::array({Json{{"id", "t5"}, {"number", "TASK-5"}, {"columnId", "review"}, {"comments", Json::array({commentMap("c1", "Hi")})}}}));
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && !state.scope.read(tasksProvider).value->empty(); }));
    ManualClock clock(kNow);
    BoardFlows flows(state.scope, clock);

    // Unlike the comments of a new task, one added later keeps its spaces as typed.
    ASSERT_EQ(failureText(flows.addComment("t5", " as typed ")), "");
    ASSERT_EQ(failureText(flows.editComment("t5", "c1", "Hello")), "");
    ASSERT_EQ(failureText(flows.removeComment("t5", "c1")), "");
    // A task the window does not know is no failure: the call ends well and sends nothing, so the
    // list of additions below has one entry.
    ASSERT_EQ(failureText(flows.addComment("t404", "lost")), "");
    // A patch with the whole list would overwrite what a bot wrote in the meantime, so none may be
    // sent while the board takes single changes.
    EXPECT_TRUE(state.sent("tasks:patch").empty());
    // The id starts with "c" and the clock's milliseconds, and is the same on each run because the
    // clock is fixed. No name was set for the user in this test, and the author is then "You".
    EXPECT_EQ(state.sent("tasks:add-comment"), (std::vector<Json>{Json::array({"t5", Json{{"id", "c1772442000123rz9c"},
                                                                                           {"author", "You"},
                                                                                           {"authorType", "user"},
                                                                                           {"text", " as typed "},
                                                                                           {"at", "2026-03-02T09:00:00.123456"}}})}));
    EXPECT_EQ(state.sent("tasks:edit-comment"), (std::vector<Json>{Json::array({"t5", "c1", "Hello"})}));
    EXPECT_EQ(state.sent("tasks:remove-comment"), (std::vector<Json>{Json::array({"t5", "c1"})}));
}

// A board from before comments went one change at a time answers "no handler for" the
// request: the change is then laid over the comments it holds now, read just before.
TEST(BoardFlowsTasks, ABoardThatDoesNotKnowACommentRequestGetsTheChangeOverTheCommentsItHoldsNow) {
    StateOverFakeBoard state;
    // Shared between the test and the script, so that the test can change what later loads answer
    // once the window has its own list.
    auto boardNow = std::make_shared<std::atomic<bool>>(false);
    state.board->script([boardNow](const std::string& op, const Json&) -> std::optional<FakeAnswer> {
        // Refuses the three comment requests with the words that mark a board without them, which
        // is what sends the flows to the older way. A different failure text would not stand for
        // such a board.
        if (op.starts_with("tasks:") && op.ends_with("-comment"))
            return FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "no handler for " + op};
        // No answer from the script leaves the request to the fake board's usual one.
        if (op != "tasks:load") return std::nullopt;
        Json comments = Json::array({commentMap("c1", "Hi")});
        // A bot commented after the window loaded, unannounced to it.
        if (*boardNow) comments.push_back(commentMap("c2", "Found it"));
        return FakeAnswer{.kind = FakeAnswer::Kind::value,
                          .value = Json::array({Json{{"id", "t5"}, {"number", "TASK-5"}, {"comments", comments}}})};
    });
    Kept kept(state.scope);
    // The window must load the list with "c1" alone before the flag changes. Otherwise it would
    // know "c2" already, and the test could not tell a fresh read from the window's copy.
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && !state.scope.read(tasksProvider).value->empty(); }));
    *boardNow = true;
    ManualClock clock(kNow);
    BoardFlows flows(state.scope, clock);

    ASSERT_EQ(failureText(flows.editComment("t5", "c1", "Hello")), "");
    ASSERT_EQ(failureText(flows.removeComment("t5", "c2")), "");
    ASSERT_EQ(failureText(flows.addComment("t5", "Mine")), "");
    const auto patches = state.sent("tasks:patch");
    // One patch for each change, and each holds the full list of comments, as a patch replaces the
    // value of a key.
    ASSERT_EQ(patches.size(), 3u);
    // "c2" is in the list though the window never loaded it, so the comments come from a read made
    // for this change.
    EXPECT_EQ(patches[0], Json::array({"t5", Json{{"comments", Json::array({commentMap("c1", "Hello"), commentMap("c2", "Found it")})}}}));
    // The text of "c1" is "Hi" again because the script answers the same comments on each load and
    // does not take over the first patch. The list is built anew from that answer each time.
    EXPECT_EQ(patches[1], Json::array({"t5", Json{{"comments", Json::array({commentMap("c1", "Hi")})}}}));
    // The two comments the board holds, and the new one after them.
    ASSERT_EQ(patches[2][1]["comments"].size(), 3u);
    EXPECT_EQ(patches[2][1]["comments"][1], commentMap("c2", "Found it"));
    EXPECT_EQ(patches[2][1]["comments"][2]["text"], "Mine");
}

// A new task is filed under a number the board has not given when the create goes out,
// whatever the window's list knew; a refusal for a number given meanwhile moves on to the
// next, any other failure is the answer.
TEST(BoardFlowsTasks, ANewTaskIsFiledUnderANumberTheBoardHasNotGiven) {
    // The body is the same as the draft's below, so a task titled "Plan" looks like the one being
    // created, while "Theirs" belongs to somebody else.
    auto task = [](int number, const std::string& title) {
        return Json{{"id", "t" + std::to_string(number)}, {"number", "TASK-" + std::to_string(number)}, {"title", title},
                    {"body", "Soon"}};
    };
    const FakeAnswer filed{.kind = FakeAnswer::Kind::echo};
    auto refused = [](std::string sentence) { return FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = std::move(sentence)}; };
    // One board's behaviour over time: `before` is what it lists until the first create, `after`
    // what it lists from then on. `sent` holds the ids of the creates in order, and `number` is
    // empty when the outcome is a failure.
    struct Case {
        const char* what;
        Json before;
        FakeAnswer firstCreate;
        Json after;
        std::vector<std::string> sent;
        std::string number;
        std::string failure;
    };
    // With 101 and 150 held, the create goes out as 151. A refusal of 101 that now belongs to
    // "Theirs" leads to a second create as 102. The locked vault ends it after one create. After
    // the lost link the board lists "Plan" under 101, so that counts as filed and no second create
    // follows, which would have made the task twice.
    const std::vector<Case> cases = {
        {"the board is ahead of the window", Json::array({task(101, "Theirs"), task(150, "Theirs")}), filed, Json::array(),
         {"t151"}, "TASK-151", ""},
        {"a number given between the read and the create", Json::array(),
         refused("the board already holds TASK-101 under the id t101"), Json::array({task(101, "Theirs")}), {"t101", "t102"},
         "TASK-102", ""},
        {"refused for another reason", Json::array(), refused("the credential vault is locked; unlock it to save secrets"),
         Json::array(), {"t101"}, "", "the credential vault is locked; unlock it to save secrets"},
        {"filed, but the answer was lost", Json::array(), refused("the link was lost"), Json::array({task(101, "Plan")}),
         {"t101"}, "TASK-101", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        StateOverFakeBoard state;
        // The counters let the script tell the window's first load from the flows' own reads, and
        // the reads before the first create from those after it.
        auto loads = std::make_shared<std::atomic<int>>(0);
        auto creates = std::make_shared<std::atomic<int>>(0);
        state.board->script([&row, loads, creates](const std::string& op, const Json&) -> std::optional<FakeAnswer> {
            // The first create gets the row's answer and later ones are accepted, so a retry can
            // end.
            if (op == "tasks:create") return (*creates)++ == 0 ? row.firstCreate : FakeAnswer{.kind = FakeAnswer::Kind::echo};
            if (op != "tasks:load") return std::nullopt;
            // The window's own list loads empty.
            const Json answer = (*loads)++ == 0 ? Json::array() : *creates == 0 ? row.before : row.after;
            return FakeAnswer{.kind = FakeAnswer::Kind::value, .value = answer};
        });
        Kept kept(state.scope);
        ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope); }));
        // Built without a clock, as nothing in these cases compares a time.
        BoardFlows flows(state.scope);

        // Two results: the task as it can be shown at once, and a future with the task as it was
        // filed in the end.
        auto [given, answered] = flows.createTaskAnswered(TaskDraft{.title = "Plan", .columnId = "todo", .body = "Soon"});
        // The window's list was empty, so the task shown at once has 101 in all the rows, also
        // where the board files it as 151 or 102. A caller that needs the final number has to take
        // it from the future.
        EXPECT_EQ(given.number, "TASK-101");
        const auto outcome = outcomeOf(answered);
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.value ? outcome.value->number : std::string(), row.number);
        std::vector<std::string> ids;
        for (const auto& create : state.sent("tasks:create")) ids.push_back(create[0].value("id", ""));
        EXPECT_EQ(ids, row.sent);
        // Skips the five characters of "TASK-". The number filed must count as issued, so that the
        // next task does not get it again even if the list has not shown it yet.
        if (!row.number.empty()) EXPECT_TRUE(flows.issued().count(std::stoll(row.number.substr(5))));
    }
}

// Both calls that send nothing still answer without a failure; a caller cannot tell them from a
// move that happened.
TEST(BoardFlowsTasks, ADropOnItsOwnColumnOrOfAnUnknownTaskSendsNothing) {
    StateOverFakeBoard state;
    state.board->answerWith("tasks:load", Json::array({taskJson("t5", "work", "review")}));
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && !state.scope.read(tasksProvider).value->empty(); }));
    auto flows = state.scope.read(boardFlowsProvider);
    ASSERT_EQ(failureText(flows->moveTask("t5", "review")), "");
    ASSERT_EQ(failureText(flows->moveTask("t6", "done")), "");
    // Checked before the real move below, because the record of sent requests keeps growing
    // through the test.
    EXPECT_TRUE(state.sent("tasks:patch").empty());
    ASSERT_EQ(failureText(flows->moveTask("t5", "done")), "");
    // The column alone: the rest of the task is the board's as it stands.
    EXPECT_EQ(state.sent("tasks:patch"), (std::vector<Json>{Json::array({"t5", Json{{"columnId", "done"}}})}));
}

// Five tasks cover the rule: t1 recurs, t2 follows t1, t3 follows t2, t4 is a watcher that also
// recurs, and t5 is plain.
TEST(BoardFlowsTasks, WatchersAndRecurringChainsAreNotArchived) {
    StateOverFakeBoard state;
    const Json recurring{{"enabled", true}, {"schedules", Json::array()}};
    auto after = [](const char* id) { return Json{{"afterTaskId", id}, {"requiresColumnId", "done"}}; };
    state.board->answerWith("tasks:load", Json::array({
                                              taskJson("t1", "work", "done", Json{{"recurrence", recurring}}),
                                              taskJson("t2", "work", "done", Json{{"dependency", after("t1")}}),
                                              taskJson("t3", "work", "done", Json{{"dependency", after("t2")}}),
                                              taskJson("t4", "work", "done", Json{{"watch", "w1"}, {"recurrence", recurring}}),
                                              taskJson("t5", "work", "done"),
                                          }));
    Kept kept(state.scope);
    // The positions used below are those of the answer, so all five tasks have to be there first.
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && state.scope.read(tasksProvider).value->size() == 5; }));
    auto flows = state.scope.read(boardFlowsProvider);
    const auto tasks = flows->tasks();
    const std::string recurringSentence = "A recurring task, or one that follows a recurring task, cannot be archived";
    EXPECT_EQ(flows->unarchivable(tasks[0]), recurringSentence);
    // t3 does not recur, nor does the task it follows; the refusal comes from following the chain
    // t3, t2, t1 to its start.
    EXPECT_EQ(flows->unarchivable(tasks[2]), recurringSentence);
    // The watch is looked at before the recurrence: this task has both and gets the watcher's
    // sentence.
    EXPECT_EQ(flows->unarchivable(tasks[3]), "A watcher cannot be archived; stop it instead");
    EXPECT_EQ(flows->unarchivable(tasks[4]), std::nullopt);
    // archiveTask asks the same rule again and does nothing for such a task, without a failure.
    // The reason has to be read from unarchivable.
    ASSERT_EQ(failureText(flows->archiveTask(tasks[2])), "");
    EXPECT_TRUE(state.sent("tasks:patch").empty());
    ASSERT_EQ(failureText(flows->archiveTask(tasks[4])), "");
    ASSERT_EQ(state.sent("tasks:patch").size(), 1u);
    // Archiving is a move: a patch that sets the column to "archive".
    EXPECT_EQ(state.sent("tasks:patch").front()[1]["columnId"], "archive");
}

// The board refuses three requests, and the flows treat them in two ways: the refusal of a stop is
// dropped, the others reach the caller word for word.
TEST(BoardFlowsTasks, AStopNeverFailsAndARemovalOrRoleSaveCarriesTheBoardsRefusal) {
    StateOverFakeBoard state;
    state.board->answer("runs:stop", FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "no run"});
    state.board->answer("tasks:remove", FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "cannot remove"});
    state.board->answer("roles:save", FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "cannot save"});
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope); }));
    auto flows = state.scope.read(boardFlowsProvider);
    // The request does go out, as the next line checks; only its failure is kept from the caller,
    // since a run that is already over needs no stop.
    EXPECT_EQ(failureText(flows->stopTask(Task{.id = "t5"})), "");
    EXPECT_EQ(state.sent("runs:stop"), (std::vector<Json>{Json::array({"t5"})}));
    EXPECT_EQ(failureText(flows->removeTask("t5")), "cannot remove");
    EXPECT_EQ(failureText(flows->saveRoles({Role{.id = "cook", .name = "Cook"}})), "cannot save");
    // The refused list must not stay on show: the roles are the built-in ones and not the one that
    // was to be saved.
    EXPECT_EQ(state.scope.read(boardListsProvider).roles, builtInRoles());
}

TEST(BoardFlowsTasks, ChatLinesAreShownAndStoredOnTheBoard) {
    StateOverFakeBoard state;
    auto chat = state.scope.keep(chatProvider);
    // The chat is not among the lists the other tests keep, so it has its own subscription and its
    // own wait.
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(chatProvider).loaded; }));
    auto flows = state.scope.read(boardFlowsProvider);
    ASSERT_EQ(failureText(flows->postBot("ada", "Ada", "The plug-in is built.", "built")), "");
    ASSERT_EQ(failureText(flows->postSystem("Saved.")), "");
    const auto messages = state.scope.read(chatProvider).messages;
    // The chat may hold lines from before, so the two new ones are counted from the end.
    ASSERT_GE(messages.size(), 2u);
    const auto& bot = messages[messages.size() - 2];
    EXPECT_EQ(bot.author, "Ada");
    EXPECT_EQ(bot.authorType, ChatAuthor::bot);
    EXPECT_EQ(bot.botId, "ada");
    EXPECT_EQ(bot.text, "The plug-in is built.");
    EXPECT_EQ(bot.action, "built");
    EXPECT_EQ(messages.back().author, "Velka");
    EXPECT_EQ(messages.back().authorType, ChatAuthor::system);
    // Replaces the given text wherever the line is shown and asks the board to do the same, so the
    // stored line does not bring it back.
    ASSERT_EQ(failureText(flows->redact({"The plug-in"})), "");
    // The index comes from the copy taken before; it still fits because redacting changes the text
    // of a line and not the number of lines.
    EXPECT_EQ(state.scope.read(chatProvider).messages[messages.size() - 2].text, "[redacted] is built.");
    EXPECT_TRUE(state.waitForSent("messages:redact", 1));
}

// Small rules about lists in one place: the sentence on what a category holds, the category a role
// is stored under, and how a row key splits.
TEST(BoardFlowsLists, WhatACategoryHoldsRoleIdsAndRowKeys) {
    StateOverFakeBoard state;
    state.board->answerWith("roles:load", Json::array({Json{{"id", "w-a"}, {"name", "A"}, {"categoryId", "work"}},
                                                       Json{{"id", "w-b"}, {"name", "B"}, {"categoryId", "work"}},
                                                       Json{{"id", "all-c"}, {"name", "C"}, {"categoryId", "all"}},
                                                       Json{{"id", "p-d"}, {"name", "D"}, {"categoryId", "personal"}}}));
    state.board->answerWith("bots:load", Json::array({Json{{"id", "ada"}, {"name", "Ada"}, {"categoryId", "work"}},
                                                      Json{{"id", "all"}, {"name", "All"}, {"categoryId", "all"}}}));
    state.board->answerWith("tasks:load", Json::array({taskJson("t1", "work", "todo"), taskJson("t2", "work", "todo"),
                                                       taskJson("t3", "work", "todo"), taskJson("t4", "home", "todo")}));
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && state.scope.read(tasksProvider).value->size() == 4; }));
    auto flows = state.scope.read(boardFlowsProvider);
    // What is filed under "all" is not counted: the role "all-c" and the bot "all" are left out,
    // which gives two roles, one bot and three tasks.
    EXPECT_EQ(flows->holdsFor("work"), "2 roles, 1 bot and 3 tasks");
    // Kinds with a count of zero are left out and one takes the singular, so no "0 bots" appears.
    EXPECT_EQ(flows->holdsFor("personal"), "1 role");
    EXPECT_EQ(flows->holdsFor("home"), "1 task");
    EXPECT_EQ(flows->holdsFor("garden"), "Nothing on this board yet.");

    const std::vector<Category> garden = {Category{"garden", "Garden"}, Category{"work", "Work"}};
    // The category a role is stored with is found in this order: one that it has stays; without
    // one, the chief of staff goes under "all", another role under the first category of the list,
    // and under "work" when the list is empty.
    EXPECT_EQ(asStored(Role{.id = "chief-of-staff", .name = "Chief"}, garden).categoryId, "all");
    EXPECT_EQ(asStored(Role{.id = "cook", .name = "Cook"}, garden).categoryId, "garden");
    EXPECT_EQ(asStored(Role{.id = "cook", .name = "Cook"}, {}).categoryId, "work");
    EXPECT_EQ(asStored(Role{.id = "cook", .name = "Cook", .categoryId = "personal"}, garden).categoryId, "personal");
    EXPECT_EQ(splitColumnRow("work/todo"), (std::pair<std::string, std::string>{"work", "todo"}));
    // Split at the first slash, so what follows may hold more of them. Without a slash the whole
    // text is the column and the category is empty.
    EXPECT_EQ(splitColumnRow("a/b/c"), (std::pair<std::string, std::string>{"a", "b/c"}));
    EXPECT_EQ(splitColumnRow("todo"), (std::pair<std::string, std::string>{"", "todo"}));
}

// The new work board has no "review". Of the four tasks only t1 is stranded: t2 is archived, t3
// belongs to another category, and t4 is in a column that stays.
TEST(BoardFlowsLists, ColumnsDroppedMoveTheCategorysStrandedTasksBeforeTheBoardIsSaved) {
    StateOverFakeBoard state;
    state.board->answerWith("tasks:load", Json::array({taskJson("t1", "work", "review"), taskJson("t2", "work", "archive"),
                                                       taskJson("t3", "personal", "review"), taskJson("t4", "work", "done")}));
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && state.scope.read(tasksProvider).value->size() == 4; }));
    auto flows = state.scope.read(boardFlowsProvider);
    const std::vector<Column> work = {Column{.id = "todo", .name = "Start", .tone = ColumnTone::backlog},
                                      Column{.id = "done", .name = "Done", .tone = ColumnTone::done}};
    ASSERT_EQ(failureText(flows->saveColumns(work, std::string("work"))), "");
    const auto patches = state.sent("tasks:patch");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0][0], "t1");
    // The stranded task goes to the first column of the new board, and the patch carries nothing
    // but the column.
    EXPECT_EQ(patches[0][1], (Json{{"columnId", "todo"}}));
    // The tasks have to move first. Saved the other way round, the board would for a while, or for
    // good if the patch failed, have a task in a column it does not show.
    EXPECT_LT(state.firstIndexOf("tasks:patch"), state.firstIndexOf("board:save"));
    std::vector<std::string> saved;
    const Json board = state.sent("board:save").front()[0];
    // Writes each saved column as "id/category"; nothing after the slash means the shared board.
    for (const auto& column : board)
        saved.push_back(column["id"].get<std::string>() + "/" + column.value("categoryId", ""));
    // The work board of its own comes after the shared board, which every other category keeps.
    EXPECT_EQ(saved, (std::vector<std::string>{"backlog/", "todo/", "progress/", "review/", "done/", "todo/work", "done/work"}));
}

// A rename keeps the category's id, so the columns that refer to it stay valid and need no save. A
// new id has no columns yet, so the columns are saved along with it.
TEST(BoardFlowsLists, ANewCategoryGetsABoardAndARenameSendsOnlyTheCategories) {
    StateOverFakeBoard state;
    state.board->answerWith("categories:load", Json::array({Json{{"id", "work"}, {"name", "Work"}}}));
    // "work" has a board of its own from the start, so the rename below has nothing to add for it.
    state.board->answerWith("board:load", Json::array({Json{{"id", "todo"}, {"name", "Start"}, {"tone", "backlog"}, {"categoryId", "work"}}}));
    Kept kept(state.scope);
    ASSERT_TRUE(state.waitFor([&] { return allLoaded(state.scope) && state.scope.read(categoriesProvider).value->size() == 1; }));
    auto flows = state.scope.read(boardFlowsProvider);
    ASSERT_EQ(failureText(flows->saveCategories({Category{"work", "Jobs"}})), "");
    EXPECT_EQ(state.sent("categories:save").size(), 1u);
    EXPECT_TRUE(state.sent("board:save").empty());
    ASSERT_EQ(failureText(flows->saveCategories({Category{"work", "Work"}, Category{"garden", "Garden"}})), "");
    // Counts both saves of this test, the rename and the new category.
    EXPECT_EQ(state.sent("categories:save").size(), 2u);
    ASSERT_EQ(state.sent("board:save").size(), 1u);
    // The lists on show hold the new category as soon as the save has answered, without another
    // load.
    const auto lists = state.scope.read(boardListsProvider);
    ASSERT_TRUE(categoryById(lists.categories, "garden"));
    EXPECT_EQ(categoryById(lists.categories, "garden")->name, "Garden");
}

// The list requests of the containers the flows read.
const std::vector<const char*> kLoads = {"tasks:load", "bots:load", "board:load", "categories:load",
                                         "roles:load", "skills:load", "board:me"};

// Three separate flags instead of one state, because a list that loads again may still have its
// earlier value.
struct Phase {
    bool value = false;
    bool error = false;
    bool loading = false;
};

Phase phaseOf(Scope& scope, const std::string& load) {
    // A generic lambda, as each provider holds a value of a different type and only these three
    // questions are common to them.
    auto of = [](const auto& held) { return Phase{held.hasValue(), held.hasError(), held.isLoading()}; };
    if (load == "tasks:load") return of(scope.read(tasksProvider));
    if (load == "bots:load") return of(scope.read(botsProvider));
    if (load == "board:load") return of(scope.read(columnsProvider));
    if (load == "categories:load") return of(scope.read(categoriesProvider));
    if (load == "roles:load") return of(scope.read(rolesProvider));
    if (load == "skills:load") return of(scope.read(skillsProvider));
    // Takes "board:me", and also any name not listed above, so a new list request needs its own
    // line here.
    return of(scope.read(meProvider));
}

// Saving a list means comparing it with the one loaded or replacing it. Done against a list that
// is not there yet, it would drop records the window has not seen, so the save is refused before
// anything is sent.
TEST(BoardFlowsLists, AListSaveBeforeItsListsLoadedSendsNothingAndSaysSo) {
    enum class Load { loaded, loading, failed };
    struct Case {
        const char* what;
        std::string load;  // the list request held or failed
        std::function<QFuture<void>(BoardFlows&)> save;
        std::string sends;  // the request the save sends once everything loaded
    };
    const Bot dee{.id = "dee", .name = "Dee"};
    // Columns also depend on the tasks, since dropping a column moves the tasks in it, and
    // categories on the columns, since a new category gets a board. Those saves therefore have a
    // row for each of the two lists they need.
    const std::vector<Case> cases = {
        {"bots", "bots:load", [&](BoardFlows& flows) { return flows.saveBots({dee}); }, "bots:create"},
        {"a bot", "bots:load", [&](BoardFlows& flows) { return flows.createBot(BotFields{.name = "Dee"}).then([](Bot) {}); },
         "bots:create"},
        {"roles", "roles:load", [](BoardFlows& flows) { return flows.saveRoles({Role{.id = "cook", .name = "Cook"}}); }, "roles:save"},
        {"skills", "skills:load", [](BoardFlows& flows) { return flows.saveSkills({Skill{.id = "s", .name = "S"}}); }, "skills:save"},
        {"columns, by their columns", "board:load",
         [](BoardFlows& flows) { return flows.saveColumns({Column{.id = "todo", .name = "Start"}}, std::string("work")); }, "board:save"},
        {"columns, by the tasks", "tasks:load",
         [](BoardFlows& flows) { return flows.saveColumns({Column{.id = "todo", .name = "Start"}}, std::string("work")); }, "board:save"},
        {"categories, by their categories", "categories:load",
         [](BoardFlows& flows) { return flows.saveCategories({Category{"work", "Work"}}); }, "categories:save"},
        {"categories, by the columns", "board:load",
         [](BoardFlows& flows) { return flows.saveCategories({Category{"work", "Work"}}); }, "categories:save"},
    };
    for (const auto& row : cases) {
        // The loaded round is the control: it shows that the same call does send its request, so
        // the silence in the other two comes from the list.
        for (Load load : {Load::loaded, Load::loading, Load::failed}) {
            SCOPED_TRACE(std::string(row.what) + (load == Load::loaded ? ", loaded" : load == Load::loading ? ", loading" : ", failed"));
            StateOverFakeBoard state;
            // A held request gets no answer, which keeps the list loading while the save is tried.
            if (load == Load::loading) state.board->answer(row.load, FakeAnswer{.kind = FakeAnswer::Kind::hold});
            if (load == Load::failed) state.board->answer(row.load, FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "down"});
            Kept kept(state.scope);
            // Waits until the other lists have their values and the row's list is in the wanted
            // state, so a refusal can have no other cause than that list.
            ASSERT_TRUE(state.waitFor([&] {
                for (const char* list : kLoads) {
                    const auto phase = phaseOf(state.scope, list);
                    // One side is a std::string, so this compares the text and not the pointers.
                    if (list != row.load || load == Load::loaded) {
                        if (!phase.value) return false;
                    } else if (phase.value || (load == Load::loading ? !phase.loading : !phase.error)) {
                        return false;
                    }
                }
                return true;
            }));
            auto flows = state.scope.read(boardFlowsProvider);
            const std::string failure = failureText(row.save(*flows));
            if (load == Load::loaded) {
                EXPECT_EQ(failure, "");
                EXPECT_FALSE(state.sent(row.sends).empty());
                continue;
            }
            // Loading and failed give the same sentence; the board's own words, "down", are not
            // passed on.
            EXPECT_EQ(failure, kListsNotLoaded);
            // All the writes a save could make, and not just the row's own: saving columns, for
            // one, would send task patches before the board.
            for (const char* op : {"bots:create", "bots:patch", "bots:remove", "roles:save", "skills:save", "tasks:patch",
                                   "board:save", "categories:save"})
                EXPECT_TRUE(state.sent(op).empty()) << op;
            EXPECT_EQ(state.scope.read(boardListsProvider).roles, builtInRoles());
        }
    }
}

// The state is built without a board to send to. The saves answer without a failure all the same,
// so a caller needs no special case for it.
TEST(BoardFlowsLists, WithoutABoardOnlyTheRolesAndANewTaskAreKeptHere) {
    StateOverFakeBoard state(false);
    auto flows = state.scope.read(boardFlowsProvider);
    EXPECT_EQ(failureText(flows->saveBots({Bot{.id = "dee", .name = "Dee"}})), "");
    EXPECT_EQ(failureText(flows->saveSkills({Skill{.id = "s", .name = "S"}})), "");
    EXPECT_EQ(failureText(flows->saveColumns({Column{.id = "todo", .name = "Start"}})), "");
    EXPECT_EQ(failureText(flows->saveCategories({Category{"garden", "Garden"}})), "");
    EXPECT_EQ(failureText(flows->saveRoles({Role{.id = "cook", .name = "Cook"}})), "");
    const auto lists = state.scope.read(boardListsProvider);
    // The saved list replaces the built-in roles and is not added to them.
    ASSERT_EQ(lists.roles.size(), 1u);
    // The role was given no category and is completed the same way as when it goes to a board.
    EXPECT_EQ(lists.roles.front().categoryId, "work");
    EXPECT_EQ(flows->createTask(TaskDraft{.title = "Kept", .columnId = "todo"}).number, "TASK-101");
    // The count goes on from the task before, although no board has confirmed it.
    EXPECT_EQ(flows->createTask(TaskDraft{.title = "Kept too", .columnId = "todo"}).number, "TASK-102");
    EXPECT_EQ(failureText(flows->moveTask("t101", "done")), "");
}

}  // namespace board_flows_test
