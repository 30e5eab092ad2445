// The run status as the application reads it, from a real engine: velka-server holds a board in
// a temporary folder and works a task through the stand-in Claude Code, which takes a few
// seconds to answer; the application sees the run while it lasts and no run once it is done.
#include "flows/run_status.hpp"

#include "state/board_state.hpp"
#include "state/connection.hpp"

#include "test_paths.hpp"
#include "fake_claude_board.hpp"

#include "another_client.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "state/state_world.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka::app {
namespace runs_now_engine_test {

using testing::askAsAnotherClient;
using testing::Child;
using testing::fakeClaudeEnvironment;
using testing::kDeadlineMs;
using testing::portOf;
using testing::pythonSpeaksWebSockets;
using testing::StateWorld;
using testing::TempFolder;


std::string columnOf(Scope& scope, const std::string& taskId) {
    const auto tasks = scope.read(tasksProvider);
    if (!tasks.value) return "";
    for (const auto& task : *tasks.value)
        if (task.id == taskId) return task.columnId;
    return "";
}

TEST(RunsNowOnTheEngine, ARealRunIsListedWhileItLastsAndDroppedWhenItEnds) {
    if (!pythonSpeaksWebSockets()) GTEST_SKIP() << "Python's websockets package is not installed here.";
    TempFolder folder;
    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"},
                 fakeClaudeEnvironment(folder, "4"));
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;

    StateWorld world;
    world.machine.board = "127.0.0.1:" + port;
    auto scope = world.scope();
    std::vector<RunsNow> seen;
    QObject context;
    auto runs = scope->watch(runsNowProvider, &context, [&](const RunsNow& now) { seen.push_back(now); });
    auto tasks = scope->keep(tasksProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(connectionStatusProvider).state == ConnectionState::connected; },
                                kDeadlineMs))
        << engine.soFar().err;

    const Json task{{"id", "t101"},       {"number", "TASK-101"}, {"title", "Count the mail"},
                    {"body", "How many messages wait?"}, {"categoryId", "work"}, {"columnId", "todo"},
                    {"testingRequired", false}};
    ASSERT_TRUE(askAsAnotherClient(port, Json::array({Json::array({"tasks:create", Json::array({task})})})));

    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(runsNowProvider).runningTasks() == std::vector<std::string>{"t101"}; },
                                kDeadlineMs))
        << engine.soFar().out << engine.soFar().err;
    const RunNow run = scope->read(runsNowProvider).runs.front();
    EXPECT_FALSE(run.botId.empty());
    EXPECT_GE(run.minutes, 0);

    // Done: the run is gone from the status, and the task stands where its bot left it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope->read(runsNowProvider).runs.empty(); }, kDeadlineMs))
        << engine.soFar().err;
    EXPECT_TRUE(QTest::qWaitFor([&] { return columnOf(*scope, "t101") == "done"; }, kDeadlineMs)) << columnOf(*scope, "t101");
    EXPECT_TRUE(scope->read(runsNowProvider).runningTasks().empty());
    // Every reading on the way came from the board's own run status, in order: running, then not.
    const auto firstRunning = std::find_if(seen.begin(), seen.end(), [](const RunsNow& now) { return !now.runs.empty(); });
    ASSERT_NE(firstRunning, seen.end());
    EXPECT_TRUE(std::none_of(seen.begin(), firstRunning, [](const RunsNow& now) { return !now.runs.empty(); }));
    EXPECT_TRUE(seen.back().runs.empty());
}

}  // namespace runs_now_engine_test
}  // namespace velka::app
