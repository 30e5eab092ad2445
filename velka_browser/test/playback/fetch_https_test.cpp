// The direct fetch over HTTPS against loopback servers whose certificates come from authorities
// made in the test: trusted only once added, and refused with a sentence otherwise.

#include "playback/fetch.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "loop_runner.hpp"
#include "loopback_server.hpp"
#include "test_authority.hpp"

#include <string>

namespace velka::browser {
namespace fetch_https_test {

using testing::LoopbackTlsServer;
using testing::TestAuthority;

// GoogleTest builds a fresh fixture for each test, so an authority added in one test is unknown in
// the next. The members are destroyed in reverse order, so the loop goes before the authorities
// that its fetches were given.
class HttpsFetch : public ::testing::Test {
protected:
    // Blocks until the coroutine ends. The test servers are built on the same io, so client and
    // server take turns on one loop and no thread is needed.
    Fetched fetch(const std::string& address, DirectHeaders headers = {}) {
        return velka::testing::runOnLoop(io, fetchDirect(address, headers, authorities.get()));
    }
    // Turns a thrown failure into its text. A fetch that succeeds gives a text no expected
    // sentence matches, so the comparison fails readably.
    std::string failureOf(const std::string& address) {
        try {
            fetch(address);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(no failure)";
    }
    TrustedAuthorities authorities;
    boost::asio::io_context io;
};

TEST_F(HttpsFetch, AnAuthorityIsTrustedOnlyOnceAdded) {
    const TestAuthority authority = TestAuthority::make("velka test authority");
    LoopbackTlsServer server{io, authority};
    server.answer("/p.jpg", velka::testing::response(200, "Content-Type: image/jpeg\r\n", "SECRET-PICTURE"));

    // The same server is reached by number and by name, and the sentence has to name whichever
    // host was asked for.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const std::string address = "https://" + host + ":" + std::to_string(server.port()) + "/p.jpg";
        EXPECT_EQ(failureOf(address), "the secure connection to " + host +
                                          " was refused: its certificate could not be trusted (unable to get local issuer "
                                          "certificate)");
    }
    // The refusal comes during the handshake, before the path, cookie or agent is sent.
    EXPECT_TRUE(server.requests().empty()) << "nothing is asked of a server that is not trusted";

    // Server and certificate stay the same and just the set of authorities changes, so the success
    // below comes from this call. Every fetch calls get() anew and so sees the addition.
    authorities.add(authority.authorityPem);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const Fetched fetched = fetch("https://" + host + ":" + std::to_string(server.port()) + "/p.jpg", {"sid=7", "Agent/2"});
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.type, "image/jpeg");
        EXPECT_EQ(fetched.bytes, "SECRET-PICTURE");
    }
    // One request for each host, none from the refused attempts. ASSERT stops here because the
    // next lines index the list.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[0].find("Cookie: sid=7\r\n"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("User-Agent: Agent/2\r\n"), std::string::npos);
}

TEST_F(HttpsFetch, ACertificateOfAnotherAuthorityOrForAnotherHostIsRefused) {
    const TestAuthority trusted = TestAuthority::make("trusted authority");
    authorities.add(trusted.authorityPem);
    const TestAuthority stranger = TestAuthority::make("unknown authority");
    const TestAuthority elsewhere = TestAuthority::make("trusted authority for another host", "DNS:elsewhere.test");
    authorities.add(elsewhere.authorityPem);

    struct Case {
        const TestAuthority* authority;
        std::string why;
    };
    const Case cases[] = {
        {&stranger, "unable to get local issuer certificate"},
        {&elsewhere, "IP address mismatch"},
    };
    for (const Case& c : cases) {
        LoopbackTlsServer server{io, *c.authority};
        server.answer("/p.png", velka::testing::response(200, "Content-Type: image/png\r\n", "PNG"));
        EXPECT_EQ(failureOf(server.origin() + "/p.png"),
                  "the secure connection to 127.0.0.1 was refused: its certificate could not be trusted (" + c.why + ")");
        EXPECT_TRUE(server.requests().empty());
    }
    // The trusted one still answers, so the refusals above are about the certificates alone.
    LoopbackTlsServer server{io, trusted};
    server.answer("/p.png", velka::testing::response(200, "Content-Type: image/png\r\n", "PNG"));
    EXPECT_EQ(fetch(server.origin() + "/p.png").bytes, "PNG");
}

TEST_F(HttpsFetch, AddingSomethingThatIsNotACertificateFails) {
    // The bad text is reported by add itself, not by some later fetch.
    EXPECT_THROW(authorities.add("not a certificate"), std::runtime_error);
}

}  // namespace fetch_https_test
}  // namespace velka::browser
