/*
 * Checks how an old single-file velka.json becomes the folder layout, with its secrets moved into
 * the credential vault. Some tests call `importLegacy` directly and look at the board it returns.
 * Others open a second Store with a FolderMigration on the same folder and vault, where loading
 * the board runs the import. If there are secrets to move, the vault has to be open first, or the
 * import is held back and the old file stays. BoardFolder collects log and warning lines, which
 * are compared in full because their number matters too.
 */
#include "store/migrate_legacy.hpp"

#include "store/board_api.hpp"
#include "store/board_store.hpp"
#include "cached_board_folder.hpp"
#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "store/persistence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace legacy_import_test {

namespace fs = std::filesystem;
using testing::contentsOf;
using testing::fixture;

// Creating the vault and unlocking it again must use the same value.
constexpr const char* kPassphrase = "correct horse battery staple";

// Creates the vault of the folder, open.
void createVault(testing::BoardFolder& folder) {
    persistence::ready(*folder.store);
    // A fatal assertion leaves only this helper, not the test that called it, so after a failure
    // here the caller still runs on.
    ASSERT_TRUE(folder.store->vault().setPassphrase(kPassphrase));
}

// Whether any file of the folder holds the text as it is.
bool anyFileHolds(const fs::path& root, const std::string& text) {
    for (const auto& [name, bytes] : testing::filesOf(root)) {
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(LegacyImport, AnOldSingleFileBoardMovesIntoTheFolderLayoutAndItsSecretsIntoTheVault) {
    testing::BoardFolder folder;
    testing::copyFolder(fixture("migration/single_file/before"), folder.path());
    createVault(folder);
    // The store of a start that may import an old single-file board.
    Store migrating(folder.dir.str(), nullptr, FolderMigration{}, folder.vault);

    // Reading the configuration loads the board, and that load performs the import; what follows
    // depends on this call.
    const Config& board = board_api::detail::_config(migrating);
    EXPECT_EQ(board.tasks.size(), 2u);
    EXPECT_EQ(board_api::migrationReport(migrating), MigrationReport{false});
    EXPECT_FALSE(board_api::detail::_migrationDeferred(migrating));
    // The vault file is left out of the comparison and is checked through the vault itself further
    // down.
    EXPECT_EQ(contentsOf(folder.path(), {".credentials"}), contentsOf(fixture("migration/single_file/imported")));
    for (const char* name : {"bots/velka", "tasks", "plugins", "skills", "scripts", "recordings"}) {
        EXPECT_TRUE(fs::is_directory(folder / name)) << name;
    }
    // The three secrets are one each from a provider, a task and a plug-in. The merged name means
    // that a second plug-in shared the module id my_server.
    EXPECT_EQ(folder.logged, (std::vector<std::string>{"migrated to the folder layout: 3 secret(s) moved into "
                                                       ".credentials, 0 unreadable here, merged my_server"}));
    EXPECT_TRUE(folder.warned.empty());

    // The secrets are in the vault file, and nowhere in the clear.
    folder.store->vault().clearSession();
    // The session was just ended, so the values read below depend on the passphrase opening the
    // vault again.
    ASSERT_TRUE(folder.store->vault().unlock(kPassphrase));
    // A reference is built from the kind of owner, its id and, for tasks and plug-ins, the
    // variable name. Plug-ins use the module id here, so the reference changes if that id does.
    EXPECT_EQ(folder.store->vault().refs(),
              (std::vector<std::string>{"provider.openai", "task.t1.REGISTRAR_KEY", "mcp.my_server.API_TOKEN"}));
    EXPECT_EQ(folder.store->vault().get("provider.openai"), "sk-one");
    EXPECT_EQ(folder.store->vault().get("task.t1.REGISTRAR_KEY"), "reg-two");
    EXPECT_EQ(folder.store->vault().get("mcp.my_server.API_TOKEN"), "tok-three");
    for (const char* secret : {"sk-one", "reg-two", "tok-three"}) {
        EXPECT_FALSE(anyFileHolds(folder.path(), secret)) << secret;
    }

    // The next start cleans the assembled board up as every first load does; after that the
    // board stays as it is.
    folder.reload();
    EXPECT_EQ(contentsOf(folder.path(), {".credentials"}), contentsOf(fixture("migration/single_file/after")));
    const auto times = testing::changeTimesOf(folder.path());
    folder.reload();
    // Comparing change times, not contents, also catches a file that was rewritten with the same
    // bytes.
    EXPECT_EQ(testing::changeTimesOf(folder.path()), times);
    // Still the one line from the import: neither reload imported again.
    EXPECT_EQ(folder.logged.size(), 1u);
}

// Both conditions must hold: a version below 5, and a real list under tasks, mcp or skills. A
// missing version passes, and so does one written as text, even "9". Version 4.5 is refused
// although it is below 5. In the "columns" row tasks is a map and bots is no list that counts, so
// nothing qualifies.
TEST(LegacyImport, OnlyAnOldVersionWithAListOfTasksPluginsOrSkillsIsImported) {
    struct Case {
        const char* what;
        // Empty means that no velka.json is written at all, which differs from an empty file.
        std::optional<std::string> core;
        bool imported;
    };
    const std::vector<Case> cases{
        {"version 4 with tasks", R"({"version": 4, "tasks": []})", true},
        {"version 0 with skills", R"({"version": 0, "skills": []})", true},
        {"no version, plug-ins", R"({"mcp": []})", true},
        {"a version in text counts as 0", R"({"version": "9", "tasks": []})", true},
        {"version 5", R"({"version": 5, "tasks": []})", false},
        {"version 4.5", R"({"version": 4.5, "tasks": []})", false},
        {"no list of tasks, plug-ins or skills", R"({"version": 2, "tasks": {}, "columns": [], "bots": []})", false},
        {"a JSON list", R"([{"version": 1, "tasks": []}])", false},
        {"not JSON", "{\"version\": 1, \"tasks\": [", false},
        {"no core file", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::BoardFolder folder;
        if (c.core) testing::writeFile(folder / "velka.json", *c.core);
        // No vault is created here; these boards hold no secrets, so the import does not need one.
        std::optional<LegacyImport> imported = migrate::importLegacy(*folder.store);
        EXPECT_EQ(imported.has_value(), c.imported);
        if (imported) {
            EXPECT_EQ(readJson(folder / "velka.json")["version"], 5);
        } else if (c.core) {
            // A refused file must stay byte for byte as it was, including the one that is not
            // valid JSON.
            EXPECT_EQ(testing::readFile(folder / "velka.json"), *c.core);
        }
    }
}

TEST(LegacyImport, SecretsThatCannotBeReadHereHoldTheImportBack) {
    struct Case {
        const char* what;
        std::string core;
        // How many secrets count as unreadable; above zero, the import is held back.
        int unreadable;
    };
    // A credential that is present but empty or null counts as one unreadable secret, while a
    // missing one counts as none. In a map of secrets each value that is not text counts, so the
    // sealed value, 42 and the object with only "iv" make 3. Secrets that are not a map are
    // ignored and do not block the import.
    const std::vector<Case> cases{
        {"a provider whose credential is empty", R"({"providers": [{"id": "p", "credential": ""}], "tasks": []})", 1},
        {"a provider whose credential is null", R"({"providers": [{"id": "p", "credential": null}], "tasks": []})", 1},
        {"a provider without a credential", R"({"providers": [{"id": "p"}], "tasks": []})", 0},
        {"a task secret sealed on another machine",
         R"({"tasks": [{"id": "t", "secrets": {"A": {"enc": "c2VhbGVk"}, "B": 42, "C": {"iv": "x"}}}]})", 3},
        {"task secrets that are not a map", R"({"tasks": [{"id": "t", "secrets": "A=1"}]})", 0},
        {"a plug-in secret sealed elsewhere", R"({"mcp": [{"id": "s", "env": {"TOKEN": {"enc": 5}}}]})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::BoardFolder folder;
        testing::writeFile(folder / "velka.json", c.core);
        // A stray file beside the core file, there to show that tidying up does not wait for the
        // import.
        testing::writeFile(folder / "skills.json", "[]");
        // The store of a start that may import an old single-file board.
        Store migrating(folder.dir.str(), nullptr, FolderMigration{}, folder.vault);

        board_api::detail::_config(migrating);
        EXPECT_EQ(board_api::detail::_migrationDeferred(migrating), c.unreadable > 0);
        EXPECT_TRUE(fs::exists(folder / "skills.json.removed")) << "stray files are set aside either way";
        if (c.unreadable == 0) {
            EXPECT_EQ(readJson(folder / "velka.json")["version"], 5);
            EXPECT_TRUE(folder.warned.empty());
            continue;
        }
        // The old file stays in place and no copy is set aside, so a later start that can read the
        // secrets still finds it to import.
        EXPECT_EQ(testing::readFile(folder / "velka.json"), c.core);
        EXPECT_FALSE(fs::exists(folder / "velka.json.removed"));
        // This is the only warning, although the folder has no vault either: unreadable secrets
        // are reported without a second message about the vault.
        EXPECT_EQ(folder.warned,
                  (std::vector<std::string>{
                      "holding back the folder migration: " + std::to_string(c.unreadable) + " secret(s) in " +
                      (folder / "velka.json") +
                      " were sealed on another machine and cannot be read here. Run the app on that machine to "
                      "complete the move, or clear those credentials first. The board is usable in the meantime "
                      "but changes will not be saved."}));
    }
}

TEST(LegacyImport, WithoutAVaultTheImportWaitsAndChangesStayInMemoryUntilItCompletes) {
    testing::BoardFolder folder;
    testing::copyFolder(fixture("migration/single_file/before"), folder.path());
    const std::string old = testing::readFile(folder / "velka.json");
    // The store of a start that may import an old single-file board.
    Store migrating(folder.dir.str(), nullptr, FolderMigration{}, folder.vault);

    // The board is usable from memory while the import waits, with the one bot of the old file.
    EXPECT_EQ(board_api::loadBots(migrating).size(), 1u);
    EXPECT_TRUE(board_api::detail::_migrationDeferred(migrating));
    EXPECT_EQ(folder.warned, (std::vector<std::string>{"the credential vault is locked; nothing was saved",
                                                       "holding back the folder migration until the credential "
                                                       "vault is unlocked"}));
    EXPECT_TRUE(fs::is_directory(folder / "bots/velka"));
    // Taken after the first load, because that load already creates folders such as bots/velka.
    // From here on, a difference can only come from the change made next.
    const auto files = testing::filesOf(folder.path());

    // The call succeeds and the bot shows up in the loaded list, but it lives in memory alone; the
    // warning is the only sign that it was not saved.
    board_api::createBot(migrating, StoredBot{.id = "tina", .name = "Tina", .role = "Tester"});
    EXPECT_EQ(board_api::loadBots(migrating).size(), 2u);
    EXPECT_EQ(testing::filesOf(folder.path()), files);
    EXPECT_EQ(folder.warned.back(),
              "not saving: the folder migration is held back until the credentials can be read on this machine");
    EXPECT_EQ(testing::readFile(folder / "velka.json"), old);

    createVault(folder);
    // Creating the vault does not restart the import by itself. The board in memory has to be
    // dropped, so that the next load reads the old file again and finds the vault open.
    board_api::invalidate(migrating);
    // Dropping the board also clears the report, and there is none until the next load.
    EXPECT_EQ(board_api::migrationReport(migrating), std::nullopt);
    EXPECT_EQ(board_api::loadBots(migrating).size(), 1u) << "the change made while held back is gone";
    EXPECT_FALSE(board_api::detail::_migrationDeferred(migrating));
    EXPECT_EQ(readJson(folder / "velka.json")["version"], 5);
    EXPECT_EQ(folder.store->vault().get("task.t1.REGISTRAR_KEY"), "reg-two");
}

// The ids "Git Hub", "git_hub" and "git-hub" all give git_hub. The first plug-in stays, and later
// ones fill its empty command and envName, so "gh-mcp" is taken and "later" comes too late. The
// entry that is plain text is skipped.
TEST(LegacyImport, TwoPluginsWithOneModuleIdBecomeOne) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({"version": 4, "mcp": [
        {"id": "Git Hub", "name": "GitHub", "command": "", "envName": "", "env": {"A": "1", "B": "2"}},
        {"id": "git_hub", "name": "Other", "transport": "http", "command": "gh-mcp", "url": "http://x",
         "envName": "GH_TOKEN", "env": {"B": "3", "C": "4"}},
        {"id": "git-hub", "command": "later", "envName": "LATER"},
        "not a plug-in",
        {"id": "", "name": "Nameless"}
      ]})");
    createVault(folder);
    std::optional<LegacyImport> imported = migrate::importLegacy(*folder.store);
    ASSERT_TRUE(imported.has_value());
    ASSERT_EQ(imported->board.plugins.size(), 2u);
    const PluginRecord& merged = imported->board.plugins[0];
    EXPECT_EQ(merged.id, "git_hub");
    EXPECT_EQ(merged.name, "GitHub");
    // The first plug-in names no transport, so it has the default before the merge and the later
    // "http" does not replace it. The url is not filled in either, although it is empty.
    EXPECT_EQ(merged.transport, "stdio");
    EXPECT_EQ(merged.command, "gh-mcp");
    EXPECT_EQ(merged.url, "");
    EXPECT_EQ(merged.envName, "GH_TOKEN");
    // The record holds references, not values; the variables of both plug-ins are joined under the
    // one id.
    EXPECT_EQ(merged.envRefs.toJson(), Json::parse(R"({"A": "mcp.git_hub.A", "B": "mcp.git_hub.B",
                                                       "C": "mcp.git_hub.C"})"));
    // An empty id becomes "server", the fallback of `moduleId`, and the plug-in is kept.
    EXPECT_EQ(imported->board.plugins[1].id, "server");
    EXPECT_EQ(imported->board.plugins[1].name, "Nameless");
    // For variables the later plug-in wins, the reverse of the rule for the other fields: B was
    // "2" and becomes "3".
    EXPECT_EQ(folder.store->vault().get("mcp.git_hub.B"), "3");
    // Four values were read, but B counts once, which gives 3. The merged names are the ids as
    // written of the plug-ins that were absorbed, not of the one that stayed.
    EXPECT_EQ(folder.logged, (std::vector<std::string>{"migrated to the folder layout: 3 secret(s) moved into "
                                                       ".credentials, 0 unreadable here, merged git_hub, git-hub"}));
}

TEST(LegacyImport, TasksAndSkillsTakeTheirDefaults) {
    testing::BoardFolder folder;
    testing::writeFile(folder / "velka.json", R"({"version": 4,
        "tasks": [{"id": "t9", "number": 9, "title": "T", "botId": 3, "columnId": "doing",
                   "implementation": "ignored", "testingRequired": false, "recurrence": {"every": "day"},
                   "comments": [{"id": "c", "text": "hi"}, 5]}],
        "skills": [{"id": "../Do it now", "description": "D"}, {"name": "Only a name"}]})");
    std::optional<LegacyImport> imported = migrate::importLegacy(*folder.store);
    ASSERT_TRUE(imported.has_value());
    const TaskRecord& task = imported->board.tasks.at(0);
    // A number where text is expected is not converted: the field takes its default. The same goes
    // for botId below.
    EXPECT_EQ(task.number, "");
    EXPECT_EQ(task.botId, std::nullopt);
    EXPECT_EQ(task.columnId, "doing");
    // This field, testingRequired and recurrence keep their defaults whatever the old file says,
    // while columnId is carried over.
    EXPECT_EQ(task.implementation, "");
    EXPECT_TRUE(task.testingRequired);
    EXPECT_TRUE(task.recurrence.is_null());
    // The bare 5 in the list is skipped, and a comment that names no author type counts as the
    // user's.
    ASSERT_EQ(task.comments.size(), 1u);
    EXPECT_EQ(task.comments[0].authorType, "user");
    ASSERT_EQ(imported->board.skills.size(), 2u);
    // The id is cleaned because it names a folder: "../Do it now" gives "Do_it_now". The skill has
    // no name, so the raw id is shown instead.
    EXPECT_EQ(imported->board.skills[0].id, "Do_it_now");
    EXPECT_EQ(imported->board.skills[0].name, "../Do it now");
    EXPECT_EQ(imported->board.skills[1].id, "unnamed");
    EXPECT_EQ(imported->board.skills[1].name, "Only a name");
    // Lists that the old file does not mention stay unset, which is different from being empty.
    EXPECT_FALSE(imported->board.categories.has_value());
    EXPECT_FALSE(imported->board.roles.has_value());
    EXPECT_EQ(imported->board.userName, std::nullopt);
}

TEST(LegacyImport, ACopyOfTheOldFileLeftByAnImportCutShortIsNotKeptTwice) {
    // The copy a completed import keeps aside, taken from a first folder.
    std::string keptAside;
    {
        // The copy comes from a real import, so nothing is assumed about its bytes. The first case
        // below relies on two imports of the same file producing identical copies.
        testing::BoardFolder first;
        testing::copyFolder(fixture("migration/single_file/before"), first.path());
        createVault(first);
        ASSERT_TRUE(migrate::importLegacy(*first.store).has_value());
        keptAside = testing::readFile(first / "velka.json.removed");
    }
    // `earlier` is what already lies under the first copy name; `copies` lists the names expected
    // afterwards.
    struct Case {
        const char* what;
        std::string earlier;
        std::vector<std::string> copies;
    };
    for (const Case& c : {Case{"the same copy", keptAside, {"velka.json.removed"}},
                          Case{"another file", "{}", {"velka.json.removed", "velka.json.removed.2"}}}) {
        SCOPED_TRACE(c.what);
        testing::BoardFolder folder;
        testing::copyFolder(fixture("migration/single_file/before"), folder.path());
        // Written before the import, as if an earlier run had stopped after setting its copy aside
        // but before replacing velka.json.
        testing::writeFile(folder / "velka.json.removed", c.earlier);
        createVault(folder);
        ASSERT_TRUE(migrate::importLegacy(*folder.store).has_value());
        std::vector<std::string> copies;
        for (const auto& [name, bytes] : testing::filesOf(folder.path())) {
            // `rfind` with position 0 can only match at the start, so this is a prefix test that
            // also catches numbered copies.
            if (name.rfind("velka.json.removed", 0) == 0) copies.push_back(name);
        }
        EXPECT_EQ(copies, c.copies);
        // A copy that is already there is never overwritten, whichever case applies.
        EXPECT_EQ(testing::readFile(folder / "velka.json.removed"), c.earlier);
        // The last name holds this import's copy: the existing file if the bytes match, otherwise
        // the new one ending in ".2".
        EXPECT_EQ(testing::readFile(folder / c.copies.back()), keptAside);
    }
}

}  // namespace legacy_import_test
}  // namespace velka
