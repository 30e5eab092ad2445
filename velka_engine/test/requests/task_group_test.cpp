// The owner of spawned coroutines: stopping cancels them together under one deadline, calls
// what hangs off it, and refuses new work; failures are reported and end only their task.
#include "requests/task_group.hpp"

#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka {
namespace task_group_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits `length`, then counts itself finished; `ended` counts every way of ending.
asio::awaitable<void> waitFor(std::chrono::milliseconds length, int* finished, int* ended) {
    struct Count {
        int* ended;
        ~Count() { ++*ended; }
    } count{ended};
    asio::steady_timer wait(co_await asio::this_coro::executor, length);
    co_await wait.async_wait(asio::use_awaitable);
    ++*finished;
}

asio::awaitable<void> fail() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("the list\nforged line");
}

// Shuts its ears to cancellation and waits `length` regardless.
asio::awaitable<void> deaf(std::chrono::milliseconds length, int* ended) {
    co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) {
        return asio::cancellation_type::none;
    });
    asio::steady_timer wait(co_await asio::this_coro::executor, length);
    co_await wait.async_wait(asio::use_awaitable);
    ++*ended;
}

struct Stopped {
    bool done = false;
    bool allEnded = false;
};

void stopOn(asio::io_context& io, const std::shared_ptr<TaskGroup>& group, std::chrono::milliseconds patience,
            Stopped* stopped) {
    asio::co_spawn(io, group->stop(patience), [stopped](std::exception_ptr e, bool all) {
        stopped->done = !e;
        stopped->allEnded = all;
    });
}

class TaskGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        _warn = setWarnSink([this](std::string_view line) { warned.emplace_back(line); });
    }
    void TearDown() override { setWarnSink(_warn); }
    std::vector<std::string> warned;
    LineSink _warn;
};

TEST_F(TaskGroupTest, StoppingCancelsEveryTaskAndCallsWhatHangsOffIt) {
    asio::io_context io;
    auto group = TaskGroup::make(io.get_executor(), "[test]");
    int finished = 0;
    int ended = 0;
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(group->spawn(waitFor(std::chrono::hours(1), &finished, &ended)));
    int stoppers = 0;
    group->onStop([&stoppers] { ++stoppers; });
    const auto forgotten = group->onStop([&stoppers] { stoppers += 100; });
    group->forget(forgotten);
    io.poll();
    EXPECT_EQ(group->running(), 50u);

    Stopped stopped;
    stopOn(io, group, 5s, &stopped);
    io.run_for(10s);
    EXPECT_TRUE(stopped.done);
    EXPECT_TRUE(stopped.allEnded);
    EXPECT_EQ(group->running(), 0u);
    EXPECT_EQ(ended, 50);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(stoppers, 1);
    // Cancelled by stopping is no failure.
    EXPECT_TRUE(warned.empty()) << warned.front();

    // Nothing starts any more; a stopper added now is called at once; stopping again is harmless.
    EXPECT_FALSE(group->spawn(waitFor(1ms, &finished, &ended)));
    group->onStop([&stoppers] { ++stoppers; });
    EXPECT_EQ(stoppers, 2);
    Stopped again;
    stopOn(io, group, 1s, &again);
    io.restart();
    io.run_for(5s);
    EXPECT_TRUE(again.allEnded);
    EXPECT_EQ(ended, 50);
}

TEST_F(TaskGroupTest, AFailureIsReportedAndEndsOnlyItsTask) {
    asio::io_context io;
    auto group = TaskGroup::make(io.get_executor(), "[test]");
    int finished = 0;
    int ended = 0;
    group->spawn(fail());
    group->spawn(waitFor(20ms, &finished, &ended));
    bool idle = false;
    asio::co_spawn(io, group->idle(10s), [&idle](std::exception_ptr, bool all) { idle = all; });
    io.run_for(10s);
    EXPECT_TRUE(idle);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(group->running(), 0u);
    EXPECT_EQ(warned, std::vector<std::string>{"[test] the list\\nforged line"});
}

TEST_F(TaskGroupTest, StoppingWaitsNoLongerThanItsPatience) {
    asio::io_context io;
    auto group = TaskGroup::make(io.get_executor());
    int ended = 0;
    group->spawn(deaf(3s, &ended));
    io.poll();
    Stopped stopped;
    stopOn(io, group, 50ms, &stopped);
    io.run_one_for(2s);
    while (!stopped.done && io.run_one_for(2s) > 0) {
    }
    EXPECT_TRUE(stopped.done);
    EXPECT_FALSE(stopped.allEnded);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(group->running(), 1u);
    // The deaf task still ends in its own time, and the group lets it.
    io.run_for(10s);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(group->running(), 0u);
}

}  // namespace task_group_test
}  // namespace velka
