#include "client/ws_link.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <deque>
#include <exception>

namespace velka {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kCloseLimit = 2s;
constexpr std::string_view kCut = "the socket was closed";

void reportFailure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        warn(std::string("[websocket] ") + error.what());
    } catch (...) {
    }
}

// The TLS context is made before the stream that uses it and outlives it.
struct TlsContext {
    ssl::context context{ssl::context::tls_client};
};

template <typename Stream>
struct LinkOf : WsLink, std::enable_shared_from_this<LinkOf<Stream>> {
    static constexpr bool tls = !std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>;

    template <typename... Args>
    LinkOf(Uri address, Args&&... args) : uri(std::move(address)), ws(std::forward<Args>(args)...) {}

    Uri uri;
    Stream ws;
    std::deque<std::string> outbox;
    bool writing = false;
    bool open_ = false;
    bool cut = false;  // cut off: an opening in progress gives up at its next step
    beast::flat_buffer buffer;

    bool isOpen() const override { return open_; }

    asio::awaitable<std::optional<std::string>> open(std::chrono::steady_clock::time_point deadline,
                                                     std::uint64_t messageLimit) override {
        auto self = this->shared_from_this();
        const auto executor = ws.get_executor();
        const std::string port = std::to_string(uri.port.value_or(tls ? 443 : 80));

        tcp::resolver resolver(executor);
        asio::steady_timer timer(executor);
        timer.expires_at(deadline);
        auto resolved = co_await (resolver.async_resolve(uri.host, port, kTuple) || timer.async_wait(kTuple));
        if (cut) co_return std::string(kCut);
        if (resolved.index() != 0) co_return std::string("the time limit passed");
        auto [resolveError, endpoints] = std::get<0>(std::move(resolved));
        if (resolveError) co_return resolveError.message();

        auto& stream = beast::get_lowest_layer(ws);
        stream.expires_at(deadline);
        auto [connectError, endpoint] = co_await stream.async_connect(endpoints, kTuple);
        (void)endpoint;
        if (cut) co_return std::string(kCut);
        if (connectError) co_return connectError.message();

        if constexpr (tls) {
            ws.next_layer().set_verify_mode(ssl::verify_peer);
            ws.next_layer().set_verify_callback(ssl::host_name_verification(uri.host));
            if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), uri.host.c_str()))
                co_return std::string("the host name could not be given to TLS");
            auto [tlsError] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
            if (cut) co_return std::string(kCut);
            if (tlsError) co_return tlsError.message();
        }

        ws.read_message_max(messageLimit);
        std::string host = uri.hostForAddress();
        if (uri.port) host += ":" + std::to_string(*uri.port);
        auto [handshakeError] = co_await ws.async_handshake(host, uri.requestTarget(), kTuple);
        if (cut) co_return std::string(kCut);
        if (handshakeError) co_return handshakeError.message();
        stream.expires_never();
        // No idle limit and no pings of its own: the peer's silence is not a failure.
        ws.set_option(websocket::stream_base::timeout{kCloseLimit, websocket::stream_base::none(), false});
        open_ = true;
        co_return std::nullopt;
    }

    asio::awaitable<WsRead> read() override {
        auto self = this->shared_from_this();
        WsRead result;
        if (!open_) {
            result.failure = "the socket is closed";
            co_return result;
        }
        auto [readError, size] = co_await ws.async_read(buffer, kTuple);
        (void)size;
        if (readError) {
            open_ = false;
            outbox.clear();
            // A socket the peer ended, with or without the closing handshake, is closed rather
            // than failed.
            result.closedByPeer = readError == websocket::error::closed || readError == asio::error::eof;
            result.failure = readError.message();
            co_return result;
        }
        const auto bytes = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        // A buffer grown by one big message is given back.
        if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
        result.message = ws.got_text() ? bytes : bytesAsText(bytes);
        co_return result;
    }

    void send(std::string text) override {
        if (!open_) return;
        outbox.push_back(std::move(text));
        if (writing) return;
        writing = true;
        asio::co_spawn(ws.get_executor(), drain(this->shared_from_this()), reportFailure);
    }

    // One message at a time: a WebSocket takes one write at once.
    static asio::awaitable<void> drain(std::shared_ptr<LinkOf> self) {
        while (self->open_ && !self->outbox.empty()) {
            std::string text = std::move(self->outbox.front());
            self->outbox.pop_front();
            self->ws.text(true);
            auto [error, written] = co_await self->ws.async_write(asio::buffer(text), kTuple);
            (void)written;
            // The reader sees the same failure and reports the lost socket.
            if (error) self->open_ = false;
        }
        self->writing = false;
    }

    asio::awaitable<void> close() override {
        auto self = this->shared_from_this();
        const bool handshake = open_ && !writing && ws.is_open();
        open_ = false;
        outbox.clear();
        if (handshake) {
            auto [error] = co_await ws.async_close(websocket::close_code::normal, kTuple);
            (void)error;
        }
        cutOff();
    }

    void cutOff() override {
        cut = true;
        open_ = false;
        outbox.clear();
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws).socket();
        if (socket.is_open()) {
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }
};

using PlainLink = LinkOf<websocket::stream<beast::tcp_stream>>;

struct TlsLink : TlsContext, LinkOf<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> {
    TlsLink(Uri address, asio::any_io_executor executor) : LinkOf(std::move(address), std::move(executor), context) {
        // The store is shared with the stream's session, so paths loaded now still count.
        context.set_default_verify_paths();
    }
};

}  // namespace

std::shared_ptr<WsLink> WsLink::make(asio::any_io_executor executor, const Uri& address) {
    if ((address.scheme != "ws" && address.scheme != "wss") || address.host.empty()) return nullptr;
    if (address.scheme == "wss") return std::make_shared<TlsLink>(address, std::move(executor));
    return std::make_shared<PlainLink>(address, std::move(executor));
}

}  // namespace velka
