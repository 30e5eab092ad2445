/*
 * Checks how task outcomes are read from JSON and written back, and whether the answer schemas
 * accept and refuse the right instances. Reading tests pass literal JSON through parseJson and
 * TaskOutcome::fromJson, while writing tests compare dumpCompact output as text, so key order
 * counts. The schemas are first compared with fixture files, then tried on real answers: validate
 * writes schema and instances to a temporary file, runChild starts a Python script on it, and each
 * printed line comes back as one verdict in instance order. Instances are altered copies of the
 * sample answers, so a change made for one case doesn't reach another.
 */
#include "model/outcome.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velka {
namespace outcome_test {

namespace fs = std::filesystem;

// ---- reading the kind ----

TEST(ReadKind, TrimsLowerCasesAndFallsBackToWork) {
    struct Case {
        std::string text;
        Kind expected;
    };
    // The whole trimmed text has to match. "  Plugin \n" becomes "plugin" and is found, while
    // "plug-in" and "tasks!" keep their punctuation, match no name and end as work, just like the
    // empty text.
    const std::vector<Case> cases = {
        {"  Plugin \n", Kind::plugin},
        {"TASKS", Kind::tasks},
        {"skill", Kind::skill},
        {"Bot", Kind::bot},
        {"work", Kind::work},
        {"to-do", Kind::work},
        {"work item", Kind::work},
        {"", Kind::work},
        {"plug-in", Kind::work},
        {"tasks!", Kind::work},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readKind(c.text), c.expected) << c.text;
    }
}

TEST(ReadKind, NamesAreTheJsonForm) {
    EXPECT_EQ(nameOf(Kind::plugin), "plugin");
    EXPECT_EQ(nameOf(Kind::skill), "skill");
    EXPECT_EQ(nameOf(Kind::work), "work");
    EXPECT_EQ(nameOf(Kind::bot), "bot");
    EXPECT_EQ(nameOf(Kind::tasks), "tasks");
}

// ---- reading an outcome ----

TEST(TaskOutcomeRead, MissingFieldsTakeTheirDefaults) {
    // The bot object has no role, and that reads as an empty text instead of failing or dropping
    // the whole bot.
    const TaskOutcome o = TaskOutcome::fromJson(parseJson(R"({"kind": "bot", "bot": {"name": "Ada"}})"));
    EXPECT_EQ(o.kind, Kind::bot);
    EXPECT_EQ(o.summary, "");
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.error, "");
    // Absence takes two forms: these parts become nullopt, but a missing "remember" becomes an
    // empty list, so callers can loop over it without a check.
    EXPECT_EQ(o.server, std::nullopt);
    EXPECT_EQ(o.skill, std::nullopt);
    EXPECT_EQ(o.tasks, std::nullopt);
    EXPECT_TRUE(o.remember.empty());
    EXPECT_EQ(o.used, std::nullopt);
    ASSERT_TRUE(o.bot);
    EXPECT_EQ(*o.bot, (BotOutcome{.name = "Ada", .role = ""}));
}

TEST(TaskOutcomeRead, AnEmptyTaskListIsNotTheSameAsNone) {
    // An empty list has to survive reading and writing as [], because a missing list is written as
    // null and the two must stay distinguishable.
    const TaskOutcome empty = TaskOutcome::fromJson(parseJson(R"({"tasks": []})"));
    ASSERT_TRUE(empty.tasks);
    EXPECT_TRUE(empty.tasks->empty());
    EXPECT_EQ(empty.toJson()["tasks"], Json::array());

    // An object in place of the task list reads as none and doesn't throw. "remember" is stricter:
    // there, an object is a type error.
    const TaskOutcome wrongType = TaskOutcome::fromJson(parseJson(R"({"tasks": {}})"));
    EXPECT_EQ(wrongType.tasks, std::nullopt);
    EXPECT_TRUE(wrongType.toJson()["tasks"].is_null());
}

TEST(TaskOutcomeRead, OnlyTheJsonValueTrueMeansFailed) {
    // Nothing is coerced to a boolean: the text "true" and the number 1 both leave the flag false.
    EXPECT_FALSE(TaskOutcome::fromJson(parseJson(R"({"failed": "true"})")).failed);
    EXPECT_FALSE(TaskOutcome::fromJson(parseJson(R"({"failed": 1})")).failed);
    EXPECT_TRUE(TaskOutcome::fromJson(parseJson(R"({"failed": true})")).failed);
}

TEST(TaskOutcomeRead, MemoryOfAnyKindButExactlyUserIsWork) {
    // Of the five elements, 1 and "x" are dropped and the three objects move up in order, so index
    // 2 is the one with kind 3. The kind is compared case by case, unlike in readKind: "USER"
    // becomes work. A number as kind becomes work too and is not a type error, although a wrongly
    // typed body is.
    const TaskOutcome o = TaskOutcome::fromJson(
        parseJson(R"({"remember": [1, {"kind": "USER"}, "x", {"id": "a", "kind": "user", "body": "b"}, {"kind": 3}]})"));
    ASSERT_EQ(o.remember.size(), 3u);
    EXPECT_EQ(o.remember[0], (Memory{.id = "", .about = "", .kind = "work", .body = ""}));
    EXPECT_EQ(o.remember[1], (Memory{.id = "a", .about = "", .kind = "user", .body = "b"}));
    EXPECT_EQ(o.remember[2].kind, "work");
}

TEST(TaskOutcomeRead, WrongTypesOfOptionalPartsReadAsNone) {
    // Each optional part gets a value of the wrong JSON type and none of them throws. The null for
    // "remember" counts as missing, whereas a text or an object there is refused.
    const TaskOutcome o = TaskOutcome::fromJson(
        parseJson(R"({"server": "x", "skill": [], "bot": 3, "tasks": "t", "used": {}, "remember": null})"));
    EXPECT_EQ(o.server, std::nullopt);
    EXPECT_EQ(o.skill, std::nullopt);
    EXPECT_EQ(o.bot, std::nullopt);
    EXPECT_EQ(o.tasks, std::nullopt);
    EXPECT_EQ(o.used, std::nullopt);
    EXPECT_TRUE(o.remember.empty());
}

TEST(TaskOutcomeRead, ElementsThatAreNotObjectsOrTextsAreSkipped) {
    // Lists are filtered element by element, so one bad entry doesn't cost the good ones. The
    // nested ["mcp"] in "dependencies" is dropped, not flattened, which leaves "httpx" alone, and
    // "secret": "yes" reads as false by the same rule as "failed".
    const TaskOutcome o = TaskOutcome::fromJson(parseJson(R"({
        "kind": "tasks",
        "tasks": [null, {"title": "One", "body": "B", "assignTo": "ada", "testingRequired": true}, 7],
        "server": {"envNames": [{"name": "TOKEN", "label": "Token", "secret": "yes"}, "NAME"],
                   "notes": ["pip install mcp", 3, null], "dependencies": [["mcp"], "httpx"]},
        "used": [{"name": "search"}, "x", {"name": "fetch", "input": {"q": 1}, "output": [2]}]
    })"));
    ASSERT_TRUE(o.tasks);
    ASSERT_EQ(o.tasks->size(), 1u);
    EXPECT_EQ(o.tasks->front(),
              (ProposedTask{.title = "One", .body = "B", .assignTo = "ada", .testingRequired = true}));
    ASSERT_TRUE(o.server);
    ASSERT_EQ(o.server->envNames.size(), 1u);
    EXPECT_EQ(o.server->envNames[0], (EnvNameDraft{.name = "TOKEN", .label = "Token", .secret = false}));
    EXPECT_EQ(o.server->notes, std::vector<std::string>{"pip install mcp"});
    EXPECT_EQ(o.server->dependencies, std::vector<std::string>{"httpx"});
    ASSERT_TRUE(o.used);
    ASSERT_EQ(o.used->size(), 2u);
    // A tool use without input or output holds JSON null in both, so there is no separate state
    // for a missing value.
    EXPECT_EQ((*o.used)[0], (ToolUse{.name = "search", .input = nullptr, .output = nullptr}));
    // Json{{"q", 1}} builds an object, since its one inner pair starts with a text. Json::array
    // spells out that a list is meant for the output.
    EXPECT_EQ((*o.used)[1], (ToolUse{.name = "fetch", .input = Json{{"q", 1}}, .output = Json::array({2})}));
}

TEST(TaskOutcomeRead, TextsAndListsOfTheWrongTypeAreTypeErrors) {
    // These mark where leniency ends. Once a part has the right outer shape, a text or list inside
    // it must have the right type: "skill": [] reads as none, but "skill": {"id": []} throws.
    const std::vector<std::string> answers = {
        R"({"kind": 1})",
        R"({"summary": 3})",
        R"({"error": false})",
        R"({"remember": "x"})",
        R"({"remember": {}})",
        R"({"remember": [{"body": ["b"]}]})",
        R"({"tasks": [{"title": 5}]})",
        R"({"skill": {"id": []}})",
        R"({"bot": {"role": {}}})",
        R"({"server": {"envNames": "x"}})",
        R"({"server": {"notes": {}}})",
        R"({"server": {"dependencies": "mcp"}})",
        R"({"server": {"code": 1}})",
        R"({"server": {"envNames": [{"label": 2}]}})",
        R"({"used": [{"name": 3}]})",
    };
    for (const std::string& answer : answers) {
        EXPECT_THROW(TaskOutcome::fromJson(parseJson(answer)), TypeError) << answer;
    }
}

TEST(TaskOutcomeRead, TypeErrorNamesTheKey) {
    try {
        TaskOutcome::fromJson(parseJson(R"({"remember": "x"})"));
        // Reached when nothing was thrown. FAIL records the failure and returns from the test, so
        // the handler below doesn't see it.
        FAIL();
    } catch (const TypeError& e) {
        // EXPECT_THROW checks the type alone, so the wording is pinned here. It names the key, the
        // expected shape and the shape that was found.
        EXPECT_EQ(std::string(e.what()), "\"remember\" should be a list, not text");
    }
}

// ---- writing an outcome ----

TEST(TaskOutcomeWrite, KeysInOrderWithNullsForMissingParts) {
    // "used" is left unset and its key is then absent from the text, while the other missing parts
    // are written as null.
    const TaskOutcome o{.kind = Kind::work, .summary = "Sent 3 mails.", .remember = {}};
    EXPECT_EQ(dumpCompact(o.toJson()),
              R"({"kind":"work","summary":"Sent 3 mails.","failed":false,"error":"","server":null,)"
              R"("skill":null,"bot":null,"tasks":null,"remember":[]})");
    // An empty list is enough to bring the "used" key back, as the last one. Absent and empty
    // therefore stay apart here as they do for tasks.
    const TaskOutcome withUsed = o.copyWith({.used = std::vector<ToolUse>{}});
    EXPECT_EQ(dumpCompact(withUsed.toJson()),
              R"({"kind":"work","summary":"Sent 3 mails.","failed":false,"error":"","server":null,)"
              R"("skill":null,"bot":null,"tasks":null,"remember":[],"used":[]})");
}

TEST(TaskOutcomeWrite, EveryPartIsWrittenInItsOrder) {
    // All the top-level parts are filled at once, so a lost or misplaced key shows up in the text
    // below. The input and output of a tool use are free JSON, here a text and a number.
    const TaskOutcome o{
        .kind = Kind::plugin,
        .summary = "S",
        .failed = true,
        .error = "E",
        .server = PluginDraft{.name = "Postmark",
                              .id = "postmark",
                              .envName = "POSTMARK_TOKEN",
                              .envNames = {{.name = "POSTMARK_TOKEN", .label = "Token", .secret = true}},
                              .command = "python x.py",
                              .code = "pass",
                              .notes = {"n"},
                              .filePath = "/x.py",
                              .dependencies = {"mcp"},
                              .tests = "t"},
        .skill = SkillOutcome{.id = "i", .name = "n", .description = "d", .body = "b"},
        .bot = BotOutcome{.name = "Ada", .role = "Tester"},
        .tasks = std::vector<ProposedTask>{{.title = "T", .body = "B", .assignTo = "", .testingRequired = false}},
        .remember = {{.id = "m", .about = "a", .kind = "user", .body = "b"}},
        .used = std::vector<ToolUse>{{.name = "u", .input = "in", .output = 2}},
    };
    const std::string expected =
        R"({"kind":"plugin","summary":"S","failed":true,"error":"E",)"
        R"("server":{"name":"Postmark","id":"postmark","envName":"POSTMARK_TOKEN",)"
        R"("envNames":[{"name":"POSTMARK_TOKEN","label":"Token","secret":true}],)"
        R"("command":"python x.py","code":"pass","notes":["n"],"filePath":"/x.py","dependencies":["mcp"],"tests":"t"},)"
        R"("skill":{"id":"i","name":"n","description":"d","body":"b"},)"
        R"("bot":{"name":"Ada","role":"Tester"},)"
        R"("tasks":[{"title":"T","body":"B","assignTo":"","testingRequired":false}],)"
        R"("remember":[{"id":"m","about":"a","kind":"user","body":"b"}],)"
        R"("used":[{"name":"u","input":"in","output":2}]})";
    EXPECT_EQ(dumpCompact(o.toJson()), expected);
    // Reading the written form back must give an equal value, so a field added to the writer needs
    // its counterpart in the reader.
    EXPECT_EQ(TaskOutcome::fromJson(o.toJson()), o);
}

TEST(TaskOutcomeWrite, CopyWithChangesOnlyWhatIsGiven) {
    const TaskOutcome o{.kind = Kind::skill,
                        .summary = "S",
                        .skill = SkillOutcome{.id = "i"},
                        .used = std::vector<ToolUse>{{.name = "u"}}};
    // Leaving a part out of the change keeps it, so clearing one needs its own marker: none
    // removes the skill, while "used", which isn't mentioned, stays as it was.
    const TaskOutcome changed = o.copyWith({.summary = "T", .skill = none});
    EXPECT_EQ(changed.kind, Kind::skill);
    EXPECT_EQ(changed.summary, "T");
    EXPECT_EQ(changed.skill, std::nullopt);
    EXPECT_EQ(changed.used, o.used);
    EXPECT_EQ(o.copyWith({}), o);
}

// ---- schema builders ----

TEST(SchemaBuilders, ObjectRequiresEveryPropertyAndAllowsNoOther) {
    // The "required" list follows from the properties in the order given, here a then b, so a
    // property can't be declared and left optional. A value that may be missing is expressed with
    // _nullable instead.
    const Json node = detail::_object({{"a", detail::_string("A")}, {"b", detail::_boolean("B")}});
    EXPECT_EQ(dumpCompact(node),
              R"({"type":"object","properties":{"a":{"type":"string","description":"A"},)"
              R"("b":{"type":"boolean","description":"B"}},"required":["a","b"],"additionalProperties":false})");
}

TEST(SchemaBuilders, NullableListsTheNodeThenNull) {
    // Two descriptions are kept apart: "x" stays inside the wrapped node and "maybe" goes on the
    // outer level beside "anyOf".
    EXPECT_EQ(dumpCompact(detail::_nullable(detail::_string("x"), "maybe")),
              R"({"anyOf":[{"type":"string","description":"x"},{"type":"null"}],"description":"maybe"})");
    EXPECT_EQ(dumpCompact(detail::_array(Json{{"type", "string"}}, "list")),
              R"({"type":"array","items":{"type":"string"},"description":"list"})");
}

// ---- the answer schemas, byte for byte ----

std::string readFile(const fs::path& path) {
    // Binary mode keeps line breaks as they are on disk, which a byte for byte comparison needs. A
    // file that can't be opened gives an empty text, and the caller has to check for that.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The first line where two texts part, for a readable failure.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    std::istringstream a(actual), e(expected);
    std::string lineA, lineE;
    for (int line = 1;; ++line) {
        // Both lines are read before anything is compared, so the two streams move in step and the
        // end of either is noticed on the same round.
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreE = static_cast<bool>(std::getline(e, lineE));
        // getline drops the line break, so "a\n" and "a" yield the same lines. Texts known to
        // differ that still run out together can differ only there. For equal texts this message
        // would be wrong, so call the function after a failed comparison.
        if (!moreA && !moreE) return "the texts differ only in their final line break";
        if (!moreA || !moreE || lineA != lineE) {
            return "line " + std::to_string(line) + " is\n  " + (moreA ? lineA : "(end)") + "\nexpected\n  " +
                   (moreE ? lineE : "(end)");
        }
    }
}

fs::path fixture(const std::string& name) { return fs::path(VELKA_TEST_DIR) / "fixtures" / "answer_schemas" / name; }

TEST(AnswerSchemas, AreExactlyAsWritten) {
    struct Case {
        const char* file;
        // A reference, not a copy: the table relies on the schema functions returning objects that
        // outlive it.
        const Json& schema;
    };
    const std::vector<Case> cases = {
        {"outcome.json", outcomeSchema()},
        {"memory.json", memorySchema()},
        {"draft.json", draftSchema()},
    };
    for (const Case& c : cases) {
        const std::string expected = readFile(fixture(c.file));
        ASSERT_FALSE(expected.empty()) << c.file;
        const std::string actual = dumpFile(c.schema);
        // Comparing inside EXPECT_TRUE keeps both full texts out of the failure message. The
        // streamed part is evaluated on failure only, which is what firstDifference needs.
        EXPECT_TRUE(actual == expected) << c.file << ": " << firstDifference(actual, expected);
    }
}

TEST(AnswerSchemas, AreBuiltOnceAndShared) {
    // The addresses are compared, not the contents: two calls must hand out the very same object.
    EXPECT_EQ(&outcomeSchema(), &outcomeSchema());
    EXPECT_EQ(&memorySchema(), &memorySchema());
    // The reader and writer know "used", but the schema doesn't list it, so an answer that carries
    // it is refused, even with an empty list.
    EXPECT_FALSE(outcomeSchema()["properties"].contains("used"));
}

// ---- the answer schemas against a real validator ----

struct ChildResult {
    // Stays -1 when no pipe could be made, and is set to -1 again when the child was ended by a
    // signal instead of exiting.
    int exitCode = -1;
    std::string output;
};

// Runs a program with an argument vector and gathers its standard output.
ChildResult runChild(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output now leads into the pipe. Standard error is left alone, so the child's
        // error messages go wherever the test's own do and are not part of the output.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        // execv does no PATH search, so the first argument must be a path to the program. It
        // returns only when the start failed.
        execv(args[0], args.data());
        // _exit skips the exit handlers and the stream buffers copied from the parent, which would
        // otherwise run or be flushed twice. The parent sees 127 as the exit code.
        _exit(127);
    }
    // The parent has to give up its write end before reading. While it stays open, read never
    // reports the end and the loop below hangs.
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained. The other way round, a child with more output than
    // the pipe can hold would block on writing and never exit.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The validator's verdict on each instance: "valid" or "invalid".
std::vector<std::string> validate(const Json& schema, const std::vector<Json>& instances) {
    // The process id keeps test processes running at the same time from using one file. Calls
    // within a process reuse the name, one after the other.
    const fs::path job = fs::temp_directory_path() / ("velka-schema-" + std::to_string(getpid()) + ".json");
    {
        // The inner block closes the stream, so the whole text is on disk before the child opens
        // the file.
        std::ofstream out(job, std::ios::binary);
        out << dumpCompact(Json{{"schema", schema}, {"instances", instances}});
    }
    const ChildResult r = runChild(
        {"/usr/bin/python3", (fs::path(VELKA_TEST_DIR) / "validate_schema.py").string(), job.string()});
    fs::remove(job);
    // An ASSERT can't be used in a function that returns a value. After a failure the verdicts
    // read so far are still returned, so callers must compare them or their number before
    // indexing.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> verdicts;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) verdicts.push_back(line);
    return verdicts;
}

// All ten keys are filled and each list has one element, so pointers such as /envNames/0/hidden
// and /dependencies/0 lead somewhere.
Json sampleDraft() {
    return parseJson(R"({"name": "Postmark", "id": "postmark", "envName": "POSTMARK_SERVER_TOKEN",
        "envNames": [{"name": "POSTMARK_SERVER_TOKEN", "label": "Server token", "secret": true}],
        "command": "python /x/postmark.py", "code": "import mcp", "notes": ["pip install mcp"],
        "filePath": "/x/postmark.py", "dependencies": ["mcp"], "tests": "import unittest"})");
}

Json sampleMemory() {
    return parseJson(R"({"id": "prefers-postmark", "about": "Mail provider", "kind": "user", "body": "Uses Postmark."})");
}

Json sampleWork() {
    Json o = parseJson(R"({"kind": "work", "summary": "Sent 3 mails.", "failed": false, "error": "",
        "server": null, "skill": null, "bot": null, "tasks": null, "remember": []})");
    // One memory is put in so that cases can reach inside it, for example with /remember/0/kind.
    o["remember"].push_back(sampleMemory());
    return o;
}

// A copy of `value` with the change made at the JSON pointer.
Json with(Json value, const std::string& pointer, const Json& replacement) {
    // Indexing a non-const value by pointer creates a missing key, so this adds as well as
    // replaces: "/used" puts in a new key, "/kind" overwrites one.
    value[Json::json_pointer(pointer)] = replacement;
    return value;
}

Json without(Json value, const std::string& pointer) {
    const Json::json_pointer p(pointer);
    // The pointer is split into container and key: "/remember/0/body" erases "body" from the
    // object at /remember/0. The last part has to be an object key, because erasing by text
    // doesn't work on a list.
    value[p.parent_pointer()].erase(p.back());
    return value;
}

TEST(AnswerSchemas, OutcomeSchemaAcceptsAnswersAndRefusesLooseOnes) {
    Json tasks = with(sampleWork(), "/kind", "tasks");
    tasks["tasks"] = parseJson(R"([{"title": "T", "body": "B", "assignTo": "", "testingRequired": true}])");
    struct Case {
        const char* name;
        Json instance;
        const char* verdict;
    };
    // Each refused case departs from a valid answer in one place, so its verdict can be traced to
    // that change. The skill and bot answers keep the kind "work" and are still valid: the schema
    // doesn't tie the kind to the part that is filled.
    const std::vector<Case> cases = {
        {"work answer", sampleWork(), "valid"},
        {"plugin answer", with(with(sampleWork(), "/kind", "plugin"), "/server", sampleDraft()), "valid"},
        {"skill answer",
         with(sampleWork(), "/skill", parseJson(R"({"id": "s", "name": "S", "description": "D", "body": "B"})")),
         "valid"},
        {"bot answer", with(sampleWork(), "/bot", parseJson(R"({"name": "", "role": "Tester"})")), "valid"},
        {"tasks answer", tasks, "valid"},
        {"extra top-level key", with(sampleWork(), "/used", Json::array()), "invalid"},
        {"missing remember", without(sampleWork(), "/remember"), "invalid"},
        {"missing server", without(sampleWork(), "/server"), "invalid"},
        {"extra key in a memory", with(sampleWork(), "/remember/0/extra", 1), "invalid"},
        {"memory missing its body", without(sampleWork(), "/remember/0/body"), "invalid"},
        {"memory kind outside its values", with(sampleWork(), "/remember/0/kind", "team"), "invalid"},
        {"bot role outside its values",
         with(sampleWork(), "/bot", parseJson(R"({"name": "", "role": "Chief of Staff"})")), "invalid"},
        {"task missing testingRequired", without(tasks, "/tasks/0/testingRequired"), "invalid"},
        {"extra key in the server", with(with(sampleWork(), "/server", sampleDraft()), "/server/port", 1),
         "invalid"},
        {"failed as text", with(sampleWork(), "/failed", "false"), "invalid"},
    };
    std::vector<Json> instances;
    // All instances go into one run, so Python starts once and not once per case.
    for (const Case& c : cases) instances.push_back(c.instance);
    const std::vector<std::string> verdicts = validate(outcomeSchema(), instances);
    // Guards the loop below, which pairs verdicts and cases by index.
    ASSERT_EQ(verdicts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(verdicts[i], cases[i].verdict) << cases[i].name;
}

TEST(AnswerSchemas, MemoryAndDraftSchemasAcceptAnswersAndRefuseLooseOnes) {
    // The schema is stricter than the reader: a memory of kind "USER" is refused here, although
    // fromJson would take it as work.
    const std::vector<std::string> memoryVerdicts = validate(
        memorySchema(), {sampleMemory(), with(sampleMemory(), "/kind", "work"), with(sampleMemory(), "/x", ""),
                         without(sampleMemory(), "/about"), with(sampleMemory(), "/kind", "USER")});
    EXPECT_EQ(memoryVerdicts, (std::vector<std::string>{"valid", "valid", "invalid", "invalid", "invalid"}));

    // An empty "envNames" list is fine. The refused ones are an extra key, a missing key, an extra
    // key one level down and a number among the dependencies.
    const std::vector<std::string> draftVerdicts = validate(
        draftSchema(), {sampleDraft(), with(sampleDraft(), "/envNames", Json::array()), with(sampleDraft(), "/port", 1),
                        without(sampleDraft(), "/tests"), with(sampleDraft(), "/envNames/0/hidden", true),
                        with(sampleDraft(), "/dependencies/0", 1)});
    EXPECT_EQ(draftVerdicts, (std::vector<std::string>{"valid", "valid", "invalid", "invalid", "invalid", "invalid"}));
}

TEST(AnswerSchemas, AValidAnswerReadsBackAsTheSameOutcome) {
    Json answer = with(with(sampleWork(), "/kind", "plugin"), "/server", sampleDraft());
    ASSERT_EQ(validate(outcomeSchema(), {answer}), std::vector<std::string>{"valid"});
    // Equality in both directions: a key the reader ignored, or one the writer added, would make
    // the two differ.
    EXPECT_EQ(TaskOutcome::fromJson(answer).toJson(), answer);
}

}  // namespace outcome_test
}  // namespace velka
