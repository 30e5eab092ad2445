// The cloud board client against the cloud's stand-in on the loopback address: requests with
// their tokens, headers and refreshes, and the events socket with its hello, refusals and pings.
#include "client/cloud_board.hpp"

#include "client/board_client.hpp"
#include "client/cloud_session.hpp"
#include "client/remote_board.hpp"

#include "cloud_stand_in.hpp"
#include "cloud_testing.hpp"
#include "engine_port.hpp"
#include "temp_folder.hpp"
#include "test_authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace velka {
namespace cloud_board_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::CloudStandIn;
using testing::pause;
using testing::runBody;
using testing::until;

// What the board reported: its states and refusals.
struct Reports {
    // Kept in order of arrival, so a test can check the first state and the number of refusals as
    // well as their presence.
    std::vector<ConnectionState> states;
    std::vector<std::string> refusals;
    bool has(ConnectionState state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

// The callbacks hold `reports` as a bare pointer, so it must outlive the board. The tests declare
// it before the board, which is therefore destroyed first.
CloudOptions optionsFor(std::shared_ptr<CloudSession> session, Reports* reports) {
    CloudOptions options;
    options.session = std::move(session);
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "windows";
    options.onState = [reports](ConnectionState state) { reports->states.push_back(state); };
    options.onRefused = [reports](std::string text) { reports->refusals.push_back(std::move(text)); };
    // With a 10 ms step and a 200 ms cap, a refused or lost link is tried again well within the
    // waits of these tests.
    options.timings.remote.reconnectStep = 10ms;
    options.timings.remote.reconnectCap = 200ms;
    options.timings.remote.openLimit = 5s;
    return options;
}

// A request's failure text, or "" when it succeeded.
asio::awaitable<std::string> failureOf(CloudBoard& board, std::string op, Json args) {
    // Two exception types become text; any other leaves the coroutine as an exception, so an
    // unexpected kind of failure is not mistaken for an expected text.
    try {
        co_await board.invoke(std::move(op), std::move(args));
    } catch (const CloudAuthException& failure) {
        // The prefix lets a test tell by the text alone that a failure was about the sign-in and
        // not about the request.
        co_return std::string("auth: ") + failure.what();
    } catch (const BoardException& failure) {
        co_return std::string(failure.what());
    }
    co_return std::string();
}

asio::awaitable<std::shared_ptr<CloudSession>> signedIn(CloudStandIn& cloud, const Clock* clock = nullptr) {
    co_return co_await CloudSession::signIn(cloud.base(), "ada", "correct horse", {}, {}, clock);
}

// Counts the sign-in together with the refreshes: after a single sign-in, 1 means no refresh and 2
// means one.
asio::awaitable<std::size_t> grantCount(CloudStandIn& cloud) { co_return (co_await cloud.log())["grants"].size(); }

// Moves a manual clock across the refresh limit of one minute. The token lives 120 s: after 59 s
// it has 61 s left and must be used as it is; 2 s later it has 59 s left and must be replaced
// before the request goes out.
asio::awaitable<void> refreshesOnlyWithinAMinuteOfExpiry() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    ManualClock clock(fromLocal(LocalTime{2026, 3, 1, 9, 0, 0}));
    // Set before the sign-in, so that the first token already has this lifetime.
    co_await cloud.set("expiresIn", 120);
    auto session = co_await signedIn(cloud, &clock);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));

    clock.advance(59s);  // 61 s left
    // Remembered to show first that the token was reused, then that it was replaced.
    const std::string before = session->accessToken();
    const Json one = Json::array({1});
    EXPECT_EQ(co_await board.invoke("echo", one), one);
    EXPECT_EQ(co_await grantCount(cloud), 1u);
    EXPECT_EQ(session->accessToken(), before);

    clock.advance(2s);  // 59 s left
    const Json two = Json::array({2});
    EXPECT_EQ(co_await board.invoke("echo", two), two);
    EXPECT_EQ(co_await grantCount(cloud), 2u);
    EXPECT_NE(session->accessToken(), before);
    auto ops = (co_await cloud.log())["ops"];
    // The second request already carries the new token, which shows that the refresh came before
    // the post and not after it.
    EXPECT_EQ(ops[1]["headers"]["authorization"], "Bearer " + session->accessToken());
    co_await board.close();
}
TEST(CloudBoardRequests, RefreshAccessTokenFiftyNineSecondsFromExpiryButNotSixtyOne) {
    runBody(refreshesOnlyWithinAMinuteOfExpiry);
}

// How many refresh grants the stand-in holds back, once it holds at least one.
asio::awaitable<int> heldGrants(CloudStandIn& cloud) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
        const int held = (co_await cloud.log())["held"].get<int>();
        // Returns at the first count above zero, so a second grant arriving later would not show
        // here; the caller's final count of grants covers that case.
        if (held > 0) co_return held;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never happened: a grant held");
    }
}

// The events link and two requests ask for a token at once while it expires: they share one
// refresh grant, and while the cloud holds that grant back the two waiting callers wait quietly
// instead of waking each other.
asio::awaitable<void> threeCallersShareOneRefreshAndWaitQuietly(const std::size_t& handled) {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    ManualClock clock(fromLocal(LocalTime{2026, 3, 1, 9, 0, 0}));
    // A lifetime of 30 s lies inside the one-minute limit from the start, so every caller finds
    // the token due for a refresh without the clock being moved.
    co_await cloud.set("expiresIn", 30);
    auto session = co_await signedIn(cloud, &clock);
    // Set before the board is made, because the board starts opening its events link at once and
    // may ask for the refresh first.
    co_await cloud.set("holdRefreshes", true);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    int done = 0;
    // Captures nothing and takes what it needs as parameters: a coroutine keeps its parameters in
    // its own frame, whereas captures would stay in the lambda object.
    const auto ask = [](CloudBoard* b, int n, int* d) -> asio::awaitable<void> {
        const Json args = Json::array({n});
        EXPECT_EQ(co_await b->invoke("echo", args), args);
        ++*d;
    };
    // Spawned rather than awaited, because both requests have to be in flight together while the
    // grant is held.
    asio::co_spawn(executor, ask(&board, 1, &done), asio::detached);
    asio::co_spawn(executor, ask(&board, 2, &done), asio::detached);
    EXPECT_EQ(co_await heldGrants(cloud), 1);

    // Exchanges with the stand-in while it holds the grant: each costs the loop about ten
    // handlers; callers that woke each other would add hundreds to each.
    constexpr std::size_t kExchanges = 20;
    // `handled` is a reference to a count that goes on rising, so the difference between two
    // readings gives the handlers run in between.
    const std::size_t before = handled;
    for (std::size_t exchange = 0; exchange < kExchanges; ++exchange)
        EXPECT_EQ((co_await cloud.log())["held"], 1);
    const std::size_t during = handled - before;
    // At about ten handlers each, 20 exchanges cost some 200. The limit of 800 leaves fourfold
    // room, yet stays well below the thousands that callers waking each other would add.
    EXPECT_LT(during, kExchanges * 40) << "handlers run while the grant was held";
    // Neither request may have finished with the expiring token while the refresh was held back.
    EXPECT_EQ(done, 0);

    co_await cloud.set("holdRefreshes", false);
    co_await until([&done] { return done == 2; }, "both requests answered");
    auto log = co_await cloud.log();
    EXPECT_EQ(log["grants"].size(), 2u);  // the sign-in and one refresh
    // One post for each request: nobody posted with the old token first and had to repeat it.
    EXPECT_EQ(log["ops"].size(), 2u);
    co_await board.close();
}
TEST(CloudBoardRequests, CallersWithAnExpiringTokenShareOneRefreshGrantAndWaitForItQuietly) {
    testing::runCounting(threeCallersShareOneRefreshAndWaitQuietly);
}

asio::awaitable<void> a401IsRetriedOnceAfterARefresh() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));

    // One 401: refreshed and posted again with the new token.
    const Json once401 = Json::array({Json{{"status", 401}, {"body", Json::object()}}});
    co_await cloud.set("opAnswers", once401);
    const Json x = Json::array({"x"});
    EXPECT_EQ(co_await board.invoke("echo", x), x);
    auto log = co_await cloud.log();
    EXPECT_EQ(log["grants"].size(), 2u);
    // Checked before the entries are indexed. Googletest's own ASSERT macros leave by a plain
    // `return`, which a coroutine does not allow, hence the CO_ form.
    CO_ASSERT_EQ(log["ops"].size(), 2u);
    EXPECT_NE(log["ops"][0]["headers"]["authorization"], log["ops"][1]["headers"]["authorization"]);
    EXPECT_EQ(log["ops"][1]["headers"]["authorization"], "Bearer " + session->accessToken());

    // Two: the second is the person's to solve.
    const Json unauthorised{{"status", 401}, {"body", Json{{"error", Json{{"message", "the board signed you out"}}}}}};
    const Json twice = Json::array({unauthorised, unauthorised});
    co_await cloud.set("opAnswers", twice);
    // The first 401 costs a refresh and a repeat, the second ends the request. That adds two posts
    // and one grant to the earlier two of each, and the text comes from the answer's error
    // message.
    EXPECT_EQ(co_await failureOf(board, "echo", Json::array()), "auth: the board signed you out");
    log = co_await cloud.log();
    EXPECT_EQ(log["grants"].size(), 3u);
    EXPECT_EQ(log["ops"].size(), 4u);

    // Without a refresh token a 401 is not retried, and with no error text says to sign in.
    auto bare = CloudSession::make(cloud.base(), session->accessToken());
    // The session under this board was given an access token alone, so there is nothing to refresh
    // with, and the single 401 adds a single post.
    CloudBoard plain(executor, optionsFor(bare, &reports));
    co_await cloud.set("opAnswers", once401);
    EXPECT_EQ(co_await failureOf(plain, "echo", Json::array()), "auth: signed out — sign in again");
    EXPECT_EQ((co_await cloud.log())["ops"].size(), 5u);
    co_await plain.close();
    co_await board.close();
}
TEST(CloudBoardRequests, A401IsRepeatedOnceAfterARefreshAndASecondFails) { runBody(a401IsRetriedOnceAfterARefresh); }

// Gives the board one scripted answer at a time and compares the failure text that comes out, with
// "" standing for success.
asio::awaitable<void> answersAreReadByTheirErrorText() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    struct Case {
        int status;
        Json body;
        std::string failure;
    };
    // An `error` key makes the answer a failure whatever the status, even next to a value or when
    // it is null. The text is the message, then the code when the message is empty, or the error
    // itself when it is a plain string; with no text at all, the status is named. A 204 with an
    // empty body succeeds, while a 500 with the same body fails.
    const Case cases[] = {
        {200, Json{{"value", 1}, {"error", Json{{"message", "half done"}}}}, "half done"},
        {200, Json{{"error", Json{{"message", ""}, {"code", "E_LOCKED"}}}}, "E_LOCKED"},
        {400, Json{{"error", "plain words"}}, "plain words"},
        {500, Json::object(), "the board answered 500"},
        {201, Json{{"error", nullptr}}, "the board answered 201"},
        {204, Json::object(), ""},
        {200, Json{{"value", Json{{"a", 1}}}}, ""},
    };
    for (const auto& c : cases) {
        // Names the body under test in a failure's output, since the checks of all cases share one
        // line.
        SCOPED_TRACE(dumpCompact(c.body));
        const Json answers = Json::array({Json{{"status", c.status}, {"body", c.body}}});
        co_await cloud.set("opAnswers", answers);
        EXPECT_EQ(co_await failureOf(board, "echo", Json::array()), c.failure);
    }
    co_await board.close();
}
TEST(CloudBoardRequests, AnAnswerWithAnErrorKeyFailsWithItsText) { runBody(answersAreReadByTheirErrorText); }

// Sends five requests whose order matters: the board header depends on the requests before it. The
// first goes out before any board was named, the second names "work", and the later ones show that
// the name is kept.
asio::awaitable<void> requestsTravelEncodedWithTheBoardHeader() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    // Answered 404 by the stand-in: what matters is what it saw.
    const Json patch = Json::array({"t1", Json{{"title", "x"}}, nullptr, nullptr});
    const Json work = Json::array({"work"});
    const Json seven = Json::array({7});
    // `failureOf` is used for swallowing the failure: a bare `invoke` would throw out of the test
    // at the first 404.
    co_await failureOf(board, "tasks:patch", patch);
    co_await failureOf(board, "messages:board", work);
    co_await failureOf(board, "tasks:load", Json::array());
    co_await failureOf(board, "messages:board", seven);
    co_await failureOf(board, "a b/c?", Json::array());
    auto ops = (co_await cloud.log())["ops"];
    CO_ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0]["path"], "/api/ops/tasks%3Apatch");
    EXPECT_EQ(ops[0]["op"], "tasks:patch");
    // Four arguments were given, the last two null: those are dropped and the first two travel
    // under "args".
    EXPECT_EQ(ops[0]["body"], (Json{{"args", Json::array({"t1", Json{{"title", "x"}}})}}));
    EXPECT_EQ(ops[0]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(ops[0]["headers"].contains("x-velka-board"));
    // The naming request carries the header itself; it does not start with the request after it.
    EXPECT_EQ(ops[1]["headers"]["x-velka-board"], "work");
    EXPECT_EQ(ops[2]["headers"]["x-velka-board"], "work");
    EXPECT_EQ(ops[3]["headers"]["x-velka-board"], "work");  // not a text: the header stays
    // Space, slash and question mark are encoded too, so the name stays one path segment and
    // cannot begin a query.
    EXPECT_EQ(ops[4]["path"], "/api/ops/a%20b%2Fc%3F");
    co_await board.close();
}
TEST(CloudBoardRequests, TheRequestNameIsPercentEncodedAndTheBoardHeaderFollowsMessagesBoard) {
    runBody(requestsTravelEncodedWithTheBoardHeader);
}

// Sets a limit of 400 ms against answers delayed by 5000 ms, so both a request and a sign-in have
// to end by the limit and not by an answer.
asio::awaitable<void> aSilentCloudEndsEachExchangeAtItsLimit() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    const CloudReach quick{.limit = std::chrono::milliseconds(400)};
    // This sign-in comes before the delay is set, so it gets its answer. It also hands the session
    // the short limit, which the board's options do not mention.
    auto session = co_await CloudSession::signIn(cloud.base(), "ada", "correct horse", {}, quick);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    co_await cloud.set("delayMs", 5000);
    // The two texts differ: a request speaks of the board at the address, a sign-in of the address
    // alone.
    EXPECT_EQ(co_await failureOf(board, "echo", Json::array()), "no answer from the board at " + cloud.base());
    std::string failure;
    try {
        // Should this sign-in succeed after all, `failure` stays empty and the comparison below
        // fails.
        co_await CloudSession::signIn(cloud.base(), "ada", "correct horse", {}, quick);
    } catch (const BoardException& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "no answer from " + cloud.base());
    co_await board.close();
}
TEST(CloudBoardRequests, ASilentCloudEndsEachExchangeAtItsTimeLimit) { runBody(aSilentCloudEndsEachExchangeAtItsLimit); }

asio::awaitable<void> eventsSayHelloSubscribeAndArrive() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    std::vector<Json> heard;
    // Subscribed right after construction, before any welcome, so the listener has to be kept and
    // its topics sent once the link stands. The returned handle is not kept, and the listener is
    // still expected to hear events.
    board.subscribe({"board:changed", "board:installs"}, [&heard](const std::string& topic, const Json& payload) {
        heard.push_back(Json{{"topic", topic}, {"payload", payload}});
    });
    co_await until([&reports] { return reports.has(ConnectionState::connected); }, "the welcome");
    auto log = co_await cloud.log();
    // Exactly one hello: the link came up at the first attempt, without a reconnect.
    CO_ASSERT_EQ(log["hellos"].size(), 1u);
    EXPECT_EQ(log["hellos"][0], (Json{{"t", "hello"},
                                      {"client", Json{{"machineId", "desk"}, {"name", "Desk"}, {"platform", "windows"},
                                                      {"token", session->accessToken()}}}}));
    EXPECT_EQ(reports.states.front(), ConnectionState::connecting);
    // The subscription goes out after the welcome; an event is only sent once it has.
    for (int i = 0; i < 2000 && (co_await cloud.log())["subs"].empty(); ++i) co_await pause(10ms);
    const Json topics = Json::array({"board:changed", "board:installs"});
    EXPECT_EQ((co_await cloud.log())["subs"][0]["topics"], topics);
    const Json progress{{"machine", "desk"}, {"percent", 40}};
    const Json family{{"family", "tasks"}};
    EXPECT_EQ(co_await cloud.event("board:installs", progress), 1);
    // Sent between the two subscribed topics on purpose: were it delivered, it would take the
    // place of `heard[1]`, and the payload check below would fail.
    EXPECT_EQ(co_await cloud.event("board:other", Json()), 1);
    EXPECT_EQ(co_await cloud.event("board:changed", family), 1);
    co_await until([&heard] { return heard.size() == 2; }, "two events");
    EXPECT_EQ(heard[0]["topic"], "board:installs");
    EXPECT_EQ(heard[1]["payload"], (Json{{"family", "tasks"}}));
    EXPECT_TRUE(reports.refusals.empty());
    // `heard` is declared after the board and so destroyed before it; the awaited close ends the
    // events while it still exists.
    co_await board.close();
}
TEST(CloudBoardEvents, SaysHelloWithTheAccessTokenAndDeliversEvents) { runBody(eventsSayHelloSubscribeAndArrive); }

// Follows three hellos: the first is refused and answered by a refresh without a report, the
// second is refused and reported, the third is welcomed.
asio::awaitable<void> aFirstRefusalRefreshesAndASecondIsReported() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    // Set before the board exists, because the board starts opening its link as soon as it is
    // made.
    co_await cloud.set("refuseHellos", 2);
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    co_await until([&reports] { return !reports.refusals.empty(); }, "a refusal");
    auto log = co_await cloud.log();
    // By the time of the first report the cloud has already refused twice, so the first refusal
    // was kept from the listener.
    EXPECT_EQ(log["refusals"], 2);
    EXPECT_EQ(log["grants"].size(), 2u);  // the sign-in and the one refresh after the first refusal
    EXPECT_EQ(reports.refusals, std::vector<std::string>{"this session is not allowed in"});
    // The reconnect loop goes on, and the third hello is welcomed with the refreshed token.
    co_await until([&reports] { return reports.has(ConnectionState::connected); }, "the welcome");
    log = co_await cloud.log();
    EXPECT_EQ(log["hellos"].back()["client"]["token"], session->accessToken());
    // Still one report after the welcome: the refusal handled by the refresh is not reported late.
    EXPECT_EQ(reports.refusals.size(), 1u);
    co_await board.close();
}
TEST(CloudBoardEvents, TheFirstRefusalBeforeTheWelcomeRefreshesAndTheSecondIsReported) {
    runBody(aFirstRefusalRefreshesAndASecondIsReported);
}

// Covers two links that must not be opened: one without a token and one whose address is not
// encrypted.
asio::awaitable<void> withoutTokensTheLinkIsRefusedAndRetried() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    Reports reports;
    CloudBoard board(executor, optionsFor(CloudSession::make(cloud.base()), &reports));
    // Waits for two refusals, not one, because the second shows that the link was tried again
    // after the first.
    co_await until([&reports] { return reports.refusals.size() >= 2; }, "two refusals");
    EXPECT_EQ(reports.refusals[0], "signed out — sign in again");
    EXPECT_TRUE(reports.has(ConnectionState::lost));
    // No hello reached the cloud, so the refusal came from the client itself.
    EXPECT_TRUE((co_await cloud.log())["hellos"].empty());
    co_await board.close();

    // A cloud address that would carry the token unencrypted is never opened.
    Reports far;
    // This session has both tokens, so the refusal can only be about the address and not about a
    // missing sign-in.
    CloudBoard cleartext(executor, optionsFor(CloudSession::make("http://cloud.example.com", "a", "r"), &far));
    co_await until([&far] { return !far.refusals.empty(); }, "the refusal");
    EXPECT_EQ(far.refusals[0],
              "the cloud at http://cloud.example.com would receive passwords and tokens unencrypted; only an https address is used");
    co_await cleartext.close();
}
TEST(CloudBoardEvents, WithoutATokenTheRefusalIsReportedAndTheLinkRetried) {
    runBody(withoutTokensTheLinkIsRefusedAndRetried);
}

asio::awaitable<void> pingsFollowTheWelcome() {
    auto executor = co_await asio::this_coro::executor;
    CloudStandIn cloud;
    auto session = co_await signedIn(cloud);
    Reports reports;
    auto options = optionsFor(session, &reports);
    options.timings.pingEvery = 150ms;
    CloudBoard board(executor, options);
    Json pings;
    // Polls for up to 2000 rounds of at least 10 ms, some 20 seconds, and stops as soon as four
    // pings are logged.
    for (int i = 0; i < 2000; ++i) {
        pings = (co_await cloud.log())["pings"];
        if (pings.size() >= 4) break;
        co_await pause(10ms);
    }
    CO_ASSERT_GE(pings.size(), 4u);
    // No more often than the interval (the stand-in's clock, in seconds, at arrival): n pings
    // span at least n - 2 whole intervals, one interval left for a busy machine delivering one
    // ping late and the next on time.
    const double span = pings.back().get<double>() - pings.front().get<double>();
    // With four pings, the first and the last must lie at least two intervals apart, 0.3 s.
    EXPECT_GE(span, 0.15 * static_cast<double>(pings.size() - 2)) << pings.dump();
    // Taken before the close, so that a reconnect after it would show as a higher count.
    const auto hellos = (co_await cloud.log())["hellos"].size();
    co_await board.close();
    // Once the stand-in has seen the socket end: no ping came after it, and no new hello.
    Json seen;
    for (int i = 0; i < 3000; ++i) {
        seen = co_await cloud.log();
        if (!seen["closes"].empty()) break;
        co_await pause(10ms);
    }
    CO_ASSERT_EQ(seen["closes"].size(), 1u);
    for (const auto& ping : seen["pings"]) EXPECT_LE(ping.get<double>(), seen["closes"][0].get<double>());
    EXPECT_EQ(seen["hellos"].size(), hellos);
}
TEST(CloudBoardEvents, APingGoesOutAtEachIntervalAfterTheWelcomeUntilClosed) { runBody(pingsFollowTheWelcome); }

// Signs in twice to a cloud whose certificate comes from a test authority: first without trusting
// that authority, which must fail, then trusting it. The success is therefore owed to the trust
// given and not to a missing check.
asio::awaitable<void> overTlsWithTheCloudsCertificate() {
    auto executor = co_await asio::this_coro::executor;
    testing::TempFolder folder;
    const auto authority = testing::TestAuthority::make("cloud test authority");
    testing::writeFile(folder / "cert.pem", authority.certificatePem);
    testing::writeFile(folder / "key.pem", authority.keyPem);
    auto trust = net::Authorities::load({authority.authorityPem});
    CloudStandIn cloud({"--cert", folder / "cert.pem", "--key", folder / "key.pem"}, trust);
    // Searching backwards from position 0 can match at the start alone, so this tests for the
    // prefix.
    EXPECT_EQ(cloud.base().rfind("https://", 0), 0u);

    // Not trusted: the certificate is the reason.
    auto failure = std::string();
    try {
        co_await CloudSession::signIn(cloud.base(), "ada", "correct horse");
    } catch (const BoardException& error) {
        failure = error.what();
    }
    // Looks for a part of the text, because the address stands in front of it and more may follow.
    EXPECT_NE(failure.find("could not be reached: its certificate could not be trusted"), std::string::npos) << failure;

    // The trust is handed over with the sign-in and not in the board's options, so the requests
    // and the events socket below both get it through the session.
    auto session = co_await CloudSession::signIn(cloud.base(), "ada", "correct horse", {}, CloudReach{.trust = trust});
    // The events address follows from the base: https becomes wss, while host and port stay.
    EXPECT_EQ(session->eventsUri(), "wss://127.0.0.1:" + std::to_string(cloud.port()) + "/api/events");
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    const Json secure = Json::array({"secure"});
    EXPECT_EQ(co_await board.invoke("echo", secure), secure);
    co_await until([&reports] { return reports.has(ConnectionState::connected); }, "the welcome over wss");
    co_await board.close();
}
TEST(CloudBoardTls, RequestsAndEventsGoOverHttpsAndWss) { runBody(overTlsWithTheCloudsCertificate); }

asio::awaitable<void> reachesARealEngineThroughTheCloud() {
    auto executor = co_await asio::this_coro::executor;
    testing::TempFolder folder;
    // Port 0 lets the system choose a free port, which `portOf` then finds out. Data and home lie
    // in the temporary folder, apart from the user's own files.
    testing::Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"},
                          {{"VELKA_MACHINE_ID", "desk"},
                           {"HOME", folder / "home"},
                           {"PATH", "/usr/bin:/bin"},
                           {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                           {"TZ", "UTC"}});
    const auto port = testing::portOf(engine);
    // Stops here with the engine's error output, since without a port every later step would fail
    // for a less telling reason.
    if (port.empty()) throw std::runtime_error("the engine did not start: " + engine.soFar().err);
    // The engine admits its own machine at once: the cloud's requests and this client say "desk".
    CloudStandIn cloud({"--board", "ws://127.0.0.1:" + port, "--machine", "desk"});
    auto session = co_await signedIn(cloud);
    Reports reports;
    CloudBoard board(executor, optionsFor(session, &reports));
    std::vector<Json> changes;
    board.subscribe({"board:changed"}, [&changes](const std::string&, const Json& payload) { changes.push_back(payload); });
    co_await until([&reports] { return reports.has(ConnectionState::connected); }, "the welcome from the engine");
    // The engine has the subscription once it answers a request sent after it.
    for (int i = 0; i < 2000 && (co_await cloud.log())["subs"].empty(); ++i) co_await pause(10ms);

    const Json task{{"id", "t101"}, {"number", "TASK-101"}, {"title", "Count the mail"},
                    {"categoryId", "work"}, {"columnId", "done"}};
    const Json created = Json::array({task});
    co_await board.invoke("tasks:create", created);
    auto tasks = co_await board.invoke("tasks:load", Json::array());
    CO_ASSERT_TRUE(tasks.is_array());
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const Json& t) { return t.value("title", "") == "Count the mail"; }));
    // The change travels over the events socket and the answers over separate requests, so it may
    // arrive after them and has to be waited for.
    co_await until([&changes] {
        return std::any_of(changes.begin(), changes.end(), [](const Json& c) { return c.value("family", "") == "tasks"; });
    }, "the board's change of its tasks");
    // The engine does not know this name; its failure text must come through the cloud unchanged.
    EXPECT_EQ(co_await failureOf(board, "no:such", Json::array()), "no handler for no:such");
    // Only the cloud answers the setup; the engine behind it never sees that request.
    const auto setup = co_await board.invoke("setup:status", Json::array());
    EXPECT_EQ(setup, (Json{{"needed", true}, {"steps", Json::array()}}));
    co_await board.close();

    // A worker joins the same board at the cloud's workers socket.
    Reports workerReports;
    RemoteOptions worker;
    worker.address = "ws://127.0.0.1:" + std::to_string(cloud.port()) + "/api/workers";
    // The same machine as the engine's own, so the worker is admitted at once too.
    worker.machineId = "desk";
    worker.name = "Desk";
    worker.platform = "linux";
    worker.timings.reconnectStep = 10ms;
    RemoteBoard joined(executor, worker);
    // Sent straight after construction without waiting for a state: `invoke` itself waits for the
    // welcome.
    const auto seen = co_await joined.invoke("tasks:load", Json::array());
    // The task was created through the cloud's requests, so finding it here shows that both
    // clients reach the same board.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Json& t) { return t.value("id", "") == "t101"; }));
    co_await joined.close();
}
TEST(CloudBoardOnTheEngine, RequestsAndBoardChangesPassThroughTheCloud) { runBody(reachesARealEngineThroughTheCloud); }

}  // namespace cloud_board_test
}  // namespace velka
