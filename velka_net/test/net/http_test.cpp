// The one way out: an HTTP exchange against loopback servers, plain and TLS, with its status,
// headers, size cap and deadline, and the TLS peer's certificate checked for the host name.

#include "net/http.hpp"

#include "loop_runner.hpp"
#include "exchange_values.hpp"
#include "loopback_server.hpp"
#include "test_authority.hpp"
#include "reserved_port.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velka::net {
namespace http_test {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::LoopbackTlsServer;
using testing::TestAuthority;
using testing::runOnLoop;
using testing::response;

// The one extra header shows up in the request text that `AnswersStatusHeadersAndBody` compares in
// full.
HttpRequest getOf(std::string target) {
    return HttpRequest{.target = std::move(target), .host = "127.0.0.1", .headers = {{"User-Agent", "velka"}}};
}

TEST(HttpExchange, AnswersStatusHeadersAndBody) {
    boost::asio::io_context io;
    LoopbackServer server(io);
    // The header name comes twice with different values, to settle which of them a lookup gives.
    // The lookups below use another case than the one served, so they also cover matching without
    // regard to case.
    server.answer("/a", response(201, "Content-Type: text/plain; charset=utf-8\r\nX-Two: one\r\nX-Two: two\r\n", "hello"));
    const Peer peer{.host = "127.0.0.1", .port = portOf(server.origin())};
    auto answer = runOnLoop(io, fetchWithin(peer, getOf("/a"), later(), HttpLimits{.maxBody = kCap}));
    ASSERT_FALSE(answer.failure) << answer.failure->reason;
    EXPECT_EQ(answer.head.status, 201u);
    EXPECT_EQ(answer.head.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.head.header("X-TWO"), "one") << "the first of a repeated header";
    EXPECT_EQ(answer.head.header("X-Missing"), "");
    EXPECT_EQ(answer.head.contentLength, 5u);
    EXPECT_TRUE(answer.bodyRead);
    EXPECT_EQ(answer.body, "hello");
    EXPECT_EQ(answer.size, 5u);
    ASSERT_EQ(server.requests().size(), 1u);
    // The whole head is compared, so the order counts: Host first, then the caller's headers. A
    // GET without a body declares no length.
    EXPECT_EQ(server.requests()[0], "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: velka\r\n\r\n");
}

TEST(HttpExchange, SendsABodyWithItsLength) {
    boost::asio::io_context io;
    LoopbackServer server(io);
    server.answer("/post", response(200, "", "{}"));
    // The Host value names port 9 while the peer has the server's real port: the header must come
    // from the request and not from the address connected to.
    HttpRequest request{.method = "POST", .target = "/post", .host = "127.0.0.1:9",
                        .headers = {{"Content-Type", "application/json"}}, .body = std::string("{\"a\":1}")};
    const Peer peer{.host = "127.0.0.1", .port = portOf(server.origin())};
    auto answer = runOnLoop(io, fetchWithin(peer, request, later(), HttpLimits{.maxBody = kCap}));
    ASSERT_FALSE(answer.failure) << answer.failure->reason;
    EXPECT_EQ(answer.body, "{}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "POST /post HTTP/1.1\r\nHost: 127.0.0.1:9\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n");
    // The body {"a":1} has 7 bytes, the length expected in the head above. The server cuts the
    // body by that length, so a wrong one would show here as well.
    EXPECT_EQ(server.bodies(), std::vector<std::string>{"{\"a\":1}"});
}

TEST(HttpExchange, ABodyPastTheCapIsRefusedOrMeasured) {
    // A single byte over the cap, 1001 bytes, tests the limit at its edge.
    const std::string big(kCap + 1, 'x');
    struct Case {
        std::string name;
        std::string served;
        PastCap pastCap;
        // Zero stands for a size that isn't known beforehand. Without a declared length the count
        // depends on how much had been read when the cap was passed.
        std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {"declared, refused", response(200, "", big), PastCap::fail, kCap + 1},
        {"declared, measured", response(200, "", big), PastCap::stop, kCap + 1},
        // No length: the body runs to the end of the connection and is stopped while read.
        {"undeclared, refused", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, PastCap::fail, 0},
        {"undeclared, measured", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, PastCap::stop, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        LoopbackServer server(io);
        server.answer("/big", c.served);
        const Peer peer{.host = "127.0.0.1", .port = portOf(server.origin())};
        auto answer = runOnLoop(io, fetchWithin(peer, getOf("/big"), later(), HttpLimits{.maxBody = kCap, .pastCap = c.pastCap}));
        EXPECT_EQ(answer.head.status, 200u);
        EXPECT_FALSE(answer.bodyRead);
        EXPECT_EQ(answer.body, "");
        // With a declared length the size is exactly 1001, although the body is not handed over.
        // Otherwise it only has to be more than 1000.
        if (c.size) EXPECT_EQ(answer.size, c.size);
        else EXPECT_GT(answer.size, kCap);
        // Both settings leave the body empty and keep the status and size; they differ in whether
        // passing the cap counts as a failure.
        if (c.pastCap == PastCap::fail) {
            ASSERT_TRUE(answer.failure);
            EXPECT_EQ(answer.failure->step, Step::readingBody);
            EXPECT_EQ(answer.failure->reason, "body limit exceeded");
        } else {
            EXPECT_FALSE(answer.failure);
        }
    }
}

TEST(HttpExchange, TheHeadAloneWhenTheBodyIsDeclined) {
    boost::asio::io_context io;
    LoopbackServer server(io);
    server.answer("/moved", response(302, "Location: /there\r\n", "elsewhere"));
    const Peer peer{.host = "127.0.0.1", .port = portOf(server.origin())};
    std::vector<unsigned> seen;
    // The callback sees the head before the body is read and declines it by returning false, as
    // 302 is not below 300. That is no failure: the answer simply comes without its body.
    auto answer = runOnLoop(io, fetchWithin(peer, getOf("/moved"), later(), HttpLimits{.maxBody = kCap},
                                            [&seen](const HttpHead& head) {
                                                seen.push_back(head.status);
                                                return head.status < 300;
                                            }));
    ASSERT_FALSE(answer.failure);
    // One entry, so the callback ran exactly once.
    EXPECT_EQ(seen, std::vector<unsigned>{302});
    EXPECT_EQ(answer.head.header("Location"), "/there");
    EXPECT_FALSE(answer.bodyRead);
    EXPECT_EQ(answer.body, "");
}

// Accepts connections and never says a word.
struct SilentServer {
    // Takes a single connection, as the accept is not started again. The handler keeps `this`, so
    // the server must stay where it is while the accept is pending.
    explicit SilentServer(boost::asio::io_context& io) : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        acceptor.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (!ec) held.push_back(std::move(socket));
        });
    }
    int port() const { return acceptor.local_endpoint().port(); }
    boost::asio::ip::tcp::acceptor acceptor;
    // Keeps the accepted socket open. If it were dropped, the client would see the connection end
    // instead of silence.
    std::vector<boost::asio::ip::tcp::socket> held;
};

TEST(HttpExchange, ASilentServerRunsOutTheDeadline) {
    boost::asio::io_context io;
    SilentServer server(io);
    const auto started = std::chrono::steady_clock::now();
    const Peer peer{.host = "127.0.0.1", .port = server.port()};
    // Connecting succeeds at once, so the 300 ms run out while the client waits for the first
    // bytes of the answer.
    auto answer = runOnLoop(io, fetchWithin(peer, getOf("/"), started + 300ms, HttpLimits{.maxBody = kCap}));
    ASSERT_TRUE(answer.failure);
    EXPECT_EQ(answer.failure->step, Step::readingHead);
    EXPECT_TRUE(answer.failure->timedOut);
    EXPECT_EQ(server.held.size(), 1u) << "the connection was made; only the answer never came";
    EXPECT_EQ(answer.failure->reason, "The socket was closed due to a timeout") << "ended by the deadline's own timer";
}

TEST(HttpExchange, NobodyListeningFailsWhileConnecting) {
    boost::asio::io_context io;
    const int port = testing::reservedPort();
    // The deadline is far off, so the attempt must end by being refused and not by running out of
    // time.
    auto answer = runOnLoop(io, fetchWithin(Peer{.host = "127.0.0.1", .port = port}, getOf("/"), later(), HttpLimits{.maxBody = kCap}));
    ASSERT_TRUE(answer.failure);
    EXPECT_EQ(answer.failure->step, Step::connecting);
    EXPECT_FALSE(answer.failure->timedOut);
    EXPECT_FALSE(answer.failure->reason.empty());
}

TEST(HttpExchange, AnUnresolvableNameFailsWhileResolving) {
    boost::asio::io_context io;
    // The top-level name "invalid" is reserved and never resolves, so the exchange can't get past
    // its first step.
    auto answer = runOnLoop(io, fetchWithin(Peer{.host = "no-such-host.invalid", .port = 80}, getOf("/"), later(),
                                            HttpLimits{.maxBody = kCap}));
    ASSERT_TRUE(answer.failure);
    EXPECT_EQ(answer.failure->step, Step::resolving);
    EXPECT_FALSE(answer.failure->reason.empty());
}

TEST(HttpsExchange, ACertificateForTheHostFromATrustedAuthorityIsAccepted) {
    const auto authority = TestAuthority::make("Net Test Authority");
    boost::asio::io_context io;
    LoopbackTlsServer server(io, authority);
    server.answer("/s", response(200, "Content-Type: image/png\r\n", "PNG"));
    // One host is an IP address and the other a DNS name, which a certificate lists as different
    // kinds of entry. The default certificate has to cover both for the two rounds to pass.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const Peer peer{.host = host, .port = server.port(), .security = Security::tls,
                        .authorities = Authorities::load({authority.authorityPem})};
        auto answer = runOnLoop(io, fetchWithin(peer, getOf("/s"), later(), HttpLimits{.maxBody = kCap}));
        ASSERT_FALSE(answer.failure) << answer.failure->reason;
        EXPECT_EQ(answer.head.status, 200u);
        EXPECT_EQ(answer.body, "PNG");
    }
}

TEST(HttpsExchange, AnUntrustedOrMisnamedCertificateIsRefusedWithItsReason) {
    const auto authority = TestAuthority::make("Net Test Authority");
    const auto elsewhere = TestAuthority::make("Net Other Authority", "DNS:elsewhere.test,IP:10.9.9.9");
    struct Case {
        std::string name;
        // A reference, so the authorities above must outlive the cases.
        const TestAuthority& served;
        std::vector<std::string> trusted;
        std::string host;
        std::string untrusted;
    };
    const std::vector<Case> cases = {
        {"authority not trusted", authority, {}, "127.0.0.1", "unable to get local issuer certificate"},
        {"another name", elsewhere, {elsewhere.authorityPem}, "localhost", "hostname mismatch"},
        {"another address", elsewhere, {elsewhere.authorityPem}, "127.0.0.1", "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        LoopbackTlsServer server(io, c.served);
        server.answer("/s", response(200, "", "secret"));
        const Peer peer{.host = c.host, .port = server.port(), .security = Security::tls,
                        .authorities = Authorities::load(c.trusted)};
        auto answer = runOnLoop(io, fetchWithin(peer, getOf("/s"), later(), HttpLimits{.maxBody = kCap}));
        ASSERT_TRUE(answer.failure);
        EXPECT_EQ(answer.failure->step, Step::securing);
        EXPECT_EQ(answer.failure->untrusted, c.untrusted);
        // The refusal comes during the TLS handshake, before the request is written, so the server
        // must not have recorded one.
        EXPECT_TRUE(server.requests().empty()) << "nothing is asked of a server that is not trusted";
    }
}

TEST(HttpsExchange, AuthoritiesThatAreNotCertificatesAreRefused) {
    EXPECT_THROW(Authorities::load({"not a certificate"}), std::runtime_error);
    auto authorities = Authorities::load();
    // `add` gives something true when it refuses and something false when the certificate is
    // taken, while `load` throws.
    EXPECT_TRUE(authorities->add("not a certificate"));
    EXPECT_FALSE(authorities->add(TestAuthority::make("Net Test Authority").authorityPem));
}

TEST(HostHeader, BracketsAnIpv6AddressAndAddsAPortGiven) {
    EXPECT_EQ(hostHeader("example.com", std::nullopt), "example.com");
    EXPECT_EQ(hostHeader("example.com", 8080), "example.com:8080");
    // Without the brackets the address's own colons would run into the one before the port, as in
    // "::1:443". A given port is written out even when it is the usual one for HTTPS.
    EXPECT_EQ(hostHeader("::1", 443), "[::1]:443");
}

}  // namespace http_test
}  // namespace velka::net
