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
#include <cstddef>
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

// Runs the work as a coroutine on the loop given; a body that hangs fails after two minutes
// instead of hanging the run. `handled` counts the handlers the loop has run.
inline void runOn(boost::asio::io_context& io, boost::asio::awaitable<void> work, std::size_t& handled) {
    std::exception_ptr failure;
    bool finished = false;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    while (!finished) {
        const std::size_t ran = io.run_one_for(std::chrono::minutes(2));
        if (ran == 0) break;
        handled += ran;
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

// Runs the body as a coroutine on a loop of its own.
inline void runBody(boost::asio::awaitable<void> (*body)()) {
    boost::asio::io_context io;
    std::size_t handled = 0;
    runOn(io, body(), handled);
}

// The same, handing the body the count of handlers its loop has run so far: a loop that waits
// runs a few for each thing that happens, a loop that spins runs them without end.
inline void runCounting(boost::asio::awaitable<void> (*body)(const std::size_t& handled)) {
    boost::asio::io_context io;
    std::size_t handled = 0;
    runOn(io, body(handled), handled);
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
