/*
 * Passes one browser between competing callers: claims wait in a vector, and when the browser
 * falls free the best of them is picked and told through its callback. Requests, hand-overs and
 * releases all lead to next(), the one place that sets a holder. The awaitable forms are the
 * callback forms plus a timer that the callback cancels. Nothing here locks, so a queue and its
 * leases belong to one thread or strand, and the queue has to outlive the leases that point at it.
 */
#include "playback/queue.hpp"
#include "net/as_tuple.hpp"

#include "platform/engine_state.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>

namespace velka::browser {

namespace asio = boost::asio;

namespace {


// A wait that a plain call ends: the timer never expires by itself, and `done` cancels it.
// Shared, so a call that comes after the waiting coroutine is gone touches nothing freed.
struct Pending {
    explicit Pending(asio::any_io_executor executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool signalled = false;
};

std::function<void()> signaller(const std::shared_ptr<Pending>& pending) {
    return [pending] {
        pending->signalled = true;
        pending->timer.cancel();
    };
}

// Waits until the signal; a cancelled caller gives its claim up and ends with the
// cancellation.
asio::awaitable<void> awaitSignal(std::shared_ptr<Pending> pending, LeasePtr lease) {
    // The flag is tested first because the signal can come before the wait starts, as when request
    // grants at once. Cancelling a timer that nobody waits on ends nothing, so this wait would
    // then never finish.
    if (!pending->signalled) co_await pending->timer.async_wait(kTuple);
    // A signal and a cancelled caller both end the wait early, and only the flag tells them apart.
    if (!pending->signalled) {
        lease->release();
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

}  // namespace

Json QueueEntry::toJson() const { return Json{{"label", label}, {"priority", priority}, {"ms", ms}}; }

void Lease::release() {
    if (_released) return;
    _released = true;
    auto& q = *_queue;
    // A waiter left by a hand-over ends without the browser.
    std::vector<std::function<void()>> woken;
    for (auto it = q._waiters.begin(); it != q._waiters.end();) {
        if (it->lease.get() == this) {
            woken.push_back(std::move(it->done));
            it = q._waiters.erase(it);
        } else {
            ++it;
        }
    }
    // This can drop the last owner of the lease, so the steps below use only q and woken.
    if (q._holding && q._holding->lease.get() == this) q._holding.reset();
    // The next holder is chosen before any woken caller runs.
    q.next();
    for (auto& wake : woken) wake();
}

bool Lease::handOver(std::function<void()> heldAgain) {
    auto& q = *_queue;
    // With only equals waiting, the resumed claim would go before them and next() would give the
    // browser straight back, hence the strict test.
    if (_released || !q._holding || q._holding->lease.get() != this || !q.waitingAbove(_priority)) return false;
    q._holding.reset();
    q.wait(shared_from_this(), true, std::move(heldAgain));
    return true;
}

asio::awaitable<bool> Lease::handOver() {
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    if (!handOver(signaller(pending))) co_return false;
    co_await awaitSignal(pending, shared_from_this());
    co_return true;
}

std::optional<QueueEntry> Lease::waitingAbove() const {
    auto top = _queue->topWaiter();
    if (top && top->priority > _priority) return top;
    return std::nullopt;
}

ChromeQueue::ChromeQueue(Now now) : _now(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

// Of {100, false, 3}, {100, true, 9} and {200, false, 10}, the third goes first, then the second,
// then the first.
bool goesBefore(const WaiterOrder& a, const WaiterOrder& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.resumed != b.resumed) return a.resumed;
    return a.seq < b.seq;
}

// The pointer leads into _waiters and holds only until that vector changes.
const ChromeQueue::Waiter* ChromeQueue::first() const {
    const Waiter* best = nullptr;
    for (const auto& w : _waiters) {
        if (!best || goesBefore({w.lease->priority(), w.resumed, w.seq}, {best->lease->priority(), best->resumed, best->seq})) best = &w;
    }
    return best;
}

QueueEntry ChromeQueue::entry(const Lease& lease, std::chrono::steady_clock::time_point since) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(_now() - since).count();
    // A given clock that steps back would make the time negative; it shows as 0.
    return QueueEntry{lease.label(), lease.priority(), std::max<std::int64_t>(ms, 0)};
}

LeasePtr ChromeQueue::request(LeaseOptions options, std::function<void()> granted) {
    auto lease = std::make_shared<Lease>(Lease::Token{}, this, options.priority.value_or(kDefaultPriority),
                                         options.label.value_or(kDefaultLabel), options.pageRun.value_or(false));
    // The callback can run inside this call, before the caller has the returned lease.
    wait(lease, false, std::move(granted));
    return lease;
}

asio::awaitable<LeasePtr> ChromeQueue::acquire(LeaseOptions options) {
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    auto lease = request(std::move(options), signaller(pending));
    co_await awaitSignal(pending, lease);
    co_return lease;
}

asio::awaitable<Json> ChromeQueue::run(LeaseOptions options, std::function<asio::awaitable<Json>(LeasePtr)> work) {
    auto lease = co_await acquire(std::move(options));
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await work(lease);
    } catch (...) {
        // The failure is carried past the catch so that one release serves both endings, before
        // the caller hears of either.
        failure = std::current_exception();
    }
    lease->release();
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

void ChromeQueue::wait(LeasePtr lease, bool resumed, std::function<void()> done) {
    _waiters.push_back(Waiter{std::move(lease), resumed, _nextSeq++, _now(), std::move(done)});
    next();
}

void ChromeQueue::next() {
    if (_holding || _waiters.empty()) return;
    const Waiter* best = first();
    const auto at = _waiters.begin() + (best - _waiters.data());
    // The claim is moved out and erased first, because its callback may call the queue again and
    // change the vector.
    Waiter chosen = std::move(*at);
    _waiters.erase(at);
    // The holder is set before the granted caller hears of it, so nobody gets in between.
    _holding = Holding{chosen.lease, _now()};
    if (chosen.done) chosen.done();
}

bool ChromeQueue::waitingAbove(int priority) const {
    return std::any_of(_waiters.begin(), _waiters.end(), [&](const Waiter& w) { return w.lease->priority() > priority; });
}

std::optional<QueueEntry> ChromeQueue::topWaiter() const {
    const Waiter* top = first();
    if (!top) return std::nullopt;
    return entry(*top->lease, top->since);
}

// Equals count here, unlike in waitingAbove: a waiter at 100 blocks 100 but is not above it.
bool ChromeQueue::blocked(int priority) const {
    if (_holding && _holding->lease->priority() >= priority) return true;
    return std::any_of(_waiters.begin(), _waiters.end(), [&](const Waiter& w) { return w.lease->priority() >= priority; });
}

std::optional<QueueEntry> ChromeQueue::holder() const {
    if (!_holding) return std::nullopt;
    return entry(*_holding->lease, _holding->since);
}

}  // namespace velka::browser
