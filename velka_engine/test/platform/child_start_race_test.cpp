// Children started from an event loop while another thread of the process keeps allocating
// from call stacks it never made before, as a second engine in the same process does while it
// joins a board. Between its fork and its program a child is a copy of a process whose other
// threads are gone, and every lock they held at the fork stays held in it: a child that takes
// one there (an allocation, the race checker's record of a new call stack) never reaches its
// program, and the loop that started it must not wait for it. Each start here comes from a
// call stack of its own, so its child would record a new one.
#include "platform/child_process.hpp"

#include "base/failure.hpp"
#include "eventually.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace child_start_race_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kChildren = 100;
// A start that ends takes well under a second, even on a busy machine under the race checker.
constexpr auto kStuck = 60s;

std::atomic<std::uint64_t> g_steps{0};

// An allocation at the end of a path of calls chosen by the bits of `path`: each path is a
// call stack of its own.
__attribute__((noinline)) void left(std::uint32_t path, int depth);
__attribute__((noinline)) void right(std::uint32_t path, int depth);

void along(std::uint32_t path, int depth) {
    if (depth == 0) {
        auto kept = std::make_unique<std::string>(16 + path % 300, 'x');
        g_steps.fetch_add(kept->size(), std::memory_order_relaxed);
        return;
    }
    if (path & 1) left(path >> 1, depth - 1);
    else right(path >> 1, depth - 1);
}

void left(std::uint32_t path, int depth) {
    along(path, depth);
    g_steps.fetch_add(1, std::memory_order_relaxed);
}

void right(std::uint32_t path, int depth) {
    along(path, depth);
    g_steps.fetch_add(2, std::memory_order_relaxed);
}

// What the loop's side of the test keeps.
struct Starts {
    asio::io_context* loop = nullptr;
    int next = 0;
    int reached = 0;
    // Starts that have ended, read by the test's thread while the loop runs.
    std::atomic<int> ended{0};
    std::vector<std::string> failures;
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};
};

void startNext(std::shared_ptr<Starts> starts);

// Starts child `number` from a path of calls of its own, on the loop.
__attribute__((noinline)) void startLeft(std::shared_ptr<Starts> starts, std::uint32_t path, int depth);
__attribute__((noinline)) void startRight(std::shared_ptr<Starts> starts, std::uint32_t path, int depth);

void startAlong(std::shared_ptr<Starts> starts, std::uint32_t path, int depth) {
    if (depth > 0) {
        if (path & 1) startLeft(starts, path >> 1, depth - 1);
        else startRight(starts, path >> 1, depth - 1);
        return;
    }
    platform::ChildOptions options;
    options.limit = 60s;
    options.environment = platform::Environment{{"PATH", "/usr/bin:/bin"}};
    std::vector<std::string> none;
    asio::co_spawn(*starts->loop, platform::runChild("true", std::move(none), std::move(options)),
                   [starts](std::exception_ptr failure, platform::ChildOutcome outcome) {
                       if (failure) starts->failures.push_back(failureText(failure));
                       else if (outcome.exitCode == 0) ++starts->reached;
                       else starts->failures.push_back("a child ended with " + std::to_string(outcome.exitCode));
                       ++starts->ended;
                       startNext(starts);
                   });
}

void startLeft(std::shared_ptr<Starts> starts, std::uint32_t path, int depth) {
    startAlong(starts, path, depth);
    g_steps.fetch_add(1, std::memory_order_relaxed);
}

void startRight(std::shared_ptr<Starts> starts, std::uint32_t path, int depth) {
    startAlong(starts, path, depth);
    g_steps.fetch_add(2, std::memory_order_relaxed);
}

void startNext(std::shared_ptr<Starts> starts) {
    if (starts->next == kChildren || starts->abandoned) {
        starts->done = true;
        return;
    }
    const auto number = static_cast<std::uint32_t>(starts->next++);
    startAlong(starts, number * 2654435761u, 12);
}

// Children of this process that are still a copy of it: they never reached their program.
std::vector<int> copiesOfThisProcess() {
    std::vector<int> copies;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        if (parent != ::getpid()) continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) == self && !unreadable) copies.push_back(std::stoi(name));
    }
    return copies;
}

TEST(ChildStart, EveryChildReachesItsProgramWhileAnotherThreadAllocatesFromNewCallStacks) {
    std::atomic<bool> stop{false};
    std::thread busy([&stop] {
        for (std::uint32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) along(n * 2246822519u, 20);
    });

    asio::io_context loop(1);
    auto starts = std::make_shared<Starts>();
    starts->loop = &loop;
    asio::post(loop, [starts] { startNext(starts); });
    std::thread runner([&loop] { loop.run(); });

    // Waits for as long as starts keep ending.
    for (int seen = -1; !starts->done && starts->ended != seen;) {
        seen = starts->ended;
        testing::eventually([&] { return starts->done || starts->ended != seen; }, kStuck);
    }
    const bool finished = starts->done;
    // A child stuck before its program is ended, so the loop waiting for it can go on and stop.
    std::vector<int> stuck;
    if (!finished) {
        starts->abandoned = true;
        stuck = copiesOfThisProcess();
        for (int pid : stuck) ::kill(pid, SIGKILL);
    }
    stop = true;
    busy.join();
    runner.join();

    EXPECT_TRUE(finished) << starts->next << " children started; stuck before their program: " << stuck.size();
    EXPECT_EQ(stuck, std::vector<int>{});
    EXPECT_EQ(starts->reached, kChildren);
    EXPECT_EQ(starts->failures, std::vector<std::string>{});
}

}  // namespace child_start_race_test
}  // namespace velka
