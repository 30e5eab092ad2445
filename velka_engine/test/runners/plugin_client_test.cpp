#include "runners/plugin_client.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "eventually.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "platform/processes.hpp"
#include "runners/runners.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <random>
#include <sstream>

namespace velka {
namespace plugin_client_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace plugin_client;
using namespace boost::asio::experimental::awaitable_operators;
using testing::BoardFolder;
using testing::eventually;
using testing::runOnLoop;
using testing::TempFolder;

const std::string kFakeServer = std::string(VELKA_TEST_DIR) + "/runners/fake_mcp/mcp_server.py";
const std::string kEverything =
    std::string(VELKA_BINARY_DIR) + "/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
constexpr const char* kSecret = "weather-api-key-9931";

// One argument, built outside the coroutines that use it (g++ 12 cannot keep a braced list of
// literals in a coroutine frame).
Json withArg(const std::string& key, const Json& value) { return Json{{key, value}}; }
Launch launchOf(const std::string& program) { return Launch{program, {}, false}; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// A board whose plug-ins are the fake server started in various ways; each start is noted.
class PluginClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_api::loadPlugins(parts.store);
        ASSERT_TRUE(parts.store.vault().setPassphrase("correct horse"));
        env = platform::processEnvironment();
        env["PATH"] = "/usr/bin:/bin";
        env["FAKE_MCP_STARTS"] = work / "starts.txt";
        env.erase("ComSpec");
        // Starting Python or Node can take many seconds on a busy machine: only the tests of the
        // limits themselves keep limits that short.
        parts.plugins.limits.initialize = std::chrono::seconds(120);
        parts.plugins.limits.list = std::chrono::seconds(120);
    }
    void TearDown() override {
        parts.plugins.invalidateTools();
        // Lets the killed children be reaped before the loop goes.
        settle(std::chrono::milliseconds(50));
        parts.plugins.limits = Limits{};
        parts.runners.hooks = {};
        parts.store.vault().giveBack();
    }

    void usePlugins(std::vector<SentPlugin> plugins) { board_api::savePlugins(parts.store, plugins); }
    static SentPlugin fake(std::string id, std::string mode = "normal") {
        return SentPlugin{.plugin = {.id = id, .name = id, .command = "/usr/bin/python3 " + kFakeServer + " " + mode}};
    }

    ToolResult call(const std::string& id, const std::string& tool, Json args = Json::object()) {
        return runOnLoop(io, callTool(parts.runnerParts(), id, tool, std::move(args)));
    }
    std::vector<PluginTool> list(bool force = false) { return runOnLoop(io, listTools(parts.runnerParts(), force)); }
    std::vector<std::string> starts() { return lines(testing::readFile(work / "starts.txt")); }

    // Runs the loop for a while (idle timers, reaping).
    void settle(std::chrono::milliseconds time) {
        runOnLoop(io, [](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, wait);
            co_await timer.async_wait(asio::use_awaitable);
        }(time));
    }
    bool alive(const std::string& pid) { return platform::isProcessAlive(std::stoi(pid)); }
    // Whether every noted start has ended; killed children need no running loop to be gone.
    bool allEnded() {
        return eventually([this] {
            for (const auto& pid : starts())
                if (alive(pid)) return false;
            return true;
        });
    }
    // Runs the loop in short turns until `test` holds, under the events' deadline.
    template <typename Test>
    bool settleUntil(Test test) {
        const auto until = std::chrono::steady_clock::now() + testing::kEventDeadline;
        while (!test() && std::chrono::steady_clock::now() < until) settle(std::chrono::milliseconds(20));
        return test();
    }

    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
    TempFolder work;
    asio::io_context io;
};

// Counts the ticks of a 20 ms timer until `done` holds.
asio::awaitable<int> ticksUntil(std::shared_ptr<bool> done) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    int ticks = 0;
    while (!*done) {
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(asio::use_awaitable);
        ++ticks;
    }
    co_return ticks;
}

asio::awaitable<ToolResult> callThenMark(runners::RunnerParts parts, std::shared_ptr<bool> done) {
    ToolResult result = co_await callTool(parts, std::string("fake"), std::string("flood"), Json::object());
    *done = true;
    co_return result;
}

// The "flood" tool's call, with the ticks the loop gave a timer meanwhile.
asio::awaitable<std::pair<ToolResult, int>> floodedCall(runners::RunnerParts parts) {
    auto done = std::make_shared<bool>(false);
    auto [result, ticks] = co_await (callThenMark(parts, done) && ticksUntil(done));
    co_return std::pair{result, ticks};
}

TEST(PluginCommand, StoredCommandsSplitIntoWords) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"node server.js --stdio", {"node", "server.js", "--stdio"}},
        {"  \"C:\\Program Files\\tool.cmd\"  serve \"two words\" ", {"C:\\Program Files\\tool.cmd", "serve", "two words"}},
        {"python3 \"unclosed", {"python3", "unclosed"}},
        {"a\"b\" \"\" x", {"a\"b", "", "x"}},
        {"", {}},
    };
    for (const auto& [command, words] : cases) EXPECT_EQ(_commandWords(command), words) << command;
}

TEST(PluginCommand, CmdAndBatFilesGoThroughTheCommandInterpreter) {
    testing::EngineSeeingEnvironment machine;
    machine.environment = {};
    EXPECT_EQ(_throughShell("C:\\Program Files\\tool.cmd", {"serve", "say \"hi\""}),
              (Launch{"cmd.exe",
                      {"/d", "/s", "/c", "\"\"C:\\Program Files\\tool.cmd\" \"serve\" \"say \"\"hi\"\"\"\""},
                      true}));
    machine.environment = {{"ComSpec", "C:\\Windows\\cmd.exe"}};
    EXPECT_EQ(_throughShell("D:\\RUN.BAT", {}), (Launch{"C:\\Windows\\cmd.exe", {"/d", "/s", "/c", "\"\"D:\\RUN.BAT\"\""}, true}));
    EXPECT_EQ(_throughShell("/usr/bin/node", {"x.js"}), (Launch{"/usr/bin/node", {"x.js"}, false}));
}

TEST_F(PluginClientTest, LaunchCommandsComeFromTheServerFileOrTheStoredCommand) {
    const auto tools = work / "my tools";
    testing::writeFile(tools + "/run.cmd", "@echo off\n");
    usePlugins({SentPlugin{.plugin = {.id = "weather", .name = "Weather", .command = "node weather.js"}},
                SentPlugin{.plugin = {.id = "winny", .name = "Win", .command = "\"" + tools + "/run.cmd\" serve --stdio"}},
                SentPlugin{.plugin = {.id = "plain", .name = "Plain", .command = " python3  server.py "}},
                SentPlugin{.plugin = {.id = "empty", .name = "Empty", .command = "   "}},
                SentPlugin{.plugin = {.id = "nowhere", .name = "Nowhere", .command = "no-such-program-here x"}}});
    testing::writeFile(layout::pluginFile(board.dir.str(), "weather"), "print('hi')\n");
    env["VELKA_PYTHON"] = " python3 ";

    // A generated server file wins over the stored command and runs with the board's Python.
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "weather"), (Launch{"/usr/bin/python3", {layout::pluginFile(board.dir.str(), "weather")}, false}));
    // A quoted ".cmd" path with a space: the command interpreter, and the long start limit.
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "winny"),
              (Launch{"cmd.exe", {"/d", "/s", "/c", "\"\"" + tools + "/run.cmd\" \"serve\" \"--stdio\"\""}, true}));
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "plain"), (Launch{"/usr/bin/python3", {"server.py"}, false}));
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "empty"), std::nullopt);
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "nowhere"), std::nullopt);
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "ghost"), std::nullopt);
    // The runners' own view of a launch is the plug-in client's.
    EXPECT_EQ(runners::launchCommand(parts.runnerParts(), "plain"), (runners::LaunchCommand{"/usr/bin/python3", {"server.py"}}));

    // Without a Python to run it, a generated server cannot start here.
    env["VELKA_PYTHON"] = "no-python-here";
    EXPECT_EQ(plugin_client::launchCommand(parts.store, "weather"), std::nullopt);

    EXPECT_EQ(resolveCommand("python3"), "/usr/bin/python3");
    EXPECT_EQ(resolveCommand(tools + "/run.cmd"), tools + "/run.cmd");
    EXPECT_EQ(resolveCommand(tools + "/missing.cmd"), std::nullopt);
    EXPECT_EQ(resolveCommand(""), std::nullopt);
}

TEST_F(PluginClientTest, ListsToolsOfEveryPluginAndSkipsOneThatListsBadly) {
    usePlugins({fake("fake"), fake("odd", "bad-description"),
                SentPlugin{.plugin = {.id = "ghost", .name = "Ghost", .command = "no-such-program-here"}}});
    const auto tools = list();
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0], (PluginTool{.name = "fake__echo",
                                    .serverId = "fake",
                                    .toolName = "echo",
                                    .description = "Says the message back",
                                    .inputSchema = Json::parse(R"j({"type":"object","properties":{"message":{"type":"string"}}})j")}));
    EXPECT_EQ(tools[1], (PluginTool{.name = "fake__bare", .serverId = "fake", .toolName = "bare"}));
    EXPECT_EQ(tools[2], (PluginTool{.name = "fake__secret", .serverId = "fake", .toolName = "secret"}));
    EXPECT_EQ(tools[1].toJson(), Json::parse(R"j({"name":"fake__bare","serverId":"fake","toolName":"bare",
        "description":"","inputSchema":{"type":"object"}})j"));
    ASSERT_EQ(board.warned.size(), 1u);
    EXPECT_EQ(board.warned[0].rfind("odd: could not list tools — ", 0), 0u) << board.warned[0];
    EXPECT_NE(board.warned[0].find("description"), std::string::npos) << board.warned[0];
    // The plug-in that listed badly has no session left; the good one stays cached.
    EXPECT_EQ(parts.plugins.cachedIds(), std::vector<std::string>{"fake"});
    EXPECT_EQ(starts().size(), 2u);

    // Within a minute the list is reused and nothing starts, even with every session gone.
    parts.plugins.shutdown();
    EXPECT_EQ(list(), tools);
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_EQ(list(true), tools);
    EXPECT_EQ(starts().size(), 4u);
    // Forgetting the list closes every session.
    parts.plugins.invalidateTools();
    EXPECT_TRUE(parts.plugins.cachedIds().empty());
    EXPECT_EQ(list(), tools);
    EXPECT_EQ(starts().size(), 6u);
}

TEST_F(PluginClientTest, ToolRepliesBecomeOneText) {
    usePlugins({SentPlugin{.plugin = {.id = "fake", .name = "Fake", .command = "/usr/bin/python3 " + kFakeServer, .envName = "WEATHER_KEY"}, .envValue = kSecret}});
    struct Case {
        std::string tool;
        Json args;
        ToolResult result;
    };
    const Case cases[] = {
        {"echo", {{"message", "hello"}}, {true, "echo: hello"}},
        {"mixed", {}, {true, "the chart\n[image]\n[content]"}},
        {"nothing", {}, {true, "(the tool returned nothing)"}},
        {"fails", {}, {false, "the disk is full"}},
        {"refuses", {}, {false, "no such record"}},
        {"refuses-plainly", {}, {false, "the call failed"}},
        {"noise-first", {}, {true, "after the noise"}},
        {"env", {{"name", "WEATHER_KEY"}}, {true, kSecret}},
        {"long-line", {{"mib", 40}}, {true, "after the long line"}},
        {"no-such-tool", {}, {false, "unknown tool no-such-tool"}},
    };
    for (const auto& c : cases) EXPECT_EQ(call("fake", c.tool, c.args), c.result) << c.tool;
    // One process answered them all.
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(call("recordings", "run"), (ToolResult{false, "this machine has no recordings to run"}));
    EXPECT_EQ(call("ghost", "run"), (ToolResult{false, "ghost has no command to run"}));
    EXPECT_EQ((ToolResult{true, "x"}).toJson(), Json::parse(R"j({"ok":true,"text":"x"})j"));
}

TEST_F(PluginClientTest, CallsOnOneSessionAreToldApartByTheirIds) {
    usePlugins({fake("fake")});
    auto both = [](runners::RunnerParts parts) -> asio::awaitable<std::vector<ToolResult>> {
        // Open the session first so both calls share it.
        std::vector<ToolResult> results;
        results.push_back(co_await callTool(parts, std::string("fake"), std::string("echo"), withArg("message", "first")));
        auto [slow, quick] = co_await (callTool(parts, std::string("fake"), std::string("sleep"), withArg("seconds", 0.4)) &&
                                       callTool(parts, std::string("fake"), std::string("echo"), withArg("message", "second")));
        results.push_back(quick);
        results.push_back(slow);
        co_return results;
    };
    const auto results = runOnLoop(io, both(parts.runnerParts()));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], (ToolResult{true, "echo: first"}));
    EXPECT_EQ(results[2], (ToolResult{true, "slept"}));
    EXPECT_EQ(results[1], (ToolResult{true, "echo: second"}));
}

TEST_F(PluginClientTest, AServerThatExitsMidCallIsStartedAgainNextTime) {
    usePlugins({fake("fake")});
    EXPECT_EQ(call("fake", "exit3"), (ToolResult{false, "the server exited with code 3"}));
    EXPECT_TRUE(parts.plugins.cachedIds().empty());
    EXPECT_EQ(call("fake", "echo", {{"message", "again"}}), (ToolResult{true, "echo: again"}));
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(PluginClientTest, StallingAndFloodingServersCostOneSentenceAndTheirProcess) {
    usePlugins({fake("fake")});
    parts.plugins.limits.call = std::chrono::seconds(1);

    EXPECT_EQ(call("fake", "hang"), (ToolResult{false, "tools/call timed out after 1s: waiting for a lock that never comes"}));
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_TRUE(allEnded());

    // A flood of output while the call waits: the loop keeps its timers and the call still
    // ends at its limit.
    const auto [result, ticks] = runOnLoop(io, floodedCall(parts.runnerParts()));
    EXPECT_EQ(result, (ToolResult{false, "tools/call timed out after 1s"}));
    // A loop held by the flood would have let the 20 ms timer fire once at most.
    EXPECT_GE(ticks, 3);
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_TRUE(allEnded());
    EXPECT_TRUE(parts.plugins.cachedIds().empty());

    // And the next call starts the plug-in again (under a limit no busy machine reaches).
    parts.plugins.limits.call = std::chrono::seconds(60);
    EXPECT_EQ(call("fake", "echo", {{"message", "back"}}), (ToolResult{true, "echo: back"}));
}

TEST_F(PluginClientTest, FailuresToStartAreSentences) {
    // The silent server carries the test's folder as an argument of its own, so its process is
    // found even when the limit passed before it could note its start (a busy machine).
    auto mute = fake("mute", "silent-init");
    mute.plugin.command += " \"" + work.str() + "\"";
    usePlugins({mute, fake("dies", "dies-at-start")});
    parts.plugins.limits.initialize = std::chrono::milliseconds(700);
    EXPECT_EQ(call("mute", "echo"), (ToolResult{false, "initialize timed out after 1s"}));
    EXPECT_TRUE(eventually([this] { return platform::processesWithArgument(work.str()).empty(); }))
        << "the silent server outlived its limit";
    EXPECT_LE(starts().size(), 1u);
    EXPECT_TRUE(parts.plugins.cachedIds().empty());

    // A server that exits at once is reported by its exit, well within its limit.
    parts.plugins.limits.initialize = std::chrono::seconds(60);
    EXPECT_EQ(call("dies", "echo"), (ToolResult{false, "the server exited with code 5"}));
    EXPECT_TRUE(parts.plugins.cachedIds().empty());

    testing::writeFile(work / "not-a-program", "text");
    auto start = [](std::string program) -> asio::awaitable<std::string> {
        std::string failure = "started";
        try {
            co_await PluginSession::start(launchOf(program), platform::Environment());
        } catch (const PluginError& error) {
            failure = error.what();
        }
        co_return failure;
    };
    EXPECT_EQ(runOnLoop(io, start("/no/such/server")), "/no/such/server is not installed or not on PATH");
    EXPECT_EQ(runOnLoop(io, start(work / "not-a-program")), work / "not-a-program is not installed or not on PATH");
}

TEST_F(PluginClientTest, AnIdleSessionIsClosedAfterItsTime) {
    usePlugins({fake("fake")});
    // An idle time no test outlasts: a use within it keeps the same process.
    parts.plugins.limits.idle = std::chrono::minutes(10);
    EXPECT_EQ(call("fake", "echo", {{"message", "one"}}).text, "echo: one");
    EXPECT_EQ(parts.plugins.cachedIds(), std::vector<std::string>{"fake"});
    EXPECT_EQ(call("fake", "echo", {{"message", "two"}}).text, "echo: two");
    EXPECT_EQ(parts.plugins.cachedIds(), std::vector<std::string>{"fake"});
    EXPECT_EQ(starts().size(), 1u);
    // The wait starts again at each use: after this one it is half a second, so the session
    // closes long before the ten minutes the previous use started would end.
    parts.plugins.limits.idle = std::chrono::milliseconds(500);
    EXPECT_EQ(call("fake", "echo", {{"message", "three"}}).text, "echo: three");
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_TRUE(settleUntil([this] { return parts.plugins.cachedIds().empty(); }));
    EXPECT_TRUE(allEnded());
}

TEST_F(PluginClientTest, TheSessionSpeaksJsonRpcLineByLine) {
    usePlugins({fake("fake")});
    auto talk = [](runners::RunnerParts parts) -> asio::awaitable<std::vector<std::string>> {
        auto session = co_await openPlugin(parts, std::string("fake"));
        std::vector<std::string> seen;
        // "initialize" took id 1.
        seen.push_back(std::to_string(session->nextId()));
        auto reply = co_await session->send(std::string("nothing/here"), Json::object(), std::chrono::seconds(5));
        seen.push_back(reply.message.value_or("-"));
        // A line naming no waiting request changes nothing.
        session->receive(R"j({"jsonrpc":"2.0","id":99,"result":{}})j");
        auto tools = co_await session->listTools(parts.plugins.limits.list);
        seen.push_back(std::to_string(tools.size()));
        session->close();
        auto late = co_await session->send(std::string("tools/list"), Json::object(), std::chrono::seconds(5));
        seen.push_back(late.message.value_or("-"));
        seen.push_back(session->exited() ? "exited" : "running");
        co_return seen;
    };
    const auto seen = runOnLoop(io, talk(parts.runnerParts()));
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "unknown method", "4", "the server exited with code 137", "exited"}));
}

// A fixed-seed run of calls, failures and resets: every answer is the one the plug-in's rules
// give, and a process starts exactly when no live session is cached.
TEST_F(PluginClientTest, RandomCallsMatchWhatTheRulesSay) {
    usePlugins({fake("fake"), fake("other")});
    std::mt19937 random(29);
    std::map<std::string, bool> live;
    std::size_t expectedStarts = 0;
    for (int step = 0; step < 40; ++step) {
        const std::string id = random() % 2 ? "fake" : "other";
        const int what = static_cast<int>(random() % 6);
        if (what == 5) {
            parts.plugins.invalidateTools();
            live.clear();
            continue;
        }
        if (!live[id]) ++expectedStarts;
        ToolResult expected;
        // Only the hanging call is meant to reach its limit; the others get one no busy
        // machine reaches.
        parts.plugins.limits.call = what == 4 ? std::chrono::milliseconds(600) : std::chrono::milliseconds(60000);
        switch (what) {
            case 0:
            case 1:
                expected = {true, "echo: " + std::to_string(step)};
                EXPECT_EQ(call(id, "echo", {{"message", std::to_string(step)}}), expected) << step;
                live[id] = true;
                break;
            case 2:
                EXPECT_EQ(call(id, "fails"), (ToolResult{false, "the disk is full"})) << step;
                live[id] = true;
                break;
            case 3:
                EXPECT_EQ(call(id, "exit3"), (ToolResult{false, "the server exited with code 3"})) << step;
                live[id] = false;
                break;
            case 4:
                EXPECT_EQ(call(id, "hang"),
                          (ToolResult{false, "tools/call timed out after 1s: waiting for a lock that never comes"}))
                    << step;
                live[id] = false;
                break;
        }
        EXPECT_EQ(starts().size(), expectedStarts) << step;
        std::vector<std::string> cached;
        for (const auto& [name, up] : live)
            if (up) cached.push_back(name);
        EXPECT_EQ(parts.plugins.cachedIds(), cached) << step;
    }
}

// The reference server from npm, installed into the build by scripts/install-deps.
class EverythingServerTest : public PluginClientTest {
protected:
    void SetUp() override {
        if (!fs::exists(kEverything))
            GTEST_SKIP() << "the reference MCP server is not installed at " << kEverything
                         << " (run scripts/install-deps)";
        PluginClientTest::SetUp();
        env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
        usePlugins({SentPlugin{.plugin = {.id = "everything", .name = "Everything", .command = "node " + kEverything + " stdio"}}});
    }
};

TEST_F(EverythingServerTest, ListsAndCallsItsTools) {
    const auto tools = list();
    std::map<std::string, PluginTool> byName;
    for (const auto& tool : tools) byName[tool.name] = tool;
    ASSERT_TRUE(byName.count("everything__echo")) << tools.size();
    EXPECT_EQ(byName["everything__echo"].serverId, "everything");
    EXPECT_EQ(byName["everything__echo"].toolName, "echo");
    EXPECT_EQ(byName["everything__echo"].description, "Echoes back the input string");
    EXPECT_EQ(byName["everything__echo"].inputSchema["properties"]["message"]["type"], "string");
    ASSERT_TRUE(byName.count("everything__get-sum"));

    EXPECT_EQ(call("everything", "echo", {{"message", "hi there"}}), (ToolResult{true, "Echo: hi there"}));
    EXPECT_EQ(call("everything", "get-sum", {{"a", 2}, {"b", 3}}), (ToolResult{true, "The sum of 2 and 3 is 5."}));
    // A call the server refuses is a failed result with its own words, and the session lives on.
    const auto refused = call("everything", "no-such-tool");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("no-such-tool"), std::string::npos) << refused.text;
    EXPECT_EQ(parts.plugins.cachedIds(), std::vector<std::string>{"everything"});
    if (byName.count("everything__get-tiny-image")) {
        const auto image = call("everything", "get-tiny-image");
        EXPECT_TRUE(image.ok);
        EXPECT_NE(image.text.find("[image]"), std::string::npos) << image.text;
    }
}

}  // namespace plugin_client_test
}  // namespace velka
