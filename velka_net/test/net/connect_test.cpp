// Connecting under a deadline when the peer fails in each of the ways a network fails: nobody
// listening, nobody answering, a certificate for another name, a body past the cap, a server
// too slow for the deadline; and a long mixed sequence of these, each ending cleanly.

#include "net/http.hpp"

#include "loop_runner.hpp"
#include "exchange_values.hpp"
#include "loopback_server.hpp"
#include "test_authority.hpp"
#include "reserved_port.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velka::net {
namespace connect_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::LoopbackTlsServer;
using testing::TestAuthority;
using testing::response;
using testing::runOnLoop;

// Long enough for any loopback answer on a busy machine, short enough to wait out many times.
constexpr auto kShort = 400ms;

HttpRequest bareGetOf(std::string target) { return HttpRequest{.target = std::move(target), .host = "127.0.0.1"}; }

// A listener that never accepts, its one-place queue already taken: the system drops every
// further connection request unanswered, as an address with nobody behind it does.
struct UnansweringListener {
    explicit UnansweringListener(asio::io_context& io) : acceptor(io), filler(io) {
        acceptor.open(tcp::v4());
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen(0);
        // The system completes this connection by itself, so the blocking connect returns although
        // nothing accepts it, and the queue's place stays taken.
        filler.connect(acceptor.local_endpoint());
    }
    int port() const { return acceptor.local_endpoint().port(); }
    tcp::acceptor acceptor;
    tcp::socket filler;
};

// Answers every request with a head and the start of a body, then the rest one byte each
// `pause`: `trickled` bytes after "start".
struct TricklingServer {
    // The coroutine gets its own share of the state, so it may still finish after the server
    // object is gone.
    TricklingServer(asio::io_context& io, std::chrono::milliseconds pause, int trickled)
        : state(std::make_shared<State>(io, pause, trickled)) {
        asio::co_spawn(io, serve(state), asio::detached);
    }
    ~TricklingServer() {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        // Closing the accepted sockets ends their coroutines: a pending read or write fails, and
        // one that is waiting out a pause finds its socket closed when it wakes.
        for (auto& socket : state->held) socket->close(ignored);
    }
    int port() const { return state->acceptor.local_endpoint().port(); }

    struct State {
        // This acceptor constructor opens, binds and listens in one go, on a port the system
        // picks.
        State(asio::io_context& io, std::chrono::milliseconds pause, int trickled)
            : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), pause(pause), trickled(trickled) {}
        tcp::acceptor acceptor;
        std::chrono::milliseconds pause;
        int trickled;
        // Shared with the coroutines that write to them, so the destructor can reach the
        // connections. Entries stay until the state goes, even when their client has left.
        std::vector<std::shared_ptr<tcp::socket>> held;
    };
    static asio::awaitable<void> trickle(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> socket) {
        constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
        asio::streambuf buffer;
        const auto read = co_await asio::async_read_until(*socket, buffer, "\r\n\r\n", tuple);
        if (std::get<0>(read)) co_return;
        // The declared length counts the 5 bytes of "start" and the trickle: with 20 trickled
        // bytes it is 25. A client therefore goes on waiting until the last byte, or until its own
        // deadline.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(5 + state->trickled) + "\r\n\r\nstart";
        const auto wrote = co_await asio::async_write(*socket, asio::buffer(head), tuple);
        if (std::get<0>(wrote)) co_return;
        asio::steady_timer timer(socket->get_executor());
        for (int sent = 0; sent < state->trickled; ++sent) {
            timer.expires_after(state->pause);
            const auto waited = co_await timer.async_wait(tuple);
            // The server may have been destroyed during the pause, which closes the socket but not
            // this timer.
            if (std::get<0>(waited) || !socket->is_open()) co_return;
            // The temporary string lives until the whole `co_await` expression is done, so the
            // buffer stays valid during the write.
            const auto more = co_await asio::async_write(*socket, asio::buffer(std::string("x")), tuple);
            if (std::get<0>(more)) co_return;
        }
    }
    static asio::awaitable<void> serve(std::shared_ptr<State> state) {
        constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
        for (;;) {
            auto accepted = co_await state->acceptor.async_accept(tuple);
            if (std::get<0>(accepted)) co_return;
            auto socket = std::make_shared<tcp::socket>(std::move(std::get<1>(accepted)));
            state->held.push_back(socket);
            // Every connection gets its own coroutine, so a slow answer to one client does not
            // hold back the accepting of others.
            asio::co_spawn(state->acceptor.get_executor(), trickle(state, socket), asio::detached);
        }
    }
    std::shared_ptr<State> state;
};

TEST(ConnectWithin, NobodyListeningFailsAtOnceWhileConnecting) {
    asio::io_context io;
    const Peer peer{.host = "127.0.0.1", .port = testing::reservedPort()};
    // The deadline is 30 seconds off, so a failure that is not marked as timed out must come from
    // the refusal itself.
    Connecting connecting = runOnLoop(io, connectWithin(peer, later()));
    EXPECT_FALSE(connecting.connection);
    EXPECT_EQ(connecting.failure.step, Step::connecting);
    EXPECT_FALSE(connecting.failure.timedOut) << "refused, not waited out";
    EXPECT_EQ(connecting.failure.reason, "Connection refused");
}

TEST(ConnectWithin, AnAddressThatDoesNotAnswerRunsOutTheDeadline) {
    asio::io_context io;
    UnansweringListener listener(io);
    const auto started = std::chrono::steady_clock::now();
    const Peer peer{.host = "127.0.0.1", .port = listener.port()};
    // The connection request is never answered, so the attempt is still in its connecting step
    // when the 400 ms are over.
    Connecting connecting = runOnLoop(io, connectWithin(peer, started + kShort));
    EXPECT_FALSE(connecting.connection);
    EXPECT_EQ(connecting.failure.step, Step::connecting);
    EXPECT_TRUE(connecting.failure.timedOut);
    // Ended by the deadline's own timer, not cut short by anything else.
    EXPECT_EQ(connecting.failure.reason, "The socket was closed due to a timeout");
}

TEST(ConnectWithin, TlsToAServerWithoutCertificateForTheNameIsRefused) {
    const auto elsewhere = TestAuthority::make("Net Other Authority", "DNS:elsewhere.test");
    asio::io_context io;
    LoopbackTlsServer server(io, elsewhere);
    // The authority that issued the certificate is trusted here, which leaves the name as the one
    // thing wrong: the certificate is for elsewhere.test and the peer is asked for as localhost.
    const Peer peer{.host = "localhost", .port = server.port(), .security = Security::tls,
                    .authorities = Authorities::load({elsewhere.authorityPem})};
    Connecting connecting = runOnLoop(io, connectWithin(peer, later()));
    EXPECT_FALSE(connecting.connection);
    EXPECT_EQ(connecting.failure.step, Step::securing);
    EXPECT_FALSE(connecting.failure.timedOut);
    EXPECT_EQ(connecting.failure.untrusted, "hostname mismatch");
}

TEST(HttpExchange, ASlowServerIsCutOffAtTheDeadlineUnlessEachPauseMayLastWhatWasLeft) {
    asio::io_context io;
    // Twenty pauses of a tenth of the time left: the whole body takes twice the deadline.
    TricklingServer server(io, kShort / 10, 20);
    // With `kShort` at 400 ms a pause is 40 ms, and twenty of them take 800 ms. The 25 bytes stay
    // well under the cap of 1000, so the size cannot be what ends either fetch.
    const Peer peer{.host = "127.0.0.1", .port = server.port()};

    const auto started = std::chrono::steady_clock::now();
    HttpAnswer whole = runOnLoop(io, fetchWithin(peer, bareGetOf("/"), started + kShort, HttpLimits{.maxBody = kCap}));
    ASSERT_TRUE(whole.failure);
    EXPECT_EQ(whole.failure->step, Step::readingBody);
    EXPECT_TRUE(whole.failure->timedOut);
    // The head stays in the answer although the exchange failed later, while the body was being
    // read.
    EXPECT_EQ(whole.head.status, 200u) << "the head came in time";
    EXPECT_FALSE(whole.bodyRead);
    EXPECT_EQ(whole.failure->reason, "The socket was closed due to a timeout");

    // The same server and the same 400 ms, but now the time left bounds each pause rather than the
    // whole body. No pause of 40 ms comes near it, so the body arrives complete after about 800
    // ms.
    const HttpLimits eachPause{.maxBody = kCap, .bodyTime = BodyTime::eachPauseAsWasLeft};
    HttpAnswer paced = runOnLoop(io, fetchWithin(peer, bareGetOf("/"), std::chrono::steady_clock::now() + kShort, eachPause));
    ASSERT_FALSE(paced.failure) << paced.failure->reason;
    EXPECT_TRUE(paced.bodyRead);
    EXPECT_EQ(paced.body, "start" + std::string(20, 'x'));
}

// What one attempt of the mixed sequence meets, and how it must end.
enum class Trouble { none, refused, unanswered, misnamed, pastCap, slow };

// `step` and `timedOut` are compared only when `answered` is false.
struct Expected {
    bool answered;
    Step step;
    bool timedOut;
};

Expected expectedOf(Trouble trouble) {
    switch (trouble) {
        // The step is a mere filler here, as a successful answer has no failure to compare it
        // with.
        case Trouble::none: return {true, Step::resolving, false};
        case Trouble::refused: return {false, Step::connecting, false};
        case Trouble::unanswered: return {false, Step::connecting, true};
        case Trouble::misnamed: return {false, Step::securing, false};
        case Trouble::pastCap: return {false, Step::readingBody, false};
        case Trouble::slow: return {false, Step::readingBody, true};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

TEST(ConnectWithin, AMixedSequenceOfAttemptsEachEndsAsItsPeerDecides) {
    const auto elsewhere = TestAuthority::make("Net Other Authority", "DNS:elsewhere.test");
    // Loaded once and shared by all the misnamed peers. Trusting the issuer makes sure that the
    // name decides.
    const auto trusted = Authorities::load({elsewhere.authorityPem});
    asio::io_context io;
    LoopbackServer plain(io);
    plain.answer("/ok", response(200, "", "fine"));
    // One byte past the cap, 1001 in all, which is the smallest body that must be refused.
    plain.answer("/big", response(200, "", std::string(kCap + 1, 'x')));
    LoopbackTlsServer misnamed(io, elsewhere);
    UnansweringListener unanswering(io);
    // At 100 ms a byte this body would take close to three hours, so an attempt can't finish
    // before its deadline of 400 ms.
    TricklingServer slow(io, 100ms, 100000);
    const int refused = testing::reservedPort();

    // A fixed seed repeats the same sequence with the same standard library, so a failing round
    // can be run again.
    std::mt19937 random(51);
    // The bounds are the first and last values of `Trouble`; a new enumerator needs a wider range
    // here, a case in `expectedOf` and one in the switch below.
    std::uniform_int_distribution<int> pick(0, 5);
    // Attempts run a few at a time, so that frames end while others are still in flight.
    for (int round = 0; round < 12; ++round) {
        std::vector<Trouble> troubles;
        for (int i = 0; i < 4; ++i) troubles.push_back(static_cast<Trouble>(pick(random)));
        // Sized before anything is spawned, because the handlers store into it by index and it
        // must not grow under them.
        std::vector<std::optional<HttpAnswer>> answers(troubles.size());
        int finished = 0;
        for (std::size_t i = 0; i < troubles.size(); ++i) {
            // These defaults describe an attempt without trouble. The switch changes only what its
            // case needs.
            Peer peer{.host = "127.0.0.1", .port = portOf(plain.origin())};
            std::string target = "/ok";
            // The slow server declares a body far past the cap: only the deadline may end it.
            HttpLimits limits{.maxBody = troubles[i] == Trouble::slow ? 200000 : kCap};
            switch (troubles[i]) {
                case Trouble::none: break;
                case Trouble::refused: peer.port = refused; break;
                case Trouble::unanswered: peer.port = unanswering.port(); break;
                case Trouble::misnamed:
                    peer = Peer{.host = "localhost", .port = misnamed.port(), .security = Security::tls, .authorities = trusted};
                    break;
                case Trouble::pastCap: target = "/big"; break;
                case Trouble::slow: peer.port = slow.port(); break;
            }
            // Taken anew for each attempt, so a round's attempts have nearly the same 400 ms, and
            // they run side by side.
            const Deadline deadline = std::chrono::steady_clock::now() + kShort;
            // The handler takes `i` by value, since the loop goes on before it runs. The answers
            // and the counter are taken by reference and must live until all four have finished,
            // which the loop below waits for.
            asio::co_spawn(io, fetchWithin(std::move(peer), bareGetOf(target), deadline, limits),
                           [&answers, &finished, i](std::exception_ptr error, HttpAnswer answer) {
                               // After an exception the answer stays empty, and the check below
                               // reports that the attempt threw. It is counted as finished either
                               // way, or the wait would go on for nothing.
                               if (!error) answers[i] = std::move(answer);
                               ++finished;
                           });
        }
        // A stopped context would run nothing, so this clears that state before the round's
        // handlers are run.
        io.restart();
        // One handler at a time, so the loop stops as soon as the fourth attempt is done, though
        // the servers still have accepts pending. If no handler is ready within 60 seconds the
        // call returns 0, and the check below names the round.
        while (finished < static_cast<int>(troubles.size()) && io.run_one_for(60s) > 0) {
        }
        ASSERT_EQ(finished, static_cast<int>(troubles.size())) << "round " << round;
        for (std::size_t i = 0; i < troubles.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", attempt " + std::to_string(i) + ", trouble " +
                         std::to_string(static_cast<int>(troubles[i])));
            // Must come before the checks that look into the answer, as it ends the test when
            // there is none.
            ASSERT_TRUE(answers[i]) << "the attempt threw";
            const Expected expected = expectedOf(troubles[i]);
            if (expected.answered) {
                ASSERT_FALSE(answers[i]->failure) << answers[i]->failure->reason;
                EXPECT_EQ(answers[i]->body, "fine");
                continue;
            }
            ASSERT_TRUE(answers[i]->failure);
            EXPECT_EQ(answers[i]->failure->step, expected.step);
            EXPECT_EQ(answers[i]->failure->timedOut, expected.timedOut);
        }
    }
}

}  // namespace connect_test
}  // namespace velka::net
