// The listener: HTTP on one host and port; a WebSocket upgrade becomes a client session,
// any other request gets 426.
#include "server/server.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "platform/freed_memory.hpp"
#include "platform/platform.hpp"
#include "requests/task_group.hpp"
#include "server/waiting_room.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <deque>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

namespace velka {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kHost = "127.0.0.1";
constexpr std::string_view kBoardName = "the board";
constexpr std::string_view kUseWebSocket = "velka board: connect with a WebSocket";

// How long binding keeps trying while the address is in use, and how often.
constexpr auto kBindPatience = 5s;
constexpr auto kBindRetry = 400ms;
// A connection that sends no complete HTTP request in this time is dropped.
constexpr auto kRequestLimit = 30s;
// Closing asks every client to close at once and waits this long, in all, for their answers;
// the clients that have not answered by then are cut off (unless the options say otherwise).
constexpr auto kCloseLimit = 500ms;
// Then whatever the server and its sessions still run (requests, admissions, writes) is
// cancelled and given this long to unwind.
constexpr auto kUnwindLimit = 250ms;
// Frames waiting behind the one being written. A client that lets more pile up is not
// reading, and is closed instead of being buffered for without end.
constexpr std::size_t kOutboxFrames = 1024;
constexpr std::size_t kOutboxBytes = 128ull * 1024 * 1024;
// A frame at least this large is handed back to the system once written (see `drain`).
constexpr std::size_t kLargeFrameBytes = 1024 * 1024;
// A read buffer grown past this by one big message is given back once the message is read.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;


asio::awaitable<bool> refuseEveryone(Hello, std::string) { co_return false; }

// A connection still speaking HTTP; closing the server drops it.
struct Pending {
    explicit Pending(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    // Its place among the connections not let in yet.
    std::uint64_t waiting = 0;

    void cutOff() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
};

// One WebSocket client: its socket, what waits to be written, and its session.
struct Client : std::enable_shared_from_this<Client> {
    Client(beast::tcp_stream stream, std::shared_ptr<TaskGroup> tasks)
        : ws(std::move(stream)), tasks(std::move(tasks)) {}

    websocket::stream<beast::tcp_stream> ws;
    std::shared_ptr<TaskGroup> tasks;
    std::shared_ptr<ClientSession> session;
    // Frames waiting behind the one being written, and their bytes.
    std::deque<std::string> outbox;
    std::size_t waitingBytes = 0;
    bool writing = false;
    bool closeWanted = false;
    // Frames may be written: cleared when the socket closes, fails or starts closing.
    bool open = true;
    // The reader has ended.
    bool ended = false;
    // Its place among the connections not let in yet; 0 once it is let in.
    std::uint64_t waiting = 0;

    void enqueue(std::string text) {
        if (!open) return;
        if (outbox.size() >= kOutboxFrames || waitingBytes + text.size() > kOutboxBytes) {
            // Not reading: what it has not taken is dropped with its connection.
            log("[server] a client at " + logSafe(session ? session->address() : "") +
                " stopped reading; its connection was closed");
            cutOff();
            return;
        }
        waitingBytes += text.size();
        outbox.push_back(std::move(text));
        kick();
    }

    void wantClose() {
        closeWanted = true;
        kick();
    }

    void kick() {
        if (writing) return;
        writing = true;
        if (!tasks->spawn(drain(shared_from_this()))) writing = false;
    }

    void cutOff() {
        open = false;
        dropOutbox();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).close();
    }

    void dropOutbox() {
        // Swapped out, so the memory goes now rather than with the client.
        std::deque<std::string>().swap(outbox);
        waitingBytes = 0;
    }

    // Writes one message at a time (a WebSocket takes one write at once), then the closing
    // handshake when one was asked for.
    static asio::awaitable<void> drain(std::shared_ptr<Client> self) {
        while (self->open && !self->outbox.empty()) {
            // The frame being written is the writer's own, so dropping the outbox cannot
            // pull it from under the write.
            std::string frame = std::move(self->outbox.front());
            self->outbox.pop_front();
            self->waitingBytes -= std::min(self->waitingBytes, frame.size());
            self->ws.text(true);
            auto [error, written] = co_await self->ws.async_write(asio::buffer(frame), kTuple);
            (void)written;
            if (frame.size() >= kLargeFrameBytes) {
                // A large answer (the whole board, say) and what it was built from are
                // gone by now; without this the memory they took stays with the engine.
                std::string().swap(frame);
                platform::releaseFreedMemory();
            }
            if (error) {
                self->cutOff();
                break;
            }
        }
        if (self->open && self->closeWanted) {
            self->open = false;
            self->dropOutbox();
            auto [error] = co_await self->ws.async_close(websocket::close_code::normal, kTuple);
            if (error) self->cutOff();
        }
        self->writing = false;
        // Frames that arrived while the last write was finishing.
        if (self->open && !self->outbox.empty()) self->kick();
    }
};

}  // namespace

struct RunningServer::State : std::enable_shared_from_this<RunningServer::State> {
    State(asio::any_io_executor executor) : acceptor(executor), tasks(TaskGroup::make(executor, "[server]")) {}

    std::string host;
    std::int64_t port = 0;
    std::string boardName;
    // What the sessions answer through and announce on: the engine's that served.
    std::shared_ptr<handlers::Requests> requests;
    Admission admission;
    Admission otherAccountAdmission;
    std::chrono::milliseconds closeLimit = kCloseLimit;
    tcp::acceptor acceptor;
    // Every coroutine the listener and its sessions start.
    std::shared_ptr<TaskGroup> tasks;
    std::vector<std::shared_ptr<Client>> clients;
    std::set<std::shared_ptr<Pending>> pending;
    // The connections not let in yet (made as the server starts, with its hello limit).
    std::shared_ptr<WaitingRoom> waiting;
    // Woken when the last client's reader ends, while closing waits for that.
    asio::steady_timer* clientsGone = nullptr;
    bool closed = false;
    bool closing = false;
};

namespace {

using StatePtr = std::shared_ptr<RunningServer::State>;

asio::awaitable<void> readFrames(StatePtr state, std::shared_ptr<Client> client) {
    beast::flat_buffer buffer;
    while (true) {
        client->ws.read_message_max(client->session->letIn() ? kMessageLimit : kWaitingMessageLimit);
        auto [error, size] = co_await client->ws.async_read(buffer, kTuple);
        (void)size;
        if (error) break;
        // Read where it lies: a message of many MiB is not copied once more before it is decoded.
        const auto data = buffer.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        // Awaited before the next read: a long message is decoded off the loop, and the
        // client's next message waits for it.
        if (client->ws.got_text()) {
            co_await ClientSession::receive(client->session, bytes);
        } else {
            const std::string text = bytesAsText(bytes);
            co_await ClientSession::receive(client->session, text);
        }
        buffer.consume(buffer.size());
        if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
    }
    // The socket goes too, whatever state the WebSocket is in, so that a write still waiting
    // on a peer that stopped reading ends with it.
    client->cutOff();
    client->session->close();
    state->waiting->leave(client->waiting);
    std::erase(state->clients, client);
    client->ended = true;
    if (state->clients.empty() && state->clientsGone) state->clientsGone->cancel();
}

// Whether the connection comes over the loopback from a process of another account of this
// machine: the loopback is shared by every account, so only the socket's owner tells.
bool fromAnotherAccount(const tcp::socket& socket) {
    beast::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return false;
    const auto local = socket.local_endpoint(error);
    if (error) return false;
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (!address.is_loopback()) return false;
    const auto owner = platform::tcpSocketOwner(
        platform::TcpEnd{.address = remote.address().to_string(), .port = remote.port()},
        platform::TcpEnd{.address = local.address().to_string(), .port = local.port()});
    // A socket no longer listed has closed; it is nobody's to trust.
    return !owner || *owner != platform::userId();
}

asio::awaitable<void> upgrade(StatePtr state, std::shared_ptr<Pending> pending,
                              http::request<http::string_body> request) {
    std::string address;
    {
        beast::error_code error;
        auto remote = pending->stream.socket().remote_endpoint(error);
        if (!error) address = remote.address().to_string();
    }
    Admission admission = state->admission;
    if (admission && fromAnotherAccount(pending->stream.socket())) {
        admission = state->otherAccountAdmission;
        if (!admission) admission = refuseEveryone;
    }
    pending->stream.expires_never();
    auto client = std::make_shared<Client>(std::move(pending->stream), state->tasks);
    state->pending.erase(pending);
    client->waiting = pending->waiting;
    {
        std::weak_ptr<Client> weak = client;
        state->waiting->handTo(client->waiting, [weak] {
            if (auto c = weak.lock()) c->cutOff();
        });
    }
    client->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Nothing larger than a hello until the session knows whether it lets the client in.
    client->ws.read_message_max(kWaitingMessageLimit);
    auto [error] = co_await client->ws.async_accept(request, kTuple);
    if (error || state->closed) {
        // Drops this connection only.
        client->cutOff();
        state->waiting->leave(client->waiting);
        co_return;
    }
    std::weak_ptr<Client> weak = client;
    client->session = ClientSession::make(
        state->requests, state->tasks, std::move(admission), state->boardName, address,
        [weak] {
            if (auto c = weak.lock()) c->wantClose();
        },
        [weak, weakState = std::weak_ptr<RunningServer::State>(state)](const Frame& frame) {
            auto c = weak.lock();
            if (!c) return;
            // The welcome goes out as the client is let in: from then on it may send big
            // messages, starting with the read already waiting, and it no longer waits.
            if (c->session && c->session->letIn()) {
                c->ws.read_message_max(kMessageLimit);
                if (auto s = weakState.lock(); s && c->waiting) s->waiting->leave(std::exchange(c->waiting, 0));
            }
            c->enqueue(encode(frame));
        });
    // Nobody decides: the client is in as it connects.
    if (client->session->letIn()) state->waiting->leave(std::exchange(client->waiting, 0));
    state->clients.push_back(client);
    co_await readFrames(state, client);
}

asio::awaitable<void> serveConnection(StatePtr state, std::shared_ptr<Pending> pending) {
    beast::flat_buffer buffer;
    while (!state->closed) {
        http::request<http::string_body> request;
        pending->stream.expires_after(kRequestLimit);
        auto [error, size] = co_await http::async_read(pending->stream, buffer, request, kTuple);
        (void)size;
        if (error) break;
        if (websocket::is_upgrade(request)) {
            co_await upgrade(state, pending, std::move(request));
            co_return;
        }
        http::response<http::string_body> response{http::status::upgrade_required, request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(request.keep_alive());
        response.body() = std::string(kUseWebSocket);
        response.prepare_payload();
        auto [writeError, written] = co_await http::async_write(pending->stream, response, kTuple);
        (void)written;
        if (writeError || !response.keep_alive()) break;
    }
    pending->cutOff();
    state->waiting->leave(pending->waiting);
    state->pending.erase(pending);
}

asio::awaitable<void> acceptLoop(StatePtr state) {
    while (!state->closed) {
        auto [error, socket] = co_await state->acceptor.async_accept(kTuple);
        if (state->closed || error == asio::error::operation_aborted) break;
        if (error) {
            // Out of descriptors and the like: let the system breathe instead of spinning.
            asio::steady_timer pause(state->acceptor.get_executor(), 100ms);
            co_await pause.async_wait(kTuple);
            continue;
        }
        // A board's frames are small and each is awaited (an answer, an announcement a window
        // reads from): gathered behind an unacknowledged one, they would wait for the peer's
        // delayed acknowledgement, some 40 ms a frame.
        beast::error_code unset;
        socket.set_option(tcp::no_delay(true), unset);
        auto pending = std::make_shared<Pending>(std::move(socket));
        state->pending.insert(pending);
        std::weak_ptr<Pending> weak = pending;
        pending->waiting = state->waiting->enter([weak] {
            if (auto p = weak.lock()) p->cutOff();
        });
        if (!state->tasks->spawn(serveConnection(state, pending))) {
            state->waiting->leave(pending->waiting);
            state->pending.erase(pending);
        }
    }
}

asio::awaitable<tcp::endpoint> endpointFor(const std::string& host, std::int64_t port) {
    beast::error_code error;
    auto address = asio::ip::make_address(host, error);
    const auto portNumber = static_cast<unsigned short>(port);
    if (!error) co_return tcp::endpoint(address, portNumber);
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolveError, results] =
        co_await resolver.async_resolve(host, std::to_string(portNumber), tcp::resolver::passive, kTuple);
    if (resolveError || results.empty())
        throw std::runtime_error("could not find the address " + host + " to listen on: " +
                                 (resolveError ? resolveError.message() : std::string("no address")) + ".");
    co_return results.begin()->endpoint();
}

// Opens, binds and starts the listener; gives the error of the step that failed.
beast::error_code listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

}  // namespace

namespace {

asio::awaitable<std::unique_ptr<RunningServer>> startServing(std::shared_ptr<ServerOptions> given) {
    const ServerOptions& options = *given;
    const auto started = std::chrono::steady_clock::now();
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<RunningServer::State>(executor);
    // An empty host would bind every interface; it means the default, like none.
    state->host = options.host && !options.host->empty() ? *options.host : std::string(kHost);
    state->boardName = options.boardName.value_or(std::string(kBoardName));
    assert(options.requests && "a server answers through the requests of the engine that made it");
    state->requests = options.requests;
    state->admission = options.admission;
    state->otherAccountAdmission = options.otherAccountAdmission;
    state->waiting = WaitingRoom::make(executor, options.helloLimit.value_or(kHelloLimit));
    if (options.closeLimit) state->closeLimit = *options.closeLimit;
    const std::int64_t port = options.port.value_or(kDefaultPort);
    if (port < 0 || port > 65535)
        throw std::runtime_error("could not listen on port " + std::to_string(port) +
                                 ": a port is a whole number from 0 to 65535.");

    const auto endpoint = co_await endpointFor(state->host, port);
    while (true) {
        auto error = listen(state->acceptor, endpoint);
        if (!error) break;
        if (error == asio::error::address_in_use && std::chrono::steady_clock::now() - started <= kBindPatience) {
            asio::steady_timer wait(executor, kBindRetry);
            co_await wait.async_wait(kTuple);
            continue;
        }
        throw std::runtime_error("could not listen on " + state->host + ":" + std::to_string(port) + ": " +
                                 error.message() + ".");
    }
    beast::error_code error;
    auto bound = state->acceptor.local_endpoint(error);
    state->port = error ? port : bound.port();
    state->tasks->spawn(acceptLoop(state));
    co_return std::make_unique<RunningServer>(state);
}

}  // namespace

// Not a coroutine itself: g++ 12 can destroy a coroutine's by-value aggregate parameter twice
// when the caller builds it in place, so the options move to the heap before any coroutine.
asio::awaitable<std::unique_ptr<RunningServer>> serve(ServerOptions options) {
    return startServing(std::make_shared<ServerOptions>(std::move(options)));
}

RunningServer::~RunningServer() {
    // A server dropped without `close` still stops taking connections.
    if (!_state->closed) {
        _state->closed = true;
        beast::error_code ignored;
        _state->acceptor.close(ignored);
        if (_state->waiting) _state->waiting->clear();
    }
}

const std::string& RunningServer::host() const { return _state->host; }

std::int64_t RunningServer::port() const { return _state->port; }

std::size_t RunningServer::clientCount() const { return _state->clients.size(); }

asio::awaitable<void> RunningServer::close() {
    auto state = _state;
    if (state->closing) co_return;
    state->closing = true;
    state->closed = true;
    beast::error_code ignored;
    state->acceptor.close(ignored);
    // Their deadlines go with them: nothing is left to wait on once the server is closed.
    if (state->waiting) state->waiting->clear();
    for (const auto& connection : state->pending) {
        connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        connection->stream.close();
    }
    // Every client is asked to close at once, and all share one deadline.
    auto clients = state->clients;
    for (const auto& client : clients) client->wantClose();
    const auto deadline = std::chrono::steady_clock::now() + state->closeLimit;
    while (!state->clients.empty() && std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer wait(state->acceptor.get_executor(), deadline);
        state->clientsGone = &wait;
        struct Forget {
            State* state;
            ~Forget() { state->clientsGone = nullptr; }
        } forget{state.get()};
        co_await wait.async_wait(kTuple);
    }
    // No answer to the closing handshake: cut the connection.
    clients = state->clients;
    for (const auto& client : clients) client->cutOff();
    co_await state->tasks->stop(kUnwindLimit);
    state->pending.clear();
}

}  // namespace velka
