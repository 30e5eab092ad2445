// The run loop's rules that need no waiting: which bot takes a task, holding a task whose
// machine is away, the run status, the words for times and the brief given to a bot.
#include "running/run_loop_fixture.hpp"

#include "platform/engine_state.hpp"
#include "base/iso_time.hpp"
#include "base/failure.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace run_rules_test {

using namespace std::chrono_literals;
using testing::RunLoopTest;
namespace runner = run_loop;
using testing::finishedWork;

using RunRules = RunLoopTest;

TEST_F(RunRules, TheBotThatTakesATask) {
    board_api::saveBots(parts().store, {
        StoredBot{.id = "velka", .name = "Velka", .categoryId = "all", .startColumnId = "todo", .doneColumnId = "done"},
        StoredBot{.id = "pat", .name = "Pat", .categoryId = "personal", .startColumnId = "todo", .doneColumnId = "done"},
        StoredBot{.id = "ann", .name = "Ann", .categoryId = "work", .startColumnId = "todo", .doneColumnId = "review"},
        StoredBot{.id = "tom", .name = "Tom", .categoryId = "work", .startColumnId = "review", .doneColumnId = "done"},
        StoredBot{.id = "any", .name = "Any", .categoryId = "all", .startColumnId = "backlog", .doneColumnId = "done"},
    });
    struct Case {
        const char* label;
        std::string category;
        std::optional<std::string> botId;
        std::string column;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"its own bot, ready in the column", "work", "tom", "review", "tom"},
        {"its own bot elsewhere: the first that starts here", "work", "tom", "todo", "ann"},
        {"a bot of another category is passed over", "personal", "ann", "todo", "pat"},
        {"the chief when nobody else starts here", "personal", std::nullopt, "review", std::nullopt},
        {"a bot of every category", "personal", std::nullopt, "backlog", "any"},
        {"no category: any bot", "", std::nullopt, "review", "tom"},
        {"nobody starts in done", "work", std::nullopt, "done", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Task task;
        task.categoryId = c.category;
        task.botId = c.botId;
        auto bot = runner::workerFor(door(), task, c.column);
        EXPECT_EQ(bot ? std::optional<std::string>(bot->id) : std::nullopt, c.expected);
    }
    // Only the chief starts in a column: it takes the task.
    board_api::saveBots(parts().store, {StoredBot{.id = "velka", .name = "Velka", .categoryId = "all", .startColumnId = "todo"}});
    Task task;
    task.categoryId = "personal";
    EXPECT_EQ(runner::workerFor(door(), task, "todo")->id, "velka");
}

TEST_F(RunRules, ATaskPinnedToAnAbsentMachineIsHeldWithOneNotice) {
    addTask("101", "todo");
    door().patch("t101", Json{{"machineId", "attic"}});
    start();
    ASSERT_TRUE(runUntil([this] { return loop().sweeps > 0; }));
    const auto first = loop().sweeps;
    door().patch("t101", Json{{"body", "Again."}});  // another sweep
    ASSERT_TRUE(runUntil([&] { return loop().sweeps > first; }));
    const std::string notice =
        "Velka: TASK-101 is waiting for attic, where this card is pinned — it is offline. It starts when attic is "
        "back.";
    auto lines = chat();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << ::testing::PrintToString(lines);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(dumpCompact(loop().status().at("held")), R"([{"taskId":"t101","machineId":"attic"}])");

    // A task whose bot runs on an absent machine names the bot instead.
    board_api::patchBot(parts().store, "ann", Json{{"machineId", "shed"}});
    addTask("102", "todo", "Feed the cat");
    const std::string named =
        "Velka: TASK-102 is waiting for shed, where Ann runs — it is offline. It starts when shed is back.";
    EXPECT_TRUE(runUntil([&] { return chat().back() == named; })) << chat().back();

    // A held task that leaves the board leaves the held list.
    door().remove("t101");
    const std::string held = R"([{"taskId":"t102","machineId":"shed"}])";
    EXPECT_TRUE(runUntil([&] { return dumpCompact(loop().status().at("held")) == held; }))
        << dumpCompact(loop().status().at("held"));
}

TEST_F(RunRules, ThisMachineNeverWaitsOnReadiness) {
    loop().seams().cannotRun = [](const std::string& machine, const std::string& cli, Runner) {
        return machine == "here" ? std::string() : cli + " is not installed";
    };
    addTask("101", "todo");
    door().patch("t101", Json{{"machineId", "here"}});
    start();
    // This machine never waits on readiness.
    EXPECT_TRUE(runUntil([&] { return fake.calls.size() == 1; }));
    EXPECT_EQ(dumpCompact(loop().status().at("held")), "[]");
}

TEST_F(RunRules, TheRunStatusWithNothingGoingOnAndWithARun) {
    EXPECT_EQ(dumpCompact(loop().status()), R"({"running":null,"runs":[],"waiting":[],"held":[],"watching":[]})");
    ManualClock& clock = restartAt(parseIso("2026-01-05T10:00:00Z").value());
    fake.takes = 5000ms;
    addTask("101", "todo");
    start();
    ASSERT_TRUE(runUntil([&] { return loop().runs.runOf("t101") != nullptr; }));
    clock.advance(std::chrono::seconds(90));
    const Json status = loop().status();
    const std::string since = std::to_string(toMillis(parseIso("2026-01-05T10:00:00Z").value()));
    const std::string run =
        R"({"taskId":"t101","botId":"ann","since":)" + since + R"(,"machineId":"here","minutes":2})";
    EXPECT_EQ(dumpCompact(status), R"({"running":)" + run + R"(,"runs":[)" + run + R"(],"waiting":[],"held":[],"watching":[]})");
    // Every change of the run loop's state is announced.
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(dumpCompact(announced.back().at("running").at("taskId")), R"("t101")");
}

TEST_F(RunRules, ASweepThatStartsOneRunAndQueuesTwoTellsTheClientsOnce) {
    fake.takes = 5000ms;
    start();
    addTask("101", "todo");
    addTask("102", "todo");
    addTask("103", "todo");
    announced.clear();
    loop().sweep();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(dumpCompact(announced[0].at("running").at("taskId")), R"("t101")");
    EXPECT_EQ(dumpCompact(announced[0].at("waiting")), dumpCompact(loop().status().at("waiting")));
    EXPECT_EQ(loop().waiting.size(), 2u);
}

TEST_F(RunRules, ARecordingThatNeedsThePersonAsksInTheChatAndOnTheRunningTask) {
    start();
    parts().hub().publish(std::string(kNeedsPersonTopic), Json{{"message", "Please sign in."}});
    EXPECT_EQ(chat().back(), "Velka: @" + door().userName() + " Please sign in.");

    fake.takes = 3000ms;
    addTask("101", "todo");
    ASSERT_TRUE(runUntil([&] { return !fake.calls.empty(); }));
    parts().hub().publish(std::string(kNeedsPersonTopic), Json{{"message", "Solve the puzzle."}, {"askId", "a1"}});
    EXPECT_EQ(chat().back(), "Ann: @" + door().userName() + " Solve the puzzle.");
    EXPECT_EQ(commentsOf("t101").back(), "Ann: Solve the puzzle.");
    // A payload without a message text asks with nothing after the name and comments nothing.
    const auto comments = commentsOf("t101").size();
    parts().hub().publish(std::string(kNeedsPersonTopic), Json::array());
    EXPECT_EQ(chat().back(), "Ann: @" + door().userName() + " ");
    EXPECT_EQ(commentsOf("t101").size(), comments);
}

TEST_F(RunRules, ADueTaskStartsWithItsLineOrQueuesBehindABusyMachine) {
    fake.takes = 1200ms;
    addTask("101", "backlog");
    addTask("102", "backlog", "Feed the cat");
    door().patch("t102", Json{{"botId", "velka"}});
    start();
    parts().hub().publish("board:due", Json{{"taskId", "t101"}, {"reason", "successor"}});
    EXPECT_NE(loop().runs.runOf("t101"), nullptr);
    EXPECT_EQ(chat().front(), "Ann: Starting TASK-101, now that its predecessor is done.");
    // Wrong shapes are ignored.
    parts().hub().publish("board:due", Json{{"taskId", "t102"}, {"reason", "whenever"}});
    parts().hub().publish("board:due", Json{{"taskId", 102}, {"reason", "recurring"}});
    EXPECT_TRUE(loop().waiting.empty());

    parts().hub().publish("board:due", Json{{"taskId", "t102"}, {"reason", "recurring"}});
    EXPECT_EQ(loop().waiting, std::vector<std::string>{"t102"});
    EXPECT_EQ(loop().promised.at("t102"), "velka");
    auto lines = chat();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Starting TASK-102") != std::string::npos; }), 0);
    ASSERT_TRUE(runUntil([&] { return fake.calls.size() == 2; }));
    EXPECT_EQ(fake.calls[1].taskId, "t102");
    EXPECT_EQ(fake.calls[1].botId, "velka") << "the bot it was promised";
}

TEST(RunWords, MinutesRunningAndTheClock) {
    ManualClock clock(parseIso("2026-01-05T10:00:00Z").value());
    const std::int64_t now = toMillis(clock.now());
    struct Case {
        std::int64_t secondsAgo;
        const char* words;
    };
    const Case cases[] = {{-5, "under a minute"}, {29, "under a minute"}, {30, "1 minute"},
                          {89, "1 minute"},       {90, "2 minutes"},      {3600, "60 minutes"}};
    for (const auto& c : cases) {
        runner::Running run{.taskId = "t1", .since = now - c.secondsAgo * 1000};
        EXPECT_EQ(runner::_minutesRunning(clock, &run), c.words) << c.secondsAgo;
    }
    EXPECT_EQ(runner::_minutesRunning(clock, nullptr), "not running");

    // Europe/London in January is UTC.
    const std::pair<const char*, const char*> clocks[] = {{"2026-01-05T15:07:00Z", "3:07 PM"},
                                                          {"2026-01-05T00:30:00Z", "12:30 AM"},
                                                          {"2026-01-05T12:30:00Z", "12:30 PM"},
                                                          {"2026-01-05T09:05:59Z", "9:05 AM"}};
    for (const auto& [iso, words] : clocks) EXPECT_EQ(runner::_clock(toMillis(parseIso(iso).value())), words) << iso;
}

TEST(RunWords, FailureWordsLoseTheirKind) {
    const std::pair<const char*, const char*> cases[] = {{"Bad state: no", "no"},
                                                         {"FormatException: bad", "bad"},
                                                         {"ArgumentError: x", "x"},
                                                         {"Exception: y", "y"},
                                                         {"StateError: z", "z"},
                                                         {"Plain words", "Plain words"}};
    for (const auto& [message, words] : cases) EXPECT_EQ(withoutKind(message), words);
    EXPECT_EQ(runner::_toolSummary(ToolUse{.name = "mail", .input = "", .output = false}), "mail (failed)");
    EXPECT_EQ(runner::_toolSummary(ToolUse{.name = "mail", .input = "to Ann", .output = "sent"}), "to Ann");
    EXPECT_EQ(runner::_toolSummary(ToolUse{.name = "mail", .input = Json::object(), .output = nullptr}), "mail");
}

TEST(RunBrief, ChecksDoesOrTestsAndKeepsThePersonsLastTwelveNotes) {
    Task task;
    task.title = "Water the plants";
    task.body = "All of them.";
    task.implementation = "  With the can. ";
    for (int i = 1; i <= 13; ++i)
        task.comments.push_back(Comment{.author = "Jo", .text = "note " + std::to_string(i),
                                        .at = "2026-01-05T09:0" + std::to_string(i % 10) + ":00.000Z"});
    task.comments.insert(task.comments.begin() + 3, Comment{.author = "Ann", .text = "Picked this up and started work."});
    task.comments.push_back(Comment{.author = "Ann", .text = "run failed: the model said no"});

    const std::string brief = runner::_briefFor(task, false, false);
    EXPECT_EQ(brief.rfind("Water the plants\n\nAll of them.\n\nThe requirements above are written in four sections. "
                          "Do the work under \"What needs doing\" until every line under \"Dev complete when\" is "
                          "true, and stop there",
                          0),
              0u);
    EXPECT_NE(brief.find("\n\nHow it was meant to be done:\nWith the can.\n\nNotes on this task since it was written"),
              std::string::npos);
    EXPECT_EQ(brief.find("note 1\n"), std::string::npos) << "the oldest of thirteen is left out";
    EXPECT_NE(brief.find("work is judged against the requirements as changed:\n- Jo, 2026-01-05 09:02: note 2\n"),
              std::string::npos);
    EXPECT_NE(brief.find("- Jo, 2026-01-05 09:03: note 13"), std::string::npos);
    EXPECT_EQ(brief.find("Picked this up"), std::string::npos);
    EXPECT_EQ(brief.find("the model said no"), std::string::npos);
    EXPECT_EQ(brief.find("Nobody checks this after you"), std::string::npos);

    const std::string checking = runner::_briefFor(task, true, true);
    EXPECT_NE(checking.find("\n\nThis work has already been done by another bot. You are checking it"),
              std::string::npos);
    EXPECT_EQ(checking.find("Nobody checks this after you"), std::string::npos);
    EXPECT_EQ(checking.find("Dev complete when"), std::string::npos);

    Task bare;
    bare.title = "T";
    bare.body = "B";
    const std::string alone = runner::_briefFor(bare, false, true);
    EXPECT_EQ(alone.substr(alone.rfind("\n\n") + 2).rfind("Nobody checks this after you", 0), 0u);
}

}  // namespace run_rules_test
}  // namespace velka
