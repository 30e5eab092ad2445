#pragma once
// Runs one awaitable to its end on a test's own event loop; a failure is rethrown here. Work
// that goes five minutes without any event fails instead of hanging the run: far longer than
// any one wait of a test on a busy machine.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>

namespace velka::testing {

template <typename T>
T runOnLoop(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result = std::move(value);
        done = true;
    });
    io.restart();
    while (!done && io.run_one_for(std::chrono::seconds(300)) > 0) {
    }
    if (!done) throw std::runtime_error("the work did not finish");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runOnLoop(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    io.restart();
    while (!done && io.run_one_for(std::chrono::seconds(300)) > 0) {
    }
    if (!done) throw std::runtime_error("the work did not finish");
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velka::testing
