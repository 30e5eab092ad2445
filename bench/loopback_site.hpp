/*
 * Answers HTTP requests from an in-memory map, with one coroutine accepting and one more per
 * connection. The accept loop hands each socket to its own coroutine along with a shared pointer
 * to the map, so an idle kept-open connection does not hold up the next. A connection's loop reads
 * a request head, looks up its path and writes the answer, until a read or write fails.
 */
#pragma once
// What the browser benchmarks serve on 127.0.0.1: a fixed set of files by path, each with its
// content type, over connections kept open between requests as the browser likes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace velka::bench {

struct SiteFile {
    std::string type;
    std::shared_ptr<const std::string> body;
};

// Path to file; a path not listed is answered 404.
using Site = std::map<std::string, SiteFile>;

inline boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Site> site) {
    namespace asio = boost::asio;
    // Errors come back as values, so a browser hanging up ends the loop without an exception.
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    static const std::string missing = "not here";
    asio::streambuf buffer;
    for (;;) {
        auto [readError, read] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", tuple);
        if (readError) co_return;
        const std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + read);
        // Drops just this head: the read may have buffered bytes past the blank line, which the
        // next round starts from.
        buffer.consume(read);
        std::string path = head.substr(head.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        // A form's GET adds a query: "GET /p3.html?q=tea HTTP/1.1" gives "/p3.html?q=tea", then
        // "/p3.html", the map's key.
        path = path.substr(0, path.find('?'));
        const auto found = site->find(path);
        const std::string& body = found == site->end() ? missing : *found->second.body;
        // The connection stays open, so Content-Length is what tells the browser where the body
        // ends.
        const std::string answer = std::string(found == site->end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                   "\r\nContent-Type: " + (found == site->end() ? "text/plain" : found->second.type) +
                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // The buffers only point at the header text and body; both must outlive the write.
        const std::array<asio::const_buffer, 2> parts{asio::buffer(answer), asio::buffer(body)};
        auto [writeError, written] = co_await asio::async_write(socket, parts, tuple);
        if (writeError) co_return;
    }
}

// Serves `site` on the acceptor until it is closed.
inline boost::asio::awaitable<void> serveSite(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor,
                                              std::shared_ptr<const Site> site) {
    namespace asio = boost::asio;
    for (;;) {
        auto [acceptError, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (acceptError) co_return;
        asio::co_spawn(acceptor->get_executor(), serveConnection(std::move(socket), site), asio::detached);
    }
}

}  // namespace velka::bench
