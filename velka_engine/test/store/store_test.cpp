/*
 * Pins down how the board's records travel between JSON and memory: lenient reading, where a
 * missing or mistyped value falls back to a default, and exact writing, where key order and
 * left-out keys are compared as text. Tests mostly feed a JSON literal to a reader and compare the
 * result with a record built by hand, or print a record and compare the characters. Task records
 * also have a second writer, fileText, so seeded random tasks check that it agrees with toJson.
 * The Config tests separate the core object from the whole board object, which also carries tasks,
 * plugins and skills. The tests share only constants and a parsing helper, so they need no order
 * among themselves.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace velka {
namespace store_test {

Json parse(const char* text) { return Json::parse(text); }

// ---- task records ----

TEST(TaskRecord, ReadsAnEmptyObjectWithTheTaskFileDefaults) {
    TaskRecord task = TaskRecord::fromJson(parse("{}"));
    EXPECT_EQ(task, TaskRecord{});
    // The comparison above would still pass if the reader and the struct changed a default
    // together, so these lines pin the values themselves.
    EXPECT_EQ(task.columnId, "backlog");
    EXPECT_TRUE(task.testingRequired);
    EXPECT_EQ(task.botId, std::nullopt);
    EXPECT_EQ(task.lastRunAt, std::nullopt);
    EXPECT_TRUE(task.recurrence.is_null());
}

TEST(TaskRecord, ReadsEveryFieldOfAFullTaskFile) {
    Json json = parse(R"({
        "id": "t7", "number": "TASK-7", "categoryId": "work", "title": "T", "body": "B",
        "implementation": "I", "acceptance": "A", "botId": "devin", "columnId": "todo",
        "secretRefs": {"TOKEN": "task.t7.TOKEN", "API": "task.t7.API"},
        "comments": [{"id": "c1", "author": "Ann", "authorType": "user", "text": "hi", "at": "2026-01-05T09:00:00.000Z"}],
        "recurrence": {"enabled": true, "every": 2, "odd": [null, 1.5]}, "dependency": {"afterTaskId": "t6"},
        "testingRequired": false, "error": "boom", "lastRunAt": "2026-01-05T10:00:00.000Z",
        "watch": "w1", "model": "opus", "machineId": "m1"})");
    // Designated initializers must follow the order in which the members are declared, and that is
    // not the file's key order: here error comes before botId, while the file writes botId well
    // ahead of error. Reordering these to match the JSON would not compile.
    TaskRecord expected{.id = "t7", .number = "TASK-7", .categoryId = "work", .title = "T", .body = "B",
                        .implementation = "I", .acceptance = "A", .testingRequired = false, .error = "boom",
                        .botId = "devin", .columnId = "todo"};
    expected.secretRefs = TextMap{{"TOKEN", "task.t7.TOKEN"}, {"API", "task.t7.API"}};
    expected.comments = {StoredComment{.id = "c1", .author = "Ann", .authorType = "user", .text = "hi",
                                       .at = "2026-01-05T09:00:00.000Z"}};
    // The recurrence is kept as raw JSON, so a member the engine need not know, such as odd with
    // its null and 1.5, has to survive both the read and the write.
    expected.recurrence = parse(R"({"enabled": true, "every": 2, "odd": [null, 1.5]})");
    expected.dependency = parse(R"({"afterTaskId": "t6"})");
    expected.lastRunAt = "2026-01-05T10:00:00.000Z";
    expected.watch = "w1";
    expected.model = "opus";
    expected.machineId = "m1";
    TaskRecord task = TaskRecord::fromJson(json);
    EXPECT_EQ(task, expected);
    // Written back in the file's own key order, the same object comes out.
    EXPECT_EQ(dumpCompact(task.toJson()),
              R"({"id":"t7","number":"TASK-7","categoryId":"work","title":"T","body":"B","implementation":"I",)"
              R"("acceptance":"A","botId":"devin","columnId":"todo","secretRefs":{"TOKEN":"task.t7.TOKEN",)"
              R"("API":"task.t7.API"},"comments":[{"id":"c1","author":"Ann","authorType":"user","text":"hi",)"
              R"("at":"2026-01-05T09:00:00.000Z"}],"recurrence":{"enabled":true,"every":2,"odd":[null,1.5]},)"
              R"("dependency":{"afterTaskId":"t6"},"testingRequired":false,"error":"boom",)"
              R"("lastRunAt":"2026-01-05T10:00:00.000Z","watch":"w1","model":"opus","machineId":"m1"})");
}

// Texts a board may hold: plain, quoted, escaped, control characters, other scripts, bytes
// that are not UTF-8, and the empty text.
const char* const kTexts[] = {"", "plain", "with \"quotes\" and \\ slashes", "line\nbreak\ttab\x01",
                              "caf\xc3\xa9 \xe2\x9c\x93", "bad \xff\xfe bytes", "~ end \x7f", "/slash/"};

// Written straight from its fields, a task file is byte for byte what printing its object
// gives, whatever the fields hold.
TEST(TaskRecord, FileTextIsThePrintedObjectForRandomTasks) {
    // The fixed seed makes a failing round come up again in the same build, so the round number in
    // the message is enough to find it.
    std::mt19937 random(20261217);
    // One draw in eight gives the empty text, so the random tasks often have empty fields beside
    // full ones.
    auto text = [&] { return std::string(kTexts[random() % std::size(kTexts)]); };
    auto maybe = [&] { return random() % 3 == 0; };
    const Json nested[] = {Json(), Json::object(), Json::array(), parse(R"({"enabled": true, "every": 2, "odd": [null, 1.5, {"x": []}]})"),
                           parse(R"({"afterTaskId": "t6", "n": -3, "s": "a\u0001b"})"), Json(7), Json("text")};
    for (int round = 0; round < 400; ++round) {
        TaskRecord task{.id = text(), .number = text(), .categoryId = text(), .title = text(), .body = text(),
                        .implementation = text(), .acceptance = text(), .testingRequired = random() % 2 == 0,
                        .error = text(), .columnId = text()};
        // An optional that is set can still hold the empty text, which is a different case from
        // one left unset. Both writers have to treat each case alike.
        if (maybe()) task.botId = text();
        if (maybe()) task.lastRunAt = text();
        if (maybe()) task.watch = text();
        if (maybe()) task.model = text();
        if (maybe()) task.machineId = text();
        // Adds zero to two references. When both draws give the same key, set replaces the value,
        // so the map may hold one entry after two calls. The order in which the two arguments are
        // evaluated is up to the compiler, so key and value may be swapped between builds with the
        // same seed.
        for (int i = static_cast<int>(random() % 3); i > 0; --i) task.secretRefs.set(text(), text());
        for (int i = static_cast<int>(random() % 3); i > 0; --i)
            task.comments.push_back(StoredComment{.id = text(), .author = text(), .authorType = text(), .text = text(), .at = text()});
        task.recurrence = nested[random() % std::size(nested)];
        task.dependency = nested[random() % std::size(nested)];
        // This shows only that the two writers agree, not that either is right; the expected
        // characters of a full task are spelled out in the test before. A change to the keys or
        // their order must therefore be made in both writers.
        ASSERT_EQ(task.fileText(), dumpFile(task.toJson())) << "round " << round;
    }
}

TEST(TaskRecord, WrongTypesReadAsMissing) {
    // No value is converted to the wanted kind: id 7 does not become the text "7", columnId 4
    // gives "backlog", and testingRequired "yes" leaves testing on.
    TaskRecord task = TaskRecord::fromJson(parse(R"({
        "id": 7, "number": null, "categoryId": [], "title": {}, "body": 1, "implementation": true,
        "acceptance": 2, "botId": 3, "columnId": 4, "secretRefs": [], "comments": {},
        "testingRequired": "yes", "error": 5, "lastRunAt": 6, "watch": 7, "model": [], "machineId": {}})"));
    EXPECT_EQ(task, TaskRecord{});
}

// The reader looks for the JSON value false itself, not for something that merely counts as false:
// the text "false" and the number 0 leave testing on, just as a missing key does.
TEST(TaskRecord, TestingIsSwitchedOffOnlyByFalse) {
    struct Case {
        const char* json;
        bool expected;
    };
    const Case cases[] = {
        {R"({"testingRequired": false})", false}, {R"({"testingRequired": true})", true},
        {R"({"testingRequired": "false"})", true}, {R"({"testingRequired": 0})", true},
        {R"({})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskRecord::fromJson(parse(c.json)).testingRequired, c.expected) << c.json;
}

// Reading the references is all or nothing. In the second case A holds a proper text, yet the 3
// under B empties the whole map, so an empty map does not prove that the file listed no
// references.
TEST(TaskRecord, OneReferenceThatIsNotTextLosesEveryReference) {
    struct Case {
        const char* json;
        TextMap expected;
    };
    const Case cases[] = {
        {R"({"secretRefs": {"A": "task.t.A", "B": "task.t.B"}})", {{"A", "task.t.A"}, {"B", "task.t.B"}}},
        {R"({"secretRefs": {"A": "task.t.A", "B": 3}})", {}},
        {R"({"secretRefs": {"A": null}})", {}},
        {R"({"secretRefs": "A"})", {}},
        {R"({"secretRefs": {}})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskRecord::fromJson(parse(c.json)).secretRefs, c.expected) << c.json;
}

TEST(TaskRecord, EmptyOrMissingOptionalTextsNeverReachTheFile) {
    struct Case {
        const char* json;
        bool hasWatch;
    };
    const Case cases[] = {
        {R"({"id":"t"})", false},
        {R"({"id":"t","watch":""})", false},
        {R"({"id":"t","watch":"w"})", true},
    };
    for (const auto& c : cases) {
        // Goes through reading and writing in one step, so the test does not fix which of the two
        // drops an empty watch, only that no key comes out.
        Json written = TaskRecord::fromJson(parse(c.json)).toJson();
        EXPECT_EQ(written.contains("watch"), c.hasWatch) << c.json;
        EXPECT_FALSE(written.contains("model"));
        EXPECT_FALSE(written.contains("machineId"));
        // The always-written keys are there, null where unset.
        EXPECT_TRUE(written.at("botId").is_null());
        EXPECT_TRUE(written.at("lastRunAt").is_null());
        EXPECT_TRUE(written.at("recurrence").is_null());
        EXPECT_EQ(written.at("secretRefs"), Json::object());
        EXPECT_EQ(written.at("comments"), Json::array());
    }
}

// The change to botId has three forms: left out it keeps the bot, none clears it, and a text
// replaces it. An unset optional alone could not tell "keep" from "clear", which is why none
// exists as a value of its own.
TEST(TaskRecord, CopyWithUnassignsOrKeepsTheBot) {
    TaskRecord task{.id = "t1", .categoryId = "work", .title = "T", .botId = "devin"};
    EXPECT_EQ(task.copyWith({.botId = none}).botId, std::nullopt);
    EXPECT_EQ(task.copyWith({}).botId, "devin");
    auto moved = task.copyWith({.categoryId = "personal", .botId = "fern"});
    EXPECT_EQ(moved.categoryId, "personal");
    EXPECT_EQ(moved.botId, "fern");
    EXPECT_EQ(moved.title, "T");
}

// ---- plug-in and provider records ----

TEST(PluginRecord, ReadsWithTheFolderNameAsFallbackAndNormalisesTransportAndLabel) {
    struct Case {
        const char* json;
        PluginRecord expected;
    };
    // The transport is matched by exact case, so "HTTP" falls back to "stdio" although "http" is
    // accepted. A label is trimmed first and then dropped if nothing remains: "  Post  " becomes
    // "Post", and three spaces become no label. As with a task's references, the 1 under B
    // discards the valid A as well.
    const Case cases[] = {
        {R"({})", {.id = "folder", .name = "folder", .transport = "stdio"}},
        {R"({"id":"mail","name":"Mail","transport":"http","url":"http://x","envName":"KEY",
             "envRefs":{"KEY":"mcp.mail.KEY"},"label":"  Post  "})",
         {.id = "mail", .name = "Mail", .transport = "http", .url = "http://x", .envName = "KEY",
          .envRefs = {{"KEY", "mcp.mail.KEY"}}, .label = "Post"}},
        {R"({"id":3,"name":[],"transport":"HTTP","command":"run","envRefs":{"A":"x","B":1},"label":"   "})",
         {.id = "folder", .name = "folder", .transport = "stdio", .command = "run"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PluginRecord::fromJson(parse(c.json), "folder"), c.expected) << c.json;
}

TEST(PluginRecord, WritesItsKeysInOrderAndTheLabelOnlyWhenSet) {
    PluginRecord plugin{.id = "p", .name = "P", .command = "python server.py", .envName = "K",
                        .envRefs = {{"K", "mcp.p.K"}}};
    EXPECT_EQ(dumpCompact(plugin.toJson()),
              R"({"id":"p","name":"P","transport":"stdio","command":"python server.py","url":"","envName":"K",)"
              R"("envRefs":{"K":"mcp.p.K"}})");
    plugin.label = "L";
    // The fallback "other" matches neither the id nor the name, so equality proves that both were
    // taken from the written object.
    EXPECT_EQ(PluginRecord::fromJson(plugin.toJson(), "other"), plugin);
}

TEST(PluginRecord, CopyWithReplacesTheEnvironmentAndOptionallyTheCommand) {
    PluginRecord plugin{.id = "p", .command = "a", .envName = "K", .envRefs = {{"K", "mcp.p.K"}}};
    // The new references replace the old map as a whole instead of being merged into it, so K is
    // gone afterwards. The command is not mentioned in this change and stays "a".
    auto copy = plugin.copyWith({.envName = "J", .envRefs = TextMap{{"J", "mcp.p.J"}}});
    EXPECT_EQ(copy.command, "a");
    EXPECT_EQ(copy.envName, "J");
    EXPECT_EQ(copy.envRefs, (TextMap{{"J", "mcp.p.J"}}));
    EXPECT_EQ(plugin.copyWith({.command = "b"}).command, "b");
}

TEST(ProviderRecord, WritesTheCredentialReferenceOnlyWhenThereIsOne) {
    // An empty baseUrl is still written; only the credential reference is left out when unset.
    EXPECT_EQ(dumpCompact(ProviderRecord{.id = "openai", .baseUrl = ""}.toJson()), R"({"id":"openai","baseUrl":""})");
    ProviderRecord withRef{.id = "openai", .baseUrl = "https://x", .credentialRef = "provider.openai"};
    EXPECT_EQ(dumpCompact(withRef.toJson()),
              R"({"id":"openai","baseUrl":"https://x","credentialRef":"provider.openai"})");
    EXPECT_EQ(ProviderRecord::fromJson(withRef.toJson()), withRef);
    EXPECT_EQ(ProviderRecord::fromJson(parse(R"({"id":1,"baseUrl":null,"credentialRef":2})")), ProviderRecord{});
}

// ---- text map ----

// ---- bots ----

TEST(StoredBot, WritesEveryFieldInTheFilesOrderAndAnOptionalTextWheneverSet) {
    // The input starts with doneColumnId and carries an unknown key, extra. The output follows the
    // writer's fixed order and drops extra, unlike the raw nested JSON of a task. An empty
    // machineId stays set and is written as "", whereas an empty watch on a task disappears.
    const StoredBot bot = StoredBot::fromJson(parse(R"({
        "doneColumnId": "done", "id": "ann", "name": "Ann", "role": "Developer", "categoryId": "work",
        "brief": "", "avatar": "a.webp", "state": "working", "provider": "anthropic", "model": "opus",
        "runner": "local", "cli": "claude", "machineId": "", "startColumnId": "todo", "extra": 1})"));
    EXPECT_EQ(dumpCompact(bot.toJson()),
              R"({"id":"ann","name":"Ann","role":"Developer","categoryId":"work","brief":"","avatar":"a.webp",)"
              R"("state":"working","provider":"anthropic","model":"opus","runner":"local","cli":"claude",)"
              R"("machineId":"","startColumnId":"todo","doneColumnId":"done"})");
    EXPECT_EQ(StoredBot::fromJson(bot.toJson()), bot);
    // Missing or mistyped fields take the defaults, and unset optional texts stay out.
    const StoredBot bare = StoredBot::fromJson(parse(R"({"id": "bo", "name": 7, "state": null, "cli": 3})"));
    EXPECT_EQ(bare, (StoredBot{.id = "bo"}));
    // The brief is one of the optional texts: sent as "" above it was written, and missing here it
    // leaves no key. Name, role and the other plain texts are written even when empty.
    EXPECT_EQ(dumpCompact(bare.toJson()),
              R"({"id":"bo","name":"","role":"","avatar":"","state":"idle","provider":"","model":"",)"
              R"("startColumnId":"todo","doneColumnId":"review"})");
}

// What counts is whether a key was sent, not whether its value is usable. Leaving name out keeps
// "Ann", but sending 5 clears it, so a caller must not send fields it does not mean to change. An
// id in the patch is ignored, and a patch that is not an object, such as [1, 2], changes nothing.
TEST(StoredBot, APatchReplacesEveryFieldSentAndKeepsTheId) {
    const StoredBot bot{.id = "ann", .name = "Ann", .role = "Developer", .categoryId = "work", .runner = "local"};
    StoredBot working = bot;
    working.state = "working";
    struct Case {
        const char* fields;
        StoredBot expected;
    };
    const Case cases[] = {
        {R"({"state": "working", "id": "other"})", working},
        // A null or a value of the wrong kind replaces the field, which then takes its default.
        {R"({"name": 5, "role": null})", StoredBot{.id = "ann", .categoryId = "work", .runner = "local"}},
        // An optional text sent as anything but text becomes none.
        {R"({"categoryId": null, "runner": 1, "cli": "codex"})",
         StoredBot{.id = "ann", .name = "Ann", .role = "Developer", .cli = "codex"}},
        {R"([1, 2])", bot},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoredBot::patched(bot, parse(c.fields)), c.expected) << c.fields;
    }
}

TEST(TextMap, KeepsTheOrderOfAdditionAndReplacesInPlace) {
    TextMap map;
    map.set("b", "1");
    map.set("a", "2");
    // Setting b again changes its value from "1" to "3" but not its place, so the keys stay b, a.
    // Written files keep a stable key order because of this.
    map.set("b", "3");
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(*map.find("b"), "3");
    EXPECT_EQ(map.find("c"), nullptr);
    // The result tells whether there was an entry to remove, so the second call on the same key
    // gives false and leaves the map as it was.
    EXPECT_TRUE(map.erase("b"));
    EXPECT_FALSE(map.erase("b"));
    EXPECT_EQ(dumpCompact(map.toJson()), R"({"a":"2"})");
}

// ---- core file ----

TEST(Config, CoreObjectWritesOptionalPartsOnlyWhenTheyHoldSomething) {
    Config config;
    config.userName = "";
    config.userEmail = "ann@example.com";
    config.columns = {StoredColumn{.id = "todo", .name = "Start", .tone = "backlog", .categoryId = "work"}};
    // A list that is set but empty is left out, like the empty userName, so it does not survive
    // being written and read back: it returns as unset. Columns, bots and providers are written
    // even when empty, as the [] values below show.
    config.roles = std::vector<StoredRole>{};
    config.categories = std::vector<Category>{};
    config.tasks = {TaskRecord{.id = "t1"}};
    EXPECT_EQ(dumpCompact(config.coreJson()),
              R"({"version":5,"userEmail":"ann@example.com","columns":[{"id":"todo","name":"Start",)"
              R"("tone":"backlog","categoryId":"work"}],"bots":[],"providers":[]})");

    config.roles = std::vector<StoredRole>{StoredRole{.id = "r", .name = "R"}};
    config.categories = std::vector<Category>{Category{.id = "work", .name = "Work"}};
    Json core = config.coreJson();
    EXPECT_EQ(dumpCompact(core["roles"]),
              R"([{"id":"r","name":"R","categoryId":"","description":"","brief":"","start":"todo","done":"done"}])");
    EXPECT_EQ(dumpCompact(core["categories"]), R"([{"id":"work","name":"Work"}])");
    EXPECT_FALSE(core.contains("tasks"));
    // The whole board in one object adds the parts that have files of their own.
    Json whole = config.toJson();
    // Collects the keys in the order they are written. Plugins and skills are empty here and still
    // get a key, unlike empty roles and categories in the core object.
    std::vector<std::string> keys;
    for (auto it = whole.begin(); it != whole.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "userEmail", "columns", "bots", "providers", "roles",
                                              "categories", "tasks", "plugins", "skills"}));
}

TEST(Config, ReadsTheCoreObjectLeniently) {
    // Each part is read on its own, so a bad one does not spoil its neighbours: the mistyped
    // userAvatar is unset while userLastName after it is still read, and the text given as version
    // does not make the read fail.
    Config config = Config::fromCoreJson(parse(R"({
        "version": "ignored", "userName": "Ann", "userAvatar": 3, "userLastName": "Lee",
        "columns": [{"id": "todo"}, 5, null],
        "bots": {"id": "not a list"},
        "providers": [{"id": "openai", "baseUrl": 1}],
        "roles": [{"id": "r", "start": 1}, "skip"],
        "categories": [{"id": "home", "name": 2}],
        "tasks": [{"id": "ignored"}], "plugins": [{}], "skills": [{}], "other": true})"));
    EXPECT_EQ(config.userName, "Ann");
    EXPECT_EQ(config.userAvatar, std::nullopt);
    EXPECT_EQ(config.userLastName, "Lee");
    EXPECT_EQ(config.userEmail, std::nullopt);
    EXPECT_EQ(config.columns, (std::vector<StoredColumn>{{.id = "todo", .tone = "progress"}}));
    EXPECT_TRUE(config.bots.empty());
    EXPECT_EQ(config.providers, (std::vector<ProviderRecord>{{.id = "openai"}}));
    ASSERT_TRUE(config.roles);
    EXPECT_EQ(*config.roles, (std::vector<StoredRole>{{.id = "r", .start = "todo", .done = "done"}}));
    ASSERT_TRUE(config.categories);
    EXPECT_EQ(*config.categories, (std::vector<Category>{{.id = "home", .name = ""}}));
    // The core object is not a source for these three lists: even when the keys are present, as
    // here, their contents are ignored.
    EXPECT_TRUE(config.tasks.empty());
    EXPECT_TRUE(config.plugins.empty());
    EXPECT_TRUE(config.skills.empty());
}

TEST(Config, RolesAndCategoriesAreUnsetUnlessTheyAreLists) {
    // Reading keeps "no list given" apart from "an empty list given": null, an object or a text
    // leaves the optional unset, while [] sets it to an empty list. Code that uses these fields
    // has to check has_value before looking inside.
    struct Case {
        const char* json;
        bool hasRoles;
        bool hasCategories;
    };
    const Case cases[] = {
        {R"({})", false, false},
        {R"({"roles": {}, "categories": "work"})", false, false},
        {R"({"roles": null, "categories": null})", false, false},
        {R"({"roles": [], "categories": []})", true, true},
    };
    for (const auto& c : cases) {
        Config config = Config::fromCoreJson(parse(c.json));
        EXPECT_EQ(config.roles.has_value(), c.hasRoles) << c.json;
        EXPECT_EQ(config.categories.has_value(), c.hasCategories) << c.json;
    }
}

TEST(StoredRoleReader, GivesEmptyTextsButTheTwoColumnDefaults) {
    EXPECT_EQ(storedRoleFromJson(parse(R"({"id":"chef","name":"Chef","categoryId":"personal","description":"d",)"
                                       R"("brief":"b","start":"backlog","done":"review"})")),
              (StoredRole{.id = "chef", .name = "Chef", .categoryId = "personal", .description = "d", .brief = "b",
                          .start = "backlog", .done = "review"}));
    // Null and false are treated like missing keys. A role's done column falls back to "done",
    // while a StoredBot's doneColumnId falls back to "review", so the two defaults must not be
    // merged.
    EXPECT_EQ(storedRoleFromJson(parse(R"({"id":[],"name":1,"start":null,"done":false})")),
              (StoredRole{.start = "todo", .done = "done"}));
}

}  // namespace store_test
}  // namespace velka
