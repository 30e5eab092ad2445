#pragma once
// The client of a board on the network: one WebSocket carrying the board protocol's frames,
// opened when the client is made and opened again, after a growing wait, whenever it fails or
// drops, until the client is closed.

#include "client/board_client.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velka {

// The waits of the client; tests shorten them.
struct RemoteTimings {
    // The first reconnect wait is twice this, doubling up to `reconnectCap`.
    std::chrono::milliseconds reconnectStep{500};
    std::chrono::milliseconds reconnectCap{30'000};
    // How long a request waits for the link before it gives up, again and again while the
    // board keeps this machine waiting.
    std::chrono::milliseconds linkWait{12'000};
    // Reaching the board (name lookup, connection and handshakes) gives up after this.
    std::chrono::milliseconds openLimit{15'000};
};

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

// The wait before the next opening after `attempt` failed or lost links in a row:
// min(step × 2^min(attempt, 6), cap).
std::chrono::milliseconds reconnectWait(std::int64_t attempt, const RemoteTimings& timings = {});

// The largest message the client reads: the engine's own limit, since a read of mirrored
// files can come close to 22 MiB and the library's default would drop it.
inline constexpr std::uint64_t kClientMessageLimit = 64ull * 1024 * 1024;

class RemoteBoard final : public BoardClient {
public:
    // Starts opening the link on `executor` at once and returns without waiting for it.
    RemoteBoard(boost::asio::any_io_executor executor, RemoteOptions options);
    RemoteBoard(const RemoteBoard&) = delete;
    RemoteBoard& operator=(const RemoteBoard&) = delete;
    // Closes without waiting, when `close` was not awaited.
    ~RemoteBoard() override;

    // Drops trailing null arguments; waits for the link (see RemoteTimings::linkWait); then
    // sends the request and gives its value. A closed client fails at once.
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override;
    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override;
    void retryNow() override;
    // Fails every request in flight or waiting for the link with "the board was closed".
    boost::asio::awaitable<void> close() override;

    const std::string& address() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace velka
