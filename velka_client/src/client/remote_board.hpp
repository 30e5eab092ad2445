#pragma once
// The client of a board on the network: one WebSocket carrying the board protocol's frames,
// opened when the client is made and opened again, after a growing wait, whenever it fails or
// drops, until the client is closed.

#include "client/board_client.hpp"
#include "client/link_timings.hpp"
#include "client/linked_client.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace velka {

struct RemoteOptions {
    // The WebSocket address ("ws://" or "wss://").
    std::string address;
    // Said in the hello.
    std::string machineId;
    std::string name;
    std::string platform;
    std::string token;  // may be empty
    // Called on every change of the link.
    std::function<void(ConnectionState)> onState;
    // Called with the board's text when it turns this machine away.
    std::function<void(std::string)> onRefused;
    RemoteTimings timings;
};

class RemoteBoard final : public LinkedClient {
public:
    // Starts opening the link on `executor` at once and returns without waiting for it.
    RemoteBoard(boost::asio::any_io_executor executor, RemoteOptions options);

    // Drops trailing null arguments; waits for the link (see RemoteTimings::linkWait); then
    // sends the request and gives its value. A closed client fails at once. Closing fails
    // every request in flight or waiting for the link with "the board was closed".
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override;

    const std::string& address() const;

    struct State;

private:
    std::shared_ptr<State> state() const;
};

}  // namespace velka
