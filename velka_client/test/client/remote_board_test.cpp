// The network board client against a board written for these tests, over real sockets on the
// loopback address, with its waits shortened.
#include "client/remote_board.hpp"

#include "fake_board.hpp"
#include "reserved_port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velka {
namespace remote_board_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeBoard;

// Runs one test body as a coroutine on its own event loop; a body that hangs fails after five
// minutes of silence instead of hanging the run.
void runOnLoop(asio::awaitable<void> (*body)()) {
    // The body advances only inside the run_one_for calls below, on the calling thread, so the
    // body and the callbacks run on this loop never overlap.
    asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    // The callback receives the exception that ended the body, or null when it returned normally.
    // Both cases set finished, so a false value afterwards means the body is still suspended
    // somewhere.
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    // run_one_for runs at most one handler and gives 0 when 300 s pass without one or the loop is
    // out of work. The limit starts afresh with each handler, so it bounds silence, not the length
    // of a test: a body polling in until keeps it alive, and until's own deadline ends that case.
    while (!finished && io.run_one_for(300s) > 0) {
    }
    ASSERT_TRUE(finished) << "the test did not finish";
    if (failure) {
        // Turns what the body threw into a test failure with its text, such as "never happened: a
        // hello" from until.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
}

// The timer lives in the coroutine's frame, so other handlers on the loop keep running during the
// wait; a blocking sleep would stop the client and the fake board as well.
asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(length);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits until the condition holds; fails after two minutes, many times what any of these
// events takes on a busy machine (a message of many MiB included).
asio::awaitable<void> until(std::function<bool()> condition, std::string what) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The condition is checked before the deadline, so one that already holds returns without
    // suspending, and one that came true during the last pause still counts. The references it
    // captures must stay valid until the wait ends, which holds when the caller awaits this call
    // directly.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never happened: " + what);
        co_await pause(5ms);
    }
}

// Reconnects quickly; the waits that must not run out in a test (reaching the board, a
// request waiting for the link) are far longer than a busy machine needs.
RemoteTimings quick() {
    // Fields not set here keep the defaults of RemoteTimings. Tests that need another wait change
    // a copy and pass it to optionsFor.
    RemoteTimings timings;
    timings.reconnectStep = 10ms;
    timings.reconnectCap = 100ms;
    timings.linkWait = 60s;
    timings.openLimit = 60s;
    return timings;
}

// For the tests of the link wait itself: a request gives up after this when no board answers.
constexpr auto kShortLinkWait = 20ms;

// What a client reported: its states and refusals.
struct Reports {
    // States are kept in the order reported, repeats included, so a test can compare the whole
    // sequence or use count for one state.
    std::vector<ConnectionState> states;
    std::vector<std::string> refusals;
    int count(ConnectionState state) const { return static_cast<int>(std::count(states.begin(), states.end(), state)); }
};

// Both callbacks keep the raw pointer, so the Reports must outlive the client. The tests declare
// it before the RemoteBoard, which makes the client go first when the body ends.
RemoteOptions optionsFor(std::string address, Reports* reports, RemoteTimings timings = quick()) {
    RemoteOptions options;
    options.address = std::move(address);
    options.machineId = "w1";
    options.name = "Worker one";
    options.platform = "win32";
    options.token = "key";
    options.onState = [reports](ConnectionState state) { reports->states.push_back(state); };
    options.onRefused = [reports](std::string text) { reports->refusals.push_back(std::move(text)); };
    options.timings = timings;
    return options;
}

// A request run as its own task, its outcome kept.
struct Outcome {
    // Set after the value or the failure text is stored, so once it is true the other two fields
    // are final. The value stays empty when the request failed.
    bool done = false;
    std::optional<Json> value;
    std::string failure;
};

// The op and the arguments are taken by value because the coroutine may run after the caller's
// temporaries are gone. The client is only pointed to and must live until the request ends.
asio::awaitable<void> ask(RemoteBoard* client, std::string op, Json args, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->value = co_await client->invoke(std::move(op), std::move(args));
    } catch (const BoardException& error) {
        // Only a BoardException becomes an outcome. Another exception would leave done false and
        // be dropped by the detached spawn, and the waiting test would then fail at its deadline.
        outcome->failure = error.what();
    }
    outcome->done = true;
}

// Starts the request without waiting for it, so a test can hold several open at once. The task
// shares ownership of the outcome, which therefore stays valid even if the test body ends first.
// The test that expects ids 1, 2 and 3 relies on tasks starting in call order.
std::shared_ptr<Outcome> start(asio::any_io_executor executor, RemoteBoard& client, std::string op, Json args) {
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(executor, ask(&client, std::move(op), std::move(args), outcome), asio::detached);
    return outcome;
}

TEST(ReconnectWait, DoublesFromOneSecondAndStopsAtThirty) {
    // The wait is 500 ms times 2 to the power of the attempt: attempt 5 gives 16000, and attempt 6
    // would give 32000 but is held at 30000. Attempt 60 would overflow 64 bits if simply
    // multiplied out, and -1 counts as 0.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 500},    {1, 1000},   {2, 2000},   {3, 4000},
                                                           {4, 8000},   {5, 16000},  {6, 30000},  {7, 30000},
                                                           {8, 30000},  {60, 30000}, {-1, 500}};
    for (const auto& [attempt, millis] : cases) {
        // Adds the attempt number to a failure message, which would otherwise not tell the table's
        // rows apart.
        SCOPED_TRACE(attempt);
        EXPECT_EQ(reconnectWait(attempt).count(), millis);
    }
}

TEST(ConnectionStateText, NamesEachState) {
    EXPECT_EQ(toString(ConnectionState::connecting), "ConnectionState.connecting");
    EXPECT_EQ(connectionStateName(ConnectionState::connected), "connected");
    EXPECT_EQ(connectionStateName(ConnectionState::waiting), "waiting");
    EXPECT_EQ(connectionStateName(ConnectionState::lost), "lost");
}

asio::awaitable<void> requestsWaitForTheWelcomeAndGoInOrder() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    // The board records the hello but does not reply, which holds the link just before the welcome
    // while the subscription and the requests are made.
    board.onHello = FakeBoard::OnHello::silent;
    board.start();
    Reports reports;
    RemoteBoard client(executor, optionsFor(board.address(), &reports));
    client.subscribe({"board:changed"}, [](const std::string&, const Json&) {});
    // Trailing nulls are dropped from the arguments sent, while a null before a value stays to
    // keep positions: ["x",null,null] goes out as ["x"], but [null,"y"] goes out whole.
    auto first = start(executor, client, "a", Json::array({"x", nullptr, nullptr}));
    auto second = start(executor, client, "b", Json::array({nullptr, "y"}));
    auto third = start(executor, client, "c", Json::array());
    co_await until([&] { return !board.receivedOf("hello").empty(); }, "a hello");
    // Only the hello has gone out, although a subscription and three requests are already pending.
    EXPECT_EQ(board.received().size(), 1u);
    board.sendAll(Json{{"t", "welcome"}, {"board", "fake"}, {"seq", 0}, {"operations", Json::array()}});
    co_await until([&] { return first->done && second->done && third->done; }, "three answers");

    // The subscription precedes the requests made after it, and it has no "since" because no event
    // has been seen yet.
    const std::vector<Json> expected = {
        Json::parse(R"({"t":"hello","client":{"machineId":"w1","name":"Worker one","platform":"win32","token":"key"}})"),
        Json::parse(R"({"t":"sub","topics":["board:changed"]})"),
        Json::parse(R"({"t":"req","id":1,"op":"a","args":["x"]})"),
        Json::parse(R"({"t":"req","id":2,"op":"b","args":[null,"y"]})"),
        Json::parse(R"({"t":"req","id":3,"op":"c","args":[]})"),
    };
    EXPECT_EQ(board.received(), expected);
    // The fake board echoes the arguments by default, so the answer shows the shortened list, not
    // the one passed to start.
    EXPECT_EQ(first->value, Json::array({"x"}));
    EXPECT_EQ(second->value, Json::array({nullptr, "y"}));
    EXPECT_EQ(reports.states, (std::vector{ConnectionState::connecting, ConnectionState::connected}));
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, RequestsMadeBeforeTheWelcomeAreSentAfterItNumberedInCallOrder) {
    runOnLoop(requestsWaitForTheWelcomeAndGoInOrder);
}

asio::awaitable<void> aWaitingMachineKeepsItsRequest() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    board.onHello = FakeBoard::OnHello::wait;
    board.start();
    Reports reports;
    RemoteTimings shortWait = quick();
    shortWait.linkWait = kShortLinkWait;
    RemoteBoard client(executor, optionsFor(board.address(), &reports, shortWait));
    // The request is made only after the client has reported waiting, so its link wait begins
    // while the board is already holding the machine.
    co_await until([&] { return reports.count(ConnectionState::waiting) == 1; }, "the board's waiting");
    auto outcome = start(executor, client, "board:load", Json::array());
    // A board that never answers, asked with the same link wait just after: once that request
    // has given up, the first one's link wait has passed as well, on the same loop.
    FakeBoard silent(executor);
    silent.onHello = FakeBoard::OnHello::silent;
    silent.start();
    Reports unanswered;
    RemoteBoard other(executor, optionsFor(silent.address(), &unanswered, shortWait));
    auto givenUp = start(executor, other, "board:load", Json::array());
    co_await until([&] { return givenUp->done; }, "the unanswered request's end");
    EXPECT_TRUE(givenUp->failure.starts_with("no answer from the board")) << givenUp->failure;
    // The board keeps the machine waiting, so the request still waits.
    EXPECT_FALSE(outcome->done) << outcome->failure;
    // The request has not been sent early either: it is held on the client's side until the
    // welcome.
    EXPECT_TRUE(board.receivedOf("req").empty());
    co_await other.close();
    silent.stop();
    // The board's reply to the hello was "waiting", so the test sends the welcome itself, on the
    // same connection.
    board.sendAll(Json{{"t", "welcome"}, {"board", "fake"}, {"seq", 0}, {"operations", Json::array()}});
    co_await until([&] { return outcome->done; }, "the answer");
    EXPECT_EQ(outcome->failure, "");
    EXPECT_EQ(outcome->value, Json::array());
    // No lost state lies between waiting and connected, so the admission came over the first link.
    EXPECT_EQ(reports.states,
              (std::vector{ConnectionState::connecting, ConnectionState::waiting, ConnectionState::connected}));
    EXPECT_TRUE(reports.refusals.empty());
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, ARequestWaitsAsLongAsTheBoardKeepsTheMachineWaiting) { runOnLoop(aWaitingMachineKeepsItsRequest); }

asio::awaitable<void> noBoardNoAnswer() {
    auto executor = co_await asio::this_coro::executor;
    // Nothing is started on this port until board.start(port) below, so the first attempts to open
    // the link fail.
    const auto port = testing::reservedPort();
    const std::string address = "ws://127.0.0.1:" + std::to_string(port);
    Reports reports;
    RemoteTimings shortWait = quick();
    shortWait.linkWait = kShortLinkWait;
    RemoteBoard client(executor, optionsFor(address, &reports, shortWait));
    auto outcome = start(executor, client, "board:load", Json::array());
    co_await until([&] { return outcome->done; }, "the failure");
    EXPECT_EQ(outcome->failure, "no answer from the board at " + address +
                                    ". It may be switched off, or something between the two machines is refusing "
                                    "the connection.");
    // A second loss means that the client tried again by itself after the first failure.
    co_await until([&] { return reports.count(ConnectionState::lost) >= 2; }, "a second lost link");
    EXPECT_EQ(reports.states.front(), ConnectionState::connecting);

    // The reconnect loop goes on: a board that appears later is reached without being asked.
    FakeBoard board(executor);
    board.start(port);
    co_await until([&] { return reports.count(ConnectionState::connected) == 1; }, "the link");
    auto later = start(executor, client, "echo", Json::array({1}));
    co_await until([&] { return later->done; }, "the answer");
    EXPECT_EQ(later->value, Json::array({1}));
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, ARequestFailsWhenNoBoardAnswersAndTheClientKeepsTrying) { runOnLoop(noBoardNoAnswer); }

asio::awaitable<void> restartedBoardGetsTheSubscriptionsAgain() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    // A "hang" request is left unanswered so that it is still in flight when the board stops;
    // other requests are echoed.
    board.answer = [](const std::string& op, const Json& args) -> std::optional<Json> {
        if (op == "hang") return std::nullopt;
        return args;
    };
    const auto port = board.start();
    Reports reports;
    RemoteBoard client(executor, optionsFor(board.address(), &reports));
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The call gives back a function that ends the subscription. The second subscription's is
    // dropped, and that listener still hears events to the end of the test.
    auto endFirst = client.subscribe({"board:changed"}, [&](const std::string& topic, const Json&) { first.push_back(topic); });
    client.subscribe({"board:changed", "board:runs"},
                     [&](const std::string& topic, const Json& payload) { second.push_back(topic + payload.dump()); });
    co_await until([&] { return reports.count(ConnectionState::connected) == 1; }, "the link");

    // Messages that are not frames, or frames with a field of the wrong type, change nothing.
    board.sendAllText("not json");
    board.sendAllText(R"({"t":"welcome","board":5})");
    // Events carry a sequence number. The one numbered 6 comes after 7, on a topic nobody
    // subscribed to, so the highest number and the last one sent differ.
    board.sendAll(Json{{"t", "ev"}, {"topic", "board:changed"}, {"seq", 5}, {"at", ""}, {"payload", {{"op", "x"}}}});
    board.sendAll(Json{{"t", "ev"}, {"topic", "board:runs"}, {"seq", 7}, {"at", ""}, {"payload", 1}});
    board.sendAll(Json{{"t", "ev"}, {"topic", "board:other"}, {"seq", 6}, {"at", ""}, {"payload", 2}});
    co_await until([&] { return second.size() == 2; }, "two events");
    EXPECT_EQ(first, std::vector<std::string>{"board:changed"});
    // Each entry is the topic followed by the payload's JSON text, so payload 1 on "board:runs"
    // becomes "board:runs1".
    EXPECT_EQ(second, (std::vector<std::string>{R"(board:changed{"op":"x"})", "board:runs1"}));

    auto hanging = start(executor, client, "hang", Json::array());
    // The request must have reached the board before the stop; one still waiting for a link would
    // not fail as "mid-request".
    co_await until([&] { return board.receivedOf("req").size() == 1; }, "the request sent");
    board.stop();
    co_await until([&] { return hanging->done; }, "the failure");
    EXPECT_EQ(hanging->failure, "the connection to the board went away mid-request");

    // The same port is used because the client keeps the address it was given at the start.
    board.start(port);
    co_await until([&] { return reports.count(ConnectionState::connected) == 2; }, "the second link");
    // The client subscribes once it is welcomed, so its frame may reach the board after the
    // client reported the link.
    co_await until([&] { return board.receivedOf("sub").size() >= 2; }, "the subscription sent again");
    // The board keeps its record across a restart, so entry 0 belongs to the first link and entry
    // 1 to the second.
    const auto subs = board.receivedOf("sub");
    if (subs.size() != 2) throw std::runtime_error("expected two subscriptions, got " + std::to_string(subs.size()));
    // The topics of both listeners are merged without repeats, and "since" is 7, not the 6 that
    // was sent after it.
    EXPECT_EQ(subs[1], Json::parse(R"({"t":"sub","topics":["board:changed","board:runs"],"since":7})"));
    // The subscription is the last frame received, so the request that failed with the old link
    // was not sent again.
    EXPECT_EQ(board.received().back(), subs[1]);

    // An ended subscription hears nothing more; the other still hears.
    endFirst();
    board.sendAll(Json{{"t", "ev"}, {"topic", "board:changed"}, {"seq", 8}, {"at", ""}, {"payload", 3}});
    co_await until([&] { return second.size() == 3; }, "the third event");
    EXPECT_EQ(first.size(), 1u);
    // At least one and not exactly one, because tries made while the board was down can add losses
    // of their own.
    EXPECT_GE(reports.count(ConnectionState::lost), 1);
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, ReconnectsToABoardStartedAgainAndSubscribesSinceTheLastEvent) {
    runOnLoop(restartedBoardGetsTheSubscriptionsAgain);
}

asio::awaitable<void> refusalsAreReported() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    board.onHello = FakeBoard::OnHello::refuse;
    board.start();
    Reports reports;
    RemoteBoard client(executor, optionsFor(board.address(), &reports));
    co_await until([&] { return !reports.refusals.empty(); }, "the refusal");
    EXPECT_EQ(reports.refusals, std::vector<std::string>{"this board did not let you in"});
    // In this mode the board sends "waiting" and then an error, so the refusal arrives while
    // admission is pending.
    EXPECT_EQ(reports.count(ConnectionState::waiting), 1);
    co_await client.close();
    const auto reported = reports.states.size();
    // 100 ms is the reconnect cap set in quick, which gives a client that was still reconnecting
    // time to report another state.
    co_await pause(100ms);
    EXPECT_EQ(reports.states.size(), reported) << "a closed client reports nothing further";
    board.stop();

    // After the welcome, with no admission pending, an error frame is not a refusal.
    FakeBoard open(executor);
    open.start();
    Reports welcomed;
    RemoteBoard other(executor, optionsFor(open.address(), &welcomed));
    co_await until([&] { return welcomed.count(ConnectionState::connected) == 1; }, "the link");
    open.sendAll(Json{{"t", "error"}, {"error", "that message was not a frame"}});
    // Frames on one connection arrive in order, so once this later answer is in, the error frame
    // before it has been read too. Checking the refusals without this round trip could pass merely
    // by being early.
    auto outcome = start(executor, other, "echo", Json::array({2}));
    co_await until([&] { return outcome->done; }, "the answer");
    EXPECT_TRUE(welcomed.refusals.empty());
    co_await other.close();
    open.stop();
}

TEST(RemoteBoard, ARefusalBeforeTheWelcomeIsReportedAndAnErrorAfterItIsNot) { runOnLoop(refusalsAreReported); }

asio::awaitable<void> closingFailsWhatIsInFlight() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    board.answer = [](const std::string&, const Json&) -> std::optional<Json> { return std::nullopt; };
    board.start();
    Reports reports;
    RemoteBoard client(executor, optionsFor(board.address(), &reports));
    auto sent = start(executor, client, "hang", Json::array());
    // Waiting until the board has the request makes close meet one that is in flight, not one
    // still waiting for the link.
    co_await until([&] { return board.receivedOf("req").size() == 1; }, "the request sent");
    co_await client.close();
    co_await until([&] { return sent->done; }, "the failure");
    EXPECT_EQ(sent->failure, "the board was closed");
    // A request made after close fails with the same text and does not wait for the 60 s link
    // wait.
    auto after = start(executor, client, "echo", Json::array());
    co_await until([&] { return after->done; }, "the failure");
    EXPECT_EQ(after->failure, "the board was closed");
    board.stop();
}

TEST(RemoteBoard, ClosingFailsPendingRequestsAndEveryLaterOne) { runOnLoop(closingFailsWhatIsInFlight); }

asio::awaitable<void> readsAnAnswerOfManyMebibytes() {
    auto executor = co_await asio::this_coro::executor;
    FakeBoard board(executor);
    // Above the library's default limit of 16 MiB, as a read of mirrored files can be.
    const std::string big(21 * 1024 * 1024, 'a');
    board.answer = [&big](const std::string&, const Json&) -> std::optional<Json> { return big; };
    board.start();
    Reports reports;
    RemoteBoard client(executor, optionsFor(board.address(), &reports));
    auto outcome = start(executor, client, "mirror:read", Json::array());
    co_await until([&] { return outcome->done; }, "the answer");
    EXPECT_EQ(outcome->failure, "");
    // Reading the value as a string reference below needs a string, so anything else ends the test
    // here with a clear message.
    if (!outcome->value || !outcome->value->is_string()) throw std::runtime_error("the answer is not text");
    EXPECT_EQ(outcome->value->get_ref<const std::string&>().size(), big.size());
    // No loss means the whole answer came over the first connection; a message over the reader's
    // limit would have ended it.
    EXPECT_EQ(reports.count(ConnectionState::lost), 0);
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, ReadsAnAnswerAboveSixteenMebibytes) { runOnLoop(readsAnAnswerOfManyMebibytes); }

asio::awaitable<void> retryNowOnlyCutsAPendingWait() {
    auto executor = co_await asio::this_coro::executor;
    const auto port = testing::reservedPort();
    Reports reports;
    RemoteTimings slow = quick();
    // Waits this long leave the client idle between attempts, so the test can start the board and
    // call retryNow while a wait is pending.
    slow.reconnectStep = 20s;
    slow.reconnectCap = 30s;
    RemoteBoard client(executor, optionsFor("ws://127.0.0.1:" + std::to_string(port), &reports, slow));
    co_await until([&] { return reports.count(ConnectionState::lost) == 1; }, "the first loss");
    FakeBoard board(executor);
    board.start(port);
    client.retryNow();
    co_await until([&] { return reports.count(ConnectionState::connected) == 1; }, "the link");
    EXPECT_EQ(board.connectionsMade(), 1);
    // The link is up now, so there is no wait to cut, and this call must neither open a second
    // connection nor drop the first.
    client.retryNow();
    co_await pause(100ms);
    EXPECT_EQ(board.connectionsMade(), 1);
    // One attempt failed before the board was started and one succeeded after retryNow.
    EXPECT_EQ(reports.count(ConnectionState::connecting), 2);
    co_await client.close();
    board.stop();
}

TEST(RemoteBoard, RetryNowOpensAtOnceOnlyWhileAWaitIsPending) { runOnLoop(retryNowOnlyCutsAPendingWait); }

asio::awaitable<void> anAddressThatIsNoWebSocketIsRetried() {
    auto executor = co_await asio::this_coro::executor;
    Reports reports;
    // The scheme is not a WebSocket one. The client still reports connecting and then lost, and
    // two losses show that it keeps retrying such an address as it would an unreachable board.
    RemoteBoard client(executor, optionsFor("http://127.0.0.1:1", &reports));
    co_await until([&] { return reports.count(ConnectionState::lost) >= 2; }, "two losses");
    EXPECT_EQ(reports.states.front(), ConnectionState::connecting);
    co_await client.close();
}

TEST(RemoteBoard, AnAddressThatCannotBeOpenedCountsAsALostLink) { runOnLoop(anAddressThatIsNoWebSocketIsRetried); }

}  // namespace remote_board_test
}  // namespace velka
