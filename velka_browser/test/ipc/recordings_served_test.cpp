// The recording operations as a board client meets them: velka-server holding a board on a
// temporary folder, headless Chromium on a loopback site, and a client on Python's own
// WebSocket library. A recording made from real clicks, a dry and a real run, the refusals, the
// events each request publishes and the screenshots a client may read.
#include "devtools/cdp.hpp"
#include "engine_chrome.hpp"
#include "platform/platform.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include "engine_port.hpp"
#include "real_chrome.hpp"
#include "recorded_page.hpp"

#include <filesystem>
#include <set>
#include <sstream>

namespace velka::browser {
namespace recordings_served_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::readFile;
using testing::writeFile;

constexpr const char* kFormPage = R"(<title>Form</title>
<input id="q" name="q" placeholder="Search for"> <button id="go">Go</button>
<p id="out">Nothing yet</p>
<script>
  document.getElementById('go').addEventListener('click', () => { document.getElementById('out').textContent = 'went'; });
</script>)";

const char* const kAccountRefusal =
    "cli.claude-code.token holds the key of an AI account, which is never typed into a site, so the recording was not "
    "run. Choose the site's own password for that step.";

// What the client printed, one JSON value a line.
std::vector<Json> linesOf(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (auto value = tryParseJson(line)) lines.push_back(std::move(*value));
    return lines;
}

using testing::recordedTab;

asio::awaitable<void> typeAndClick(std::string form) {
    const auto tab = co_await recordedTab(form);
    co_await testing::click(tab, "#q");
    co_await testing::typeText(tab, "shoes");
    co_await testing::click(tab, "#go");
    co_await disconnect();
}

class RecordingsServed : public testing::RealChrome {
protected:
    void SetUp() override {
        RealChrome::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists("/usr/bin/python3") || testing::runChild("/usr/bin/python3", {"-c", "import websockets"}, {{"PATH", "/usr/bin:/bin"}}).exitCode != 0)
            GTEST_SKIP() << "Python's websockets library is not installed here (scripts/install-deps installs python3-websockets)";
        writeFile(folder / "site/form.html", kFormPage);
        form = origin + "/form.html";
        data = fs::weakly_canonical(fs::path(folder.str()) / "board").string();
        fs::create_directories(folder / "home");
        auto serverEnvironment = platform::environment();
        serverEnvironment["VELKA_MACHINE_ID"] = "desk";
        serverEnvironment["HOME"] = folder / "home";
        serverEnvironment["VELKA_OLLAMA_URL"] = "http://127.0.0.1:9";
        serverEnvironment["TZ"] = "UTC";
        // Chrome's answers may take many times their usual time on a busy machine.
        serverEnvironment["VELKA_CDP_LIMIT_MS"] = "120000";
        server = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", data, "--port", "0"}, serverEnvironment);
        port = testing::portOf(*server);
        ASSERT_NE(port, "") << server->soFar().err;
        // The test looks at the server's Chrome; it never starts one of its own.
        environment.set("VELKA_CDP_URL", "http://127.0.0.1:" + *platform::env("VELKA_CHROME_PORT"));
    }

    std::unique_ptr<Child> client(const Json& plan) {
        return std::make_unique<Child>("/usr/bin/python3",
                                       std::vector<std::string>{"-u", std::string(VELKA_BROWSER_TEST_DIR) + "/ipc/recordings_client.py",
                                                                port, plan.dump()},
                                       std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    }

    std::string form;
    std::string data;
    std::string port;
    std::unique_ptr<Child> server;
};

Json request(const std::string& op, Json args) { return Json::array({op, std::move(args)}); }
Json answerOf(int number) { return Json{{"$answer", number}}; }

// The answer to the n-th request of the plan.
const Json& answer(const std::vector<Json>& lines, int number) {
    for (const auto& line : lines)
        if (line.is_object() && line.contains("res") && line["res"] == number) return line;
    static const Json none;
    return none;
}

TEST_F(RecordingsServed, ARecordingIsMadeRunAndRefusedThroughTheBoardsRequests) {
    const std::string clicked = folder / "clicked";
    Json broken = Json::parse(R"({"id": "broken", "name": "Broken", "seed": false, "steps": [
        {"id": "s1", "action": "load", "into": "rows", "file": {"value": "lists/missing.json"}}]})");
    broken["startUrl"] = origin + "/shop/a.html";
    Json sneaky = broken;
    sneaky["id"] = "sneaky";
    sneaky["steps"] = Json::parse(R"([{"id": "s1", "action": "type", "text": {"value": "", "secret": "cli.claude-code.token"}}])");

    const Json plan = Json::array({
        request("recordings:record-start", {"Shop visit", form}),  // 1
        request("recordings:record-start", {"Again", form}),       // 2
        request("recordings:record-one", {""}),                    // 3
        Json{{"until", clicked}},
        request("recordings:record-state", Json::array()),                      // 4
        request("recordings:record-stop", Json::array()),                       // 5
        request("recordings:record-pause", Json::array()),                      // 6
        request("recordings:list", Json::array()),                              // 7
        request("recordings:load", {"shop_visit"}),                             // 8
        request("recordings:run", {answerOf(5), Json::object(), true}),         // 9
        request("recordings:runs", {"shop_visit"}),                             // 10
        request("recordings:run", {answerOf(5), Json::object(), false}),        // 11
        request("recordings:runs", {"shop_visit"}),                             // 12
        request("recordings:save", {broken}),                                   // 13
        request("recordings:run", {broken, Json::object(), false}),             // 14
        request("recordings:peek-file", {Json::object()}),                      // 15
        request("recordings:set-secret", {answerOf(5), "s1", "provider.openai"}),  // 16
        request("recordings:run", {sneaky, Json::object(), true}),              // 17
        request("recordings:screenshot", {"shop_visit", "../broken/recording.json"}),  // 18
        request("recordings:screenshot", {"shop_visit", "out.png"}),            // 19
        request("recordings:screenshot", {"shop_visit", "screenshots/s1.png"}),  // 20
        request("recordings:chrome-state", Json::array()),                      // 21
    });
    auto peer = client(plan);
    ASSERT_TRUE(peer->waitForOutput("\"res\": 1,")) << peer->soFar().err << server->soFar().err;
    // Without a started recording no tab will ever show the form: say why at once.
    ASSERT_NE(peer->soFar().out.find(R"("res": 1, "op": "recordings:record-start", "ok": true)"), std::string::npos)
        << peer->soFar().out << server->soFar().err;
    run(typeAndClick(form));
    ASSERT_TRUE(peer->waitForOutput("\"action\": \"click\"")) << peer->soFar().out << server->soFar().err;
    // The typing is a step once the field loses the focus to the button: a busy machine may send
    // it well after the first click (the one into the field), and the stop must come after it.
    ASSERT_TRUE(peer->waitForOutput("\"action\": \"type\"")) << peer->soFar().out << server->soFar().err;
    // A link out of the recording's folder, made once the folder is there.
    writeFile(folder / "outside.png", "\x89PNG outside");
    fs::create_symlink(folder / "outside.png", data + "/recordings/shop_visit/out.png");
    writeFile(clicked, "");
    const auto result = peer->finish();
    ASSERT_EQ(result.exitCode, 0) << result.err << server->soFar().err;
    const std::vector<Json> lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());

    // The welcome lists every recording operation.
    ASSERT_TRUE(lines[0].contains("operations"));
    std::set<std::string> offered;
    for (const auto& name : lines[0]["operations"])
        if (name.get<std::string>().rfind("recordings:", 0) == 0) offered.insert(name.get<std::string>());
    EXPECT_EQ(offered.size(), 35u);

    EXPECT_EQ(answer(lines, 1)["value"]["recording"], true) << answer(lines, 1).dump();
    EXPECT_EQ(answer(lines, 2)["error"], "A recording is already running.");
    EXPECT_EQ(answer(lines, 3)["error"], "Stop the recording first.");
    EXPECT_EQ(answer(lines, 4)["value"]["recording"], true);
    const Json saved = answer(lines, 5)["value"];
    ASSERT_TRUE(saved.is_object()) << answer(lines, 5).dump();
    EXPECT_EQ(saved["id"], "shop_visit");
    EXPECT_EQ(answer(lines, 6)["error"], "Nothing is being recorded.");
    EXPECT_EQ(answer(lines, 8)["value"], saved);

    // Steps arrived as they were recorded, and the stop as its own event.
    std::vector<Json> recorded;
    std::vector<Json> progress;
    std::vector<std::string> changed;
    for (const auto& line : lines) {
        if (!line.is_object() || !line.contains("ev")) continue;
        if (line["ev"] == "recordings:recorded") recorded.push_back(line["payload"]);
        if (line["ev"] == "recordings:progress") progress.push_back(line["payload"]);
        if (line["ev"] == "board:changed" && line["payload"]["family"] == "recordings")
            changed.push_back(line["payload"]["op"].get<std::string>());
    }
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(),
                            [](const Json& e) { return e["kind"] == "step" && e["step"]["action"] == "type"; }));
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [](const Json& e) { return e["kind"] == "stopped"; }));

    // A dry run answers a record like a real one, keeps no run file, and tells its progress
    // under "dry" as a real run does.
    const Json dry = answer(lines, 9)["value"];
    const Json real = answer(lines, 11)["value"];
    EXPECT_EQ(dry["ok"], true) << dry.dump();
    EXPECT_EQ(dry["record"]["ok"], true) << dry.dump();
    EXPECT_EQ(real["ok"], true) << real.dump();
    EXPECT_EQ(real["record"]["ok"], true) << real.dump();
    EXPECT_EQ(answer(lines, 10)["value"], Json::array());
    ASSERT_EQ(answer(lines, 12)["value"].size(), 1u) << answer(lines, 12).dump();
    EXPECT_EQ(answer(lines, 12)["value"][0]["runId"], real["record"]["runId"]);
    const std::size_t steps = saved["steps"].size();
    const auto toldFor = [&progress](const std::string& id) {
        return static_cast<std::size_t>(std::count_if(progress.begin(), progress.end(), [&id](const Json& e) { return e["recordingId"] == id; }));
    };
    EXPECT_EQ(toldFor("shop_visit"), 2 * steps) << dumpCompact(Json(progress));
    EXPECT_EQ(toldFor("broken"), 1u) << dumpCompact(Json(progress));
    for (const auto& told : progress) {
        EXPECT_EQ(told["runId"], "dry");
        if (told["progress"]["screenshot"].is_string())
            EXPECT_EQ(told["progress"]["screenshot"].get<std::string>().rfind("/", 0), 0u) << told.dump();
    }
    const std::string realRun = data + "/recordings/shop_visit/runs/" + real["record"]["runId"].get<std::string>();
    EXPECT_TRUE(fs::exists(realRun + "/run.json"));
    std::size_t runFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data + "/recordings/shop_visit/runs"))
        if (entry.path().filename() == "run.json") ++runFiles;
    EXPECT_EQ(runFiles, 1u);

    // A recording that fails is still answered "ok": the failure is in its record.
    const Json failed = answer(lines, 14)["value"];
    EXPECT_EQ(failed["ok"], true) << failed.dump();
    EXPECT_EQ(failed["record"]["ok"], false) << failed.dump();
    EXPECT_EQ(failed["record"]["failedStepId"], "s1") << failed.dump();
    EXPECT_TRUE(fs::exists(data + "/recordings/broken/runs/" + failed["record"]["runId"].get<std::string>() + "/run.json"));

    EXPECT_EQ(answer(lines, 15)["value"], (Json{{"ok", false}, {"error", "No file was named."}}));
    EXPECT_EQ(answer(lines, 16)["error"],
              "provider.openai holds the key of an AI account, which is never typed into a site: choose the site's own password.");
    EXPECT_EQ(answer(lines, 17)["value"], (Json{{"ok", false}, {"error", kAccountRefusal}}));
    EXPECT_EQ(answer(lines, 18)["value"], "");
    EXPECT_EQ(answer(lines, 19)["value"], "");
    EXPECT_EQ(answer(lines, 20)["value"].get<std::string>().rfind("data:image/png;base64,iVBOR", 0), 0u);
    EXPECT_TRUE(answer(lines, 21)["value"].contains("ready"));

    // Every request answered, refusals included, told the board it changed, except those that
    // only read; the failed ones told nothing.
    const std::set<std::string> reading = {"recordings:list",      "recordings:load",      "recordings:record-state",
                                           "recordings:runs",      "recordings:peek-file", "recordings:screenshot",
                                           "recordings:chrome-state"};
    std::vector<std::string> expected;
    for (int number = 1; number <= 21; ++number) {
        const Json& line = answer(lines, number);
        if (line["ok"] == true && !reading.contains(line["op"].get<std::string>()))
            expected.push_back(line["op"].get<std::string>());
    }
    EXPECT_EQ(changed, expected);

    // The recordings bridge was started with the board.
    EXPECT_TRUE(fs::exists(data + "/.recordings-bridge.json"));
}

// A loopback site of its own on a port of its own, its request log on standard output.
std::unique_ptr<Child> siteOn(const std::string& folder, std::string& origin) {
    auto site = std::make_unique<Child>(
        "/bin/sh", std::vector<std::string>{"-c", "exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory \"$0\" 2>&1", folder},
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    if (!site->waitForOutput(") ...")) return site;
    const std::string out = site->soFar().out;
    const auto at = out.find(" port ") + 6;
    origin = "http://127.0.0.1:" + out.substr(at, out.find(' ', at) - at);
    return site;
}

// A field that tells its site every value typed into it.
constexpr const char* kAccountPage = R"(<title>Account</title>
<input id="word" autocomplete="off">
<script>
  document.getElementById('word').addEventListener('input', (e) => fetch('/typed?v=' + encodeURIComponent(e.target.value)));
</script>)";

// A recording whose one step types the vault's "script.bank.word", recorded on `recordedOn`,
// played from `startUrl`.
Json typingThePassword(const std::string& id, const std::string& recordedOn, const std::string& startUrl) {
    Json recording = Json::parse(R"({"name": "Sign in", "seed": false, "steps": [{"id": "s1", "action": "type",
        "text": {"value": "", "secret": "script.bank.word"}, "targets": [{"kind": "css", "value": "#word", "matched": 1}]}]})");
    recording["id"] = id;
    recording["startUrl"] = startUrl;
    recording["steps"][0]["url"] = recordedOn;
    return recording;
}

TEST_F(RecordingsServed, APasswordRecordedOnOneSiteIsNotTypedOnAnotherPortOfTheSameHost) {
    std::string bank;
    std::string other;
    writeFile(folder / "bank/account.html", kAccountPage);
    writeFile(folder / "other/account.html", kAccountPage);
    auto bankSite = siteOn(folder / "bank", bank);
    auto otherSite = siteOn(folder / "other", other);
    ASSERT_FALSE(bank.empty() || other.empty()) << bankSite->soFar().out << otherSite->soFar().out;

    const Json plan = Json::array({
        request("vault:set-passphrase", {"a passphrase for the test"}),                                          // 1
        request("scripts:set-secret", {"script.bank.word", "hunter2"}),                                         // 2
        request("recordings:save", {typingThePassword("elsewhere", bank + "/account.html", other + "/account.html")}),  // 3
        request("recordings:run", {answerOf(3), Json::object(), true}),                                         // 4
        request("recordings:save", {typingThePassword("at_home", bank + "/account.html", bank + "/account.html")}),     // 5
        request("recordings:run", {answerOf(5), Json::object(), true}),                                         // 6
    });
    auto peer = client(plan);
    const auto result = peer->finish();
    ASSERT_EQ(result.exitCode, 0) << result.err << server->soFar().err;
    const std::vector<Json> lines = linesOf(result.out);
    ASSERT_EQ(answer(lines, 1)["value"], true) << answer(lines, 1).dump();
    ASSERT_EQ(answer(lines, 2)["value"], true) << answer(lines, 2).dump();

    const Json refused = answer(lines, 4)["value"]["record"];
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["failedStepId"], "s1") << refused.dump();
    const std::string sentence =
        "this step types a password kept for " + bank + ", and the page is on " + other + ", so it was not typed";
    EXPECT_NE(refused.value("error", std::string()).find(sentence), std::string::npos) << refused.dump();
    // On its own site the same step types it: the refusal above is the port's doing.
    const Json typed = answer(lines, 6)["value"]["record"];
    EXPECT_EQ(typed["ok"], true) << typed.dump();
    ASSERT_TRUE(bankSite->waitForOutput("GET /typed?v=hunter2 ")) << bankSite->soFar().out;

    // The other site heard nothing typed: its log up to a last request of the test's own.
    testing::runChild("/usr/bin/python3", {"-c", "import urllib.request, sys\ntry: urllib.request.urlopen(sys.argv[1])\nexcept Exception: pass", other + "/end-of-test"},
                      {{"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(otherSite->waitForOutput("/end-of-test")) << otherSite->soFar().out;
    EXPECT_EQ(otherSite->soFar().out.find("/typed"), std::string::npos) << otherSite->soFar().out;
    // No frame the client received, progress events included, holds the value.
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
}

}  // namespace recordings_served_test
}  // namespace velka::browser
