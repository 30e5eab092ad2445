#pragma once
// Pending work run strictly one piece after another, in the order it was added, on one
// executor: the recorder's event queue and each session's screenshot jobs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace velka::browser {

class WorkChain {
public:
    // Makes the awaitable of one piece of work; it must not capture what may go away.
    using Work = std::function<boost::asio::awaitable<void>()>;

    explicit WorkChain(boost::asio::any_io_executor executor);

    // Runs `work` after everything added before it; a failure of it is the work's own to
    // report and does not stop the chain.
    void add(Work work);
    // Completes once nothing is pending or running.
    boost::asio::awaitable<void> drained();

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace velka::browser
