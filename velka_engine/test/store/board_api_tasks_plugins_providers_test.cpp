/*
 * Runs the board's task, plug-in and provider operations, mostly with an open vault, and checks
 * the outcome in the data the board hands out, in the files of its folder and in the vault itself.
 * Secret values live in the vault under keys such as task.t101.A, mcp.mail.X and provider.a, while
 * tasks and providers keep references to them in their files. Text sent for a secret sets it,
 * empty text removes it, and null or a missing optional leaves what the vault holds under that
 * name. Most checks call invalidate before loading, so that they see what was stored rather than
 * what is still in memory. The last test sends random provider changes as requests and compares
 * the answers with a small model kept beside the store.
 */
#include "store/board_api_tasks_plugins_providers.hpp"

#include "board_requests_fixture.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <random>

namespace velka::testing {
namespace board_api_tasks_plugins_providers_test {

using namespace board_api;

// Fills nearly every field with a non-default value, so that a field lost in a patch or a reload
// shows up when whole records are compared. The secrets map goes from name to optional text: {"A",
// "value-a"} stores a value, while {"A", std::nullopt} names the secret without sending one.
SentTask update(std::string id, std::string number, SecretValues secrets = {}) {
    return SentTask{.task = TaskRecord{.id = std::move(id),
                      .number = std::move(number),
                      .categoryId = "work",
                      .title = "Pay the invoice",
                      .body = "",
                      .implementation = "",
                      .acceptance = "",
                      .testingRequired = true,
                      .error = "",
                      .botId = "devin",
                      .columnId = "todo",
                      .comments = {StoredComment{.id = "c1", .author = "Ada", .authorType = "user", .text = "Due Friday", .at = "2026-01-05T09:00:00.000Z"}},
                      .recurrence = Json{{"kind", "weekly"}},
                      .dependency = nullptr,
                      .lastRunAt = std::nullopt,
                      .watch = "w1",
                      .model = std::nullopt,
                      .machineId = std::nullopt},
                    .secrets = std::move(secrets)};
}

// Starts each test with one task, t101, that has secrets A and B.
class TaskOperations : public BoardRequestsTest {
protected:
    void SetUp() override {
        BoardRequestsTest::SetUp();
        // The vault has to be open before the task is created: with a locked vault the references
        // would be written but the two values would not be stored.
        openVault();
        createTask(*store, update("t101", "TASK-101", {{"A", "value-a"}, {"B", "value-b"}}));
    }
    // Reads the task back after dropping the copy in memory. It expects exactly one task on the
    // board, so a test that creates a second one has to load the list itself.
    TaskRecord task() {
        invalidate(*store);
        auto tasks = loadTasks(*store);
        EXPECT_EQ(tasks.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty list must not be indexed here; the default
        // record then fails the caller's comparison.
        return tasks.empty() ? TaskRecord{} : tasks[0];
    }
    // The names of the task's secrets that have a value, as the board hands them out.
    Json names() {
        invalidate(*store);
        const Json tasks = loadTasksJson(*store);
        EXPECT_EQ(tasks.size(), 1u);
        // Json() is null, which equals no array, so an empty board cannot pass for a task without
        // secrets.
        return tasks.empty() ? Json() : tasks[0]["secretNames"];
    }
};

TEST_F(TaskOperations, PatchOfOneFieldKeepsEverythingElse) {
    const TaskRecord before = task();
    ASSERT_EQ(names(), Json::array({"A", "B"}));
    // The patch also carries an id. The expected record changes only its column, so the test fails
    // if a patch can rename the task.
    patchTask(*store, "t101", Json{{"columnId", "done"}, {"id", "other"}});
    TaskRecord expected = before;
    expected.columnId = "done";
    EXPECT_EQ(task(), expected);
}

// One row of the table below: the patch to send, and the change it should make to the record as it
// was before. An empty function means that the patch must change nothing.
struct FieldPatch {
    const char* what;
    Json fields;
    std::function<void(TaskRecord&)> expect;
};

TEST_F(TaskOperations, PatchedFieldsFollowTheirKindsRules) {
    // What a wrong or null value does depends on the field. Null clears an optional field such as
    // botId but leaves title alone; empty text clears watch; a value of the wrong type, such as 5
    // for title or "no" for the testing flag, is ignored. An empty list is a valid value, so it
    // does replace the comments.
    const std::vector<FieldPatch> cases = {
        {"null bot clears", Json{{"botId", nullptr}}, [](TaskRecord& t) { t.botId.reset(); }},
        {"null title keeps", Json{{"title", nullptr}}, [](TaskRecord&) {}},
        {"number title keeps", Json{{"title", 5}}, [](TaskRecord&) {}},
        {"empty watch clears", Json{{"watch", ""}}, [](TaskRecord& t) { t.watch.reset(); }},
        {"model set", Json{{"model", "opus"}}, [](TaskRecord& t) { t.model = "opus"; }},
        {"text testing flag keeps", Json{{"testingRequired", "no"}}, [](TaskRecord&) {}},
        {"false testing flag replaces", Json{{"testingRequired", false}}, [](TaskRecord& t) { t.testingRequired = false; }},
        {"null recurrence clears", Json{{"recurrence", nullptr}}, [](TaskRecord& t) { t.recurrence = nullptr; }},
        {"comments not a list keep", Json{{"comments", "x"}}, [](TaskRecord&) {}},
        {"empty comments replace", Json{{"comments", Json::array()}}, [](TaskRecord& t) { t.comments.clear(); }},
        {"secrets not a map keep all", Json{{"secrets", "x"}}, [](TaskRecord&) {}},
    };
    for (const auto& c : cases) {
        // Each case starts from the same task.
        createTask(*store, update("t101", "TASK-101", {{"A", std::nullopt}, {"B", std::nullopt}}));
        // Read after the task is recreated and before the patch, so the row's function is applied
        // to the stored state and not to the result under test.
        TaskRecord expected = task();
        c.expect(expected);
        patchTask(*store, "t101", c.fields);
        EXPECT_EQ(task(), expected) << c.what;
    }
}

TEST_F(TaskOperations, SecretsMapKeepsRemovesAndReplaces) {
    // With the vault open, the map sent is the full list of names to keep. From A and B, sending
    // only B with null leaves B: null keeps it, and A is dropped from the task because it is
    // missing.
    patchTask(*store, "t101", Json{{"secrets", {{"B", nullptr}}}});
    EXPECT_EQ(names(), Json::array({"B"}));
    // The name left out keeps its value in the vault.
    EXPECT_EQ(store->vault().get("task.t101.A"), "value-a");

    // Empty text removes B together with its value, and C is new, so the names go from B to C.
    patchTask(*store, "t101", Json{{"secrets", {{"B", ""}, {"C", "value-c"}}}});
    EXPECT_EQ(names(), Json::array({"C"}));
    EXPECT_FALSE(store->vault().get("task.t101.B").has_value());
    EXPECT_EQ(store->vault().get("task.t101.C"), "value-c");
    // The new value may be in the vault, but its plain text must not turn up in a file.
    EXPECT_FALSE(anyFileHolds("value-c"));
}

TEST_F(TaskOperations, CreatingAnExistingIdReplacesItInPlace) {
    createTask(*store, update("t102", "TASK-102"));
    // The id decides which task is replaced, and the number may change with it. Here t101 goes
    // from TASK-101 to TASK-150 and keeps only secret A, since B is not named.
    createTask(*store, update("t101", "TASK-150", {{"A", std::nullopt}}));
    // The comma operator finishes its left side first, so the list is loaded after the
    // invalidation.
    auto tasks = (invalidate(*store), loadTasks(*store));
    ASSERT_EQ(tasks.size(), 2u);
    // The tasks folder is read in number order; in memory the replaced task kept its place.
    EXPECT_EQ(tasks[1].id, "t101");
    // After the reload TASK-102 comes before TASK-150, which puts t101 at index 1.
    EXPECT_EQ(tasks[1].number, "TASK-150");
    EXPECT_EQ(loadTasksJson(*store)[1]["secretNames"], Json::array({"A"}));
    // The file is named after the number, not the id, so a new number has to remove the old file.
    // If task-101.json stayed, the next reload would find t101 twice.
    EXPECT_FALSE(std::filesystem::exists(folder / "tasks/task-101.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "tasks/task-150.json"));
}

TEST_F(TaskOperations, LockedVaultKeepsTheReferenceWithoutAValue) {
    std::vector<std::string> warnings;
    // The sink writes into a local vector by reference, so the previous one must be put back
    // before this test returns.
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    store->vault().forget();
    store->vault().clearSession();
    createTask(*store, update("t103", "TASK-103", {{"NEW", "value-new"}}));
    setWarnSink(previous);
    EXPECT_FALSE(warnings.empty());
    const Json file = Json::parse(readFile(folder / "tasks/task-103.json"));
    // The reference is written even though the value could not be stored. It follows the pattern
    // task, id, name: task.t103.NEW.
    EXPECT_EQ(file["secretRefs"], Json::parse(R"({"NEW":"task.t103.NEW"})"));
    EXPECT_FALSE(anyFileHolds("value-new"));
    invalidate(*store);
    // This covers t101 as well: its references and values were stored during setup, yet with the
    // vault locked its names are not handed out either.
    for (const auto& t : loadTasksJson(*store)) EXPECT_EQ(t["secretNames"], Json::array()) << t["id"];
}

TEST_F(TaskOperations, TaskSecretNamesOfTheFirstTaskWithTheId) {
    // An id that no task has, such as t404, gives an empty list and not an error.
    EXPECT_EQ(taskSecretNames(*store, "t101"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(taskSecretNames(*store, "t404"), std::vector<std::string>{});
}

// The vault is locked after every restart until the passphrase is given again, and a client
// then sees no secret names: what it sends back names none. Such a change keeps the task's
// references; only empty text removes one.
TEST_F(TaskOperations, ChangesWhileTheVaultIsLockedKeepTheSecretsTheyDoNotTouch) {
    // Each row is one request sent while the vault is locked, with its arguments as an array, and
    // the names expected once it is open again.
    struct Case {
        const char* what;
        const char* request;
        Json args;
        Json namesAfterUnlock;
    };
    const Json wholeForm = Json::parse(R"({"id":"t101","number":"TASK-101","title":"Pay","columnId":"done"})");
    // A form with an empty secrets map and one with no secrets key at all are different inputs.
    // Both are tried, and neither may drop a reference while the vault is locked.
    Json withNoNames = wholeForm;
    withNoNames["secrets"] = Json::object();
    const Case cases[] = {
        {"a patch of the column", "tasks:patch", Json::array({"t101", Json{{"columnId", "done"}}}), {"A", "B"}},
        {"a patch of the whole form without secret names", "tasks:patch", Json::array({"t101", withNoNames}), Json::array({"A", "B"})},
        {"a patch that is not a map", "tasks:patch", Json::array({"t101", "nonsense"}), Json::array({"A", "B"})},
        {"a patch keeping one by null", "tasks:patch", Json::array({"t101", Json{{"secrets", {{"A", nullptr}}}}}), Json::array({"A", "B"})},
        {"a patch removing one", "tasks:patch", Json::array({"t101", Json{{"secrets", {{"A", ""}}}}}), Json::array({"B"})},
        {"a whole-list save", "tasks:save", Json::array({Json::array({withNoNames})}), Json::array({"A", "B"})},
        {"a whole-list save without secrets", "tasks:save", Json::array({Json::array({wholeForm})}), Json::array({"A", "B"})},
    };
    // The task is recreated with both values in each round because one row removes A. That works
    // because the previous round ended by unlocking the vault. The names are read only after the
    // unlock, as a locked vault would show none.
    for (const auto& c : cases) {
        createTask(*store, update("t101", "TASK-101", {{"A", "value-a"}, {"B", "value-b"}}));
        ok("vault:lock");
        ok(c.request, c.args);
        ok("vault:unlock", Json::array({"correct horse"}));
        EXPECT_EQ(names(), c.namesAfterUnlock) << c.what;
        // No row removes B, so its value has to survive each of them, including the one that
        // removes A.
        EXPECT_EQ(store->vault().get("task.t101.B"), "value-b") << c.what;
    }

    // With the vault open, the same rules as ever: a name left out is dropped.
    patchTask(*store, "t101", Json{{"secrets", {{"B", nullptr}}}});
    // The last row left A and B in place. The same kind of patch, one name with null, kept both
    // while the vault was locked and drops the unnamed one now.
    EXPECT_EQ(names(), Json::array({"B"}));
}

// Checks for providers the rule tested above for tasks: while the vault is locked, null keeps the
// stored credential and only empty text removes it.
TEST_F(TaskOperations, ProviderSavedWithoutItsCredentialWhileTheVaultIsLockedKeepsIt) {
    ok("providers:save", Json::parse(R"([[{"id":"p","baseUrl":"https://p","credential":"cred-p"}]])"));
    ok("vault:lock");
    // The address changes in the same save, which shows that the provider was really written and
    // that the credential was kept on purpose, not because the request was ignored.
    ok("providers:save", Json::parse(R"([[{"id":"p","baseUrl":"https://p2","credential":null}]])"));
    ok("vault:unlock", Json::array({"correct horse"}));
    EXPECT_EQ(fromDisk("providers:load"), Json::parse(R"([{"id":"p","baseUrl":"https://p2","hasCredential":true}])"));

    ok("vault:lock");
    // Empty text is a clear order to remove, so it takes effect even while the vault is locked and
    // shows as hasCredential false after the unlock.
    ok("providers:save", Json::parse(R"([[{"id":"p","baseUrl":"https://p2","credential":""}]])"));
    ok("vault:unlock", Json::array({"correct horse"}));
    EXPECT_EQ(fromDisk("providers:load"), Json::parse(R"([{"id":"p","baseUrl":"https://p2","hasCredential":false}])"));
}

// The id is fixed to mail, so the value for variable X is found in the vault under mcp.mail.X. An
// empty optional means that no value was sent.
SentPlugin plugin(std::string envName, std::optional<std::string> envValue) {
    return SentPlugin{.plugin = {.id = "mail", .name = "Mail", .transport = "stdio", .command = "mail-mcp", .url = "",
                                 .envName = std::move(envName)},
                      .envValue = std::move(envValue)};
}

// Whether the board hands the first plug-in out as having a value for its variable.
bool firstHasEnvValue(Store& store) { return loadPluginsJson(store)[0]["hasEnvValue"] == true; }

// Opens the vault but stores nothing, so each test builds its own list. The provider tests that
// need a vault use it too.
class PluginOperations : public BoardRequestsTest {
protected:
    void SetUp() override {
        BoardRequestsTest::SetUp();
        openVault();
    }
};

TEST_F(PluginOperations, LeavingAPluginOutClearsItsSecrets) {
    savePlugins(*store, {plugin("X", "value-x")});
    EXPECT_EQ(store->vault().get("mcp.mail.X"), "value-x");
    // A save replaces the whole list, so an empty one removes the plug-in, and its vault entry has
    // to go with it.
    savePlugins(*store, {});
    EXPECT_FALSE(store->vault().get("mcp.mail.X").has_value());
    EXPECT_EQ((invalidate(*store), loadPlugins(*store)).size(), 0u);
}

TEST_F(PluginOperations, RenamingTheVariableKeepsOnlyAValueTheVaultHas) {
    savePlugins(*store, {plugin("X", "value-x")});
    // Renaming X to Y without a value does not carry value-x over to the new name. The old entry
    // is deleted, and Y stays without a value.
    savePlugins(*store, {plugin("Y", std::nullopt)});
    EXPECT_FALSE(store->vault().get("mcp.mail.X").has_value());
    invalidate(*store);
    auto plugins = loadPlugins(*store);
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].envName, "Y");
    EXPECT_FALSE(firstHasEnvValue(*store));
    EXPECT_EQ(revealPluginEnv(*store, "mail"), SecretMap{});

    // The value is put straight into the vault first, so the save that renames the variable to Z
    // finds one already there and the plug-in counts as having it.
    store->vault().set("mcp.mail.Z", "value-z");
    savePlugins(*store, {plugin("Z", std::nullopt)});
    EXPECT_TRUE((invalidate(*store), firstHasEnvValue(*store)));
    EXPECT_EQ(revealPluginEnv(*store, "mail"), (SecretMap{{"Z", "value-z"}}));
}

TEST_F(PluginOperations, FirstSecretSetBecomesTheVariableName) {
    savePlugins(*store, {plugin("", std::nullopt)});
    // The blank name is skipped, so TOKEN is the first real one and fills the empty variable name.
    // The answer lists the names in the order given.
    EXPECT_EQ(setPluginSecrets(*store, "mail", {{"  ", "skip"}, {"TOKEN", "value-t"}, {"OTHER", "value-o"}}),
              (std::vector<std::string>{"TOKEN", "OTHER"}));
    invalidate(*store);
    auto plugins = loadPlugins(*store);
    EXPECT_EQ(plugins[0].envName, "TOKEN");
    EXPECT_TRUE(firstHasEnvValue(*store));
    // The answer covers the names given a value in this call, not those the plug-in holds:
    // removing TOKEN returns an empty list although OTHER is still stored.
    EXPECT_EQ(setPluginSecrets(*store, "mail", {{"TOKEN", ""}}), std::vector<std::string>{});
    EXPECT_FALSE(store->vault().get("mcp.mail.TOKEN").has_value());
    EXPECT_EQ(revealPluginEnv(*store, "mail"), (SecretMap{{"OTHER", "value-o"}}));
    const Json file = Json::parse(readFile(folder / "plugins/mail/server.json"));
    EXPECT_EQ(file.dump().find("value-o"), std::string::npos);
}

// The credential follows the usual three forms: text sets it, empty text removes it, and an empty
// optional keeps the stored one.
SentProvider sentProvider(std::string id, std::string baseUrl, std::optional<std::string> credential) {
    return SentProvider{.provider = {.id = std::move(id), .baseUrl = std::move(baseUrl)},
                        .credential = std::move(credential)};
}

TEST_F(PluginOperations, ProvidersLeftOutLoseTheirCredential) {
    saveProviders(*store, {sentProvider("a", "https://a", "cred-a"), sentProvider("b", "https://b", "cred-b")});
    // The second list leaves out a and sends b with a new address and no credential. The entry for
    // a must disappear from the vault, while b keeps cred-b.
    saveProviders(*store, {sentProvider("b", "https://b2", std::nullopt)});
    EXPECT_FALSE(store->vault().get("provider.a").has_value());
    invalidate(*store);
    const Json providers = loadProvidersJson(*store);
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0], Json::parse(R"({"id":"b","baseUrl":"https://b2","hasCredential":true})"));
    saveProviders(*store, {sentProvider("b", "https://b2", "")});
    EXPECT_FALSE(store->vault().get("provider.b").has_value());
    EXPECT_EQ((invalidate(*store), loadProvidersJson(*store))[0]["hasCredential"], false);
}

// The providers of a core file as this board has always written them: one with its credential's
// reference, one with none (the key left out), one whose reference and address are empty text.
constexpr const char* kStoredProviders = R"({
  "version": 5,
  "columns": [],
  "bots": [],
  "providers": [
    {
      "id": "openai",
      "baseUrl": "https://api.openai.com/v1",
      "credentialRef": "provider.openai"
    },
    {
      "id": "local",
      "baseUrl": "http://127.0.0.1:11434"
    },
    {
      "id": "blank",
      "baseUrl": "",
      "credentialRef": ""
    }
  ]
}
)";

// The text of a core file's "providers" list, as it stands in the file.
std::string providersText(const std::string& file) {
    // The closing bracket is searched for with exactly two spaces before it, the indent of a
    // top-level list, so brackets nested deeper do not end the text early. If either end is not
    // found the result is empty.
    const auto from = file.find("\"providers\": [");
    const auto to = file.find("\n  ]", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : file.substr(from, to - from);
}

// Read and written again, with nothing changed, the stored providers come back byte for byte,
// through the core file's own reader and writer and through the board's operations (which also
// give the board its seeded columns and categories).
TEST(ProviderFile, StoredProvidersAreReadAndWrittenBackByteForByte) {
    // Compares the text and not the parsed JSON, so key order, indentation and the final newline
    // count too. A missing credentialRef and an empty one must also stay distinct.
    EXPECT_EQ(dumpFile(Config::fromCoreJson(Json::parse(kStoredProviders)).coreJson()), kStoredProviders);

    TempFolder folder;
    writeFile(folder / "velka.json", kStoredProviders);
    Store store(folder.str());
    const std::vector<ProviderRecord> loaded = loadProviders(store);
    EXPECT_EQ(loaded, (std::vector<ProviderRecord>{
                          {.id = "openai", .baseUrl = "https://api.openai.com/v1", .credentialRef = "provider.openai"},
                          {.id = "local", .baseUrl = "http://127.0.0.1:11434"},
                          {.id = "blank", .baseUrl = "", .credentialRef = ""}}));
    // No vault here, so no reference can be told stale: each is kept as it was.
    std::vector<SentProvider> again;
    // Only the id and the address are sent back, so the references in the written file can only
    // come from the providers already stored.
    for (const auto& provider : loaded)
        again.push_back(SentProvider{.provider = {.id = provider.id, .baseUrl = provider.baseUrl}});
    saveProviders(store, again);
    // Two empty strings would compare equal, so this makes sure that the list was found at all
    // before the real comparison.
    ASSERT_NE(providersText(kStoredProviders), "");
    // Only the providers part is compared, because the save also adds the seeded columns and
    // categories to the file.
    EXPECT_EQ(providersText(readFile(folder / "velka.json")), providersText(kStoredProviders));
}

// A fixed random run of creates, changes and removals of providers, each checked against the
// board read again from disk: every answer given is what the files hold.
TEST_F(PluginOperations, RandomProviderChangesAreWhatTheDiskHoldsAfterEachReload) {
    // The fixed seed makes a failure repeatable with the same build. Another standard library may
    // take a different path, since the result of std::shuffle is not fixed by the standard.
    std::mt19937 random(10501);
    struct Expected {
        std::string baseUrl;
        bool hasCredential = false;
    };
    // The model of what the store should hold. It is a list and not a map because the order of the
    // providers is compared too.
    std::vector<std::pair<std::string, Expected>> board;
    // The counter only grows, so the id of a removed provider is never used again.
    int made = 0;
    for (int step = 0; step < 120; ++step) {
        std::vector<SentProvider> sent;
        for (const auto& [id, expected] : board) {
            if (random() % 8 == 0) continue;  // removed
            SentProvider provider = sentProvider(id, expected.baseUrl, std::nullopt);
            // One of four equally likely changes: a new address, a new credential, a removed
            // credential, or the provider sent back unchanged.
            switch (random() % 4) {
                case 0: provider.provider.baseUrl = "https://" + id + "/v" + std::to_string(step); break;
                case 1: provider.credential = "key-" + id + "-" + std::to_string(step); break;
                case 2: provider.credential = ""; break;
                default: break;
            }
            sent.push_back(std::move(provider));
        }
        // About one step in three adds a provider, which may have an empty address, a credential,
        // both or neither.
        if (random() % 3 == 0) {
            const std::string id = "p" + std::to_string(made++);
            sent.push_back(sentProvider(id, random() % 2 ? "" : "https://" + id,
                                        random() % 2 ? std::optional<std::string>("key-" + id) : std::nullopt));
        }
        // With the order mixed, the store has to match providers by id; matching by position would
        // give a credential to the wrong one.
        std::shuffle(sent.begin(), sent.end(), random);

        std::vector<std::pair<std::string, Expected>> next;
        for (const auto& [provider, credential] : sent) {
            auto stored = std::find_if(board.begin(), board.end(),
                                       [&](const auto& entry) { return entry.first == provider.id; });
            // Looked up in the model from before this step. A provider that is new in this step is
            // not found there and counts as having had no credential.
            const bool had = stored != board.end() && stored->second.hasCredential;
            // If p3 had a credential, sending none keeps true, sending empty text gives false and
            // sending key-p3-7 gives true.
            next.emplace_back(provider.id, Expected{provider.baseUrl, credential ? !credential->empty() : had});
        }
        board = std::move(next);

        Json args = Json::array();
        for (const auto& provider : sent) args.push_back(provider.toJson());
        // The list is wrapped once more because the outer array holds the request's arguments and
        // the provider list is the first of them.
        ok("providers:save", Json::array({args}));
        const Json answered = ok("providers:load");
        Json expected = Json::array();
        for (const auto& [id, provider] : board)
            expected.push_back(
                Json{{"id", id}, {"baseUrl", provider.baseUrl}, {"hasCredential", provider.hasCredential}});
        // These checks stop the test at the first difference, because each later step builds on
        // the state of this one.
        ASSERT_EQ(answered, expected) << "step " << step;
        ASSERT_EQ(fromDisk("providers:load"), answered) << "step " << step;
        // Asks the vault directly, so a hasCredential flag that disagrees with what is really
        // stored is caught.
        for (const auto& [id, provider] : board)
            ASSERT_EQ(store->vault().get("provider." + id).has_value(), provider.hasCredential)
                << id << " at step " << step;
    }
}

}  // namespace board_api_tasks_plugins_providers_test
}  // namespace velka::testing
