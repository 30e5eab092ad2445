// The cloud session: its address rules and saved form, and its grants, refreshes and
// revocation against the cloud's stand-in on the loopback address.
#include "client/cloud_session.hpp"

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "client/board_client.hpp"
#include "client/cloud_board.hpp"

#include "cloud_stand_in.hpp"
#include "cloud_testing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace cloud_session_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::CloudStandIn;
using testing::runBody;

// The failure's text, or "" when the work succeeded; a failure of another type than expected
// says so.
template <typename Failure>
asio::awaitable<std::string> failureOf(asio::awaitable<void> work) {
    try {
        // An awaitable does nothing until it is awaited, so the work starts here and whatever it
        // throws lands in the handlers below.
        co_await std::move(work);
    } catch (const Failure& failure) {
        // The expected type is caught before the general handler; in the other order an expected
        // failure derived from std::exception would be reported as "another failure".
        co_return std::string(failure.what());
    } catch (const std::exception& other) {
        co_return std::string("another failure: ") + other.what();
    }
    co_return std::string();
}

TEST(CloudBase, IsNormalisedToSchemeHostAndPort) {
    // In the second case wss becomes https, 443 goes because it is the default port of https, and
    // path, query and fragment are cut. In the third, ws becomes http and 9000 stays. Blank input
    // gives an empty base, and an address with a space in its host comes back as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"  cloud.example.com  ", "https://cloud.example.com"},
        {"wss://cloud.example.com:443/some/path?q=1#top", "https://cloud.example.com"},
        {"ws://cloud.example.com:9000/", "http://cloud.example.com:9000"},
        {"HTTPS://Cloud.Example.com/", "https://cloud.example.com"},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080"},
        {"   ", ""},
        {"", ""},
        {"https://bad host", "https://bad host"},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(CloudSession::normaliseBase(typed), expected);
    }
    EXPECT_FALSE(defaultCloudBase().empty());
    // The built-in address must already be in normal form, so that normalising it changes nothing.
    EXPECT_EQ(CloudSession::normaliseBase(defaultCloudBase()), defaultCloudBase());
}

TEST(CloudSessionSavedForm, ReadsBackWhatItWrites) {
    const Instant at = fromLocal(LocalTime{2026, 3, 1, 9, 30, 15});
    // The address goes in as wss with a path, so the saved "base" below also shows that make()
    // normalises it.
    auto session = CloudSession::make("wss://cloud.example.com/x", "a", "r", at);
    const Json saved = session->toJson();
    // Comparing the whole text fixes the key order as well as the values. The expiry keeps its
    // local clock digits, 09:30:15, with milliseconds and no zone offset.
    EXPECT_EQ(dumpCompact(saved),
              R"({"base":"https://cloud.example.com","access_token":"a","refresh_token":"r","expires_at":"2026-03-01T09:30:15.000"})");
    auto back = CloudSession::fromJson(saved);
    EXPECT_EQ(back->base(), "https://cloud.example.com");
    EXPECT_EQ(back->accessToken(), "a");
    EXPECT_EQ(back->refreshToken(), "r");
    EXPECT_EQ(back->expiresAt(), at);
    // The events address is derived from the base, not saved: https turns into wss, and http into
    // ws for the plain session further down.
    EXPECT_EQ(back->eventsUri(), "wss://cloud.example.com/api/events");

    // Empty texts are written; an unknown expiry is left out and reads as none.
    auto empty = CloudSession::make("http://127.0.0.1:9000");
    EXPECT_EQ(dumpCompact(empty->toJson()), R"({"base":"http://127.0.0.1:9000","access_token":"","refresh_token":""})");
    EXPECT_EQ(empty->eventsUri(), "ws://127.0.0.1:9000/api/events");
    EXPECT_FALSE(empty->signedIn());

    // A text that is no time costs only the expiry, and a missing token reads as empty. A value of
    // the wrong JSON type is an error instead, as the two throwing cases show.
    auto unreadable = CloudSession::fromJson(Json{{"base", "x.example"}, {"expires_at", "soon"}});
    EXPECT_FALSE(unreadable->expiresAt());
    EXPECT_EQ(unreadable->accessToken(), "");
    EXPECT_THROW(CloudSession::fromJson(Json{{"access_token", 5}}), TypeError);
    EXPECT_THROW(CloudSession::fromJson(Json{{"expires_at", 5}}), TypeError);
}

TEST(CloudSessionExpiry, IsSoonUnderAMinuteOrWithoutAToken) {
    // The clock stands still unless advanced, so the limit can be tested to the exact second.
    ManualClock clock(fromLocal(LocalTime{2026, 3, 1, 9, 0, 0}));
    const auto at = [&clock](std::chrono::seconds ahead) { return std::optional<Instant>(clock.now() + ahead); };
    // The limit is strict: 59 seconds left counts as soon, 60 does not.
    EXPECT_TRUE(CloudSession::make("c.example", "a", "r", at(59s), {}, {}, &clock)->expiringSoon());
    EXPECT_FALSE(CloudSession::make("c.example", "a", "r", at(60s), {}, {}, &clock)->expiringSoon());
    EXPECT_FALSE(CloudSession::make("c.example", "a", "r", at(61s), {}, {}, &clock)->expiringSoon());
    // Without a known expiry a session that has an access token is never due; an empty access
    // token makes it due whatever the expiry, as the next line shows.
    EXPECT_FALSE(CloudSession::make("c.example", "a", "r", std::nullopt, {}, {}, &clock)->expiringSoon());
    EXPECT_TRUE(CloudSession::make("c.example", "", "r", std::nullopt, {}, {}, &clock)->expiringSoon());
}

asio::awaitable<void> signsInRefreshesAndSignsOut() {
    CloudStandIn cloud;
    ManualClock clock(fromLocal(LocalTime{2026, 3, 1, 9, 0, 0}));
    int changes = 0;
    auto counted = [&changes](const CloudSession&) { ++changes; };

    // The address is passed as a parameter and not captured: a coroutine's frame keeps copies of
    // its parameters, while captures live in the lambda object.
    auto refused = co_await failureOf<CloudAuthException>(
        [](std::string base) -> asio::awaitable<void> {
            co_await CloudSession::signIn(base, "ada", "wrong");
        }(cloud.base()));
    EXPECT_EQ(refused, "wrong user name or password");

    auto session = co_await CloudSession::signIn(cloud.base() + "/ignored/path", "ada", "correct horse", counted, {}, &clock);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(session->base(), cloud.base());
    EXPECT_TRUE(session->signedIn());
    // The expiry is counted from the session's own clock, which has not moved, so exact equality
    // holds: 09:00:00 plus 3600 s is 10:00:00.
    EXPECT_EQ(session->expiresAt(), clock.now() + 3600s);
    // Kept because each refresh replaces the refresh token, and the log is later checked against
    // this first one.
    const std::string firstRefresh = session->refreshToken();
    EXPECT_FALSE(session->accessToken().empty());
    EXPECT_FALSE(firstRefresh.empty());

    co_await session->refresh();
    EXPECT_EQ(changes, 2);
    EXPECT_NE(session->refreshToken(), firstRefresh);

    // No lifetime given: no expiry, so no refresh before a request.
    co_await cloud.set("expiresIn", nullptr);
    co_await session->refresh();
    EXPECT_FALSE(session->expiresAt());
    // Read before signing out, which clears it; this is the token the cloud must be told to
    // revoke.
    const std::string lastRefresh = session->refreshToken();

    co_await session->signOut();
    // One change for the sign-in, one for each of the two refreshes and one for the sign-out. The
    // refused sign-in had no callback to count it.
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(session->signedIn());
    auto log = co_await cloud.log();
    // The grants are listed in the order they were sent, the refused one included. The token of
    // the second refresh was not kept here, so the entry at index 3 takes it from the log.
    const Json expectedGrants = Json::array(
        {Json{{"grant_type", "password"}, {"username", "ada"}, {"password", "wrong"}},
         Json{{"grant_type", "password"}, {"username", "ada"}, {"password", "correct horse"}},
         Json{{"grant_type", "refresh_token"}, {"refresh_token", firstRefresh}},
         Json{{"grant_type", "refresh_token"}, {"refresh_token", log["grants"][3]["refresh_token"]}}});
    EXPECT_EQ(log["grants"], expectedGrants);
    EXPECT_EQ(log["revokes"], Json::array({Json{{"token", lastRefresh}, {"token_type_hint", "refresh_token"}}}));

    // Signed out for good: every access fails, and a second sign-out revokes nothing.
    auto signedOut = co_await failureOf<CloudAuthException>(
        [](std::shared_ptr<CloudSession> s) -> asio::awaitable<void> { co_await s->access(); }(session));
    EXPECT_EQ(signedOut, "signed out — sign in again");
    co_await session->signOut();
    EXPECT_EQ((co_await cloud.log())["revokes"].size(), 1u);
}
// A TEST body returns void and cannot use co_await, so the steps are a coroutine of their own that
// runBody runs.
TEST(CloudSessionGrants, SignInRefreshAndSignOutAgainstTheCloud) { runBody(signsInRefreshesAndSignsOut); }

asio::awaitable<void> aRefusedRefreshSignsOutInEachErrorForm() {
    CloudStandIn cloud;
    for (const char* form : {"description", "object", "plain"}) {
        SCOPED_TRACE(form);
        co_await cloud.set("refuseRefresh", nullptr);
        std::vector<Json> saved;
        auto session = co_await CloudSession::signIn(cloud.base(), "ada", "correct horse",
                                                     [&saved](const CloudSession& s) { saved.push_back(s.toJson()); });
        co_await cloud.set("refuseRefresh", form);
        auto failure = co_await failureOf<CloudAuthException>(
            [](std::shared_ptr<CloudSession> s) -> asio::awaitable<void> { co_await s->refresh(); }(session));
        EXPECT_EQ(failure, "signed out — the session has ended");
        EXPECT_FALSE(session->signedIn());
        // One save comes from the sign-in and one from the refusal. The CO_ form is needed because
        // the plain ASSERT macros use return, which a coroutine does not allow.
        CO_ASSERT_EQ(saved.size(), 2u);
        // There is no "expires_at" either: the refusal drops the expiry along with both tokens.
        EXPECT_EQ(saved.back(), (Json{{"base", cloud.base()}, {"access_token", ""}, {"refresh_token", ""}}));
    }
}
TEST(CloudSessionGrants, ARefusedRefreshClearsBothTokensAndSaysSignedOut) { runBody(aRefusedRefreshSignsOutInEachErrorForm); }

asio::awaitable<void> failuresToReachTheCloudAreSentences() {
    // Passwords never go unencrypted to another machine: refused before anything is sent.
    for (const char* base : {"http://cloud.example.com", "ws://cloud.example.com:9000/x"}) {
        SCOPED_TRACE(base);
        auto failure = co_await failureOf<BoardException>(
            [](std::string b) -> asio::awaitable<void> { co_await CloudSession::signIn(b, "ada", "pw"); }(base));
        EXPECT_EQ(failure, "the cloud at " + CloudSession::normaliseBase(base) +
                               " would receive passwords and tokens unencrypted; only an https address is used");
    }

    // Nobody listening.
    const std::string closed = "http://127.0.0.1:9";
    auto failure = co_await failureOf<BoardException>(
        [](std::string b) -> asio::awaitable<void> { co_await CloudSession::signIn(b, "ada", "pw"); }(closed));
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(failure.rfind(closed + " could not be reached: ", 0), 0u) << failure;

    // An answer that is not JSON and not 200.
    CloudStandIn cloud;
    auto session = CloudSession::make(cloud.base(), "", "refresh-unknown");
    failure = co_await failureOf<CloudAuthException>(
        [](std::shared_ptr<CloudSession> s) -> asio::awaitable<void> { co_await s->refresh(); }(session));
    EXPECT_EQ(failure, "signed out — unknown refresh token");
    auto none = CloudSession::make(cloud.base());
    failure = co_await failureOf<CloudAuthException>(
        [](std::shared_ptr<CloudSession> s) -> asio::awaitable<void> { co_await s->refresh(); }(none));
    EXPECT_EQ(failure, "signed out — sign in again");
    // Only the unknown token reached the cloud. The session without a refresh token failed before
    // sending anything.
    EXPECT_EQ((co_await cloud.log())["grants"].size(), 1u);
}
TEST(CloudSessionGrants, FailuresToReachTheCloudAreSentences) { runBody(failuresToReachTheCloudAreSentences); }

TEST(CloudSessionGrants, ATokenAnswerWithoutAnAccessTokenFails) {
    auto session = CloudSession::make("https://c.example");
    // The access token is missing, empty or not a text; all three give the same sentence.
    for (const Json& answer : {Json::object(), Json{{"access_token", ""}}, Json{{"access_token", 7}}}) {
        SCOPED_TRACE(dumpCompact(answer));
        try {
            session->apply(answer);
            FAIL() << "applied";
        } catch (const BoardException& failure) {
            EXPECT_EQ(std::string(failure.what()), "the sign-in answered without a token");
        }
    }
    // An empty refresh token and a fractional lifetime are both accepted; only the access token is
    // required.
    session->apply(Json{{"access_token", "a"}, {"refresh_token", ""}, {"expires_in", 30.9}});
    EXPECT_EQ(session->accessToken(), "a");
    EXPECT_EQ(session->refreshToken(), "");
    ASSERT_TRUE(session->expiresAt());
}

// Requests, refreshes, expiries and reloads from the saved form in a random order: after every
// step the last saved form is the session's own, and a session read back from it carries the
// token the cloud last gave.
asio::awaitable<void> aRandomSequenceKeepsTheSavedFormTrue() {
    CloudStandIn cloud;
    ManualClock clock(fromLocal(LocalTime{2026, 3, 1, 9, 0, 0}));
    // Every session in this test writes here through the same saver, so it always holds the latest
    // saved form, whichever session made it.
    Json saved;
    const auto saver = [&saved](const CloudSession& s) { saved = s.toJson(); };
    auto session = co_await CloudSession::signIn(cloud.base(), "ada", "correct horse", saver, {}, &clock);
    auto executor = co_await asio::this_coro::executor;
    // The fixed seed gives the same sequence on every run, so a failing step can be repeated.
    std::mt19937 random(57);
    int requests = 0;
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 4) {
        case 0: {
            CloudOptions options;
            // The board shares this session rather than a copy, so a token change made during a
            // request is saved through the same saver.
            options.session = session;
            options.timings.remote.reconnectStep = 10s;
            CloudBoard board(executor, options);
            const Json args = Json::array({step});
            EXPECT_EQ(co_await board.invoke("echo", args), args);
            ++requests;
            co_await board.close();
            break;
        }
        case 1:
            co_await session->refresh();
            break;
        case 2:
            // The step is 0 to 3999 seconds, so a single one can pass a lifetime of 3600 and leave
            // the next request with an expired token.
            clock.advance(std::chrono::seconds(random() % 4000));
            break;
        // The saved form holds neither the saver nor the clock, so both are handed over again;
        // otherwise later changes would not reach it.
        case 3:
            // A restart: the session comes back from what was saved.
            session = CloudSession::fromJson(saved, saver, {}, &clock);
            break;
        }
        EXPECT_EQ(saved, session->toJson());
    }
    auto log = co_await cloud.log();
    CO_ASSERT_EQ(log["ops"].size(), static_cast<std::size_t>(requests));
    // Every request carried a token the cloud still honoured.
    for (const auto& op : log["ops"]) EXPECT_EQ(op["headers"]["authorization"].get<std::string>().rfind("Bearer access-", 0), 0u);
}
TEST(CloudSessionGrants, ARandomSequenceWithRestartsKeepsTheSavedFormTrue) { runBody(aRandomSequenceKeepsTheSavedFormTrue); }

}  // namespace cloud_session_test
}  // namespace velka
