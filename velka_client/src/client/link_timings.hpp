#pragma once
// The waits of a board client's socket, and the wait before it opens again after failures.

#include <chrono>
#include <cstdint>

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

// The wait before the next opening after `attempt` failed or lost links in a row:
// min(step × 2^min(attempt, 6), cap).
std::chrono::milliseconds reconnectWait(std::int64_t attempt, const RemoteTimings& timings = {});

// The largest message the client reads: the engine's own limit, since a read of mirrored
// files can come close to 22 MiB and the library's default would drop it.
inline constexpr std::uint64_t kClientMessageLimit = 64ull * 1024 * 1024;

}  // namespace velka
