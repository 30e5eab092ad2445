#include "runners/chat_records.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace velka {
namespace chat_records_test {

// ---- The three lenient readers ----

struct ReaderCase {
    const char* what;
    Json map;
    std::string text;
    std::optional<std::string> textOrNull;
};

TEST(ChatRecordReaders, OnlyATextUnderTheKeyIsReadAsText) {
    const std::vector<ReaderCase> cases = {
        {"a text", Json{{"k", "Ada"}}, "Ada", "Ada"},
        {"an empty text", Json{{"k", ""}}, "", ""},
        {"missing", Json::object(), "", std::nullopt},
        {"null", Json{{"k", nullptr}}, "", std::nullopt},
        {"a number", Json{{"k", 5}}, "", std::nullopt},
        {"a boolean", Json{{"k", true}}, "", std::nullopt},
        {"a list", Json{{"k", Json::array({"Ada"})}}, "", std::nullopt},
        {"an object", Json{{"k", Json{{"k", "Ada"}}}}, "", std::nullopt},
        {"the map itself a list", Json::array({"k"}), "", std::nullopt},
        {"the map itself a text", Json("k"), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detail::_text(c.map, "k"), c.text);
        EXPECT_EQ(detail::_textOrNull(c.map, "k"), c.textOrNull);
    }
}

TEST(ChatRecordReaders, RowsAreTheObjectsOfAListInOrder) {
    const struct {
        const char* what;
        Json value;
        std::vector<Json> rows;
    } cases[] = {
        {"objects and other elements",
         Json::array({Json{{"a", 1}}, 1, "x", nullptr, Json::array(), Json{{"b", 2}}}),
         {Json{{"a", 1}}, Json{{"b", 2}}}},
        {"an empty list", Json::array(), {}},
        {"an object", Json{{"a", 1}}, {}},
        {"a text", Json("rows"), {}},
        {"null", Json(nullptr), {}},
        {"a number", Json(3), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detail::_rowsOf(c.value), c.rows);
    }
}

TEST(ChatBotRecord, PlanIsTrueOnlyForJsonTrue) {
    const struct {
        Json plan;
        bool expected;
    } cases[] = {{true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false}, {Json::array({true}), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(dumpCompact(c.plan));
        EXPECT_EQ(ChatBot::fromJson(Json{{"id", "b1"}, {"plan", c.plan}}).plan, c.expected);
    }
    EXPECT_FALSE(ChatBot::fromJson(Json::object()).plan);
}

TEST(DraftingRecord, OnlyTheExactKindNamesGiveTheirKind) {
    const struct {
        Json kind;
        DraftingKind expected;
    } cases[] = {
        {"bot", DraftingKind::bot},     {"role", DraftingKind::role},   {"plugin", DraftingKind::plugin},
        {"task", DraftingKind::task},   {"Bot", DraftingKind::task},    {"ROLE", DraftingKind::task},
        {"plugins", DraftingKind::task}, {" bot", DraftingKind::task},  {"", DraftingKind::task},
        {5, DraftingKind::task},        {nullptr, DraftingKind::task},  {Json::array({"bot"}), DraftingKind::task},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dumpCompact(c.kind));
        EXPECT_EQ(Drafting::fromJson(Json{{"kind", c.kind}}).kind, c.expected);
    }
    EXPECT_EQ(Drafting::fromJson(Json::object()).kind, DraftingKind::task);
}

TEST(DraftingRecord, KindsTravelByNameAndShowWithTheirTypeName) {
    const std::pair<DraftingKind, std::string> kinds[] = {
        {DraftingKind::task, "task"}, {DraftingKind::bot, "bot"}, {DraftingKind::role, "role"}, {DraftingKind::plugin, "plugin"}};
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(Drafting{.kind = kind}.toJson()["kind"], name);
        EXPECT_EQ(Drafting::fromJson(Drafting{.kind = kind}.toJson()).kind, kind);
        std::ostringstream shown;
        shown << kind;
        EXPECT_EQ(shown.str(), "DraftingKind." + name);
    }
}

TEST(DraftingRecord, FieldsAreReadFromTheObjectRowsOfAList) {
    EXPECT_TRUE(Drafting::fromJson(Json{{"fields", Json{{"label", "Title"}}}}).fields.empty());
    const auto drafting = Drafting::fromJson(Json{{"fields", Json::array({1, Json{{"label", "Title"}}})}});
    EXPECT_EQ(drafting.fields, (std::vector<DraftField>{{"Title", ""}}));
}

// ---- The context ----

ChatContext fullContext() {
    return ChatContext{
        .bot = {.id = "b2", .name = "Ada", .role = "Developer", .brief = "You write code.", .plan = false},
        .columns = {{"backlog", "Backlog"}, {"start", "Start"}},
        .tasks = {{.id = "t1", .number = "TASK-104", .title = "Copy \"the\" share", .columnId = "start"},
                  {.id = std::nullopt, .number = "TASK-105", .title = "Naïve", .columnId = "backlog"}},
        .others = {{.id = "b3", .name = "Tess", .role = "Tester", .startColumnId = "test", .doneColumnId = "done"},
                   {.id = "b4", .name = "Lu", .role = "Writer", .startColumnId = std::nullopt, .doneColumnId = "done"}},
        .history = {{"Sam", "hello"}, {"Ada", "line one\nline two"}},
        .chief = {.id = "chief", .name = "Cleo", .role = "Chief of Staff", .brief = "You run the board.", .plan = true},
        .startColumnId = "start",
        .backlogColumnId = "backlog",
        .topic = "the share",
        .drafting = Drafting{.kind = DraftingKind::plugin,
                             .template_ = "ssh",
                             .skill = "create-plugin-ssh",
                             .name = "Web Server 2",
                             .target = "",
                             .fields = {{"Host", "web02"}, {"User", ""}}},
    };
}

TEST(ChatContextRecord, WritesEveryKeyInItsOrderAndOptionalOnesOnlyWhenPresent) {
    // Written by hand: the order of every key is part of the wire form.
    const std::string expected =
        R"({"bot":{"id":"b2","name":"Ada","role":"Developer","brief":"You write code.","plan":false},)"
        R"("columns":[{"id":"backlog","name":"Backlog"},{"id":"start","name":"Start"}],)"
        R"("tasks":[{"id":"t1","number":"TASK-104","title":"Copy \"the\" share","columnId":"start"},)"
        R"({"number":"TASK-105","title":"Naïve","columnId":"backlog"}],)"
        R"("others":[{"id":"b3","name":"Tess","role":"Tester","startColumnId":"test","doneColumnId":"done"},)"
        R"({"id":"b4","name":"Lu","role":"Writer","doneColumnId":"done"}],)"
        R"("history":[{"author":"Sam","text":"hello"},{"author":"Ada","text":"line one\nline two"}],)"
        R"("chief":{"id":"chief","name":"Cleo"},"startColumnId":"start","backlogColumnId":"backlog",)"
        R"("topic":"the share",)"
        R"("drafting":{"kind":"plugin","template":"ssh","skill":"create-plugin-ssh","name":"Web Server 2",)"
        R"("target":"","fields":[{"label":"Host","value":"web02"},{"label":"User","value":""}]}})";
    EXPECT_EQ(dumpCompact(fullContext().toJson()), expected);

    ChatContext bare = fullContext();
    bare.topic.reset();
    bare.drafting = Drafting{.kind = DraftingKind::task, .name = "TASK-104", .target = "TASK-104"};
    const auto json = bare.toJson();
    EXPECT_FALSE(json.contains("topic"));
    EXPECT_EQ(dumpCompact(json["drafting"]), R"({"kind":"task","name":"TASK-104","target":"TASK-104","fields":[]})");
    bare.drafting.reset();
    EXPECT_FALSE(bare.toJson().contains("drafting"));
    EXPECT_EQ(bare.toJson().back(), "backlog");
}

TEST(ChatContextRecord, ReadBackKeepsAllButTheChiefsRoleBriefAndPlan) {
    const auto written = fullContext();
    const auto read = ChatContext::fromJson(parseJson(dumpCompact(written.toJson())));

    ChatContext expected = written;
    expected.chief.role = "";
    expected.chief.brief = "";
    expected.chief.plan = false;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.chief.id, "chief");
    EXPECT_EQ(read.chief.name, "Cleo");
    EXPECT_FALSE(read.tasks[1].id.has_value());
    EXPECT_FALSE(read.toJson()["tasks"][1].contains("id"));
}

TEST(ChatContextRecord, KeysOfTheWrongTypeReadAsTheirDefaults) {
    const auto context = ChatContext::fromJson(Json{
        {"bot", "Ada"},
        {"columns", Json{{"id", "start"}}},
        {"tasks", Json::array({Json{{"number", 104}, {"title", "Copy"}, {"columnId", nullptr}}, "TASK-1"})},
        {"others", Json::array({Json{{"id", "b3"}, {"startColumnId", 7}, {"doneColumnId", "done"}}})},
        {"history", Json::array({Json{{"author", Json{{"name", "Sam"}}}, {"text", "hi"}}})},
        {"chief", Json::array()},
        {"startColumnId", 1},
        {"backlogColumnId", true},
        {"topic", 5},
        {"drafting", "plugin"},
    });
    EXPECT_EQ(context.bot, ChatBot{});
    EXPECT_TRUE(context.columns.empty());
    ASSERT_EQ(context.tasks.size(), 1u);
    EXPECT_EQ(context.tasks[0], (ChatTask{.id = std::nullopt, .number = "", .title = "Copy", .columnId = ""}));
    ASSERT_EQ(context.others.size(), 1u);
    EXPECT_EQ(context.others[0].startColumnId, std::nullopt);
    EXPECT_EQ(context.others[0].doneColumnId, "done");
    EXPECT_EQ(context.history, (std::vector<ChatLine>{{"", "hi"}}));
    EXPECT_EQ(context.chief, ChatBot{});
    EXPECT_EQ(context.startColumnId, "");
    EXPECT_EQ(context.backlogColumnId, "");
    EXPECT_FALSE(context.topic.has_value());
    EXPECT_FALSE(context.toJson().contains("topic"));
    EXPECT_FALSE(context.drafting.has_value());
}

TEST(ChatContextRecord, WithoutABotOnlyAnEmptyChiefIdMakesItTheChief) {
    const auto noBot = ChatContext::fromJson(Json{{"chief", Json{{"id", "chief"}, {"name", "Cleo"}}}});
    EXPECT_EQ(noBot.bot, (ChatBot{.id = "", .name = "", .role = "", .brief = "", .plan = false}));
    EXPECT_FALSE(noBot.isChief());
    EXPECT_TRUE(ChatContext::fromJson(Json::object()).isChief());
    EXPECT_TRUE(ChatContext::fromJson(Json{{"bot", Json{{"id", "c"}}}, {"chief", Json{{"id", "c"}}}}).isChief());
    // Ids are compared exactly.
    EXPECT_FALSE(ChatContext::fromJson(Json{{"bot", Json{{"id", "C"}}}, {"chief", Json{{"id", "c"}}}}).isChief());
}

// ---- The outcome ----

struct OutcomeCase {
    const char* what;
    Json reply;
    // None when the reading must fail.
    std::optional<ChatOutcome> expected;
};

TEST(ChatOutcomeRecord, ReadsStrictlyByType) {
    const auto note = Memory{.id = "n1", .about = "mail", .kind = "work", .body = "Postmark"};
    const std::vector<OutcomeCase> cases = {
        {"an empty object", Json::object(), ChatOutcome{}},
        {"reply as a number", Json{{"reply", 5}}, std::nullopt},
        {"reply as null", Json{{"reply", nullptr}}, ChatOutcome{}},
        {"reply as a list", Json{{"reply", Json::array({"hi"})}}, std::nullopt},
        {"userName as a boolean", Json{{"userName", false}}, std::nullopt},
        {"userName as a text", Json{{"userName", "Sam"}}, ChatOutcome{.userName = "Sam"}},
        {"actions as a text", Json{{"actions", "move"}}, std::nullopt},
        {"actions as an object", Json{{"actions", Json{{"type", "none"}}}}, std::nullopt},
        {"actions with a text among them",
         Json{{"actions", Json::array({Json{{"type", "none"}}, "move"})}},
         ChatOutcome{.actions = {ChatAction{Json{{"type", "none"}}}}}},
        {"mentions with other types among them",
         Json{{"mentions", Json::array({"tester", 3, nullptr})}},
         ChatOutcome{.mentions = {"tester"}}},
        {"mentions as a text", Json{{"mentions", "tester"}}, std::nullopt},
        {"remember as an object", Json{{"remember", Json{{"id", "n1"}}}}, std::nullopt},
        {"remember with a note whose id is a number", Json{{"remember", Json::array({Json{{"id", 5}}})}}, std::nullopt},
        {"remember with a number and a note",
         Json{{"remember", Json::array({1, Json{{"id", "n1"}, {"about", "mail"}, {"kind", "USER"}, {"body", "Postmark"}}})}},
         ChatOutcome{.remember = {note}}},
        {"used as a text", Json{{"used", "x"}}, ChatOutcome{}},
        {"used as an object", Json{{"used", Json{{"name", "a"}}}}, ChatOutcome{}},
        {"used with a name that is a number", Json{{"used", Json::array({Json{{"name", 5}}})}}, std::nullopt},
        {"used with a text and a use",
         Json{{"used", Json::array({"x", Json{{"name", "mail.send"}, {"input", Json{{"to", "a"}}}}})}},
         ChatOutcome{.used = std::vector<ToolUse>{{.name = "mail.send", .input = Json{{"to", "a"}}, .output = nullptr}}}},
        {"used as an empty list", Json{{"used", Json::array()}}, ChatOutcome{.used = std::vector<ToolUse>{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.expected) {
            EXPECT_THROW(ChatOutcome::fromJson(c.reply), TypeError);
            continue;
        }
        EXPECT_EQ(ChatOutcome::fromJson(c.reply), *c.expected);
    }
}

TEST(ChatOutcomeRecord, WritesItsKeysInOrderAndUsedOnlyWhenPresent) {
    ChatOutcome outcome{.reply = "Done.",
                        .actions = {ChatAction{Json{{"type", "comment_on_task"}, {"number", "TASK-104"}, {"text", "ok"}}}},
                        .userName = "Sam",
                        .mentions = {"b3"},
                        .remember = {Memory{.id = "n1", .about = "a", .kind = "user", .body = "b"}}};
    EXPECT_EQ(dumpCompact(outcome.toJson()),
              R"({"reply":"Done.","actions":[{"type":"comment_on_task","number":"TASK-104","text":"ok"}],)"
              R"("userName":"Sam","mentions":["b3"],"remember":[{"id":"n1","about":"a","kind":"user","body":"b"}]})");

    const auto withUses = outcome.copyWith({ToolUse{.name = "s.t", .input = Json{{"server", "s"}}, .output = Json{{"ok", true}}}});
    EXPECT_EQ(dumpCompact(withUses.toJson()["used"]), R"([{"name":"s.t","input":{"server":"s"},"output":{"ok":true}}])");
    EXPECT_EQ(dumpCompact(outcome.copyWith({}).toJson()["used"]), "[]");

    EXPECT_FALSE(ChatOutcome::fromJson(Json{{"reply", "hi"}, {"used", "x"}}).toJson().contains("used"));
}

TEST(ChatOutcomeRecord, CopyWithChangesOnlyTheToolUses) {
    ChatOutcome outcome{.reply = "r",
                        .actions = {ChatAction{Json{{"type", "none"}}}},
                        .userName = "u",
                        .mentions = {"m"},
                        .remember = {Memory{.id = "n"}},
                        .used = std::vector<ToolUse>{{.name = "old"}}};
    const std::vector<ToolUse> uses{{.name = "a.b", .input = Json{{"x", 1}}, .output = Json{{"ok", false}}}};
    const auto copy = outcome.copyWith(uses);
    ChatOutcome expected = outcome;
    expected.used = uses;
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(outcome.used, (std::vector<ToolUse>{{.name = "old"}}));
}

TEST(ChatOutcomeRecord, AnActionIsTheModelsObjectItself) {
    const Json written{{"type", "move_task"}, {"number", "TASK-104"}, {"columnId", "start"}, {"note", "n"}, {"odd", 1}};
    const auto outcome = ChatOutcome::fromJson(Json{{"actions", Json::array({written})}});
    ASSERT_EQ(outcome.actions.size(), 1u);
    EXPECT_EQ(dumpCompact(outcome.actions[0].toJson()), dumpCompact(written));
    EXPECT_EQ(&outcome.actions[0].toJson(), &outcome.actions[0].value);
}

TEST(ChatTurnRecord, WritesTheOutcomeOrTheError) {
    EXPECT_EQ(dumpCompact(ChatTurn::of(ChatOutcome{.reply = "hi"}).toJson()),
              R"({"ok":true,"outcome":{"reply":"hi","actions":[],"userName":"","mentions":[],"remember":[]}})");
    const auto failed = ChatTurn::failed("The turn took too long.").toJson();
    EXPECT_EQ(dumpCompact(failed), R"({"ok":false,"error":"The turn took too long."})");
    EXPECT_FALSE(failed.contains("outcome"));
}

// ---- Randomized: what is written reads back, and nothing but the documented failure escapes ----

class RandomRecords {
public:
    explicit RandomRecords(unsigned seed) : _random(seed) {}

    std::string text() {
        static const std::vector<std::string> pieces = {"a", "Ada", " ", "\"", "\\", "\n", "é", "😀", "TASK-1", "{", "}", ""};
        std::string out;
        for (int i = pick(4); i > 0; --i) out += pieces[pick(pieces.size())];
        return out;
    }
    std::optional<std::string> maybeText() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }
    bool coin() { return pick(2) == 1; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(_random); }

    ChatBot bot() { return ChatBot{text(), text(), text(), text(), coin()}; }

    ChatContext context() {
        ChatContext c;
        c.bot = bot();
        for (auto i = pick(3); i > 0; --i) c.columns.push_back({text(), text()});
        for (auto i = pick(3); i > 0; --i) c.tasks.push_back({maybeText(), text(), text(), text()});
        for (auto i = pick(3); i > 0; --i) c.others.push_back({text(), text(), text(), maybeText(), maybeText()});
        for (auto i = pick(3); i > 0; --i) c.history.push_back({text(), text()});
        c.chief = bot();
        c.startColumnId = text();
        c.backlogColumnId = text();
        c.topic = maybeText();
        if (coin()) {
            Drafting d{.kind = static_cast<DraftingKind>(pick(4)), .template_ = maybeText(), .skill = maybeText(),
                       .name = text(), .target = text()};
            for (auto i = pick(3); i > 0; --i) d.fields.push_back({text(), text()});
            c.drafting = d;
        }
        return c;
    }

    ChatOutcome outcome() {
        ChatOutcome o{.reply = text(), .userName = text()};
        for (auto i = pick(3); i > 0; --i) o.actions.push_back(ChatAction{Json{{"type", text()}, {"n", text()}}});
        for (auto i = pick(3); i > 0; --i) o.mentions.push_back(text());
        for (auto i = pick(3); i > 0; --i)
            o.remember.push_back(Memory{text(), text(), coin() ? "user" : "work", text()});
        if (coin()) {
            std::vector<ToolUse> uses;
            for (auto i = pick(3); i > 0; --i) uses.push_back(ToolUse{text(), Json{{"k", text()}}, Json{{"ok", coin()}}});
            o.used = uses;
        }
        return o;
    }

    // Any JSON value, a few levels deep.
    Json value(int depth = 0) {
        switch (pick(depth > 2 ? 5 : 7)) {
            case 0: return nullptr;
            case 1: return coin();
            case 2: return static_cast<int>(pick(100)) - 50;
            case 3: return text();
            case 4: return 1.5;
            case 5: {
                Json list = Json::array();
                for (auto i = pick(4); i > 0; --i) list.push_back(value(depth + 1));
                return list;
            }
            default: {
                static const std::vector<std::string> keys = {"id", "name", "role", "brief", "plan", "kind", "fields",
                                                              "label", "value", "reply", "actions", "used", "input"};
                Json map = Json::object();
                for (auto i = pick(4); i > 0; --i) map[keys[pick(keys.size())]] = value(depth + 1);
                return map;
            }
        }
    }

    // A context or outcome shape with any value under each of its keys.
    Json shapedLike(const Json& example) {
        Json out = Json::object();
        for (const auto& entry : example.items()) out[entry.key()] = coin() ? entry.value() : value();
        return out;
    }

private:
    std::mt19937 _random;
};

TEST(ChatRecordsRandomized, ContextsAndOutcomesReadBackAsWritten) {
    RandomRecords random(20261215);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const auto context = random.context();
        const auto read = ChatContext::fromJson(parseJson(dumpCompact(context.toJson())));
        ChatContext expected = context;
        expected.chief = ChatBot{.id = context.chief.id, .name = context.chief.name};
        ASSERT_EQ(read, expected);
        ASSERT_EQ(dumpCompact(read.toJson()), dumpCompact(context.toJson()));

        const auto outcome = random.outcome();
        ASSERT_EQ(ChatOutcome::fromJson(parseJson(dumpCompact(outcome.toJson()))), outcome);
    }
}

TEST(ChatRecordsRandomized, AContextAlwaysReadsAndAnOutcomeFailsOnlyWithATypeError) {
    RandomRecords random(34);
    const auto contextShape = RandomRecords(1).context().toJson();
    const auto outcomeShape = ChatOutcome{}.copyWith({}).toJson();
    int read = 0;
    int refused = 0;
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        const auto anyContext = random.coin() ? random.shapedLike(contextShape) : random.value();
        EXPECT_NO_THROW({
            // Whatever was read writes a context that reads back the same.
            const auto context = ChatContext::fromJson(anyContext);
            EXPECT_EQ(ChatContext::fromJson(context.toJson()).toJson(), context.toJson());
        });
        const auto anyOutcome = random.shapedLike(outcomeShape);
        try {
            const auto outcome = ChatOutcome::fromJson(anyOutcome);
            EXPECT_EQ(ChatOutcome::fromJson(outcome.toJson()), outcome);
            ++read;
        } catch (const TypeError&) {
            ++refused;
        }
    }
    // Both paths were taken, so the table of rules above is not the only witness.
    EXPECT_GT(read, 20);
    EXPECT_GT(refused, 20);
}

}  // namespace chat_records_test
}  // namespace velka
