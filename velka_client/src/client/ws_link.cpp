#include "client/ws_link.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "net/web_socket.hpp"

#include <boost/asio/co_spawn.hpp>

#include <deque>
#include <exception>

namespace velka {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kCloseLimit = 2s;
constexpr std::string_view kCut = "the socket was closed";

void warnLinkFailure(std::exception_ptr failure) {
    if (failure) warn("[websocket] " + failureText(failure, ""));
}

struct Link : WsLink, std::enable_shared_from_this<Link> {
    Link(Uri address, asio::any_io_executor executor, std::shared_ptr<net::Authorities> trust)
        : uri(std::move(address)), trust(std::move(trust)), ws(std::move(executor)) {}

    Uri uri;
    std::shared_ptr<net::Authorities> trust;
    net::WebSocket ws;
    std::deque<std::string> outbox;
    bool writing = false;
    bool open_ = false;
    bool cut = false;  // cut off: an opening in progress gives up at its next step

    bool isOpen() const override { return open_; }

    asio::awaitable<std::optional<std::string>> open(std::chrono::steady_clock::time_point deadline,
                                                     std::uint64_t messageLimit) override {
        auto self = shared_from_this();
        const bool tls = uri.scheme == "wss";
        // Without a trust of its own, each link trusts the system's authorities as they are when it opens.
        net::Peer peer{.host = uri.host, .port = uri.port.value_or(tls ? 443 : 80),
                       .security = tls ? net::Security::tls : net::Security::plain, .authorities = trust};
        std::string host = net::hostHeader(uri.host, uri.port);
        std::string target = uri.requestTarget();
        // Requests and their answers are small and awaited one by one: sent at once, not gathered.
        const net::WebSocketOptions options{.messageLimit = messageLimit, .closeLimit = kCloseLimit, .noDelay = true};
        std::optional<net::NetFailure> failure =
            co_await ws.open(std::move(peer), std::move(host), std::move(target), deadline, options);
        if (cut) co_return std::string(kCut);
        if (failure) {
            if (failure->step == net::Step::resolving && failure->reason.empty()) co_return std::string("the time limit passed");
            co_return failure->reason;
        }
        open_ = true;
        co_return std::nullopt;
    }

    asio::awaitable<WsRead> read() override {
        auto self = shared_from_this();
        WsRead result;
        if (!open_) {
            result.failure = "the socket is closed";
            co_return result;
        }
        auto got = co_await ws.read();
        if (!got.message) {
            open_ = false;
            outbox.clear();
            // A socket the peer ended, with or without the closing handshake, is closed rather
            // than failed.
            result.closedByPeer = got.closedByPeer;
            result.failure = std::move(got.failure);
            co_return result;
        }
        result.message = got.binary ? bytesAsText(*got.message) : std::move(*got.message);
        co_return result;
    }

    void send(std::string text) override {
        if (!open_) return;
        outbox.push_back(std::move(text));
        if (writing) return;
        writing = true;
        asio::co_spawn(ws.executor(), drain(shared_from_this()), warnLinkFailure);
    }

    // One message at a time: a WebSocket takes one write at once.
    static asio::awaitable<void> drain(std::shared_ptr<Link> self) {
        while (self->open_ && !self->outbox.empty()) {
            std::string text = std::move(self->outbox.front());
            self->outbox.pop_front();
            auto error = co_await self->ws.write(std::move(text));
            // The reader sees the same failure and reports the lost socket.
            if (error) self->open_ = false;
        }
        self->writing = false;
    }

    asio::awaitable<void> close() override {
        auto self = shared_from_this();
        const bool handshake = open_ && !writing && ws.socketOpen();
        open_ = false;
        outbox.clear();
        if (handshake) co_await ws.close();
        cutOff();
    }

    void cutOff() override {
        cut = true;
        open_ = false;
        outbox.clear();
        ws.cutOff();
    }
};

}  // namespace

std::shared_ptr<WsLink> WsLink::make(asio::any_io_executor executor, const Uri& address,
                                     std::shared_ptr<net::Authorities> trust) {
    if ((address.scheme != "ws" && address.scheme != "wss") || address.host.empty()) return nullptr;
    return std::make_shared<Link>(address, std::move(executor), std::move(trust));
}

}  // namespace velka
