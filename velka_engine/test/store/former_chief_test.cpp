/*
 * Checks how a board moves from the old chief id to "velka" in its bots, its tasks, the bot's
 * folder and the stored conversations. The first test goes through the normal load and compares
 * the whole folder with a fixture; the others call renameTheChief directly with a data root and a
 * Config built in memory. That call changes the Config in place, edits files below the root and
 * returns whether something changed. BoardFolder collects the log lines and warnings that the
 * tests check.
 */
#include "store/rename_the_chief.hpp"
#include "store/board_store.hpp"

#include "store/board_api.hpp"
#include "cached_board_folder.hpp"
#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "store/data_root.hpp"
#include "store/layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace former_chief_test {

namespace fs = std::filesystem;
using testing::contentsOf;
using testing::fixture;

TEST(FormerChief, ABoardWithTheOldChiefIdIsBroughtAcrossAtLoadAndASecondLoadChangesNothing) {
    testing::BoardFolder folder;
    testing::copyFolder(fixture("migration/former_chief/before"), folder.path());

    const Config& board = board_api::detail::_config(folder.board());
    ASSERT_EQ(board.bots.size(), 2u);
    EXPECT_EQ(board.bots[1].id, "velka");
    EXPECT_EQ(board.bots[1].name, "Velka");

    EXPECT_EQ(contentsOf(folder.path()), contentsOf(fixture("migration/former_chief/after")));
    EXPECT_EQ(folder.logged, (std::vector<std::string>{"the chief of staff is velka now, its folder moved, "
                                                       "1 task(s) brought across, 2 conversation(s) brought across"}));
    ASSERT_EQ(folder.warned.size(), 1u);
    // rfind from position 0 tests how the line starts; the reason after the colon is left open.
    // One unreadable conversation does not hold up the others.
    EXPECT_EQ(folder.warned[0].rfind("could not bring " + (folder / "messages/work/broken.json") + " across: ", 0), 0u)
        << folder.warned[0];

    // Change times are compared as well as contents, because a file rewritten with the same bytes
    // would pass a check of contents alone.
    const auto times = testing::changeTimesOf(folder.path());
    folder.reload();
    EXPECT_EQ(testing::changeTimesOf(folder.path()), times);
    EXPECT_EQ(contentsOf(folder.path()), contentsOf(fixture("migration/former_chief/after")));
    EXPECT_EQ(folder.logged.size(), 1u);
}

StoredBot bot(const char* id, const char* name) { return StoredBot{.id = id, .name = name, .role = "Chief of Staff"}; }

TEST(FormerChief, BothChiefsAreLeftAlone) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "bots/zad/memory/notes.md", "old");
    Config board;
    board.bots = {bot("zad", "Hal"), bot("velka", "Velka")};
    TaskRecord task;
    task.botId = "zad";
    board.tasks = {task};

    // With both ids on the board a rename would give two bots the same id, so bots, tasks and
    // folder all stay as they were.
    EXPECT_FALSE(renameTheChief(folder.store->dataRoot(), board));
    EXPECT_EQ(board.bots[0].id, "zad");
    EXPECT_EQ(board.tasks[0].botId, "zad");
    EXPECT_TRUE(fs::exists(folder / "bots/zad/memory/notes.md"));
    EXPECT_EQ(folder.warned, (std::vector<std::string>{"this board has a bot called hal and one called velka; leaving both alone"}));
}

TEST(FormerChief, TheFolderMovesOnlyWhenTheNewOneIsNotThere) {
    struct Case {
        const char* what;
        bool oldFolder;
        bool newFolder;
        bool formerBot;
        bool changed;
        std::vector<std::string> logged;
    };
    // In the first case the bot already has the new id and only its folder lags behind, so the
    // call reports a change but logs nothing. In the last, the bot is renamed and the log line
    // leaves out the folder.
    const std::vector<Case> cases{
        {"a folder left by a rename cut short", true, false, false, true, {}},
        {"both folders", true, true, false, false, {}},
        {"nothing to do", false, true, false, false, {}},
        {"the bot without its folder", false, false, true, true, {"the chief of staff is velka now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::BoardFolder folder;
        if (c.oldFolder) testing::writeFile(folder / "bots/zad/notes.md", "old");
        if (c.newFolder) testing::writeFile(folder / "bots/velka/notes.md", "new");
        Config board;
        board.bots = {c.formerBot ? bot("zad", "Hal") : bot("velka", "Velka")};
        EXPECT_EQ(renameTheChief(folder.store->dataRoot(), board), c.changed);
        EXPECT_EQ(board.bots[0].id, "velka");
        EXPECT_EQ(folder.logged, c.logged);
        // The old file survives only when both folders exist. With the old folder alone it has
        // moved, and in the other two cases it was never there.
        EXPECT_EQ(fs::exists(folder / "bots/zad/notes.md"), c.oldFolder && c.newFolder);
        if (c.newFolder) {
            EXPECT_EQ(testing::readFile(folder / "bots/velka/notes.md"), "new");
        }
    }
}

TEST(FormerChief, OnlyConversationsThatNameTheOldIdAreRewritten) {
    testing::BoardFolder folder;
    // Each entry misses a condition: messages must be a list inside an object, the file must end
    // in .json, mentions must be a list, and a message must be an object.
    const std::map<std::string, std::string> untouched{
        {"messages/work/no-list.json", R"({"messages": {"botId": "zad"}})"},
        {"messages/work/a-list.json", R"([{"botId": "zad"}])"},
        {"messages/work/notes.txt", R"({"messages": [{"botId": "zad"}]})"},
        {"messages/work/other.json", R"({"messages": [{"botId": "devin", "mentions": "zad"}, "zad"]})"},
    };
    for (const auto& [name, text] : untouched) testing::writeFile(folder / name, text);
    testing::writeFile(folder / "messages/home/x.json", R"({"messages": [{"botId": "zad", "mentions": ["zad"]}]})");
    // A conversation of the older flat layout, not yet moved into a board's folder.
    testing::writeFile(folder / "messages/loose.json", R"({"messages": [{"botId": "zad", "text": "hi"}]})");
    Config board;
    board.bots = {bot("zad", "Hal")};

    EXPECT_TRUE(renameTheChief(folder.store->dataRoot(), board));
    // Compared as text, so even a rewrite that only changed the spacing would show.
    for (const auto& [name, text] : untouched) {
        EXPECT_EQ(testing::readFile(folder / name), text) << name;
    }
    EXPECT_EQ(readJson(folder / "messages/home/x.json"),
              Json::parse(R"({"messages": [{"botId": "velka", "mentions": ["velka"]}]})"));
    EXPECT_EQ(readJson(folder / "messages/loose.json"),
              Json::parse(R"({"messages": [{"botId": "velka", "text": "hi"}]})"));
    EXPECT_EQ(folder.logged, (std::vector<std::string>{"the chief of staff is velka now, 2 conversation(s) brought across"}));
}

}  // namespace former_chief_test
}  // namespace velka
