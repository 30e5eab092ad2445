// Ids the file system cannot name, or that would share a folder, are refused before anything
// changes; a board that already holds such a bot still loads and saves the rest.
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/json_files.hpp"
#include "store/name_limits.hpp"

#include "cached_board_folder.hpp"
#include "folder_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velka::testing {
namespace folder_names_test {

namespace fs = std::filesystem;
using namespace board_api;

StoredBot bot(std::string id) { return StoredBot{.id = std::move(id), .name = "Bo", .role = "Developer"}; }
StoredSkill skill(std::string id) { return StoredSkill{std::move(id), "Tidy", "", {}, "Put it away."}; }
SentPlugin plugin(std::string id) { return SentPlugin{.plugin = {.id = std::move(id), .name = "Mail", .command = "mail"}}; }
// The caller chooses the id and the number, the two values a task's file name is made from: with
// an empty number the id names the file.
SentTask task(std::string id, std::string number) {
    return SentTask{.task = {.id = std::move(id), .number = std::move(number), .categoryId = "work", .title = "T", .columnId = ""}};
}

// What a refused change must leave as it was: the board in memory and every file.
struct Board {
    std::size_t bots, skills, plugins;
    std::vector<std::string> tasks;
    std::map<std::string, std::string> files;
    bool operator==(const Board&) const = default;
};

// Reads the lists through the store and the files from disk, so a change that reached only one of
// them still makes two snapshots differ. Tasks are kept as "id:number", such as "t1:TASK-1", so a
// renumbering shows as well as an added task.
Board boardNow(BoardFolder& folder) {
    std::vector<std::string> tasks;
    for (const auto& t : loadTasks(*folder.store)) tasks.push_back(t.id + ":" + t.number);
    return Board{loadBots(*folder.store).size(), loadSkills(*folder.store).size(), loadPlugins(*folder.store).size(), tasks, filesOf(folder.path())};
}

struct Refused {
    const char* what;
    // Runs later, inside expectRefused, so whatever it captures by reference must live until that
    // call returns.
    std::function<void()> change;
    const char* sentence;  // a part of the refusal's sentence
};

// Takes a new snapshot before each case, so one change that slips through does not make the later
// comparisons fail too. Only std::invalid_argument counts as a refusal; any other exception leaves
// the function and fails the test.
void expectRefused(BoardFolder& folder, const std::vector<Refused>& cases) {
    for (const auto& c : cases) {
        const Board before = boardNow(folder);
        try {
            c.change();
            ADD_FAILURE() << c.what << " was not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.sentence), std::string::npos) << c.what << ": " << e.what();
            EXPECT_TRUE(std::string(e.what()).ends_with("Nothing was saved") ||
                        std::string(e.what()).ends_with("nothing was saved"))
                << e.what();
        }
        // Stands outside the try, so the board is compared even when the change was let through.
        EXPECT_EQ(boardNow(folder), before) << c.what;
    }
}

TEST(FolderNames, IdsTooLongToNameAFolderOrFileAreRefusedBeforeAnythingChanges) {
    BoardFolder folder;
    createTask(*folder.store, task("t1", "TASK-1"));
    saveSkills(*folder.store, {skill("tidy")});
    savePlugins(*folder.store, {plugin("mail")});
    const std::string longest(name_limits::kLongestName, 'b');
    const std::string tooLong = longest + "b";
    // With "TASK-" in front and ".json" behind, 240 digits make a name of 250 characters, over the
    // 239 given in the refusal.
    const std::string tooLongNumber = "TASK-" + std::string(240, '9');

    expectRefused(folder, {
        {"a new bot", [&] { createBot(*folder.store, bot(tooLong)); }, "is too long to name its folder"},
        {"a new bot in a whole list", [&] { auto bots = loadBots(*folder.store); bots.push_back(bot(tooLong)); saveBots(*folder.store, bots); },
         "is too long to name its folder"},
        {"a skill", [&] { saveSkills(*folder.store, {skill("tidy"), skill(tooLong)}); }, "is too long to name its folder"},
        // A plug-in's module, "<folder>.py", lies in its folder.
        {"a plug-in", [&] { savePlugins(*folder.store, {plugin("mail"), plugin(longest.substr(3) + "b")}); }, "is too long"},
        {"a new task", [&] { createTask(*folder.store, task("t2", tooLongNumber)); }, "would need a file name longer than 239"},
        {"a task renumbered", [&] { patchTask(*folder.store, "t1", Json{{"number", tooLongNumber}}); }, "longer than"},
        {"a task whose id would name its file", [&] { createTask(*folder.store, task(tooLong, "")); }, "longer than"},
        {"a task in a whole list", [&] { saveTasks(*folder.store, {task("t1", "TASK-1"), task("t3", tooLongNumber)}); },
         "longer than"},
    });

    // At the limit each is taken and reads back after a restart.
    createBot(*folder.store, bot(longest));
    saveSkills(*folder.store, {skill("tidy"), skill(longest)});
    // Three characters fewer leave room for ".py", so the module's name has exactly kLongestName
    // characters; the refused id above, one "b" longer, went one over.
    savePlugins(*folder.store, {plugin("mail"), plugin(longest.substr(3))});
    // "TASK-", the digits and ".json" add up to 5 + (kLongestName - 13) + 5, three characters
    // under kLongestName.
    createTask(*folder.store, task("t4", "TASK-" + std::string(name_limits::kLongestName - 10 - 3, '4')));
    folder.reload();
    EXPECT_EQ(loadBots(*folder.store).back().id, longest);
    EXPECT_EQ(loadSkills(*folder.store).size(), 2u);
    EXPECT_EQ(loadPlugins(*folder.store).size(), 2u);
    EXPECT_EQ(loadTasks(*folder.store).size(), 2u);
    EXPECT_EQ(folder.warned, std::vector<std::string>{});
}

// A space, a slash and a question mark each become an underscore in the folder name, so "dup id",
// "dup/id" and "dup?id" all meet in "dup_id", and the id "dup_id" lands there unchanged. Skills
// and plug-ins collide within the list being saved, a new bot with the one already stored.
TEST(FolderNames, IdsThatWouldShareAFolderAreRefused) {
    BoardFolder folder;
    saveSkills(*folder.store, {skill("dup id")});
    savePlugins(*folder.store, {plugin("dup id")});
    createBot(*folder.store, bot("dup id"));

    expectRefused(folder, {
        {"skills", [&folder] { saveSkills(*folder.store, {skill("dup id"), skill("dup/id")}); },
         "the skill ids \"dup id\" and \"dup/id\" would share the folder \"dup_id\""},
        {"the same skill twice", [&folder] { saveSkills(*folder.store, {skill("tidy"), skill("tidy")}); }, "two skills have the id \"tidy\""},
        {"plug-ins", [&folder] { savePlugins(*folder.store, {plugin("dup id"), plugin("dup?id")}); },
         "the plug-in ids \"dup id\" and \"dup?id\" would share the folder \"dup_id\""},
        {"a new bot", [&folder] { createBot(*folder.store, bot("dup/id")); }, "the bot ids \"dup id\" and \"dup/id\" would share"},
        {"a new bot in a whole list", [&folder] { auto bots = loadBots(*folder.store); bots.push_back(bot("dup_id")); saveBots(*folder.store, bots); },
         "would share the folder"},
    });
    folder.reload();
    EXPECT_EQ(loadSkills(*folder.store).size(), 1u);
    EXPECT_EQ(loadPlugins(*folder.store).size(), 1u);
}

// A bot whose folder cannot be made (saved before such ids were refused) must not stop the
// board from loading, nor the other bots from being saved.
TEST(FolderNames, ABoardWithABotWhoseFolderCannotBeMadeStillLoadsAndSaves) {
    BoardFolder folder;
    // 300 characters exceed the 255 bytes common file systems allow for one name, so making this
    // folder fails. The bot goes straight into velka.json because createBot would refuse its id.
    const std::string tooLong(300, 'b');
    writeJson(folder / "velka.json",
              Json{{"version", 5},
                   {"columns", Json::array()},
                   {"bots", Json::array({Json{{"id", tooLong}, {"name", "Long"}}, Json{{"id", "devin"}, {"name", "Devin"}}})},
                   {"providers", Json::array()},
                   {"categories", Json::array({Json{{"id", "work"}, {"name", "Work"}}})}});
    ASSERT_NO_THROW(board_api::detail::_config(*folder.store));
    // devin follows the long id in the list, so its folder shows that the failure did not end the
    // work on the bots after it.
    EXPECT_TRUE(fs::is_directory(folder / "bots/devin"));
    ASSERT_EQ(folder.warned.size(), 1u);
    EXPECT_TRUE(folder.warned[0].starts_with("could not make a bot's folder")) << folder.warned[0];

    patchBot(*folder.store, "devin", Json{{"brief", "Ships it."}});
    // Sends back the whole list with the long id still in it: an id the board already holds must
    // pass the check that stops a new one.
    saveBots(*folder.store, loadBots(*folder.store));
    const Json core = readJson(folder / "velka.json");
    ASSERT_EQ(core["bots"].size(), 3u);  // the chief, the long one, Devin
    EXPECT_EQ(core["bots"][2]["brief"], "Ships it.");
    // A bot whose folder could not be made can still be removed, which leaves the chief and devin.
    EXPECT_TRUE(removeBot(*folder.store, tooLong));
    EXPECT_EQ(readJson(folder / "velka.json")["bots"].size(), 2u);
}

}  // namespace folder_names_test
}  // namespace velka::testing
