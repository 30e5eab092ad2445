/*
 * Runs a client WebSocket over a plain or a TLS stream, as coroutines that return their failures
 * as values. Opening connects into a temporary connection, moves its stream into one of two
 * optional WebSocket streams and shakes hands under the caller's deadline. Reads, writes and the
 * closing handshake then go to whichever stream is set, TLS first, through templates shared by
 * both kinds. Cutting off works in any phase, because the socket is looked up in the WebSocket
 * streams first and then in the connection still being made.
 */
#include "net/web_socket.hpp"

#include "net/as_tuple.hpp"
#include "net/streams.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <tuple>

namespace velka::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {


using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <typename Ws>
asio::awaitable<std::optional<NetFailure>> shakeHands(Ws& ws, const std::string& host, const std::string& target,
                                                      Deadline deadline, const WebSocketOptions& options) {
    // Both stream types end in the same TCP stream, whose timer bounds everything the handshake
    // sends and receives, however many steps it takes.
    auto& socket = beast::get_lowest_layer(ws);
    socket.expires_at(deadline);
    // Beast reads a limit of zero, the default in the options, as the largest 64-bit value.
    ws.read_message_max(options.messageLimit);
    const auto shaken = co_await ws.async_handshake(host, target, kTuple);
    const boost::system::error_code error = std::get<0>(shaken);
    // An aborted operation is reported as timed out, just like the stream's own timeout error.
    if (error)
        co_return NetFailure{.step = Step::upgrading,
                             .timedOut = error == beast::error::timeout || error == asio::error::operation_aborted,
                             .reason = error.message()};
    // Without this the opening deadline would stay armed and end the open socket when it passed.
    socket.expires_never();
    // Set after the handshake, so that `closeLimit` bounds the closing one and the deadline alone
    // bounds the opening.
    ws.set_option(websocket::stream_base::timeout{options.closeLimit, websocket::stream_base::none(), false});
    ws.text(true);
    co_return std::nullopt;
}

template <typename Ws>
asio::awaitable<WebSocketRead> readFrom(Ws& ws, beast::flat_buffer& buffer) {
    WebSocketRead result;
    const auto got = co_await ws.async_read(buffer, kTuple);
    const boost::system::error_code error = std::get<0>(got);
    if (error) {
        // `closed` follows a closing handshake, `eof` a connection that ended without one. The
        // text below is filled in for these too, so a caller must look at `closedByPeer` first.
        result.closedByPeer = error == websocket::error::closed || error == asio::error::eof;
        result.failure = error.message();
        co_return result;
    }
    result.message = beast::buffers_to_string(buffer.data());
    result.binary = !ws.got_text();
    // The next read appends to the buffer, so what was copied out above must be dropped or it
    // would come again in front of the next message.
    buffer.consume(buffer.size());
    // A buffer grown by one big message is given back.
    if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    co_return result;
}

// The text is taken by value because the write only refers to its bytes: the coroutine's frame
// keeps them until the write is done.
template <typename Ws>
asio::awaitable<std::optional<std::string>> writeTo(Ws& ws, std::string text) {
    const auto wrote = co_await ws.async_write(asio::buffer(text), kTuple);
    const boost::system::error_code error = std::get<0>(wrote);
    if (error) co_return error.message();
    co_return std::nullopt;
}

template <typename Ws>
asio::awaitable<void> closeOf(Ws& ws) {
    // A failed goodbye is no news: the socket ends either way.
    const auto closed = co_await ws.async_close(websocket::close_code::normal, kTuple);
    (void)closed;
}

}  // namespace

// At most one of `plain` and `tls` is set, and neither before `open` has connected.
struct WebSocket::Impl {
    explicit Impl(asio::any_io_executor executor) : executor(std::move(executor)) {}
    asio::any_io_executor executor;
    // While connecting; its stream moves into the WebSocket once connected.
    Connection::Impl connection;
    std::optional<PlainSocket> plain;
    std::optional<TlsSocket> tls;
    beast::flat_buffer buffer;

    tcp::socket* socket() {
        if (tls) return &beast::get_lowest_layer(*tls).socket();
        if (plain) return &beast::get_lowest_layer(*plain).socket();
        if (connection.tls || connection.plain) return &connection.lowest().socket();
        return nullptr;
    }
};

WebSocket::WebSocket(asio::any_io_executor executor) : _impl(std::make_unique<Impl>(std::move(executor))) {}

// Defaulted here, where `Impl` is complete, as its `unique_ptr` needs to delete it.
WebSocket::~WebSocket() = default;

asio::any_io_executor WebSocket::executor() const { return _impl->executor; }

asio::awaitable<std::optional<NetFailure>> WebSocket::open(Peer peer, std::string host, std::string target,
                                                           Deadline deadline, WebSocketOptions options) {
    auto& impl = *_impl;
    std::optional<NetFailure> failure = co_await connectInto(impl.connection, std::move(peer), deadline);
    if (failure) co_return failure;
    if (options.noDelay) {
        boost::system::error_code ignored;
        impl.connection.lowest().socket().set_option(tcp::no_delay(true), ignored);
    }
    if (impl.connection.tls) {
        impl.tls.emplace(std::move(*impl.connection.tls));
        // A moved-from optional still counts as set, so it is emptied by hand.
        impl.connection.tls.reset();
        failure = co_await shakeHands(*impl.tls, host, target, deadline, options);
        co_return failure;
    }
    // A connection without a TLS stream is taken to hold a plain one.
    impl.plain.emplace(std::move(*impl.connection.plain));
    impl.connection.plain.reset();
    failure = co_await shakeHands(*impl.plain, host, target, deadline, options);
    co_return failure;
}

asio::awaitable<WebSocketRead> WebSocket::read() {
    auto& impl = *_impl;
    // This failure stands when `open` never got as far as a stream.
    WebSocketRead result{.failure = "the socket is closed"};
    if (impl.tls) result = co_await readFrom(*impl.tls, impl.buffer);
    else if (impl.plain) result = co_await readFrom(*impl.plain, impl.buffer);
    co_return result;
}

asio::awaitable<std::optional<std::string>> WebSocket::write(std::string text) {
    auto& impl = *_impl;
    std::optional<std::string> error = std::string("the socket is closed");
    if (impl.tls) error = co_await writeTo(*impl.tls, std::move(text));
    else if (impl.plain) error = co_await writeTo(*impl.plain, std::move(text));
    co_return error;
}

asio::awaitable<void> WebSocket::close() {
    auto& impl = *_impl;
    if (impl.tls) co_await closeOf(*impl.tls);
    else if (impl.plain) co_await closeOf(*impl.plain);
}

// Pending operations complete with an error once the socket closes. Calling this before `open`, or
// twice, does nothing.
void WebSocket::cutOff() {
    tcp::socket* socket = _impl->socket();
    if (!socket || !socket->is_open()) return;
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
}

bool WebSocket::socketOpen() const {
    const tcp::socket* socket = _impl->socket();
    return socket && socket->is_open();
}

}  // namespace velka::net
