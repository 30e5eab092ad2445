// Recordings as tools: their list and description, one call through a stand-in player, and
// the bridge driven by a real TCP client.

#include "tools/bridge.hpp"
#include "store/board_store.hpp"
#include "tools/tools.hpp"

#include "platform/child_process.hpp"
#include "store/data_root.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "loop_runner.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace velka::browser {
namespace tools_test {

using testing::TempFolder;

// This process's resident memory, from the kernel's own count.
std::int64_t residentKiB() {
    // The line looks like "VmRSS:   1234 kB". `substr(6)` drops the label, and `stoll` skips the
    // blanks and stops before the unit. The result is 0 if no such line is found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
    return 0;
}

Recording recordingFrom(const char* json) { return Recording::fromJson(Json::parse(json)); }

// A recording of one enabled and two disabled steps, with everything a description shows.
const char* const kShops = R"({
  "id": "shops", "name": "Shops", "description": "Finds the shops of a city.",
  "handoff": "  a list of cities  ",
  "params": [{"name": "city", "type": "string", "required": true}],
  "outputs": [{"name": "shops", "description": "the shops"}, {"name": "count", "description": ""}],
  "steps": [
    {"id": "s1", "action": "navigate", "label": "open", "url": "https://shops.test/"},
    {"id": "s2", "action": "load", "label": "cities", "into": "cities", "fromRecording": "towns", "pick": "data.list", "disabled": true},
    {"id": "s3", "action": "waitForHuman", "label": "login", "disabled": true}
  ]})";

// The four loads cover the ways a source can be described: a known recording with a `pick`, a
// file, a recording that does not exist, and no source at all. The third sits inside a repeat, so
// it is found only if nested steps are searched too.
const char* const kLoader = R"({
  "id": "loader", "name": "Loader", "description": "",
  "steps": [
    {"id": "a", "action": "load", "label": "a", "into": "rows", "fromRecording": "towns", "pick": "data.list"},
    {"id": "b", "action": "load", "label": "b", "into": "more", "file": {"value": "in/{{city}}.json"}},
    {"id": "c", "action": "repeat", "label": "c", "steps": [{"id": "d", "action": "load", "label": "d", "into": "deep", "fromRecording": "gone"}]},
    {"id": "e", "action": "load", "label": "e", "into": "nowhere"}
  ]})";

// `kOff` and `kEmpty` are the two recordings that must be missing from the list, one because its
// only step is disabled and the other because it has none.
const char* const kOff = R"({"id": "off", "name": "Off", "steps": [{"id": "x", "action": "click", "label": "x", "disabled": true}]})";
const char* const kEmpty = R"({"id": "empty", "name": "Empty", "steps": []})";
// The loads in `kLoader` refer to this recording by its id, and the description has to show its
// name, "Towns".
const char* const kTowns = R"({"id": "towns", "name": "Towns", "steps": [{"id": "t", "action": "click", "label": "t"}]})";

struct Stage {
    std::map<std::string, Recording> recordings;
    std::vector<PlayOrder> plays;
    int nextRun = 0;
};
Stage* stage = nullptr;

// The order is taken by value, so it lives in the coroutine's own frame and stays valid across the
// wait. It is noted before anything can throw or wait, so `plays` counts failed and unfinished
// runs as well.
asio::awaitable<Json> standInPlay(PlayOrder order) {
    stage->plays.push_back(order);
    // The text of this exception is what the caller must get back as a failed reply; the bridge
    // test compares it word for word.
    if (order.recording.id == "broken") throw std::runtime_error("Not playing Broken: 60 Facebook actions in the last hour (at most 60).");
    const Json& delay = valueAt(order.arguments, "delayMs");
    if (delay.is_number()) {
        // Waiting on a timer gives the loop back, so other requests can be answered in the
        // meantime. A sleep would hold them all up.
        asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(delay.get<int>()));
        co_await wait.async_wait(asio::use_awaitable);
    }
    // Echoing the arguments puts them in the reply text, where a test can see exactly what reached
    // the player.
    co_return Json{{"runId", order.runId}, {"ok", true}, {"stepsRun", 1}, {"data", {{"echo", order.arguments}}}};
}

RecordingTools standInTools() {
    RecordingTools tools;
    // An unknown id gives no value, not an exception, and the call turns that into a "There is no
    // recorded recording" reply.
    tools.load = [](const std::string& id) -> std::optional<Recording> {
        auto it = stage->recordings.find(id);
        if (it == stage->recordings.end()) return std::nullopt;
        return it->second;
    };
    tools.loadAll = [] {
        std::vector<Recording> all;
        for (const auto& [id, r] : stage->recordings) all.push_back(r);
        return all;
    };
    // The count goes up before it is used, so the first run of each test is `run-1`, a name the
    // expected paths rely on.
    tools.newRunId = [] { return "run-" + std::to_string(++stage->nextRun); };
    tools.play = standInPlay;
    return tools;
}

// Members are destroyed in reverse order, so `bridge` goes before the `io` it runs on, and `data`
// can be built from `folder`. The bridge is given its tools before `stage` is set, which works
// because they look at that pointer only when called.
class RecordingsAsTools : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(data);
        stage = &current;
        for (const char* json : {kShops, kLoader, kOff, kEmpty, kTowns}) {
            Recording r = recordingFrom(json);
            current.recordings[r.id] = r;
        }
        // This one keeps the enabled step of `kTowns` under a new id and name, so it is listed
        // like the others and fails only when played.
        Recording broken = recordingFrom(kTowns).copyWith({.id = std::string("broken"), .name = std::string("Broken")});
        current.recordings["broken"] = broken;
    }
    void TearDown() override {
        // The bridge closes first, because its tools read `stage`, which the next line clears.
        bridge.close();
        stage = nullptr;
        store.reset();
    }

    std::vector<Recording> all() const { return standInTools().loadAll(); }

    asio::io_context io;
    TempFolder folder;
    std::string data = fs::weakly_canonical(folder.path()).string();
    Stage current;
    std::optional<Store> store;
    ToolBridge bridge{standInTools(), data};
};

TEST_F(RecordingsAsTools, DescriptionsSayWhatARecordingDoes) {
    // Only s1 is enabled, so the text says "1 step", and the disabled load is not mentioned as
    // something it reads. The blanks around the handoff text are trimmed, and an output with an
    // empty description is shown as "no description".
    EXPECT_EQ(describe(current.recordings["shops"], all()),
              "Finds the shops of a city.\n"
              "\n"
              "Recorded from somebody doing this by hand: 1 step in a real browser window, replayed exactly.\n"
              "\n"
              "Gives back:\n"
              "  shops — the shops\n"
              "  count — no description\n"
              "\n"
              "What the person said about its input:\n"
              "  a list of cities\n"
              "\n"
              "Part of this needs a person at the keyboard — a login or a captcha — so it will stop and wait rather than "
              "finish on its own.");
    // With an empty description the name stands in its place. The five steps include the repeat
    // and the load inside it. A recording that cannot be found is shown by its id, "gone", and
    // `{{city}}` stays as written, since no arguments are known yet.
    EXPECT_EQ(describe(current.recordings["loader"], all()),
              "Loader\n"
              "\n"
              "Recorded from somebody doing this by hand: 5 steps in a real browser window, replayed exactly.\n"
              "\n"
              "Reads before it starts:\n"
              "  rows — the newest file the \"Towns\" recording wrote, from \"data.list\" inside it\n"
              "  more — in/{{city}}.json\n"
              "  deep — the newest file the \"gone\" recording wrote\n"
              "  nowhere — a file it has not been told about\n"
              "\n"
              "It reads those itself, expecting JSON holding a list. If the file is anything else — a CSV, a different shape, "
              "fields under other names, or somewhere else entirely — read it yourself with the tools you have, turn it into "
              "a list of rows with the field names this recording uses, and pass it as the argument named above. Doing that "
              "replaces the reading entirely; it will not go looking for a file.");
}

TEST_F(RecordingsAsTools, OnlyRecordingsWithAnEnabledStepAreListed) {
    const auto tools = listRecordingTools(standInTools());
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"recordings__broken", "recordings__loader", "recordings__shops", "recordings__towns"}));
    // Index 2 relies on the sorted order checked just above. The full name is the server id and
    // the tool name joined by two underscores.
    const auto& shops = tools[2];
    EXPECT_EQ(shops.toJson(), Json({{"name", "recordings__shops"}, {"serverId", "recordings"}, {"toolName", "shops"},
                                    {"description", describe(current.recordings["shops"], all())},
                                    {"inputSchema", inputSchema(current.recordings["shops"], all())}}));
}

TEST_F(RecordingsAsTools, ACallPlaysTheRecordingAndReplies) {
    const ToolReply reply = testing::runOnLoop(io, callRecordingTool(data, "shops", Json{{"city", "Oslo"}}, standInTools()));
    EXPECT_EQ(reply, (ToolReply{true, "Done — \"Shops\" ran to the end, 1 step.\nRun record: " + data +
                                          "/recordings/shops/runs/run-1/run.json\n\necho: {\"city\":\"Oslo\"}"}));
    ASSERT_EQ(current.plays.size(), 1u);
    EXPECT_FALSE(current.plays[0].dry);
    EXPECT_EQ(current.plays[0].runId, "run-1");
    // A recording with no enabled step is not listed, but a call naming it still plays it.
    const ToolReply dry = testing::runOnLoop(io, callRecordingTool(data, "off", Json{{"dry_run", true}}, standInTools()));
    // The reply has no "Run record" line, and `dry_run` is still among the arguments passed to the
    // player.
    EXPECT_EQ(dry, (ToolReply{true, "Done — \"Off\" ran to the end, 1 step.\n\necho: {\"dry_run\":true}"}));
    EXPECT_TRUE(current.plays[1].dry);
    // The text "true" is not the boolean true, so this call is played as a normal run.
    EXPECT_FALSE(testing::runOnLoop(io, callRecordingTool(data, "off", Json{{"dry_run", "true"}}, standInTools())).text.empty());
    EXPECT_FALSE(current.plays[2].dry);
    // The unknown id is refused before the player is asked, so `plays` stays at three.
    EXPECT_EQ(testing::runOnLoop(io, callRecordingTool(data, "nope", Json::object(), standInTools())),
              (ToolReply{false, "There is no recorded recording called nope."}));
    EXPECT_EQ(current.plays.size(), 3u);
}

TEST_F(RecordingsAsTools, AToolIsNamedOnlyByTheIdItsRecordingIsStoredUnder) {
    // A loader that, like the store's folders, finds "shops" under other spellings of its name.
    RecordingTools lenient = standInTools();
    // This loader returns "shops" whatever it is asked for, so a refusal can come only from
    // comparing the id of the loaded recording with the name in the call.
    lenient.load = [](const std::string&) -> std::optional<Recording> { return stage->recordings.at("shops"); };
    for (const std::string name : {"../shops", "shops/", "./shops", "a/../shops", "sh ops", ""}) {
        EXPECT_EQ(testing::runOnLoop(io, callRecordingTool(data, name, Json{{"city", "Oslo"}}, lenient)),
                  (ToolReply{false, "There is no recorded recording called " + name + "."}));
    }
    EXPECT_TRUE(current.plays.empty());
    // The exact id still works with the same loader, which shows that the names above were refused
    // for their spelling.
    EXPECT_TRUE(testing::runOnLoop(io, callRecordingTool(data, "shops", Json{{"city", "Oslo"}}, lenient)).ok);
    ASSERT_EQ(current.plays.size(), 1u);
    EXPECT_EQ(current.plays[0].recording.id, "shops");
}

TEST_F(RecordingsAsTools, TheBridgeAnswersARealClient) {
    EXPECT_EQ(bridge.address(io.get_executor()), "");  // started, not yet listening
    const std::string address = testing::runOnLoop(io, bridge.start());
    ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;
    EXPECT_EQ(bridge.address(io.get_executor()), address);
    struct stat info {};
    ASSERT_EQ(::stat(bridgeFile(data).c_str(), &info), 0);
    // The mask drops the bits for the file type. What remains must be read and write for the owner
    // alone, because the file holds the token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Json file = Json::parse(testing::readFile(bridgeFile(data)));
    EXPECT_EQ(file["address"], address);
    EXPECT_EQ(file["token"].get<std::string>().size(), 43u);  // 32 bytes in base64url, unpadded

    platform::ChildOptions options;
    options.limit = std::chrono::seconds(60);
    // Memory is measured before the client starts, so the growth computed later covers everything
    // the client sends.
    const std::int64_t residentBefore = residentKiB();
    // The client runs as a child process on the same loop as the bridge, so the bridge can answer
    // while the test waits for it to exit. It is given just the path of the bridge file, and
    // prints what it received as one JSON object.
    const auto outcome = testing::runOnLoop(
        io, platform::runChild("/usr/bin/python3", {std::string(VELKA_BROWSER_TEST_DIR) + "/tools/bridge_client.py", bridgeFile(data)}, options));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const Json seen = Json::parse(outcome.out);

    ASSERT_EQ(seen["list"].size(), 1u);
    EXPECT_EQ(seen["list"][0]["id"], nullptr);
    EXPECT_EQ(seen["list"][0]["ok"], true);
    std::vector<std::string> listed;
    for (const auto& tool : seen["list"][0]["tools"]) listed.push_back(tool["name"]);
    // Over the bridge the tools go by their bare ids, without the `recordings__` prefix that
    // `listRecordingTools` adds.
    EXPECT_EQ(listed, (std::vector<std::string>{"broken", "loader", "shops", "towns"}));
    EXPECT_EQ(seen["list"][0]["tools"][2],
              Json({{"name", "shops"}, {"description", describe(current.recordings["shops"], all())},
                    {"inputSchema", inputSchema(current.recordings["shops"], all())}}));

    EXPECT_EQ(seen["malformed"].size(), 1u);
    EXPECT_EQ(seen["malformed"][0]["id"], "after");

    // A request that cannot be carried out is answered under its own id, so the client can tell
    // which one failed. The last text is the sentence `callRecordingTool` gives for an unknown id,
    // passed on unchanged.
    EXPECT_EQ(seen["errors"], Json::parse(R"([
        {"id": 7, "ok": false, "text": "no recording was named"},
        {"id": 8, "ok": false, "text": "there is no such request as \"run\""},
        {"id": 9, "ok": false, "text": "there is no such request as \"null\""},
        {"id": 10, "ok": false, "text": "no recording was named"},
        {"id": 11, "ok": false, "text": "There is no recorded recording called nope."}])"));

    // Answers are sent as they become ready, not in the order of asking: the delayed play suspends
    // only its own call, and the quick request overtakes it.
    EXPECT_EQ(seen["order"], Json::array({"quick", "slow"}));

    ASSERT_EQ(seen["crlf"].size(), 2u);
    EXPECT_EQ(seen["crlf"][0]["id"], "a");
    // The record is `run-2` because the slow call before it took `run-1`. The second request is a
    // dry run and so names no record.
    EXPECT_EQ(seen["crlf"][0]["text"], "Done — \"Shops\" ran to the end, 1 step.\nRun record: " + data +
                                           "/recordings/shops/runs/run-2/run.json\n\necho: {}");
    EXPECT_EQ(seen["crlf"][1]["text"], "Done — \"Shops\" ran to the end, 1 step.\n\necho: {\"dry_run\":true}");

    // Each refused connection was answered once and then let go.
    EXPECT_EQ(seen["token-ended"], Json::array({true, true, true}));
    EXPECT_EQ(seen["flood-ended"], true);
    const std::int64_t grown = residentKiB() - residentBefore;
    std::cout << "[ figure ] memory grown while a client without the token sent " << seen["flood-sent"] << " bytes: " << grown
              << " KiB\n";
    // Both sides are in KiB, so the limit is 64 MiB. If an answer were queued for each message of
    // a client that does not read them, memory would grow with the amount sent.
    EXPECT_LT(grown, 64 * 1024) << "answers to a refused client were queued";
    ASSERT_EQ(seen["token"].size(), 3u);
    for (const auto& answer : seen["token"]) {
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["text"],
                  "this request does not carry the recordings bridge's token (it is in the bridge file of the data folder), "
                  "so nothing was run");
    }
    // The message thrown in `standInPlay` arrives as the text of a failed answer, so an exception
    // in one play neither ends the bridge nor loses the request's id.
    EXPECT_EQ(seen["failure"], Json::parse(R"([{"id": "fails", "ok": false,
        "text": "Not playing Broken: 60 Facebook actions in the last hour (at most 60)."}])"));
    // These two exchanges must end without any answer, while the request called "fresh" is still
    // served.
    EXPECT_EQ(seen["long"], Json::array());
    EXPECT_EQ(seen["bad-utf8"], Json::array());
    EXPECT_EQ(seen["fresh"], Json::array({"fresh"}));
    // Only the signed calls of a named recording played: slow, a, b and the broken one.
    EXPECT_EQ(current.plays.size(), 4u);
    EXPECT_EQ(testing::runOnLoop(io, bridge.start()), address);  // one server per engine
}

}  // namespace tools_test
}  // namespace velka::browser
