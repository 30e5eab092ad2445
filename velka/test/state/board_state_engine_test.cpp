// The application's copy of the board against a real engine: velka-server holds a board in a
// temporary folder, the application's state reaches it through the board named in the
// environment, and another client patches a task.
#include "state/board_state.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"

#include "test_paths.hpp"

#include "another_client.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// What a window shows of each task: its id, title and column, in the list's order.
std::vector<std::string> shownOf(const std::vector<Task>& tasks) {
    std::vector<std::string> out;
    for (const auto& task : tasks) out.push_back(task.id + " " + task.title + " " + task.columnId);
    return out;
}

std::vector<std::string> heldIn(Scope& scope) {
    const auto tasks = scope.read(tasksProvider);
    return tasks.value ? shownOf(*tasks.value) : std::vector<std::string>{};
}

TEST(BoardStateOnTheEngine, AChangeOfOneTaskByAnotherClientIsReadAloneIntoTheListAndOthersReloadIt) {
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
    auto taskNumbered = [](int n, const std::string& title) {
        return Json{{"id", "t" + std::to_string(n)}, {"number", "TASK-" + std::to_string(n)}, {"title", title},
                    {"categoryId", "work"}, {"columnId", "done"}};
    };
    for (int n : {101, 102, 103})
        ASSERT_TRUE(askAsAnotherClient(port, Json::array({Json::array({"tasks:create", Json::array({taskNumbered(n, "Count the mail")})})})));

    StateWorld world;
    world.machine.board = "127.0.0.1:" + port;
    auto scope = world.scope();
    auto tasks = scope->keep(tasksProvider);
    auto bots = scope->keep(botsProvider);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return titleOf(*scope, "t103") == "Count the mail" && !scope->read(tasksProvider).isLoading() &&
                   scope->read(botsProvider).phase == AsyncValue<std::vector<Bot>>::Phase::value;
        },
        kDeadlineMs))
        << engine.soFar().err;
    EXPECT_EQ(scope->read(connectionStatusProvider).state, ConnectionState::connected);
    const auto tasksBuilt = scope->existing(tasksProvider)->builds();
    const auto botsBuilt = scope->existing(botsProvider)->builds();
    auto ask = [&](const std::string& op, Json args) {
        return askAsAnotherClient(port, Json::array({Json::array({op, std::move(args)})}));
    };
    // What the board holds, read whole by a window of its own.
    auto onTheBoard = [&] {
        auto api = scope->read(boardApiProvider);
        auto loading = api->tasks().load(scope->read(boardListsProvider));
        EXPECT_TRUE(QTest::qWaitFor([&] { return loading.isFinished(); }, kDeadlineMs));
        return loading.isFinished() && loading.resultCount() > 0 ? shownOf(loading.result()) : std::vector<std::string>{};
    };

    // A change the board names by its task is read alone and put in its place: the list is not
    // loaded again, and stands as the board holds it.
    struct Step {
        std::string what, op;
        Json args;
        std::function<bool()> shown;
    };
    const std::vector<Step> steps{
        {"a task renamed", "tasks:patch", Json::array({"t102", Json{{"title", "Count the post"}}}),
         [&] { return titleOf(*scope, "t102") == "Count the post"; }},
        {"a task moved", "tasks:patch", Json::array({"t101", Json{{"columnId", "backlog"}}}),
         [&] { return heldIn(*scope).front() == "t101 Count the mail backlog"; }},
        {"a task removed", "tasks:remove", Json::array({"t103"}), [&] { return heldIn(*scope).size() == 2; }},
        {"a task commented on", "tasks:add-comment",
         Json::array({"t102", Json{{"id", "c1"}, {"author", "Sam"}, {"authorType", "user"}, {"text", "Soon"}}}), [&] {
             const auto held = scope->read(tasksProvider).value;
             return held && std::any_of(held->begin(), held->end(),
                                        [](const Task& task) { return task.id == "t102" && task.comments.size() == 1; });
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(ask(step.op, step.args));
        ASSERT_TRUE(QTest::qWaitFor(step.shown, kDeadlineMs));
        EXPECT_EQ(scope->existing(tasksProvider)->builds(), tasksBuilt);
        EXPECT_EQ(heldIn(*scope), onTheBoard());
    }
    EXPECT_EQ(scope->existing(botsProvider)->builds(), botsBuilt);

    // A task new to the window takes its place in the board's order: the list is loaded again.
    ASSERT_TRUE(ask("tasks:create", Json::array({taskNumbered(104, "Water the plants")})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleOf(*scope, "t104") == "Water the plants"; }, kDeadlineMs));
    EXPECT_EQ(scope->existing(tasksProvider)->builds(), tasksBuilt + 1);
    EXPECT_EQ(heldIn(*scope), onTheBoard());

    // So does a change that names no one task.
    ASSERT_TRUE(ask("tasks:save", Json::array({Json::array({taskNumbered(105, "Only this")})})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldIn(*scope) == std::vector<std::string>{"t105 Only this done"}; }, kDeadlineMs));
    EXPECT_EQ(scope->existing(tasksProvider)->builds(), tasksBuilt + 2);
    EXPECT_EQ(scope->existing(botsProvider)->builds(), botsBuilt);
}

}  // namespace board_state_engine_test
}  // namespace velka::app
