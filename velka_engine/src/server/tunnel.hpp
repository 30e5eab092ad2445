#pragma once
// The relay tunnel: a board other machines cannot reach directly is served through a relay.
// The engine opens one outgoing WebSocket to the relay, introduces itself with the relay's
// secret and the board's name, and the relay carries any number of client connections over
// it as numbered channels, each served by its own `ClientSession` with the server's
// admission. The tunnel keeps itself up, reconnecting with a growing delay until closed.

#include "requests/client_session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velka {

struct TunnelOptions {
    // What the relayed sessions answer through: the requests of the engine that made the
    // tunnel. Must be given.
    std::shared_ptr<handlers::Requests> requests;
    std::string relayAddress;  // "ws://…" or "wss://…"
    std::string relaySecret;
    std::string boardName;
    Admission admission;
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds longestDelay{30000};
    // How long reaching the relay may take before the attempt counts as failed.
    std::chrono::milliseconds openLimit{15000};
};

// Only decides whether a line is written.
enum class TunnelState { down, connecting, up };

class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    // A tunnel in its initial state ("down"); nothing is connected yet.
    static std::shared_ptr<Tunnel> make(boost::asio::any_io_executor executor, TunnelOptions options);

    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    ~Tunnel();

    // Connects, unless closed.
    void start();
    // Stops reconnecting, closes every channel's session and the socket; completes once
    // the socket is closed and what the tunnel ran has ended. Safe to call twice.
    boost::asio::awaitable<void> close();

    TunnelState state() const;
    std::size_t channelCount() const;

    struct State;
    // Private: use `make`.
    explicit Tunnel(std::shared_ptr<State> state) : _state(std::move(state)) {}

private:
    std::shared_ptr<State> _state;
};

namespace detail {
// The first line of a failure's text, cut to 157 characters and "…" when longer than 160.
std::string _brief(std::string_view failure);
// Whole seconds and "s" from one second up, else whole milliseconds and "ms".
std::string _plain(std::chrono::milliseconds delay);
// The wait before reconnection number `attempts` (counted from 0 since the last welcome):
// the first delay doubled per attempt (at most 10 times), never above the longest.
std::chrono::milliseconds _delayAfter(std::int64_t attempts, std::chrono::milliseconds first,
                                      std::chrono::milliseconds longest);
}  // namespace detail

}  // namespace velka
