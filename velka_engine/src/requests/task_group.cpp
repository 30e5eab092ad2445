/*
 * Runs coroutines under one owner that counts, cancels and awaits them. A spawned task has its id
 * in `live` and its signal in `signals`; when it completes, ended takes out the id at once and the
 * signal one posted step later, and wakes whoever waits in idle. Stopping runs the stoppers,
 * signals the live tasks and then waits through idle. The shared state has no lock, so calls and
 * the executor's handlers must not run at the same time.
 */
#include "requests/task_group.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <map>
#include <set>
#include <vector>

namespace velka {

namespace asio = boost::asio;

struct TaskGroup::Tasks {
    // One signal per task, kept until the task's coroutine is gone: the coroutine's
    // cancellation state lives inside the signal's storage.
    std::map<std::uint64_t, std::unique_ptr<asio::cancellation_signal>> signals;
    std::set<std::uint64_t> live;
    std::map<std::uint64_t, std::function<void()>> stoppers;
    // Numbers tasks and stoppers alike. It is raised before use, so the first id is 1 and 0 stays
    // free to mean that no stopper was stored.
    std::uint64_t next = 0;
    // Timers of those waiting for the group to empty; woken when the last task ends.
    std::set<asio::steady_timer*> waiters;
};

namespace {

bool isCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::shared_ptr<TaskGroup> TaskGroup::make(asio::any_io_executor executor, std::string tag) {
    return std::make_shared<TaskGroup>(Token{}, std::move(executor), std::move(tag));
}

TaskGroup::TaskGroup(Token, asio::any_io_executor executor, std::string tag)
    : _executor(std::move(executor)), _tag(std::move(tag)), _tasks(std::make_unique<Tasks>()) {}

TaskGroup::~TaskGroup() = default;

std::size_t TaskGroup::running() const { return _tasks->live.size(); }

bool TaskGroup::spawn(asio::awaitable<void> task) {
    if (_stopping) return false;
    const std::uint64_t id = ++_tasks->next;
    auto& signal = _tasks->signals[id];
    signal = std::make_unique<asio::cancellation_signal>();
    _tasks->live.insert(id);
    // The completion handler keeps the group alive for as long as the task runs.
    asio::co_spawn(_executor, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [self = shared_from_this(), id](std::exception_ptr e) {
                       self->ended(id, e);
                   }));
    return true;
}

void TaskGroup::ended(std::uint64_t id, std::exception_ptr failure) {
    // A cancellation that comes while the group is not stopping is still warned about. `failure`
    // is tested first because rethrowing a null pointer is undefined.
    if (failure && !(_stopping && isCancellation(failure)))
        warn(_tag.empty() ? logSafe(failureText(failure)) : _tag + " " + logSafe(failureText(failure)));
    _tasks->live.erase(id);
    // The signal goes once the coroutine has finished unwinding, which happens after this
    // handler returns.
    asio::post(_executor, [self = shared_from_this(), id] { self->_tasks->signals.erase(id); });
    if (_tasks->live.empty())
        for (auto* waiter : _tasks->waiters) waiter->cancel();
}

std::uint64_t TaskGroup::onStop(std::function<void()> stopper) {
    if (_stopping) {
        if (stopper) stopper();
        return 0;
    }
    const std::uint64_t id = ++_tasks->next;
    _tasks->stoppers.emplace(id, std::move(stopper));
    return id;
}

void TaskGroup::forget(std::uint64_t stopperId) { _tasks->stoppers.erase(stopperId); }

asio::awaitable<bool> TaskGroup::idle(Patience patience) {
    auto self = shared_from_this();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!_tasks->live.empty() && std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer wait(_executor, deadline);
        _tasks->waiters.insert(&wait);
        struct Leave {
            Tasks* tasks;
            asio::steady_timer* timer;
            ~Leave() { tasks->waiters.erase(timer); }
        } leave{_tasks.get(), &wait};
        // Cancelling the timer ends the wait early, and as_tuple hands that back as a value
        // instead of throwing. The loop then looks at `live` again under the same deadline.
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return _tasks->live.empty();
}

asio::awaitable<bool> TaskGroup::stop(Patience patience) {
    auto self = shared_from_this();
    if (!_stopping) {
        _stopping = true;
        // Moved out first, so a stopper that calls forget does not change the map being walked.
        auto stoppers = std::move(_tasks->stoppers);
        _tasks->stoppers.clear();
        for (auto& [id, stopper] : stoppers)
            if (stopper) stopper();
        // The signals are gathered before the first emit, because a task that ends in response
        // changes `live`.
        std::vector<asio::cancellation_signal*> signals;
        for (const auto id : _tasks->live) signals.push_back(_tasks->signals[id].get());
        for (auto* signal : signals) signal->emit(asio::cancellation_type::terminal);
    }
    // A second call skips the block above and only waits, with its own patience.
    co_return co_await idle(patience);
}

}  // namespace velka
