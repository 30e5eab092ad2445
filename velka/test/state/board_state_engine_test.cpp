// The application's copy of the board against a real engine: velka-server holds a board in a
// temporary folder, the application's state reaches it through the board named in the
// environment, and another client patches a task.
#include "state/board_state.hpp"

#include "test_paths.hpp"

#include "another_client.hpp"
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

using testing::askAsAnotherClient;
using testing::Child;
using testing::kDeadlineMs;
using testing::portOf;
using testing::pythonSpeaksWebSockets;
using testing::StateWorld;
using testing::TempFolder;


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
    ASSERT_TRUE(askAsAnotherClient(port, Json::array({Json::array({"tasks:create", Json::array({task})})})));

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

    ASSERT_TRUE(askAsAnotherClient(port, Json::array({Json::array({"tasks:patch", Json::array({"t101", Json{{"title", "Count the post"}}})})})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleOf(*scope, "t101") == "Count the post"; }, kDeadlineMs));
    EXPECT_EQ(scope->existing(tasksProvider)->builds(), tasksBuilt + 1);
    EXPECT_EQ(scope->existing(botsProvider)->builds(), botsBuilt);
}

}  // namespace board_state_engine_test
}  // namespace velka::app
