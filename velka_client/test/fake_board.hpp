/*
 * Plays the server's side of the board protocol on a real socket, so that a client can be tested
 * without the real board. Starting it spawns an accept loop, which spawns one reading loop per
 * connection; that loop records each frame and replies according to the settings the test has
 * chosen. Replies and frames pushed by the test go through a queue on the connection, emptied by
 * one writer at a time. Nothing is locked, so the board and the test must run on the same
 * single-threaded loop. The loops point back to the board, which must therefore be stopped before
 * it goes away.
 */
#pragma once
// A board written for the client's tests: a WebSocket listener on 127.0.0.1 that records
// every frame it is sent, answers hellos and requests the way a test tells it to, and can be
// stopped and started again on the same port.

#include "base/json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class FakeBoard {
public:
    enum class OnHello { welcome, wait, silent, refuse };

    // Gives the answer of one request; none leaves it unanswered.
    using Answer = std::function<std::optional<Json>(const std::string& op, const Json& args)>;

    explicit FakeBoard(boost::asio::any_io_executor executor) : _executor(std::move(executor)) {}

    // Listens on `port` (0: any free port); gives the port bound.
    unsigned short start(unsigned short port = 0) {
        namespace asio = boost::asio;
        // A new acceptor is made for each start because stop closes the old one. The old accept
        // loop holds its own pointer and cannot pick up the new acceptor.
        _acceptor = std::make_shared<asio::ip::tcp::acceptor>(_executor);
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        _acceptor->open(endpoint.protocol());
        // Lets a restarted board bind the port it has just left while old connections still linger
        // in the system.
        _acceptor->set_option(asio::socket_base::reuse_address(true));
        _acceptor->bind(endpoint);
        _acceptor->listen();
        // Read back from the socket because port 0 lets the system choose; a later start can pass
        // this number to listen at the same address.
        _port = _acceptor->local_endpoint().port();
        asio::co_spawn(_executor, accept(this, _acceptor), asio::detached);
        return _port;
    }

    // Stops listening and drops every connection.
    void stop() {
        if (_acceptor) {
            boost::system::error_code ignored;
            _acceptor->close(ignored);
            _acceptor.reset();
        }
        // Cutting closes the sockets, which ends the pending reads. The connection objects live on
        // until their own coroutines have returned, since those share ownership.
        for (auto& connection : _connections) connection->cut();
        _connections.clear();
    }

    unsigned short port() const { return _port; }
    std::string address() const { return "ws://127.0.0.1:" + std::to_string(_port); }

    // Every frame received, in order, from every connection.
    const std::vector<Json>& received() const { return _received; }
    // The frames received of one kind.
    std::vector<Json> receivedOf(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& frame : _received)
            if (frame.value("t", "") == kind) out.push_back(frame);
        return out;
    }
    int connectionsMade() const { return _connectionsMade; }

    // Read when each hello arrives, so a change affects the next hello and not a client already
    // answered.
    OnHello onHello = OnHello::welcome;
    std::string refusal = "this board did not let you in";
    // By default a request is answered with its own arguments, which lets a test see what was
    // sent.
    Answer answer = [](const std::string&, const Json& args) -> std::optional<Json> { return args; };

    // Sends one text message to every open connection.
    void sendAll(const Json& frame) {
        // This only queues the text; it is written once the test body suspends and the loop runs.
        for (auto& connection : _connections) connection->send(frame.dump());
    }
    void sendAllText(std::string text) {
        for (auto& connection : _connections) connection->send(std::move(text));
    }

private:
    // Shared ownership keeps a connection alive while a read or write is pending, even after stop
    // has emptied the board's list.
    struct Connection : std::enable_shared_from_this<Connection> {
        explicit Connection(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}
        boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
        std::deque<std::string> outbox;
        bool writing = false;
        bool open = true;

        void send(std::string text) {
            if (!open) return;
            outbox.push_back(std::move(text));
            // A WebSocket stream allows one write at a time. If a writer is running, it will find
            // this text in the queue: in a refusal the first send starts drain and the second only
            // adds to the outbox.
            if (writing) return;
            writing = true;
            boost::asio::co_spawn(ws.get_executor(), drain(shared_from_this()), boost::asio::detached);
        }
        static boost::asio::awaitable<void> drain(std::shared_ptr<Connection> self) {
            while (self->open && !self->outbox.empty()) {
                // The text is moved into the coroutine's frame because the buffer passed to
                // async_write must stay valid until the write completes, while send may change the
                // queue meanwhile.
                std::string text = std::move(self->outbox.front());
                self->outbox.pop_front();
                self->ws.text(true);
                auto [error, n] = co_await self->ws.async_write(boost::asio::buffer(text),
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
                (void)n;
                // Errors arrive as values, not exceptions. Clearing open ends this loop and makes
                // later sends do nothing.
                if (error) self->open = false;
            }
            self->writing = false;
        }
        void cut() {
            // Cleared first, so that nothing more is queued or written. The socket is then closed
            // without a WebSocket closing handshake, which the client sees as a link that broke.
            open = false;
            boost::system::error_code ignored;
            auto& socket = boost::beast::get_lowest_layer(ws).socket();
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    };

    static boost::asio::awaitable<void> accept(FakeBoard* board,
                                               std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor) {
        namespace asio = boost::asio;
        while (acceptor->is_open()) {
            auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
            // Closing the acceptor in stop completes the pending accept with an error, and the
            // loop leaves without touching the board again.
            if (error) co_return;
            auto connection = std::make_shared<Connection>(std::move(socket));
            board->_connections.push_back(connection);
            // Counted once the TCP connection is accepted, before the WebSocket handshake, and not
            // reset by a restart.
            ++board->_connectionsMade;
            asio::co_spawn(acceptor->get_executor(), serve(board, connection), asio::detached);
        }
    }

    static boost::asio::awaitable<void> serve(FakeBoard* board, std::shared_ptr<Connection> connection) {
        namespace asio = boost::asio;
        namespace beast = boost::beast;
        auto tuple = asio::as_tuple(asio::use_awaitable);
        // Limits messages the board reads, not those it sends.
        connection->ws.read_message_max(64ull * 1024 * 1024);
        auto [acceptError] = co_await connection->ws.async_accept(tuple);
        if (acceptError) co_return;
        beast::flat_buffer buffer;
        while (connection->open) {
            auto [error, size] = co_await connection->ws.async_read(buffer, tuple);
            (void)size;
            if (error) co_return;
            auto frame = Json::parse(beast::buffers_to_string(buffer.data()));
            // async_read appends to the buffer, so without this the next frame would be parsed
            // together with the one before.
            buffer.consume(buffer.size());
            board->_received.push_back(frame);
            const std::string kind = frame.value("t", "");
            // Frames of other kinds, such as "sub", are recorded but get no reply.
            if (kind == "hello") {
                switch (board->onHello) {
                    case OnHello::welcome:
                        connection->send(R"({"t":"welcome","board":"fake","seq":0,"operations":[]})");
                        break;
                    case OnHello::wait: connection->send(R"({"t":"waiting","board":"fake"})"); break;
                    case OnHello::silent: break;
                    case OnHello::refuse:
                        connection->send(R"({"t":"waiting","board":"fake"})");
                        connection->send(Json{{"t", "error"}, {"error", board->refusal}}.dump());
                        break;
                }
            } else if (kind == "req") {
                auto value = board->answer(frame.value("op", ""), frame.value("args", Json::array()));
                // The request's id is sent back so that the client can match the answer to its
                // request.
                if (value) connection->send(Json{{"t", "res"}, {"id", frame["id"]}, {"ok", true}, {"value", *value}}.dump());
            }
        }
    }

    boost::asio::any_io_executor _executor;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
    std::vector<std::shared_ptr<Connection>> _connections;
    std::vector<Json> _received;
    int _connectionsMade = 0;
    unsigned short _port = 0;
};

}  // namespace velka::testing
