// Who velka-server lets in and what a client not let in yet may cost it, tried from outside:
// the engine runs as a child, clients speak Python's websockets (one of them as another
// account of this machine), a relay carries relayed clients, and plain sockets stay silent.
#include "child_process.hpp"
#include "engine_port.hpp"
#include "relay_ports.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velka {
namespace who_connects_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;

const std::string kPeer = std::string(VELKA_TEST_DIR) + "/start/connect_peer.py";
const std::map<std::string, std::string> kEnvironment{{"VELKA_MACHINE_ID", "desk"}, {"PATH", "/usr/bin:/bin"}};

std::string joinKey(const std::string& board) {
    std::ifstream in(board + "/.join-key");
    std::string line;
    std::getline(in, line);
    return line;
}

// The line the peer printed: how far it got.
std::string said(const testing::ChildResult& result) {
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string hello(const std::string& port, const std::string& machineId, const std::string& token,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{kPeer, port, machineId, token};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto result = runChild("/usr/bin/python3", arguments, {});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return said(result);
}

// A program that runs another as the account "nobody", or empty when none is installed.
std::string asNobody() {
    for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(tool, X_OK) == 0) return tool;
    return "";
}

TEST(WhoConnects, AnotherAccountOfThisMachineNeedsTheKeyLikeAnyOtherMachine) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another account needs root";
    const std::string setpriv = asNobody();
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not installed, so no client can run as another account";
    TempFolder folder;
    const std::string board = folder / "board";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "laptop"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    const std::string key = joinKey(board);
    // The other account may not be able to read the source tree (a clone in root's own home):
    // it runs a copy in the test's folder, which every account can read.
    const std::string peer = folder / "connect_peer.py";
    fs::copy_file(kPeer, peer);
    fs::permissions(peer, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

    auto asOther = [&](const std::string& machineId, const std::string& token) {
        const auto result = runChild(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", peer,
                                               port, machineId, token},
                                     {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return said(result);
    };
    struct Case {
        const char* label;
        bool otherAccount;
        std::string machineId;
        std::string token;
        std::string outcome;
    };
    const Case cases[] = {
        {"this account with this machine's id", false, "desk", "", "welcome"},
        {"another account with this machine's id", true, "desk", "", "refused"},
        {"another account with this machine's id and the key", true, "desk", key, "refused"},
        {"another account as a listed machine without the key", true, "laptop", "", "refused"},
        {"another account as a listed machine with the key", true, "laptop", key, "welcome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.otherAccount ? asOther(c.machineId, c.token) : hello(port, c.machineId, c.token), c.outcome);
    }
    engine.signal(SIGTERM);
    const auto ended = engine.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("Desk was refused: desk is not on this board's list."), std::string::npos) << ended.out;
}

// A TCP connection to the port that never says a word.
int silentConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t openDescriptors(int pid) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

// The soft limit of open files from the process's own limits.
std::string openFileLimit(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// Whether the engine ended the connection: the socket reads as ended or reset.
bool endedByPeer(int fd, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd one{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::poll(&one, 1, static_cast<int>(std::max<std::int64_t>(1, left.count()))) <= 0) continue;
        char byte = 0;
        const auto got = ::recv(fd, &byte, 1, 0);
        if (got <= 0) return true;
    }
    return false;
}

TEST(WhoConnects, SilentConnectionsAreCappedAndTimedOutWhileARealClientGetsIn) {
    constexpr int kSilent = 1100;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < kSilent + 200) GTEST_SKIP() << "this test holds 1,100 sockets; the system allows only " << limit.rlim_max;
    if (limit.rlim_cur < kSilent + 200) {
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    const std::string prlimit = ::access("/usr/bin/prlimit", X_OK) == 0 ? "/usr/bin/prlimit" : "";
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed, so the engine cannot start with a small limit";

    TempFolder folder;
    const std::string board = folder / "board";
    auto environment = kEnvironment;
    // A short deadline keeps the test short; the engine's own is 10 seconds.
    environment["VELKA_HELLO_LIMIT_MS"] = "1500";
    // Started with the usual small soft limit under a larger hard one.
    const std::string hard = std::to_string(std::min<rlim_t>(limit.rlim_max, 65536));
    Child engine(prlimit, {"--nofile=1024:" + hard, VELKA_SERVER_EXE, "--data", board, "--port", "0"}, environment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    EXPECT_EQ(openFileLimit(engine.pid()), hard + " " + hard) << "the engine raises its limit to the hard one";

    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        const int fd = silentConnection(std::stoi(port));
        ASSERT_GE(fd, 0) << "connection " << i;
        silent.push_back(fd);
    }
    EXPECT_EQ(hello(port, "desk", ""), "welcome");
    const std::size_t held = openDescriptors(engine.pid());
    std::cout << "[ figure ] descriptors the engine holds with " << kSilent << " silent connections: " << held << "\n";
    EXPECT_LT(held, 64u + 100u) << "connections not let in are capped";

    // Every silent connection is ended: the older ones for the newer, the rest at the deadline.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(60);
    std::size_t ended = 0;
    for (int fd : silent) ended += endedByPeer(fd, deadline) ? 1 : 0;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ figure ] silent connections ended: " << ended << " of " << kSilent << ", the last after " << waited.count()
              << " ms\n";
    EXPECT_EQ(ended, silent.size());
    for (int fd : silent) ::close(fd);

    // The engine still serves.
    EXPECT_EQ(hello(port, "desk", ""), "welcome");
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

TEST(WhoConnects, ARelayedClientNotLetInYetMaySendNoMoreThanADirectOne) {
    Child relay("/usr/bin/python3", {testing::kFakeRelay, "s3cret", "relay"}, {});
    const auto [tunnelPort, clientPort] = testing::relayPorts(relay);
    ASSERT_FALSE(tunnelPort.empty()) << relay.soFar().err;
    const std::string address = "ws://127.0.0.1:" + tunnelPort + "/tunnel";

    TempFolder folder;
    const std::string board = folder / "board";
    Child engine(VELKA_SERVER_EXE,
                 {"--data", board, "--port", "0", "--allow", "laptop", "--relay", address, "--relay-token", "s3cret"},
                 kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    ASSERT_TRUE(engine.waitForOutput("[tunnel] up: the board is reachable through " + address + "\n"))
        << engine.soFar().out << engine.soFar().err;
    const std::string key = joinKey(board);

    // A hello of 20 KB ends the connection either way; one let in may then send big messages.
    struct Case {
        const char* label;
        std::string port;
        std::string nameLength;
        std::string outcome;
    };
    const Case cases[] = {
        {"direct, a short hello", port, "0", "welcome pong"},
        {"direct, a long hello", port, "20000", "closed"},
        {"relayed, a short hello", clientPort, "0", "welcome pong"},
        {"relayed, a long hello", clientPort, "20000", "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hello(c.port, "laptop", key, {c.nameLength, "100000"}), c.outcome);
    }
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
    relay.signal(SIGTERM);
    relay.finish();
}

}  // namespace who_connects_test
}  // namespace velka
