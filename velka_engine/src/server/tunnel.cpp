/*
 * Keeps the relay connection going as a chain of coroutines over one shared `Tunnel::State`:
 * `connect` opens a link, says hello and reads until the link ends, `again` arms a timer, and
 * `reconnectLater` runs `connect` once more. What is read goes through `onMessage`, which opens,
 * feeds or ends the session of a channel, and sessions answer through callbacks that add their
 * channel number. The coroutines hold the `State` itself, which can therefore outlive its
 * `Tunnel`, so after a wait they check `closed` or whether their link is still `current`. The
 * state has no lock, so calls and coroutines touching it must not overlap.
 */
#include "server/tunnel.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "client/ws_link.hpp"
#include "net/as_tuple.hpp"
#include "protocol/tunnel_protocol.hpp"
#include "requests/task_group.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <map>

namespace velka {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Closing waits this long for the sessions' and the connection's coroutines to unwind.
constexpr auto kTunnelUnwindLimit = 3s;
// Messages from the relay carry one board frame each; a board answer may be large.
constexpr std::uint64_t kRelayMessageLimit = 64ull * 1024 * 1024;
// What "mux" and its channel number add around a board frame.
constexpr std::uint64_t kMuxEnvelope = 64;

}  // namespace

namespace detail {

std::string _brief(std::string_view failure) {
    // Without a line break `find` gives `npos`, and `substr` then takes the whole text.
    const auto line = failure.substr(0, failure.find('\n'));
    if (utf16Length(line) <= 160) return std::string(line);
    return utf16Cut(line, 157) + "…";
}

std::string _plain(std::chrono::milliseconds delay) {
    // Rounds down: 1500 ms reads "1s", 999 ms reads "999ms".
    if (delay >= 1s) return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + "s";
    return std::to_string(delay.count()) + "ms";
}

std::chrono::milliseconds _delayAfter(std::int64_t attempts, std::chrono::milliseconds first,
                                      std::chrono::milliseconds longest) {
    // The clamp keeps the shift within 0 to 10, so a long outage cannot overflow it. With 1000 ms
    // and 30000 ms the waits run 1, 2, 4, 8, 16 and then 30 seconds, since 32 is above the
    // longest.
    const auto power = std::clamp<std::int64_t>(attempts, 0, 10);
    return std::min(first * (std::int64_t{1} << power), longest);
}

}  // namespace detail

struct Tunnel::State : std::enable_shared_from_this<State> {
    // The parameter `options` has been moved from by the time `requests` is set, so that reads the
    // member through `this->`. It relies on `options` being declared before `requests`.
    State(asio::any_io_executor executor, TunnelOptions options)
        : executor(executor),
          options(std::move(options)),
          requests(this->options.requests),
          tasks(TaskGroup::make(executor, "[tunnel]")),
          timer(executor) {
        assert(requests && "a tunnel answers through the requests of the engine that made it");
    }

    asio::any_io_executor executor;
    TunnelOptions options;
    // The link in use, set once it is open; null while connecting, while waiting to retry and
    // after closing. Code holding an older link compares it with this one to learn that it has
    // been replaced.
    std::shared_ptr<WsLink> current;
    bool closed = false;
    // Whether the present link was welcomed; it picks the reason logged when the relay closes.
    bool welcomed = false;
    // Failures since the last welcome. An opened socket alone does not reset it, so a relay that
    // accepts connections but never welcomes the board still meets growing delays.
    std::int64_t attempts = 0;
    // What the relayed sessions answer through: the engine's that made the tunnel.
    std::shared_ptr<handlers::Requests> requests;
    std::shared_ptr<TaskGroup> tasks;
    asio::steady_timer timer;
    std::uint64_t timerGeneration = 0;  // a pending reconnection is the one of this number
    TunnelState state = TunnelState::down;
    std::map<std::int64_t, std::shared_ptr<ClientSession>> channels;

    void say(TunnelState next, const std::string& line) {
        if (next == state) return;
        state = next;
        log(line);
    }

    static asio::awaitable<void> connect(std::shared_ptr<State> self) {
        if (self->closed) co_return;
        const auto& address = self->options.relayAddress;
        self->say(TunnelState::connecting, "[tunnel] reaching " + address);

        const auto uri = parseUri(address);
        auto link = uri ? WsLink::make(self->executor, *uri) : nullptr;
        if (!link) {
            self->again("could not reach " + address + ": it is not a ws:// or wss:// address");
            co_return;
        }
        const auto deadline = std::chrono::steady_clock::now() + self->options.openLimit;
        auto failure = co_await link->open(deadline, kRelayMessageLimit);
        // `close` or the destructor may have run during the wait. Neither could see this link, as
        // it is not `current` yet, so it has to be cut off here.
        if (self->closed) {
            link->cutOff();
            co_return;
        }
        if (failure) {
            self->again("could not reach " + address + ": " + detail::_brief(*failure));
            co_return;
        }

        self->current = link;
        self->welcomed = false;
        link->send(encodeTunnel(TunnelHello{.token = self->options.relaySecret, .board = self->options.boardName}));

        while (true) {
            auto read = co_await link->read();
            // A link that was replaced or given up on purpose ends its loop without scheduling a
            // reconnection.
            if (self->current != link || self->closed) co_return;
            if (read.message) {
                self->onMessage(link, *read.message);
                continue;
            }
            // Channel numbers belong to one link, so its sessions end before a retry begins.
            self->dropChannels();
            if (read.closedByPeer)
                self->again(self->welcomed
                                ? std::string("the relay closed the tunnel")
                                : std::string("the relay closed the tunnel before accepting this board — is the token right?"));
            else
                self->again("the tunnel failed: " + detail::_brief(read.failure));
            co_return;
        }
    }

    void onMessage(const std::shared_ptr<WsLink>& link, const std::string& text) {
        if (link != current || closed) return;
        std::optional<TunnelFrame> frame;
        try {
            frame = decodeTunnel(text);
        } catch (const std::exception&) {
            return;  // a field of the wrong kind: not a tunnel frame
        }
        if (!frame) return;
        if (std::holds_alternative<TunnelWelcome>(*frame)) {
            welcomed = true;
            attempts = 0;
            say(TunnelState::up, "[tunnel] up: the board is reachable through " + options.relayAddress);
        } else if (auto* open = std::get_if<MuxOpen>(&*frame)) {
            openChannel(link, open->ch, open->from);
        } else if (auto* mux = std::get_if<Mux>(&*frame)) {
            const auto found = channels.find(mux->ch);
            if (found != channels.end()) {
                // Keeps the session alive through the calls below, even if its close callback
                // takes it out of `channels` meanwhile.
                auto session = found->second;
                // The same limit as on the listener: a relayed client not let in yet that sends
                // more than a hello loses its channel.
                if (!session->letIn() && text.size() > kWaitingMessageLimit + kMuxEnvelope) {
                    // Erased before it is closed: should the session call its close callback, that
                    // finds no channel and sends no second `MuxClose`.
                    channels.erase(found);
                    session->close();
                    link->send(encodeTunnel(MuxClose{.ch = mux->ch}));
                    return;
                }
                session->onFrame(mux->frame);
            } else {
                // The relay still counts a channel this side does not have, for instance one whose
                // session just ended; the answer tells it to stop.
                link->send(encodeTunnel(MuxClose{.ch = mux->ch}));
            }
        } else if (auto* close = std::get_if<MuxClose>(&*frame)) {
            const auto found = channels.find(close->ch);
            if (found != channels.end()) {
                auto session = std::move(found->second);
                channels.erase(found);
                session->close();
            }
        }
        // "tunnel-hello" from the relay means nothing here.
    }

    void openChannel(const std::shared_ptr<WsLink>& link, std::int64_t channel, const std::string& from) {
        const auto existing = channels.find(channel);
        // A number opened again replaces its earlier session, which is closed without telling the
        // relay, since the number stays in use.
        if (existing != channels.end()) {
            auto old = std::move(existing->second);
            channels.erase(existing);
            old->close();
        }
        // The callbacks hold weak pointers because `State` owns the sessions through `channels`;
        // strong ones would form a cycle and keep both alive.
        std::weak_ptr<State> weak = shared_from_this();
        std::weak_ptr<WsLink> weakLink = link;
        auto send = [weak, weakLink, channel](const Frame& frame) {
            auto self = weak.lock();
            auto socket = weakLink.lock();
            // Frames from a session of an earlier link are discarded rather than sent on a newer
            // link, where the same number may mean another client.
            if (!self || !socket || self->current != socket || !socket->isOpen()) return;
            socket->send(encodeTunnel(Mux{.ch = channel, .frame = frame}));
        };
        auto close = [weak, weakLink, channel] {
            auto self = weak.lock();
            if (!self) return;
            const auto found = self->channels.find(channel);
            if (found == self->channels.end()) return;
            auto session = std::move(found->second);
            self->channels.erase(found);
            session->close();
            auto socket = weakLink.lock();
            if (socket && self->current == socket && socket->isOpen()) socket->send(encodeTunnel(MuxClose{.ch = channel}));
        };
        channels[channel] = ClientSession::make(requests, tasks, options.admission, options.boardName, from,
                                                std::move(close), std::move(send));
    }

    // Sessions end without a word to the relay: their socket is gone or going.
    void dropChannels() {
        // The sessions are closed from a local map, so a close callback that looks into `channels`
        // finds it empty and cannot disturb the loop.
        auto dropped = std::move(channels);
        channels.clear();
        for (auto& [channel, session] : dropped) session->close();
    }

    void again(const std::string& reason) {
        current.reset();
        if (closed) return;
        // Computed before the count goes up, so the first retry after a welcome waits just
        // `firstDelay`.
        const auto delay = detail::_delayAfter(attempts, options.firstDelay, options.longestDelay);
        ++attempts;
        say(TunnelState::down, "[tunnel] down: " + reason + " — trying again (every " + detail::_plain(delay) +
                                   ", then longer)");
        timer.cancel();
        // Cancelling does not stop a wait whose timer had already expired; the number does. If
        // wait 3 wakes after 4 was given out, it sees the mismatch and ends.
        const auto generation = ++timerGeneration;
        timer.expires_after(delay);
        tasks->spawn(reconnectLater(shared_from_this(), generation));
    }

    static asio::awaitable<void> reconnectLater(std::shared_ptr<State> self, std::uint64_t generation) {
        auto [error] = co_await self->timer.async_wait(kTuple);
        (void)error;
        // A cancelled or replaced timer leaves the reconnection to whoever replaced it.
        if (self->closed || generation != self->timerGeneration) co_return;
        // A further failure does not loop here: `connect` calls `again`, which spawns a fresh
        // coroutine, and this one ends.
        co_await connect(self);
    }
};

std::shared_ptr<Tunnel> Tunnel::make(asio::any_io_executor executor, TunnelOptions options) {
    return std::make_shared<Tunnel>(std::make_shared<State>(std::move(executor), std::move(options)));
}

// A destructor cannot wait, so the link is cut off instead of closed in an orderly way. Coroutines
// still unwinding hold the `State` and stop when they see `closed`.
Tunnel::~Tunnel() {
    if (!_state) return;
    _state->closed = true;
    _state->timer.cancel();
    _state->dropChannels();
    if (auto link = std::move(_state->current)) link->cutOff();
}

void Tunnel::start() {
    if (_state->closed) return;
    _state->tasks->spawn(State::connect(_state));
}

asio::awaitable<void> Tunnel::close() {
    // The local copy keeps the state alive if the `Tunnel` is destroyed during the waits below.
    // `closed` is set before the first of them, so nothing resumed meanwhile reconnects.
    auto state = _state;
    state->closed = true;
    ++state->timerGeneration;
    state->timer.cancel();
    state->dropChannels();
    if (auto link = std::move(state->current)) co_await link->close();
    // Set directly rather than through `say`, so a deliberate close logs no "down" line.
    state->state = TunnelState::down;
    co_await state->tasks->stop(kTunnelUnwindLimit);
}

TunnelState Tunnel::state() const { return _state->state; }

// Counts clients that are not let in yet as well.
std::size_t Tunnel::channelCount() const { return _state->channels.size(); }

}  // namespace velka
