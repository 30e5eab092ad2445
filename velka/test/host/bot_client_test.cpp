// What prepares a bot client of a cloud board: the token's name, the workers address, the
// board's host name, the board choice as a value, and minting a machine token at the cloud's
// stand-in.
#include "host/bot_client.hpp"

#include "client/cloud_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cloud_stand_in.hpp"
#include "qt_waiting.hpp"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velka::app {
namespace bot_client_test {

using testing::CloudStandIn;
using testing::outcomeOf;

// A run of leading characters that are neither letter nor digit is dropped, then each other
// character outside the kept set becomes a dash. "  ..Büro PC #2 " loses its blanks and dots, and
// the two UTF-8 bytes of ü give one dash, not two. When nothing is left, the name is "velka-pc".
TEST(MachineTokenName, KeepsLettersDigitsAndAFewMarksAndStartsWithALetterOrDigit) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"  ..Büro PC #2 ", "B-ro PC -2"},
        {"???", "velka-pc"},
        {"", "velka-pc"},
        {"   ", "velka-pc"},
        {"desk-1.home_lan", "desk-1.home_lan"},
        {"-_. 7up", "7up"},
        {"日本語PC", "PC"},
        {"Ada’s laptop", "Ada-s laptop"},
        {std::string(70, 'a'), std::string(64, 'a')},
        // Cut at 64, then the white space at the end goes.
        {std::string(63, 'b') + "  tail", std::string(63, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(machineTokenName(c.name), c.expected) << c.name;
}

// http gives ws, while https and a base without a scheme give wss. A port stays, but the path and
// query of the base are replaced, so "cloud.example/some/page?x=1" keeps only its host.
TEST(WorkersAddress, TakesTheSocketSchemeOfTheBaseAndThePathOfTheWorkers) {
    const struct {
        std::string base;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/workers"},
        {"https://cloud.example", "wss://cloud.example/api/workers"},
        {"cloud.example/some/page?x=1", "wss://cloud.example/api/workers"},
        {"  wss://cloud.example:444/ ", "wss://cloud.example:444/api/workers"},
        {"ws://localhost:9", "ws://localhost:9/api/workers"},
    };
    for (const auto& c : cases) EXPECT_EQ(workersUrlFor(c.base), c.expected) << c.base;
    // A base that yields no host throws instead of giving a half-made address; boardHostName takes
    // the same input and falls back.
    EXPECT_THROW(workersUrlFor("http://bad host"), std::invalid_argument);
    EXPECT_THROW(workersUrlFor(""), std::invalid_argument);
}

TEST(BoardHostName, IsTheHostOfTheBaseOrTheDefaultCloudsHost) {
    // The host comes back in lower case, without port or path.
    EXPECT_EQ(boardHostName("https://Cloud.Example:444/x"), "cloud.example");
    EXPECT_EQ(boardHostName("wss://cloud.example/api/workers"), "cloud.example");
    // The default host is not spelled out here: whatever the empty base gives must be non-empty,
    // and an unreadable base must give the same.
    const std::string fallback = boardHostName("");
    EXPECT_FALSE(fallback.empty());
    EXPECT_EQ(boardHostName("http://bad host"), fallback);
}

// In the member rows with the workers address, either the flag or the token goes with a cloud
// worker, but a bot client needs both. A plain board address or host mode rules out both answers,
// even with flag and token set.
TEST(BoardChoice, IsACloudWorkerOrABotClientByItsModeAddressFlagAndToken) {
    const std::string workers = "wss://cloud.example/api/workers";
    const struct {
        BoardChoice choice;
        bool cloudWorker;
        bool botClient;
    } cases[] = {
        {{.mode = BoardMode::member, .address = workers, .worker = true, .token = "t"}, true, true},
        {{.mode = BoardMode::member, .address = workers, .worker = true}, true, false},
        {{.mode = BoardMode::member, .address = workers, .token = "t"}, true, false},
        {{.mode = BoardMode::member, .address = "ws://10.0.0.2:8788", .worker = true, .token = "t"}, false, false},
        {{.mode = BoardMode::host, .address = workers, .worker = true, .token = "t"}, false, false},
        {{.mode = BoardMode::own}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.choice.cloudWorker(), c.cloudWorker) << dumpCompact(c.choice.toJson());
        EXPECT_EQ(c.choice.botClient(), c.botClient) << dumpCompact(c.choice.toJson());
        // The round trip must also keep what is unset, such as the missing port and the empty
        // token.
        EXPECT_EQ(BoardChoice::fromJson(c.choice.toJson()), c.choice);
    }
    const BoardChoice host{.mode = BoardMode::host, .port = 9000};
    // A port given as nullopt clears the 9000, while a port left out keeps it, as the empty change
    // below shows. The change must therefore tell the two apart.
    const auto changed = host.copyWith({.mode = BoardMode::member, .address = workers, .port = std::nullopt});
    EXPECT_EQ(changed, (BoardChoice{.mode = BoardMode::member, .address = workers}));
    EXPECT_EQ(host.copyWith({}), host);
    // Values of the wrong JSON type are read as the defaults and do not throw.
    EXPECT_EQ(BoardChoice::fromJson(Json{{"mode", 3}, {"port", "x"}, {"worker", "yes"}}), BoardChoice{});
}

// Runs the sign-in to its end on an io_context of its own and returns null when it fails, so
// callers check the result before using it.
std::shared_ptr<CloudSession> signedIn(const std::string& base) {
    boost::asio::io_context io;
    std::shared_ptr<CloudSession> session;
    boost::asio::co_spawn(io, CloudSession::signIn(base, "ada", "correct horse"),
                          [&session](std::exception_ptr failure, std::shared_ptr<CloudSession> made) {
                              if (!failure) session = std::move(made);
                          });
    // Nothing of the coroutine runs before this call. It returns once the handler has filled the
    // captured local, which must still be in scope then.
    io.run();
    return session;
}

// A loopback port nobody listens on.
int closedPort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port.
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a server that no longer listens reports port 0.
    const int port = server.serverPort();
    server.close();
    return port;
}

TEST(MintingAMachineToken, AsksTheCloudWithTheSessionAndTheMachinesNameAndReadsItsAnswer) {
    CloudStandIn cloud;
    auto session = signedIn(cloud.base());
    ASSERT_TRUE(session);

    const auto minted = outcomeOf(mintMachineToken(session, "  ..Büro PC #2 "));
    ASSERT_TRUE(minted.value) << minted.failure;
    // rfind from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(minted.value->rfind("machine-", 0), 0u) << *minted.value;
    const Json asked = cloud.logNow()["machineTokens"].back();
    EXPECT_EQ(asked["body"], (Json{{"name", "B-ro PC -2"}}));
    EXPECT_EQ(asked["authorization"], "Bearer " + session->accessToken());

    // A success status is not enough: an object without a token, an empty token and an array all
    // count as no token made. That message names the host without its port.
    const struct {
        Json settings;
        std::string failure;
    } refusals[] = {
        {{{"machineTokenStatus", 403}}, "Only an owner of this board can add a bot client."},
        {{{"machineTokenStatus", 401}}, "Signed out — sign in again."},
        {{{"machineTokenStatus", 500}}, "the cloud failed"},
        {{{"machineTokenStatus", 201}, {"machineTokenBody", Json::object()}}, "127.0.0.1 made no machine token."},
        {{{"machineTokenStatus", 200}, {"machineTokenBody", {{"token", ""}}}}, "127.0.0.1 made no machine token."},
        {{{"machineTokenStatus", 201}, {"machineTokenBody", Json::array({1})}}, "127.0.0.1 made no machine token."},
    };
    for (const auto& refusal : refusals) {
        cloud.configureNow(refusal.settings);
        const auto outcome = outcomeOf(mintMachineToken(session, "desk"));
        EXPECT_FALSE(outcome.value) << dumpCompact(refusal.settings);
        EXPECT_EQ(outcome.failure, refusal.failure) << dumpCompact(refusal.settings);
        // Puts the answer back to a plain 201 so that one refusal's status or body does not carry
        // over into the next case.
        cloud.configureNow({{"machineTokenStatus", 201}, {"machineTokenBody", nullptr}});
    }

    const std::string nobody = "http://127.0.0.1:" + std::to_string(closedPort());
    // The token and expiry of the live session are reused, so it is the connection that fails and
    // not the sign-in. The message names the whole base, port included.
    auto elsewhere = CloudSession::make(nobody, session->accessToken(), "", session->expiresAt());
    EXPECT_EQ(outcomeOf(mintMachineToken(elsewhere, "desk")).failure, "Could not reach " + nobody + ".");

    // A session with nothing left to sign in with fails as the session does.
    auto signedOut = CloudSession::make(cloud.base());
    const auto outcome = outcomeOf(mintMachineToken(signedOut, "desk"));
    EXPECT_FALSE(outcome.value);
    EXPECT_EQ(outcome.failure, kSignedOut);
}

}  // namespace bot_client_test
}  // namespace velka::app
