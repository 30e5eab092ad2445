// Discovery over real UDP sockets, in a network namespace of its own that holds only the
// loopback, so the test never announces anything on the machine's real interfaces. The
// namespace is made in a child process; the child says what it heard on a pipe.
#include "machines/discovery.hpp"

#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace velka {
namespace discovery_netns_test {

using namespace std::chrono_literals;

constexpr int kBeaconPort = 48787;

bool loopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

void sendTo(const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBeaconPort);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

std::string heardNow(Discovery& discovery) {
    std::string text;
    for (const auto& machine : discovery.machines()) text += machine.toJson().dump() + ";";
    return text;
}

// Runs the loop in short turns until `test` holds or thirty seconds pass (a busy machine only
// makes this longer).
template <typename Test>
void runUntil(boost::asio::io_context& io, Test test) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!test() && std::chrono::steady_clock::now() < until) io.run_for(20ms);
}

// In the child: what discovery heard once the beacons arrived, then once it forgot them, one
// per line; a line more when it forgot them before their seven silent seconds.
std::string listenInANamespace() {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!loopbackUp()) return "the loopback did not come up";
    testing::FreshEngine engine(MachineView{.environment = [] {
        return platform::Environment{{"VELKA_MACHINE_ID", "me"}, {"VELKA_BEACON_PORT", std::to_string(kBeaconPort)}};
    }});
    boost::asio::io_context io;
    Discovery discovery;
    boost::asio::co_spawn(io, discovery.start([] { return SelfDescription{.mode = BoardMode::own, .port = 8788}; }),
                          boost::asio::detached);
    runUntil(io, [&discovery] { return discovery.discovering(); });
    if (!discovery.discovering()) return "discovery did not start";

    const auto sent = std::chrono::steady_clock::now();
    sendTo(R"({"v":1,"id":"other","name":"Other","platform":"linux","port":9000,"mode":"host","boardName":"office"})");
    sendTo(R"({"v":1,"id":"me","name":"Me again","port":1,"mode":"host"})");
    sendTo("not a beacon");
    sendTo(R"({"v":1,"id":"big","name":")" + std::string(9000, 'x') + R"(","port":1,"mode":"host"})");
    runUntil(io, [&discovery] { return !heardNow(discovery).empty(); });
    // The datagrams after the one heard come in the same turns; a moment more lets one that
    // was wrongly kept show.
    io.run_for(300ms);
    std::string result = heardNow(discovery) + "\n";
    // Announcements go on every 2 s and each forgets who has been silent for more than 7 s.
    runUntil(io, [&discovery] { return heardNow(discovery).empty(); });
    result += heardNow(discovery) + "\n";
    if (std::chrono::steady_clock::now() - sent < 7s) result += "forgotten before its seven silent seconds\n";
    discovery.stop();
    io.run_for(100ms);
    return result;
}

TEST(DiscoveryOnTheLoopback, HearsOthersIgnoresItselfAndForgetsTheSilent) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        const std::string result = listenInANamespace();
        (void)!::write(pipe[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string other =
        R"({"id":"other","name":"Other","host":"127.0.0.1","port":9000,"platform":"linux","address":"ws://127.0.0.1:9000","mode":"host","boardName":"office"};)";
    EXPECT_EQ(said, other + "\n\n");
}

}  // namespace discovery_netns_test
}  // namespace velka
