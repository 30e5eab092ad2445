/*
 * Checks how board records turn into JSON and back: the lenient reading of stored and sent forms,
 * the exact text that is written, and the columns and bots a new board starts with. The reading
 * cases parse a short JSON text, pass it to a type's fromJson and compare the whole record with
 * one built by designated initializers, so a field left out of the initializer is checked against
 * its default. Writing is compared as compact text, which pins the order of the keys as well as
 * their values. The tests need no folder, vault or request table; each builds its own input and
 * can run alone.
 */
#include "store/api_forms.hpp"

#include "store/store.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace api_forms_test {

// Malformed text makes the parse throw, so a typo in a test's JSON fails that test instead of
// reading as an empty value.
Json parse(const char* text) { return Json::parse(text); }

// ---- comments ----

TEST(StoredComment, ReadsEachFieldLenientlyWithUserAsTheAuthorType) {
    // Comparing a whole comment, not single fields, also catches a value that lands in the wrong
    // member.
    struct Case {
        const char* json;
        StoredComment expected;
    };
    // The last row names only authorType, so its other fields are compared with the struct's own
    // defaults; they must agree with the "{}" row, where the same defaults are spelled out.
    const Case cases[] = {
        {R"({})", {.id = "", .author = "", .authorType = "user", .text = "", .at = ""}},
        {R"({"id":"c1","author":"Tina","authorType":"bot","text":"done","at":"2026-01-05T09:00:00.000Z"})",
         {.id = "c1", .author = "Tina", .authorType = "bot", .text = "done", .at = "2026-01-05T09:00:00.000Z"}},
        // Wrong types read as missing; an unknown author type is kept as its text.
        {R"({"id":5,"author":null,"authorType":true,"text":["x"],"at":{}})",
         {.id = "", .author = "", .authorType = "user", .text = "", .at = ""}},
        {R"({"authorType":"robot"})", {.authorType = "robot"}},
    };
    // The streamed JSON text tells which row failed, since the rows share one assertion.
    for (const auto& c : cases) {
        EXPECT_EQ(StoredComment::fromJson(parse(c.json)), c.expected) << c.json;
    }
}

// A comment has no optional keys: author and at are empty here and are still written, unlike the
// unset fields of a task or a bot.
TEST(StoredComment, WritesEveryKeyInOrder) {
    StoredComment comment{.id = "c1", .author = "", .authorType = "user", .text = "hi", .at = ""};
    EXPECT_EQ(dumpCompact(comment.toJson()),
              R"({"id":"c1","author":"","authorType":"user","text":"hi","at":""})");
}

// Of the six elements the first and the last are objects and survive in their order. The empty
// array is dropped like the number, the text and the null.
TEST(StoredComment, CommentsFromKeepsOnlyObjectElementsOfAList) {
    auto comments = commentsFrom(parse(R"([{"id":"a"}, 3, "b", null, [], {"id":"c"}])"));
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].id, "a");
    EXPECT_EQ(comments[1].id, "c");
    // A lone object is not taken as a list of one, and null is not an error; both give no
    // comments.
    EXPECT_TRUE(commentsFrom(parse(R"({"id":"a"})")).empty());
    EXPECT_TRUE(commentsFrom(parse("null")).empty());
}

// ---- tasks ----

TEST(TaskOutward, WritesEveryAlwaysKeyAndTheOptionalOnesOnlyWhenNotEmpty) {
    // The fields left unset here show what is written regardless: empty texts as "", and botId,
    // recurrence, dependency and lastRunAt as null.
    TaskRecord task{.id = "t1", .number = "TASK-1", .categoryId = "work", .title = "Fix", .columnId = "todo"};
    // The reference is set so that the expected text can show it staying inside: the written task
    // holds the name API_KEY under secretNames but not the reference "task.t1.API_KEY".
    task.secretRefs.set("API_KEY", "task.t1.API_KEY");
    task.comments = {StoredComment{.id = "c1", .author = "Ann"}};
    // An empty watch counts as not set and its key is left out, while the model set on the next
    // line is written. The machine is unset and left out too.
    task.watch = "";
    task.model = "sonnet";
    // The secret names come from the caller's argument, and the comment given without an author
    // type is written with "user".
    EXPECT_EQ(dumpCompact(task.outwardJson({"API_KEY"})),
              R"({"id":"t1","number":"TASK-1","categoryId":"work","title":"Fix","body":"","implementation":"",)"
              R"("acceptance":"","testingRequired":true,"error":"","botId":null,"columnId":"todo",)"
              R"("secretNames":["API_KEY"],"comments":[{"id":"c1","author":"Ann","authorType":"user","text":"",)"
              R"("at":""}],"recurrence":null,"dependency":null,"lastRunAt":null,"model":"sonnet"})");
}

TEST(SentTask, ReadsWithItsOwnDefaults) {
    auto sent = SentTask::fromJson(parse("{}"));
    // The empty column has to be spelled out because a TaskRecord made without one does not start
    // with an empty column.
    EXPECT_EQ(sent, (SentTask{.task = TaskRecord{.columnId = ""}}));
    // Unlike a task file, a missing column reads as empty text, and testing stays required.
    EXPECT_EQ(sent.task.columnId, "");
    EXPECT_TRUE(sent.task.testingRequired);
    // No bot reads as nullopt, which is not the same as an empty bot id; the next test keeps "" as
    // "".
    EXPECT_EQ(sent.task.botId, std::nullopt);
    EXPECT_TRUE(sent.task.recurrence.is_null());
}

TEST(SentTask, ReadsEachFieldAndTreatsWrongTypesAsMissing) {
    // Wrong types sit among good values, so one bad field must not spoil its neighbours: the
    // number 9 and the title list read as empty text, "no" leaves testing required, and 12 and
    // false leave lastRunAt and machineId unset.
    auto sent = SentTask::fromJson(parse(R"({
        "id": "t9", "number": 9, "categoryId": "work", "title": ["x"], "body": "b",
        "implementation": "i", "acceptance": "a", "testingRequired": "no", "error": null,
        "botId": "", "columnId": "done", "comments": [{"id":"c"}, "skip"],
        "recurrence": {"enabled": true, "anything": [1, 2.5]}, "dependency": "kept as is",
        "lastRunAt": 12, "watch": "", "model": "opus", "machineId": false,
        "secretRefs": {"A": "task.t9.A"}})"));
    // The empty bot id is kept as sent, so it is given here as "" and not left out.
    TaskRecord expected{.id = "t9", .number = "", .categoryId = "work", .title = "", .body = "b",
                        .implementation = "i", .acceptance = "a", .testingRequired = true, .error = "",
                        .botId = "", .columnId = "done"};
    // The text "skip" among the comments is dropped, which leaves the one object.
    expected.comments = {StoredComment{.id = "c"}};
    // Recurrence is kept as raw JSON, unknown keys included. The dependency is likewise not
    // checked for a type, so a plain text goes through.
    expected.recurrence = parse(R"({"enabled": true, "anything": [1, 2.5]})");
    expected.dependency = "kept as is";
    // An empty watch is none; references are never taken from a sender.
    expected.model = "opus";
    // The input carries secretRefs and the expected record has none, so this comparison fails if a
    // sender's references are ever taken over.
    EXPECT_EQ(sent.task, expected);
}

// Only the JSON value false turns testing off. 0, null and the text "false" leave it on, so a
// sender's slip in the type cannot drop the testing step.
TEST(SentTask, TestingIsSwitchedOffOnlyByFalse) {
    struct Case {
        const char* json;
        bool expected;
    };
    const Case cases[] = {
        {R"({"testingRequired": false})", false}, {R"({"testingRequired": true})", true},
        {R"({"testingRequired": 0})", true},      {R"({"testingRequired": "false"})", true},
        {R"({"testingRequired": null})", true},   {R"({})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(SentTask::fromJson(parse(c.json)).task.testingRequired, c.expected) << c.json;
}

// A text is a value and null is an entry without one; the two must stay apart, because a patch
// uses null to keep a stored secret. Other types lose the entry altogether, name included.
TEST(SentTask, SecretsKeepTextAndNullEntriesOnly) {
    struct Case {
        const char* json;
        SecretValues expected;
    };
    // In the second row five entries become three: "new", the empty text and the null stay, while
    // the object and the true are dropped. A "secrets" that is itself a list or a text gives no
    // entries.
    const Case cases[] = {
        {R"({"secrets": {"A": 5, "B": null}})", {{"B", std::nullopt}}},
        {R"({"secrets": {"Z": "new", "A": "", "B": null, "C": {}, "D": true}})",
         {{"Z", "new"}, {"A", ""}, {"B", std::nullopt}}},
        {R"({"secrets": ["A"]})", {}},
        {R"({"secrets": "A"})", {}},
        {R"({})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SentTask::fromJson(parse(c.json)).secrets, c.expected) << c.json;
}

// A client may send back the task it was handed. The fields are set away from their defaults,
// testing to false for instance, so that one lost on the way shows up in the comparison.
TEST(SentTask, ReadsTheTaskTheBoardHandsOutAsTheSameFields) {
    TaskRecord task{.id = "t1", .number = "TASK-1", .title = "Fix", .columnId = "todo"};
    task.comments = {StoredComment{.id = "c1", .author = "Ann", .authorType = "bot"}};
    task.recurrence = parse(R"({"enabled":true})");
    task.lastRunAt = "2026-01-05T09:00:00.000Z";
    task.machineId = "m1";
    task.testingRequired = false;
    // The outward form carries secret names but no values, so the test adds a "secrets" map by
    // hand, as a client changing a secret would.
    Json outward = task.outwardJson({"TOKEN"});
    outward["secrets"] = parse(R"({"TOKEN":"abc","KEEP":null})");
    const SentTask sent = SentTask::fromJson(outward);
    // The task has no references of its own, so equality also shows that the name TOKEN under
    // secretNames is not turned into one.
    EXPECT_EQ(sent.task, task);
    EXPECT_EQ(sent.secrets, (SecretValues{{"TOKEN", "abc"}, {"KEEP", std::nullopt}}));
}

// ---- bots ----

TEST(StoredBot, ReadsMissingFieldsWithTheFormsDefaults) {
    auto bot = StoredBot::fromJson(parse(R"({"id":"b1","name":"Bo"})"));
    // This comparison alone would pass with whatever defaults the struct has, so the lines below
    // pin the ones that matter: the state, the two columns and the unset optionals.
    EXPECT_EQ(bot, (StoredBot{.id = "b1", .name = "Bo"}));
    EXPECT_EQ(bot.state, "idle");
    EXPECT_EQ(bot.startColumnId, "todo");
    EXPECT_EQ(bot.doneColumnId, "review");
    EXPECT_EQ(bot.categoryId, std::nullopt);
    EXPECT_EQ(bot.runner, std::nullopt);
}

// The input gives a wrong type to all fourteen keys a bot can be written with, the id included.
// Reading does not fail; it gives a bot equal to a default one.
TEST(StoredBot, WrongTypesReadAsMissing) {
    auto bot = StoredBot::fromJson(parse(R"({"id":1,"name":true,"role":[],"categoryId":7,"brief":{},
        "avatar":null,"state":3,"provider":false,"model":2,"runner":1,"cli":[],"machineId":0,
        "startColumnId":9,"doneColumnId":{}})"));
    EXPECT_EQ(bot, StoredBot{});
}

// The optional keys are categoryId, brief, runner, cli and machineId. An empty machine is set and
// therefore written as "", while model is written even when empty because it is not optional.
TEST(StoredBot, WritesOptionalKeysOnlyWhenSetAndAnEmptyMachineAsItIs) {
    StoredBot bot{.id = "b1", .name = "Bo", .role = "Tester", .avatar = "red", .provider = "anthropic",
                  .machineId = ""};
    Json json = bot.toJson();
    EXPECT_EQ(dumpCompact(json),
              R"({"id":"b1","name":"Bo","role":"Tester","avatar":"red","state":"idle","provider":"anthropic",)"
              R"("model":"","machineId":"","startColumnId":"todo","doneColumnId":"review"})");
    EXPECT_EQ(StoredBot::fromJson(json), bot);

    // The category goes in through copyWith and the other fields directly, yet the keys come out
    // in their fixed places: categoryId and brief after role, runner and cli before machineId.
    StoredBot full = bot.copyWith({.categoryId = "work"});
    full.brief = "b";
    full.runner = "cli";
    full.cli = "codex";
    EXPECT_EQ(dumpCompact(full.toJson()),
              R"({"id":"b1","name":"Bo","role":"Tester","categoryId":"work","brief":"b","avatar":"red",)"
              R"("state":"idle","provider":"anthropic","model":"","runner":"cli","cli":"codex","machineId":"",)"
              R"("startColumnId":"todo","doneColumnId":"review"})");
    // Reading back what was written must give the same bot, with all optional keys present here
    // and with most of them absent above.
    EXPECT_EQ(StoredBot::fromJson(full.toJson()), full);
}

// A change has three cases for the category: left out keeps it, a value replaces it, and none
// clears it. Without none, clearing could not be told from leaving alone.
TEST(StoredBot, CopyWithReplacesOnlyWhatIsGiven) {
    StoredBot bot{.id = "b1", .name = "Bo", .role = "Tester", .categoryId = "work", .brief = "x"};
    EXPECT_EQ(bot.copyWith({}), bot);
    auto renamed = bot.copyWith({.id = "b2", .name = "Cy", .role = "Chef"});
    EXPECT_EQ(renamed.id, "b2");
    EXPECT_EQ(renamed.name, "Cy");
    EXPECT_EQ(renamed.role, "Chef");
    EXPECT_EQ(renamed.categoryId, "work");
    EXPECT_EQ(renamed.brief, "x");
    EXPECT_EQ(bot.copyWith({.categoryId = none}).categoryId, std::nullopt);
}

// ---- columns ----

TEST(StoredColumn, ReadsLenientlyAndKeepsAnUnknownTone) {
    struct Case {
        const char* json;
        StoredColumn expected;
    };
    // The tone is not checked against a list: "sideways" is kept, and only a missing or mistyped
    // tone falls back to "progress". An empty category counts as set, whereas the number 4 leaves
    // it unset.
    const Case cases[] = {
        {R"({})", {.id = "", .name = "", .tone = "progress"}},
        {R"({"id":"x","name":"X","tone":"sideways","categoryId":"work"})",
         {.id = "x", .name = "X", .tone = "sideways", .categoryId = "work"}},
        {R"({"id":1,"name":2,"tone":3,"categoryId":4})", {.tone = "progress"}},
        {R"({"categoryId":""})", {.categoryId = ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(StoredColumn::fromJson(parse(c.json)), c.expected) << c.json;
}

// Without a category the key is absent, not null. The id and the tone pass through copyWith
// unchanged.
TEST(StoredColumn, WritesTheCategoryOnlyWhenSetAndCopiesWithANewNameOrCategory) {
    StoredColumn column{.id = "todo", .name = "Start", .tone = "backlog"};
    EXPECT_EQ(dumpCompact(column.toJson()), R"({"id":"todo","name":"Start","tone":"backlog"})");
    auto tagged = column.copyWith({.name = "Begin", .categoryId = "home"});
    EXPECT_EQ(dumpCompact(tagged.toJson()),
              R"({"id":"todo","name":"Begin","tone":"backlog","categoryId":"home"})");
    EXPECT_EQ(tagged.copyWith({.categoryId = none}).categoryId, std::nullopt);
    // This runs after the copy that cleared the category, so it also shows that copyWith leaves
    // the column it is called on as it was.
    EXPECT_EQ(tagged.copyWith({}).categoryId, "home");
}

// ---- skills ----

TEST(StoredSkill, ReadsWhenAsTheTextElementsOfAList) {
    // The list keeps its text elements in order, so "a", 1, "b", null becomes "a", "b". The body 7
    // reads as empty text.
    auto skill = StoredSkill::fromJson(parse(R"({"id":"s","name":"S","when":["a",1,"b",null],"body":7})"));
    EXPECT_EQ(skill, (StoredSkill{.id = "s", .name = "S", .when = {"a", "b"}}));
    // A single text is not taken as a list of one, so the skill gets no "when" at all.
    EXPECT_TRUE(StoredSkill::fromJson(parse(R"({"when":"a"})")).when.empty());
    EXPECT_EQ(dumpCompact(skill.toJson()), R"({"id":"s","name":"S","description":"","when":["a","b"],"body":""})");
}

// ---- plug-ins and providers ----

TEST(PluginOutward, WritesTheLabelOnlyWhenSetAndWhetherTheVariableHasAValue) {
    PluginRecord plugin{.id = "p", .name = "P", .transport = "http", .url = "http://x"};
    // The stored reference must not show in the outward form. Whether the variable has a value
    // comes from the caller as a bool, which is written as hasEnvValue.
    plugin.envRefs.set("KEY", "mcp.p.KEY");
    EXPECT_EQ(dumpCompact(plugin.outwardJson(true)),
              R"({"id":"p","name":"P","transport":"http","command":"","url":"http://x","envName":"",)"
              R"("hasEnvValue":true})");
    plugin.label = "Mail";
    EXPECT_EQ(plugin.outwardJson(false)["label"], "Mail");
}

// An unset envValue and an empty one stay apart, as do an unset label and an empty one. The
// transport is not checked against known kinds, and envRefs in the input are ignored, which the
// whole-record comparison shows.
TEST(SentPlugin, ReadsWithItsDefaultsAndKeepsTheTransportAndAnEmptyLabelAsSent) {
    EXPECT_EQ(SentPlugin::fromJson(parse("{}")), SentPlugin{});
    EXPECT_EQ(SentPlugin::fromJson(parse("{}")).plugin.transport, "stdio");
    auto sent = SentPlugin::fromJson(parse(
        R"({"id":"p","name":1,"transport":"carrier pigeon","envName":"KEY","envValue":"","label":null,"envRefs":{"KEY":"x"}})"));
    EXPECT_EQ(sent, (SentPlugin{.plugin = {.id = "p", .transport = "carrier pigeon", .envName = "KEY"}, .envValue = ""}));
    EXPECT_EQ(SentPlugin::fromJson(parse(R"({"label":""})")).plugin.label, "");
    // A value of the wrong type reads as not sent, not as an empty value.
    EXPECT_EQ(SentPlugin::fromJson(parse(R"({"envValue":5})")).envValue, std::nullopt);
}

TEST(Providers, OutwardAndSentFormsWriteTheirKeysInOrder) {
    // The credential's reference is set on the record but appears nowhere in the expected text; a
    // client learns only whether there is a credential.
    const ProviderRecord stored{.id = "openai", .baseUrl = "", .credentialRef = "provider.openai"};
    EXPECT_EQ(dumpCompact(stored.outwardJson(true)), R"({"id":"openai","baseUrl":"","hasCredential":true})");
    EXPECT_EQ(dumpCompact(ProviderRecord{.id = "openai"}.outwardJson(false)),
              R"({"id":"openai","baseUrl":"","hasCredential":false})");
    // A provider sent without a credential writes the key as null instead of leaving it out.
    EXPECT_EQ(dumpCompact(SentProvider{.provider = {.id = "openai"}}.toJson()),
              R"({"id":"openai","baseUrl":"","credential":null})");
    EXPECT_EQ(SentProvider::fromJson(parse(R"({"id":"o","baseUrl":3,"credential":"k"})")),
              (SentProvider{.provider = {.id = "o", .baseUrl = ""}, .credential = "k"}));
    EXPECT_EQ(SentProvider::fromJson(parse(R"({"credential":5})")).credential, std::nullopt);
    // A reference is the board's to make: one sent with the provider is not taken.
    EXPECT_EQ(SentProvider::fromJson(parse(R"({"id":"o","credentialRef":"provider.other"})")).provider,
              (ProviderRecord{.id = "o"}));
}

// ---- seeds ----

std::vector<std::string> describe(const std::vector<StoredColumn>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.categoryId.value_or("-") + "/" + c.id + ":" + c.name + ":" + c.tone);
    return out;
}

// The two seeded categories give nine columns, five for work and four for personal, grouped by
// category in the order the categories are given.
TEST(Seeds, SeedColumnsGivePersonalNoReviewColumn) {
    EXPECT_EQ(describe(seedColumns(seedCategories())),
              (std::vector<std::string>{
                  "work/backlog:Draft:backlog", "work/todo:Start:backlog", "work/progress:In progress:progress",
                  "work/review:Test:review", "work/done:Done:done", "personal/backlog:Draft:backlog",
                  "personal/todo:Start:backlog", "personal/progress:In progress:progress",
                  "personal/done:Done:done"}));
    // Another category gets all five, so the missing review column belongs to personal and is no
    // general rule. Without categories there are no columns.
    EXPECT_EQ(seedColumns({Category{.id = "home", .name = "Home"}}).size(), 5u);
    EXPECT_TRUE(seedColumns({}).empty());
}

// The first category's board is the pattern: home gets copies of a and b with the same ids, names
// and tones, placed after the existing columns. Ids therefore repeat across categories, and a
// column is told apart by category and id together.
TEST(Seeds, BoardsForCategoriesCopiesTheFirstBoardToACategoryWithout) {
    std::vector<Category> categories = {{.id = "work", .name = "Work"}, {.id = "home", .name = "Home"}};
    std::vector<StoredColumn> columns = {
        {.id = "a", .name = "A", .tone = "backlog", .categoryId = "work"},
        {.id = "b", .name = "B", .tone = "done", .categoryId = "work"},
    };
    Boards boards = boardsForCategories(columns, categories);
    EXPECT_TRUE(boards.changed);
    EXPECT_EQ(describe(boards.columns),
              (std::vector<std::string>{"work/a:A:backlog", "work/b:B:done", "home/a:A:backlog", "home/b:B:done"}));

    // Fitting boards that already fit changes nothing and says so, which lets a caller rely on the
    // changed flag.
    Boards again = boardsForCategories(boards.columns, categories);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.columns, boards.columns);
}

// A column whose category is not in the list is dropped, and so is one with no category at all.
// The flag is true although nothing was added.
TEST(Seeds, BoardsForCategoriesDropsColumnsOfNoGivenCategory) {
    std::vector<Category> categories = {{.id = "work", .name = "Work"}};
    std::vector<StoredColumn> columns = {
        {.id = "a", .name = "A", .categoryId = "work"},
        {.id = "old", .name = "Old", .categoryId = "gone"},
        {.id = "loose", .name = "Loose"},
    };
    Boards boards = boardsForCategories(columns, categories);
    EXPECT_TRUE(boards.changed);
    EXPECT_EQ(describe(boards.columns), (std::vector<std::string>{"work/a:A:progress"}));
}

TEST(Seeds, BoardsForCategoriesFallsBackToTheFiveSeedColumnsEvenForPersonal) {
    std::vector<Category> categories = {{.id = "work", .name = "Work"}, {.id = "personal", .name = "Personal"}};
    // Personal has a column and work has none. Personal's board is not used as the pattern even
    // though it is the only one there is, because the pattern belongs to the first category.
    std::vector<StoredColumn> columns = {{.id = "x", .name = "X", .categoryId = "personal"}};
    // The first category has no board, so the seed columns are the pattern for it.
    Boards boards = boardsForCategories(columns, categories);
    EXPECT_TRUE(boards.changed);
    // The existing column comes first and the filled-in ones follow, although work is the first
    // category.
    EXPECT_EQ(describe(boards.columns),
              (std::vector<std::string>{"personal/x:X:progress", "work/backlog:Draft:backlog", "work/todo:Start:backlog",
                                        "work/progress:In progress:progress", "work/review:Test:review",
                                        "work/done:Done:done"}));
    // Without categories there is nothing to fit, so the seed columns are not added and the flag
    // stays false.
    Boards empty = boardsForCategories({}, {});
    EXPECT_FALSE(empty.changed);
    EXPECT_TRUE(empty.columns.empty());
}

TEST(Seeds, DefaultBotsAreTheChiefAndEightStartersOfTheBuiltInRoles) {
    struct Expected {
        const char* id;
        const char* name;
        const char* role;
        const char* category;
        const char* avatar;
        const char* start;
        const char* done;
    };
    // The order of the rows matters: the loop below pairs them with the bots by index, and the
    // chief has to be first.
    const Expected expected[] = {
        {"velka", "Velka", "Chief of Staff", "all", "cyan", "todo", "done"},
        {"devin", "Devin", "Developer", "work", "red", "todo", "review"},
        {"tina", "Tina", "Tester", "work", "yellow", "review", "done"},
        {"sage", "Sage", "Script Runner", "work", "green", "todo", "done"},
        {"cora", "Cora", "Code Deployer", "work", "blue", "todo", "done"},
        {"fern", "Fern", "Financial Advisor", "personal", "purple", "todo", "done"},
        {"hugo", "Hugo", "Home Maintenance", "personal", "orange", "todo", "done"},
        {"cleo", "Cleo", "Chef", "personal", "pink", "todo", "done"},
        {"greta", "Greta", "Gardener", "personal", "lime", "todo", "done"},
    };
    const auto& bots = defaultBots();
    // This has to stop the test on a mismatch, because the loop runs over the bots and would read
    // past the nine expected rows if there were more of them.
    ASSERT_EQ(bots.size(), 9u);
    for (std::size_t i = 0; i < bots.size(); ++i) {
        const auto& bot = bots[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(bot.id, e.id);
        EXPECT_EQ(bot.name, e.name);
        EXPECT_EQ(bot.role, e.role);
        EXPECT_EQ(bot.categoryId, e.category);
        EXPECT_EQ(bot.avatar, e.avatar);
        EXPECT_EQ(bot.startColumnId, e.start);
        EXPECT_EQ(bot.doneColumnId, e.done);
        EXPECT_EQ(bot.state, "idle");
        EXPECT_EQ(bot.provider, "anthropic");
        EXPECT_EQ(bot.model, "");
        // The chief differs from the starters: its brief, runner, cli and machine are unset, while
        // a starter has a brief, runs through the claude-code command line and has an empty
        // machine.
        if (i == 0) {
            EXPECT_EQ(bot.brief, std::nullopt);
            EXPECT_EQ(bot.runner, std::nullopt);
            EXPECT_EQ(bot.cli, std::nullopt);
            EXPECT_EQ(bot.machineId, std::nullopt);
        } else {
            EXPECT_TRUE(bot.brief && !bot.brief->empty());
            EXPECT_EQ(bot.runner, "cli");
            EXPECT_EQ(bot.cli, "claude-code");
            EXPECT_EQ(bot.machineId, "");
        }
    }
    // Index 7 is the Chef in the table above. Her brief is compared in full; the other starters
    // are only checked for having one.
    EXPECT_EQ(bots[7].brief, "Weeknight dinners, weekly meal plans, batch cooking and one shopping list per week, "
                             "grouped the way the shop is laid out. Cooks around allergies, diets and the time "
                             "actually available, uses up what is already in the kitchen, and writes recipes with "
                             "exact quantities, timings and what done looks like.");
    // The chief is written without a machine; a starter with an empty one.
    EXPECT_FALSE(bots[0].toJson().contains("machineId"));
    EXPECT_EQ(bots[1].toJson()["machineId"], "");
}

}  // namespace api_forms_test
}  // namespace velka
