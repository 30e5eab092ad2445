/*
 * Checks how a board is read from its data folder, put in order and written back. The first two
 * tests call normaliseCategories on boards built in memory and look at both the edited board and
 * the returned flag, which says whether a write is called for. The others work on a folder on
 * disk, where the first _config call loads what the test has put there. That load fills a cache in
 * the store, so velka.json must be in place before it, and a later edit of that file goes unseen
 * until invalidate.
 */
#include "store/board_api.hpp"

#include "cached_board_folder.hpp"
#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "store/persistence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace board_cache_test {

namespace fs = std::filesystem;
using namespace board_api;

// The tone is fixed because columnsOf leaves it out of the comparison. The category stays optional
// so that a case can tell a missing one from an empty string.
StoredColumn column(std::string id, std::string name, std::optional<std::string> category) {
    return StoredColumn{std::move(id), std::move(name), "progress", std::move(category)};
}

// Columns as "id/name/category" ("-" for none).
std::vector<std::string> columnsOf(const Config& board) {
    // A missing category shows as "a/A/-" and an empty one as "a/A/", so a column that was never
    // given a category cannot pass for one holding an empty string.
    std::vector<std::string> out;
    for (const StoredColumn& c : board.columns) out.push_back(c.id + "/" + c.name + "/" + c.categoryId.value_or("-"));
    return out;
}

// The order matters: "work" comes first, so it is the category that untagged roles, bots and tasks
// fall into in the tests below.
std::vector<Category> twoCategories() { return {{"work", "Work"}, {"home", "Home"}}; }

TEST(NormaliseCategories, GivesEverythingACategoryAndEachCategoryItsBoard) {
    struct Case {
        const char* what;
        Config board;
        std::vector<std::string> columns;
        // The expected return value of the first pass: true when the board has to be written
        // because of what was altered.
        bool changed;
    };
    std::vector<Case> cases;
    {
        Config b;
        b.categories = twoCategories();
        // Column "b" has an empty category and the other two have none; both count as untagged.
        // Each category then receives all three, so three columns become six, grouped by category.
        b.columns = {column("a", "A", std::nullopt), column("b", "B", ""), column("c", "C", std::nullopt)};
        cases.push_back({"two categories and three untagged columns: three for each, in category order", b,
                         {"a/A/work", "b/B/work", "c/C/work", "a/A/home", "b/B/home", "c/C/home"}, true});
    }
    {
        Config b;
        b.categories = twoCategories();
        // "home" already has "x", so "a" goes to "work" alone. The tagged column keeps its place
        // and the newly tagged one follows it, which puts "home" before "work" in the result.
        b.columns = {column("x", "X", "home"), column("a", "A", std::nullopt)};
        cases.push_back({"untagged columns go only to the categories without their own", b,
                         {"x/X/home", "a/A/work"}, true});
    }
    {
        Config b;
        b.categories = twoCategories();
        b.columns = {column("todo", "To do", "work"), column("backlog", "Backlog", "work"),
                     column("review", "Review", "work"), column("todo", "Todo", "home"),
                     column("review", "Test it", "home"), column("done", "Backlog", "home")};
        cases.push_back({"the old column names become the current ones; other names stay", b,
                         {"todo/Start/work", "backlog/Draft/work", "review/Test/work", "todo/Todo/home",
                          "review/Test it/home", "done/Backlog/home"},
                         true});
    }
    {
        Config b;
        b.categories = twoCategories();
        // With no untagged column left to hand out, "home" gets a copy of what "work" has. The
        // copy keeps the id "a", so a column id is unique only within its category.
        b.columns = {column("a", "A", "work"), column("gone", "Gone", "garden")};
        cases.push_back({"a column of a category that is gone is dropped; a category without columns gets copies", b,
                         {"a/A/work", "a/A/home"}, true});
    }
    {
        Config b;
        b.categories = twoCategories();
        b.columns = {column("a", "A", "work"), column("b", "B", "home")};
        cases.push_back({"a tidy board is left alone", b, {"a/A/work", "b/B/home"}, false});
    }
    {
        Config b;
        // The two default categories are made first, and "work" matches the column that is already
        // there. "personal" then has no columns and gets a copy of "a".
        b.columns = {column("a", "A", "work")};
        cases.push_back({"no categories: Work and Personal", b, {"a/A/work", "a/A/personal"}, true});
    }
    {
        Config b;
        // The list is present but empty, which differs from the case above where it is not set.
        // With no columns to copy either, both default categories get the five seed columns, ten
        // in all.
        b.categories = std::vector<Category>{};
        cases.push_back({"an empty category list counts as none", b,
                         {"backlog/Draft/work", "todo/Start/work", "progress/In progress/work", "review/Test/work",
                          "done/Done/work", "backlog/Draft/personal", "todo/Start/personal",
                          "progress/In progress/personal", "review/Test/personal", "done/Done/personal"},
                         true});
    }
    // The cases are taken by non-const reference because normaliseCategories edits the board in
    // place, and the checks after it read the edited board.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normaliseCategories(c.board), c.changed);
        EXPECT_EQ(columnsOf(c.board), c.columns);
        ASSERT_TRUE(c.board.categories.has_value());
        EXPECT_FALSE(c.board.categories->empty());
        // A second pass finds nothing more to do.
        EXPECT_FALSE(normaliseCategories(c.board));
    }
}

TEST(NormaliseCategories, RolesBotsAndTasksTakeTheFirstCategoryAndTheChiefTakesAll) {
    Config board;
    board.categories = twoCategories();
    board.columns = {column("a", "A", "work"), column("b", "B", "home")};
    board.bots = {StoredBot{.id = "velka", .name = "Velka"}, StoredBot{.id = "devin", .name = "Devin", .categoryId = ""},
                  StoredBot{.id = "hugo", .name = "Hugo", .categoryId = "home"}};
    // A bot without a category alone does not call for a write.
    EXPECT_FALSE(normaliseCategories(board));
    // The bot with the id "velka" gets "all", which is not an entry of the category list. Devin's
    // empty category counts as missing and becomes "work", while Hugo's own choice is kept.
    EXPECT_EQ(board.bots[0].categoryId, "all");
    EXPECT_EQ(board.bots[1].categoryId, "work");
    EXPECT_EQ(board.bots[2].categoryId, "home");

    board.roles = std::vector<StoredRole>{StoredRole{.id = "chief-of-staff", .name = "Chief of Staff"},
                                          StoredRole{.id = "chef", .name = "Chef"},
                                          StoredRole{.id = "tester", .name = "Tester", .categoryId = "home"}};
    // Unlike the bots above, roles without a category do make the result true. The bots were
    // filled in by the first call, so this answer comes from the roles alone.
    EXPECT_TRUE(normaliseCategories(board));
    EXPECT_EQ((*board.roles)[0].categoryId, "all");
    EXPECT_EQ((*board.roles)[1].categoryId, "work");
    EXPECT_EQ((*board.roles)[2].categoryId, "home");

    TaskRecord loose;
    loose.id = "t1";
    TaskRecord tagged;
    tagged.id = "t2";
    tagged.categoryId = "home";
    board.tasks = {loose, tagged};
    // Bots and roles are complete by now, so the single untagged task is enough to call for a
    // write.
    EXPECT_TRUE(normaliseCategories(board));
    EXPECT_EQ(board.tasks[0].categoryId, "work");
    EXPECT_EQ(board.tasks[1].categoryId, "home");
    EXPECT_FALSE(normaliseCategories(board));
}

// ---- the first load ----

TEST(CachedBoard, ANewFolderGetsTheSeededBoardWrittenWhole) {
    testing::BoardFolder folder;
    const Config& board = board_api::detail::_config(*folder.store);
    EXPECT_EQ(board.bots.size(), 9u);
    // No save was called: the file exists because the load itself wrote the new board.
    const Json core = readJson(folder / "velka.json");
    EXPECT_EQ(core["version"], 5);
    EXPECT_EQ(core["columns"].size(), 9u);
    EXPECT_EQ(core["bots"].size(), 9u);
    EXPECT_EQ(core["bots"][0]["id"], "velka");
    for (const char* name : {"bots/velka", "bots/greta", "tasks", "plugins", "skills", "scripts", "recordings"}) {
        EXPECT_TRUE(fs::is_directory(folder / name)) << name;
    }
}

// A folder that lost its core file (or was made by copying part of a board) keeps what it
// holds: the new board takes its tasks, skills and plug-ins, and says so.
TEST(CachedBoard, AFolderWithoutACoreFileKeepsItsTasksSkillsAndPlugins) {
    testing::BoardFolder folder;
    // The files go in before the first _config call, since that call is what reads the folder.
    // TASK-3 has no category and must get "work"; TASK-4 names one of the new board's own
    // categories and must keep it.
    testing::writeFile(folder / "tasks/task-3.json", R"({"id": "t3", "number": "TASK-3", "title": "Keep me"})");
    testing::writeFile(folder / "tasks/task-4.json", R"({"id": "t4", "number": "TASK-4", "categoryId": "personal"})");
    testing::writeFile(folder / "skills/tidy/SKILL.md", "---\nname: Tidy\ndescription: Put it away\n---\n\nPut it away.\n");
    testing::writeFile(folder / "plugins/mail/server.json", R"({"id": "mail", "name": "Mail"})");

    const Config& board = board_api::detail::_config(*folder.store);
    EXPECT_EQ(board.bots.size(), 9u);
    ASSERT_EQ(board.tasks.size(), 2u);
    EXPECT_EQ(board.tasks[0].title, "Keep me");
    EXPECT_EQ(board.tasks[0].categoryId, "work");
    EXPECT_EQ(board.tasks[1].categoryId, "personal");
    for (const char* name : {"velka.json", "tasks/task-3.json", "tasks/task-4.json", "skills/tidy/SKILL.md",
                             "plugins/mail/server.json"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    // Writing the whole board must leave these folders under their own names, so neither may turn
    // up with ".removed" at the end.
    EXPECT_FALSE(fs::exists(folder / "skills/tidy.removed"));
    EXPECT_FALSE(fs::exists(folder / "plugins/mail.removed"));
    ASSERT_EQ(folder.logged.size(), 1u);
    EXPECT_NE(folder.logged[0].find("no velka.json"), std::string::npos) << folder.logged[0];
    EXPECT_NE(folder.logged[0].find("2 task(s), 1 skill(s) and 1 plug-in(s)"), std::string::npos) << folder.logged[0];

    // The second load finds a core file, so equal counts here show that the adopted items also
    // survived the write and can be read back.
    Config& again = folder.reload();
    EXPECT_EQ(again.tasks.size(), 2u);
    EXPECT_EQ(again.skills.size(), 1u);
    EXPECT_EQ(again.plugins.size(), 1u);
}

TEST(CachedBoard, TheBoardIsReadOnceUntilInvalidated) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({"version": 5, "userName": "Jane",
        "columns": [{"id": "a", "name": "A", "tone": "done", "categoryId": "work"}],
        "bots": [], "providers": [], "categories": [{"id": "work", "name": "Work"}]})");
    // This call fills the cache. Without it the second file would be the first one read, and the
    // check for "Jane" further down would fail.
    EXPECT_EQ(board_api::detail::_config(*folder.store).userName, "Jane");
    testing::writeFile(folder / "velka.json", R"({"version": 5, "userName": "Mary",
        "columns": [{"id": "a", "name": "A", "tone": "done", "categoryId": "work"}],
        "bots": [], "providers": [], "categories": [{"id": "work", "name": "Work"}]})");
    // The file already says "Mary", but the board still comes from memory. Code that changes the
    // file behind the store has to call invalidate before it can count on seeing the change.
    EXPECT_EQ(board_api::detail::_config(*folder.store).userName, "Jane");
    invalidate(*folder.store);
    EXPECT_EQ(board_api::detail::_config(*folder.store).userName, "Mary");
}

TEST(CachedBoard, AnEmptyColumnListGetsSeedColumnsInMemoryOnly) {
    testing::BoardFolder folder;
    const std::string core = R"({"version": 5, "columns": [], "bots": [], "providers": [],
        "categories": [{"id": "work", "name": "Work"}]})";
    testing::writeFile(folder / "velka.json", core);
    EXPECT_EQ(board_api::detail::_config(*folder.store).columns.size(), 5u);
    // The text is compared as it stands rather than as parsed JSON, so even a rewrite with the
    // same content but other spacing would fail.
    EXPECT_EQ(testing::readFile(folder / "velka.json"), core);
    // The next write of the core file takes them along.
    saveUserName(*folder.store, "Jane");
    EXPECT_EQ(readJson(folder / "velka.json")["columns"].size(), 5u);
}

TEST(CachedBoard, RolesWithoutACategoryAreGivenOneAndTheBoardIsWrittenWhole) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({"version": 5,
        "columns": [{"id": "todo", "name": "To do", "tone": "backlog", "categoryId": "work"}],
        "bots": [], "providers": [],
        "roles": [{"id": "chief-of-staff", "name": "Chief of Staff"}, {"id": "chef", "name": "Chef"}],
        "categories": [{"id": "work", "name": "Work"}]})");
    testing::writeFile(folder / "tasks/task-1.json", R"({"id": "t1", "number": "TASK-1"})");
    // Only the load matters here, not the board it returns. Untagged roles make it write
    // everything, which is why the renamed column and the task's category reach the disk too.
    board_api::detail::_config(*folder.store);
    const Json core = readJson(folder / "velka.json");
    EXPECT_EQ(core["roles"][0]["categoryId"], "all");
    EXPECT_EQ(core["roles"][1]["categoryId"], "work");
    EXPECT_EQ(core["columns"][0]["name"], "Start");
    EXPECT_EQ(readJson(folder / "tasks/task-1.json")["categoryId"], "work");

    // The times are taken after the first load has done its writing. The second load starts from
    // those files and must not touch them.
    const auto times = testing::changeTimesOf(folder.path());
    folder.reload();
    EXPECT_EQ(testing::changeTimesOf(folder.path()), times) << "a tidy board is not written at load";
}

TEST(CachedBoard, AChangeWritesOnlyTheSectionsItNames) {
    testing::BoardFolder folder;
    // Loading a new folder writes the whole board. It is done first so that those writes cannot be
    // mistaken for the work of the changes that follow.
    board_api::detail::_config(*folder.store);
    TaskRecord task;
    task.id = "t1";
    task.number = "TASK-1";
    board_api::detail::_mutate(*folder.store, [&](Config& board) { board.tasks.push_back(task); }, {Section::tasks});
    EXPECT_TRUE(fs::exists(folder / "tasks/task-1.json"));

    const auto times = testing::changeTimesOf(folder.path());
    // An empty section list changes the board in memory and writes nothing, so a caller that
    // forgets to name a section would lose the change at the next load.
    board_api::detail::_mutate(*folder.store, [](Config& board) { board.userName = "Jane"; }, {});
    EXPECT_EQ(testing::changeTimesOf(folder.path()), times);
    EXPECT_EQ(board_api::detail::_config(*folder.store).userName, "Jane");

    int writes = 0;
    // Here the caller supplies the writing as a second function. It runs once, after the change,
    // and receives the changed board; the folder stays as it was because this one writes no file.
    board_api::detail::_mutateRecords(*folder.store, [](Config& board) { board.userEmail = "j@x"; }, [&](Config& board) {
        ++writes;
        EXPECT_EQ(board.userEmail, "j@x");
    });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(testing::changeTimesOf(folder.path()), times);
}

TEST(CachedBoard, AFailedWriteRaisesAndTheChangeStaysInMemory) {
    testing::BoardFolder folder;
    // The load comes first because it creates the "skills" folder, which is then swapped for a
    // plain file to make the write fail.
    board_api::detail::_config(*folder.store);
    fs::remove_all(folder / "skills");
    // A plain file where the skills folder should be.
    testing::writeFile(folder / "skills", "in the way");
    EXPECT_ANY_THROW(saveSkills(*folder.store, {StoredSkill{"tidy", "Tidy", "", {}, "Put it away."}}));
    // The change is not rolled back when the write raises, so memory and folder differ from here
    // on. A caller that catches the error still sees the new skill.
    EXPECT_EQ(loadSkills(*folder.store).size(), 1u);
}

TEST(CachedBoard, TheVaultIsPointedAtTheDataFolder) {
    testing::BoardFolder folder;
    board_api::detail::_config(*folder.store);
    // The path is read after _config, once the board has been loaded from this folder.
    EXPECT_EQ(folder.store->vault().filePath(), folder / ".credentials");
    EXPECT_FALSE(credentialsSealedElsewhere(*folder.store));
    // The answer follows the file as it is now, not as it was at load: false while there is no
    // file, true once one holding an empty JSON object appears.
    testing::writeFile(folder / ".credentials", "{}");
    EXPECT_TRUE(credentialsSealedElsewhere(*folder.store));
}

}  // namespace board_cache_test
}  // namespace velka
