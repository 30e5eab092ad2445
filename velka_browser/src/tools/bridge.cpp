#include "tools/bridge.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/crypto.hpp"
#include "requests/client_session.hpp"
#include "server/waiting_room.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/crypto.h>

#include <deque>
#include <filesystem>
#include <memory>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;

namespace velka::browser {
namespace {

const char* const kNoToken =
    "this request does not carry the recordings bridge's token (it is in the bridge file of the data folder), so nothing "
    "was run";

}  // namespace

struct ToolBridge::State {
    std::shared_ptr<tcp::acceptor> acceptor;
    // The connections that have not given the token yet, kept to the board port's rules.
    std::shared_ptr<WaitingRoom> waiting;
    std::string address;
    std::string token;
    bool starting = false;
    RecordingTools tools;
    // The data folder the address is kept in, and whose runs the replies name.
    std::string dataFolder;
};

namespace {

using BridgeState = std::shared_ptr<ToolBridge::State>;

asio::awaitable<Json> answered(BridgeState state, Json request);

// One client: its socket, whether it is closed, and the answers waiting to be written.
struct Connection {
    Connection(tcp::socket s, std::shared_ptr<WaitingRoom> room, BridgeState bridge)
        : socket(std::move(s)), room(std::move(room)), bridge(std::move(bridge)) {}
    tcp::socket socket;
    bool closed = false;
    bool writing = false;
    // Set once a request without the token was answered: the connection ends after that answer.
    bool refused = false;
    std::deque<std::string> waiting;
    // Its place among the connections that have not given the token yet; 0 once one of its
    // requests carried it.
    std::shared_ptr<WaitingRoom> room;
    WaitingRoom::Number door = 0;
    // The bridge it speaks for: its token and its tools.
    BridgeState bridge;

    bool letIn() const { return door == 0; }

    // Let in, or gone: either way it no longer waits.
    void stopWaiting() {
        if (room) room->leave(std::exchange(door, 0));
    }

    void end() {
        closed = true;
        waiting.clear();
        stopWaiting();
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

std::string base64Url(std::string_view bytes) {
    std::string text = crypto::base64Encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

bool sameToken(const Json& given, const std::string& token) {
    if (!given.is_string() || token.empty()) return false;
    const auto& text = given.get_ref<const std::string&>();
    return text.size() == token.size() && CRYPTO_memcmp(text.data(), token.data(), token.size()) == 0;
}

void logFailure(std::exception_ptr failure) {
    if (failure) warn("recordings bridge: " + failureText(failure));
}

asio::awaitable<void> answerOne(std::shared_ptr<Connection> connection, Json request) {
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);
    Json answer;
    try {
        answer = co_await answered(connection->bridge, std::move(request));
    } catch (const std::exception& failure) {
        answer = Json{{"id", id}, {"ok", false}, {"text", failure.what()}};
    }
    if (connection->closed) co_return;
    connection->waiting.push_back(dumpCompact(answer) + "\n");
    if (connection->writing) co_return;
    connection->writing = true;
    while (!connection->waiting.empty() && !connection->closed) {
        std::string text = std::move(connection->waiting.front());
        connection->waiting.pop_front();
        auto [error, written] =
            co_await asio::async_write(connection->socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (error) {
            // The peer went away: what is left is not written.
            connection->closed = true;
            connection->waiting.clear();
        }
    }
    connection->writing = false;
    if (connection->refused && !connection->closed) connection->end();
}

// Takes one complete line; false when reading must end (bytes that are not UTF-8).
bool takeLine(const std::shared_ptr<Connection>& connection, const std::string& line) {
    if (!isValidUtf8(line)) return false;
    const std::string trimmed = trimJs(line);
    if (trimmed.empty()) return true;
    auto request = tryParseJson(trimmed);
    if (!request || !request->is_object()) return true;  // malformed lines get no answer
    // A client without the token is told so once and let go: answering each of its lines
    // would let it queue answers without end by never reading them.
    const bool refused = !sameToken(valueAt(*request, "token"), connection->bridge->token);
    if (refused) connection->refused = true;
    else connection->stopWaiting();
    asio::co_spawn(connection->socket.get_executor(), answerOne(connection, std::move(*request)), logFailure);
    return !refused;
}

asio::awaitable<void> _serve(std::shared_ptr<Connection> connection) {
    std::string line;
    bool afterCr = false;
    std::vector<char> buffer(64 * 1024);
    while (true) {
        auto [error, got] =
            co_await connection->socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error) {
            connection->closed = true;
            connection->stopWaiting();
            co_return;
        }
        std::size_t at = 0;
        while (at < got) {
            if (afterCr && buffer[at] == '\n') ++at;
            afterCr = false;
            std::size_t end = at;
            while (end < got && buffer[end] != '\n' && buffer[end] != '\r') ++end;
            line.append(buffer.data() + at, end - at);
            // Before the token a client has nothing longer than a request to say: a longer line
            // ends its connection, so strangers cannot make the engine hold big lines.
            if (!connection->letIn() && line.size() > kWaitingMessageLimit) {
                connection->end();
                co_return;
            }
            if (line.size() > kLongestBridgeLine) co_return;  // a line this long ends reading
            if (end == got) break;
            afterCr = buffer[end] == '\r';
            if (!takeLine(connection, line)) co_return;
            line.clear();
            at = end + 1;
        }
    }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<WaitingRoom> room, BridgeState bridge) {
    while (acceptor->is_open()) {
        auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        if (error) {
            warn("recordings bridge: " + error.message());
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), room, bridge);
        std::weak_ptr<Connection> weak = connection;
        connection->door = room->enter([weak] {
            if (auto c = weak.lock()) c->end();
        });
        asio::co_spawn(acceptor->get_executor(), _serve(connection), logFailure);
    }
}

asio::awaitable<Json> answered(BridgeState bridge, Json request) {
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);
    const auto& state = *bridge;
    if (!sameToken(valueAt(request, "token"), state.token)) co_return Json{{"id", id}, {"ok", false}, {"text", kNoToken}};
    const Json op = request.contains("op") ? request["op"] : Json(nullptr);
    if (op == "list") {
        Json tools = Json::array();
        for (const auto& tool : listRecordingTools(state.tools))
            tools.push_back(Json{{"name", tool.toolName}, {"description", tool.description}, {"inputSchema", tool.inputSchema}});
        co_return Json{{"id", id}, {"ok", true}, {"tools", std::move(tools)}};
    }
    if (op == "call") {
        const Json& tool = valueAt(request, "tool");
        if (!tool.is_string() || tool.get_ref<const std::string&>().empty())
            co_return Json{{"id", id}, {"ok", false}, {"text", "no recording was named"}};
        const Json& given = valueAt(request, "args");
        Json arguments = given.is_object() ? given : Json::object();
        std::string recordingId = tool.get<std::string>();
        RecordingTools tools = state.tools;
        const ToolReply reply = co_await callRecordingTool(bridge->dataFolder, recordingId, arguments, tools);
        co_return Json{{"id", id}, {"ok", reply.ok}, {"text", reply.text}};
    }
    co_return Json{{"id", id}, {"ok", false}, {"text", "there is no such request as \"" + detail::_jsString(op) + "\""}};
}

}  // namespace

ToolBridge::ToolBridge(RecordingTools tools, std::string dataFolder) : _state(std::make_shared<State>()) {
    _state->tools = std::move(tools);
    _state->dataFolder = std::move(dataFolder);
}

// The server is closed by `close`, or goes with its event loop: what the engine's end ends.
ToolBridge::~ToolBridge() = default;

std::string bridgeFile(const std::string& dataFolder) {
    return (fs::path(dataFolder) / ".recordings-bridge.json").string();
}

asio::awaitable<std::string> ToolBridge::start() {
    // Held for the whole start: the bridge may be closed while it waits.
    const BridgeState held = _state;
    auto& state = *held;
    if (state.acceptor || state.starting) co_return state.address;
    state.starting = true;
    try {
        auto executor = co_await asio::this_coro::executor;
        auto acceptor = std::make_shared<tcp::acceptor>(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const std::string address = "127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
        const std::string token = base64Url(crypto::randomBytes(32));
        if (state.dataFolder.empty()) throw std::runtime_error("there is no data folder to keep its address in");
        writeJson(bridgeFile(state.dataFolder), Json{{"address", address}, {"token", token}}, FileAccess::ownerOnly);
        auto room = WaitingRoom::make(executor, helloLimitSetting().value_or(kHelloLimit));
        state.acceptor = acceptor;
        state.waiting = room;
        state.address = address;
        state.token = token;
        asio::co_spawn(executor, acceptLoop(acceptor, room, held), logFailure);
    } catch (const std::exception& failure) {
        warn(std::string("recordings bridge: ") + failure.what());
        state.acceptor.reset();
        state.address.clear();
        state.token.clear();
    }
    state.starting = false;
    co_return state.address;
}

std::string ToolBridge::address(asio::any_io_executor executor) {
    auto& state = *_state;
    if (!state.acceptor && !state.starting)
        asio::co_spawn(executor, start(), [](std::exception_ptr failure, const std::string&) { logFailure(failure); });
    return state.address;
}

asio::awaitable<Json> ToolBridge::answer(Json request) { co_return co_await answered(_state, std::move(request)); }

void ToolBridge::close() {
    auto& state = *_state;
    if (state.acceptor) {
        boost::system::error_code ignored;
        state.acceptor->close(ignored);
    }
    if (state.waiting) state.waiting->clear();
    RecordingTools tools = std::move(state.tools);
    state = State{};
    state.tools = std::move(tools);
}

}  // namespace velka::browser
