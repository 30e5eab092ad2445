// The scripts shim: the board's scripts as tools over the Model Context Protocol. Driven in
// process line by line, and as `velka-server --scripts-plugin` by the protocol SDK's own stdio
// client and by raw bytes (bad lines, end of input, a stop signal).
#include "scripts/scripts_shim.hpp"

#include "child_process.hpp"
#include "eventually.hpp"
#include "loop_runner.hpp"
#include "scripts/scripts_exec.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velka::testing {
namespace scripts_shim_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using scripts_shim::Shim;

const std::string kSecret = "tok-secret-value-4411";

// Prints the token (so it lands in the run's log), then answers with the word it was given.
const std::string kEcho = R"(import json, os, sys
params = json.load(sys.stdin)["params"]
print("token is", os.environ.get("TOKEN"))
with open(os.path.join(os.environ["VELKA_RUN_DIR"], "result.json"), "w") as f:
    json.dump({"ok": True, "summary": "said " + params.get("word", "") + (" with its token" if os.environ.get("TOKEN") else "")}, f)
)";

// Notes its process id, then takes its time.
const std::string kSlow = R"(import json, os, sys, time
# The pid file appears whole: a client that waits for it to exist must not read it empty.
with open(os.environ["PID_FILE"] + ".part", "w") as f:
    f.write(str(os.getpid()))
os.replace(os.environ["PID_FILE"] + ".part", os.environ["PID_FILE"])
# Where another run must have finished first: a busy machine may start that one late.
if os.environ.get("AFTER"):
    for _ in range(2400):
        if os.path.exists(os.environ["AFTER"]):
            break
        time.sleep(0.05)
time.sleep(float(os.environ.get("SLEEP", "1.5")))
with open(os.path.join(os.environ["VELKA_RUN_DIR"], "result.json"), "w") as f:
    json.dump({"ok": True, "summary": "slept"}, f)
)";

// Reads the kernel's status file for the process. A process with no readable status counts as
// gone, and so does a pid of zero or less, which is what `pidIn` gives when it found no number.
bool alive(int pid) {
    if (pid <= 0) return false;
    // A zombie is gone for this purpose: its parent has not reaped it yet.
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    // The state line reads like "State:", a tab, then a letter, so the tab is part of what is
    // searched for.
    return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

// Gives each test a fresh data folder with four scripts and the variables a shim is started with.
// The in-process tests hand `environment` to a `Shim`, the others to a child process, so both
// kinds see the same board.
class ShimServing : public ::testing::Test {
protected:
    void SetUp() override {
        // `env` names the secret the script wants in TOKEN. The value itself comes from
        // VELKA_SCRIPT_SECRETS below, keyed by script id and then by variable, so the two must
        // agree on "echo" and "TOKEN".
        script("echo", Json{{"name", "Echo"}, {"description", "Says a word"}, {"env", {{"TOKEN", "script.echo.token"}}},
                            {"params", {{{"name", "word"}, {"type", "string"}, {"required", true}}}}},
               kEcho);
        script("slow", Json{{"name", "Slow"}, {"setEnv", {{"PID_FILE", data / "slow.pid"}}}}, kSlow);
        // Same code as "slow", but 60 seconds long: the stop test needs a script that is surely
        // still running when the signal comes.
        script("hang", Json{{"name", "Hang"}, {"setEnv", {{"PID_FILE", data / "hang.pid"}, {"SLEEP", "60"}}}}, kSlow);
        script("browse", Json{{"name", "Browse"}, {"browser", true}}, "print(1)\n");
        environment = {{"PATH", "/usr/bin:/bin"},
                       {"HOME", data.str()},
                       {"VELKA_DATA", data.str()},
                       {"VELKA_PYTHON", "/usr/bin/python3"},
                       {"VELKA_SCRIPT_SECRETS", dumpCompact(Json{{"echo", {{"TOKEN", kSecret}}}})}};
    }
    void script(const std::string& id, const Json& manifest, const std::string& code) {
        writeFile(data / ("scripts/" + id + "/script.json"), dumpCompact(manifest));
        writeFile(data / ("scripts/" + id + "/main.py"), code);
    }
    // Adds to the variables a script's runs are given.
    void rewriteEnvironment(const std::string& id, const std::map<std::string, std::string>& variables) {
        const std::string file = data / ("scripts/" + id + "/script.json");
        // The manifest is read back and merged, so variables not named here stay as SetUp wrote
        // them and those named are replaced. Call this before the script is run.
        Json manifest = Json::parse(readFile(file));
        for (const auto& [name, value] : variables) manifest["setEnv"][name] = value;
        writeFile(file, dumpCompact(manifest));
    }
    // `std::stoi` throws on empty text or text that starts with no number. That becomes 0, so a
    // test that needs a real pid must check for more than 0 first.
    int pidIn(const std::string& file) {
        try {
            return std::stoi(readFile(file));
        } catch (...) {
            return 0;
        }
    }

    TempFolder data;
    // A test may change this before serving, as the one without a data folder does.
    std::map<std::string, std::string> environment;
};

// ---- in process ----

struct Feed {
    std::deque<std::string> lines;
    // Waited once, after the last line has been taken and before the end of input is reported.
    // Zero means the end follows at once.
    std::chrono::milliseconds pauseBeforeEnd{0};
};

// Plays the shim's input: one line per call, then no value for the end of input. The feed is held
// by pointer, so it must outlive the coroutine.
asio::awaitable<std::optional<std::string>> nextFrom(Feed* feed) {
    if (feed->lines.empty()) {
        if (feed->pauseBeforeEnd.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, feed->pauseBeforeEnd);
            co_await timer.async_wait(asio::use_awaitable);
            // Cleared so that a further call after the end answers without waiting again.
            feed->pauseBeforeEnd = std::chrono::milliseconds(0);
        }
        co_return std::nullopt;
    }
    // The text is moved out before `pop_front`, which destroys the element it was in.
    std::string line = std::move(feed->lines.front());
    feed->lines.pop_front();
    co_return line;
}

// Serves the lines to their end; the answers in the order they were written, each also shown to
// `onAnswer` as it is written.
std::vector<Json> served(const platform::Environment& environment, std::vector<std::string> lines,
                         std::function<void(const Json&)> onAnswer = {}) {
    Feed feed{.lines = {lines.begin(), lines.end()}};
    std::vector<Json> answers;
    // The shim holds only a pointer to the runner, so the runner is declared before it and is
    // destroyed after it.
    ScriptRunner runner;
    Shim shim{.environment = environment,
              .write =
                  [&answers, &onAnswer](std::string_view line) {
                      EXPECT_TRUE(line.ends_with("\n"));
                      // One write must be exactly one line. For "{}\n" the first newline is at 2
                      // and the size is 3, so an earlier newline inside the JSON would fail here.
                      EXPECT_EQ(line.find('\n'), line.size() - 1);
                      answers.push_back(Json::parse(line));
                      // Runs inside the write, so a file that `onAnswer` creates is there before
                      // the shim goes on.
                      if (onAnswer) onAnswer(answers.back());
                  },
              .runner = &runner};
    // Declared last so it is destroyed first: a coroutine still parked on it refers to the feed,
    // the shim and the answers above.
    asio::io_context io;
    // The lambda is not a coroutine itself. It only calls `nextFrom`, whose frame keeps its own
    // copy of the pointer, so nothing suspended depends on the lambda's capture.
    runOnLoop(io, scripts_shim::serve(shim, [&feed] { return nextFrom(&feed); }));
    return answers;
}

// The first answer with this id, or null. Ids are compared as JSON, so the number 1 does not match
// the string "1".
Json byId(const std::vector<Json>& answers, const Json& id) {
    for (const auto& answer : answers)
        if (answer.contains("id") && answer["id"] == id) return answer;
    return nullptr;
}

TEST_F(ShimServing, AnswersRequestsSkipsNotificationsAndAnswersBadLinesWithoutStopping) {
    const std::vector<Json> answers = served(
        environment,
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":"1","method":"ping"})",
         "", "   ", "\xff\xfe{\"id\":9}", "not json at all", "[1,2]",
         R"({"jsonrpc":"2.0","id":2,"method":"ping"})", R"({"id":3,"method":"tools/list","params":"ignored"})",
         R"({"id":4,"method":"resources/list"})", R"({"id":5,"method":"tools/call","params":{"name":"nope"}})",
         R"({"id":6,"method":"tools/call","params":{"arguments":{}}})", R"({"id":7.5,"method":"ping"})"});
    ASSERT_EQ(answers.size(), 10u);
    // The unreadable lines in the order they came, each answered without an id.
    std::vector<Json> unreadable;
    for (const auto& answer : answers)
        if (answer["id"].is_null()) unreadable.push_back(answer);
    ASSERT_EQ(unreadable.size(), 3u);
    // The encoding is checked before the JSON: the bytes ff and fe occur nowhere in UTF-8, so this
    // line is refused for them, and the id inside it is not used.
    EXPECT_EQ(unreadable[0], Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not valid UTF-8"}})"));
    EXPECT_EQ(unreadable[1], Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not JSON"}})"));
    // "[1,2]" parses, so it gets the code for an invalid request instead of the one for a parse
    // error.
    EXPECT_EQ(unreadable[2], Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the line is not a JSON-RPC request object"}})"));
    EXPECT_EQ(byId(answers, 1), Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",
        "capabilities":{"tools":{}},"serverInfo":{"name":"scripts","version":"0.1.0"}}})"));
    EXPECT_EQ(byId(answers, 2), Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
    std::vector<std::string> names;
    // Listed although the request's `params` was a string and not an object.
    const Json tools = byId(answers, 3)["result"]["tools"];
    for (const auto& tool : tools) names.push_back(tool["name"]);
    // Sorted by name, not in the order SetUp wrote them. The checks that look at index 1 for
    // "echo" rely on this.
    EXPECT_EQ(names, (std::vector<std::string>{"browse", "echo", "hang", "slow"})) << byId(answers, 3);
    EXPECT_EQ(byId(answers, 3)["result"]["tools"][1]["inputSchema"]["type"], "object");
    EXPECT_EQ(byId(answers, 4), Json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":"there is no such method as resources/list"}})"));
    EXPECT_EQ(byId(answers, 5)["error"]["message"], "there is no script called nope");
    // A call that leaves out the name is answered like one for an unknown script, with nothing
    // after the last space.
    EXPECT_EQ(byId(answers, 6)["error"]["message"], "there is no script called ");
    // An id need not be a whole number; it comes back as it was sent.
    EXPECT_EQ(byId(answers, 7.5)["result"], Json::object());
    // Keys in the protocol's order.
    EXPECT_EQ(scripts_shim::sayLine(Json{{"id", 3}, {"result", Json::object()}}), "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
}

TEST_F(ShimServing, WithoutADataFolderThereAreNoTools) {
    // Must happen before `served`, which copies the variables into the shim. A missing folder then
    // gives an empty list, not an error.
    environment.erase("VELKA_DATA");
    const auto answers = served(environment, {R"({"id":1,"method":"tools/list"})", R"({"id":2,"method":"tools/call","params":{"name":"echo"}})"});
    EXPECT_EQ(byId(answers, 1)["result"], Json::parse(R"({"tools":[]})"));
    EXPECT_EQ(byId(answers, 2)["error"]["message"], "there is no script called echo");
}

// A slow call does not hold up the others, the end of input waits for it, and a second call
// of a busy script is a halted answer, not an error.
TEST_F(ShimServing, CallsRunConcurrentlyAndTheEndOfInputWaitsForThem) {
    // The slow call ends only once every other call is answered, however late a busy machine
    // runs them: calls that waited for each other would never end.
    const std::string othersAnswered = data / "others.answered";
    // SLEEP is 0 so that only the marker file holds the script back. The script looks for it 2400
    // times, 0.05 seconds apart, so it gives up after about 120 seconds and finishes anyway.
    rewriteEnvironment("slow", {{"PID_FILE", data / "slow.pid"}, {"AFTER", othersAnswered}, {"SLEEP", "0"}});
    int others = 0;
    const auto answers = served(environment,
                                {R"({"id":1,"method":"tools/call","params":{"name":"slow"}})",
                                 R"({"id":2,"method":"tools/call","params":{"name":"slow"}})",
                                 R"({"id":3,"method":"tools/call","params":{"name":"echo","arguments":{"word":"hi"}}})",
                                 R"({"id":4,"method":"tools/call","params":{"name":"browse","arguments":[1]}})",
                                 R"({"id":5,"method":"ping"})"},
                                [&](const Json& answer) {
                                    // Answers 2, 3, 4 and 5 are counted, and the fourth creates
                                    // the marker that releases the slow script. The id is tested
                                    // first, so the slow call's own answer is not counted.
                                    if (answer["id"] != 1 && ++others == 4) writeFile(othersAnswered, "");
                                });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers.back()["id"], 1) << "the slow call answers last";
    EXPECT_EQ(byId(answers, 1)["result"]["isError"], false);
    EXPECT_TRUE(byId(answers, 1)["result"]["content"][0]["text"].get<std::string>().starts_with("OK: slept")) << byId(answers, 1);
    // Request 2 names the script that request 1 is still running, since that run cannot end before
    // this answer is written.
    const Json busy = byId(answers, 2)["result"];
    EXPECT_EQ(busy["isError"], false);
    EXPECT_TRUE(busy["content"][0]["text"].get<std::string>().starts_with("HALTED: Slow is busy")) << busy;
    EXPECT_EQ(byId(answers, 3)["result"]["content"][0]["type"], "text");
    EXPECT_TRUE(byId(answers, 3)["result"]["content"][0]["text"].get<std::string>().starts_with("OK: said hi with its token"));
    // A script that cannot run is still a result, with `isError` set, and not a protocol error.
    // Its `arguments` was an array, which did not turn the answer into one either.
    const Json browser = byId(answers, 4)["result"];
    EXPECT_EQ(browser["isError"], true);
    EXPECT_TRUE(browser["content"][0]["text"].get<std::string>().starts_with(
        "FAILED: Browse works in the board's browser, which only its card can lend it"));
    EXPECT_FALSE(alive(pidIn(data / "slow.pid")));
}

TEST_F(ShimServing, EachScriptGetsOnlyItsOwnPartOfTheSecrets) {
    struct Case {
        // No value leaves the variable unset, which is a different case from text that cannot be
        // used.
        std::optional<std::string> variable;
        std::map<std::string, std::string> echo;
    };
    // Unusable text, or a part that is not an object, gives no secrets instead of throwing. In the
    // last case only A is kept: B is a number, C is null, and D belongs to another script.
    const Case cases[] = {
        {std::nullopt, {}},
        {"not json", {}},
        {"[1]", {}},
        {R"({"echo":"x"})", {}},
        {R"({"echo":{"A":"1","B":2,"C":null},"other":{"D":"4"}})", {{"A", "1"}}},
    };
    for (const auto& each : cases) {
        Shim shim;
        if (each.variable) shim.environment["VELKA_SCRIPT_SECRETS"] = *each.variable;
        EXPECT_EQ(scripts_shim::secretsFor(shim, "echo"), each.echo) << each.variable.value_or("(unset)");
    }
}

// ---- velka-server --scripts-plugin, from outside ----

const std::string kClient = std::string(VELKA_TEST_DIR) + "/scripts/shim_client.cjs";
// Passed to the client as its first argument, and looked into by the SDK test to decide whether it
// can run.
const std::string kModules = std::string(VELKA_BINARY_DIR) + "/mcp/node_modules";

// Runs the node client against the server program and reads its whole standard output as one JSON
// value. A failing exit or other output marks the test as failed and, where it does not parse,
// gives null.
Json clientSaw(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments) {
    // The order is fixed: client script, modules folder, server program, then the mode ("sdk" or
    // "raw") with what that mode needs.
    std::vector<std::string> all{kClient, kModules, VELKA_SERVER_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ChildResult result = runChild("/usr/bin/node", all, environment);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto parsed = tryParseJson(result.out);
    EXPECT_TRUE(parsed) << result.out << result.err;
    return parsed ? *parsed : Json(nullptr);
}

TEST_F(ShimServing, TheProtocolSdksClientListsAndRunsTheScripts) {
    const std::string sdk = kModules + "/@modelcontextprotocol/sdk/package.json";
    if (!fs::exists(sdk))
        GTEST_SKIP() << "the protocol SDK is not installed at " << fs::path(sdk).parent_path().string()
                     << " (run scripts/install-deps)";
    // The slow call ends only after the client has the quick one's answer, however late a busy
    // machine runs either: calls that waited for each other would never end.
    auto withMarker = environment;
    withMarker["FAST_ANSWERED"] = data / "fast.answered";
    // AFTER must be the same path as FAST_ANSWERED above: the client is told of it by one name and
    // the script waits for it by the other. SLEEP is not set, so the script still takes its
    // default 1.5 seconds once the file is there.
    rewriteEnvironment("slow", {{"PID_FILE", data / "slow.pid"}, {"AFTER", data / "fast.answered"}});
    const Json saw = clientSaw(withMarker, {"sdk"});
    // Stops here on a failed client, because the checks below read keys its report might then
    // lack.
    ASSERT_FALSE(saw.contains("failed")) << saw.dump();
    EXPECT_EQ(saw["server"], Json::parse(R"({"name":"scripts","version":"0.1.0"})"));
    EXPECT_EQ(saw["capabilities"], Json::parse(R"({"tools":{}})"));
    EXPECT_EQ(saw["ping"], Json::object());
    std::vector<std::string> names;
    for (const auto& tool : saw["tools"]) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"browse", "echo", "hang", "slow"}));
    EXPECT_EQ(saw["tools"][1]["description"].get<std::string>().find("Says a word") != std::string::npos, true) << saw["tools"][1];
    // The manifest marks the parameter itself as required; the schema lists the required names
    // beside the properties.
    EXPECT_EQ(saw["tools"][1]["inputSchema"]["required"], Json::array({"word"}));

    EXPECT_EQ(saw["echo"]["isError"], false);
    EXPECT_TRUE(saw["echo"]["content"][0]["text"].get<std::string>().starts_with("OK: said hello with its token")) << saw["echo"];
    EXPECT_EQ(saw["browser"]["isError"], true);
    // An unknown script is a protocol error with a code, unlike the browser script above, whose
    // failure is a result.
    EXPECT_EQ(saw["unknown"]["code"], -32603);
    EXPECT_NE(saw["unknown"]["message"].get<std::string>().find("there is no script called nope"), std::string::npos);
    EXPECT_EQ(saw["order"], Json::array({"fast", "slow"}));
    // The secret reached the script (its log holds it) and never the shim's own output.
    EXPECT_EQ(saw["stderr"].get<std::string>().find(kSecret), std::string::npos);
    EXPECT_EQ(dumpCompact(saw).find(kSecret), std::string::npos);
    // Without this the two searches above would also pass if the token had never been handed over.
    // `kEcho` prints it, so some log under the runs folder must hold it.
    bool logged = false;
    for (const auto& run : fs::recursive_directory_iterator(data / "scripts/echo/runs"))
        if (run.path().filename() == "log.txt" && readFile(run.path().string()).find(kSecret) != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(ShimServing, TheEndOfInputAnswersTheCallInProgressThenExits) {
    const std::string lines = data / "lines.txt";
    // The bad bytes are c3, which opens a two-byte character, and 28, which cannot continue one.
    // The last line has no newline, so it is complete only through the end of input and must be
    // answered all the same.
    writeFile(lines, std::string("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"slow\"}}\n") +
                         "\xc3\x28 not UTF-8\n" + "{broken\n" + "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                         "{\"id\":2,\"method\":\"ping\"}");
    const Json saw = clientSaw(environment, {"raw", lines, "eof"});
    EXPECT_EQ(saw["code"], 0) << saw.dump();
    std::vector<Json> answers;
    for (const auto& line : saw["lines"]) answers.push_back(Json::parse(line.get<std::string>()));
    // Five lines and four answers: the notification gets none.
    ASSERT_EQ(answers.size(), 4u) << saw.dump();
    EXPECT_EQ(answers[0]["error"]["code"], -32700);
    EXPECT_EQ(answers[1]["error"]["code"], -32700);
    EXPECT_EQ(answers[2], Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
    // Sent first but answered last, as its script sleeps 1.5 seconds while the other lines need no
    // script.
    EXPECT_EQ(answers[3]["id"], 1);
    EXPECT_TRUE(answers[3]["result"]["content"][0]["text"].get<std::string>().starts_with("OK: slept"));
}

TEST_F(ShimServing, AStopSignalEndsTheScriptsItStarted) {
    const std::string lines = data / "lines.txt";
    writeFile(lines, "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"hang\"}}\n");
    const auto started = std::chrono::steady_clock::now();
    // The division binds first, so this is "signal:" followed by the path of the script's pid
    // file.
    const Json saw = clientSaw(environment, {"raw", lines, "signal:" + data / "hang.pid"});
    // Half of the 60 seconds the script sleeps, so a shim that waited for it to finish would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(saw["code"], 0) << saw.dump();
    EXPECT_EQ(saw["lines"], Json::array()) << "a stop does not wait for answers";
    const int pid = pidIn(data / "hang.pid");
    // Must come before the next check: `alive` says false for 0, so a missing pid would look like
    // a script that had ended.
    ASSERT_GT(pid, 0);
    // Looked at repeatedly, because the script may take a moment to disappear after the shim has
    // exited.
    EXPECT_TRUE(eventually([pid] { return !alive(pid); })) << "the script outlived the shim";
}

}  // namespace scripts_shim_test
}  // namespace velka::testing
