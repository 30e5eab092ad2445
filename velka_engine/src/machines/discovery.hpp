#pragma once
// Discovery: machines on one local network announce their identity (`machines/identity.hpp`) in
// small UDP datagrams, the beacons, and hear each other's.
// A beacon is only a hint: hearing one never lets a machine in or changes the board.

#include "base/json.hpp"
#include "machines/connection.hpp"
#include "machines/identity.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// One announcement, one JSON object per datagram.
struct Beacon {
    std::int64_t v = 1;
    std::string id;
    std::string name;
    std::string platform;
    std::int64_t port = 8788;
    BoardMode mode = BoardMode::own;
    std::optional<std::string> boardName;

    // "v", "id", "name", "platform", "port", "mode" always; "boardName" when present.
    Json toJson() const;
    std::string encode() const;
    // None unless the text is a JSON object with "v" 1 and a non-empty text "id".
    static std::optional<Beacon> decode(std::string_view text);
    bool operator==(const Beacon&) const = default;
};

// A machine heard.
struct Machine {
    std::string id;
    std::string name;
    std::string host;  // the address its beacon came from
    std::int64_t port = 8788;
    std::string platform;
    std::string address;  // "ws://" host ":" port
    BoardMode mode = BoardMode::own;
    std::optional<std::string> boardName;
    std::chrono::steady_clock::time_point lastHeard;

    // Everything but `lastHeard`; "boardName" only when present.
    Json toJson() const;
};

struct SelfDescription {
    BoardMode mode = BoardMode::own;
    std::int64_t port = 8788;
    std::optional<std::string> boardName;
};

// A peer named in "VELKA_PEERS".
struct Peer {
    std::string host;
    std::int64_t port = 0;
    bool operator==(const Peer&) const = default;
};

// One lookup's discovery: its socket, its announcements and the machines it heard. Whoever
// looks owns it; letting it go stops it.
class Discovery {
public:
    Discovery();
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Opens the socket on the caller's executor, then listens and announces every 2 s. Does
    // nothing while discovery is starting or running; a port that cannot be bound is warned and
    // discovery does not run. The caller keeps this discovery until the start completes.
    boost::asio::awaitable<void> start(std::function<SelfDescription()> describe);
    // Stops announcing, closes the socket and forgets every machine heard.
    void stop();
    bool discovering() const;
    // The machines heard within the last 7 s: those holding a board first, then by lower-case name.
    std::vector<Machine> machines();
    // Takes one beacon's text from `sender`.
    void receive(std::string_view text, std::string sender);

    // What the socket's listening and announcing share with their owner.
    struct State;

private:
    std::shared_ptr<State> _state;
};

// "VELKA_BEACON_PORT" when it is a whole number above 0, else 8787.
std::int64_t beaconPort();
// The peers of "VELKA_PEERS": pieces split at ",", trimmed, each "host" or "host:port".
std::vector<Peer> namedPeers();
// The multicast group, each interface's broadcast address (a /24 is assumed), the limited
// broadcast address and the loopback, in that order, each once.
std::vector<std::string> _announceTargets(const std::vector<std::string>& interfaces);

}  // namespace velka
