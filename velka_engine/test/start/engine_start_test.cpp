// An engine started inside a process with its options given as they are: how each way a
// start can end instead of going on is told by its kind, with the sentence the start warned.
#include "start/engine.hpp"

#include "base/log.hpp"
#include "platform/engine_state.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "start/daemon.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {
namespace engine_start_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// Starts engines inside the test's own process and checks how each start ends, from options that
// cannot work to a board that turns the machine away. An environment map is built for a pretend
// machine, wrapped in a view, and handed to the engine together with the options. A start can
// return an engine or throw a failure, and one helper folds both outcomes into an optional ending
// that the tests compare. Another process or a second engine holds the board where a test needs a
// rival. The last test looks from inside a running engine to see that its view stays its own.
platform::Environment machine(const TempFolder& folder, const std::string& id) {
    fs::create_directories(folder / ("home-" + id));
    return {{"VELKA_MACHINE_ID", id}, {"HOME", folder / ("home-" + id)}, {"PATH", "/usr/bin:/bin"},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}, {"TZ", "UTC"}};
}

// An engine's view of a machine whose environment is `environment`.
MachineView withEnvironment(platform::Environment environment) {
    // The lambda keeps its own copy of the map, so the view stays usable after the parameter is
    // gone and gives the same answer at each call.
    return MachineView{.environment = [environment] { return environment; }};
}

// How a typed start ended: none when it went on.
std::optional<StartEnd> endingOf(DaemonOptions options, platform::Environment environment) {
    // Both ways a start can end are folded into one result: an engine that came back gives its own
    // ending, and a thrown failure is turned into the same type. Any exception of another type
    // passes through and fails the test.
    try {
        auto engine = Engine::start(std::move(options), withEnvironment(std::move(environment)));
        // Read before stop(), so the result describes the start and not the shutdown.
        const auto ending = engine->ending();
        engine->stop();
        return ending;
    } catch (const EngineStartFailure& failure) {
        return StartEnd{failure.ending(), failure.what()};
    }
}

std::string portOf(Engine& engine) {
    const auto port = engine.port();
    // An engine without a port gives an empty string, which would leave an address ending in a
    // bare colon.
    return port ? std::to_string(*port) : std::string();
}

class EngineStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The starts' lines are the test's to read, not the run's output.
        setLogSink([](std::string_view) {});
        setWarnSink([](std::string_view) {});
    }
    void TearDown() override {
        setLogSink(nullptr);
        setWarnSink(nullptr);
    }

    // The fixture's folder outlives the engines made in a test body, so a board's files are still
    // there while its engine shuts down.
    TempFolder folder;
};

TEST_F(EngineStart, OptionsThatSayNothingToDoOrARelayWithoutItsSecretAreBadOptions) {
    // Neither a data folder nor a board to join is set, so the start has nothing to hold and
    // nothing to reach.
    const auto nothing = endingOf(DaemonOptions{}, machine(folder, "w1"));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->ending, StartEnding::badOptions);
    EXPECT_EQ(nothing->exitCode(), 2);
    EXPECT_EQ(nothing->sentence,
              "no data directory: pass --data <dir> or set VELKA_DATA, or pass --client <name> to join a board another "
              "machine holds.");

    // Given options are taken as they are: the environment's data folder does not count.
    auto environment = machine(folder, "w1");
    environment["VELKA_DATA"] = folder / "from-the-environment";
    const auto notRead = endingOf(DaemonOptions{}, environment);
    ASSERT_TRUE(notRead);
    EXPECT_EQ(notRead->ending, StartEnding::badOptions);
    // The ending alone would not show that the variable was ignored; a folder that was never made
    // does.
    EXPECT_FALSE(fs::exists(folder / "from-the-environment"));

    // A data folder is given here, so the missing secret is the only thing wrong with these
    // options.
    const auto relay = endingOf(DaemonOptions{.dataDir = folder / "board", .relayAddress = "wss://relay.example/tunnel"},
                                machine(folder, "w1"));
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->ending, StartEnding::badOptions);
    EXPECT_EQ(relay->sentence, "--relay needs the relay's secret: pass --relay-token <secret> or set VELKA_RELAY_TOKEN.");
}

TEST_F(EngineStart, ACheckEndsDoneAndABoardOpenElsewhereIsHeld) {
    const auto checked = endingOf(DaemonOptions{.dataDir = folder / "board", .checkOnly = true}, machine(folder, "h"));
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, (StartEnd{StartEnding::done, ""}));

    // Another process holds the board.
    testing::Child holder(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"}, machine(folder, "h"));
    // Waiting for the listening line means the other process already has the folder; an earlier
    // start would race it for the board.
    ASSERT_TRUE(holder.waitForOutput("listening on ws://127.0.0.1:")) << holder.soFar().err;
    // Port 0 on both sides keeps the two from clashing over a port, which leaves the folder as the
    // only thing they contend for.
    const auto held = endingOf(DaemonOptions{.dataDir = folder / "board", .port = 0}, machine(folder, "h"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->ending, StartEnding::folderHeld);
    EXPECT_EQ(held->exitCode(), 1);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the words after "in" open. The slash binds tighter than the plus, so the path is
    // built before the text is added.
    EXPECT_EQ(held->sentence.rfind(folder / "board" + " is already open in ", 0), 0u) << held->sentence;
    holder.signal(SIGTERM);
    holder.finish();
}

TEST_F(EngineStart, ABoardThatRefusesTheMachineIsARefusalWithTheBoardsWords) {
    // The list names w1, so the refusals below come from the wrong token and not from a missing
    // entry.
    auto holder = Engine::start(DaemonOptions{.dataDir = folder / "board", .port = 0, .allowedMachines = {"w1"}},
                                withEnvironment(machine(folder, "holder")));
    ASSERT_FALSE(holder->ending());
    const std::string board = "127.0.0.1:" + portOf(*holder);

    const auto refused = endingOf(DaemonOptions{.dataDir = folder / "worker", .boardToJoin = board, .machineToken = " no "},
                                  machine(folder, "w1"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->ending, StartEnding::refused);
    EXPECT_EQ(refused->exitCode(), 4);
    EXPECT_EQ(refused->sentence, board + " did not let this machine in: this board did not let you in");
    // The start took down what it had put up: the refused worker's folder holds no choice.
    EXPECT_FALSE(fs::exists(folder / "worker/.connection.json"));

    // A refusal is a failure of its own kind, with the person's sentence; no other failure is one.
    const std::pair<std::string, DaemonOptions> starts[] = {
        {"refused", DaemonOptions{.dataDir = folder / "worker", .boardToJoin = board, .machineToken = " no "}},
        {"bad options", DaemonOptions{}},
    };
    for (const auto& [label, options] : starts) {
        SCOPED_TRACE(label);
        std::optional<std::string> refusal;
        std::optional<StartEnding> ending;
        // Handlers are tried in order, so the one for refusals stands first, and it is the only
        // place that fills in the refusal text. A start that went on would leave the ending empty
        // and fail the assertion after the handlers.
        try {
            Engine::start(options, withEnvironment(machine(folder, "w1")));
        } catch (const JoinRefused& failure) {
            refusal = failure.what();
            ending = failure.ending();
        } catch (const EngineStartFailure& failure) {
            ending = failure.ending();
        }
        ASSERT_TRUE(ending);
        if (label == "refused") {
            EXPECT_EQ(refusal, board + " did not let this machine in: this board did not let you in");
            EXPECT_EQ(ending, StartEnding::refused);
        } else {
            EXPECT_EQ(refusal, std::nullopt);
            EXPECT_EQ(ending, StartEnding::badOptions);
        }
    }
    holder->stop();
}

TEST_F(EngineStart, AnEngineSeesTheMachineItWasStartedWithAndNoOtherEngineDoes) {
    const Instant fixed = parseIso("2026-05-04T08:00:00Z").value();
    ManualClock clock(fixed);
    MachineView view = withEnvironment(machine(folder, "given"));
    view.interfaces = [] { return std::vector<std::string>{"10.9.8.7"}; };
    // The view holds only a pointer, so the clock must outlive the engine. It is declared earlier
    // in the test and is therefore destroyed later.
    view.clock = &clock;
    std::optional<std::string> inPrepare;
    auto engine = Engine::start(DaemonOptions{.dataDir = folder / "board", .port = 0}, view,
                                [&inPrepare](DaemonStarted&) { inPrepare = platform::env("VELKA_MACHINE_ID"); });
    ASSERT_FALSE(engine->ending());
    // The hook ran during the start and already saw the given environment, so the view is in place
    // before the start finishes.
    EXPECT_EQ(inPrepare, "given");

    std::optional<std::string> id;
    std::vector<std::string> interfaces;
    std::int64_t now = 0;
    // The lambda fills locals by reference and they are read on the next lines, so this relies on
    // call() returning only after the function has run.
    engine->call([&] {
        id = platform::env("VELKA_MACHINE_ID");
        interfaces = platform::ipv4Interfaces();
        now = toMillis(EngineState::current().clock().now());
    });
    EXPECT_EQ(id, "given");
    EXPECT_EQ(interfaces, std::vector<std::string>{"10.9.8.7"});
    EXPECT_EQ(now, toMillis(fixed));

    // The test's own engine sees the machine as it is.
    EXPECT_NE(platform::env("VELKA_MACHINE_ID"), "given");
    // Compares addresses and not times, so it proves that the very same clock object is in use.
    EXPECT_EQ(&EngineState::current().clock(), &systemClock());
    engine->stop();
}

}  // namespace engine_start_test
}  // namespace velka
