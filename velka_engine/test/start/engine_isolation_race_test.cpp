// Engines inside the test's own process. One holds board A, runs a task through a stand-in
// Claude Code, takes a chat line, serves a subscriber and leaves a timer set; once it is
// stopped, the engine that holds board B sees nothing of it: no timer of A fires, no event
// reaches B's subscriber, no task or line of A is in B's memory, no file of A's folder is
// open and no thread of A is left. Then two engines at once, one holding a board and one
// joined to it as a worker, run a task end to end.
#include "start/engine.hpp"
#include "start/daemon.hpp"
#include "store/board_store.hpp"

#include "base/json.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "fake_venv.hpp"
#include "hang_report.hpp"
#include "output_lines.hpp"
#include "platform/platform.hpp"
#include "running/board_door.hpp"
#include "running/run_loop.hpp"
#include "start/hold_board.hpp"
#include "server/server.hpp"
#include "start/daemon.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/data_root.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace engine_isolation_race_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;
using testing::linesOf;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;
using testing::withoutLineEnd;

const std::string kWorkPeer = std::string(VELKA_TEST_DIR) + "/work_peer.py";
const std::string kWorkerPeer = std::string(VELKA_TEST_DIR) + "/start/worker_peer.py";
const std::string kSubscriber = std::string(VELKA_TEST_DIR) + "/start/subscriber_peer.py";

// What the engine of one machine sees as its environment: its own id, home and a stand-in
// Claude Code first on the path.
platform::Environment machine(const TempFolder& folder, const std::string& id) {
    fs::create_directories(folder / ("home-" + id));
    fs::create_directories(folder / "tmp");
    return {{"VELKA_MACHINE_ID", id},
            {"HOME", folder / ("home-" + id)},
            {"TMPDIR", folder / "tmp"},
            {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
            {"FAKE_CLAUDE_MODE", "remember"},
            {"FAKE_CLAUDE_RECORD", folder / ("record-" + id + ".json")},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"TZ", "UTC"}};
}

std::unique_ptr<Engine> startEngine(DaemonOptions options, platform::Environment environment) {
    return Engine::start(std::move(options), MachineView{.environment = [environment] { return environment; }});
}

std::string portOf(Engine& engine) {
    const auto port = engine.port();
    return port ? std::to_string(*port) : std::string();
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The files this process holds open under `folder`.
std::vector<std::string> openUnder(const std::string& folder) {
    std::vector<std::string> open;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind(folder, 0) == 0) open.push_back(target);
    }
    return open;
}

// The test's own deadline: a hang is reported (each thread, each child, each engine's event
// loop) well before the runner's limit, 600 s under the race checker, ends it without a word.
constexpr std::chrono::seconds kOwnDeadline{420};

// The id of the thread that runs the engine's event loop.
long loopThreadOf(Engine& engine) {
    long tid = 0;
    engine.call([&tid] { tid = ::syscall(SYS_gettid); });
    return tid;
}

// Watches an engine's event loop from now: its thread is named in the report, and asked
// whether it still runs work and how many clients its server holds.
void watchLoop(testing::HangWatch& watch, Engine& engine, const std::string& which) {
    watch.name(loopThreadOf(engine), which + " engine's event loop");
    watch.probe(which + " engine's event loop", [engine = &engine] {
        std::size_t clients = 0;
        bool serving = false;
        engine->call([&clients, &serving](DaemonStarted& started) {
            serving = started.server != nullptr;
            if (serving) clients = started.server->clientCount();
        });
        return std::string("runs work") + (serving ? "; its server holds " + std::to_string(clients) + " clients" : "");
    });
}

// A subscriber over a real WebSocket, as the desktop's board client is one.
class Subscriber {
public:
    explicit Subscriber(const std::string& port)
        : _child("/usr/bin/python3", {kSubscriber, port, "board:runs", "board:changed", "board:queue", "board:work"}, {}) {
        _subscribed = _child.waitForOutput("subscribed\n");
    }
    bool subscribed() const { return _subscribed; }
    bool waitFor(const std::string& text) { return _child.waitForOutput(text); }
    const std::string& said() const { return _child.soFar().out; }
    std::string all() const { return _child.soFar().out + _child.soFar().err; }

private:
    Child _child;
    bool _subscribed = false;
};

TEST(EngineIsolation, NothingOfABoardReachesTheEngineThatHoldsTheNextOne) {
    TempFolder folder;
    const std::string boardA = folder / "board-a";
    const std::string boardB = folder / "board-b";
    // The race checker's runtime starts a helper thread of its own at the first thread a process
    // makes, and keeps it: one thread made and ended first, so it is counted on both sides.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();

    auto a = startEngine(DaemonOptions{.dataDir = boardA, .port = 0}, machine(folder, "desk"));
    ASSERT_FALSE(a->exitCode());
    const std::string portA = portOf(*a);
    ASSERT_FALSE(portA.empty());
    EXPECT_GT(threadCount(), threadsBefore);

    Subscriber watchingA(portA);
    ASSERT_TRUE(watchingA.subscribed()) << watchingA.all();
    // A task from "backlog" to "done" through the stand-in command line.
    auto work = runChild("/usr/bin/python3", {kWorkPeer, portA, "here"}, {});
    ASSERT_EQ(work.exitCode, 0) << work.out << work.err;
    EXPECT_EQ(parseJson(linesOf(work.out).at(0)).at("columnId"), "done");
    EXPECT_TRUE(watchingA.waitFor("t101")) << watchingA.all();
    // A chat line, and a timer still to come when A stops (as a rule: on a busy machine the
    // stop may come later, and a timer that fires while A still runs is A's own business).
    auto aStopped = std::make_shared<std::atomic<bool>>(false);
    auto firedAfterAStopped = std::make_shared<std::atomic<bool>>(false);
    a->call([aStopped, firedAfterAStopped](DaemonStarted& started) {
        started.door->post("work", "You", MessageAuthorType::user, std::nullopt, "Water the ferns on board A");
        started.held->runLoop.timers.later(300, [aStopped, firedAfterAStopped] {
            if (aStopped->load()) *firedAfterAStopped = true;
        });
    });

    a->stop();
    aStopped->store(true);
    // Its server closed the subscriber's connection.
    EXPECT_TRUE(watchingA.waitFor("closed\n")) << watchingA.all();
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
    EXPECT_EQ(openUnder(boardA), std::vector<std::string>{});

    auto b = startEngine(DaemonOptions{.dataDir = boardB, .port = 0}, machine(folder, "desk"));
    ASSERT_FALSE(b->exitCode());
    const std::string portB = portOf(*b);
    ASSERT_FALSE(portB.empty());
    Subscriber watchingB(portB);
    ASSERT_TRUE(watchingB.subscribed()) << watchingB.all();

    // B's own timer, set later than A's would have fired, marks the wait.
    auto firedInB = std::make_shared<std::atomic<bool>>(false);
    b->call([firedInB](DaemonStarted& started) {
        started.held->runLoop.timers.later(900, [firedInB] { *firedInB = true; });
    });
    ASSERT_TRUE(eventually([&] { return firedInB->load(); }));
    EXPECT_FALSE(firedAfterAStopped->load());

    std::vector<std::string> tasks;
    std::vector<std::string> lines;
    bool sawTask = true;
    b->call([&](DaemonStarted& started) {
        tasks = board_api::taskIds(*started.store);
        sawTask = started.door->task("t101").has_value();
        for (const auto& message : started.door->history("work", 100)) lines.push_back(message.text);
    });
    EXPECT_EQ(tasks, std::vector<std::string>{});
    EXPECT_FALSE(sawTask);
    for (const auto& line : lines) EXPECT_EQ(line.find("board A"), std::string::npos) << line;
    EXPECT_EQ(openUnder(boardA), std::vector<std::string>{});

    b->stop();
    EXPECT_TRUE(watchingB.waitFor("closed\n")) << watchingB.all();
    // No event of A's task or chat reached B's subscriber.
    EXPECT_EQ(watchingB.said().find("t101"), std::string::npos) << watchingB.said();
    EXPECT_EQ(watchingB.said().find("board A"), std::string::npos) << watchingB.said();
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; })) << threadCount() << " threads";
    EXPECT_EQ(openUnder(boardB), std::vector<std::string>{});
}

TEST(EngineIsolation, AHoldingEngineAndAWorkerEngineInOneProcessRunATaskEndToEnd) {
    testing::HangWatch watch(kOwnDeadline);
    TempFolder folder;
    const std::string board = folder / "board";
    auto desk = startEngine(DaemonOptions{.dataDir = board, .port = 0, .allowedMachines = {"w1"}}, machine(folder, "desk"));
    ASSERT_FALSE(desk->exitCode());
    watchLoop(watch, *desk, "the holding");
    const std::string port = portOf(*desk);
    ASSERT_FALSE(port.empty());
    const std::string key = withoutLineEnd(readFile(board + "/.join-key"));

    // The worker's Python environment is a stand-in, made where the worker's data folder keeps
    // it: making a real one is minutes of a busy machine and nothing of what this test checks.
    const testing::FakeVenv venv(folder / "worker");
    auto worker = startEngine(
        DaemonOptions{.dataDir = folder / "worker", .boardToJoin = "127.0.0.1:" + port, .machineToken = key},
        machine(folder, "w1"));
    ASSERT_FALSE(worker->exitCode());
    watchLoop(watch, *worker, "the worker");

    auto peer = runChild("/usr/bin/python3", {kWorkerPeer, port, "pinned"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
    const auto lines = linesOf(peer.out);
    ASSERT_GE(lines.size(), 2u) << peer.out;
    const Json task = parseJson(lines.at(1));
    EXPECT_EQ(task.at("columnId"), "done") << task.dump(2);
    EXPECT_EQ(task.value("error", ""), "");

    // The stand-in ran in the worker engine, with its environment; its note reached the board.
    EXPECT_TRUE(fs::exists(folder / "record-w1.json"));
    EXPECT_FALSE(fs::exists(folder / "record-desk.json"));
    const fs::path note = fs::path(board) / "bots" / task.at("botId").get<std::string>() / "memory" / "inbox-size.md";
    EXPECT_TRUE(fs::exists(note));

    worker->stop();
    desk->stop();
    EXPECT_EQ(openUnder(board), std::vector<std::string>{});
}

}  // namespace engine_isolation_race_test
}  // namespace velka
