// What the children of bots' runs are given and what becomes of them, seen from outside
// against velka-server processes with a stand-in Claude Code on PATH: the board's sign-in
// token only for a machine not signed in itself, the engine's own secrets never, the board's
// Python for scripts called through the scripts shim, and the end of every child (and of the
// private plug-in list) when the engine is killed, cleared by its next start.
#include "store/data_root.hpp"
#include "store/board_store.hpp"
#include "base/json.hpp"
#include "child_process.hpp"
#include "fake_venv.hpp"
#include "engine_port.hpp"
#include "output_lines.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace run_children_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::portOf;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;
using testing::withoutLineEnd;

const std::string kFakeCli = std::string(VELKA_TEST_DIR) + "/runners/fake_cli";
const std::string kWorkerPeer = std::string(VELKA_TEST_DIR) + "/start/worker_peer.py";
const std::string kWorkPeer = std::string(VELKA_TEST_DIR) + "/work_peer.py";
const std::string kRequests = std::string(VELKA_TEST_DIR) + "/requests_client.py";
const std::string kRelaySecret = "relay-secret-0123456789";

// Whether the condition holds before the deadline, looked at every 50 ms.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool running(int pid) {
    if (pid <= 0) return false;
    // A zombie is gone for this purpose: nobody has reaped it yet.
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    return !status.empty() && status.find("State:\tZ") == std::string::npos;
}

std::map<std::string, std::string> environment(const TempFolder& folder, const std::string& machine) {
    fs::create_directories(folder / ("home-" + machine));
    fs::create_directories(folder / "tmp");
    return {{"VELKA_MACHINE_ID", machine},
            {"HOME", folder / ("home-" + machine)},
            {"TMPDIR", folder / "tmp"},
            {"PATH", kFakeCli + ":/usr/bin:/bin"},
            {"FAKE_CLAUDE_MODE", "remember"},
            {"FAKE_CLAUDE_RECORD", folder / ("record-" + machine + ".json")},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"TZ", "UTC"}};
}

// The names of the variables whose value holds the text.
std::vector<std::string> holding(const Json& environ, const std::string& text) {
    std::vector<std::string> names;
    for (const auto& [name, value] : environ.items())
        if (value.is_string() && value.get<std::string>().find(text) != std::string::npos) names.push_back(name);
    return names;
}

// A worker signed in to Claude Code itself runs on its own sign-in; one that is not is lent the
// board's token. Neither worker nor board hands a child the relay's secret or the join key,
// whichever variable holds it.
TEST(RunChildren, TheSignInTokenIsLentOnlyToAMachineNotSignedInAndTheEnginesSecretsReachNoChild) {
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "not signed in");
        TempFolder folder;
        const std::string board = folder / "board";
        auto holderEnvironment = environment(folder, "desk");
        holderEnvironment["VELKA_RELAY_TOKEN"] = kRelaySecret;
        Child holder(VELKA_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "w1"}, holderEnvironment);
        const std::string port = portOf(holder);
        ASSERT_FALSE(port.empty()) << holder.soFar().out << holder.soFar().err;
        const std::string key = withoutLineEnd(readFile(board + "/.join-key"));

        auto workerEnvironment = environment(folder, "w1");
        workerEnvironment["VELKA_MACHINE_TOKEN"] = key;
        workerEnvironment["COPY_OF_THE_KEY"] = "Bearer " + key;
        workerEnvironment["FAKE_CLAUDE_SIGNED_IN"] = signedIn ? "true" : "false";
        // The worker's Python environment is a stand-in: making a real one is minutes of a busy
        // machine and nothing of what this test checks.
        const testing::FakeVenv venv(folder / "worker");
        Child worker(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + port, "--data", folder / "worker"}, workerEnvironment);
        ASSERT_TRUE(worker.waitForOutput("This machine holds no board of its own.\n")) << worker.soFar().err;

        auto peer = runChild("/usr/bin/python3", {kWorkerPeer, port, "lent"}, {});
        ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.soFar().err << worker.soFar().err;
        const auto lines = linesOf(peer.out);
        ASSERT_GE(lines.size(), 2u) << peer.out;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(parseJson(lines.at(i)).at("columnId"), "done") << lines.at(i);

        const Json onWorker = parseJson(readFile(folder / "record-w1.json"));
        if (signedIn) EXPECT_EQ(onWorker["env"]["CLAUDE_CODE_OAUTH_TOKEN"], nullptr);
        else EXPECT_EQ(onWorker["env"]["CLAUDE_CODE_OAUTH_TOKEN"], "lent-token-0815");
        const Json onBoard = parseJson(readFile(folder / "record-desk.json"));
        for (const Json* record : {&onWorker, &onBoard}) {
            EXPECT_EQ(holding(record->at("environ"), key), std::vector<std::string>{}) << record->at("environ").dump();
            EXPECT_EQ(holding(record->at("environ"), kRelaySecret), std::vector<std::string>{});
            EXPECT_FALSE(record->at("environ").contains("VELKA_MACHINE_TOKEN"));
            EXPECT_FALSE(record->at("environ").contains("VELKA_RELAY_TOKEN"));
        }
        // The plug-in list the worker's run was given holds neither either.
        EXPECT_EQ(onWorker.value("mcpConfig", Json::object()).dump().find(key), std::string::npos);

        worker.signal(SIGTERM);
        worker.finish();
        holder.signal(SIGTERM);
        holder.finish();
    }
}

// Writes where the script ran: the board's Python environment marks its runs, so a script run
// by any other Python says so.
const std::string kWhere = R"(import json, os
where = "the board's environment" if os.environ.get("VELKA_TEST_VENV") else "another Python"
with open(os.path.join(os.environ["VELKA_RUN_DIR"], "result.json"), "w") as f:
    json.dump({"ok": True, "summary": "ran in " + where}, f)
)";

// A machine whose PATH has no "python" (as Debian's): a script a bot calls through the scripts
// shim runs on the board's own environment, "plugins/.venv/bin/python".
TEST(RunChildren, AScriptABotCallsThroughTheShimRunsOnTheBoardsPython) {
    TempFolder folder;
    const std::string board = folder / "board";
    const std::string python = board + "/plugins/.venv/bin/python";
    testing::writeFile(python, "#!/bin/sh\nVELKA_TEST_VENV=1 exec /usr/bin/python3 \"$@\"\n");
    fs::permissions(python, fs::perms::owner_all);
    testing::writeFile(board + "/scripts/where/script.json", R"({"name":"Where","entry":"main.py"})");
    testing::writeFile(board + "/scripts/where/main.py", kWhere);

    auto holderEnvironment = environment(folder, "desk");
    holderEnvironment["FAKE_CLAUDE_MODE"] = "shim";
    holderEnvironment["FAKE_CLAUDE_TOOL"] = "where";
    Child holder(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, holderEnvironment);
    const std::string port = portOf(holder);
    ASSERT_FALSE(port.empty()) << holder.soFar().out << holder.soFar().err;

    auto peer = runChild("/usr/bin/python3", {kWorkPeer, port, "here"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.soFar().err;
    const Json record = parseJson(readFile(folder / "record-desk.json"));
    EXPECT_EQ(record["mcpConfig"]["mcpServers"]["scripts"]["env"]["VELKA_PYTHON"], python);
    const Json answer = record["shim"];
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
    EXPECT_TRUE(answer["result"]["content"][0]["text"].get<std::string>().starts_with("OK: ran in the board's environment"))
        << answer.dump();
    holder.signal(SIGTERM);
    holder.finish();
}

// The private plug-in lists of the engine with that process id.
std::vector<std::string> privateFolders(const std::string& temporary, int engine) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary))
        if (entry.path().filename().string().starts_with("velka-plugins-" + std::to_string(engine) + "-"))
            names.push_back(entry.path().string());
    return names;
}

// SIGKILL leaves the engine no time to stop its runs. Its command line dies with it; what that
// started in turn, and the private plug-in list with its secrets, are cleared by the next
// start of the board before it serves.
TEST(RunChildren, AKilledEnginesRunIsClearedAwayByTheNextStart) {
    TempFolder folder;
    const std::string board = folder / "board";
    const std::string temporary = folder / "tmp";
    testing::writeFile(board + "/scripts/where/script.json", R"({"name":"Where"})");
    testing::writeFile(board + "/scripts/where/main.py", kWhere);
    auto env = environment(folder, "desk");
    env["FAKE_CLAUDE_MODE"] = "hang";
    env["FAKE_CLAUDE_PIDS"] = folder / "pids.txt";

    auto engine = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", board, "--port", "0"}, env);
    const std::string port = portOf(*engine);
    ASSERT_FALSE(port.empty()) << engine->soFar().out << engine->soFar().err;
    const Json task = {{"id", "t101"}, {"number", "TASK-101"}, {"title", "Count the mail"}, {"categoryId", "work"},
                       {"columnId", "backlog"}, {"testingRequired", false}};
    testing::writeFile(folder / "requests.json",
                       dumpCompact(Json::array({Json::array({"tasks:create", Json::array({task})}),
                                                Json::array({"tasks:patch", Json::array({"t101", {{"columnId", "todo"}}})})})));
    const auto asked = runChild("/usr/bin/python3", {kRequests, port, folder / "requests.json"}, {});
    ASSERT_EQ(asked.exitCode, 0) << asked.out << asked.err;

    ASSERT_TRUE(eventually([&] { return readFile(folder / "pids.txt").find('\n') != std::string::npos; }))
        << engine->soFar().out << engine->soFar().err;
    int cli = 0;
    int grandchild = 0;
    std::istringstream(readFile(folder / "pids.txt")) >> cli >> grandchild;
    ASSERT_TRUE(running(cli));
    const int killed = engine->pid();
    ASSERT_EQ(privateFolders(temporary, killed).size(), 1u);

    engine->signal(SIGKILL);
    engine->finish();
    engine.reset();
    EXPECT_TRUE(eventually([&] { return !running(cli); })) << "the command line outlived its engine";
    // Nothing but the next start of the board stops what the command line started itself.
    EXPECT_TRUE(running(grandchild));
    EXPECT_EQ(privateFolders(temporary, killed).size(), 1u);

    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, env);
    ASSERT_FALSE(portOf(again).empty()) << again.soFar().out << again.soFar().err;
    EXPECT_NE(again.soFar().out.find("cleared what the engine before (process " + std::to_string(killed) + ") left"),
              std::string::npos)
        << again.soFar().out;
    EXPECT_TRUE(eventually([&] { return !running(grandchild); }));
    EXPECT_EQ(privateFolders(temporary, killed), std::vector<std::string>{});
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

}  // namespace run_children_test
}  // namespace velka
