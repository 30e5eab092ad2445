#pragma once
// Inside the network helper only: what a connection is made of, for the HTTP and WebSocket
// code beside it. Nothing outside velka_net includes this.

#include "net/connect.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <optional>

namespace velka::net {

struct Authorities::Impl {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

struct Connection::Impl {
    // Kept while the TLS stream lives: its session shares the context's store.
    std::shared_ptr<Authorities> authorities;
    std::optional<boost::beast::tcp_stream> plain;
    std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls;

    boost::beast::tcp_stream& lowest() { return tls ? boost::beast::get_lowest_layer(*tls) : *plain; }
    // Shuts the socket and closes it, if one was made.
    void cutOff();
};

// `connectWithin` into a connection its caller already holds, so that the caller can cut it
// off while it connects.
boost::asio::awaitable<std::optional<NetFailure>> connectInto(Connection::Impl& impl, Peer peer, Deadline deadline);

}  // namespace velka::net
