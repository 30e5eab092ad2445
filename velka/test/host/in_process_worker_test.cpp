// The engine inside the application: where the data folder is, the board choice kept through
// the engine's connection module, and the in-process worker joined through the cloud's
// stand-in to a real velka-server.
#include "host/engine_host_io.hpp"
#include "store/board_store.hpp"

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "test_paths.hpp"
#include "platform/engine_state.hpp"
#include "start/engine.hpp"
#include "store/data_root.hpp"

#include "child_process.hpp"
#include "host/environment_table.hpp"
#include "cloud_stand_in.hpp"
#include "engine_port.hpp"
#include "fake_venv.hpp"
#include "output_lines.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velka::app {
namespace in_process_worker_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::CloudStandIn;
using testing::kDeadlineMs;
using testing::failureText;
using testing::portOf;
using testing::readFile;
using testing::TempFolder;
using testing::withoutLineEnd;

DataFolderSources sourcesOf(std::vector<std::string> arguments, std::map<std::string, std::string> variables,
                            std::string executable = "") {
    return DataFolderSources{.arguments = std::move(arguments),
                             .env = testing::environmentOf(std::move(variables)),
                             .executablePath = std::move(executable),
                             .processId = 4242};
}

TEST(DataFolder, FollowsTheArgumentsTheVariableTheFolderBesideTheProgramAndThenTheUsersFolder) {
    TempFolder folder;
    const std::string root = fs::canonical(folder.path()).string();
    // "board" beside this program cannot be made: a file already has the name.
    testing::writeFile(root + "/ro/board", "not a folder");
    const std::string cwd = fs::current_path().string();
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        std::string executable;
        std::string expected;
    } cases[] = {
        {{"--data", root + "/a"}, {{"VELKA_DATA", root + "/v"}}, "", root + "/a"},
        {{"--background", "--data=" + root + "/b/"}, {}, "", root + "/b"},
        {{"--data", root + "/x/../d"}, {}, "", root + "/d"},
        {{"--data", "rel/e"}, {}, "", cwd + "/rel/e"},
        // A trailing "--data" names nothing.
        {{"--data"}, {{"VELKA_DATA", root + "/c"}}, "", root + "/c"},
        {{"--data=", "--data", "", "--data", root + "/f"}, {{"VELKA_DATA", root + "/c"}}, "", root + "/f"},
        {{"--data="}, {{"VELKA_DATA", root + "/c"}}, "", root + "/c"},
        {{}, {{"VELKA_DATA", ""}, {"APPIMAGE", root + "/apps/velka.AppImage"}}, root + "/bin/velka", root + "/apps/board"},
        {{}, {{"APPIMAGE", ""}}, root + "/bin/velka", root + "/bin/board"},
        {{}, {{"XDG_DATA_HOME", root + "/xdg"}, {"HOME", root + "/home"}}, root + "/ro/velka", root + "/xdg/velka/board"},
        // Only an absolute XDG_DATA_HOME counts.
        {{}, {{"XDG_DATA_HOME", "relative"}, {"HOME", root + "/home"}}, root + "/ro/velka",
         root + "/home/.local/share/velka/board"},
        {{}, {}, root + "/ro/velka", cwd + "/.local/share/velka/board"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveDataDirectory(sourcesOf(c.arguments, c.variables, c.executable)), c.expected) << c.expected;
    }
    // The probe that found the folder writable is gone again.
    EXPECT_TRUE(fs::is_directory(root + "/bin/board"));
    EXPECT_TRUE(fs::is_empty(root + "/bin/board"));

    // Resolved once: a later change of what it came from is not seen.
    EngineHost host(sourcesOf({"--data", root + "/a"}, {}));
    EXPECT_EQ(host.dataDirectory(), root + "/a");
    EXPECT_EQ(host.dataDirectory(), root + "/a");
}

TEST(SavedChoice, KeepsWhatEachModeHoldsAndNothingBeforeAChoice) {
    TempFolder folder;
    const std::string data = folder / "data";
    const std::string workers = "wss://cloud.example/api/workers";
    EngineHost host(sourcesOf({"--data", data}, {}));
    EXPECT_EQ(host.savedChoice(), std::nullopt);

    const struct {
        BoardChoice saved;
        BoardChoice read;
    } cases[] = {
        {{.mode = BoardMode::host, .address = "ws://x", .boardName = "n", .port = 9000, .worker = true, .token = "t"},
         {.mode = BoardMode::host, .port = 9000}},
        {{.mode = BoardMode::host}, {.mode = BoardMode::host, .port = 8788}},
        {{.mode = BoardMode::member, .address = workers, .boardName = "Cloud", .port = 9000, .worker = true, .token = "t"},
         {.mode = BoardMode::member, .address = workers, .boardName = "Cloud", .worker = true, .token = "t"}},
        {{.mode = BoardMode::member, .address = "ws://10.0.0.2:8788"},
         {.mode = BoardMode::member, .address = "ws://10.0.0.2:8788"}},
        {{.mode = BoardMode::own, .address = "ws://x", .port = 1, .worker = true, .token = "t"}, {.mode = BoardMode::own}},
    };
    for (const auto& c : cases) {
        host.saveChoice(c.saved);
        EXPECT_EQ(host.savedChoice(), c.read) << dumpCompact(c.saved.toJson());
    }
    // The connection file holds the machine token: this account's alone.
    EXPECT_EQ(fs::status(data + "/.connection.json").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

// A random choice of each mode; members always name an address.
BoardChoice randomChoice(std::mt19937& random) {
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string texts[] = {"", "a", "Büro", "wss://c.example/api/workers", "ws://10.0.0.9:1"};
    BoardChoice choice{.mode = static_cast<BoardMode>(pick(3)),
                       .address = texts[pick(5)],
                       .boardName = texts[pick(5)],
                       .port = pick(2) ? std::optional<std::int64_t>(1 + pick(60000)) : std::nullopt,
                       .worker = pick(2) == 1,
                       .token = pick(2) ? "tok-" + std::to_string(pick(1000)) : ""};
    if (choice.mode == BoardMode::member && choice.address.empty()) choice.address = "ws://10.0.0.1:8788";
    return choice;
}

// What a saved choice reads back as.
BoardChoice asKept(const BoardChoice& saved) {
    switch (saved.mode) {
        case BoardMode::own: return {.mode = BoardMode::own};
        case BoardMode::host: return {.mode = BoardMode::host, .port = saved.port.value_or(8788)};
        case BoardMode::member:
            return {.mode = BoardMode::member, .address = saved.address, .boardName = saved.boardName,
                    .worker = saved.worker, .token = saved.token};
    }
    return {};
}

TEST(SavedChoice, ARandomRunOfChoicesReadsBackTheLastOneAfterEveryRestart) {
    TempFolder folder;
    const auto sources = sourcesOf({"--data", folder / "data"}, {});
    std::mt19937 random(58);
    auto host = std::make_unique<EngineHost>(sources);
    std::optional<BoardChoice> last;
    for (int step = 0; step < 60; ++step) {
        if (random() % 4 == 0) {
            // A new start of the application on the same folder.
            host = std::make_unique<EngineHost>(sources);
        } else {
            const BoardChoice choice = randomChoice(random);
            host->saveChoice(choice);
            last = asKept(choice);
        }
        EXPECT_EQ(host->savedChoice(), last) << "step " << step;
    }
}

// A board held by velka-server, reached through the cloud's stand-in, that lets the machine
// "desk" in with its join key.
class CloudBoard {
public:
    explicit CloudBoard(const TempFolder& folder)
        : _server(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0", "--allow", "desk"},
                  {{"VELKA_MACHINE_ID", "holder"}, {"HOME", folder / "home"}, {"PATH", "/usr/bin:/bin"},
                   {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}, {"TZ", "UTC"}}),
          _port(portOf(_server)),
          _cloud(std::vector<std::string>{"--board", "ws://127.0.0.1:" + _port}),
          _key(withoutLineEnd(readFile(folder / "board/.join-key"))) {}

    bool serving() const { return !_port.empty() && !_key.empty(); }
    const std::string& port() const { return _port; }
    std::string workers() const { return "ws://127.0.0.1:" + std::to_string(_cloud.port()) + "/api/workers"; }
    const std::string& key() const { return _key; }
    Child& server() { return _server; }

private:
    Child _server;
    std::string _port;
    CloudStandIn _cloud;
    std::string _key;
};

// The worker engine's own view of the machine: the id the board lets in.
WorkerSeams asDesk(const TempFolder& folder) {
    fs::create_directories(folder / "desk-home");
    const platform::Environment environment{{"VELKA_MACHINE_ID", "desk"},
                                            {"HOME", folder / "desk-home"},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                            {"TZ", "UTC"}};
    return WorkerSeams{.machine = MachineView{.environment = [environment] { return environment; }}};
}

// "desk" as `asDesk` makes it, with a stand-in Claude Code on its path, so the board sends it a
// bot's work.
WorkerSeams asWatchingDesk(const TempFolder& folder) {
    fs::create_directories(folder / "desk-home");
    const fs::path sources = fs::path(VELKA_TEST_DIR).parent_path().parent_path();
    const platform::Environment environment{{"VELKA_MACHINE_ID", "desk"},
                                            {"HOME", folder / "desk-home"},
                                            {"PATH", (sources / "velka_engine/test/runners/fake_cli").string() + ":/usr/bin:/bin"},
                                            {"FAKE_CLAUDE_MODE", "remember"},
                                            {"FAKE_CLAUDE_RECORD", folder / "record-desk.json"},
                                            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                            {"TZ", "UTC"}};
    return WorkerSeams{.machine = MachineView{.environment = [environment] { return environment; }}};
}

const std::string kJoined = "[server] desk (win32) joined";
const std::string kLeft = "[server] desk left";

TEST(InProcessWorker, JoinsTheBoardThroughTheCloudAndLeavesItWhenStopped) {
    TempFolder folder;
    CloudBoard board(folder);
    ASSERT_TRUE(board.serving()) << board.server().soFar().err;
    EngineHost host(sourcesOf({"--data", folder / "desk"}, {}), asDesk(folder));

    ASSERT_EQ(failureText(host.startCloudWorker(board.key(), board.workers())), "");
    EXPECT_TRUE(host.running());
    EXPECT_TRUE(board.server().waitForOutput(kJoined));
    // The engine remembered the token with the connection it joined.
    const auto kept = host.savedChoice();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->address, board.workers());
    EXPECT_EQ(kept->token, board.key());

    // A second start stops the first one before it joins.
    ASSERT_EQ(failureText(host.startCloudWorker(board.key(), board.workers())), "");
    EXPECT_TRUE(board.server().waitForOutputTimes(kJoined, 2));
    const auto out = board.server().soFar().out;
    const auto firstLeft = out.find(kLeft);
    ASSERT_NE(firstLeft, std::string::npos) << out;
    EXPECT_LT(out.find(kJoined), firstLeft);
    EXPECT_LT(firstLeft, out.find(kJoined, out.find(kJoined) + 1));

    EXPECT_EQ(failureText(host.stopCloudWorker()), "");
    EXPECT_FALSE(host.running());
    EXPECT_TRUE(board.server().waitForOutputTimes(kLeft, 2));
    // A stop with no worker does nothing.
    EXPECT_EQ(failureText(host.stopCloudWorker()), "");
}

TEST(InProcessWorker, ARefusedStartFailsWithTheEnginesLineAndLeavesNoWorker) {
    TempFolder folder;
    CloudBoard board(folder);
    ASSERT_TRUE(board.serving()) << board.server().soFar().err;
    EngineHost host(sourcesOf({"--data", folder / "desk"}, {}), asDesk(folder));

    auto refusal = host.startCloudWorker("not-the-key", board.workers());
    EXPECT_EQ(failureText(refusal), board.workers() + " did not let this machine in: this board did not let you in");
    EXPECT_FALSE(host.running());
    // The start says it was a refusal, not a board it could not reach.
    std::optional<StartEnding> ending;
    try {
        refusal.waitForFinished();
    } catch (const JoinRefused& failure) {
        ending = failure.ending();
    } catch (const EngineStartFailure&) {
        ADD_FAILURE() << "the refusal came as another failure of the start";
    }
    EXPECT_EQ(ending, StartEnding::refused);

    // Without an address there is nothing to join.
    EXPECT_EQ(failureText(host.startCloudWorker(board.key(), " ")), "there is no board address for the worker to join.");
    EXPECT_FALSE(host.running());

    // The refusal left nothing behind that keeps the next start from joining.
    EXPECT_EQ(failureText(host.startCloudWorker(board.key(), board.workers())), "");
    EXPECT_TRUE(host.running());
}

// The board pins a watched task to this machine: the worker started by the host runs the
// board's watcher here with the application's own services (the scripts it names are looked
// for among this machine's copy of the board's scripts, which has none of them) and its status reaches the board.
TEST(InProcessWorker, AWatchTheBoardSendsRunsOnThisMachineAndReportsItsStatus) {
    TempFolder folder;
    CloudBoard board(folder);
    ASSERT_TRUE(board.serving()) << board.server().soFar().err;
    // A watcher that watches no page, kept on the board: the worker takes a copy before it watches.
    testing::writeFile(folder / "board/watchers/inbox/watcher.json",
                       R"({"version": 1, "name": "Inbox",
                           "drain": {"everySeconds": 0, "claim": "claim", "recording": "send", "record": "record"},
                           "jobs": [{"turn": "tick", "everyMinutes": 600, "run": {"script": "tick"}}]})");
    {
        // The scripts' Python of this machine is a stand-in: making a real one is minutes of a
        // busy machine.
        EngineState state;
        EngineScope scope(state);
        const testing::FakeVenv venv(folder / "desk");
    }
    EngineHost host(sourcesOf({"--data", folder / "desk"}, {}), asWatchingDesk(folder));
    ASSERT_EQ(failureText(host.startCloudWorker(board.key(), board.workers())), "");

    const auto peer = testing::runChild("/usr/bin/python3", {std::string(VELKA_TEST_DIR) + "/host/watch_peer.py", board.port()}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << board.server().soFar().err;
    const Json entry = parseJson(peer.out);
    EXPECT_EQ(entry.at("taskId"), "t102") << entry.dump();
    // The watch ran here, not on the board's own machine.
    EXPECT_TRUE(fs::exists(folder / "desk/watchers/inbox/watcher.json"));
    EXPECT_EQ(failureText(host.stopCloudWorker()), "");
}

std::size_t countEntries(const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// A start or stop has taken more than a minute on a machine busy many times over; the
// sequence below checks what is left behind, not how long it takes.
std::string patientFailureText(QFuture<void> future) {
    QTest::qWaitFor([&future] { return future.isFinished(); }, 300'000);
    return failureText(future);
}

// Starts, refused starts, stops and restarts of the application in a random order (at least
// twenty starts and stops): the host says whether a worker runs as the board sees it, and
// afterwards the process holds no thread or descriptor more than before.
TEST(InProcessWorker, StartsStopsAndRestartsInAnyOrderLeaveNoThreadOrDescriptorBehind) {
    TempFolder folder;
    CloudBoard board(folder);
    ASSERT_TRUE(board.serving()) << board.server().soFar().err;
    const auto sources = sourcesOf({"--data", folder / "desk"}, {});
    {
        // What stays for the process's life once a worker ran (the output tap) is made first.
        EngineHost warm(sources, asDesk(folder));
        ASSERT_EQ(patientFailureText(warm.startCloudWorker(board.key(), board.workers())), "");
    }
    std::size_t joins = 1;
    ASSERT_TRUE(board.server().waitForOutputTimes(kLeft, joins));
    // Threads that Qt's shared pool keeps idle for a while after earlier work would end
    // during the count: they end now.
    QThreadPool::globalInstance()->waitForDone();
    const std::size_t threads = countEntries("/proc/self/task");
    const std::size_t descriptors = countEntries("/proc/self/fd");

    std::mt19937 random(5820);
    auto host = std::make_unique<EngineHost>(sources, asDesk(folder));
    bool running = false;
    int starts = 0;
    int stops = 0;
    for (int step = 0; step < 200 && (starts < 20 || stops < 20); ++step) {
        switch (random() % 7) {
            case 0:
            case 1:
            case 2:
                ASSERT_EQ(patientFailureText(host->startCloudWorker(board.key(), board.workers())), "") << "step " << step;
                running = true;
                ++joins;
                ++starts;
                break;
            case 3:
                EXPECT_NE(patientFailureText(host->startCloudWorker("not-the-key", board.workers())), "") << "step " << step;
                running = false;
                break;
            case 4:
            case 5:
                ASSERT_EQ(patientFailureText(host->stopCloudWorker()), "") << "step " << step;
                running = false;
                ++stops;
                break;
            case 6:
                // The application ends and starts again.
                host = std::make_unique<EngineHost>(sources, asDesk(folder));
                running = false;
                break;
        }
        EXPECT_EQ(host->running(), running) << "step " << step;
        const std::string& line = running ? kJoined : kLeft;
        EXPECT_TRUE(board.server().waitForOutputTimes(line, joins)) << "step " << step;
    }
    EXPECT_GE(starts, 20);
    EXPECT_GE(stops, 20);
    host.reset();
    EXPECT_TRUE(board.server().waitForOutputTimes(kLeft, joins));
    // At most as many: a thread an earlier test of this process left to end by itself may end
    // meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return countEntries("/proc/self/task") <= threads; }, kDeadlineMs))
        << countEntries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(QTest::qWaitFor([&] { return countEntries("/proc/self/fd") <= descriptors; }, kDeadlineMs))
        << countEntries("/proc/self/fd") << " descriptors, " << descriptors << " before";
}

}  // namespace in_process_worker_test
}  // namespace velka::app
