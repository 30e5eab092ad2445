// The recording operations' answers as a board client meets them: velka-server holding a board
// on a temporary folder, a client on Python's own WebSocket library writing its frames as text,
// and the stand-in Claude Code answering each question by its schema. A look at each kind of
// rows file, every question to the model answered end to end with what its apply step then
// saves, and a reading's field index read as the client wrote it.
#include "base/json.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "engine_port.hpp"
#include "temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velka::browser {
namespace recordings_answers_served_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::readFile;
using testing::writeFile;

const std::string kNothingToSplit =
    "That reading did not take in a block with anything inside it, so there is nothing to split. Highlight the whole "
    "panel while recording and this can work out what is in it.";

Json request(const std::string& op, Json args) { return Json::array({op, std::move(args)}); }
Json answerOf(int number) { return Json{{"$answer", number}}; }
Json answerAt(int number, const std::string& key) { return Json{{"$answer", number}, {"at", Json::array({key})}}; }

// Two values alike whatever the order of their keys: records written back by the engine keep
// their own key order, the expectations here the order they are easiest to read in.
bool alike(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

// A recording as saved, without the time of its last save.
Json withoutSaveTime(Json recording) {
    if (recording.is_object()) recording.erase("updatedAt");
    return recording;
}

// The block a reading took in while recording, drawn as the recorder draws it: line 3 holds a
// handle that carries its own value, so only its path finds that element on another page.
Json panelField() {
    return Json::parse(R"J({"name": "panel", "targets": [{"kind": "css", "value": "div.panel", "matched": 1}], "read": "text",
        "shape": "[0] div.panel\n[1]   h2  \"Oak chair\"\n[2]   span.price  \"$40\"\n[3]   span.when  \"2 days ago\"",
        "handles": ["div.panel", "h2", "span.price", "span[title=\"2 days ago\"]"],
        "wide": ["", "", "", ""],
        "paths": ["", "div > h2:nth-of-type(1)", "div > span:nth-of-type(1)", "div > span:nth-of-type(2)"],
        "sample": "Oak chair $40 2 days ago"})J");
}

Json shopRecording() {
    Json shop = Json::parse(R"({"id": "shop", "name": "Shop", "description": "Looks at the shop.",
        "startUrl": "https://shop.example/", "steps": [
        {"id": "s1", "action": "type", "label": "Search", "targets": [{"kind": "css", "value": "#q", "matched": 1}],
         "text": {"value": "oak chair"}},
        {"id": "x1", "action": "extract", "label": "Read the panel", "into": "listing"}]})");
    shop["steps"][1]["fields"] = Json::array({panelField()});
    return shop;
}

// What the stand-in answers, by the properties each question's schema asks for.
Json modelAnswers() {
    return Json::parse(R"({
      "toolName,description,params,fixed": {"toolName": "search_shop", "description": "Searches the shop for a thing.",
        "params": [{"name": "query", "type": "string", "description": "What to look for.", "required": true,
                    "stepIds": ["s1"], "reason": "It differs every time."},
                   {"name": "unused", "type": "number", "description": "Nothing.", "required": false,
                    "stepIds": ["no-such-step"], "reason": "Wired to nothing."}],
        "fixed": [{"stepId": "x1", "reason": "A reading."}]},
      "into,description,source,urlContains,rowsPath,itemSelector,fields,missing,afterStepId,reason": {
        "into": "listing_details", "description": "The listing's title, price and photos.", "source": "dom",
        "fields": [{"name": "title", "line": 1, "read": "text"},
                   {"name": "price", "line": 2, "read": "text", "says": "^\\$[0-9,]+$"},
                   {"name": "photos", "selector": "img", "read": "attr:src", "many": true, "save_files": true}],
        "missing": ["seller rating"], "afterStepId": "s1", "reason": "The page shows it."},
      "fields,reason": {
        "fields": [{"name": "title", "line": 1, "read": "text"},
                   {"name": "price", "line": 2, "read": "text", "says": "^\\$[0-9,]+$"},
                   {"name": "listed_when", "line": 3, "read": "text", "says": "ago$"},
                   {"name": "seller", "line": -1, "read": "text"}],
        "reason": "The seller is not in the block."},
      "source,field,cap,into,filesTo,saveTo,skipWhen,skipBy,reason": {
        "source": "search", "field": "url", "cap": 5, "into": " listings ", "filesTo": "output/{recording}/{id}",
        "saveTo": "", "skipWhen": "output/{recording}/{id}", "skipBy": "url", "reason": "They asked for each listing."},
      "description,params,reason": {
        "description": "  Finds things for sale in the shop.  ",
        "params": [{"name": "query", "description": "What to look for.", "example": "oak chair"},
                   {"name": "colour", "description": "A colour.", "example": "red"}],
        "reason": "Nothing left out."}
    })");
}

// The split of the panel, as the fake's answer and the sketch make it: the line without a place
// and without a pattern is left out, the handle that carries its value gives way to the path.
Json splitFields() {
    return Json::parse(R"J([
        {"name": "title", "targets": [{"kind": "css", "value": "h2", "matched": 1}], "read": "text", "sample": "Oak chair"},
        {"name": "price", "targets": [{"kind": "css", "value": "span.price", "matched": 1}], "read": "text", "sample": "$40",
         "says": "^\\$[0-9,]+$"},
        {"name": "listed_when", "targets": [{"kind": "css", "value": "div > span:nth-of-type(2)", "matched": 1}],
         "read": "text", "sample": "2 days ago", "says": "ago$"}])J");
}

// The index of the step with this id among the top-level steps; -1 without one.
int stepIndex(const Json& recording, const std::string& id) {
    for (std::size_t i = 0; i < recording["steps"].size(); ++i)
        if (recording["steps"][i]["id"] == id) return static_cast<int>(i);
    return -1;
}

// velka-server holding a board on a temporary folder, its Claude Code the stand-in.
class RecordingAnswersServed : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::runChild("/usr/bin/python3", {"-c", "import websockets"}, {{"PATH", "/usr/bin:/bin"}}).exitCode != 0)
            GTEST_SKIP() << "Python's websockets library is not installed here (scripts/install-deps installs python3-websockets)";
        data = fs::weakly_canonical(folder.path() / "board").string();
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "tmp");
        writeFile(folder / "answers.json", modelAnswers().dump());
        const std::string fakeCli = (fs::path(VELKA_BROWSER_TEST_DIR) / "../../velka_engine/test/runners/fake_cli").lexically_normal();
        server = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", data, "--port", "0"},
                                         std::map<std::string, std::string>{{"VELKA_MACHINE_ID", "desk"},
                                                                            {"HOME", folder / "home"},
                                                                            {"TMPDIR", folder / "tmp"},
                                                                            {"PATH", fakeCli + ":/usr/bin:/bin"},
                                                                            {"FAKE_CLAUDE_MODE", "chat"},
                                                                            {"FAKE_CLAUDE_ANSWERS", folder / "answers.json"},
                                                                            {"FAKE_CLAUDE_LOG", folder / "claude.jsonl"},
                                                                            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                                                            {"TZ", "UTC"}});
        port = testing::portOf(*server);
        ASSERT_NE(port, "") << server->soFar().out << server->soFar().err;
    }

    void TearDown() override {
        if (!server) return;
        // Whatever it was asked, the engine was still there to end as asked.
        server->signal(SIGTERM);
        EXPECT_EQ(server->finish().exitCode, 0) << server->soFar().err;
    }

    // The answers to the plan's requests, by their number (from 1); each {"ok", "value"} or
    // {"ok", "error"}. Fails the test when the client could not work through the whole plan,
    // as when the engine ends under it.
    std::map<int, Json> answersTo(const Json& plan) {
        Child client("/usr/bin/python3",
                     {"-u", std::string(VELKA_BROWSER_TEST_DIR) + "/ipc/recordings_client.py", port, plan.dump()},
                     {{"PATH", "/usr/bin:/bin"}});
        const testing::ChildResult result = client.finish();
        EXPECT_EQ(result.exitCode, 0) << result.err << server->soFar().err;
        std::map<int, Json> answers;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            const auto value = tryParseJson(line);
            if (value && value->is_object() && value->contains("res")) answers[(*value)["res"].get<int>()] = *value;
        }
        return answers;
    }

    // What the stand-in Claude Code was asked, one question per entry.
    std::vector<Json> questions() {
        std::vector<Json> out;
        std::istringstream in(readFile(folder / "claude.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (auto value = tryParseJson(line)) out.push_back(std::move(*value));
        return out;
    }

    testing::TempFolder folder;
    std::string data;
    std::string port;
    std::unique_ptr<Child> server;
};

// A recording that has written its rows: "search" saves to exports/rows.json.
Json searchRecording() {
    return Json::parse(R"({"id": "search", "name": "Search", "saveTo": "exports/rows.json", "steps": []})");
}

constexpr const char* kSearchRows =
    R"({"data": [{"url": "https://shop.example/item/1", "title": "Oak chair"},
                 {"url": "https://shop.example/item/2", "title": "Pine table"}]})";

TEST_F(RecordingAnswersServed, EachRowsFileThatParsesIsAnsweredWithItsRowsAndFields) {
    writeFile(data + "/lists/plain.json", R"([{"name": "Oak", "price": 40}, {"name": "Pine", "price": 12.5}])");
    writeFile(data + "/lists/wrapped.json", R"({"data": []})");
    writeFile(data + "/lists/table.csv", "name,price\nOak,40\nPine,12\n");
    writeFile(data + "/lists/two.json", R"({"data": {"a": [{"x": 1}], "b": [{"y": "one"}, {"y": "two"}]}})");
    writeFile(data + "/lists/none.json", R"({"count": 3})");
    writeFile(data + "/exports/rows.json", kSearchRows);
    const auto fields = [](Json pairs) {
        Json out = Json::array();
        for (const auto& pair : pairs) out.push_back(Json{{"name", pair[0]}, {"example", pair[1]}});
        return out;
    };
    const auto peeked = [](const std::string& file, int rows, Json fieldList) {
        return Json{{"ok", true}, {"file", file}, {"rows", rows}, {"fields", std::move(fieldList)}};
    };
    const struct {
        Json given;
        Json expected;
    } cases[] = {
        {Json{{"file", data + "/lists/plain.json"}},
         peeked(data + "/lists/plain.json", 2, fields(Json::parse(R"([["name", "Oak"], ["price", "40"]])")))},
        {Json{{"file", data + "/lists/wrapped.json"}}, peeked(data + "/lists/wrapped.json", 0, Json::array())},
        {Json{{"file", "  " + data + "/lists/table.csv\n"}},
         peeked(data + "/lists/table.csv", 2, fields(Json::parse(R"([["name", "Oak"], ["price", "40"]])")))},
        {Json{{"fromRecording", "search"}},
         peeked(data + "/exports/rows.json", 2,
                fields(Json::parse(R"([["url", "https://shop.example/item/1"], ["title", "Oak chair"]])")))},
        {Json{{"file", data + "/lists/two.json"}, {"pick", "data.b"}},
         peeked(data + "/lists/two.json", 2, fields(Json::parse(R"([["y", "one"]])")))},
        {Json{{"file", data + "/lists/two.json"}},
         Json{{"ok", false}, {"error", "that file holds more than one list (a, b). Say which one to work through."}}},
        {Json{{"file", data + "/lists/none.json"}},
         Json{{"ok", false},
              {"error", data + "/lists/none.json does not hold a list of rows. A file written by another recording keeps "
                               "them under \"data\"."}}},
    };
    Json plan = Json::array({request("recordings:save", {searchRecording()})});
    for (const auto& c : cases) plan.push_back(request("recordings:peek-file", {c.given}));
    // Still there to answer after every look.
    plan.push_back(request("recordings:list", Json::array()));
    const auto answers = answersTo(plan);

    ASSERT_EQ(answers.size(), plan.size()) << server->soFar().err;
    int number = 1;
    for (const auto& c : cases) {
        const Json& answer = answers.at(++number);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["value"], c.expected) << c.given.dump();
    }
    EXPECT_EQ(answers.at(++number)["value"].size(), 1u) << answers.at(number).dump();
}

TEST_F(RecordingAnswersServed, EachQuestionToTheModelIsAnsweredAndItsApplyStepChangesTheSavedRecording) {
    writeFile(data + "/exports/rows.json", kSearchRows);
    // The page as the recording left it.
    writeFile(data + "/recordings/shop/page.json", R"({"text": "Oak chair for sale. $40. Listed 2 days ago in Leeds. Message the seller.",
        "shape": "[0] div.listing  \"Shop\"\n[1]   h1  \"Oak chair\"\n[2]   span.price  \"$40\"",
        "handles": ["div.listing", "h1", "span.price"], "wide": ["", "", ""],
        "paths": ["", "div > h1", "div > span"], "root": "div[role=\"main\"]"})");
    const Json plan = Json::array({
        request("recordings:save", {searchRecording()}),                                                     // 1
        request("recordings:save", {shopRecording()}),                                                       // 2
        request("recordings:propose-params", {answerOf(2)}),                                                 // 3
        request("recordings:apply-params", {answerOf(2), answerAt(3, "proposal")}),                         // 4
        request("recordings:load", {"shop"}),                                                                // 5
        request("recordings:propose-extract", {answerOf(4), "the title, the price and the photos"}),        // 6
        request("recordings:apply-extract", {answerOf(4), answerAt(6, "proposal")}),                        // 7
        request("recordings:load", {"shop"}),                                                                // 8
        request("recordings:split-field", {answerOf(7), "x1", 0}),                                           // 9
        request("recordings:load", {"shop"}),                                                                // 10
        request("recordings:plan-loop", {answerAt(9, "recording"), "open each listing the search found, up to 5"}),  // 11
        request("recordings:plan-calling", {answerAt(9, "recording"), "Finds things in the shop."}),        // 12
        request("recordings:load", {"shop"}),                                                                // 13
    });
    const auto answers = answersTo(plan);
    ASSERT_EQ(answers.size(), plan.size()) << server->soFar().err;
    for (const auto& [number, answer] : answers) ASSERT_EQ(answer["ok"], true) << number << " " << answer.dump();
    const auto value = [&answers](int number) { return answers.at(number)["value"]; };

    // Each question's answer, as the operation gives it back.
    const Json proposedParams = modelAnswers()["toolName,description,params,fixed"];
    Json proposedExtract = modelAnswers()["into,description,source,urlContains,rowsPath,itemSelector,fields,missing,afterStepId,reason"];
    const struct {
        int number;
        Json expected;
    } replies[] = {
        {3, Json{{"ok", true}, {"proposal", proposedParams}}},
        {6, Json{{"ok", true}, {"proposal", proposedExtract}, {"missing", Json::array({"seller rating"})}}},
        {11, Json::parse(R"({"ok": true, "into": "listings", "filesTo": "output/{recording}/{id}", "saveTo": "",
                "skipWhen": "output/{recording}/{id}", "skipBy": "url",
                "through": {"source": "search", "name": "Search", "file": ")" + data + R"(/exports/rows.json", "rows": 2,
                            "field": "url", "example": "https://shop.example/item/1", "cap": 5},
                "reason": "They asked for each listing."})")},
        {12, Json::parse(R"({"ok": true, "description": "Finds things for sale in the shop.",
                "params": [{"name": "query", "description": "What to look for.", "example": "oak chair"}],
                "reason": "Nothing left out."})")},
    };
    for (const auto& reply : replies) EXPECT_TRUE(alike(value(reply.number), reply.expected)) << reply.number << " " << value(reply.number).dump();

    // Applying the parameters wires the typing step and lists only the arguments that are wired.
    const Json saved = value(2);
    Json withParams = saved;
    withParams["description"] = "Searches the shop for a thing.";
    withParams["params"] = Json::parse(
        R"([{"name": "query", "type": "string", "description": "What to look for.", "required": true, "example": "oak chair"}])");
    withParams["steps"][0]["text"]["param"] = "query";
    EXPECT_TRUE(alike(withoutSaveTime(value(4)), withoutSaveTime(withParams))) << value(4).dump();

    // Applying the reading puts it after the step it names with the download of its photographs
    // after it, and declares what the recording gives back.
    const Json withReading = value(7);
    ASSERT_EQ(withReading["steps"].size(), 4u) << withReading.dump();
    const std::string readingId = withReading["steps"][1]["id"];
    ASSERT_EQ(readingId.rfind("x", 0), 0u) << readingId;
    const std::string stamp = readingId.substr(1);
    Json expectedReading = withParams;
    expectedReading["steps"] = Json::array({withParams["steps"][0], Json::parse(R"({"id": "x)" + stamp + R"(", "action": "extract",
        "label": "The listing's title, price and photos.", "from": {"kind": "dom"},
        "fields": [{"name": "title", "targets": [{"kind": "css", "value": "h1", "matched": 1}], "read": "text", "sample": "Oak chair"},
                   {"name": "price", "targets": [{"kind": "css", "value": "span.price", "matched": 1}], "read": "text",
                    "sample": "$40", "says": "^\\$[0-9,]+$"},
                   {"name": "photos", "targets": [{"kind": "css", "value": "img", "matched": 0}], "read": "attr:src", "many": true}],
        "within": [{"kind": "css", "value": "div[role=\"main\"]", "matched": 1}], "into": "listing_details", "delayMs": 500})"),
        Json::parse(R"({"id": "d)" + stamp + R"(", "action": "fetch", "label": "Save the files in photos", "into": "photos_files",
        "urls": {"value": "{{photos}}"}, "saveTo": {"value": "recordings/{recording}/runs/{date}-{time}/photos/{n}"}, "delayMs": 0})"),
        withParams["steps"][1]});
    expectedReading["outputs"] = Json::parse(R"([{"name": "listing_details", "description": "The listing's title, price and photos."}])");
    EXPECT_TRUE(alike(withoutSaveTime(withReading), withoutSaveTime(expectedReading))) << withReading.dump();

    // Splitting the panel asked about its own text and sketch, and leaves one field per fact,
    // found inside the panel.
    const Json split = value(9);
    EXPECT_EQ(split["reason"], "The seller is not in the block.");
    Json expectedSplit = withReading;
    const int block = stepIndex(expectedSplit, "x1");
    ASSERT_GE(block, 0);
    expectedSplit["steps"][block]["fields"] = splitFields();
    expectedSplit["steps"][block]["within"] = panelField()["targets"];
    EXPECT_TRUE(alike(withoutSaveTime(split["recording"]), withoutSaveTime(expectedSplit))) << split.dump();

    // Each change is the recording the store now holds; the two plans change nothing.
    const struct {
        int load;
        Json expected;
    } kept[] = {{5, value(4)}, {8, value(7)}, {10, split["recording"]}, {13, split["recording"]}};
    for (const auto& k : kept) EXPECT_EQ(value(k.load), k.expected) << k.load;

    // Each operation put its own question once, in the order asked: the split about the
    // panel's own words and sketch, the loop about the file the search wrote.
    const std::vector<Json> asked = questions();
    ASSERT_EQ(asked.size(), 5u);
    const std::vector<std::string> schemas = {"toolName,description,params,fixed",
                                              "into,description,source,urlContains,rowsPath,itemSelector,fields,missing,afterStepId,reason",
                                              "fields,reason", "source,field,cap,into,filesTo,saveTo,skipWhen,skipBy,reason",
                                              "description,params,reason"};
    for (std::size_t i = 0; i < asked.size(); ++i) {
        std::string names;
        for (const auto& [name, schema] : asked[i]["schema"]["properties"].items()) names += (names.empty() ? "" : ",") + name;
        EXPECT_EQ(names, schemas[i]);
    }
    const std::string splitCase = asked[2]["user"];
    EXPECT_NE(splitCase.find("Oak chair $40 2 days ago"), std::string::npos) << splitCase;
    EXPECT_NE(splitCase.find(panelField()["shape"].get<std::string>()), std::string::npos) << splitCase;
    const std::string loopCase = asked[3]["user"];
    EXPECT_NE(loopCase.find("file: " + data + "/exports/rows.json (2 rows)"), std::string::npos) << loopCase;
}

TEST_F(RecordingAnswersServed, AReadingsFieldIndexIsReadAsTheWholeNumberTheClientWrote) {
    // As JSON text in the frame: 0 and 0.9 are the first field; past the one field, below it,
    // or beyond any whole number the engine keeps, there is no field to split.
    const struct {
        Json index;
        bool splits;
    } cases[] = {
        {0, true},
        {0.0, true},
        {0.9, true},
        {1, false},
        {-1, false},
        {Json(18446744073709551615ULL), false},
        {1e300, false},
    };
    Json plan = Json::array({request("recordings:save", {shopRecording()})});
    for (const auto& c : cases) plan.push_back(request("recordings:split-field", {shopRecording(), "x1", c.index}));
    const auto answers = answersTo(plan);
    ASSERT_EQ(answers.size(), plan.size()) << server->soFar().err;
    int number = 1;
    for (const auto& c : cases) {
        const Json& answer = answers.at(++number);
        if (!c.splits) {
            EXPECT_EQ(answer["value"], (Json{{"ok", false}, {"error", kNothingToSplit}})) << c.index.dump();
            continue;
        }
        ASSERT_EQ(answer["value"]["ok"], true) << c.index.dump() << " " << answer.dump();
        const Json& recording = answer["value"]["recording"];
        EXPECT_TRUE(alike(recording["steps"][1]["fields"], splitFields())) << c.index.dump() << " " << recording.dump();
    }
}

}  // namespace recordings_answers_served_test
}  // namespace velka::browser
