#include "model/normalize.hpp"

#include "model/categories.hpp"
#include "model/roles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace velka {
namespace normalize_test {

class NormalizeTest : public ::testing::Test {
protected:
    // The board's categories and roles the readers take their defaults from: Work and Personal
    // and the built-in roles until a test sets its own.
    BoardLists lists;
    ManualClock clock{fromMillis(1767603600000)};
};

Json j(std::string_view text) { return parseJson(text); }

// ---- tasks ----

TEST_F(NormalizeTest, EmptyTaskTakesTheBoardsDefaults) {
    lists.categories = categoriesOrDefault({{"home", "Home"}});
    Task task = toTask(lists, Json::object(), clock);
    EXPECT_EQ(task.id, "");
    EXPECT_EQ(task.number, "");
    EXPECT_EQ(task.title, "");
    EXPECT_EQ(task.categoryId, "home");
    EXPECT_EQ(task.botId, std::nullopt);
    EXPECT_EQ(task.columnId, "");
    EXPECT_TRUE(task.secretNames.empty());
    EXPECT_TRUE(task.secrets.empty());
    EXPECT_TRUE(task.comments.empty());
    EXPECT_FALSE(task.recurrence.enabled);
    ASSERT_EQ(task.recurrence.schedules.size(), 1u);
    EXPECT_EQ(task.recurrence.schedules[0].every, 15);
    EXPECT_EQ(task.recurrence.schedules[0].unit, RecurrenceUnit::minutes);
    EXPECT_EQ(task.recurrence.schedules[0].at, "");
    EXPECT_EQ(task.recurrence.jitterMinutes, 0);
    EXPECT_EQ(task.recurrence.graceMinutes, 15);
    EXPECT_EQ(task.dependency.afterTaskId, std::nullopt);
    EXPECT_EQ(task.dependency.requiresColumnId, "done");
    EXPECT_TRUE(task.testingRequired);
    EXPECT_EQ(task.lastRunAt, std::nullopt);
    EXPECT_EQ(task.watch, std::nullopt);
    EXPECT_EQ(task.model, std::nullopt);
    EXPECT_EQ(task.machineId, std::nullopt);
}

TEST_F(NormalizeTest, TaskFieldsOfTheWrongTypeReadAsMissing) {
    Task task = toTask(lists, j(R"({"id":7,"number":["x"],"title":{"a":1},"categoryId":"","body":null,
        "botId":3,"columnId":false,"lastRunAt":12,"watch":"","model":5,"machineId":"m1",
        "recurrence":"daily","dependency":[1]})"),
                       clock);
    EXPECT_EQ(task.id, "");
    EXPECT_EQ(task.number, "");
    EXPECT_EQ(task.title, "");
    EXPECT_EQ(task.categoryId, "work");
    EXPECT_EQ(task.body, "");
    EXPECT_EQ(task.botId, std::nullopt);
    EXPECT_EQ(task.columnId, "");
    EXPECT_EQ(task.lastRunAt, std::nullopt);
    EXPECT_EQ(task.watch, std::nullopt);
    EXPECT_EQ(task.model, std::nullopt);
    EXPECT_EQ(task.machineId, "m1");
    EXPECT_FALSE(task.recurrence.enabled);
    EXPECT_EQ(task.dependency.requiresColumnId, "done");
    // An empty watch is not written at all.
    EXPECT_FALSE(task.toJson().contains("watch"));
    EXPECT_TRUE(task.toJson().contains("machineId"));
}

TEST_F(NormalizeTest, TestingIsRequiredUnlessExactlyFalse) {
    struct Case {
        const char* json;
        bool expected;
    };
    const Case cases[] = {
        {R"({"testingRequired":false})", false}, {R"({"testingRequired":true})", true},
        {R"({"testingRequired":"no"})", true},   {R"({"testingRequired":0})", true},
        {R"({"testingRequired":null})", true},   {R"({})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(toTask(lists, j(c.json), clock).testingRequired, c.expected);
    }
}

TEST_F(NormalizeTest, SecretNamesBecomeSecretsWithNoNewValue) {
    Task task = toTask(lists, j(R"({"secretNames":["a","b","a"],"secrets":{"a":"leak","z":"x"}})"), clock);
    EXPECT_EQ(task.secretNames, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(task.secrets, (SecretValues{{"a", std::nullopt}, {"b", std::nullopt}}));
    EXPECT_TRUE(toTask(lists, j(R"({"secretNames":null})"), clock).secretNames.empty());
}

TEST_F(NormalizeTest, TaskReadFailsOnlyForSecretNamesAndCommentsOfTheWrongShape) {
    const char* failing[] = {
        R"({"secretNames":"a"})",
        R"({"secretNames":{"a":1}})",
        R"({"secretNames":["a",1]})",
        R"({"secretNames":[null]})",
        R"({"comments":"hi"})",
        R"({"comments":{"text":"hi"}})",
        R"({"comments":[{"text":3}]})",
        R"({"comments":[{"at":false}]})",
    };
    for (const char* json : failing) {
        SCOPED_TRACE(json);
        EXPECT_THROW(toTask(lists, j(json), clock), TypeError);
    }
}

TEST_F(NormalizeTest, CommentsThatAreNotObjectsAreSkipped) {
    Task task = toTask(lists, j(R"({"comments":[1,{"text":"hi"},"x",null,[],{"authorType":"bot","author":"Ada"}]})"), clock);
    ASSERT_EQ(task.comments.size(), 2u);
    EXPECT_EQ(task.comments[0].text, "hi");
    EXPECT_EQ(task.comments[0].authorType, AuthorType::user);
    EXPECT_EQ(task.comments[0].id, "");
    EXPECT_EQ(task.comments[0].author, "");
    EXPECT_EQ(task.comments[0].at, "");
    EXPECT_EQ(task.comments[1].authorType, AuthorType::bot);
    EXPECT_EQ(task.comments[1].author, "Ada");
    EXPECT_TRUE(toTask(lists, j(R"({"comments":null})"), clock).comments.empty());
}

TEST_F(NormalizeTest, NonObjectTaskReadsAsAnEmptyOne) {
    for (const char* json : {"null", "3", "\"task\"", "[1,2]", "true"}) {
        SCOPED_TRACE(json);
        Task task = toTask(lists, j(json), clock);
        EXPECT_EQ(task.id, "");
        EXPECT_EQ(task.categoryId, "work");
        EXPECT_TRUE(task.testingRequired);
    }
}

// ---- bots ----

TEST_F(NormalizeTest, ChiefWithOnlyAnIdTakesTheDefaultsOfTheDefaultRole) {
    Bot bot = toBot(lists, j(R"({"id":"velka"})"));
    EXPECT_EQ(bot.id, "velka");
    EXPECT_EQ(bot.categoryId, "all");
    EXPECT_EQ(bot.role, "");
    EXPECT_EQ(bot.name, "");
    EXPECT_EQ(bot.cli, "claude-code");
    EXPECT_EQ(bot.runner, Runner::cli);
    EXPECT_EQ(bot.state, BotState::idle);
    EXPECT_EQ(bot.avatar, "cyan");
    EXPECT_EQ(bot.startColumnId, "todo");
    EXPECT_EQ(bot.doneColumnId, "review");
}

TEST_F(NormalizeTest, BotCategoryFallsBackToTheFirstCategoryAndEmptyColumnsStay) {
    lists.categories = categoriesOrDefault({{"home", "Home"}, {"work", "Work"}});
    Bot bot = toBot(lists, j(R"({"id":"x","categoryId":"","startColumnId":"","doneColumnId":7})"));
    EXPECT_EQ(bot.categoryId, "home");
    EXPECT_EQ(bot.startColumnId, "");
    EXPECT_EQ(bot.doneColumnId, "review");
    EXPECT_EQ(toBot(lists, j(R"({"id":"x","categoryId":5})")).categoryId, "home");
    EXPECT_EQ(toBot(lists, j(R"({"id":"x","categoryId":"lab"})")).categoryId, "lab");
}

TEST_F(NormalizeTest, EachBoardReadsWithItsOwnListsSideBySide) {
    const BoardLists home = BoardLists::of({{"home", "Home"}}, {Role{"hh", "Helper", "home", "", "", "h-start", "h-done"}});
    const BoardLists office = BoardLists::of({{"office", "Office"}}, {});
    const Json helper = j(R"({"id":"b","role":"Helper"})");
    EXPECT_EQ(toBot(home, helper).categoryId, "home");
    EXPECT_EQ(toBot(home, helper).startColumnId, "h-start");
    EXPECT_EQ(toBot(office, helper).categoryId, "office");
    // No Helper role on the office's board: the columns of its default role, the Developer.
    EXPECT_EQ(toBot(office, helper).startColumnId, "todo");
    EXPECT_EQ(toBot(office, helper).doneColumnId, "review");
    EXPECT_EQ(toTask(home, Json::object(), clock).categoryId, "home");
    EXPECT_EQ(toTask(office, Json::object(), clock).categoryId, "office");
    // And a board without lists of its own has Work and Personal and the built-in roles.
    EXPECT_EQ(BoardLists::of({}, {}), BoardLists{});
    EXPECT_EQ(BoardLists{}.firstCategory().id, "work");
}

TEST_F(NormalizeTest, BotEnumerationsTakeOnlyExactNames) {
    struct Case {
        const char* json;
        BotState state;
        Runner runner;
    };
    const Case cases[] = {
        {R"({"state":"working","runner":"api"})", BotState::working, Runner::api},
        {R"({"state":"waiting","runner":"local"})", BotState::waiting, Runner::local},
        {R"({"state":"Working","runner":"API"})", BotState::idle, Runner::cli},
        {R"({"state":1,"runner":null})", BotState::idle, Runner::cli},
        {R"({"state":"idle","runner":"cli"})", BotState::idle, Runner::cli},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Bot bot = toBot(lists, j(c.json));
        EXPECT_EQ(bot.state, c.state);
        EXPECT_EQ(bot.runner, c.runner);
    }
}

TEST_F(NormalizeTest, BotAvatarsAreNormalisedToARobotImage) {
    struct Case {
        const char* avatar;
        const char* expected;
    };
    const Case cases[] = {{"visor", "cyan"}, {"twin", "blue"}, {"white", "white"}, {"spark", "purple"},
                          {"Cyan", "cyan"},  {"", "cyan"},     {"robot", "cyan"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.avatar);
        Json json{{"avatar", c.avatar}};
        EXPECT_EQ(toBot(lists, json).avatar, c.expected);
    }
    EXPECT_EQ(toBot(lists, j(R"({"avatar":3})")).avatar, "cyan");
}

TEST_F(NormalizeTest, BotColumnsComeFromItsRoleInItsCategory) {
    EXPECT_EQ(toBot(lists, j(R"({"id":"t","role":"Tester"})")).startColumnId, "review");
    EXPECT_EQ(toBot(lists, j(R"({"id":"t","role":"Tester"})")).doneColumnId, "done");
    Role work{"hw", "Helper", "work", "", "", "w-start", "w-done"};
    Role home{"hh", "Helper", "home", "", "", "h-start", "h-done"};
    lists.roles = rolesOrBuiltIn({work, home});
    Bot atHome = toBot(lists, j(R"({"id":"b","role":"Helper","categoryId":"home"})"));
    EXPECT_EQ(atHome.startColumnId, "h-start");
    EXPECT_EQ(atHome.doneColumnId, "h-done");
    Bot elsewhere = toBot(lists, j(R"({"id":"b","role":"Helper","categoryId":"garden"})"));
    EXPECT_EQ(elsewhere.startColumnId, "w-start");
    // The role text is kept as read even when no role has that name.
    Bot unknown = toBot(lists, j(R"({"id":"b","role":"Nobody","cli":""})"));
    EXPECT_EQ(unknown.role, "Nobody");
    EXPECT_EQ(unknown.startColumnId, "w-start");
    EXPECT_EQ(unknown.cli, "claude-code");
}

// ---- recurrence and dependency ----

TEST_F(NormalizeTest, RecurrenceNumbersAreRoundedAndLimited) {
    struct Case {
        const char* json;
        std::int64_t jitter;
        std::int64_t grace;
    };
    const Case cases[] = {
        {R"({"jitterMinutes":-45})", 30, 15},
        {R"({"jitterMinutes":2.5})", 3, 15},
        {R"({"jitterMinutes":-2.5})", 3, 15},
        {R"({"jitterMinutes":"7"})", 0, 15},
        {R"({"jitterMinutes":-12})", 12, 15},
        {R"({"jitterMinutes":-9223372036854775808})", 30, 15},
        {R"({"jitterMinutes":18446744073709551615})", 30, 15},
        {R"({"graceMinutes":0})", 0, 1},
        {R"({"graceMinutes":99})", 0, 30},
        {R"({"graceMinutes":10.4})", 0, 10},
        {R"({"graceMinutes":-1e300})", 0, 1},
        {R"({"graceMinutes":"20"})", 0, 15},
        {R"({"graceMinutes":null,"jitterMinutes":true})", 0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Recurrence r = toRecurrence(j(c.json), clock);
        EXPECT_EQ(r.jitterMinutes, c.jitter);
        EXPECT_EQ(r.graceMinutes, c.grace);
    }
}

TEST_F(NormalizeTest, RecurrenceIsEnabledOnlyByTrueAndReadsItsSchedules) {
    Recurrence on = toRecurrence(j(R"({"enabled":true,"schedules":[{"id":"a","every":2,"unit":"hours","at":"9:00"}]})"),
                                 clock);
    EXPECT_TRUE(on.enabled);
    ASSERT_EQ(on.schedules.size(), 1u);
    EXPECT_EQ(on.schedules[0].id, "a");
    EXPECT_EQ(on.schedules[0].every, 2);
    EXPECT_EQ(on.schedules[0].unit, RecurrenceUnit::hours);
    EXPECT_EQ(on.schedules[0].at, "9:00");
    EXPECT_FALSE(toRecurrence(j(R"({"enabled":"true"})"), clock).enabled);
    EXPECT_FALSE(toRecurrence(j(R"({"enabled":1})"), clock).enabled);
    for (const char* json : {"null", "[]", "\"daily\"", "5"}) {
        SCOPED_TRACE(json);
        Recurrence r = toRecurrence(j(json), clock);
        EXPECT_FALSE(r.enabled);
        ASSERT_EQ(r.schedules.size(), 1u);
        EXPECT_EQ(r.schedules[0].every, 15);
        EXPECT_EQ(r.schedules[0].unit, RecurrenceUnit::minutes);
        EXPECT_EQ(r.jitterMinutes, 0);
        EXPECT_EQ(r.graceMinutes, 15);
    }
}

TEST_F(NormalizeTest, WholeNumbersOfARecurrence) {
    struct Case {
        Json value;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {Json(2), 2},
        {Json(-7), -7},
        {Json(2.5), 3},
        {Json(-2.5), -3},
        {Json(2.49), 2},
        {Json(1e300), std::numeric_limits<std::int64_t>::max()},
        {Json("7"), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json(true), std::nullopt},
        {Json(std::numeric_limits<double>::infinity()), std::nullopt},
        {Json(std::nan("")), std::nullopt},
        {Json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(detail::_asInt(c.value), c.expected);
    }
}

TEST_F(NormalizeTest, DependencyReadsTextsAndDefaultsTheRest) {
    struct Case {
        const char* json;
        std::optional<std::string> after;
        std::string column;
    };
    const Case cases[] = {
        {"null", std::nullopt, "done"},
        {"[1]", std::nullopt, "done"},
        {R"({"requiresColumnId":5})", std::nullopt, "done"},
        {R"({"afterTaskId":"t101","requiresColumnId":"review"})", "t101", "review"},
        {R"({"afterTaskId":"","requiresColumnId":""})", "", ""},
        {R"({"afterTaskId":101})", std::nullopt, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Dependency d = toDependency(j(c.json));
        EXPECT_EQ(d.afterTaskId, c.after);
        EXPECT_EQ(d.requiresColumnId, c.column);
    }
}

// ---- the chief of staff ----

Bot bot(std::string id, std::string name, std::string role = "Developer") {
    Bot b;
    b.id = std::move(id);
    b.name = std::move(name);
    b.role = std::move(role);
    b.categoryId = "work";
    b.brief = "brief of " + b.id;
    b.avatar = "red";
    b.provider = "p";
    b.model = "m";
    b.runner = Runner::local;
    b.cli = "codex";
    b.machineId = "box";
    b.startColumnId = "s";
    b.doneColumnId = "d";
    return b;
}

TEST_F(NormalizeTest, ChiefBotHasTheFixedDefaults) {
    Bot chief = chiefBot();
    EXPECT_EQ(dumpCompact(chief.toJson()),
              R"({"id":"velka","name":"Velka","role":"Chief of Staff","categoryId":"all","brief":"","state":"idle",)"
              R"("avatar":"cyan","provider":"anthropic","model":"","runner":"cli","cli":"claude-code","machineId":"",)"
              R"("startColumnId":"todo","doneColumnId":"done"})");
}

TEST_F(NormalizeTest, AnEmptyTeamGetsTheDefaultChief) {
    EXPECT_EQ(protectChief(lists.roles, {}), (std::vector<Bot>{chiefBot()}));
}

TEST_F(NormalizeTest, ABotNamedVelkaIsAdoptedAsTheChief) {
    Bot x = bot("x", " VELKA ", "Tester");
    auto team = protectChief(lists.roles, {x});
    ASSERT_EQ(team.size(), 1u);
    Bot expected = x;
    expected.id = "velka";
    expected.name = "Velka";
    expected.role = "Chief of Staff";
    EXPECT_EQ(team[0], expected);
}

TEST_F(NormalizeTest, TheFirstChiefComesFirstAndLaterOnesAreDropped) {
    Bot a = bot("a", "Ada");
    Bot c = bot("velka", "Boss", "Tester");
    Bot d = bot("velka", "Second");
    auto team = protectChief(lists.roles, {a, c, d});
    ASSERT_EQ(team.size(), 2u);
    Bot chief = c;
    chief.name = "Velka";
    chief.role = "Chief of Staff";
    EXPECT_EQ(team[0], chief);
    EXPECT_EQ(team[1], a);
}

TEST_F(NormalizeTest, OtherBotsMayNotPassForTheChief) {
    Bot chief = bot("velka", "Velka", "Chief of Staff");
    Bot twin = bot("t", "velka", "Chief of Staff");
    Bot spaced = bot("s", "  Velka  ");
    Bot already = bot("v2", "Velka 2", "Chief of Staff ");
    auto team = protectChief(lists.roles, {chief, twin, spaced, already});
    ASSERT_EQ(team.size(), 4u);
    EXPECT_EQ(team[1].name, "velka 2");
    EXPECT_EQ(team[1].role, "Chief of Staff");
    EXPECT_EQ(team[1].brief, "brief of t");
    EXPECT_EQ(team[2].name, "Velka 2");
    EXPECT_EQ(team[3], already);

    lists.roles = rolesOrBuiltIn({Role{"ops", "Ops", "work", "", "", "todo", "done"}});
    auto without = protectChief(lists.roles, {chief, twin});
    EXPECT_EQ(without[1].name, "velka 2");
    EXPECT_EQ(without[1].role, "Developer");
    // The chief keeps its role whatever the role list holds.
    EXPECT_EQ(without[0].role, "Chief of Staff");
}

// ---- nothing from outside escapes, and what is read reads back the same ----

class JsonMaker {
public:
    explicit JsonMaker(std::uint64_t seed) : _random(seed) {}

    Json any(int depth) {
        switch (pick(depth >= 4 ? 6 : 8)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            case 2: return integer();
            case 3: return floating();
            case 4: return text();
            case 5: return interestingText();
            case 6: {
                Json list = Json::array();
                for (int i = pick(5); i > 0; --i) list.push_back(any(depth + 1));
                return list;
            }
            default: return object(depth);
        }
    }

    // An object that looks like a task, bot, recurrence, schedule, dependency or comment,
    // with values that are often of the right type and often not.
    Json object(int depth) {
        static const std::vector<std::string> keys{
            "id", "number", "title", "categoryId", "body", "implementation", "acceptance", "error",
            "botId", "columnId", "secretNames", "secrets", "comments", "recurrence", "dependency",
            "testingRequired", "lastRunAt", "watch", "model", "machineId", "name", "role", "brief",
            "state", "avatar", "provider", "runner", "cli", "startColumnId", "doneColumnId",
            "enabled", "schedules", "jitterMinutes", "graceMinutes", "every", "unit", "at", "until",
            "afterTaskId", "requiresColumnId", "author", "authorType", "text", "other"};
        Json out = Json::object();
        for (int i = pick(12); i > 0; --i) {
            const std::string& key = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
            out[key] = valueFor(key, depth + 1);
        }
        return out;
    }

private:
    Json valueFor(const std::string& key, int depth) {
        if (pick(3) == 0 || depth > 5) return any(depth + 1);
        if (key == "secretNames") {
            Json list = Json::array();
            for (int i = pick(4); i > 0; --i) list.push_back(pick(10) == 0 ? any(depth + 1) : Json(text()));
            return list;
        }
        if (key == "comments" || key == "schedules") {
            Json list = Json::array();
            for (int i = pick(4); i > 0; --i) list.push_back(pick(6) == 0 ? any(depth + 1) : shaped(key, depth + 1));
            return list;
        }
        if (key == "recurrence" || key == "dependency") return object(depth + 1);
        if (key == "every" || key == "jitterMinutes" || key == "graceMinutes")
            return pick(2) == 0 ? Json(integer()) : Json(floating());
        return pick(2) == 0 ? Json(interestingText()) : Json(text());
    }

    Json shaped(const std::string& key, int depth) {
        Json out = Json::object();
        std::vector<std::string> fields = key == "comments"
                                              ? std::vector<std::string>{"id", "author", "authorType", "text", "at"}
                                              : std::vector<std::string>{"id", "every", "unit", "at", "until"};
        for (const auto& field : fields)
            if (pick(3) != 0) out[field] = pick(8) == 0 ? any(depth + 1) : Json(interestingText());
        return out;
    }

    int pick(int n) { return static_cast<int>(_random() % static_cast<std::uint64_t>(n)); }

    Json integer() {
        switch (pick(5)) {
            case 0: return std::numeric_limits<std::int64_t>::min();
            case 1: return std::numeric_limits<std::uint64_t>::max();
            case 2: return static_cast<std::int64_t>(_random());
            default: return pick(121) - 60;
        }
    }

    Json floating() {
        switch (pick(6)) {
            case 0: return std::numeric_limits<double>::infinity();
            case 1: return std::nan("");
            case 2: return 1e300 * (pick(2) == 0 ? 1 : -1);
            case 3: return -0.0;
            default: return (pick(241) - 120) / 4.0;
        }
    }

    std::string text() {
        static const char* pieces[] = {"a", "Z", " ", "-", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\xA4\x96", "\"", "\\",
                                       "\n", "0", "9", ":"};
        std::string out;
        for (int i = pick(6); i > 0; --i) out += pieces[pick(13)];
        return out;
    }

    std::string interestingText() {
        static const char* texts[] = {"",        "velka",  "Velka",   " VELKA ", "working", "waiting", "api",
                                      "local",   "cli",    "bot",     "user",    "9:00",    "23:59",   "25:00",
                                      "hours",   "days",   "months",  "seconds", "2.5",     "7",       "done",
                                      "review",  "visor",  "white",   "Cyan",    "Chief of Staff", "Tester",
                                      "work",    "all",    "2026-01-05T09:00:00.000Z"};
        return texts[pick(30)];
    }

    std::mt19937_64 _random;
};

bool hasWrongTypedCommentField(const Json& comment) {
    for (const char* key : {"id", "author", "text", "at"}) {
        auto it = comment.find(key);
        if (it != comment.end() && !it->is_null() && !it->is_string()) return true;
    }
    return false;
}

// The three shapes a task read refuses, worked out independently of the reader.
bool taskReadShouldFail(const Json& json) {
    if (!json.is_object()) return false;
    auto names = json.find("secretNames");
    if (names != json.end() && !names->is_null()) {
        if (!names->is_array()) return true;
        for (const auto& name : *names)
            if (!name.is_string()) return true;
    }
    auto comments = json.find("comments");
    if (comments != json.end() && !comments->is_null()) {
        if (!comments->is_array()) return true;
        for (const auto& comment : *comments)
            if (comment.is_object() && hasWrongTypedCommentField(comment)) return true;
    }
    return false;
}

TEST_F(NormalizeTest, RandomJsonNeverEscapesTheReadersAndEveryRecordReadsBackTheSame) {
    JsonMaker maker(20260105);
    int tasksRead = 0;
    int tasksRefused = 0;
    for (int i = 0; i < 100000; ++i) {
        Json value = i % 3 == 0 ? maker.any(0) : maker.object(0);
        // The value is printed only when a check fails.
        auto shown = [&value] { return dumpCompact(value); };

        bool shouldFail = taskReadShouldFail(value);
        try {
            Task task = toTask(lists, value, clock);
            ASSERT_FALSE(shouldFail) << shown();
            ++tasksRead;
            Task again = toTask(lists, parseJson(dumpCompact(task.toJson())), clock);
            ASSERT_EQ(again, task) << shown();
        } catch (const TypeError&) {
            ASSERT_TRUE(shouldFail) << shown();
            ++tasksRefused;
        }

        Bot bot = toBot(lists, value);
        ASSERT_EQ(toBot(lists, parseJson(dumpCompact(bot.toJson()))), bot) << shown();

        const Json& inner = value.is_object() && value.contains("recurrence") ? value["recurrence"] : value;
        Recurrence recurrence = toRecurrence(inner, clock);
        ASSERT_FALSE(recurrence.schedules.empty()) << shown();
        ASSERT_LE(recurrence.jitterMinutes, 30) << shown();
        ASSERT_GE(recurrence.jitterMinutes, 0) << shown();
        ASSERT_GE(recurrence.graceMinutes, 1) << shown();
        ASSERT_LE(recurrence.graceMinutes, 30) << shown();
        ASSERT_EQ(toRecurrence(parseJson(dumpCompact(recurrence.toJson())), clock), recurrence) << shown();

        Dependency dependency = toDependency(value.is_object() && value.contains("dependency") ? value["dependency"] : value);
        ASSERT_EQ(toDependency(parseJson(dumpCompact(dependency.toJson()))), dependency) << shown();

        std::vector<Bot> team{bot, toBot(lists, maker.object(0)), toBot(lists, maker.object(0))};
        auto protectedTeam = protectChief(lists.roles, team);
        ASSERT_FALSE(protectedTeam.empty());
        ASSERT_EQ(protectedTeam[0].id, "velka") << shown();
        for (std::size_t k = 1; k < protectedTeam.size(); ++k) ASSERT_NE(protectedTeam[k].id, "velka") << shown();
    }
    // Both paths were taken often enough to mean something.
    EXPECT_GT(tasksRead, 10000);
    EXPECT_GT(tasksRefused, 1000);
}

}  // namespace normalize_test
}  // namespace velka
