// The typed board API over a board client written for the tests: what each operation sends,
// and how each reads the board's answer, shapes it does not expect included.
#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "api/talk_ops.hpp"

#include "fake_board_client.hpp"
#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka {
namespace board_api_test {

using testing::FakeAnswer;
using testing::FakeBoard;
using testing::outcomeOf;

// The typed results as JSON, so one table compares them: records by their ids.
Json asJson(const Json& value) { return value; }
// A boolean stays a JSON boolean, so a row can tell it from text: bots.remove is answered with the
// text "true" and must still read as false.
Json asJson(bool value) { return value; }
Json asJson(std::int64_t value) { return value; }
Json asJson(const std::string& value) { return value; }
// These records have no type of their own, so each is kept whole and a row compares complete
// objects, as asks.pending does with [{"id": "a1"}]. Being ordinary functions, this overload and
// the one for texts are chosen before the template below, which needs an id member on each
// element.
Json asJson(const std::vector<Json>& values) { return Json(values); }
Json asJson(const std::vector<std::string>& values) { return toJsonList(values); }
// An empty optional becomes JSON null, which is a successful reading. A row expects it with a Json
// holding null, as for sessions.rename answered with "ok"; an expected failure is written
// std::nullopt instead.
Json asJson(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
// Of a loaded script only the id is compared, so {"id": "tool"} comes out as the text "tool"; a
// script that was not read comes out as null.
Json asJson(const std::optional<LoadedScript>& script) { return script ? Json(script->id) : Json(nullptr); }
// Rows over typed records check which records were read and in what order, not their other fields.
// The categories row shows it: {"id": "work"...}, {"id": "x"} and {"name": null} give ["work",
// "x", ""], the last id being empty because the answer had none.
template <typename Record>
Json asJson(const std::vector<Record>& records) {
    // Starts as a list because a default Json is null: an operation that reads no records must
    // give [], which is what the tasks.load row answered with an object expects.
    Json ids = Json::array();
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

// Brings operations of different result types to one future type, so that all of them fit in
// Row::run. The asJson overload is picked by T when this is instantiated, but only from those
// declared above: an overload for a new result type must stand before this function to be found.
template <typename T>
QFuture<Json> reading(QFuture<T> future) {
    // The continuation takes the future and not its value, so it also runs when the operation
    // failed. There result() throws the failure again, and the returned future carries it on to
    // outcomeOf; the rows that expect std::nullopt depend on this.
    return future.then([](QFuture<T> done) { return asJson(done.result()); });
}

// One operation with one answer. Several rows may share an op and differ only in the answer, as
// the four for messages:redact do, so the description has to tell them apart when one fails.
struct Row {
    std::string what;
    // Gets the API when it is run, since the rows are made without a client. What it captures must
    // be captured by value: the records in rows() are gone by the time the test calls it.
    std::function<QFuture<Json>(BoardApi&)> run;
    // Serves twice: the fake board's answer is set under this name, and the request that was sent
    // must carry it.
    std::string op;
    Json args;    // exactly what must be sent
    Json answer;  // what the board answers
    // Three cases to keep apart: a value, a Json holding null for a reading that gives none, and
    // std::nullopt for an operation that must fail.
    std::optional<Json> read;  // what the operation gives; none: it fails
};

Column column(std::string id, std::string name, ColumnTone tone, std::string categoryId) {
    Column made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.tone = tone;
    made.categoryId = std::move(categoryId);
    return made;
}

// Builds the whole table. The records made first are inputs of the save rows, and their values
// differ from field to field where they can, so that a field sent under the wrong key shows up in
// the comparison.
std::vector<Row> rows() {
    // JSON null, used on both sides of a row: as the board's answer, and as the reading expected
    // from it. In the read field it fills the optional with null, so the row still expects
    // success.
    const Json none = nullptr;
    // All seven fields that roles.save sends are filled in. The start "review" and the done "done"
    // differ, so mixing up the two would be noticed.
    Role role;
    role.id = "tester";
    role.name = "Tester";
    role.categoryId = "all";
    role.description = "Checks the work";
    role.brief = "Be thorough";
    role.start = "review";
    role.done = "done";
    // The plugin with everything optional present: its label is expected in the request, and its
    // transport is expected as the text "http".
    Plugin labelled;
    labelled.id = "p1";
    labelled.name = "github";
    labelled.label = "GitHub";
    labelled.transport = PluginTransport::http;
    labelled.url = "https://example.test/mcp";
    labelled.envName = "GITHUB_TOKEN";
    // This flag belongs to the record only. The request expected from plugins.save has the
    // envValue "ghp_new" and no key for the flag, and since args are compared whole, sending it
    // would fail the row.
    labelled.hasEnvValue = true;
    labelled.envValue = "ghp_new";
    // Only three fields are set, so the row also fixes what the untouched ones become: transport
    // "stdio", url and envName empty, envValue null, and no label key at all. It is saved together
    // with the labelled plugin, which shows that the label is decided for each plugin separately.
    Plugin plain;
    plain.id = "p2";
    plain.name = "files";
    plain.command = "files-server --root /tmp";
    // Covers the two fields that are not a single line of text: when must arrive as a list with
    // both entries in order, and the line break in the body must survive.
    Skill skill;
    skill.id = "deploy";
    skill.name = "Deploy";
    skill.description = "Ships a build";
    skill.when = {"release day", "hotfix"};
    skill.body = "1. Build.\n2. Ship.";
    // Sent by the board.save row, where the tone has to turn into the text "backlog". That row
    // expects [[{...}]]: the outer list holds the arguments, and the first argument is itself the
    // list of columns.
    const auto todo = column("todo", "To do", ColumnTone::backlog, "work");

    // Four entries of which two are objects. The number and the text must be passed over without
    // failing the load or disturbing the order, which leaves ["t101", "t102"].
    const Json twoTasks = Json::parse(R"([3, {"id": "t101", "title": "One"}, "x", {"id": "t102", "title": "Two"}])");
    // How unexpected answers are read depends on the kind of result. Yes or no is true only for
    // JSON true, so 1 and "true" give false. Lists drop entries of the wrong kind, and an answer
    // that is no list gives an empty one. Object results give {} or none, depending on the
    // operation. Counts and single texts are stricter: null gives 0 or "", but messages.redact
    // fails on "3" and photos.get fails on 5. A category fails the whole load when its id or name
    // is neither text, null nor missing.
    return {
        {"board.load reads columns", [](BoardApi& api) { return reading(api.board().load()); }, "board:load", Json::array(),
         Json::parse(R"([{"id": "todo", "name": "To do", "tone": "backlog"}, 5, {"id": "done", "name": "Done"}])"),
         Json::parse(R"(["todo", "done"])")},
        {"board.save sends each column's form", [todo](BoardApi& api) { return reading(api.board().save({todo})); }, "board:save",
         Json::parse(R"([[{"id": "todo", "name": "To do", "tone": "backlog", "categoryId": "work"}]])"), "saved", Json("saved")},
        {"board.me of a list is an empty object", [](BoardApi& api) { return reading(api.board().me()); }, "board:me",
         Json::array(), Json::array({1}), Json::object()},
        {"board.saveMe", [](BoardApi& api) { return reading(api.board().saveMe(Json{{"name", "Ada"}})); }, "board:save-me",
         Json::parse(R"([{"name": "Ada"}])"), Json{{"name", "Ada"}}, Json{{"name", "Ada"}}},
        {"board.setUserPhoto", [](BoardApi& api) { return reading(api.board().setUserPhoto("data:image/png;base64,AA==")); },
         "board:set-user-photo", Json::array({"data:image/png;base64,AA=="}), true, Json(true)},
        {"board.clearUserPhoto", [](BoardApi& api) { return reading(api.board().clearUserPhoto()); }, "board:clear-user-photo",
         Json::array(), none, none},
        {"board.machine", [](BoardApi& api) { return reading(api.board().machine()); }, "board:machine-name", Json::array(),
         Json{{"name", "desk"}}, Json{{"name", "desk"}}},
        {"board.machines of an object is empty", [](BoardApi& api) { return reading(api.board().machines()); }, "board:machines",
         Json::array(), Json{{"id", "m1"}}, Json::array()},

        {"tasks.load of an object is empty", [](BoardApi& api) { return reading(api.tasks().load()); }, "tasks:load",
         Json::array(), Json{{"id", "t101"}}, Json::array()},
        {"tasks.load skips what is not an object", [](BoardApi& api) { return reading(api.tasks().load()); }, "tasks:load",
         Json::array(), twoTasks, Json::parse(R"(["t101", "t102"])")},
        {"tasks.create", [](BoardApi& api) { return reading(api.tasks().create(Json{{"title", "New"}})); }, "tasks:create",
         Json::parse(R"([{"title": "New"}])"), Json{{"id", "t103"}}, Json{{"id", "t103"}}},
        {"tasks.patch", [](BoardApi& api) { return reading(api.tasks().patch("t101", Json{{"title", "Renamed"}})); },
         "tasks:patch", Json::parse(R"(["t101", {"title": "Renamed"}])"), true, Json(true)},
        {"tasks.remove", [](BoardApi& api) { return reading(api.tasks().remove("t101")); }, "tasks:remove",
         Json::array({"t101"}), none, none},

        {"bots.load", [](BoardApi& api) { return reading(api.bots().load()); }, "bots:load", Json::array(),
         Json::parse(R"([{"id": "b1", "name": "Bo"}, null])"), Json::parse(R"(["b1"])")},
        {"bots.remove answered with text is no", [](BoardApi& api) { return reading(api.bots().remove("b1")); }, "bots:remove",
         Json::array({"b1"}), "true", Json(false)},

        {"roles.load", [](BoardApi& api) { return reading(api.roles().load()); }, "roles:load", Json::array(),
         Json::parse(R"([{"id": "tester", "name": "Tester"}])"), Json::parse(R"(["tester"])")},
        {"roles.save sends the seven fields", [role](BoardApi& api) { return reading(api.roles().save({role})); }, "roles:save",
         Json::parse(R"([[{"id": "tester", "name": "Tester", "categoryId": "all", "description": "Checks the work",
                           "brief": "Be thorough", "start": "review", "done": "done"}]])"),
         true, Json(true)},

        {"categories.load: missing and null are empty text", [](BoardApi& api) { return reading(api.categories().load()); },
         "categories:load", Json::array(), Json::parse(R"([{"id": "work", "name": "Work"}, {"id": "x"}, {"name": null}, 7])"),
         Json::parse(R"(["work", "x", ""])")},
        {"categories.load fails on an id that is not text", [](BoardApi& api) { return reading(api.categories().load()); },
         "categories:load", Json::array(), Json::parse(R"([{"id": 3, "name": "Work"}])"), std::nullopt},
        {"categories.load fails on a name that is not text", [](BoardApi& api) { return reading(api.categories().load()); },
         "categories:load", Json::array(), Json::parse(R"([{"id": "work", "name": false}])"), std::nullopt},
        {"categories.save sends id and name", [](BoardApi& api) { return reading(api.categories().save({Category{"work", "Work"}})); },
         "categories:save", Json::parse(R"([[{"id": "work", "name": "Work"}]])"), none, none},

        {"providers.load", [](BoardApi& api) { return reading(api.providers().load()); }, "providers:load", Json::array(),
         Json::parse(R"([{"id": "openai", "baseUrl": "https://api.example.test"}])"), Json::parse(R"(["openai"])")},
        {"plugins.load", [](BoardApi& api) { return reading(api.plugins().load()); }, "plugins:load", Json::array(),
         Json::parse(R"([{"id": "p1", "name": "github"}])"), Json::parse(R"(["p1"])")},
        {"plugins.save: label only when there is one, envValue null allowed",
         [labelled, plain](BoardApi& api) { return reading(api.plugins().save({labelled, plain})); }, "plugins:save",
         Json::parse(R"([[{"id": "p1", "name": "github", "transport": "http", "command": "", "url": "https://example.test/mcp",
                           "envName": "GITHUB_TOKEN", "envValue": "ghp_new", "label": "GitHub"},
                          {"id": "p2", "name": "files", "transport": "stdio", "command": "files-server --root /tmp", "url": "",
                           "envName": "", "envValue": null}]])"),
         true, Json(true)},
        {"skills.load", [](BoardApi& api) { return reading(api.skills().load()); }, "skills:load", Json::array(),
         Json::parse(R"([{"id": "deploy", "name": "Deploy"}])"), Json::parse(R"(["deploy"])")},
        {"skills.save sends the five fields", [skill](BoardApi& api) { return reading(api.skills().save({skill})); },
         "skills:save",
         Json::parse(R"([[{"id": "deploy", "name": "Deploy", "description": "Ships a build", "when": ["release day", "hotfix"],
                           "body": "1. Build.\n2. Ship."}]])"),
         true, Json(true)},

        {"messages.load asks for 200", [](BoardApi& api) { return reading(api.messages().load()); }, "messages:load",
         Json::array({200}), Json::parse(R"([{"id": "m1"}, 2])"), Json::parse(R"([{"id": "m1"}])")},
        {"messages.append of a number is an empty object",
         [](BoardApi& api) { return reading(api.messages().append(Json{{"text", "hi"}})); }, "messages:append",
         Json::parse(R"([{"text": "hi"}])"), 5, Json::object()},
        {"messages.redact reads 3.0 as 3", [](BoardApi& api) { return reading(api.messages().redact({"s3cret"})); },
         "messages:redact", Json::parse(R"([["s3cret"]])"), 3.0, Json(3)},
        {"messages.redact reads null as 0", [](BoardApi& api) { return reading(api.messages().redact({"s3cret"})); },
         "messages:redact", Json::parse(R"([["s3cret"]])"), none, Json(0)},
        {"messages.redact fails on text", [](BoardApi& api) { return reading(api.messages().redact({})); }, "messages:redact",
         Json::parse(R"([[]])"), "3", std::nullopt},
        {"messages.redact fails on a list", [](BoardApi& api) { return reading(api.messages().redact({})); }, "messages:redact",
         Json::parse(R"([[]])"), Json::array(), std::nullopt},
        {"messages.board", [](BoardApi& api) { return reading(api.messages().board("work")); }, "messages:board",
         Json::array({"work"}), none, none},

        {"sessions.current", [](BoardApi& api) { return reading(api.sessions().current()); }, "sessions:current",
         Json::array(), Json{{"id", "s1"}}, Json{{"id", "s1"}}},
        {"sessions.list of null is empty", [](BoardApi& api) { return reading(api.sessions().list()); }, "sessions:list",
         Json::array(), none, Json::array()},
        {"sessions.select", [](BoardApi& api) { return reading(api.sessions().select("s2")); }, "sessions:select",
         Json::array({"s2"}), Json{{"id", "s2"}}, Json{{"id", "s2"}}},
        {"sessions.rename of text is none", [](BoardApi& api) { return reading(api.sessions().rename("Plans")); },
         "sessions:rename", Json::array({"Plans"}), "ok", none},
        {"sessions.start without a name sends nothing", [](BoardApi& api) { return reading(api.sessions().start()); },
         "sessions:new", Json::array(), Json{{"id", "s3"}}, Json{{"id", "s3"}}},
        {"sessions.start with a name", [](BoardApi& api) { return reading(api.sessions().start("Plans")); }, "sessions:new",
         Json::array({"Plans"}), Json{{"id", "s4"}}, Json{{"id", "s4"}}},

        {"history.load keeps texts", [](BoardApi& api) { return reading(api.history().load()); }, "history:load",
         Json::array(), Json::parse(R"(["a", 1, "b"])"), Json::parse(R"(["a", "b"])")},
        {"history.add", [](BoardApi& api) { return reading(api.history().add("/help")); }, "history:add",
         Json::array({"/help"}), none, none},

        {"chat.say of an ordinary line sends one argument", [](BoardApi& api) { return reading(api.chat().say("hello")); },
         "chat:say", Json::array({"hello"}), true, Json(true)},
        {"chat.say of an unknown command sends two",
         [](BoardApi& api) { return reading(api.chat().say("/frob", ChatLine::unknownCommand)); }, "chat:say",
         Json::parse(R"(["/frob", {"unknownCommand": true}])"), true, Json(true)},
        {"chat.greet says it is a bot client", [](BoardApi& api) { return reading(api.chat().greet()); }, "chat:greet",
         Json::parse(R"([{"botClient": true}])"), 1, Json(false)},
        {"chat.thinking", [](BoardApi& api) { return reading(api.chat().thinking()); }, "chat:thinking", Json::array(),
         Json::parse(R"(["velka", null])"), Json::parse(R"(["velka"])")},

        {"runs.status", [](BoardApi& api) { return reading(api.runs().status()); }, "runs:status", Json::array(),
         Json{{"running", Json::array()}}, Json{{"running", Json::array()}}},
        {"runs.stop", [](BoardApi& api) { return reading(api.runs().stop("t101")); }, "runs:stop", Json::array({"t101"}), true,
         Json(true)},
        {"asks.pending", [](BoardApi& api) { return reading(api.asks().pending()); }, "asks:pending", Json::array(),
         Json::parse(R"([{"id": "a1"}])"), Json::parse(R"([{"id": "a1"}])")},
        {"asks.answer", [](BoardApi& api) { return reading(api.asks().answer("a1", Json{{"choice", 2}})); }, "asks:answer",
         Json::parse(R"(["a1", {"choice": 2}])"), true, Json(true)},

        {"vault.status", [](BoardApi& api) { return reading(api.vault().status()); }, "vault:status", Json::array(),
         Json{{"locked", true}}, Json{{"locked", true}}},
        {"vault.unlock answered with text is no",
         [](BoardApi& api) { return reading(api.vault().unlock("pass phrase", Remember::yes)); }, "vault:unlock",
         Json::parse(R"(["pass phrase", true])"), "true", Json(false)},
        {"vault.setPassphrase", [](BoardApi& api) { return reading(api.vault().setPassphrase("new one", Remember::no)); },
         "vault:set-passphrase", Json::parse(R"(["new one", false])"), true, Json(true)},

        {"machines.answer lets in",
         [](BoardApi& api) { return reading(api.machines().answer("m2", Admission::allow, "Laptop", "linux")); },
         "machines:answer", Json::parse(R"(["m2", true, {"name": "Laptop", "platform": "linux"}])"), true, Json(true)},
        {"machines.answer turns away",
         [](BoardApi& api) { return reading(api.machines().answer("m2", Admission::turnAway, "Laptop", "linux")); },
         "machines:answer", Json::parse(R"(["m2", false, {"name": "Laptop", "platform": "linux"}])"), true, Json(true)},
        {"machines.connected", [](BoardApi& api) { return reading(api.machines().connected()); }, "machines:connected",
         Json::array(), Json::parse(R"([{"id": "m2"}])"), Json::parse(R"([{"id": "m2"}])")},
        {"machines.install", [](BoardApi& api) { return reading(api.machines().install("m2", "claude-code")); },
         "machines:install", Json::parse(R"(["m2", "claude-code"])"), Json{{"started", true}}, Json{{"started", true}}},
        {"machines.installs", [](BoardApi& api) { return reading(api.machines().installs()); }, "installs:list", Json::array(),
         "none", Json::array()},
        {"machines.known", [](BoardApi& api) { return reading(api.machines().known()); }, "machines:known", Json::array(),
         Json::parse(R"([{"id": "m3"}])"), Json::parse(R"([{"id": "m3"}])")},
        {"machines.forget", [](BoardApi& api) { return reading(api.machines().forget("m3")); }, "machines:forget",
         Json::array({"m3"}), true, Json(true)},

        {"scripts.load", [](BoardApi& api) { return reading(api.scripts().load("tool")); }, "scripts:load",
         Json::array({"tool"}), Json{{"id", "tool"}}, Json("tool")},
        {"scripts.load of a list is none", [](BoardApi& api) { return reading(api.scripts().load("tool")); }, "scripts:load",
         Json::array({"tool"}), Json::array(), none},
        {"scripts.save", [](BoardApi& api) { return reading(api.scripts().save("tool", Json{{"name", "Tool"}})); },
         "scripts:save", Json::parse(R"(["tool", {"name": "Tool"}])"), Json{{"id", "tool"}}, Json{{"id", "tool"}}},
        {"scripts.run", [](BoardApi& api) { return reading(api.scripts().run("tool", "20260101-120000")); }, "scripts:run",
         Json::parse(R"(["tool", "20260101-120000"])"), Json{{"ok", true}}, Json{{"ok", true}}},
        {"scripts.file", [](BoardApi& api) { return reading(api.scripts().file("tool", "main.py")); }, "scripts:file",
         Json::parse(R"(["tool", "main.py"])"), "x = 1\n", Json("x = 1\n")},
        {"scripts.secrets", [](BoardApi& api) { return reading(api.scripts().secrets()); }, "scripts:secrets", Json::array(),
         Json::array({"KEY"}), Json::array({"KEY"})},
        {"scripts.setSecret", [](BoardApi& api) { return reading(api.scripts().setSecret("KEY", "value")); },
         "scripts:set-secret", Json::parse(R"(["KEY", "value"])"), true, Json(true)},
        {"scripts.remove", [](BoardApi& api) { return reading(api.scripts().remove("tool")); }, "scripts:remove",
         Json::array({"tool"}), true, Json(true)},

        {"workflows.list", [](BoardApi& api) { return reading(api.workflows().list()); }, "workflows:list", Json::array(),
         Json::parse(R"([{"id": "triage"}])"), Json::parse(R"(["triage"])")},
        {"workflows.bind", [](BoardApi& api) { return reading(api.workflows().bind("triage", "github", "")); },
         "workflows:bind", Json::parse(R"(["triage", "github", ""])"), true, Json(true)},
        {"templates.load", [](BoardApi& api) { return reading(api.templates().load()); }, "templates:load", Json::array(),
         Json::parse(R"([{"id": "http-api"}])"), Json::parse(R"(["http-api"])")},
        {"templates.build", [](BoardApi& api) { return reading(api.templates().build("http-api", "Weather", Json{{"url", "u"}})); },
         "templates:build", Json::parse(R"(["http-api", "Weather", {"url": "u"}])"), Json{{"id", "p9"}}, Json{{"id", "p9"}}},
        {"templates.settings of null is none", [](BoardApi& api) { return reading(api.templates().settings("p9")); },
         "templates:settings", Json::array({"p9"}), none, none},
        {"recordings.list", [](BoardApi& api) { return reading(api.recordings().list()); }, "recordings:list", Json::array(),
         Json::parse(R"([{"id": "login"}, []])"), Json::parse(R"([{"id": "login"}])")},
        {"recordings.remove of text is an empty object", [](BoardApi& api) { return reading(api.recordings().remove("login")); },
         "recordings:remove", Json::array({"login"}), "gone", Json::object()},

        {"photos.get reads null as empty text", [](BoardApi& api) { return reading(api.photos().get("ph1")); }, "photos:get",
         Json::array({"ph1"}), none, Json("")},
        {"photos.get gives the text", [](BoardApi& api) { return reading(api.photos().get("ph1")); }, "photos:get",
         Json::array({"ph1"}), "data:image/png;base64,AA==", Json("data:image/png;base64,AA==")},
        {"photos.get fails on a number", [](BoardApi& api) { return reading(api.photos().get("ph1")); }, "photos:get",
         Json::array({"ph1"}), 5, std::nullopt},
        {"watchers.list", [](BoardApi& api) { return reading(api.watchers().list()); }, "watchers:list", Json::array(),
         Json::parse(R"([{"id": "inbox"}])"), Json::parse(R"([{"id": "inbox"}])")},
        {"work.latest as it comes", [](BoardApi& api) { return reading(api.work().latest()); }, "work:latest", Json::array(),
         Json::array({1, "two"}), Json::array({1, "two"})},
        {"clis.list", [](BoardApi& api) { return reading(api.clis().list()); }, "clis:list", Json::array(),
         Json::parse(R"([{"id": "codex"}])"), Json::parse(R"([{"id": "codex"}])")},
        {"setup.status", [](BoardApi& api) { return reading(api.setup().status()); }, "setup:status", Json::array(),
         Json{{"needed", false}}, Json{{"needed", false}}},
        {"setup.finish sends the tool, an empty text and the members",
         [](BoardApi& api) { return reading(api.setup().finish("claude-code", {"b1", "b2"})); }, "setup:finish",
         Json::parse(R"(["claude-code", "", ["b1", "b2"]])"), Json{{"ok", true}}, Json{{"ok", true}}},
    };
}

// Runs every row through one board, client and API, so requests pile up in the board's record from
// row to row. Each row therefore sets its own answer and looks only at what was added since it
// began.
TEST(BoardApiReaders, EachOperationSendsItsRequestAndReadsTheAnswer) {
    auto board = std::make_shared<FakeBoard>();
    AppBoardClient client(board->maker());
    BoardApi api(client);
    for (const auto& row : rows()) {
        // Names the row in any failure below, as the checks are the same lines for the whole
        // table.
        SCOPED_TRACE(row.what);
        // Must come before the run, and the latest answer for an op has to be the one given:
        // messages:redact is answered 3.0, null, "3" and [] in turn.
        board->answerWith(row.op, row.answer);
        // The count so far, so that the row can require exactly one more request. An operation
        // that sent nothing, or asked twice, is caught even when its result is right.
        const auto before = board->sent().size();
        // Waits for the operation to settle, so the request has certainly reached the board when
        // the record is read next.
        const auto outcome = outcomeOf(row.run(api));
        // One copy serves all three checks, so the count and the last request come from the same
        // moment.
        const auto sent = board->sent();
        // Ends the test and does not just note the failure: without a new request, the last entry
        // would belong to an earlier row, or there would be none to read.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().op, row.op);
        EXPECT_EQ(sent.back().args, row.args);
        // A success is first checked by its failure text, which prints the reason if there was
        // one. The value is compared only when it is there, so a failed row does not read an empty
        // optional and the remaining rows still run.
        if (row.read) {
            EXPECT_EQ(outcome.failure, "");
            if (outcome.value) EXPECT_EQ(*outcome.value, *row.read);
        } else {
            // The value is read for the message only when this check fails, which is exactly when
            // there is one. The failure's wording is left open; it just must not be empty.
            EXPECT_FALSE(outcome.value) << outcome.value->dump();
            EXPECT_NE(outcome.failure, "");
        }
    }
}

// The typed readers sit between the client's future and the caller's. This shows that a refused
// request passes through them with both its exception type and its text, and is not turned into an
// empty list as an odd answer would be.
TEST(BoardApiReaders, AFailedRequestFailsTheOperationWithTheClientsFailureUnchanged) {
    auto board = std::make_shared<FakeBoard>();
    AppBoardClient client(board->maker());
    BoardApi api(client);
    FakeAnswer refused;
    // Uses the derived kind because its type can be told from the plain one: a reader that caught
    // the failure and threw a new one with the same text would not be caught below.
    refused.kind = FakeAnswer::Kind::derivedFailure;
    refused.failure = "the sign-in has expired; sign in again.";
    board->answer("tasks:load", refused);
    auto loading = api.tasks().load();
    // Lets the event loop run until the future is finished. Calling result() on an unfinished
    // future would block this thread, and the client's answers come back on it.
    ASSERT_TRUE(testing::settled(loading));
    // Reads the future directly, not through outcomeOf, which gives the failure's text but not its
    // type. An exception of another type leaves the test body and counts as a failure as well.
    try {
        loading.result();
        FAIL() << "the operation did not fail";
    } catch (const testing::DerivedBoardException& failure) {
        EXPECT_STREQ(failure.what(), "the sign-in has expired; sign in again.");
    }
}

// Covers the two untyped ways through the API, call() and on(), which hand over JSON without any
// reader in between.
TEST(BoardApiCalls, CallHandsBackTheAnswerAndOnPassesOnlyThePayload) {
    auto board = std::make_shared<FakeBoard>();
    AppBoardClient client(board->maker());
    BoardApi api(client);
    EXPECT_EQ(&api.client(), &client);
    // Asking for a group twice gives the same object, so callers may keep the reference while the
    // API lives.
    EXPECT_EQ(&api.tasks(), &api.tasks());

    // Both handlers write here by reference, so the list has to exist for as long as either
    // subscription does.
    std::vector<Json> payloads;
    auto end = api.on("board:changed", [&payloads](const Json& payload) { payloads.push_back(payload); });
    // Listens to a topic that is never published here. If events were passed on regardless of
    // topic, "wrong topic" would land in the list and spoil the comparison at the end.
    auto other = api.on("board:runs", [&payloads](const Json&) { payloads.push_back("wrong topic"); });
    // A round trip after the subscriptions: they are in place on the client's thread.
    auto answer = testing::outcomeOf(api.call("bots:create", Json::array({Json{{"name", "Bo"}}})));
    ASSERT_TRUE(answer.value) << answer.failure;
    // No answer was set for bots:create, so the fake board hands the arguments back. Getting the
    // one-element list unchanged shows that call() alters neither the arguments nor the answer.
    EXPECT_EQ(*answer.value, Json::array({Json{{"name", "Bo"}}}));

    // Published only after the round trip, when the subscription is known to be in place; an event
    // sent earlier could find no listener.
    board->publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}});
    ASSERT_TRUE(QTest::qWaitFor([&payloads] { return !payloads.empty(); }, testing::kDeadlineMs));
    // The whole list is compared, so one event must give one entry: the payload alone, with both
    // its keys and without the topic.
    const std::vector<Json> expected{Json{{"family", "tasks"}, {"op", "tasks:patch"}}};
    EXPECT_EQ(payloads, expected);
    // Ends both subscriptions while the list they write to still exists; it is declared after the
    // client and so is destroyed before it.
    end();
    other();
}

}  // namespace board_api_test
}  // namespace velka
