// velka-server holding a board, reached from outside: a WebSocket client this project did not
// write (Python's websockets), plain HTTP through curl, a second engine, a stop signal and a
// restart.
#include "child_process.hpp"
#include "engine_port.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {
namespace served_board_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;

const std::string kClient = std::string(VELKA_TEST_DIR) + "/board_client.py";

const std::map<std::string, std::string> kEnvironment{{"VELKA_MACHINE_ID", "desk"}};

testing::ChildResult client(const std::string& port, const std::string& mode) {
    return runChild("/usr/bin/python3", {kClient, port, mode}, {});
}

// Whether something accepts TCP connections on the loopback port.
bool accepts(const std::string& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST(ServedBoard, ServesItsBoardToWebSocketClientsAndStopsCleanly) {
    TempFolder folder;
    const std::string board = folder / "board";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    EXPECT_NE(port, "0");

    auto session = client(port, "session");
    EXPECT_EQ(session.out, "ok\n") << session.err;
    EXPECT_EQ(session.exitCode, 0);

    auto stranger = client(port, "stranger");
    EXPECT_EQ(stranger.out, "ok\n") << stranger.err;

    auto garbage = client(port, "garbage");
    EXPECT_EQ(garbage.out, "ok\n") << garbage.err;

    auto plain = runChild("/usr/bin/curl", {"-s", "-w", " %{http_code}", "http://127.0.0.1:" + port + "/"}, {});
    EXPECT_EQ(plain.out, "velka board: connect with a WebSocket 426");

    // A second engine on the same folder names the holder and leaves.
    auto second = runChild(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.rfind(board + " is already open in the server (process " + std::to_string(engine.pid()) + ")", 0),
              0u)
        << second.err;
    EXPECT_TRUE(accepts(port));

    engine.signal(SIGTERM);
    auto ended = engine.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_FALSE(fs::exists(board + "/.lock"));
    EXPECT_FALSE(accepts(port));
    EXPECT_NE(ended.out.find("[server] Desk (linux) joined"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("Phone was refused: phone is not on this board's list. Start this with --allow phone to let it in."),
              std::string::npos)
        << ended.out;

    // The board survives a restart.
    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string secondPort = portOf(again);
    ASSERT_FALSE(secondPort.empty()) << again.soFar().err;
    auto loaded = client(secondPort, "load");
    EXPECT_EQ(loaded.out, "t102 Keep me\nok\n") << loaded.err;
    again.signal(SIGINT);
    EXPECT_EQ(again.finish().exitCode, 0);
    EXPECT_FALSE(fs::exists(board + "/.lock"));
}

// A WebSocket client on a bare socket: it says hello, reads its welcome and then never reads
// again, so it never answers the closing handshake and only the server's deadline ends it.
class SilentClient {
public:
    enum class Hello { say, never };

    explicit SilentClient(const std::string& port, Hello hello = Hello::say) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        writeAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (!readUntil("\r\n\r\n") || !_in.starts_with("HTTP/1.1 101")) return;
        _in.erase(0, _in.find("\r\n\r\n") + 4);
        _upgraded = true;
        if (hello == Hello::never) return;
        const std::string helloText =
            R"({"t":"hello","client":{"machineId":"desk","name":"Desk","platform":"linux","token":""}})";
        // A client's frame is masked; a key of zeros leaves the text as it is.
        writeAll(masked(helloText));
        _welcomed = readUntil("\"welcome\"");
    }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;
    ~SilentClient() { ::close(_fd); }

    bool welcomed() const { return _welcomed; }
    bool upgraded() const { return _upgraded; }

    // Sends the start of one text message of `length` bytes; true when the server ends the
    // connection before taking it all.
    bool sendsAndIsClosed(std::size_t length) {
        timeval limit{10, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string head{'\x81', static_cast<char>(0x80 | 127)};
        for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xFF);
        head += std::string(4, '\0');
        if (!writeAll(head)) return true;
        const std::string chunk(64 * 1024, 'a');
        for (std::size_t sent = 0; sent < length; sent += chunk.size())
            if (!writeAll(chunk)) return true;
        return false;
    }

    // Sends pings and never reads the answers, until the server ends the connection (true)
    // or `most` pings went out (false).
    bool floodWithPings(int most) {
        timeval limit{10, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const std::string ping = masked(R"({"t":"ping"})");
        std::string batch;
        for (int i = 0; i < 256; ++i) batch += ping;
        for (int sent = 0; sent < most; sent += 256)
            if (!writeAll(batch)) return true;
        return false;
    }

    // Reads to the end of the connection (a minute at most); gives the opcodes of every frame
    // the server sent, or none when the connection did not end.
    std::optional<std::vector<int>> framesUntilEnd() {
        while (readSome()) {
        }
        if (!_ended) return std::nullopt;
        std::vector<int> opcodes;
        std::size_t at = 0;
        while (at + 2 <= _in.size()) {
            const auto byte = [this](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(_in[i])); };
            std::size_t length = byte(at + 1) & 0x7F;
            std::size_t head = 2;
            if (length == 126) {
                length = (byte(at + 2) << 8) | byte(at + 3);
                head = 4;
            }
            opcodes.push_back(static_cast<int>(byte(at) & 0x0F));
            at += head + length;
        }
        return opcodes;
    }

private:
    // A client's frame is masked; a key of zeros leaves the text as it is.
    static std::string masked(const std::string& text) {
        return std::string{'\x81', static_cast<char>(0x80 | text.size()), 0, 0, 0, 0} + text;
    }
    bool writeAll(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool readUntil(const std::string& text) {
        while (_in.find(text) == std::string::npos)
            if (!readSome()) return false;
        return true;
    }
    bool readSome() {
        pollfd one{_fd, POLLIN, 0};
        if (::poll(&one, 1, 60'000) <= 0) return false;
        char buffer[4096];
        const auto n = ::recv(_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            _ended = true;
            return false;
        }
        _in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int _fd = -1;
    std::string _in;
    bool _welcomed = false;
    bool _upgraded = false;
    bool _ended = false;
};

TEST(ServedBoard, AStopSignalClosesFiftyClientsTogetherAndReleasesTheFolder) {
    TempFolder folder;
    const std::string board = folder / "board";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    std::vector<std::unique_ptr<SilentClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<SilentClient>(port));
        ASSERT_TRUE(clients.back()->welcomed()) << "client " << i;
    }
    ASSERT_TRUE(fs::exists(board + "/.lock"));

    const auto signalled = std::chrono::steady_clock::now();
    engine.signal(SIGTERM);
    auto ended = engine.finish();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    // Closing waits for all the clients under one shared deadline of half a second; in turn,
    // fifty clients that never answer would keep it for 25 s and more.
    EXPECT_LT(took, std::chrono::seconds(15))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(accepts(port));
    EXPECT_FALSE(fs::exists(board + "/.lock"));
    // Each heard "waiting" and "welcome", then was asked to close before its connection ended.
    for (auto& client : clients) EXPECT_EQ(client->framesUntilEnd(), (std::vector<int>{1, 1, 8}));
    std::size_t left = 0;
    for (auto at = ended.out.find("[server] Desk left"); at != std::string::npos; at = ended.out.find("[server] Desk left", at + 1))
        ++left;
    EXPECT_EQ(left, 50u) << ended.out;

    // The folder can be held again at once.
    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    ASSERT_FALSE(portOf(again).empty()) << again.soFar().err;
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

// The engine's resident memory in KiB, from the system's own account of the process.
long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(ServedBoard, AStrangerThatFloodsAndNeverReadsIsClosedAndHoldsNoMemory) {
    TempFolder folder;
    const std::string board = folder / "board";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    const long before = residentKiB(engine.pid());

    // No hello, pings as fast as the socket takes them, nothing read: each one is answered,
    // the answers pile up, and the engine closes the connection instead of keeping them.
    SilentClient stranger(port, SilentClient::Hello::never);
    ASSERT_TRUE(stranger.upgraded());
    EXPECT_TRUE(stranger.floodWithPings(20'000'000)) << "the engine kept a client that never read";
    const long after = residentKiB(engine.pid());
    EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";

    // A big message before hello ends the connection without being held.
    SilentClient big(port, SilentClient::Hello::never);
    ASSERT_TRUE(big.upgraded());
    EXPECT_TRUE(big.sendsAndIsClosed(60 * 1024 * 1024));

    // The engine still serves others.
    SilentClient desk(port);
    EXPECT_TRUE(desk.welcomed());
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

TEST(ServedBoard, AFolderThatCannotBeWrittenIsWarnedAboutAndStillServed) {
    TempFolder folder;
    testing::writeFile(folder / "plain", "x");
    const std::string board = folder / "plain/board";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    EXPECT_EQ(engine.soFar().err.rfind("cannot write to " + board + " — nothing will be saved\n", 0), 0u)
        << engine.soFar().err;

    auto unsaved = client(port, "unsaved");
    EXPECT_EQ(unsaved.out, "ok\n") << unsaved.err;

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
    EXPECT_FALSE(accepts(port));
}

}  // namespace served_board_test
}  // namespace velka
