// A change of named tasks that the board announces reaches the window as that change alone: the
// shown tasks follow it where they hold it, without being built again, and each column's model
// tells the rows of those tasks; whatever the sequence of changes, the columns stand as a window
// that reads the whole board anew shows them.
#include "state/board_state.hpp"

#include "api/app_board_client.hpp"
#include "flows/board_flows.hpp"
#include "models/list_feeds.hpp"
#include "state/chat_state.hpp"

#include "fake_board_client.hpp"
#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace velka::app {
namespace task_changes_test {

using testing::FakeAnswer;
using testing::FakeBoard;
using testing::kDeadlineMs;
using testing::StateWorld;

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

const std::vector<std::string> kColumns = {"todo", "progress", "done"};

// The tasks as the board keeps them, in its order; "tasks:load" reads them whole, or the one
// task its id names.
struct HeldTasks {
    std::mutex mutex;
    std::vector<Json> tasks;

    void serve(FakeBoard& board) {
        board.script([this](const std::string& op, const Json& args) -> std::optional<FakeAnswer> {
            if (op != "tasks:load") return std::nullopt;
            std::lock_guard lock(mutex);
            FakeAnswer answer;
            answer.kind = FakeAnswer::Kind::value;
            answer.value = Json::array();
            const bool one = args.is_array() && !args.empty() && args[0].is_string();
            for (const auto& task : tasks)
                if (!one || task.at("id") == args[0]) answer.value.push_back(task);
            return answer;
        });
    }
    void change(const std::function<void(std::vector<Json>&)>& edit) {
        std::lock_guard lock(mutex);
        edit(tasks);
    }
    std::vector<Json> copy() {
        std::lock_guard lock(mutex);
        return tasks;
    }
};

// The larger number first; tasks whose numbers have no digits, or the same, rank alike.
bool numberedAbove(const Task& a, const Task& b) {
    return taskDigits(a.number).value_or(0) > taskDigits(b.number).value_or(0);
}

// A window on the board: the category "work" shown, a model per column in number order, and one
// more of the first column in the board's order.
struct Window {
    StateWorld world;
    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
    std::unique_ptr<Scope> scope;
    std::map<std::string, std::unique_ptr<TaskListModel>> columns;
    TaskListModel inBoardOrder;
    std::vector<Subscription> feeds;

    explicit Window(HeldTasks& held) {
        held.serve(*board);
        scope = world.scope();
        scope->overrideWith(boardClientProvider,
                            FutureProvider<std::shared_ptr<AppBoardClient>>::with([board = board](Ref&) {
                                return testing::settledWith(std::make_shared<AppBoardClient>(board->maker()));
                            }));
        scope->notifier(currentBoardProvider).show("work");
        for (const auto& id : kColumns) {
            auto& model = *columns.emplace(id, std::make_unique<TaskListModel>()).first->second;
            feeds.push_back(feedTasksOfColumn(*scope, model, id, numberedAbove));
        }
        feeds.push_back(feedTasksOfColumn(*scope, inBoardOrder, kColumns.front()));
    }
    ~Window() {
        feeds.clear();
        scope.reset();
    }

    int loads() const {
        int count = 0;
        for (const auto& sent : board->sent()) count += sent.op == "tasks:load";
        return count;
    }
    std::uint64_t shownBuilds() const { return scope->existing(shownTasksProvider)->builds(); }
    // The tasks as the window holds them now, none while they load.
    const std::vector<Task>* held() const {
        const auto& state = scope->container(tasksProvider).state();
        return state.isLoading() || !state.value ? nullptr : &*state.value;
    }
};

// What a column shows of each task, in order: "id number title".
std::vector<std::string> rowsOf(const std::vector<Task>& tasks) {
    std::vector<std::string> rows;
    for (const auto& task : tasks) rows.push_back(task.id + " " + task.number + " " + task.title);
    return rows;
}

std::string text(const Json& json, const char* key) { return json.at(key).get<std::string>(); }

// The rows a column of "work" shows of the board as kept, worked out from the stored maps.
std::vector<std::string> expectedRows(const std::vector<Json>& board, const std::string& column, bool byNumber) {
    std::vector<Task> in;
    for (const auto& json : board)
        if (json.at("categoryId") == "work" && json.at("columnId") == column)
            in.push_back(Task{.id = text(json, "id"), .number = text(json, "number"), .title = text(json, "title")});
    if (byNumber) std::stable_sort(in.begin(), in.end(), numberedAbove);
    return rowsOf(in);
}

// Whether the window holds the board as kept: the same tasks, in the same order, as stored.
bool holdsBoard(const Window& window, const std::vector<Json>& board) {
    const auto* held = window.held();
    if (!held || held->size() != board.size()) return false;
    for (std::size_t i = 0; i < board.size(); ++i) {
        const Task& task = (*held)[i];
        const Json& json = board[i];
        if (task.id != text(json, "id") || task.title != text(json, "title") || task.number != text(json, "number") ||
            task.columnId != text(json, "columnId") || task.categoryId != text(json, "categoryId"))
            return false;
    }
    return true;
}

Json storedMap(int n, std::mt19937& random) {
    const std::string number = random() % 6 == 0 ? "DRAFT" : "TASK-" + std::to_string(1 + random() % 40);
    return Json{{"id", "t" + std::to_string(n)},
                {"number", number},
                {"title", "Task " + std::to_string(n)},
                {"categoryId", random() % 4 == 0 ? "home" : "work"},
                {"columnId", kColumns[random() % kColumns.size()]}};
}

// Every structural signal of a model, counted; data changes kept with their rows.
struct ModelSignals {
    explicit ModelSignals(TaskListModel& model)
        : changed(&model, &QAbstractItemModel::dataChanged), inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved), moved(&model, &QAbstractItemModel::rowsMoved),
          reset(&model, &QAbstractItemModel::modelReset) {}
    int structural() const { return int(inserted.count() + removed.count() + moved.count() + reset.count()); }
    QSignalSpy changed, inserted, removed, moved, reset;
};

TEST(TaskChanges, ARenamedTaskIsToldToItsOneRowWithoutBuildingTheShownListAgain) {
    HeldTasks board;
    for (int n = 1; n <= 6; ++n)
        board.tasks.push_back(Json{{"id", "t" + std::to_string(n)},
                                   {"number", "TASK-" + std::to_string(n)},
                                   {"title", "Task " + std::to_string(n)},
                                   {"categoryId", "work"},
                                   {"columnId", n % 2 ? "todo" : "done"}});
    Window window(board);
    ASSERT_TRUE(waitFor([&] { return window.columns["todo"]->rowCount() == 3 && window.columns["done"]->rowCount() == 3; }));
    const auto builds = window.shownBuilds();
    const int loads = window.loads();
    std::vector<std::string> touched;
    auto watch = window.scope->watch(shownTasksProvider, window.scope.get(), [&](const std::vector<Task>&) {
        const auto* keys = window.scope->existing(shownTasksProvider)->touched();
        touched = keys ? *keys : std::vector<std::string>{"the whole list"};
    });
    ModelSignals todo(*window.columns["todo"]), done(*window.columns["done"]);

    board.change([](std::vector<Json>& tasks) { tasks[2]["title"] = "Task 3, renamed"; });
    window.board->publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}, {"id", "t3"}});
    ASSERT_TRUE(waitFor([&] { return window.columns["todo"]->at(1).title == "Task 3, renamed"; }));

    EXPECT_EQ(window.loads(), loads + 1) << "only the one task is read";
    EXPECT_EQ(window.shownBuilds(), builds) << "the shown tasks follow the change where they hold it";
    EXPECT_EQ(touched, std::vector<std::string>{"t3"});
    ASSERT_EQ(todo.changed.count(), 1);
    EXPECT_EQ(todo.changed.front()[0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(todo.changed.front()[1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(todo.structural(), 0);
    EXPECT_EQ(done.changed.count() + done.structural(), 0);
}

TEST(TaskChanges, AMovedTaskLeavesItsRowAndComesInWhereItsNumberPlacesItWithNoOtherRowTouched) {
    HeldTasks board;
    const std::vector<std::pair<std::string, std::string>> placed = {
        {"TASK-9", "todo"}, {"TASK-120", "todo"}, {"TASK-101", "done"}, {"TASK-200", "done"}, {"TASK-7", "done"}};
    for (std::size_t i = 0; i < placed.size(); ++i)
        board.tasks.push_back(Json{{"id", "t" + std::to_string(i)},
                                   {"number", placed[i].first},
                                   {"title", placed[i].first},
                                   {"categoryId", "work"},
                                   {"columnId", placed[i].second}});
    Window window(board);
    ASSERT_TRUE(waitFor([&] { return window.columns["todo"]->rowCount() == 2 && window.columns["done"]->rowCount() == 3; }));
    ModelSignals todo(*window.columns["todo"]), done(*window.columns["done"]);

    // TASK-120 goes to "done", between TASK-200 and TASK-101.
    board.change([](std::vector<Json>& tasks) { tasks[1]["columnId"] = "done"; });
    window.board->publish("board:changed", Json{{"family", "tasks"}, {"id", "t1"}});
    ASSERT_TRUE(waitFor([&] { return window.columns["done"]->rowCount() == 4; }));

    EXPECT_EQ(rowsOf(window.columns["todo"]->items()), std::vector<std::string>{"t0 TASK-9 TASK-9"});
    EXPECT_EQ(rowsOf(window.columns["done"]->items()),
              (std::vector<std::string>{"t3 TASK-200 TASK-200", "t1 TASK-120 TASK-120", "t2 TASK-101 TASK-101",
                                        "t4 TASK-7 TASK-7"}));
    ASSERT_EQ(todo.removed.count(), 1);
    EXPECT_EQ(todo.removed.front()[1].toInt(), 0);
    ASSERT_EQ(done.inserted.count(), 1);
    EXPECT_EQ(done.inserted.front()[1].toInt(), 1);
    EXPECT_EQ(todo.structural() + todo.changed.count(), 1);
    EXPECT_EQ(done.structural() + done.changed.count(), 1);
}

// What the chat can open keeps its keys through a renamed task, and loses the one of a removed task.
TEST(TaskChanges, WhatTheChatCanOpenIsBuiltAgainOnlyWhenATaskComesOrGoes) {
    HeldTasks board;
    for (int n = 1; n <= 3; ++n)
        board.tasks.push_back(Json{{"id", "t" + std::to_string(n)},
                                   {"number", "TASK-" + std::to_string(n)},
                                   {"title", "Task " + std::to_string(n)},
                                   {"categoryId", "work"},
                                   {"columnId", "todo"}});
    Window window(board);
    auto kept = window.scope->keep(openableProvider);
    ASSERT_TRUE(waitFor([&] { return window.scope->read(openableProvider).count("task:t3") == 1; }));
    const auto builds = window.scope->existing(openableProvider)->builds();

    board.change([](std::vector<Json>& tasks) { tasks[0]["title"] = "Task 1, renamed"; });
    window.board->publish("board:changed", Json{{"family", "tasks"}, {"id", "t1"}});
    ASSERT_TRUE(waitFor([&] { return window.columns["todo"]->rowOf("t1") >= 0 &&
                                     window.columns["todo"]->at(window.columns["todo"]->rowOf("t1")).title == "Task 1, renamed"; }));
    EXPECT_EQ(window.scope->existing(openableProvider)->builds(), builds);

    board.change([](std::vector<Json>& tasks) { tasks.erase(tasks.begin() + 2); });
    window.board->publish("board:changed", Json{{"family", "tasks"}, {"id", "t3"}});
    ASSERT_TRUE(waitFor([&] { return window.scope->read(openableProvider).count("task:t3") == 0; }));
    EXPECT_EQ(window.scope->read(openableProvider).count("task:t1"), 1u);
    EXPECT_EQ(window.scope->read(openableProvider).count("task:t2"), 1u);
}

// Random renames, moves, renumberings (ties among them), category changes, removals and new
// tasks, each announced with its id: after each, every column stands as the board says, in
// number order (alike numbers in the board's order); at the end a new window reading the whole
// board shows the same rows.
TEST(TaskChanges, ARandomRunOfNamedChangesLeavesTheColumnsAsAFreshWindowReadsThem) {
    std::mt19937 random(20261217);
    HeldTasks board;
    int made = 0;
    for (; made < 30; ++made) board.tasks.push_back(storedMap(made, random));
    Window window(board);
    auto columnsMatch = [&](const Window& shown, const std::vector<Json>& kept) {
        for (const auto& id : kColumns)
            if (rowsOf(shown.columns.at(id)->items()) != expectedRows(kept, id, true)) return false;
        return rowsOf(shown.inBoardOrder.items()) == expectedRows(kept, kColumns.front(), false);
    };
    ASSERT_TRUE(waitFor([&] { return holdsBoard(window, board.copy()) && columnsMatch(window, board.copy()); }));

    for (int step = 0; step < 150; ++step) {
        std::string id;
        const int kind = int(random() % 6);
        board.change([&](std::vector<Json>& tasks) {
            if (kind == 5 || tasks.empty()) {
                tasks.push_back(storedMap(made++, random));
                id = text(tasks.back(), "id");
                return;
            }
            const std::size_t at = random() % tasks.size();
            Json& task = tasks[at];
            id = text(task, "id");
            switch (kind) {
            case 0: task["title"] = "Renamed at " + std::to_string(step); break;
            case 1: task["columnId"] = kColumns[random() % kColumns.size()]; break;
            case 2: task["number"] = storedMap(0, random)["number"]; break;
            case 3: task["categoryId"] = task["categoryId"] == "work" ? "home" : "work"; break;
            case 4: tasks.erase(tasks.begin() + std::ptrdiff_t(at)); break;
            }
        });
        const int loads = window.loads();
        window.board->publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}, {"id", id}});
        const auto kept = board.copy();
        ASSERT_TRUE(waitFor([&] { return window.loads() > loads && holdsBoard(window, kept); })) << "step " << step;
        ASSERT_TRUE(columnsMatch(window, kept)) << "step " << step << ", change " << kind << " of " << id;
    }

    Window fresh(board);
    ASSERT_TRUE(waitFor([&] { return holdsBoard(fresh, board.copy()); }));
    for (const auto& id : kColumns)
        EXPECT_EQ(rowsOf(window.columns.at(id)->items()), rowsOf(fresh.columns.at(id)->items())) << id;
    EXPECT_EQ(rowsOf(window.inBoardOrder.items()), rowsOf(fresh.inBoardOrder.items()));
}

}  // namespace task_changes_test
}  // namespace velka::app
