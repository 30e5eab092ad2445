// The engine as a child process, holding a board whose bots' work goes to a stand-in runner:
// a task moved into a bot's start column starts, a second one waits with its notice, the run
// is recorded in ".run.json", and after the engine is killed mid-run the next start reports
// the interruption on the task, which is still there.
#include "child_process.hpp"
#include "engine_port.hpp"
#include "temp_folder.hpp"

#include "base/json.hpp"
#include "running/run_loop.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace velka {
namespace run_loop_engine_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;

const std::string kClient = std::string(VELKA_TEST_DIR) + "/board_client.py";

// Every conversation line of the board's "work" chat, as stored.
std::string workChat(const std::string& board) {
    std::string all;
    const fs::path folder = fs::path(board) / "messages" / "work";
    if (!fs::exists(folder)) return all;
    for (const auto& entry : fs::directory_iterator(folder)) all += testing::readFile(entry.path().string());
    return all;
}

TEST(RunLoopEngine, StartsQueuesRecordsAndReportsAKilledRun) {
    TempFolder folder;
    const std::string board = folder / "board";
    const std::map<std::string, std::string> environment{
        {"VELKA_MACHINE_ID", "desk"}, {"TZ", "Europe/London"}, {"VELKA_FAKE_RUN_MS", "600000"}};

    Child engine(VELKA_FAKE_RUNNER_SERVER_EXE, {"--data", board, "--port", "0"}, environment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    auto moved = runChild("/usr/bin/python3", {kClient, port, "move"}, {});
    ASSERT_EQ(moved.exitCode, 0) << moved.out << moved.err;
    const auto started = moved.out.find("started after ");
    ASSERT_NE(started, std::string::npos) << moved.out;
    const int ms = std::stoi(moved.out.substr(started + 14));
    // 300 ms after the change, plus the flush of ".run.json" to disk before the run status
    // is announced, which a busy machine can stretch many times: still well before the
    // housekeeping sweep (every 15 s) would have started it, which is what is checked here.
    EXPECT_GE(ms, 250) << moved.out;
    EXPECT_LT(ms, 10000) << moved.out;
    EXPECT_NE(moved.out.find("waiting: [\"t102\"]"), std::string::npos) << moved.out;
    ASSERT_TRUE(engine.waitForOutput("[fake runner] running t101"));

    // The run is on record while it lasts.
    const std::string recordPath = board + "/.run.json";
    ASSERT_TRUE(fs::exists(recordPath));
    const Json record = parseJson(testing::readFile(recordPath));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].at("taskId"), "t101");
    EXPECT_EQ(record[0].at("from"), "todo");
    EXPECT_EQ(record[0].at("machineId"), "desk");
    const std::int64_t since = record[0].at("since").get<std::int64_t>();
    EXPECT_NE(workChat(board).find("TASK-102 is next on desk: it starts when TASK-101 finishes there (under a minute "
                                   "in so far). One task runs at a time on each machine."),
              std::string::npos);

    engine.signal(SIGKILL);
    engine.finish();

    // The next start reports the cut run on its task and puts the task back where it was.
    Child again(VELKA_FAKE_RUNNER_SERVER_EXE, {"--data", board, "--port", "0"}, environment);
    const std::string secondPort = portOf(again);
    ASSERT_FALSE(secondPort.empty()) << again.soFar().err;
    auto shown = runChild("/usr/bin/python3", {kClient, secondPort, "task", "t101"}, {});
    ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    const Json task = parseJson(shown.out.substr(0, shown.out.find('\n')));
    EXPECT_EQ(task.at("columnId"), "todo");
    const std::string words = "Interrupted — the board stopped while this was running (started " +
                              run_loop::_clock(since) + "). Nothing is lost; run it again when ready.";
    EXPECT_EQ(task.at("error"), words);
    EXPECT_EQ(task.at("comments").back().at("text"), words);
    EXPECT_NE(workChat(board).find("TASK-101 was interrupted — the board went down while I was running it."),
              std::string::npos);
    // The cut run's record is gone; a run the new engine has begun since may have its own.
    if (fs::exists(recordPath))
        EXPECT_EQ(testing::readFile(recordPath).find("\"t101\""), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

}  // namespace run_loop_engine_test
}  // namespace velka
