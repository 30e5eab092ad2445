/*
 * Runs delayed, repeated and detached work on one asio event loop. A failure thrown by a timed
 * step, a tick or a spawned coroutine ends in the log instead of escaping into the loop. A
 * one-shot timer is owned by its own pending wait. A periodic timer shares its state with its
 * pending wait and arms itself again after each tick until that state is marked cancelled.
 */
#include "running/run_timers.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

void logFailure(const std::string& what, std::exception_ptr failure) {
    if (failure) warn("[runner] " + what + ": " + failureText(failure, "it failed"));
}

}  // namespace

void LoopTimers::later(std::int64_t delayMs, std::function<void()> action) const {
    if (!_executor) return;
    auto timer = std::make_shared<asio::steady_timer>(*_executor, std::chrono::milliseconds(delayMs));
    // The handler holds the timer: without that copy it would be destroyed when `later` returns,
    // which cancels the wait.
    timer->async_wait([timer, action = std::move(action)](const boost::system::error_code& error) {
        if (error) return;
        try {
            action();
        } catch (...) {
            logFailure("a timed step", std::current_exception());
        }
    });
}

void LoopTimers::spawn(std::string what, asio::awaitable<void> work) const {
    if (!_executor) return;
    asio::co_spawn(*_executor, std::move(work),
                   [what = std::move(what)](std::exception_ptr failure) { logFailure(what, failure); });
}

struct PeriodicTimer::State {
    explicit State(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    std::chrono::milliseconds period{0};
    std::function<void()> tick;
    // `timer.cancel()` cannot take back a wait that has already completed and is queued; this flag
    // makes that handler drop its tick.
    bool cancelled = false;
};

namespace {

void arm(std::shared_ptr<PeriodicTimer::State> state);

}  // namespace

void PeriodicTimer::start(asio::any_io_executor executor, std::chrono::milliseconds period, std::function<void()> tick) {
    cancel();
    _state = std::make_shared<State>(std::move(executor));
    _state->period = period;
    _state->tick = std::move(tick);
    arm(_state);
}

void PeriodicTimer::cancel() {
    if (!_state) return;
    _state->cancelled = true;
    _state->timer.cancel();
    _state.reset();
}

namespace {

void arm(std::shared_ptr<PeriodicTimer::State> state) {
    state->timer.expires_after(state->period);
    state->timer.async_wait([state](const boost::system::error_code& error) {
        if (error || state->cancelled) return;
        try {
            state->tick();
        } catch (...) {
            logFailure("a periodic step", std::current_exception());
        }
        // The tick may have cancelled its own timer, so the flag is read again. The period counts
        // from the end of a tick: 1000 ms after a tick of 200 ms gives starts 1200 ms apart.
        if (!state->cancelled) arm(state);
    });
}

}  // namespace

// Long enough for a watcher's reload of the board to finish between two changes.
constexpr std::chrono::milliseconds kSettlePause{500};

asio::awaitable<void> settle() {
    asio::steady_timer pause(co_await asio::this_coro::executor, kSettlePause);
    co_await pause.async_wait(asio::use_awaitable);
}

}  // namespace velka::run_loop
