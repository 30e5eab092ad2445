#include "store/migrate.hpp"
#include "store/migrate_legacy.hpp"

#include "store/board_api.hpp"
#include "store/board_store.hpp"
#include "cached_board_folder.hpp"
#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "killed_run.hpp"
#include "store/persistence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velka {
namespace migration_crash_test {

namespace fs = std::filesystem;

constexpr const char* kPassphrase = "correct horse battery staple";
constexpr int kKillPoints = 50;

const ManualClock kAt(parseIso("2026-01-05T09:00:00.000Z").value());

// What the engine does with the folder at each start, twice: the first start brings the
// former product's folder across and imports its single-file board, the second renames the
// former chief of staff in the assembled board.
void startTwice(const std::string& folder, const std::shared_ptr<Vault>& vault) {
    for (int start = 0; start < 2; ++start) {
        if (needsRenameFromFennorake(folder)) migrateFromFennorake(folder, kAt);
        // Each start makes its store, with nothing in memory, given the folder-migration marker and
        // the engine's vault.
        Store store(folder, nullptr, FolderMigration{}, vault);
        board_api::detail::_config(store);
    }
}

// The folder's files but the vault (sealed anew at every write), the marker (its counts
// tell only what the last, possibly resumed, move did) and the temporary files a killed
// writer leaves.
std::map<std::string, std::string> settledContents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& [name, text] : testing::contentsOf(root, {".credentials", ".migrated-from-fennorake"})) {
        if (!name.ends_with(".tmp")) out[name] = text;
    }
    return out;
}

const std::vector<std::pair<std::string, std::string>> kSecrets{
    {"provider.openai", "sk-provider-secret-1"},
    {"task.t1.BANK_PIN", "pin-secret-2"},
    {"task.t2.DEPLOY_KEY", "deploy-secret-3"},
    {"mcp.my_server.API_TOKEN", "token-secret-4"},
    {"mcp.my_server.EXTRA", "extra-secret-5"},
};

// Every task, secret and message of the former folder is there in the current form.
void expectNothingLost(testing::BoardFolder& folder) {
    board_api::invalidate(*folder.store);
    const Config& board = board_api::detail::_config(*folder.store);
    std::vector<std::string> tasks;
    for (const TaskRecord& t : board.tasks) tasks.push_back(t.id + ":" + t.title + ":" + t.botId.value_or("-"));
    EXPECT_EQ(tasks, (std::vector<std::string>{"t1:Pay the plumber:velka", "t2:Ship the site:devin",
                                               "t3:Water the plants:velka"}));
    ASSERT_EQ(board.tasks.size(), 3u);
    EXPECT_EQ(board.tasks[0].secretRefs.toJson(), Json::parse(R"({"BANK_PIN": "task.t1.BANK_PIN"})"));
    EXPECT_EQ(board.tasks[1].secretRefs.toJson(), Json::parse(R"({"DEPLOY_KEY": "task.t2.DEPLOY_KEY"})"));
    ASSERT_EQ(board.providers.size(), 1u);
    EXPECT_EQ(board.providers[0].credentialRef, "provider.openai");
    ASSERT_EQ(board.plugins.size(), 1u);
    EXPECT_EQ(board.plugins[0].envRefs.toJson(),
              Json::parse(R"({"API_TOKEN": "mcp.my_server.API_TOKEN", "EXTRA": "mcp.my_server.EXTRA"})"));
    const auto files = testing::filesOf(folder.path());
    for (const auto& [ref, value] : kSecrets) {
        EXPECT_EQ(folder.store->vault().get(ref), value) << ref;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(bytes.find(value), std::string::npos) << value << " is in the clear in " << name;
        }
    }

    std::map<std::string, Json> messages;
    for (const auto& [name, text] : testing::filesOf(folder.path() / "messages")) {
        if (!name.ends_with(".json")) continue;
        const Json conversation = readJson(folder / ("messages/" + name));
        for (const Json& m : conversation["messages"]) {
            messages[m["id"].get<std::string>()] = Json{{"botId", m["botId"]}, {"mentions", m["mentions"]}};
        }
    }
    EXPECT_EQ(Json(messages), Json::parse(R"({
        "m1": {"botId": null, "mentions": ["velka"]},
        "m2": {"botId": "velka", "mentions": []},
        "m3": {"botId": null, "mentions": ["devin"]},
        "m4": {"botId": null, "mentions": ["velka", "devin", "velka"]}})"));
    EXPECT_TRUE(fs::exists(folder / ".migrated-from-fennorake"));
    EXPECT_TRUE(fs::exists(folder / "bots/velka/memory/notes.md"));
}

TEST(MigrationCrash, AMigrationKilledAtAnyPointCompletesWhenRunAgain) {
    testing::BoardFolder folder;
    const std::string dir = folder.dir.str();
    // The person's vault, made before the move; every round starts from this file.
    persistence::ready(*folder.store);
    ASSERT_TRUE(folder.store->vault().setPassphrase(kPassphrase));
    const std::string pristineVault = testing::readFile(folder / ".credentials");

    auto freshFolder = [&] {
        board_api::invalidate(*folder.store);
        for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove_all(entry.path());
        testing::copyFolder(testing::fixture("migration/fennorake/before"), folder.path());
        testing::writeFile(folder / ".credentials", pristineVault);
        // The vault in memory matches the file again: no secrets, the same key.
        SecretList clear;
        for (const std::string& ref : folder.store->vault().refs()) clear.emplace_back(ref, "");
        ASSERT_TRUE(folder.store->vault().setMany(clear));
        ASSERT_EQ(folder.store->vault().refs().size(), 0u);
    };
    // A restart: nothing in memory, the vault unlocked by the person.
    auto restart = [&] {
        board_api::invalidate(*folder.store);
        folder.store->vault().clearSession();
        ASSERT_TRUE(folder.store->vault().unlock(kPassphrase));
    };

    // A run to the end gives the folder every round must end with.
    freshFolder();
    const testing::KilledRun whole = testing::runKilledAt([&] { startTwice(dir, folder.vault); }, 0);
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_GT(whole.calls, 100) << "the run changes files many times over";
    restart();
    const auto settled = settledContents(folder.path());
    expectNothingLost(folder);
    ASSERT_FALSE(HasFailure());

    std::mt19937 rng(3113);
    std::uniform_int_distribution<long> point(1, whole.calls);
    for (int round = 0; round < kKillPoints; ++round) {
        const long at = point(rng);
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(whole.calls));
        freshFolder();
        const testing::KilledRun killed = testing::runKilledAt([&] { startTwice(dir, folder.vault); }, at);
        ASSERT_TRUE(killed.killed);

        restart();
        startTwice(dir, folder.vault);
        EXPECT_EQ(settledContents(folder.path()), settled);
        expectNothingLost(folder);
        if (HasFailure()) break;
    }
}

}  // namespace migration_crash_test
}  // namespace velka
