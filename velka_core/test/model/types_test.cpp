/*
 * Holds the board's data types to exact results in their JSON forms, copy functions and column and
 * archive rules. Writers are compared as whole compact strings, which fixes key order as well as
 * content. Readers are checked for defaults on absent or null keys and for TypeError on text of
 * the wrong type. The copy tests separate a field that is not given from one given as none.
 * sampleTask feeds the writing, copying and archiving tests, so a value changed there must also
 * change in what they expect.
 */
#include "model/types.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace types_test {

Task sampleTask() {
    Task t;
    t.id = "t101";
    t.number = "TASK-101";
    t.title = "Water the plants";
    t.categoryId = "personal";
    t.body = "All of them";
    t.implementation = "Use the can";
    t.acceptance = "Soil is damp";
    t.error = "";
    t.botId = "gardener";
    t.columnId = "todo";
    t.secretNames = {"a", "b"};
    // A secret can be listed without a value: "a" is written as null, while "b" carries its text.
    t.secrets = {{"a", std::nullopt}, {"b", "new"}};
    t.comments = {Comment{"c1", "Ann", AuthorType::user, "hi", "2026-01-05T09:00:00.000Z"}};
    t.recurrence.enabled = true;
    // The unset last field gets no key in the written schedule. The jitter and grace minutes are
    // not set here either, so the expected JSON shows their defaults, 0 and 15.
    t.recurrence.schedules = {Schedule{"s1", 1, RecurrenceUnit::days, "09:00", std::nullopt}};
    t.dependency = Dependency{"t100", "done"};
    // The default is true, so only false can show that the field was really written or copied.
    t.testingRequired = false;
    t.lastRunAt = "2026-01-04T09:00:00.000Z";
    t.watch = "w1";
    t.model = "m1";
    t.machineId = "pc";
    return t;
}

// ---- enumerations ----

TEST(EnumNames, EveryValueRoundTripsAndOnlyExactNamesParse) {
    // nameOf and the FromName functions must undo each other. These lists are kept by hand, so a
    // new enumerator is not covered until it is added here.
    for (auto v : {TaskState::idle, TaskState::working, TaskState::waiting, TaskState::review, TaskState::complete,
                   TaskState::failed})
        EXPECT_EQ(taskStateFromName(nameOf(v)), v);
    for (auto v : {BotState::idle, BotState::working, BotState::waiting}) EXPECT_EQ(botStateFromName(nameOf(v)), v);
    for (auto v : {Runner::cli, Runner::api, Runner::local}) EXPECT_EQ(runnerFromName(nameOf(v)), v);
    for (auto v : {AuthorType::user, AuthorType::bot}) EXPECT_EQ(authorTypeFromName(nameOf(v)), v);
    for (auto v : {ColumnTone::backlog, ColumnTone::progress, ColumnTone::review, ColumnTone::done})
        EXPECT_EQ(columnToneFromName(nameOf(v)), v);

    EXPECT_EQ(nameOf(TaskState::complete), "complete");
    EXPECT_EQ(nameOf(Runner::local), "local");
    EXPECT_EQ(nameOf(ColumnTone::backlog), "backlog");
    // Parsing is case-sensitive and reports an unknown name as nullopt. Choosing a fallback is
    // left to the caller, as the column reader does with progress.
    EXPECT_EQ(taskStateFromName("Complete"), std::nullopt);
    EXPECT_EQ(runnerFromName(""), std::nullopt);
    EXPECT_EQ(columnToneFromName("archive"), std::nullopt);
}

// ---- JSON forms ----

TEST(TaskJson, EveryKeyInOrder) {
    // The adjacent literals join into one string with nothing between them, so each piece must
    // bring its own commas. Moving a key in the writer fails this test even if the values stay
    // right.
    EXPECT_EQ(dumpCompact(sampleTask().toJson()),
              R"({"id":"t101","number":"TASK-101","title":"Water the plants","categoryId":"personal",)"
              R"("body":"All of them","implementation":"Use the can","acceptance":"Soil is damp","error":"",)"
              R"("botId":"gardener","columnId":"todo","secretNames":["a","b"],"secrets":{"a":null,"b":"new"},)"
              R"("comments":[{"id":"c1","author":"Ann","authorType":"user","text":"hi",)"
              R"("at":"2026-01-05T09:00:00.000Z"}],)"
              R"("recurrence":{"enabled":true,"schedules":[{"id":"s1","every":1,"unit":"days","at":"09:00"}],)"
              R"("jitterMinutes":0,"graceMinutes":15},"dependency":{"afterTaskId":"t100","requiresColumnId":"done"},)"
              R"("testingRequired":false,"lastRunAt":"2026-01-04T09:00:00.000Z","watch":"w1","model":"m1",)"
              R"("machineId":"pc"})");
}

TEST(TaskJson, NullBotAndLastRunAndNoEmptyOptionalKeys) {
    Task t;
    // An empty watch or model is treated like an unset one and its key disappears, just as for the
    // machineId left unset here. An unset botId or lastRunAt keeps its key and is written as null
    // instead.
    t.watch = "";
    t.model = "";
    EXPECT_EQ(dumpCompact(t.toJson()),
              R"({"id":"","number":"","title":"","categoryId":"","body":"","implementation":"","acceptance":"",)"
              R"("error":"","botId":null,"columnId":"","secretNames":[],"secrets":{},"comments":[],)"
              R"("recurrence":{"enabled":false,"schedules":[],"jitterMinutes":0,"graceMinutes":15},)"
              R"("dependency":{"afterTaskId":null,"requiresColumnId":"done"},"testingRequired":true,"lastRunAt":null})");
}

TEST(BotJson, EveryKeyWithEnumerationNames) {
    // The values are positional, and many neighbours are plain text, so two swapped ones would
    // still compile; the expected JSON shows which field each one reached. Unlike in a task, an
    // empty model or machineId is still written.
    Bot b{"b1", "Ada", "Developer", "work", "Be brief", BotState::waiting, "red", "anthropic", "", Runner::local,
          "claude-code", "", "todo", "review"};
    EXPECT_EQ(dumpCompact(b.toJson()),
              R"({"id":"b1","name":"Ada","role":"Developer","categoryId":"work","brief":"Be brief",)"
              R"("state":"waiting","avatar":"red","provider":"anthropic","model":"","runner":"local",)"
              R"("cli":"claude-code","machineId":"","startColumnId":"todo","doneColumnId":"review"})");
}

TEST(ColumnJson, CategoryWrittenWhenPresentEvenIfEmpty) {
    EXPECT_EQ(dumpCompact(Column{"todo", "To do", ColumnTone::backlog, "work"}.toJson()),
              R"({"id":"todo","name":"To do","tone":"backlog","categoryId":"work"})");
    // An empty category is a value of its own and keeps its key; only nullopt drops it. The reader
    // makes the same distinction, so the two forms must not be merged.
    EXPECT_EQ(dumpCompact(Column{"todo", "To do", ColumnTone::done, ""}.toJson()),
              R"({"id":"todo","name":"To do","tone":"done","categoryId":""})");
    EXPECT_EQ(dumpCompact(Column{"todo", "To do", ColumnTone::progress, std::nullopt}.toJson()),
              R"({"id":"todo","name":"To do","tone":"progress"})");
}

TEST(CommentAndCategoryJson, KeysInOrder) {
    EXPECT_EQ(dumpCompact(Comment{"c", "Velka", AuthorType::bot, "done", "2026-01-05T09:00:00"}.toJson()),
              R"({"id":"c","author":"Velka","authorType":"bot","text":"done","at":"2026-01-05T09:00:00"})");
    EXPECT_EQ(dumpCompact(Category{"work", "Work"}.toJson()), R"({"id":"work","name":"Work"})");
}

// ---- strict readers ----

TEST(CommentFromJson, DefaultsAndAuthorTypeOnlyForExactlyBot) {
    struct Case {
        const char* json;
        Comment expected;
    };
    // Null reads the same as an absent key. The author type is lenient: whatever is not exactly
    // the text "bot", even a number or a list, becomes user without an error.
    const std::vector<Case> cases{
        {R"({})", Comment{}},
        {R"({"id":null,"author":null,"authorType":null,"text":null,"at":null})", Comment{}},
        {R"({"id":"c1","author":"Velka","authorType":"bot","text":"hi","at":"2026-01-05T09:00:00Z"})",
         Comment{"c1", "Velka", AuthorType::bot, "hi", "2026-01-05T09:00:00Z"}},
        {R"({"authorType":"Bot"})", Comment{}},
        {R"({"authorType":"user"})", Comment{}},
        {R"({"authorType":1})", Comment{}},
        {R"({"authorType":["bot"]})", Comment{}},
    };
    for (const auto& c : cases) EXPECT_EQ(Comment::fromJson(parseJson(c.json)), c.expected) << c.json;
}

TEST(CommentFromJson, WrongTypedTextFails) {
    // The text fields are strict where authorType is not: a number, boolean, list or object throws
    // instead of being converted or replaced by a default.
    for (const char* json : {R"({"id":1})", R"({"author":true})", R"({"text":["hi"]})", R"({"at":{}})"})
        EXPECT_THROW(Comment::fromJson(parseJson(json)), TypeError) << json;
}

TEST(ColumnFromJson, ToneFromExactNamesOtherwiseProgress) {
    struct Case {
        const char* json;
        Column expected;
    };
    // A missing, misspelt or wrongly typed tone falls back to progress, and so does "archive",
    // which is no tone. For categoryId, null gives nullopt while an empty string stays an empty
    // string.
    const std::vector<Case> cases{
        {R"({})", Column{"", "", ColumnTone::progress, std::nullopt}},
        {R"({"id":"a","name":"A","tone":"backlog","categoryId":"work"})", Column{"a", "A", ColumnTone::backlog, "work"}},
        {R"({"tone":"review"})", Column{"", "", ColumnTone::review, std::nullopt}},
        {R"({"tone":"done","categoryId":""})", Column{"", "", ColumnTone::done, ""}},
        {R"({"tone":"progress"})", Column{"", "", ColumnTone::progress, std::nullopt}},
        {R"({"tone":"Backlog"})", Column{"", "", ColumnTone::progress, std::nullopt}},
        {R"({"tone":"archive"})", Column{"", "", ColumnTone::progress, std::nullopt}},
        {R"({"tone":3,"categoryId":null})", Column{"", "", ColumnTone::progress, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(Column::fromJson(parseJson(c.json)), c.expected) << c.json;
}

TEST(ColumnFromJson, WrongTypedTextFails) {
    // Being optional does not make categoryId lenient: null is accepted, but a number still
    // throws.
    for (const char* json : {R"({"name":3})", R"({"id":false})", R"({"categoryId":7})"})
        EXPECT_THROW(Column::fromJson(parseJson(json)), TypeError) << json;
}

TEST(CategoryFromJson, TextsOrDefaults) {
    // Unknown keys such as "extra" are ignored. The parentheses around the expected value keep the
    // macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(Category::fromJson(parseJson(R"({"id":"work","name":"Work","extra":1})")), (Category{"work", "Work"}));
    EXPECT_EQ(Category::fromJson(parseJson(R"({"name":null})")), (Category{"", ""}));
    EXPECT_THROW(Category::fromJson(parseJson(R"({"name":3})")), TypeError);
}

TEST(StrictReaders, WhatIsWrittenReadsBackTheSame) {
    Comment comment{"c1", "Velka", AuthorType::bot, "hi", "2026-01-05T09:00:00Z"};
    EXPECT_EQ(Comment::fromJson(comment.toJson()), comment);
    // The three columns cover a category with text, an empty one and an unset one, since each has
    // its own written form and must come back unchanged.
    for (const Column& column : {Column{"a", "A", ColumnTone::done, "work"}, Column{"b", "B", ColumnTone::backlog, ""},
                                 Column{"c", "C", ColumnTone::review, std::nullopt}})
        EXPECT_EQ(Column::fromJson(column.toJson()), column);
    Category category{"work", "Work"};
    EXPECT_EQ(Category::fromJson(category.toJson()), category);
}

// ---- copyWith ----

TEST(TaskCopyWith, NamedFieldsChangeTheRestStay) {
    const Task t = sampleTask();
    EXPECT_EQ(t.copyWith({}), t);

    Task renamed = t.copyWith({.title = "Feed the cat"});
    // The expected task is a full copy with one field altered, so comparing whole tasks also
    // catches a change to a field that was not named.
    Task expected = t;
    expected.title = "Feed the cat";
    EXPECT_EQ(renamed, expected);  // watch, model, machineId and botId stay

    // Designated initializers must follow the order in which the fields are declared, so
    // reordering the patch type's members would stop this from compiling.
    Task moved = t.copyWith({.categoryId = "work", .body = "b", .error = "boom", .columnId = "done",
                             .secretNames = std::vector<std::string>{"c"},
                             .secrets = SecretValues{{"c", "v"}},
                             .comments = std::vector<Comment>{},
                             .recurrence = Recurrence{},
                             .dependency = defaultDependency,
                             .testingRequired = true});
    EXPECT_EQ(moved.categoryId, "work");
    EXPECT_EQ(moved.body, "b");
    EXPECT_EQ(moved.error, "boom");
    EXPECT_EQ(moved.columnId, "done");
    EXPECT_EQ(moved.secretNames, std::vector<std::string>{"c"});
    EXPECT_EQ(moved.secrets, (SecretValues{{"c", "v"}}));
    // An empty list that is given replaces the old comments; it is not taken as "not given".
    EXPECT_TRUE(moved.comments.empty());
    EXPECT_EQ(moved.recurrence, Recurrence{});
    EXPECT_EQ(moved.dependency, defaultDependency);
    EXPECT_TRUE(moved.testingRequired);
    // Never changed by copyWith.
    EXPECT_EQ(moved.id, "t101");
    EXPECT_EQ(moved.number, "TASK-101");
    EXPECT_EQ(moved.implementation, "Use the can");
    EXPECT_EQ(moved.acceptance, "Soil is damp");
    EXPECT_EQ(moved.lastRunAt, "2026-01-04T09:00:00.000Z");
}

TEST(TaskCopyWith, NoneClearsWhileNotGivenKeeps) {
    const Task t = sampleTask();
    // Fields that can be unset have three cases: left out keeps the old value, none clears it, and
    // a text sets it. A plain optional could not tell the first two apart.
    Task cleared = t.copyWith({.botId = none, .watch = none, .model = none, .machineId = none});
    EXPECT_EQ(cleared.botId, std::nullopt);
    EXPECT_EQ(cleared.watch, std::nullopt);
    EXPECT_EQ(cleared.model, std::nullopt);
    EXPECT_EQ(cleared.machineId, std::nullopt);
    EXPECT_EQ(cleared.title, t.title);

    Task onlyWatch = t.copyWith({.watch = none});
    EXPECT_EQ(onlyWatch.watch, std::nullopt);
    EXPECT_EQ(onlyWatch.botId, "gardener");
    EXPECT_EQ(onlyWatch.model, "m1");
    EXPECT_EQ(onlyWatch.machineId, "pc");

    // Starts from the cleared task, so the values seen can only come from this call and not from
    // the sample.
    Task given = cleared.copyWith({.botId = "b2", .watch = "w2", .model = "m2", .machineId = "mac"});
    EXPECT_EQ(given.botId, "b2");
    EXPECT_EQ(given.watch, "w2");
    EXPECT_EQ(given.model, "m2");
    EXPECT_EQ(given.machineId, "mac");
}

TEST(BotCopyWith, EveryFieldButState) {
    // The state is working, and it is expected to stay so below, although each other field gets a
    // new value.
    const Bot b{"b1", "Ada", "Developer", "work", "Be brief", BotState::working, "red", "anthropic", "", Runner::cli,
                "claude-code", "", "todo", "review"};
    EXPECT_EQ(b.copyWith({}), b);
    // The empty provider is a given value and replaces "anthropic"; empty text does not mean
    // "keep".
    Bot changed = b.copyWith({.id = "b2", .name = "Bea", .role = "Tester", .categoryId = "all", .brief = "x",
                              .avatar = "blue", .provider = "", .model = "m", .runner = Runner::api, .cli = "codex",
                              .machineId = "pc", .startColumnId = "review", .doneColumnId = "done"});
    EXPECT_EQ(changed, (Bot{"b2", "Bea", "Tester", "all", "x", BotState::working, "blue", "", "m", Runner::api, "codex",
                            "pc", "review", "done"}));
}

TEST(ColumnAndCategoryCopyWith, KeepIdAndTone) {
    const Column c{"todo", "To do", ColumnTone::backlog, "work"};
    EXPECT_EQ(c.copyWith({}), c);
    EXPECT_EQ(c.copyWith({.name = "Next"}), (Column{"todo", "Next", ColumnTone::backlog, "work"}));
    // As with tasks, none clears the category, while the calls that leave it out keep "work".
    EXPECT_EQ(c.copyWith({.categoryId = none}), (Column{"todo", "To do", ColumnTone::backlog, std::nullopt}));
    EXPECT_EQ(c.copyWith({.categoryId = "home"}), (Column{"todo", "To do", ColumnTone::backlog, "home"}));
    const Category cat{"work", "Work"};
    EXPECT_EQ(cat.copyWith({}), cat);
    EXPECT_EQ(cat.copyWith({.name = "Job"}), (Category{"work", "Job"}));
}

// ---- rules ----

TEST(StateForColumn, KnownColumnsAndWaitingForTheRest) {
    struct Case {
        const char* column;
        TaskState expected;
    };
    const std::vector<Case> cases{
        {"backlog", TaskState::idle},   {"todo", TaskState::idle},        {"progress", TaskState::working},
        {"review", TaskState::review},  {"done", TaskState::complete},    {"archive", TaskState::waiting},
        {"Done", TaskState::waiting},   {"", TaskState::waiting},         {"work-todo", TaskState::waiting},
    };
    for (const auto& c : cases) EXPECT_EQ(stateForColumn(c.column), c.expected) << c.column;
}

TEST(IsArchived, OnlyTheArchiveColumn) {
    EXPECT_TRUE(isArchived("archive"));
    EXPECT_FALSE(isArchived("Archive"));
    EXPECT_FALSE(isArchived("done"));
    EXPECT_FALSE(isArchived(""));
}

TEST(CanArchive, WatchRecurrenceAndChainsOfPredecessors) {
    // Builds a check without a watch. A null predecessor must be turned into an empty optional
    // before any string is made from it, because constructing a std::string from a null pointer is
    // undefined.
    auto check = [](const char* id, const char* after, bool recurring = false) {
        return ArchiveCheck{id, std::nullopt, recurring,
                            after ? std::optional<std::string>(after) : std::optional<std::string>()};
    };
    // A after B, B after A: the loop ends the walk.
    std::vector<ArchiveCheck> loop{check("A", "B"), check("B", "A")};
    // From A the walk goes to B and back to A. Neither task recurs, so nothing stands against
    // archiving.
    EXPECT_TRUE(canArchive(loop[0], loop));
    EXPECT_TRUE(canArchive(loop[1], loop));

    // The walk runs from A over B to C. Only C recurs, yet that blocks A as well, so looking at
    // the direct predecessor alone would give the wrong answer.
    std::vector<ArchiveCheck> chain{check("A", "B"), check("B", "C"), check("C", nullptr, true)};
    EXPECT_FALSE(canArchive(chain[0], chain));  // two steps up the chain a task recurs
    EXPECT_FALSE(canArchive(chain[2], chain));  // recurs itself

    // A predecessor id that is not in the list ends the walk without blocking.
    std::vector<ArchiveCheck> missing{check("A", "Z")};
    EXPECT_TRUE(canArchive(missing[0], missing));
    // An empty predecessor id counts as none, just like an unset one. The task to check is passed
    // separately and need not be in the list.
    EXPECT_TRUE(canArchive(check("A", ""), {}));
    EXPECT_TRUE(canArchive(check("A", nullptr), {}));
    EXPECT_TRUE(canArchive(ArchiveCheck{}, {}));

    // A watch with text blocks archiving by itself, with no recurrence or predecessor involved. An
    // empty watch counts as unset, in line with the task's JSON form.
    ArchiveCheck watching{"A", "w1", false, std::nullopt};
    EXPECT_FALSE(canArchive(watching, {watching}));
    ArchiveCheck emptyWatch{"A", "", false, std::nullopt};
    EXPECT_TRUE(canArchive(emptyWatch, {emptyWatch}));
    // Only the task's own watch counts, not its predecessors'.
    std::vector<ArchiveCheck> afterWatcher{check("A", "B"), ArchiveCheck{"B", "w1", false, std::nullopt}};
    EXPECT_TRUE(canArchive(afterWatcher[0], afterWatcher));

    // The first task with a matching id is the one followed.
    std::vector<ArchiveCheck> twins{check("A", "B"), check("B", nullptr, false), check("B", nullptr, true)};
    // Following the second B, which recurs, would turn this into false, so the order of the list
    // matters when ids repeat.
    EXPECT_TRUE(canArchive(twins[0], twins));
    // A loop that does not come back to the start still ends.
    std::vector<ArchiveCheck> tail{check("A", "B"), check("B", "C"), check("C", "B")};
    // The path is A, B, C, then B again, and never A. Comparing only with the starting id would
    // not end this walk, so a repeat of any task on the way has to stop it.
    EXPECT_TRUE(canArchive(tail[0], tail));
}

TEST(CanArchive, CheckBuiltFromATask) {
    Task t = sampleTask();
    // The sample has recurrence enabled with one schedule, which gives true. Of the dependency
    // only the predecessor id "t100" appears in the expected check, not the required column.
    EXPECT_EQ(archiveCheckOf(t), (ArchiveCheck{"t101", "w1", true, "t100"}));
}

}  // namespace types_test
}  // namespace velka
