#pragma once
// What every board client offers: a request by name and its answer, the board's events by
// topic, and the state of the link.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The link's state as a client reports it, in this order.
enum class ConnectionState {
    connecting,  // an opening attempt is under way
    connected,   // the board welcomed this client
    waiting,     // the board has not let this machine in yet and said so
    lost,        // the link failed or dropped; a new attempt is scheduled
};

// "connecting", "connected", "waiting" or "lost".
std::string_view connectionStateName(ConnectionState state);
// "ConnectionState." and the name.
std::string toString(ConnectionState state);

// The failure every board client raises; its text is the message alone.
class BoardException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cloud turned the session away: the person has to sign in again.
class CloudAuthException : public BoardException {
public:
    using BoardException::BoardException;
};

// Called with each event's topic and payload.
using EventListener = std::function<void(const std::string& topic, const Json& payload)>;
// Ends one subscription on this side; calling it again does nothing.
using EndSubscription = std::function<void()>;

class BoardClient {
public:
    virtual ~BoardClient() = default;

    // The request's result, or a BoardException with the board's error text. `args` is a list.
    virtual boost::asio::awaitable<Json> invoke(std::string op, Json args) = 0;
    // The listener hears every event of these topics, after the listeners subscribed before it.
    virtual EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) = 0;
    // Opens the link at once when a reconnect wait is pending; otherwise nothing.
    virtual void retryNow() = 0;
    // Closes the client for good; requests in flight fail.
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace velka
