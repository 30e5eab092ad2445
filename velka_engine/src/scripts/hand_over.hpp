#pragma once
// Lending the board's browser onward while a script holds it. The script and the engine talk
// through files in the run folder: the engine writes ".yield" when a user of higher priority
// waits; the script writes ".handed" once it has let the browser go; the engine hands the
// browser over, and when it is back deletes both and writes ".resume".

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velka {

// A browser user waiting with a higher priority than the lease a script holds.
struct WaitingAbove {
    std::string label;
    std::int64_t priority = 0;
    bool operator==(const WaitingAbove&) const = default;
};

// The browser lent to a script run; the desktop host implements it over its lease.
class LentBrowser {
public:
    virtual ~LentBrowser() = default;
    // The user waiting above this lease, or none.
    virtual std::optional<WaitingAbove> waitingAbove() = 0;
    // Gives the browser to a user waiting above and completes when it is back with this lease;
    // completes at once when nobody waits. The result is not used by the run.
    virtual boost::asio::awaitable<bool> handOver() = 0;
};

// The loop of one run: a tick at once and then every 500 milliseconds, until stopped.
class HandOverLoop {
public:
    static std::shared_ptr<HandOverLoop> start(boost::asio::any_io_executor executor,
                                               std::shared_ptr<LentBrowser> lent, std::string runFolder);
    // Ends the ticks and waits for a hand-over in progress to finish.
    boost::asio::awaitable<void> stop();

    struct State;
    explicit HandOverLoop(std::shared_ptr<State> state) : _state(std::move(state)) {}

private:
    std::shared_ptr<State> _state;
};

}  // namespace velka
