#pragma once
// The recordings bridge: a small server on the loopback interface that offers the board's
// recordings as tools to programs on this machine, one JSON request and one JSON answer per
// line ("list" and "call"). Every request carries the bridge's token, a random key written
// with the address into a private file of the data folder, so only a program that may read
// the person's files can play recordings with the person's sign-ins. Its door keeps the board
// port's rules: a connection that has not given the token within the hello limit is closed,
// at most 64 wait for it at once (a newer one closes the oldest), and before it a line may not
// be longer than a hello.

#include "base/json.hpp"
#include "tools/tools.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace velka::browser {

// A line longer than this ends reading its connection, once the token was given.
inline constexpr std::size_t kLongestBridgeLine = std::size_t{1} << 20;

// The private file of the data folder holding the address and the token.
std::string bridgeFile(const std::string& dataFolder);

// One engine's bridge, given what it answers with: the recording store and the player.
class ToolBridge {
public:
    // Keeps its address in the data folder `dataFolder`.
    ToolBridge(RecordingTools tools, std::string dataFolder);
    ~ToolBridge();
    ToolBridge(const ToolBridge&) = delete;
    ToolBridge& operator=(const ToolBridge&) = delete;

    // The address once the server listens ("127.0.0.1:" and the port), empty before and after
    // a failed start; starts the server on `executor` when none runs, without waiting for it.
    std::string address(boost::asio::any_io_executor executor);
    // Starts the server when none runs; completes with its address (empty when the start failed).
    boost::asio::awaitable<std::string> start();
    // The answer to one request object.
    boost::asio::awaitable<Json> answer(Json request);
    // Closes the server and forgets its address and token (tests, which each run their own
    // event loop).
    void close();

    // What its connections share with it: they may outlive a closed server.
    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace velka::browser
