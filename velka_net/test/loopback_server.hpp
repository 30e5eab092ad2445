/*
 * Accepts connections one after another on a loopback port the system picks, records what was
 * asked and replies with the text stored for the path. Construction opens the listener and spawns
 * the serving coroutine, but nothing is answered until the caller runs the `io_context`. The
 * coroutine shares the state with the server object, so it can outlast that object until the
 * closed acceptor ends it. Answers are looked up when a request has arrived, so they may be added
 * after construction.
 */
#pragma once
// A loopback HTTP server for fetch tests: each path answered with a canned response, every
// request kept as it came.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka::testing {

// The canned response for the path of a request's head (whatever its method), or `missing`.
inline std::string routedAnswer(const std::map<std::string, std::string>& routes, const std::string& request,
                                const std::string& missing) {
    // The path lies between the first two spaces: in "GET /a HTTP/1.1" the start is 4 and the next
    // space is at 6, which gives the two characters "/a".
    const auto start = request.find(' ') + 1;
    auto found = routes.find(request.substr(start, request.find(' ', start) - start));
    return found != routes.end() ? found->second : missing;
}

// A loopback HTTP server answering each path with a canned response and keeping every request.
struct LoopbackServer {
    explicit LoopbackServer(boost::asio::io_context& io) : state(std::make_shared<State>(io)) {
        state->acceptor.open(boost::asio::ip::tcp::v4());
        // Port 0 lets the system choose a free port, which `origin` reads back.
        state->acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        state->acceptor.listen();
        boost::asio::co_spawn(io, serve(state), boost::asio::detached);
    }
    ~LoopbackServer() {
        boost::system::error_code ec;
        // The pending accept completes with an error, and `serve` returns.
        state->acceptor.close(ec);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(state->acceptor.local_endpoint().port()); }
    void answer(const std::string& path, std::string response) { state->routes[path] = std::move(response); }
    const std::vector<std::string>& requests() const { return state->requests; }
    const std::vector<std::string>& bodies() const { return state->bodies; }

    struct State {
        explicit State(boost::asio::io_context& io) : acceptor(io) {}
        boost::asio::ip::tcp::acceptor acceptor;
        std::map<std::string, std::string> routes;
        std::vector<std::string> requests;
        std::vector<std::string> bodies;
    };
    static boost::asio::awaitable<void> serve(std::shared_ptr<State> state) {
        constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        for (;;) {
            auto [acceptError, socket] = co_await state->acceptor.async_accept(tuple);
            if (acceptError) co_return;
            boost::asio::streambuf buffer;
            auto [readError, read] = co_await boost::asio::async_read_until(socket, buffer, "\r\n\r\n", tuple);
            if (readError) continue;
            // The read may have taken in bytes past the blank line; `read` counts up to its end,
            // so the head stops there.
            std::string request(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + read);
            state->requests.push_back(request);
            // A request's body, by its declared length, is kept apart from its head.
            std::size_t length = 0;
            // "Content-Length: " is 16 characters long, and the number ends at the carriage
            // return. The name is matched in this exact case.
            if (auto at = request.find("Content-Length: "); at != std::string::npos) length = std::stoul(request.substr(at + 16));
            buffer.consume(read);
            // Part of the body may have come with the head: of 7 bytes declared and 3 already
            // here, 4 are read.
            if (buffer.size() < length) {
                auto [bodyError, bodyRead] = co_await boost::asio::async_read(
                    socket, buffer, boost::asio::transfer_exactly(length - buffer.size()), tuple);
                if (bodyError) continue;
            }
            // A request without a declared length adds an empty body.
            state->bodies.push_back(
                std::string(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + length));
            std::string response = routedAnswer(state->routes, request, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            co_await boost::asio::async_write(socket, boost::asio::buffer(response), tuple);
            boost::system::error_code ec;
            // Ends the stream for a client whose response declared no length.
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        }
    }
    std::shared_ptr<State> state;
};

// Each line in `headers` must bring its own "\r\n", since the length line follows directly.
inline std::string response(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace velka::testing
