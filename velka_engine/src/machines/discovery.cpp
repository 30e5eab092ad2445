// Discovery: sending and hearing beacons, and the machines heard recently.
#include "machines/discovery.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "platform/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

namespace velka {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kGroup = "239.255.42.99";
constexpr auto kAnnounceEvery = 2s;
// Against a beacon every two seconds this tolerates two lost in a row; after a third, at six
// seconds, the machine is dropped once seven have passed.
constexpr auto kGoneAfter = 7s;
// A beacon is a few hundred bytes; anything much bigger is not one.
constexpr std::size_t kLargestBeacon = 8 * 1024;

std::string platformText() { return "linux"; }

}  // namespace

// Held by shared pointer in Discovery and in its running coroutines, so a coroutine that wakes
// after the Discovery object is gone still finds valid state.
struct Discovery::State {
    // Also marks the current session: both loops compare their own socket with this one and end
    // when it differs.
    std::shared_ptr<udp::socket> socket;
    // Set while a start is under way, before there is a socket; stop() clears it to call that
    // start off.
    bool starting = false;
    std::function<SelfDescription()> self;
    // Keyed by machine id, so a machine that changes its address replaces its old entry.
    std::map<std::string, Machine> heard;
    // Hosts whose last send failed, remembered so that the warning is not repeated with each
    // round.
    std::set<std::string> refused;
    std::shared_ptr<asio::steady_timer> timer;
};

namespace {

using State = Discovery::State;

// Uses the steady clock, so setting the system time neither drops machines nor keeps them.
bool forgetTheGone(State& discovery) {
    const auto now = std::chrono::steady_clock::now();
    return std::erase_if(discovery.heard, [now](const auto& item) { return now - item.second.lastHeard > kGoneAfter; }) > 0;
}

// Receives what escapes the two spawned coroutines and logs it, so that a fault there does not
// travel into the event loop. Null means the coroutine ended normally.
void report(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        warn(std::string("[discovery] ") + error.what());
    } catch (...) {
    }
}

void send(State& discovery, const std::string& bytes, const std::string& host, std::int64_t port) {
    if (!discovery.socket) return;
    std::string reason;
    boost::system::error_code error;
    // Takes numeric IPv4 addresses and does no name lookup; a host name ends up as "not an
    // address".
    const auto address = asio::ip::make_address_v4(host, error);
    if (error) {
        reason = "not an address";
    } else {
        const auto sent = discovery.socket->send_to(asio::buffer(bytes),
                                                    udp::endpoint(address, static_cast<unsigned short>(port)), 0, error);
        if (error) reason = error.message();
        else if (sent == 0) reason = "nothing was sent";
    }
    if (reason.empty()) {
        // A success forgets the earlier failure, so a host that fails again later is warned about
        // again.
        discovery.refused.erase(host);
        return;
    }
    if (discovery.refused.insert(host).second)
        warn("[discovery] cannot announce to " + host + ":" + std::to_string(port) + " — " + reason +
             ". Other machines on this network will not see this one.");
}

void announce(State& discovery) {
    if (!discovery.socket || !discovery.self) return;
    // Asked anew in each round, so a change of mode, port or board name reaches the others with
    // the next beacon.
    const auto description = discovery.self();
    Beacon beacon;
    beacon.id = machineId();
    beacon.name = machineName();
    beacon.platform = platformText();
    beacon.port = description.port;
    beacon.mode = description.mode;
    beacon.boardName = description.boardName;
    const auto bytes = beacon.encode();
    const auto port = beaconPort();
    // Interfaces are listed again each time as well, which lets a network that appeared after the
    // start be reached.
    for (const auto& target : _announceTargets(detail::_ipv4Interfaces())) send(discovery, bytes, target, port);
    for (const auto& peer : namedPeers()) send(discovery, bytes, peer.host, peer.port);
}

void hear(State& discovery, std::string_view text, std::string sender);

asio::awaitable<void> listen(std::shared_ptr<State> discovery, std::shared_ptr<udp::socket> socket) {
    // Larger than a UDP datagram can be, so nothing is cut off on arrival and the size test below
    // sees the true length.
    std::array<char, 65536> buffer;
    while (true) {
        udp::endpoint sender;
        auto [error, size] = co_await socket->async_receive_from(asio::buffer(buffer), sender, kTuple);
        // Checked before the error: stop() closes the socket and thereby ends this wait with an
        // error that is not worth a warning, and a later start may already have put another socket
        // in place.
        if (discovery->socket != socket) co_return;
        if (error) {
            warn("[discovery] " + error.message());
            boost::system::error_code ignored;
            socket->close(ignored);
            // Clearing the socket also ends announceEvery at its next wake-up and makes
            // discovering() false, so that start() can be used again.
            discovery->socket.reset();
            co_return;
        }
        if (size > kLargestBeacon) continue;
        hear(*discovery, lenientUtf8(std::string_view(buffer.data(), size)), sender.address().to_string());
    }
}

asio::awaitable<void> announceEvery(std::shared_ptr<State> discovery, std::shared_ptr<udp::socket> socket,
                                    std::shared_ptr<asio::steady_timer> timer) {
    // The first beacon goes out at once, before any waiting. The timer is passed in as its own
    // shared pointer because stop() drops the one in the state while this wait may still be
    // pending.
    while (discovery->socket == socket) {
        announce(*discovery);
        forgetTheGone(*discovery);
        timer->expires_after(kAnnounceEvery);
        auto [error] = co_await timer->async_wait(kTuple);
        if (error) co_return;
    }
}

}  // namespace

Json Beacon::toJson() const {
    Json out = Json::object();
    out["v"] = v;
    out["id"] = id;
    out["name"] = name;
    out["platform"] = platform;
    out["port"] = port;
    out["mode"] = nameOf(mode);
    if (boardName) out["boardName"] = *boardName;
    return out;
}

std::string Beacon::encode() const { return dumpCompact(toJson()); }

std::optional<Beacon> Beacon::decode(std::string_view text) {
    const auto json = tryParseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* v = field(*json, "v");
    // Truncation alone would let 1.5 through as 1; the comparison as a double turns it away.
    if (!v || !v->is_number() || jsonTruncated(*v) != 1 || v->get<double>() != 1.0) return std::nullopt;
    Beacon beacon;
    beacon.id = textOr(*json, "id");
    // The id is required because hear() uses it as the key and to recognise this machine's own
    // beacons.
    if (beacon.id.empty()) return std::nullopt;
    beacon.name = textOr(*json, "name");
    beacon.platform = textOr(*json, "platform");
    const Json* port = field(*json, "port");
    const auto whole = port && port->is_number() ? jsonTruncated(*port) : std::nullopt;
    beacon.port = whole && *whole != 0 ? *whole : 8788;
    const auto mode = textOr(*json, "mode");
    // An unknown mode does not discard the beacon; the machine is listed as having its own board.
    beacon.mode = boardModeFromName(mode).value_or(BoardMode::own);
    beacon.boardName = optText(*json, "boardName");
    return beacon;
}

Json Machine::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["host"] = host;
    out["port"] = port;
    out["platform"] = platform;
    out["address"] = address;
    out["mode"] = nameOf(mode);
    if (boardName) out["boardName"] = *boardName;
    return out;
}

std::int64_t beaconPort() {
    const auto text = platform::env("VELKA_BEACON_PORT");
    const auto port = text ? wholeFromText(*text) : std::nullopt;
    // Text that is no whole number, or one outside 1 to 65535 such as 70000, gives the default.
    return port && *port > 0 && *port < 65536 ? *port : 8787;
}

std::vector<Peer> namedPeers() {
    std::vector<Peer> peers;
    const std::string list = platform::env("VELKA_PEERS").value_or("");
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string piece = trimJs(std::string_view(list).substr(start, comma - start));
        start = comma + 1;
        if (piece.empty()) continue;
        const auto colon = piece.find(':');
        Peer peer{.host = piece.substr(0, colon), .port = beaconPort()};
        if (colon != std::string::npos) {
            const auto port = wholeFromText(piece.substr(colon + 1, piece.find(':', colon + 1) - colon - 1));
            if (port && *port >= 1) peer.port = *port;
        }
        peers.push_back(peer);
    }
    return peers;
}

std::vector<std::string> _announceTargets(const std::vector<std::string>& interfaces) {
    std::vector<std::string> targets{std::string(kGroup)};
    auto add = [&targets](const std::string& target) {
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    };
    for (const auto& text : interfaces) {
        boost::system::error_code error;
        const auto address = asio::ip::make_address_v4(text, error);
        if (error) continue;
        // No prefix lengths are known: every network counts as a /24.
        add(asio::ip::address_v4(address.to_uint() | 0xFFu).to_string());
    }
    add("255.255.255.255");
    // Reaches a listener on this same machine even when no network is up.
    add("127.0.0.1");
    return targets;
}

namespace {

void hear(State& discovery, std::string_view text, std::string sender) {
    const auto beacon = Beacon::decode(text);
    // Multicast loopback and broadcast bring this machine's own beacons back; the id filters them
    // out.
    if (!beacon || beacon->id == machineId()) return;
    Machine machine;
    machine.id = beacon->id;
    machine.name = beacon->name.empty() ? beacon->id : beacon->name;
    machine.host = sender;
    machine.port = beacon->port;
    machine.platform = beacon->platform;
    machine.address = "ws://" + sender + ":" + std::to_string(beacon->port);
    machine.mode = beacon->mode;
    machine.boardName = beacon->boardName;
    machine.lastHeard = std::chrono::steady_clock::now();
    auto& heard = discovery.heard;
    auto it = heard.find(machine.id);
    const bool known = it != heard.end();
    if (known && it->second.host == machine.host && it->second.port == machine.port && it->second.mode == machine.mode &&
        it->second.name == machine.name) {
        // Even an unchanged machine is stored again: without the new lastHeard it would be
        // forgotten after seven seconds.
        it->second = machine;
        return;
    }
    // Logged on first hearing, and again if the machine had been forgotten in between. The name
    // comes from the network, hence logSafe.
    if (!known)
        log("[discovery] heard " + logSafe(machine.name) + " at " + sender + " (" +
            (machine.mode == BoardMode::host ? std::string("holding a board") : std::string(nameOf(machine.mode))) + ")");
    heard[machine.id] = machine;
}

}  // namespace

Discovery::Discovery() : _state(std::make_shared<State>()) {}

Discovery::~Discovery() { stop(); }

void Discovery::receive(std::string_view text, std::string sender) { hear(*_state, text, std::move(sender)); }

std::vector<Machine> Discovery::machines() {
    // Done here too, because the announcing loop clears old entries just once per round.
    forgetTheGone(*_state);
    std::vector<Machine> out;
    for (const auto& [id, machine] : _state->heard) out.push_back(machine);
    // Machines holding a board come first, then by name without regard to case; equal names stay
    // in id order, as the map supplied them.
    std::stable_sort(out.begin(), out.end(), [](const Machine& a, const Machine& b) {
        const bool aHost = a.mode == BoardMode::host;
        const bool bHost = b.mode == BoardMode::host;
        if (aHost != bHost) return aHost;
        return lowerUnicode(a.name) < lowerUnicode(b.name);
    });
    return out;
}

bool Discovery::discovering() const { return _state->starting || _state->socket != nullptr; }

namespace {

asio::awaitable<void> startOn(std::shared_ptr<State> state, std::function<SelfDescription()> describe) {
    auto& discovery = *state;
    // A second start is ignored and the first description function stays in use.
    if (discovery.starting || discovery.socket) co_return;
    discovery.starting = true;
    discovery.self = std::move(describe);
    auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<udp::socket>(executor);
    const auto port = beaconPort();
    boost::system::error_code error;
    socket->open(udp::v4(), error);
    // Has to precede bind, so that several processes on one machine can share the beacon port.
    if (!error) socket->set_option(asio::socket_base::reuse_address(true), error);
    // One hop keeps multicast beacons on the local network; routers do not pass them on.
    if (!error) socket->set_option(asio::ip::multicast::hops(1), error);
    if (!error) socket->bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)), error);
    // Later steps are skipped after a failure, so this is the first error. Clearing the fields
    // allows another try.
    if (error) {
        discovery.starting = false;
        discovery.self = nullptr;
        warn("[discovery] cannot listen on " + std::to_string(port) + ": " + error.message());
        co_return;
    }
    // If stop() has called the start off, the bound socket is closed and never becomes the current
    // one.
    if (!discovery.starting) {
        socket->close(error);
        co_return;
    }
    // Must be set before the coroutines are spawned, since both would otherwise take themselves
    // for outdated and end.
    discovery.socket = socket;
    discovery.starting = false;
    // Without this option the system refuses sends to broadcast addresses. A failure here is not
    // handled at once; it shows when send() warns.
    socket->set_option(asio::socket_base::broadcast(true), error);

    const auto group = asio::ip::make_address_v4(kGroup);
    bool joined = false;
    for (const auto& text : detail::_ipv4Interfaces()) {
        boost::system::error_code refused;
        const auto address = asio::ip::make_address_v4(text, refused);
        if (refused) continue;
        // Joined on each interface, because a plain join leaves the system to pick one and beacons
        // on the other networks would be missed.
        socket->set_option(asio::ip::multicast::join_group(group, address), refused);
        if (!refused) joined = true;
    }
    boost::system::error_code multicast;
    // The plain join is the fallback when no interface accepted the group; if that fails too,
    // discovery goes on with broadcast.
    if (!joined) socket->set_option(asio::ip::multicast::join_group(group), multicast);
    if (!multicast) socket->set_option(asio::ip::multicast::enable_loopback(true), multicast);
    if (multicast) warn("[discovery] multicast unavailable, broadcast only: " + multicast.message());

    discovery.timer = std::make_shared<asio::steady_timer>(executor);
    asio::co_spawn(executor, listen(state, socket), report);
    asio::co_spawn(executor, announceEvery(state, socket, discovery.timer), report);
}

}  // namespace

asio::awaitable<void> Discovery::start(std::function<SelfDescription()> describe) {
    // The coroutine gets its own share of the state, and nothing runs until the result is awaited
    // or spawned.
    return startOn(_state, std::move(describe));
}

void Discovery::stop() {
    auto& discovery = *_state;
    // Wakes announceEvery with an error, which ends it without waiting out the two seconds.
    if (discovery.timer) discovery.timer->cancel();
    discovery.timer.reset();
    if (discovery.socket) {
        boost::system::error_code ignored;
        discovery.socket->close(ignored);
    }
    // The closed socket's pending receive completes later on the event loop; by then this pointer
    // is empty, so listen() leaves quietly.
    discovery.socket.reset();
    discovery.starting = false;
    discovery.self = nullptr;
    discovery.heard.clear();
}

}  // namespace velka
