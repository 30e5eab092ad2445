#pragma once
// The client of a board in the cloud: every request is one HTTPS POST, the board's events come
// over one WebSocket carrying the board protocol's frames, and both are authorised by a
// `CloudSession`. The events socket is opened at construction and opened again, after a
// growing wait, whenever it fails or drops, until the client is closed.

#include "client/board_client.hpp"
#include "client/cloud_session.hpp"
#include "client/link_timings.hpp"
#include "client/linked_client.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velka {

struct CloudTimings {
    // The reconnect waits (`reconnectStep`, `reconnectCap`) and the opening limit of the
    // events socket; `linkWait` is not used: a request needs a token, never the socket.
    RemoteTimings remote;
    // A "ping" goes out this often once the board welcomed the events socket.
    std::chrono::milliseconds pingEvery{25'000};
};

struct CloudOptions {
    std::shared_ptr<CloudSession> session;
    std::string machineId;
    std::string name;
    std::string platform;
    std::function<void(ConnectionState)> onState;
    // Called with the cloud's text when it turns the events socket away.
    std::function<void(std::string)> onRefused;
    CloudTimings timings;
};

class CloudBoard final : public LinkedClient {
public:
    // Starts opening the events socket on `executor` at once.
    CloudBoard(boost::asio::any_io_executor executor, CloudOptions options);

    // One POST of the request to the cloud, with a refresh and a second try when the cloud
    // answers 401. Requests under way when the client closes still finish.
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override;

    struct State;
};

}  // namespace velka
