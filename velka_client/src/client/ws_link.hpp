#pragma once
// One outgoing WebSocket, plain ("ws://") or over TLS ("wss://", the peer's certificate
// checked against the host name), used by everything that reaches another machine's socket:
// the network board and the relay tunnel. It only opens, reads, queues writes and closes;
// what the messages mean, and when to try again, is its owner's.

#include "base/uri.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velka::net {
class Authorities;
}

namespace velka {

// What one read gave: a message, or the end of the socket and why.
struct WsRead {
    std::optional<std::string> message;  // text; a binary message read as one character per byte
    bool closedByPeer = false;           // the peer ended the socket with a closing handshake
    std::string failure;                 // otherwise, the failure's text
};

class WsLink {
public:
    virtual ~WsLink() = default;

    // A link for the address's scheme, not yet open; none unless the address is "ws://" or
    // "wss://" with a host. TLS trusts `trust`, or the system's authorities when none.
    static std::shared_ptr<WsLink> make(boost::asio::any_io_executor executor, const Uri& address,
                                        std::shared_ptr<net::Authorities> trust = nullptr);

    // Resolves, connects, shakes hands for TLS and for the WebSocket, all before `deadline`.
    // Gives the failure's text, or none once the socket is open. Messages above
    // `messageLimit` bytes end the socket.
    virtual boost::asio::awaitable<std::optional<std::string>> open(std::chrono::steady_clock::time_point deadline,
                                                                    std::uint64_t messageLimit) = 0;
    // The next message; once the socket has ended every read says so.
    virtual boost::asio::awaitable<WsRead> read() = 0;
    // Queues one text message; written in order, dropped once the socket is no longer open.
    virtual void send(std::string text) = 0;
    // The closing handshake, within 2 seconds, then the socket is closed.
    virtual boost::asio::awaitable<void> close() = 0;
    // Closes the socket at once; a read in progress ends.
    virtual void cutOff() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace velka
