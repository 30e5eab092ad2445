#pragma once
// One outgoing WebSocket, plain or over TLS, opened through `connectWithin`. It opens, reads,
// writes one message at a time and closes; queues, retries and what the messages mean are
// its owner's.

#include "net/connect.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velka::net {

struct WebSocketOptions {
    // Messages above this many bytes end the socket.
    std::uint64_t messageLimit = 0;
    // How long the closing handshake may take (the WebSocket's own handshake limit once open).
    std::chrono::steady_clock::duration closeLimit = std::chrono::seconds(2);
    // Sends small messages at once instead of gathering them.
    bool noDelay = false;
};

// What one read gave: a message, or the end of the socket and why.
struct WebSocketRead {
    std::optional<std::string> message;
    bool binary = false;       // the message came as binary
    bool closedByPeer = false;  // the peer ended the socket, with or without a closing handshake
    std::string failure;        // otherwise the failure's text
};

class WebSocket {
public:
    explicit WebSocket(boost::asio::any_io_executor executor);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    boost::asio::any_io_executor executor() const;

    // Connects to the peer and shakes hands for the WebSocket at `target` with the given Host
    // header, all before `deadline`; the failure, or none once open. Once open the socket has
    // no idle limit and sends no pings: a peer's silence is not a failure.
    boost::asio::awaitable<std::optional<NetFailure>> open(Peer peer, std::string host, std::string target,
                                                           Deadline deadline, WebSocketOptions options);
    boost::asio::awaitable<WebSocketRead> read();
    // Writes one text message; the failure's text, or none. One write at a time.
    boost::asio::awaitable<std::optional<std::string>> write(std::string text);
    // The closing handshake ("normal"), within the close limit; its failure is not reported.
    boost::asio::awaitable<void> close();
    // Shuts and closes the socket at once; an opening or a read in progress ends.
    void cutOff();
    // The socket is open (whether or not the WebSocket handshake has happened).
    bool socketOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace velka::net
