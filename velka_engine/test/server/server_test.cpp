// The board's listener over real sockets on the loopback address: WebSocket clients, plain
// HTTP, closing, and binding while the port is taken.
#include "server/server.hpp"

#include "base/log.hpp"
#include "net/as_tuple.hpp"
#include "requests/client_session.hpp"
#include "requests/handlers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
namespace server_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;


// Options are built in a named variable before `co_await serve`: g++ 12 mishandles an
// aggregate built in place inside a co_await expression.

// Where the clients answer the closing handshake, closing ends with their answers; this close
// limit only keeps a busy machine's slow answer from being cut off.
constexpr std::chrono::milliseconds kAnsweredClose = 120s;

// How long a test body may run before it counts as hung: many times what any of these bodies
// takes on a busy machine.
constexpr std::chrono::seconds kBodyLimit = 300s;

// The step a body last reached, named in the failure when it hangs.
std::string stage;

// Runs one test body as a coroutine on its own event loop; a body that hangs fails after
// `limit` instead of hanging the run.
void runOnLoop(asio::awaitable<void> (*body)(), std::chrono::seconds limit = kBodyLimit) {
    stage = "the start";
    asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    io.run_for(limit);
    ASSERT_TRUE(finished) << "the test did not finish; it was at " << stage;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
}

// A WebSocket client written for these tests on Beast's client side.
class TestClient {
public:
    static asio::awaitable<std::unique_ptr<TestClient>> connect(std::int64_t port) {
        auto client = std::make_unique<TestClient>(co_await asio::this_coro::executor);
        auto& tcpStream = beast::get_lowest_layer(client->_ws);
        tcpStream.expires_after(10s);
        co_await tcpStream.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            asio::use_awaitable);
        tcpStream.expires_never();
        // No idle limit: a loaded machine can take long over a message of many MiB, and a
        // hung test is ended by `runOnLoop`.
        websocket::stream_base::timeout limits{120s, websocket::stream_base::none(), false};
        client->_ws.set_option(limits);
        co_await client->_ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
        co_return client;
    }

    explicit TestClient(asio::any_io_executor executor) : _ws(executor) {}

    asio::awaitable<void> send(std::string text, bool binary = false) {
        _ws.binary(binary);
        co_await _ws.async_write(asio::buffer(text), asio::use_awaitable);
    }

    // Sends without caring whether the server still listens; gives the write's error.
    asio::awaitable<beast::error_code> trySend(std::string text) {
        _ws.binary(false);
        auto [error, written] = co_await _ws.async_write(asio::buffer(text), kTuple);
        (void)written;
        co_return error;
    }

    // Whether the connection has ended: the next read fails, however it fails.
    asio::awaitable<bool> ended() {
        beast::flat_buffer buffer;
        auto [error, size] = co_await _ws.async_read(buffer, kTuple);
        (void)size;
        co_return bool(error);
    }

    // The next message, or none when the server closed the connection.
    asio::awaitable<std::optional<std::string>> receive() {
        beast::flat_buffer buffer;
        auto [error, size] = co_await _ws.async_read(buffer, kTuple);
        (void)size;
        if (error == websocket::error::closed) co_return std::nullopt;
        if (error) throw std::runtime_error("reading failed: " + error.message());
        co_return beast::buffers_to_string(buffer.data());
    }

    // The next message's JSON with the event time left out.
    asio::awaitable<std::string> frame() {
        auto text = co_await receive();
        if (!text) throw std::runtime_error("the server closed the connection");
        auto json = Json::parse(*text);
        if (json.contains("at")) json.erase("at");
        co_return dumpCompact(json);
    }

private:
    websocket::stream<beast::tcp_stream> _ws;
};

asio::awaitable<Json> echo(const Json& args, const Session&) { co_return args; }
asio::awaitable<Json> sizeOf(const Json& args, const Session&) {
    co_return Json(handlers::textArg(args, 0).value_or("").size());
}

std::string hello(std::string_view id) {
    return dumpCompact(Json{{"t", "hello"}, {"client", {{"machineId", id}, {"name", "Ana"}, {"platform", "linux"}}}});
}

// The engine's requests of the test under way: made by the fixture, served by every server the
// test starts.
std::shared_ptr<handlers::Requests>& requests() {
    static std::shared_ptr<handlers::Requests> made;
    return made;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        _log = setLogSink([](std::string_view) {});
        requests() = std::make_shared<handlers::Requests>();
        requests()->table.register_("tasks:patch", echo);
        requests()->table.register_("files:size", sizeOf);
    }
    void TearDown() override {
        requests().reset();
        setLogSink(_log);
    }
    LineSink _log;
};

asio::awaitable<void> readLast(TestClient* client, std::optional<std::optional<std::string>>* last) {
    *last = co_await client->receive();
}

// Waits until the condition holds, looking every 10 ms, for at most two minutes: many times
// what any of these events takes on a busy machine.
asio::awaitable<void> until(std::function<bool()> condition) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer tick(co_await asio::this_coro::executor, 10ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
}

// Lets the reader started by `readLast` finish (it ends with the connection).
asio::awaitable<void> untilRead(std::optional<std::optional<std::string>>* last) {
    co_await until([last] { return last->has_value(); });
}

asio::awaitable<void> servesClientsUntilClosed() {
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .boardName = "office", .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    EXPECT_EQ(server->host(), "127.0.0.1");
    EXPECT_GT(server->port(), 0);
    auto client = co_await TestClient::connect(server->port());
    co_await client->send(hello("m1"));
    const auto seq = requests()->hub.seq();
    EXPECT_EQ(co_await client->frame(),
              R"({"t":"welcome","board":"office","seq":)" + std::to_string(seq) + R"(,"operations":["files:size","tasks:patch"]})");
    co_await client->send(R"({"t":"sub","topics":["board:changed"]})");
    co_await client->send(R"({"t":"req","id":1,"op":"tasks:patch","args":["t101"]})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"ev","topic":"board:changed","seq":)" + std::to_string(seq + 1) +
                                            R"(,"payload":{"family":"tasks","op":"tasks:patch"}})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"res","id":1,"ok":true,"value":["t101"]})");
    // A binary message is read as text.
    co_await client->send(R"({"t":"ping"})", true);
    EXPECT_EQ(co_await client->frame(), R"({"t":"pong"})");
    EXPECT_EQ(server->clientCount(), 1u);
    EXPECT_EQ(requests()->present.machines().size(), 1u);

    // The client keeps reading, as clients do, so it answers the closing handshake.
    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(client.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
    EXPECT_TRUE(last.has_value() && !last->has_value()) << "the client did not see the connection close";
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(requests()->present.machines().empty());
    co_await server->close();  // a second close does nothing

    // The port no longer takes connections.
    tcp::socket probe(co_await asio::this_coro::executor);
    auto [error] = co_await probe.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())), kTuple);
    EXPECT_EQ(error, asio::error::connection_refused);
}

TEST_F(ServerTest, ServesWebSocketClientsUntilClosed) { runOnLoop(servesClientsUntilClosed); }

// Built in one piece: a message of many MiB pieced together with `+` is copied once per piece.
std::string requestWithText(std::int64_t id, std::size_t length) {
    const std::string head = R"({"t":"req","id":)" + std::to_string(id) + R"(,"op":"files:size","args":[")";
    constexpr std::string_view tail = R"("]})";
    std::string text;
    text.reserve(head.size() + length + tail.size());
    text += head;
    text.append(length, 'a');
    text += tail;
    return text;
}

asio::awaitable<void> bigMessagesNeverEndTheServer() {
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    auto client = co_await TestClient::connect(server->port());
    // A worker pushing one changed file of 15 MiB sends about 20 MiB of base64 at once.
    constexpr std::size_t kPushed = 20 * 1024 * 1024;
    stage = "sending 20 MiB";
    co_await client->send(requestWithText(1, kPushed));
    stage = "reading the answer to 20 MiB";
    EXPECT_EQ(co_await client->frame(), R"({"t":"res","id":1,"ok":true,"value":)" + std::to_string(kPushed) + "}");

    // A message above 64 MiB ends its sender's connection and nothing else.
    stage = "connecting the second client";
    auto flood = co_await TestClient::connect(server->port());
    stage = "sending 65 MiB";
    co_await flood->trySend(requestWithText(2, 65 * 1024 * 1024));
    stage = "reading the end of the 65 MiB sender";
    EXPECT_TRUE(co_await flood->ended());
    stage = "the ping after the flood";
    co_await client->send(R"({"t":"ping"})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"pong"})");
    co_await until([&] { return server->clientCount() == 1; });
    EXPECT_EQ(server->clientCount(), 1u);

    // Nesting deeper than any board value is not a message either.
    co_await client->send(R"({"t":"req","id":3,"op":"files:size","args":)" + std::string(100, '[') +
                          std::string(100, ']') + "}");
    EXPECT_EQ(co_await client->frame(), R"({"t":"error","error":"that was not a message"})");

    stage = "closing";
    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(client.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
}

// Both clients and the server share one thread here, and 85 MiB go through it in 4 KiB frames,
// each message copied and its memory touched afresh on every side: on a machine whose every
// core is busy many times over, this body alone has taken eight minutes (the sender's
// connection still ending within seconds of passing the limit), far beyond the others.
constexpr std::chrono::seconds kBigMessagesLimit = 15min;

TEST_F(ServerTest, ABigMessageIsAnsweredAndOneAboveTheLimitEndsOnlyItsConnection) {
    runOnLoop(bigMessagesNeverEndTheServer, kBigMessagesLimit);
}

std::vector<std::string> noted;
// Notes its first argument, in the order requests reach their handlers.
asio::awaitable<Json> note(const Json& args, const Session&) {
    noted.push_back(handlers::textArg(args, 0).value_or(""));
    co_return Json(noted.size());
}
asio::awaitable<Json> refuseLong(const Json& args, const Session&) {
    throw std::invalid_argument("This is " + std::to_string(handlers::textArg(args, 1).value_or("").size()) +
                                " characters, more than may be kept.");
    co_return Json();
}

// A request of `op` whose one argument is `length` characters: longer than a message the
// engine decodes on its event loop once `length` is above `kDecodedOnTheLoop`.
std::string longRequest(std::int64_t id, std::string_view op, std::string_view first, std::size_t length) {
    std::string text = R"({"t":"req","id":)" + std::to_string(id) + R"(,"op":")" + std::string(op) + R"(","args":[")" +
                       std::string(first) + R"(",")";
    text.append(length, 'a');
    return text + R"("]})";
}

asio::awaitable<void> longMessagesKeepTheirPlace() {
    requests()->table.register_("order:note", note);
    requests()->table.register_("order:refuse", refuseLong);
    noted.clear();
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    auto client = co_await TestClient::connect(server->port());
    constexpr std::size_t kLong = 3 * 1024 * 1024;
    static_assert(kLong > kDecodedOnTheLoop);
    stage = "sending long and short messages one after another";
    // Sent without waiting for any answer: each must be handled after the one before it.
    co_await client->send(longRequest(1, "order:note", "first", kLong));
    co_await client->send(R"({"t":"ping"})");
    co_await client->send(R"({"t":"req","id":2,"op":"order:note","args":["second"]})");
    co_await client->send(std::string(kLong, '{'));
    co_await client->send(R"({"t":"req","id":3,"op":"order:note","args":[)" + std::string(kLong, '[') +
                          std::string(kLong, ']') + "]}");
    co_await client->send(longRequest(4, "order:refuse", "", kLong));
    co_await client->send(longRequest(5, "order:note", "third", kLong));
    stage = "reading the answers";
    std::vector<std::string> frames;
    std::vector<std::string> notedAtPong;
    for (int i = 0; i < 7; ++i) {
        frames.push_back(co_await client->frame());
        if (frames.back() == R"({"t":"pong"})") notedAtPong = noted;
    }
    // The ping was answered once the long request before it had reached its handler.
    EXPECT_EQ(notedAtPong.empty() ? "" : notedAtPong.front(), "first");
    EXPECT_EQ(noted, (std::vector<std::string>{"first", "second", "third"}));
    std::sort(frames.begin(), frames.end());
    const std::string refusal = R"({"t":"res","id":4,"ok":false,"error":"This is )" + std::to_string(kLong) +
                                R"( characters, more than may be kept."})";
    std::vector<std::string> expected = {
        R"({"t":"error","error":"that was not a message"})",
        R"({"t":"error","error":"that was not a message"})",
        R"({"t":"pong"})",
        R"({"t":"res","id":1,"ok":true,"value":1})",
        R"({"t":"res","id":2,"ok":true,"value":2})",
        refusal,
        R"({"t":"res","id":5,"ok":true,"value":3})",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);

    stage = "closing";
    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(client.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
}

TEST_F(ServerTest, LongMessagesAreAnsweredOrRefusedEachInTheOrderItsClientSentIt) {
    runOnLoop(longMessagesKeepTheirPlace, kBigMessagesLimit);
}

// A client that announces one frame above the limit and then writes on and on, reading
// nothing: the server still ends its connection, and the other client is still served.
asio::awaitable<void> aWriterThatNeverReadsIsCutOff() {
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    auto client = co_await TestClient::connect(server->port());
    stage = "connecting the writer";
    websocket::stream<beast::tcp_stream> writer(co_await asio::this_coro::executor);
    co_await beast::get_lowest_layer(writer).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())),
        asio::use_awaitable);
    co_await writer.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    auto& socket = beast::get_lowest_layer(writer).socket();

    // A masked text frame's header announcing 65 MiB, then its payload, sent by hand so that
    // nothing on this side ever reads.
    constexpr std::uint64_t kAnnounced = 65ull * 1024 * 1024;
    std::string header = {'\x81', '\xff'};
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((kAnnounced >> shift) & 0xff));
    header += std::string(4, '\0');
    stage = "writing past the limit without reading";
    auto [headerError, headerWritten] = co_await asio::async_write(socket, asio::buffer(header), kTuple);
    (void)headerWritten;
    beast::error_code error = headerError;
    const std::string chunk(64 * 1024, 'a');
    // Twice the announced length: the server cannot wait for the end of what it is sent.
    for (std::uint64_t sent = 0; !error && sent < 2 * kAnnounced; sent += chunk.size()) {
        auto [chunkError, written] = co_await asio::async_write(socket, asio::buffer(chunk), kTuple);
        (void)written;
        error = chunkError;
    }
    EXPECT_TRUE(error) << "the server took twice the announced length without ending the connection";

    stage = "the ping after the writer";
    co_await client->send(R"({"t":"ping"})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"pong"})");
    co_await until([&] { return server->clientCount() == 1; });
    EXPECT_EQ(server->clientCount(), 1u);

    stage = "closing";
    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(client.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
}

TEST_F(ServerTest, AClientWritingPastTheLimitWithoutReadingIsCutOff) { runOnLoop(aWriterThatNeverReadsIsCutOff); }

asio::awaitable<void> closingDropsWhatIsHalfDone() {
    auto executor = co_await asio::this_coro::executor;
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1"};
    auto server = co_await serve(std::move(options));
    const auto endpoint =
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port()));

    // A connection whose HTTP request never ends.
    tcp::socket half(executor);
    co_await half.async_connect(endpoint, asio::use_awaitable);
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    co_await asio::async_write(half, asio::buffer(start), asio::use_awaitable);
    // A WebSocket client that never reads, so never answers the closing handshake.
    auto silent = co_await TestClient::connect(server->port());
    co_await silent->send(hello("m1"));
    co_await until([] { return !requests()->present.machines().empty(); });
    EXPECT_EQ(requests()->present.machines().size(), 1u);

    co_await server->close();
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(requests()->present.machines().empty());
    char byte = 0;
    auto [halfError, halfRead] = co_await half.async_read_some(asio::buffer(&byte, 1), kTuple);
    EXPECT_EQ(halfRead, 0u);
    EXPECT_TRUE(halfError == asio::error::eof || halfError == asio::error::connection_reset) << halfError.message();
    EXPECT_EQ(co_await silent->frame(), R"({"t":"welcome","board":"the board","seq":)" + std::to_string(requests()->hub.seq()) +
                                            R"(,"operations":["files:size","tasks:patch"]})");
    EXPECT_TRUE(co_await silent->ended());
}

TEST_F(ServerTest, ClosingDropsHalfMadeConnectionsAndClientsThatDoNotAnswer) { runOnLoop(closingDropsWhatIsHalfDone); }

asio::awaitable<void> answersPlainHttpWith426() {
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1"};
    auto server = co_await serve(std::move(options));
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(10s);
    co_await stream.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())),
        asio::use_awaitable);
    for (const char* target : {"/", "/api/anything"}) {
        http::request<http::empty_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "127.0.0.1");
        co_await http::async_write(stream, request, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(stream, buffer, response, asio::use_awaitable);
        EXPECT_EQ(response.result_int(), 426);
        EXPECT_EQ(response.body(), "velka board: connect with a WebSocket");
    }
    co_await server->close();
}

TEST_F(ServerTest, AnswersPlainHttpWith426) { runOnLoop(answersPlainHttpWith426); }

asio::awaitable<bool> refuseAll(Hello, std::string) { co_return false; }
// The listener hands over the client's remote address.
asio::awaitable<bool> letInFromLoopback(Hello, std::string address) { co_return address == "127.0.0.1"; }

asio::awaitable<void> refusedClientIsClosed() {
    ServerOptions options{.requests = requests(), 
        .port = 0,
        .host = "127.0.0.1",
        .boardName = "office",
        .admission = refuseAll};
    auto server = co_await serve(std::move(options));
    auto client = co_await TestClient::connect(server->port());
    co_await client->send(hello("stranger"));
    EXPECT_EQ(co_await client->frame(), R"({"t":"waiting","board":"office"})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"error","error":"this board did not let you in"})");
    EXPECT_EQ(co_await client->receive(), std::nullopt);
    co_await server->close();
}

TEST_F(ServerTest, ARefusedClientHearsWhyThenTheConnectionCloses) { runOnLoop(refusedClientIsClosed); }

asio::awaitable<void> letsInTheAddressTheListenerSaw() {
    ServerOptions options{.requests = requests(), 
        .port = 0,
        .host = "127.0.0.1",
        .admission = letInFromLoopback,
        .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    auto client = co_await TestClient::connect(server->port());
    co_await client->send(hello("m1"));
    EXPECT_EQ(co_await client->frame(), R"({"t":"waiting","board":"the board"})");
    auto welcome = co_await client->frame();
    EXPECT_TRUE(welcome.starts_with(R"({"t":"welcome","board":"the board")")) << welcome;
    EXPECT_EQ(requests()->present.machines(), (std::vector<ConnectedMachine>{{"m1", "Ana", "linux", "127.0.0.1"}}));
    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(client.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
}

TEST_F(ServerTest, TheAdmissionIsGivenTheClientsAddress) { runOnLoop(letsInTheAddressTheListenerSaw); }

asio::awaitable<void> onlySmallMessagesBeforeAdmission() {
    // The first client says hello only after the big messages of the others: a busy machine
    // may take long over them.
    ServerOptions options{.requests = requests(), .port = 0,
                          .host = "127.0.0.1",
                          .admission = letInFromLoopback,
                          .helloLimit = std::chrono::minutes(5),
                          .closeLimit = kAnsweredClose};
    auto server = co_await serve(std::move(options));
    // A message of a few KiB before hello is read and refused as usual.
    auto small = co_await TestClient::connect(server->port());
    co_await small->send(requestWithText(1, 4 * 1024));
    EXPECT_EQ(co_await small->frame(), R"({"t":"res","id":1,"ok":false,"error":"this board has not let you in yet"})");
    // A bigger one ends the connection before it is held.
    auto big = co_await TestClient::connect(server->port());
    co_await big->trySend(requestWithText(2, 60 * 1024 * 1024));
    EXPECT_TRUE(co_await big->ended());
    auto justOver = co_await TestClient::connect(server->port());
    co_await justOver->trySend(requestWithText(3, 9 * 1024));
    EXPECT_TRUE(co_await justOver->ended());

    // Once let in, a client may send big messages again.
    co_await small->send(hello("m1"));
    EXPECT_EQ(co_await small->frame(), R"({"t":"waiting","board":"the board"})");
    EXPECT_TRUE((co_await small->frame()).starts_with(R"({"t":"welcome")"));
    co_await small->send(requestWithText(4, 1024 * 1024));
    EXPECT_EQ(co_await small->frame(), R"({"t":"res","id":4,"ok":true,"value":1048576})");

    std::optional<std::optional<std::string>> last;
    asio::co_spawn(co_await asio::this_coro::executor, readLast(small.get(), &last), asio::detached);
    co_await server->close();
    co_await untilRead(&last);
}

TEST_F(ServerTest, OnlySmallMessagesAreReadBeforeAClientIsLetIn) { runOnLoop(onlySmallMessagesBeforeAdmission); }

asio::awaitable<void> anEmptyHostIsTheLoopback() {
    ServerOptions options{.requests = requests(), .port = 0, .host = ""};
    auto server = co_await serve(std::move(options));
    EXPECT_EQ(server->host(), "127.0.0.1");
    auto client = co_await TestClient::connect(server->port());
    co_await client->send(R"({"t":"ping"})");
    EXPECT_EQ(co_await client->frame(), R"({"t":"pong"})");
    co_await server->close();
}

TEST_F(ServerTest, AnEmptyHostIsTheLoopbackNotEveryInterface) { runOnLoop(anEmptyHostIsTheLoopback); }

int slowEnded = 0;
asio::awaitable<Json> slowWait(const Json&, const Session&) {
    struct Count {
        ~Count() { ++slowEnded; }
    } count;
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await wait.async_wait(asio::use_awaitable);
    co_return Json();
}

asio::awaitable<void> closeInTheBackground(RunningServer* server, bool* closed) {
    co_await server->close();
    *closed = true;
}

asio::awaitable<void> closingClosesEveryClientTogether() {
    requests()->table.register_("slow:wait", slowWait);
    slowEnded = 0;
    auto executor = co_await asio::this_coro::executor;
    // A close limit no test reaches: closing ends only once every client has answered.
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .closeLimit = std::chrono::minutes(10)};
    auto server = co_await serve(std::move(options));
    // Twenty clients that do not read, so do not answer the closing handshake yet; one has a
    // request in hand that would take an hour.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(co_await TestClient::connect(server->port()));
        co_await clients.back()->send(hello("m" + std::to_string(i)));
    }
    co_await clients.front()->send(R"({"t":"req","id":1,"op":"slow:wait","args":[]})");
    co_await until([] { return requests()->present.machines().size() == 20; });
    EXPECT_EQ(requests()->present.machines().size(), 20u);

    bool closed = false;
    asio::co_spawn(executor, closeInTheBackground(server.get(), &closed), asio::detached);
    // The last client is asked to close while the nineteen before it have not answered: every
    // client is asked at once, not each after the one before.
    EXPECT_TRUE((co_await clients.back()->frame()).starts_with(R"({"t":"welcome")"));
    EXPECT_TRUE(co_await clients.back()->ended());
    EXPECT_FALSE(closed);
    for (std::size_t i = 0; i + 1 < clients.size(); ++i) {
        EXPECT_TRUE((co_await clients[i]->frame()).starts_with(R"({"t":"welcome")"));
        EXPECT_TRUE(co_await clients[i]->ended());
    }
    co_await until([&] { return closed; });
    EXPECT_TRUE(closed) << "closing did not end once every client had answered";
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(requests()->present.machines().empty());
    EXPECT_EQ(slowEnded, 1);
}

TEST_F(ServerTest, ClosingAsksEveryClientAtOnceAndCancelsWhatTheyStarted) {
    runOnLoop(closingClosesEveryClientTogether);
}

asio::awaitable<void> closingCutsOffClientsThatDoNotAnswer() {
    ServerOptions options{.requests = requests(), .port = 0, .host = "127.0.0.1", .closeLimit = 100ms};
    auto server = co_await serve(std::move(options));
    // Clients that never read, so never answer the closing handshake.
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(co_await TestClient::connect(server->port()));
        co_await silent.back()->send(hello("m" + std::to_string(i)));
    }
    co_await until([] { return requests()->present.machines().size() == 5; });
    EXPECT_EQ(requests()->present.machines().size(), 5u);
    co_await server->close();
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(requests()->present.machines().empty());
    for (auto& client : silent) {
        EXPECT_TRUE((co_await client->frame()).starts_with(R"({"t":"welcome")"));
        EXPECT_TRUE(co_await client->ended());
    }
}

TEST_F(ServerTest, ClosingCutsOffTheClientsThatDoNotAnswerWithinItsLimit) {
    runOnLoop(closingCutsOffClientsThatDoNotAnswer);
}

// Holds a port the way another program would.
struct Holder {
    explicit Holder(asio::any_io_executor executor)
        : acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    tcp::acceptor acceptor;
    std::int64_t port() const { return acceptor.local_endpoint().port(); }
};

asio::awaitable<void> releaseLater(Holder* holder) {
    asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
    co_await wait.async_wait(asio::use_awaitable);
    holder->acceptor.close();
}

asio::awaitable<void> bindsOnceThePortIsFreed() {
    auto executor = co_await asio::this_coro::executor;
    Holder holder(executor);
    const auto port = holder.port();
    asio::co_spawn(executor, releaseLater(&holder), asio::detached);
    ServerOptions options{.requests = requests(), .port = port, .host = "127.0.0.1"};
    auto server = co_await serve(std::move(options));
    EXPECT_EQ(server->port(), port);
    co_await server->close();
}

TEST_F(ServerTest, KeepsTryingWhileThePortIsTakenAndBindsOnceFreed) { runOnLoop(bindsOnceThePortIsFreed); }

asio::awaitable<void> givesUpOnAPortThatStaysTaken() {
    Holder holder(co_await asio::this_coro::executor);
    const auto port = std::to_string(holder.port());
    try {
        ServerOptions options{.requests = requests(), .port = holder.port(), .host = "127.0.0.1"};
        auto server = co_await serve(std::move(options));
        ADD_FAILURE() << "serving a taken port succeeded";
        co_await server->close();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "could not listen on 127.0.0.1:" + port + ": Address already in use.");
    }
}

TEST_F(ServerTest, GivesUpOnAPortThatStaysTaken) { runOnLoop(givesUpOnAPortThatStaysTaken); }

asio::awaitable<void> refusesAPortOutOfRange() {
    for (std::int64_t port : {-1, 65536}) {
        try {
            ServerOptions options{.requests = requests(), .port = port};
            auto server = co_await serve(std::move(options));
            ADD_FAILURE() << "serving port " << port << " succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "could not listen on port " + std::to_string(port) +
                                                 ": a port is a whole number from 0 to 65535.");
        }
    }
}

TEST_F(ServerTest, RefusesAPortOutOfRange) { runOnLoop(refusesAPortOutOfRange); }

}  // namespace server_test
}  // namespace velka
