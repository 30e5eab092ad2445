// The run loop on a real event loop over a board in a temporary folder, with a stand-in
// runner: what starts when, what waits, what the person is told and in which order, what
// ".run.json" holds, and what a restart reports.
#include "running/run_loop_fixture.hpp"

#include "base/iso_time.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velka {
namespace run_loop_test {

using namespace std::chrono_literals;
using testing::RunLoopTest;
namespace runner = run_loop;
using testing::finishedWork;

using RunLoop = RunLoopTest;

TEST_F(RunLoop, ATaskMovedIntoABotsStartColumnStartsAboutThreeHundredMsLater) {
    addTask("101", "backlog");
    start();
    runFor(1700ms);  // past the first sweep: nothing starts in a column where no bot starts
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(taskNow("t101").columnId, "backlog");

    const auto moved = std::chrono::steady_clock::now();
    door().patch("t101", Json{{"columnId", "todo"}});
    std::chrono::steady_clock::time_point claimed{};
    ASSERT_TRUE(runUntil([&] {
        if (claimed == std::chrono::steady_clock::time_point{} && loop().runs.runOf("t101"))
            claimed = std::chrono::steady_clock::now();
        return !fake.calls.empty();
    }));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(claimed - moved).count();
    EXPECT_GE(waited, 280);
    // Room for a loaded machine, yet far below the 15-second sweep that would start it otherwise.
    EXPECT_LE(waited, 3000);
    EXPECT_EQ(fake.calls[0].botId, "ann");
    EXPECT_TRUE(fake.calls[0].recorded) << ".run.json names the task while it runs";
}

TEST_F(RunLoop, ARunTellsTheBoardInOrderAndLandsInTheDoneColumn) {
    addTask("101", "todo");
    start();
    ASSERT_TRUE(runUntil([&] { return !fake.calls.empty(); }));
    EXPECT_TRUE(recordExists());
    EXPECT_EQ(taskNow("t101").columnId, "progress");
    EXPECT_EQ(door().bots()[1].state, BotState::working);
    ASSERT_TRUE(runUntil([&] { return !loop().runs.runOf("t101"); }));

    const Task done = taskNow("t101");
    EXPECT_EQ(done.columnId, "done");
    EXPECT_EQ(done.error, "");
    EXPECT_EQ(done.botId, "ann");
    EXPECT_TRUE(done.lastRunAt.has_value());
    EXPECT_FALSE(recordExists());
    EXPECT_EQ(door().bots()[1].state, BotState::idle);
    EXPECT_EQ(commentsOf("t101"), (std::vector<std::string>{
                                      "Ann: Picked this up and started work.",
                                      "Ann: Watered them all",
                                      "Ann: Used: the ferns",
                                  }));
    EXPECT_EQ(chat(), (std::vector<std::string>{
                          "Ann: Picking up TASK-101: Water the plants",
                          "Ann: Watered them all",
                          "Ann: Finished TASK-101. [1 tool call]",
                      }));
    // The bot with nobody testing after it is told to test its own work.
    EXPECT_EQ(fake.calls[0].instruction.rfind("Water the plants\n\nAll of them.\n\nThe requirements above", 0), 0u);
    EXPECT_NE(fake.calls[0].instruction.find("Nobody checks this after you"), std::string::npos);
}

TEST_F(RunLoop, ASecondTaskForTheSameMachineWaitsWithOneNoticeThenStarts) {
    fake.takes = 1500ms;
    addTask("101", "todo");
    addTask("102", "todo", "Feed the cat");
    start();
    ASSERT_TRUE(runUntil([&] { return !fake.calls.empty(); }));
    // More changes make more sweeps; the person is told once.
    const auto swept = loop().sweeps;
    door().patch("t102", Json{{"body", "Twice a day."}});
    ASSERT_TRUE(runUntil([&] { return loop().sweeps > swept; }));
    const std::string notice =
        "Velka: TASK-102 is next on here: it starts when TASK-101 finishes there (under a minute in so far). "
        "One task runs at a time on each machine.";
    auto lines = chat();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(loop().status().at("waiting"), Json::array({"t102"}));
    EXPECT_EQ(fake.calls.size(), 1u);

    ASSERT_TRUE(runUntil([&] { return fake.calls.size() == 2; }));
    EXPECT_EQ(fake.calls[1].taskId, "t102");
    EXPECT_EQ(loop().status().at("waiting"), Json::array());
    ASSERT_TRUE(runUntil([&] { return !loop().runs.runOf("t102"); }));
    EXPECT_EQ(taskNow("t101").columnId, "done");
    EXPECT_EQ(taskNow("t102").columnId, "done");
}

TEST_F(RunLoop, AFailedRunSaysWhyEverywhereAndGoesBackToTheChiefsStartColumn) {
    TaskOutcome failedBlank = finishedWork("First line of it\nsecond line");
    failedBlank.failed = true;
    TaskOutcome noTasks;
    noTasks.kind = Kind::tasks;
    noTasks.tasks = std::vector<ProposedTask>{};
    struct Case {
        const char* label;
        TaskResult result;
        std::string words;
    };
    const Case cases[] = {
        {"the runner's error", TaskResult::failed("Bad state: the model said no"), "the model said no"},
        {"neither outcome nor error", TaskResult{}, "the work did not get done"},
        {"failed with a blank error", TaskResult::succeeded(failedBlank), "First line of it"},
        {"tasks without a list", TaskResult::succeeded(noTasks), "The bot returned no server and no skill."},
    };
    start();
    int n = 101;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string number = std::to_string(n++);
        fake.results.push_back(c.result);
        addTask(number, "todo");
        ASSERT_TRUE(runUntil([&] { return loop().runs.runOf("t" + number) != nullptr; }));
        ASSERT_TRUE(runUntil([&] { return !loop().runs.runOf("t" + number); }));
        const Task failed = taskNow("t" + number);
        EXPECT_EQ(failed.error, c.words);
        EXPECT_EQ(failed.columnId, "todo");
        EXPECT_EQ(commentsOf("t" + number).back(), "Ann: Run failed: " + c.words);
        EXPECT_EQ(chat().back(), "Ann: TASK-" + number + " failed: " + c.words);
    }
    // A task with an error stays out of later sweeps.
    runFor(1000ms);
    EXPECT_EQ(fake.calls.size(), 4u);
}

TEST_F(RunLoop, ABurstOfChangesSweepsOncePerWindowNotOncePerChange) {
    start();
    ASSERT_TRUE(runUntil([this] { return loop().sweeps > 0; }));  // the first sweep
    const auto before = loop().sweeps;

    // 200 changes at once: one sweep, and no more in the windows after it.
    for (int i = 0; i < 200; ++i) parts().hub().publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}});
    ASSERT_TRUE(runUntil([&] { return loop().sweeps > before; }));
    runFor(600ms);
    EXPECT_EQ(loop().sweeps - before, 1);

    // 200 changes spread over about 900 ms: one sweep for each 300 ms window.
    const auto spread = loop().sweeps;
    boost::asio::steady_timer tick(io());
    int sent = 0;
    std::function<void()> next = [&] {
        parts().hub().publish("board:changed", Json{{"family", sent % 2 ? "bots" : "tasks"}, {"op", "x"}});
        if (++sent == 200) return;
        tick.expires_after(4500us);
        tick.async_wait([&](const boost::system::error_code&) { next(); });
    };
    const auto began = std::chrono::steady_clock::now();
    next();
    ASSERT_TRUE(runUntil([&] { return sent == 200; }));
    const auto took = std::chrono::steady_clock::now() - began;
    runFor(400ms);  // the window the last change opened
    const auto sweeps = loop().sweeps - spread;
    // One sweep per 300 ms window the changes spanned (however long a busy machine took to
    // send them), never one per change.
    const auto windows = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 300;
    EXPECT_GE(sweeps, 3);
    EXPECT_LE(sweeps, windows + 2);
    EXPECT_LT(sweeps, 20);

    // Changes of other families sweep nothing.
    const auto quiet = loop().sweeps;
    parts().hub().publish("board:changed", Json{{"family", "messages"}, {"op", "messages:server"}});
    parts().hub().publish("board:changed", Json::array({"tasks"}));
    runFor(500ms);
    EXPECT_EQ(loop().sweeps, quiet);
}

}  // namespace run_loop_test
}  // namespace velka
