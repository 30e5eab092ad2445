// velka-server holding a board, reached from outside: a WebSocket client this project did not
// write (Python's websockets), plain HTTP through curl, a second engine, a stop signal and a
// restart.
#include "child_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::runChild;
using testing::TempFolder;

const std::string kClient = std::string(VELKA_TEST_DIR) + "/board_client.py";
const std::string kListening = "listening on ws://127.0.0.1:";

const std::map<std::string, std::string> kEnvironment{{"VELKA_MACHINE_ID", "desk"}};

// The port from the "listening on" line; the loopback line follows it once it is whole.
std::string portOf(Child& engine) {
    if (!engine.waitForOutput("  loopback only")) return "";
    const auto& out = engine.soFar().out;
    const auto start = out.find(kListening);
    if (start == std::string::npos) return "";
    const auto from = start + kListening.size();
    return out.substr(from, out.find('\n', from) - from);
}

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

}  // namespace
}  // namespace velka
