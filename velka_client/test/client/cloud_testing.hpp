#pragma once
// Running a test body on its own event loop, and waiting there for a condition.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// ASSERT_* return, which a coroutine cannot: these report the same way, then end the body by
// throwing.
#define CO_ASSERT_TRUE(condition)                                                              \
    do {                                                                                       \
        EXPECT_TRUE(condition);                                                                \
        if (!(condition)) throw std::runtime_error("stopped: " #condition);                    \
    } while (false)
#define CO_ASSERT_EQ(a, b)                                                                     \
    do {                                                                                       \
        EXPECT_EQ(a, b);                                                                       \
        if (!((a) == (b))) throw std::runtime_error("stopped: " #a " == " #b);                 \
    } while (false)
#define CO_ASSERT_GE(a, b)                                                                     \
    do {                                                                                       \
        EXPECT_GE(a, b);                                                                       \
        if (!((a) >= (b))) throw std::runtime_error("stopped: " #a " >= " #b);                 \
    } while (false)

namespace velka::testing {

// Runs the body as a coroutine on a loop of its own; a body that hangs fails after two
// minutes instead of hanging the run.
inline void runBody(boost::asio::awaitable<void> (*body)()) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    boost::asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    while (!finished && io.run_one_for(std::chrono::minutes(2)) > 0) {
    }
    ASSERT_TRUE(finished) << "the test did not finish";
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
}

inline boost::asio::awaitable<void> pause(std::chrono::milliseconds length) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(length);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Waits until the condition holds, checking it every few milliseconds; fails after 20 s.
inline boost::asio::awaitable<void> until(std::function<bool()> condition, std::string what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never happened: " + what);
        co_await pause(std::chrono::milliseconds(5));
    }
}

}  // namespace velka::testing
