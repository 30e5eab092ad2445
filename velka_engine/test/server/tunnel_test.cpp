// The relay tunnel against a relay written for the tests: channels, refusals, frames for
// unknown channels, the closing relay and the growing delay, on a shortened clock.
#include "server/tunnel.hpp"
#include "requests/handlers.hpp"

#include "platform/engine_state.hpp"
#include "base/log.hpp"
#include "child_process.hpp"
#include "eventually.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace velka {
namespace tunnel_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Child;

const std::string kRelay = std::string(VELKA_TEST_DIR) + "/requests/fake_relay.py";

// The lines the tunnel writes, gathered from the loop's thread.
class Lines {
public:
    Lines() {
        _previous = setLogSink([this](std::string_view line) {
            std::lock_guard lock(_mutex);
            _lines.emplace_back(line);
        });
    }
    ~Lines() { setLogSink(std::move(_previous)); }

    std::vector<std::string> all() {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    // Waits until `count` lines start with `prefix`, under the events' deadline.
    bool waitFor(const std::string& prefix, std::size_t count) {
        return testing::eventually([&] { return starting(prefix).size() >= count; });
    }
    std::vector<std::string> starting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& line : all())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
    LineSink _previous;
};

// A tunnel on a loop of its own thread; every call into it is made on that thread.
class Running {
public:
    explicit Running(TunnelOptions options) : _work(asio::make_work_guard(_io)) {
        // The relayed sessions answer through requests of the test's own, with nothing bound.
        if (!options.requests) options.requests = std::make_shared<handlers::Requests>();
        // The tunnel's sessions reach the test's engine (its request table, hub) from here.
        _thread = std::thread([this, engine = &EngineState::current()] {
            EngineScope scope(*engine);
            _io.run();
        });
        asio::post(_io, asio::use_future([this, options] {
                       _tunnel = Tunnel::make(_io.get_executor(), options);
                       _tunnel->start();
                   }))
            .get();
    }
    ~Running() { stop(); }
    // Closes the tunnel, then lets the loop run out of work and waits for its thread.
    void stop() {
        close();
        _work.reset();
        if (_thread.joinable()) _thread.join();
    }
    void close() {
        if (!_tunnel) return;
        asio::co_spawn(_io, _tunnel->close(), asio::use_future).get();
        asio::post(_io, asio::use_future([this] { _tunnel.reset(); })).get();
    }
    std::size_t channels() {
        return asio::post(_io, asio::use_future([this] { return _tunnel->channelCount(); })).get();
    }

private:
    asio::io_context _io;
    asio::executor_work_guard<asio::io_context::executor_type> _work;
    std::thread _thread;
    std::shared_ptr<Tunnel> _tunnel;
};

// Only "friend" is let in.
Admission friendsOnly() {
    return [](Hello hello, std::string) -> asio::awaitable<bool> { co_return hello.machineId == "friend"; };
}

std::string tunnelPortOf(Child& relay) {
    if (!relay.waitForOutput("\n")) return "";
    std::istringstream ports(relay.soFar().out);
    std::string port;
    ports >> port;
    return port;
}

// A loopback port nothing listens on.
std::string closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

TEST(RelayTunnel, ServesChannelsAnswersUnknownOnesAndComesBackAfterTheRelayCloses) {
    Lines lines;
    Child relay("/usr/bin/python3", {kRelay, "right", "script"}, {});
    const auto port = tunnelPortOf(relay);
    ASSERT_FALSE(port.empty()) << relay.soFar().err;
    const std::string address = "ws://127.0.0.1:" + port;
    {
        Running tunnel({.relayAddress = address,
                        .relaySecret = "right",
                        .boardName = "board",
                        .admission = friendsOnly(),
                        .firstDelay = 20ms,
                        .longestDelay = 300ms});
        ASSERT_TRUE(relay.waitForOutput("again\n")) << relay.soFar().out << relay.soFar().err;
        EXPECT_EQ(relay.soFar().out.substr(relay.soFar().out.find('\n') + 1), "ok\nagain\n");
        ASSERT_TRUE(lines.waitFor("[tunnel] up", 2));
        EXPECT_EQ(tunnel.channels(), 0u);
    }
    ASSERT_TRUE(relay.waitForOutput("ended\n"));
    EXPECT_EQ(relay.finish().exitCode, 0);

    // After a welcome the count starts again: the first retry waits the first delay.
    const std::vector<std::string> expected{
        "[tunnel] reaching " + address,
        "[tunnel] up: the board is reachable through " + address,
        "[tunnel] down: the relay closed the tunnel — trying again (every 20ms, then longer)",
        "[tunnel] reaching " + address,
        "[tunnel] up: the board is reachable through " + address,
    };
    EXPECT_EQ(lines.starting("[tunnel]"), expected);
}

TEST(RelayTunnel, AWrongSecretIsSaidAndTheDelayKeepsGrowing) {
    Lines lines;
    Child relay("/usr/bin/python3", {kRelay, "right", "script"}, {});
    const auto port = tunnelPortOf(relay);
    ASSERT_FALSE(port.empty());
    Running tunnel({.relayAddress = "ws://127.0.0.1:" + port,
                    .relaySecret = "wrong",
                    .boardName = "board",
                    .admission = friendsOnly(),
                    .firstDelay = 5ms,
                    .longestDelay = 20ms});
    ASSERT_TRUE(lines.waitFor("[tunnel] down", 4));
    const auto downs = lines.starting("[tunnel] down");
    const std::string reason = "[tunnel] down: the relay closed the tunnel before accepting this board — is the token right?";
    EXPECT_EQ(downs[0], reason + " — trying again (every 5ms, then longer)");
    EXPECT_EQ(downs[1], reason + " — trying again (every 10ms, then longer)");
    EXPECT_EQ(downs[2], reason + " — trying again (every 20ms, then longer)");
    EXPECT_EQ(downs[3], reason + " — trying again (every 20ms, then longer)");
    EXPECT_TRUE(lines.starting("[tunnel] up").empty());
    tunnel.close();
    relay.signal(SIGTERM);
}

TEST(RelayTunnel, AnUnreachableRelayIsTriedAgainLaterAndNotAfterClosing) {
    Lines lines;
    const std::string address = "ws://127.0.0.1:" + closedPort();
    Running tunnel({.relayAddress = address,
                    .relaySecret = "s",
                    .boardName = "board",
                    .admission = friendsOnly(),
                    .firstDelay = 1ms,
                    .longestDelay = 30ms});
    ASSERT_TRUE(lines.waitFor("[tunnel] down", 7));
    const auto downs = lines.starting("[tunnel] down");
    const std::vector<std::string> every{"1ms", "2ms", "4ms", "8ms", "16ms", "30ms", "30ms"};
    for (std::size_t i = 0; i < every.size(); ++i) {
        EXPECT_EQ(downs[i].rfind("[tunnel] down: could not reach " + address + ": ", 0), 0u) << downs[i];
        EXPECT_TRUE(downs[i].ends_with(" — trying again (every " + every[i] + ", then longer)")) << downs[i];
    }
    // Every attempt says it is reaching the relay before it says why it failed.
    const auto attempts = lines.starting("[tunnel] reaching ").size();
    const auto failures = lines.starting("[tunnel] down").size();
    EXPECT_TRUE(attempts == failures || attempts == failures + 1) << attempts << " " << failures;

    tunnel.close();
    const auto reached = lines.starting("[tunnel] reaching ").size();
    // The loop runs dry and its thread ends: a retry still due would have run first.
    tunnel.stop();
    EXPECT_EQ(lines.starting("[tunnel] reaching ").size(), reached);
}

TEST(RelayTunnel, ClosingWhileARetryWaitsConnectsNothingAfterwards) {
    Lines lines;
    // A retry far off, so the closing surely comes while it waits.
    Running tunnel({.relayAddress = "ws://127.0.0.1:" + closedPort(),
                    .relaySecret = "s",
                    .boardName = "board",
                    .admission = friendsOnly(),
                    .firstDelay = 60s,
                    .longestDelay = 60s});
    ASSERT_TRUE(lines.waitFor("[tunnel] down", 1));
    tunnel.close();
    // The loop runs dry and its thread ends at once: a retry still waiting would hold it for a
    // minute and then reach out.
    tunnel.stop();
    EXPECT_EQ(lines.starting("[tunnel] reaching ").size(), 1u);
}

TEST(RelayTunnel, AnAddressThatIsNoWebSocketIsTriedAgainWithItsReason) {
    Lines lines;
    Running tunnel({.relayAddress = "http://relay.example/tunnel",
                    .relaySecret = "s",
                    .boardName = "board",
                    .admission = friendsOnly(),
                    .firstDelay = 1s,
                    .longestDelay = 30s});
    ASSERT_TRUE(lines.waitFor("[tunnel] down", 1));
    EXPECT_EQ(lines.starting("[tunnel] down")[0],
              "[tunnel] down: could not reach http://relay.example/tunnel: it is not a ws:// or wss:// address — trying "
              "again (every 1s, then longer)");
}

TEST(RelayTunnel, DelaysAndBriefTexts) {
    const std::vector<std::pair<std::int64_t, std::chrono::milliseconds>> delays{
        {0, 1s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {6, 30s}, {40, 30s}};
    for (const auto& [attempts, wait] : delays) EXPECT_EQ(detail::_delayAfter(attempts, 1s, 30s), wait) << attempts;

    EXPECT_EQ(detail::_plain(1500ms), "1s");
    EXPECT_EQ(detail::_plain(30s), "30s");
    EXPECT_EQ(detail::_plain(999ms), "999ms");

    const std::string exact(160, 'a');
    EXPECT_EQ(detail::_brief(exact), exact);
    EXPECT_EQ(detail::_brief(std::string(161, 'b')), std::string(157, 'b') + "…");
    EXPECT_EQ(detail::_brief("first line\nsecond line"), "first line");
    EXPECT_EQ(detail::_brief(std::string(170, 'c') + "\nmore"), std::string(157, 'c') + "…");
}

}  // namespace tunnel_test
}  // namespace velka
