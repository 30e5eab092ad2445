#pragma once
// The board served over WebSocket: one listener on a host and port, each upgraded connection
// served by its own `ClientSession`.

#include "requests/client_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velka {

struct ServerOptions {
    // The engine's requests: the table the sessions are answered through, the hub they
    // subscribe to, the sessions let in. Shared with the sessions, which may unwind after
    // their engine ended. Must be given.
    std::shared_ptr<handlers::Requests> requests;
    std::optional<std::int64_t> port;       // none: 8788; 0 asks the system for a free port
    std::optional<std::string> host;        // none: "127.0.0.1"
    std::optional<std::string> boardName;   // none: "the board"
    Admission admission;                    // empty: every client is let in when it says hello
    // Decides instead of `admission` for a client whose loopback connection belongs to another
    // account of this machine: the loopback is shared by every account, so such a client is
    // not this machine's own user. Empty: such a client is refused (when `admission` is set).
    Admission otherAccountAdmission;
    // How long a connection has to say hello and be let in; none: 10 seconds.
    std::optional<std::chrono::milliseconds> helloLimit;
    // How long closing waits, in all, for the clients to answer its closing handshake before it
    // cuts them off; none: half a second.
    std::optional<std::chrono::milliseconds> closeLimit;
};

// A listener that serves the board until `close`.
class RunningServer {
public:
    struct State;
    explicit RunningServer(std::shared_ptr<State> state) : _state(std::move(state)) {}
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    ~RunningServer();

    // As asked.
    const std::string& host() const;
    // The port actually bound.
    std::int64_t port() const;
    // Clients whose WebSocket is open now.
    std::size_t clientCount() const;

    // Stops taking connections and drops those still being made, asks every client to close
    // at once, cuts off those that have not answered within one shared deadline, then cancels
    // whatever the server and its sessions still run and waits briefly for it to unwind.
    // Safe to call twice.
    boost::asio::awaitable<void> close();

private:
    std::shared_ptr<State> _state;
};

// Binds the listener, retrying every 400 ms for up to 5 s while the address is in use, and
// serves from the calling coroutine's executor. Fails with a sentence naming the address.
boost::asio::awaitable<std::unique_ptr<RunningServer>> serve(ServerOptions options);

}  // namespace velka
