// The engine's start called inside a host's own process, as the desktop application does.
#include "start/daemon.hpp"

#include "base/log.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace daemon_main_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class DaemonMain : public ::testing::Test {
protected:
    void SetUp() override {
        setLogSink([this](std::string_view line) { out.emplace_back(line); });
        setWarnSink([this](std::string_view line) { err.emplace_back(line); });
    }
    void TearDown() override {
        run(stopDaemon(started));
        setLogSink(nullptr);
        setWarnSink(nullptr);
    }

    // Runs the work to its end on the fixture's event loop; what it started (a server)
    // stays on that loop until stopped.
    void run(asio::awaitable<void> work) {
        bool done = false;
        asio::co_spawn(io, std::move(work), [&done](std::exception_ptr) { done = true; });
        io.restart();
        while (!done && io.run_one_for(std::chrono::seconds(30)) > 0) {
        }
        ASSERT_TRUE(done) << "the work did not finish";
    }

    // The codes the exit function was called with.
    std::vector<int> start(std::vector<std::string> args) {
        std::vector<int> codes;
        run(daemonMain(std::move(args), started, [&codes](int code) { codes.push_back(code); }));
        return codes;
    }

    // The engine the test runs in, seeing no environment variables; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{}; }}};
    asio::io_context io;
    // What the start puts up, as the engine that owns a start keeps it.
    std::shared_ptr<DaemonStarted> started = std::make_shared<DaemonStarted>();
    std::vector<std::string> out;
    std::vector<std::string> err;
    testing::TempFolder folder;
};

TEST_F(DaemonMain, StoppingWhenNothingWasStartedIsHarmless) {
    run(stopDaemon(started));
    run(stopDaemon(started));
    EXPECT_FALSE(started->lockHeld);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(err.empty());
}

TEST_F(DaemonMain, ExitsGoThroughTheExitFunctionOnce) {
    EXPECT_EQ(start({"--help"}), std::vector<int>{0});
    EXPECT_EQ(start({}), std::vector<int>{2});
    // A board that never answers fails the join's first load after the client's wait.
    EXPECT_EQ(start({"--client", "ws://127.0.0.1:1", "--token", "t", "--data", folder / "worker"}), std::vector<int>{1});
    EXPECT_EQ(err.back(), "no answer from the board at ws://127.0.0.1:1. It may be switched off, or something between "
                          "the two machines is refusing the connection.");
    EXPECT_EQ(start({"--data", folder.str(), "--check"}), std::vector<int>{0});
    EXPECT_FALSE(fs::exists(folder / ".lock"));
}

TEST_F(DaemonMain, AHeldBoardKeepsItsLockUntilStopped) {
    EXPECT_TRUE(start({"--data", folder.str(), "--port", "0"}).empty());
    EXPECT_TRUE(started->lockHeld);
    EXPECT_TRUE(fs::exists(folder / ".lock"));
    run(stopDaemon(started));
    EXPECT_FALSE(started->lockHeld);
    EXPECT_FALSE(fs::exists(folder / ".lock"));
    run(stopDaemon(started));
    EXPECT_FALSE(fs::exists(folder / ".lock"));

    // The host may start again after stopping.
    EXPECT_TRUE(start({"--data", folder.str(), "--port", "0"}).empty());
    EXPECT_TRUE(fs::exists(folder / ".lock"));
}

}  // namespace daemon_main_test
}  // namespace velka
