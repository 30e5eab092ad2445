// The application's copy of the board against a real engine: velka-server holds a board in a
// temporary folder, the application's state reaches it through the board named in the
// environment, and another client patches a task.
#include "state/board_state.hpp"

#include "test_paths.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace velka::app {
namespace board_state_engine_test {

using testing::Child;
using testing::kDeadlineMs;
using testing::portOf;
using testing::runChild;
using testing::StateWorld;
using testing::TempFolder;

const std::string kPython = "/usr/bin/python3";

std::string boardClientScript() { return std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/board_client.py"; }

bool pythonSpeaksWebSockets() { return runChild(kPython, {"-c", "import websockets"}, {}).exitCode == 0; }

// Sends each [op, args] through another client, as this machine; true when all answered.
bool ask(const std::string& port, const Json& requests) {
    const auto result = runChild(kPython, {boardClientScript(), port, "ask", requests.dump()}, {});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result.exitCode == 0 && result.out.find("\"ok\": false") == std::string::npos;
}

std::string titleOf(Scope& scope, const std::string& taskId) {
    const auto tasks = scope.read(tasksProvider);
    if (!tasks.value) return "";
    for (const auto& task : *tasks.value)
        if (task.id == taskId) return task.title;
    return "";
}

TEST(BoardStateOnTheEngine, ATaskPatchedByAnotherClientReloadsTheTasksOnceAndTheBotsNot) {
    if (!pythonSpeaksWebSockets()) GTEST_SKIP() << "Python's websockets package is not installed here.";
    TempFolder folder;
    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"},
                 {{"VELKA_MACHINE_ID", "desk"},
                  {"HOME", folder / "home"},
                  {"PATH", "/usr/bin:/bin"},
                  {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                  {"TZ", "UTC"}});
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;
    const Json task{{"id", "t101"},       {"number", "TASK-101"}, {"title", "Count the mail"},
                    {"categoryId", "work"}, {"columnId", "done"}};
    ASSERT_TRUE(ask(port, Json::array({Json::array({"tasks:create", Json::array({task})})})));

    StateWorld world;
    world.machine.board = "127.0.0.1:" + port;
    auto scope = world.scope();
    auto tasks = scope->keep(tasksProvider);
    auto bots = scope->keep(botsProvider);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return titleOf(*scope, "t101") == "Count the mail" && !scope->read(tasksProvider).isLoading() &&
                   scope->read(botsProvider).phase == AsyncValue<std::vector<Bot>>::Phase::value;
        },
        kDeadlineMs))
        << engine.soFar().err;
    EXPECT_EQ(scope->read(connectionStatusProvider).state, ConnectionState::connected);
    const auto tasksBuilt = scope->existing(tasksProvider)->builds();
    const auto botsBuilt = scope->existing(botsProvider)->builds();

    ASSERT_TRUE(ask(port, Json::array({Json::array({"tasks:patch", Json::array({"t101", Json{{"title", "Count the post"}}})})})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleOf(*scope, "t101") == "Count the post"; }, kDeadlineMs));
    EXPECT_EQ(scope->existing(tasksProvider)->builds(), tasksBuilt + 1);
    EXPECT_EQ(scope->existing(botsProvider)->builds(), botsBuilt);
}

}  // namespace board_state_engine_test
}  // namespace velka::app
