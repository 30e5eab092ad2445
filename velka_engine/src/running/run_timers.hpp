#pragma once
// The run loop's timers and the work it starts without waiting, on the engine's event loop.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velka::run_loop {

// The event loop a run loop's timers and runs go on, given by `startRunner`. Kept after the
// run loop stops, because one-shot timers already set still fire.
class LoopTimers {
public:
    void use(boost::asio::any_io_executor executor) { _executor = std::move(executor); }

    // Calls `action` once, `delayMs` from now; it is not kept and cannot be cancelled. Nothing
    // happens when no event loop was given. A failure of the action is logged.
    void later(std::int64_t delayMs, std::function<void()> action) const;

    // Starts `work` on the event loop without waiting for it; a failure that escapes it is
    // logged with `what` ("[runner] <what>: <sentence>").
    void spawn(std::string what, boost::asio::awaitable<void> work) const;

private:
    std::optional<boost::asio::any_io_executor> _executor;
};

// A short pause after a move or a post, so the board's watchers see one change before the next.
boost::asio::awaitable<void> settle();

// A timer that calls its action every period until cancelled.
class PeriodicTimer {
public:
    void start(boost::asio::any_io_executor executor, std::chrono::milliseconds period, std::function<void()> tick);
    // A tick already on its way is dropped.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace velka::run_loop
