/*
 * Runs queued coroutines one at a time. add() queues a piece and starts the runner unless one is
 * going; the runner empties the queue, then wakes whoever waits in drained(). All three work on
 * one State without a lock, so they must run on the same thread or strand.
 */
#include "recorder/work_chain.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <vector>

namespace velka::browser {

namespace asio = boost::asio;

struct WorkChain::State {
    asio::any_io_executor executor;
    std::deque<Work> pending;
    bool running = false;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;
};

namespace {

// Holding the state by shared_ptr lets the queue finish even after the WorkChain itself is gone.
asio::awaitable<void> runChain(std::shared_ptr<WorkChain::State> state) {
    while (!state->pending.empty()) {
        // The function object must outlive its coroutine, because a lambda coroutine reaches its
        // captures through it.
        WorkChain::Work work = std::move(state->pending.front());
        state->pending.pop_front();
        try {
            co_await work();
        } catch (const std::exception&) {
            // Each piece reports its own failure; the chain goes on.
        }
    }
    state->running = false;
    auto waiters = std::move(state->waiters);
    state->waiters.clear();
    for (auto& waiter : waiters) waiter->cancel();
}

}  // namespace

WorkChain::WorkChain(asio::any_io_executor executor) : _state(std::make_shared<State>()) {
    _state->executor = std::move(executor);
}

void WorkChain::add(Work work) {
    _state->pending.push_back(std::move(work));
    if (_state->running) return;
    _state->running = true;
    asio::co_spawn(_state->executor, runChain(_state), asio::detached);
}

asio::awaitable<void> WorkChain::drained() {
    if (!_state->running && _state->pending.empty()) co_return;
    // The expiry is out of reach, so cancelling is what wakes the waiter; as_tuple turns the
    // resulting error into a value instead of a throw.
    auto waiter = std::make_shared<asio::steady_timer>(_state->executor, asio::steady_timer::time_point::max());
    _state->waiters.push_back(waiter);
    co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace velka::browser
