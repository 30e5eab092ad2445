#pragma once
// The owner of the coroutines one part of the engine starts. Every task spawned through a
// group runs under a cancellation signal of its own; stopping the group cancels them all
// together and waits for them to end under one deadline. Things that are not coroutines
// (a child process to kill, a callback timer) hang off the same owner through `onStop`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace velka {

class TaskGroup : public std::enable_shared_from_this<TaskGroup> {
public:
    using Patience = std::chrono::steady_clock::duration;

    // `tag` starts the warning written when a task ends with a failure ("[server]").
    static std::shared_ptr<TaskGroup> make(boost::asio::any_io_executor executor, std::string tag = "");

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    const boost::asio::any_io_executor& executor() const { return _executor; }

    // Starts `task` on the group's executor. A task's failure is warned about and ends only
    // that task; its cancellation by `stop` is not a failure. Once the group is stopping
    // nothing new starts and this gives false (the task is dropped unstarted).
    bool spawn(boost::asio::awaitable<void> task);

    // Calls `stopper` when the group stops, before it waits for its tasks (kill a child
    // process, cancel a timer). Gives an id to forget it by once the thing has ended.
    // A stopper added while the group is already stopping is called at once.
    std::uint64_t onStop(std::function<void()> stopper);
    void forget(std::uint64_t stopperId);

    // Cancels every task and calls every stopper, then waits until every task has ended or
    // `patience` has passed. Gives true when all ended. Safe to call twice.
    boost::asio::awaitable<bool> stop(Patience patience);

    // Waits, cancelling nothing, until every task has ended or `patience` has passed; gives
    // true when all ended.
    boost::asio::awaitable<bool> idle(Patience patience);

    bool stopping() const { return _stopping; }
    // Tasks started and not yet ended.
    std::size_t running() const;

    // Private: use `make`.
    struct Token {};
    TaskGroup(Token, boost::asio::any_io_executor executor, std::string tag);

private:
    struct Tasks;
    void ended(std::uint64_t id, std::exception_ptr failure);

    boost::asio::any_io_executor _executor;
    std::string _tag;
    std::unique_ptr<Tasks> _tasks;
    bool _stopping = false;
};

}  // namespace velka
