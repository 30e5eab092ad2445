/*
 * Runs an echo and the board's server as coroutines on an io_context, while a blocking client
 * times round trips against a port on 127.0.0.1. Because the client blocks its thread, the loop
 * serving it has to run on another one. startBoard fills the server pointer and then the port
 * promise; stopBoard uses that same pointer, so it may only run after startBoard has finished.
 * Timings travel as plain vectors of microseconds, which figuresOf reduces to percentiles.
 */
#pragma once
// What the loopback benchmarks share: a bare WebSocket echo (the floor any round trip stands
// on), the board's server started and stopped on its own loop, a plain blocking client, and
// a second client's ping measured beside whatever else runs.

#include "server/server.hpp"
#include "requests/handlers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace velka::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Makes an operation return its error as the first element of a tuple instead of throwing, so the
// echo coroutines end quietly when a peer leaves or the acceptor closes.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A WebSocket server that sends every message back: the floor any round trip stands on.
inline asio::awaitable<void> echoSession(tcp::socket socket) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    auto [accepted] = co_await ws.async_accept(kTuple);
    if (accepted) co_return;
    beast::flat_buffer buffer;
    while (true) {
        auto [readError, size] = co_await ws.async_read(buffer, kTuple);
        if (readError) co_return;
        // Answers in the kind of frame that came in, text or binary.
        ws.text(ws.got_text());
        auto [writeError, written] = co_await ws.async_write(buffer.data(), kTuple);
        (void)size;
        (void)written;
        if (writeError) co_return;
        // A read appends to the buffer, so without this the next echo would carry the earlier
        // messages too.
        buffer.consume(buffer.size());
    }
}

inline asio::awaitable<void> echoServer(tcp::acceptor* acceptor) {
    while (true) {
        auto [error, socket] = co_await acceptor->async_accept(kTuple);
        if (error) co_return;
        asio::co_spawn(acceptor->get_executor(), echoSession(std::move(socket)), asio::detached);
    }
}

inline asio::awaitable<void> startBoard(std::promise<std::int64_t>* port, std::unique_ptr<velka::RunningServer>* server,
                                        std::shared_ptr<velka::handlers::Requests> requests) {
    velka::ServerOptions options;
    options.requests = std::move(requests);
    // Port 0 lets the system pick a free port; the one it picked is read back once the server
    // runs.
    options.port = 0;
    options.host = "127.0.0.1";
    *server = co_await velka::serve(std::move(options));
    // Set after the server is stored, so whoever waits for the port also finds the pointer filled.
    port->set_value((*server)->port());
}

inline asio::awaitable<void> stopBoard(std::unique_ptr<velka::RunningServer>* server, tcp::acceptor* echo) {
    co_await (*server)->close();
    // Ends echoServer, whose pending accept then completes with an error; echo sessions already
    // open last until their own read or write fails.
    echo->close();
}

class Client {
public:
    Client(asio::io_context& io, std::int64_t port) : _ws(io) {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
        _ws.next_layer().connect(endpoint);
        // Keeps small messages from being held back to be merged, which would add waiting to the
        // measured times.
        _ws.next_layer().set_option(tcp::no_delay(true));
        _ws.handshake("127.0.0.1", "/");
        _ws.text(true);
    }

    // Takes the next message as the answer, so nothing unread may be left over from before.
    std::string roundTrip(const std::string& text) {
        _ws.write(asio::buffer(text));
        return read();
    }

    // The next message.
    std::string read() {
        _buffer.consume(_buffer.size());
        _ws.read(_buffer);
        return beast::buffers_to_string(_buffer.data());
    }

    void close() { _ws.close(websocket::close_code::normal); }

private:
    websocket::stream<tcp::socket> _ws;
    beast::flat_buffer _buffer;
};

inline double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// A sample of round trips in microseconds, summed up.
struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

inline Figures figuresOf(std::vector<double> micros) {
    if (micros.empty()) return {};
    std::sort(micros.begin(), micros.end());
    // Rounds the rank down: of 3,000 samples, p99 is index 2,969 (0.99 * 2,999 = 2,969.01).
    auto at = [&micros](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    return {at(0.5), at(0.99), micros.back(), micros.size()};
}

// Pings on `client` until `running` turns false (at least `minimum` of them).
inline std::vector<double> pingWhile(Client& client, const std::atomic<bool>& running, int minimum) {
    const std::string ping = R"({"t":"ping"})";
    std::vector<double> micros;
    while (running.load() || static_cast<int>(micros.size()) < minimum) {
        const auto started = std::chrono::steady_clock::now();
        client.roundTrip(ping);
        micros.push_back(microsSince(started));
        if (!running.load() && static_cast<int>(micros.size()) >= minimum) break;
    }
    return micros;
}

}  // namespace velka::bench
