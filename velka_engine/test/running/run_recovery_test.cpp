// Runs cut short by the engine's stop: what ".run.json" keeps, what the next start reports,
// a damaged record set aside, and a randomized sequence of runs and crashes that loses no task.
#include "running/run_loop_fixture.hpp"

#include "base/iso_time.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace velka {
namespace run_recovery_test {

using namespace std::chrono_literals;
using testing::RunLoopTest;
using testing::readFile;
using testing::writeFile;
namespace runner = run_loop;
using testing::finishedWork;

using RunRecovery = RunLoopTest;

// 15:07 local time (the tests run in Europe/London: GMT in January).
const std::int64_t kAtSevenPastThree = toMillis(parseIso("2026-01-05T15:07:00Z").value());

TEST_F(RunRecovery, ARecordedRunGoesBackWhereItCameFromWithItsStartTime) {
    addTask("101", "progress");
    addTask("102", "progress", "Feed the cat");  // no record: back to its bot's start column
    door().patch("t102", Json{{"botId", "ann"}});
    addTask("103", "progress", "Watch the door");
    door().patch("t103", Json{{"watch", "door"}});  // watches a page: left alone
    door().setBotState("ann", BotState::working);
    writeFile(runner::_recordPath(folder.dir.str()), R"([{"taskId":"t101","botId":"ann","since":)" +
                                         std::to_string(kAtSevenPastThree) +
                                         R"(,"from":"review","machineId":"here"},{"taskId":"gone"}])");
    start();

    const std::string words =
        "Interrupted — the board stopped while this was running (started 3:07 PM). Nothing is lost; run it again "
        "when ready.";
    const Task first = taskNow("t101");
    EXPECT_EQ(first.columnId, "review");
    EXPECT_EQ(first.error, words);
    EXPECT_EQ(commentsOf("t101"), std::vector<std::string>{"Ann: " + words});
    EXPECT_EQ(chat(), std::vector<std::string>{
                          "Ann: TASK-101 was interrupted — the board went down while I was running it. Ask me to run "
                          "it again, or move it back to Start."});

    const std::string plain =
        "Interrupted — the board stopped while this was running. Nothing is lost; run it again when ready.";
    EXPECT_EQ(taskNow("t102").columnId, "todo");
    EXPECT_EQ(taskNow("t102").error, plain);
    EXPECT_EQ(commentsOf("t102"), std::vector<std::string>{"Ann: " + plain});
    EXPECT_EQ(taskNow("t103").columnId, "progress");
    EXPECT_EQ(taskNow("t103").error, "");
    EXPECT_EQ(door().bots()[1].state, BotState::idle);
    EXPECT_FALSE(recordExists());

    // The errors keep both out of the sweeps that follow.
    runFor(1800ms);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(RunRecovery, ADamagedRecordIsSetAsideWithAWarningAndTheStartGoesOn) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut short by a crash", R"([{"taskId":"t101","botId":"an)"},
        {"a field of the wrong type", R"([{"taskId":"t101","botId":7}])"},
        {"not text at all", std::string("\xff\xfe\x00\x01", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        crash();
        folder.warned.clear();
        door().remove("t101");
        addTask("101", "progress");
        std::filesystem::remove(runner::_recordPath(folder.dir.str()) + ".invalid");
        writeFile(runner::_recordPath(folder.dir.str()), c.bytes);
        start();
        EXPECT_FALSE(recordExists());
        EXPECT_EQ(readFile(runner::_recordPath(folder.dir.str()) + ".invalid"), c.bytes);
        ASSERT_EQ(folder.warned.size(), 1u);
        EXPECT_EQ(folder.warned[0].rfind(".run.json was invalid (", 0), 0u) << folder.warned[0];
        // Without a readable record the task in progress still comes back, not lost.
        EXPECT_EQ(taskNow("t101").columnId, "todo");
        EXPECT_EQ(taskNow("t101").error.rfind("Interrupted — the board stopped", 0), 0u);
        loop().stopRunner();
    }
}

TEST_F(RunRecovery, TheRecordReaderTakesDefaultsAndRefusesWrongTypes) {
    const std::int64_t now = 1'700'000'000'000;
    auto read = [&](const char* json) { return runner::Running::fromJson(parseJson(json), now); };
    EXPECT_EQ(read(R"({"taskId":"t1"})"), (runner::Running{.taskId = "t1", .botId = "", .since = now, .from = "todo"}));
    EXPECT_EQ(read(R"({"taskId":"t1","since":12.9,"from":"review","botId":"b","machineId":"m"})"),
              (runner::Running{.taskId = "t1", .botId = "b", .since = 12, .from = "review", .machineId = "m"}));
    EXPECT_EQ(read(R"({"taskId":"t1","since":"12"})")->since, now);
    EXPECT_FALSE(read(R"({"taskId":7})"));
    EXPECT_FALSE(read(R"(["t1"])"));
    EXPECT_THROW(read(R"({"taskId":"t1","from":3})"), std::exception);
    EXPECT_EQ(dumpCompact(runner::Running{.taskId = "t1", .botId = "b", .since = 5, .from = "todo", .machineId = "m"}
                              .toJson()),
              R"({"taskId":"t1","botId":"b","since":5,"from":"todo","machineId":"m"})");
}

// A fixed-seed sequence of moves, runs of different lengths and outcomes, and crashes at any
// moment (the event loop and everything in memory dropped, the board read again from disk):
// after each restart no task is lost, none is left "in progress", and every run the crash
// cut short is reported on its task with its start time.
TEST_F(RunRecovery, RandomRunsAndCrashesLoseNoTask) {
    std::mt19937 random(20261214);
    std::set<std::string> tasks;
    int number = 101;
    start();
    for (int step = 0; step < 40; ++step) {
        const int choice = static_cast<int>(random() % 10);
        if (choice < 4) {
            const std::string n = std::to_string(number++);
            addTask(n, random() % 3 == 0 ? "backlog" : "todo");
            tasks.insert("t" + n);
        } else if (choice < 6 && !tasks.empty()) {
            auto it = tasks.begin();
            std::advance(it, random() % tasks.size());
            door().patch(*it, Json{{"columnId", "todo"}, {"error", ""}});
        } else if (choice == 6) {
            fake.results.push_back(TaskResult::failed("no luck"));
        } else if (choice < 9) {
            fake.takes = std::chrono::milliseconds(100 + random() % 1500);
            runFor(std::chrono::milliseconds(200 + random() % 1500));
        } else {
            // A crash: what ran is in ".run.json" only.
            std::map<std::string, runner::Running> cut;
            for (const auto& [machine, run] : loop().runs.running) cut[run.taskId] = run;
            crash();
            start();
            for (const auto& id : tasks) {
                SCOPED_TRACE("step " + std::to_string(step) + " task " + id);
                auto task = door().task(id);
                ASSERT_TRUE(task.has_value()) << "lost";
                EXPECT_NE(task->columnId, "progress");
                if (auto found = cut.find(id); found != cut.end()) {
                    EXPECT_EQ(task->columnId, found->second.from);
                    EXPECT_EQ(task->error, "Interrupted — the board stopped while this was running (started " +
                                               runner::_clock(found->second.since) +
                                               "). Nothing is lost; run it again when ready.");
                }
            }
            EXPECT_FALSE(recordExists());
        }
        // ".run.json" names exactly the runs in progress.
        std::set<std::string> running;
        for (const auto& [machine, run] : loop().runs.running) running.insert(run.taskId);
        std::set<std::string> recorded;
        if (recordExists())
            for (const auto& entry : readJson(runner::_recordPath(folder.dir.str()))) recorded.insert(entry.at("taskId").get<std::string>());
        EXPECT_EQ(recorded, running) << "step " << step;
        EXPECT_LE(running.size(), 1u) << "one run per machine";
    }
    EXPECT_EQ(door().tasks().size(), tasks.size());
}

}  // namespace run_recovery_test
}  // namespace velka
