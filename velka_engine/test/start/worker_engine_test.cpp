// Two engines on 127.0.0.1: one holds the board, the other ("w1") joins it as a worker with a
// stand-in Claude Code. Work pinned to the worker runs there and its memory note lands in the
// board's folder; a watched task pinned there is watched by the worker's page watcher,
// reports itself watching, and stops when the person drags it out of progress.
#include "base/json.hpp"
#include "store/board_store.hpp"
#include "store/data_root.hpp"
#include "child_process.hpp"
#include "fake_venv.hpp"
#include "output_lines.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace worker_engine_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::withoutLineEnd;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

const std::string kPeer = std::string(VELKA_TEST_DIR) + "/start/worker_peer.py";
const std::string kListening = "listening on ws://127.0.0.1:";


std::map<std::string, std::string> environment(const TempFolder& folder, const std::string& machine) {
    return {{"VELKA_MACHINE_ID", machine},
            {"HOME", folder / ("home-" + machine)},
            {"TMPDIR", folder / "tmp"},
            {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
            {"FAKE_CLAUDE_MODE", "remember"},
            {"FAKE_CLAUDE_RECORD", folder / ("record-" + machine + ".json")},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"VELKA_FAKE_WATCHER", "1"},
            {"VELKA_FAKE_REPORT_MS", "1000,2000,1000"},
            {"TZ", "UTC"}};
}

// The holding engine ("desk") and the worker engine ("w1") that joins it with its key.
class TwoEngines {
public:
    explicit TwoEngines(const TempFolder& folder)
        : _board(folder / "board"),
          _holder(VELKA_SERVER_EXE, {"--data", _board, "--port", "0", "--allow", "w1"}, prepared(folder, "desk")) {
        if (!_holder.waitForOutput("\n  loopback only")) return;
        const auto& out = _holder.soFar().out;
        const auto at = out.find(kListening) + kListening.size();
        _port = out.substr(at, out.find('\n', at) - at);
        const std::string key = withoutLineEnd(readFile(_board + "/.join-key"));
        // The worker's Python environment is a stand-in: making a real one is minutes of a busy
        // machine and nothing of what these tests check.
        const testing::FakeVenv venv(folder / "worker");
        _worker = std::make_unique<Child>(
            VELKA_FAKE_RUNNER_SERVER_EXE,
            std::vector<std::string>{"--client", "127.0.0.1:" + _port, "--token", key, "--data", folder / "worker"},
            environment(folder, "w1"));
        _joined = _worker->waitForOutput("This machine holds no board of its own.\n");
    }
    ~TwoEngines() {
        if (_worker) {
            _worker->signal(SIGTERM);
            _worker->finish();
        }
        _holder.signal(SIGTERM);
        _holder.finish();
    }
    bool ready() const { return !_port.empty() && _joined; }
    std::string said() { return _holder.soFar().err + (_worker ? _worker->soFar().out + _worker->soFar().err : ""); }
    const std::string& port() const { return _port; }
    const std::string& board() const { return _board; }
    Child& worker() { return *_worker; }

private:
    static std::map<std::string, std::string> prepared(const TempFolder& folder, const std::string& machine) {
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / ("home-" + machine));
        fs::create_directories(folder / "home-w1");
        return environment(folder, machine);
    }

    std::string _board;
    Child _holder;
    std::string _port;
    std::unique_ptr<Child> _worker;
    bool _joined = false;
};

std::vector<std::string> commentTexts(const Json& task) {
    std::vector<std::string> texts;
    for (const auto& comment : task.at("comments")) texts.push_back(comment.at("text").get<std::string>());
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

TEST(WorkerEngine, WorkPinnedToTheWorkerRunsThereAndItsMemoryNoteLandsInTheBoardsFolder) {
    TempFolder folder;
    TwoEngines engines(folder);
    ASSERT_TRUE(engines.ready()) << engines.said();

    auto peer = runChild("/usr/bin/python3", {kPeer, engines.port(), "pinned"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << engines.said();
    const auto lines = linesOf(peer.out);
    ASSERT_GE(lines.size(), 3u) << peer.out;
    // The worker's report at its start reached the board.
    bool reported = false;
    for (const auto& machine : parseJson(lines.at(0)))
        if (machine.at("id") == "w1") reported = machine.at("online") == true && !machine.at("lastSeen").get<std::string>().empty();
    EXPECT_TRUE(reported) << lines.at(0);

    const Json task = parseJson(lines.at(1));
    EXPECT_EQ(task.at("columnId"), "done") << task.dump(2);
    EXPECT_EQ(task.value("error", ""), "");
    EXPECT_TRUE(has(commentTexts(task), "Three messages wait.")) << task.dump(2);
    EXPECT_TRUE(engines.worker().waitForOutput("[worker] running t101 for the board"));

    // The stand-in ran on the worker, and the note it made there was sent to the board.
    EXPECT_TRUE(fs::exists(folder / "record-w1.json"));
    EXPECT_FALSE(fs::exists(folder / "record-desk.json"));
    const fs::path note =
        fs::path(engines.board()) / "bots" / task.at("botId").get<std::string>() / "memory" / "inbox-size.md";
    ASSERT_TRUE(fs::exists(note)) << engines.said();
    EXPECT_NE(readFile(note.string()).find("The inbox usually holds three messages."), std::string::npos);
}

// On a shortened clock (the first report 1 s after the start, then every 2 s), the worker's
// reports keep arriving: at its start and at least at 1, 2 and 4 seconds.
TEST(WorkerEngine, TheWorkersReadinessReportsKeepArrivingOnItsClock) {
    TempFolder folder;
    TwoEngines engines(folder);
    ASSERT_TRUE(engines.ready()) << engines.said();
    auto peer = runChild("/usr/bin/python3", {kPeer, engines.port(), "reports"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << engines.said();
    const auto lines = linesOf(peer.out);
    // The times seen and "ok"; without the timers only the start's reports would come.
    EXPECT_GE(lines.size(), 4u) << peer.out;
    EXPECT_EQ(lines.back(), "ok");
}

TEST(WorkerEngine, AWatchPinnedToTheWorkerReportsFromThereAndStopsWhenDraggedOut) {
    TempFolder folder;
    TwoEngines engines(folder);
    ASSERT_TRUE(engines.ready()) << engines.said();

    auto peer = runChild("/usr/bin/python3", {kPeer, engines.port(), "watch"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << engines.said();
    const auto lines = linesOf(peer.out);
    ASSERT_GE(lines.size(), 4u) << peer.out;

    const Json watching = parseJson(lines.at(0)).at("watching");
    ASSERT_EQ(watching.size(), 1u) << lines.at(0);
    EXPECT_EQ(watching[0].at("taskId"), "t102");
    EXPECT_EQ(watching[0].at("line").get<std::string>().rfind("watching", 0), 0u) << watching.dump();

    const Json task = parseJson(lines.at(1));
    const auto comments = commentTexts(task);
    EXPECT_TRUE(has(comments, "Picked this up and started watching.")) << task.dump(2);
    EXPECT_TRUE(has(comments, "Watching inbox for t102")) << task.dump(2);
    EXPECT_TRUE(has(comments, "Stopped watching — You asked me to.")) << task.dump(2);
    // Dragged out by the person: it stays where it was put, with no error.
    EXPECT_EQ(task.at("columnId"), "backlog");
    EXPECT_EQ(task.value("error", ""), "");
    EXPECT_EQ(parseJson(lines.at(2)).at("watching"), Json::array());
    EXPECT_TRUE(engines.worker().waitForOutput("[worker] watching for t102 (inbox)"));
    EXPECT_TRUE(engines.worker().waitForOutput("[worker] stopping the watch on t102 — the board asked"));
    EXPECT_TRUE(engines.worker().waitForOutput("[fake watcher] stopped"));
}

}  // namespace worker_engine_test
}  // namespace velka
