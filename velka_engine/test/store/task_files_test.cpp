// Tasks that share a number: whatever creates, renumbers, patches and removes answered, the
// tasks folder reads back as the board in memory, before and after a restart.
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"

#include "cached_board_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velka::testing {
namespace task_files_test {

namespace fs = std::filesystem;
using namespace board_api;

SentTask newTask(std::string id, std::string number, std::string title = "") {
    return SentTask{.task = {.id = std::move(id), .number = std::move(number), .categoryId = "work", .title = std::move(title), .columnId = "todo"}};
}

std::vector<TaskRecord> sortedById(std::vector<TaskRecord> tasks) {
    std::stable_sort(tasks.begin(), tasks.end(), [](const TaskRecord& a, const TaskRecord& b) {
        return a.id != b.id ? a.id < b.id : a.toJson().dump() < b.toJson().dump();
    });
    return tasks;
}

// Every task file of the folder as written, read without the store's help.
std::vector<TaskRecord> tasksOnDisk(BoardFolder& board) {
    std::vector<TaskRecord> tasks;
    for (const auto& entry : fs::directory_iterator(layout::tasksRoot(board.dir.str()))) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".json") || name.starts_with(".")) continue;
        tasks.push_back(TaskRecord::fromJson(readJson(entry.path().string())));
    }
    return sortedById(std::move(tasks));
}

std::vector<std::string> titles(const std::vector<TaskRecord>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.id + ":" + t.number + ":" + t.title + ":" + t.columnId);
    return out;
}

TEST(TasksSharingANumber, RemovingOneAndPatchingTheOtherLeavesOneCopy) {
    BoardFolder board;
    createTask(*board.store, newTask("a", "TASK-5", "first"));
    createTask(*board.store, newTask("b", "TASK-5", "second"));
    removeTask(*board.store, "a");
    patchTask(*board.store, "b", Json{{"columnId", "done"}});

    EXPECT_EQ(titles(tasksOnDisk(board)), (std::vector<std::string>{"b:TASK-5:second:done"}));
    EXPECT_EQ(titles(board.reload().tasks), (std::vector<std::string>{"b:TASK-5:second:done"}));
}

TEST(TasksSharingANumber, ATaskThatTookAnotherNumbersFileIsMovedNotOverwritten) {
    BoardFolder board;
    createTask(*board.store, newTask("a", "TASK-5", "a"));
    createTask(*board.store, newTask("t7", "TASK-5", "t7"));  // its number is taken: it goes to the name of its id, task-7
    createTask(*board.store, newTask("x", "TASK-7", "x"));    // the plain name task-7 is taken: it goes to task-x
    patchTask(*board.store, "a", Json{{"number", "TASK-6"}});  // t7 now has TASK-5 to itself, and x task-7
    patchTask(*board.store, "x", Json{{"title", "x, retitled"}});

    const std::vector<std::string> expected = {"a:TASK-6:a:todo", "t7:TASK-5:t7:todo", "x:TASK-7:x, retitled:todo"};
    EXPECT_EQ(titles(tasksOnDisk(board)), expected);
    EXPECT_EQ(titles(sortedById(board.reload().tasks)), expected);
}

// After a restart the tasks come back in number order, so the names a whole write would give
// them differ from the files they were read from; the next change must still land right.
TEST(TasksSharingANumber, ChangesAfterARestartRespectWhereEachTaskWasRead) {
    BoardFolder board;
    createTask(*board.store, newTask("b9", "TASK-9", "b9"));
    createTask(*board.store, newTask("t1", "TASK-9", "t1"));
    createTask(*board.store, newTask("z", "TASK-1", "z"));
    board.reload();
    patchTask(*board.store, "z", Json{{"title", "z, retitled"}});
    patchTask(*board.store, "t1", Json{{"title", "t1, retitled"}});

    const std::vector<std::string> expected = {"b9:TASK-9:b9:todo", "t1:TASK-9:t1, retitled:todo",
                                               "z:TASK-1:z, retitled:todo"};
    EXPECT_EQ(titles(tasksOnDisk(board)), expected);
    EXPECT_EQ(titles(sortedById(board.reload().tasks)), expected);
}

// A hand-made file the store never read is not one it may delete.
TEST(TasksSharingANumber, AFileTheStoreNeverReadIsLeftAlone) {
    BoardFolder board;
    createTask(*board.store, newTask("a", "TASK-5", "a"));
    writeJson(board / "tasks/task-77.json", Json{{"id", "dropped-in"}, {"number", "TASK-77"}});
    createTask(*board.store, newTask("b", "TASK-5", "b"));
    removeTask(*board.store, "a");
    EXPECT_TRUE(fs::exists(board / "tasks/task-77.json"));
}

// Random creates, renumbers, patches, removes and whole-list saves over a few numbers and ids
// that contest each other's file names, with restarts in between: the folder always reads
// back as the board in memory, and a restart gives the same board.
TEST(TasksSharingANumber, RandomChangesAndRestartsKeepTheFolderEqualToTheBoard) {
    BoardFolder board;
    const std::vector<std::string> numbers = {"TASK-5", "TASK-6", "TASK-7", "TASK-1", "TASK-05", "", "T7"};
    const std::vector<std::string> ids = {"a", "b", "t5", "t6", "t7", "x", "7", "t1", "q5", "t7b", "1"};
    std::mt19937 random(19);
    auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };

    for (int step = 0; step < 800; ++step) {
        const std::string id = pick(ids);
        switch (random() % 8) {
            case 0:
            case 1: createTask(*board.store, newTask(id, pick(numbers), "made at " + std::to_string(step))); break;
            case 2: patchTask(*board.store, id, Json{{"number", pick(numbers)}}); break;
            case 3: patchTask(*board.store, id, Json{{"title", "patched at " + std::to_string(step)}}); break;
            case 4: patchTask(*board.store, id, Json{{"columnId", pick({"todo", "progress", "done"})}}); break;
            case 5:
            case 6: removeTask(*board.store, id); break;
            case 7: {
                if (random() % 4 != 0) break;
                std::vector<SentTask> kept;
                for (const auto& t : loadTasks(*board.store)) {
                    if (random() % 5 == 0) continue;
                    kept.push_back(newTask(t.id, t.number, t.title));
                }
                saveTasks(*board.store, kept);
                break;
            }
        }
        const std::vector<TaskRecord> inMemory = sortedById(board_api::detail::_config(*board.store).tasks);
        ASSERT_EQ(titles(tasksOnDisk(board)), titles(inMemory)) << "after step " << step;
        if (random() % 10 == 0) {
            ASSERT_EQ(titles(sortedById(board.reload().tasks)), titles(inMemory)) << "restart after step " << step;
        }
    }
}

// Every task file of the folder, as file name to the id it holds.
std::map<std::string, std::string> filesOnDisk(BoardFolder& board) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(layout::tasksRoot(board.dir.str()))) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".json") || name.starts_with(".")) continue;
        files.emplace(name, TaskRecord::fromJson(readJson(entry.path().string())).id);
    }
    return files;
}

// On a board of many tasks, of which a few contest each other's file names, each change of
// one task touches only the tasks its names can move; the folder is still exactly what a
// whole write of the board would make of it, file by file.
TEST(TasksSharingANumber, RandomChangesOnALargeBoardLeaveEveryTaskWhereAWholeWritePutsIt) {
    BoardFolder board;
    std::vector<SentTask> many;
    for (int i = 0; i < 300; ++i) many.push_back(newTask("t" + std::to_string(1000 + i), "TASK-" + std::to_string(1000 + i)));
    saveTasks(*board.store, many);
    const std::vector<std::string> numbers = {"TASK-5", "TASK-6", "TASK-1005", "TASK-1", "", "T7", "TASK-1299"};
    const std::vector<std::string> ids = {"a", "t5", "t6", "t1005", "x", "7", "t1", "t1299", "1", "t1003"};
    std::mt19937 random(50);
    auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };

    for (int step = 0; step < 600; ++step) {
        const std::string id = random() % 4 == 0 ? "t" + std::to_string(1000 + random() % 300) : pick(ids);
        switch (random() % 6) {
            case 0:
            case 1: createTask(*board.store, newTask(id, pick(numbers), "made at " + std::to_string(step))); break;
            case 2: patchTask(*board.store, id, Json{{"number", pick(numbers)}}); break;
            case 3: patchTask(*board.store, id, Json{{"title", "patched at " + std::to_string(step)}}); break;
            case 4:
            case 5: removeTask(*board.store, id); break;
        }
        const std::vector<TaskRecord>& tasks = board_api::detail::_config(*board.store).tasks;
        const auto names = persistence::taskFileNamesInPass(tasks, persistence::CollisionWarning::quiet);
        std::map<std::string, std::string> expected;
        for (std::size_t i = 0; i < tasks.size(); ++i) expected.emplace(names[i], tasks[i].id);
        ASSERT_EQ(filesOnDisk(board), expected) << "after step " << step;
    }
    EXPECT_EQ(titles(sortedById(board.reload().tasks)), titles(tasksOnDisk(board)));
}

}  // namespace task_files_test
}  // namespace velka::testing
