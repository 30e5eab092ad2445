// Which board the application works with: the address rules, the decision at start, the
// remembered board, the actions of a bot client, the worker's retries and the link's state.
#include "state/connection.hpp"

#include "state/future_coroutine.hpp"

#include "api/app_board_client.hpp"

#include "fake_board_client.hpp"
#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {
namespace connection_test {

using namespace std::chrono_literals;
using testing::failureText;
using testing::kDeadlineMs;
using testing::StateWorld;

// The board decided by a new root scope.
std::optional<BoardAddress> decided(Scope& scope) {
    // There are two levels of optional here: the outer is empty when the decision failed, the
    // inner when it was decided that there is no board. A failure is reported by the check, so it
    // cannot pass for a decision of no board.
    auto outcome = testing::outcomeOf(scope.notifier(boardAddressProvider).future());
    EXPECT_EQ(outcome.failure, "");
    return outcome.value ? *outcome.value : std::nullopt;
}

// A settled decision, as an async value or an outcome holds it.
std::optional<std::optional<BoardAddress>> settledAs(std::optional<BoardAddress> board) {
    // Building in place fills the outer optional even when the inner one is empty. So
    // settledAs(std::nullopt) means "decided, no board", while a bare std::nullopt would mean that
    // nothing has been decided.
    return std::optional<std::optional<BoardAddress>>(std::in_place, std::move(board));
}

// Storing may fail, and the check reports that here, rather than leaving a test to stumble over a
// missing board later.
void remember(StateWorld& world, const BoardAddress& board) {
    EXPECT_EQ(failureText(rememberBoard(*world.tokens, board)), "");
}

// This is also the shape the application gives a board it knows only by address: kind lan and an
// empty token.
BoardAddress lan(std::string address, std::string name, std::string token = "") {
    return BoardAddress{.address = std::move(address),
                        .boardName = std::move(name),
                        .token = std::move(token),
                        .mode = BoardMode::member,
                        .kind = BoardKind::lan};
}

TEST(BoardAddressNormalise, GivesABareHostTheSocketSchemeAndPortAndTurnsHttpIntoSockets) {
    // Blanks around the address go first. A bare host gets ws and port 8788, http becomes ws and
    // https becomes wss. The port is added to plain sockets only, and one already given stays.
    // Other schemes are left as they are, and a host with a space in it gets the scheme but no
    // port.
    const struct {
        std::string given;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"boardhost", "ws://boardhost:8788"},
        {" 10.0.0.5 ", "ws://10.0.0.5:8788"},
        {"http://boardhost", "ws://boardhost:8788"},
        {"ws://boardhost", "ws://boardhost:8788"},
        {"https://board.example", "wss://board.example"},
        {"http://boardhost:9000", "ws://boardhost:9000"},
        {"ws://boardhost:9000", "ws://boardhost:9000"},
        {"wss://board.example:444", "wss://board.example:444"},
        {"ftp://files.example", "ftp://files.example"},
        {"bad host", "ws://bad host"},
    };
    for (const auto& c : cases) EXPECT_EQ(BoardAddress::normalise(c.given), c.expected) << c.given;
}

TEST(BoardAddressRecord, CopiesKeepEverythingButTheNameAndAreAlwaysMembers) {
    // The copy asks for the mode own, yet the result equals a member board: copyWith takes the new
    // name and not the mode.
    const BoardAddress board = lan("ws://a:1", "A", "t").copyWith({.boardName = "B", .mode = BoardMode::own});
    EXPECT_EQ(board, lan("ws://a:1", "B", "t"));
    EXPECT_EQ(board.copyWith({}), board);
    EXPECT_EQ(BoardAddress::fromJson(board.toJson()), board);
    EXPECT_EQ(boardKindFromName("relay"), BoardKind::relay);
    // A kind that is not known, or is blank, reads as lan, so a stored record with an odd kind
    // still gives a usable board.
    EXPECT_EQ(boardKindFromName("satellite"), BoardKind::lan);
    EXPECT_EQ(boardKindFromName(""), BoardKind::lan);
}

// One case of the decision at start: what the machine holds, and what it decides.
struct StartCase {
    std::string name;
    // No value means that the environment says nothing. A text of blanks is a case of its own,
    // which has to end the same way.
    std::optional<std::string> environment;
    std::optional<BoardChoice> choice;
    std::optional<BoardAddress> remembered;
    std::string remembeKindText;  // written over the remembered kind when not empty
    // Only these bases get a cloud session in the test's world. A remembered cloud board counts
    // only if its own address is among them.
    std::vector<std::string> signedInBases;
    // An empty value stands for the sign-in screen: no board has been decided.
    std::optional<BoardAddress> expected;
    // Pairs of token and worker address, in the order the worker was started. Cases that leave
    // this empty also check that no worker starts.
    std::vector<std::pair<std::string, std::string>> workerStarts;
};

// The address may be a board's or the worker address of a cloud. In the second case worker and
// token matter too: the table has one such choice with both, which starts a worker, and one with
// neither, which starts nothing.
BoardChoice member(std::string address, std::string name = "", bool worker = false, std::string token = "") {
    return BoardChoice{.mode = BoardMode::member,
                       .address = std::move(address),
                       .boardName = std::move(name),
                       .worker = worker,
                       .token = std::move(token)};
}

// The first source that gives an answer wins. An own or hosted choice ends the search without a
// board even when one is remembered, while a worker's choice only starts the worker and leaves the
// board to the remembered one.
TEST(DecidingTheBoard, FollowsTheEnvironmentThenTheSavedChoiceThenTheRememberedBoard) {
    BoardAddress cloud{.address = "https://cloud.example", .boardName = "cloud.example", .kind = BoardKind::cloud};
    BoardAddress relay = lan("ws://boardhost:8788", "Remembered", "tok");
    relay.kind = BoardKind::relay;
    const std::vector<StartCase> cases = {
        {.name = "the environment wins over everything",
         .environment = "boardhost",
         .choice = member("ws://elsewhere:1", "Else"),
         .remembered = relay,
         .expected = lan("ws://boardhost:8788", "from the environment")},
        {.name = "a board of this machine in the environment is named after the machine",
         .environment = "127.0.0.1:8790",
         .expected = lan("ws://127.0.0.1:8790", "Desk")},
        {.name = "localhost in the environment is this machine too",
         .environment = "ws://localhost:8788",
         .expected = lan("ws://localhost:8788", "Desk")},
        {.name = "a blank environment counts as none", .environment = "  ", .remembered = relay, .expected = relay},
        {.name = "an own board shows the sign-in screen",
         .choice = BoardChoice{.mode = BoardMode::own},
         .remembered = relay,
         .expected = std::nullopt},
        {.name = "a hosted board shows the sign-in screen",
         .choice = BoardChoice{.mode = BoardMode::host, .port = 8788},
         .remembered = relay,
         .expected = std::nullopt},
        {.name = "a bare host matches the remembered board normalised",
         .choice = member("boardhost", "Chosen"),
         .remembered = relay,
         .expected = relay.copyWith({.boardName = "Chosen"})},
        {.name = "a choice without a name keeps the remembered name",
         .choice = member("ws://boardhost:8788"),
         .remembered = relay,
         .expected = relay},
        {.name = "a choice nobody remembers is a network board without a token",
         .choice = member("otherhost", "Other"),
         .remembered = relay,
         .expected = lan("ws://otherhost:8788", "Other")},
        {.name = "a remembered cloud board counts with its sign-in",
         .remembered = cloud,
         .signedInBases = {"https://cloud.example"},
         .expected = cloud},
        {.name = "a remembered cloud board whose sign-in belongs elsewhere gives none",
         .remembered = cloud,
         .signedInBases = {"https://other.example"},
         .expected = std::nullopt},
        {.name = "a chosen cloud board needs its sign-in too",
         .choice = member("https://cloud.example", "Cloud"),
         .remembered = cloud,
         .expected = std::nullopt},
        {.name = "an unknown remembered kind reads as a network board",
         .remembered = relay,
         .remembeKindText = "satellite",
         .expected = lan("ws://boardhost:8788", "Remembered", "tok")},
        {.name = "nothing chosen and nothing remembered gives none", .expected = std::nullopt},
        {.name = "a bot client starts its worker and goes on with the remembered board",
         .choice = member("wss://cloud.example/api/workers", "cloud.example", true, "mt"),
         .remembered = cloud,
         .signedInBases = {"https://cloud.example"},
         .expected = cloud,
         .workerStarts = {{"mt", "wss://cloud.example/api/workers"}}},
        {.name = "a cloud worker without a token starts nothing",
         .choice = member("wss://cloud.example/api/workers", "cloud.example", false, ""),
         .remembered = relay,
         .expected = relay},
    };
    for (const auto& c : cases) {
        // Each case has a world of its own, so that no choice, remembered board or worker start
        // carries over from the case before.
        StateWorld world;
        world.machine.board = c.environment;
        if (c.choice) world.engine->saveChoice(*c.choice);
        if (c.remembered) remember(world, *c.remembered);
        // This comes after remember, which writes a kind itself and would replace the odd text.
        if (!c.remembeKindText.empty()) world.tokens->preferences().setValue("velka.board.kind", QString::fromStdString(c.remembeKindText));
        for (const auto& base : c.signedInBases) world.sessions[base] = CloudSession::make(base);
        // The scope comes last because the decision reads the environment, the choice, the
        // remembered board and the sessions that were set up above.
        auto scope = world.scope();
        EXPECT_EQ(decided(*scope), c.expected) << c.name;
        EXPECT_EQ(world.starts, c.workerStarts) << c.name;
    }
}

TEST(DecidingTheBoard, AChoiceThatCannotBeReadLeavesTheDecisionInErrorWithItsSentence) {
    StateWorld world;
    auto services = world.services();
    // The services are changed before the scope gets them, so the very first reading of the choice
    // already throws.
    services->savedChoice = []() -> std::optional<BoardChoice> {
        throw std::runtime_error("The board choice of this machine cannot be read.");
    };
    Scope scope;
    provideConnection(scope, services);
    auto decision = testing::outcomeOf(scope.notifier(boardAddressProvider).future());
    // The exception's own text becomes the failure, both of the future and of the provider's
    // state. It does not pass for a decision of no board, though there is no client in either
    // case.
    EXPECT_EQ(decision.failure, "The board choice of this machine cannot be read.");
    EXPECT_EQ(scope.read(boardAddressProvider).error, "The board choice of this machine cannot be read.");
    EXPECT_EQ(scope.read(boardApiProvider), nullptr);
}

TEST(RememberedBoard, KeepsTheTokenInSecureStorageOnlyAndTakesOverAnOlderVersionsToken) {
    StateWorld world;
    remember(world, lan("ws://a:1", "A", "secret-token"));
    auto& preferences = world.tokens->preferences();
    EXPECT_EQ(preferences.value("velka.board.url").toString(), "ws://a:1");
    EXPECT_EQ(preferences.value("velka.board.name").toString(), "A");
    EXPECT_EQ(preferences.value("velka.board.kind").toString(), "lan");
    // The token must not appear among the preferences, where address, name and kind are kept. It
    // is looked up in the secure storage instead.
    EXPECT_FALSE(preferences.contains("velka.board.token"));
    EXPECT_EQ(world.secrets->values["velka.board.token"], "secret-token");

    // An older version left its token in the preferences.
    world.secrets->values.clear();
    preferences.setValue("velka.board.token", "old-token");
    auto read = testing::outcomeOf(rememberedBoard(*world.tokens));
    ASSERT_TRUE(read.value && *read.value) << read.failure;
    EXPECT_EQ((*read.value)->token, "old-token");
    // The old entry may go a little after the read has settled, so its removal is waited for. Once
    // it is gone, the token has to be in the secure storage.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preferences.contains("velka.board.token"); }, kDeadlineMs));
    EXPECT_EQ(world.secrets->values["velka.board.token"], "old-token");

    // A remembered board with an empty address reads back as no board at all, not as a board that
    // cannot be reached.
    remember(world, lan("", "", ""));
    EXPECT_EQ(testing::outcomeOf(rememberedBoard(*world.tokens)).value, settledAs(std::nullopt));
    // Remembering no board clears the address, the kind and the token, so no token is left behind
    // for a board that is gone.
    EXPECT_EQ(failureText(rememberBoard(*world.tokens, std::nullopt)), "");
    EXPECT_FALSE(preferences.contains("velka.board.url"));
    EXPECT_FALSE(preferences.contains("velka.board.kind"));
    EXPECT_EQ(world.secrets->values.count("velka.board.token"), 0u);
}

TEST(BotClient, SigningInWorksForTheCloudKeepsWorkingAndChoosesTheCloudBoardThenSigningOutUndoesIt) {
    StateWorld world;
    auto scope = world.scope();
    auto& addresses = scope->notifier(boardAddressProvider);
    ASSERT_EQ(decided(*scope), std::nullopt);

    // Name and password are checked before the address, and a name of blanks counts as missing.
    // The two incomplete sign-ins here and the blank address further down fail before any worker
    // is started.
    EXPECT_EQ(failureText(addresses.becomeBotClient("https://cloud.example", "  ", "pw")),
              "Signing in needs your name and password.");
    EXPECT_EQ(failureText(addresses.becomeBotClient("https://cloud.example", "ada", "")),
              "Signing in needs your name and password.");
    EXPECT_EQ(failureText(addresses.becomeBotClient("   ", "ada", "pw")), "Say where the board is: its https address.");
    world.signInFailure = "Wrong name or password.";
    EXPECT_EQ(failureText(addresses.becomeBotClient("cloud.example", "ada", "pw")), "Wrong name or password.");
    // None of the four failed tries, the refused sign-in among them, has started a worker.
    EXPECT_TRUE(world.starts.empty());
    world.signInFailure.clear();

    ASSERT_EQ(failureText(addresses.becomeBotClient("cloud.example/x", "ada", "pw")), "");
    EXPECT_EQ(world.starts, (std::vector<std::pair<std::string, std::string>>{
                                {"token-of-Desk", "wss://cloud.example/api/workers"}}));
    // The machine is told to keep working only once a sign-in has succeeded, so the failed tries
    // above left no entry here.
    EXPECT_EQ(world.keeping, std::vector<std::string>{"on cloud.example"});
    const auto choice = world.engine->savedChoice();
    // One sign-in leaves two records: the saved choice describes the worker, and the remembered
    // board is the cloud board. The next start needs both, as the bot client case in the table
    // above shows.
    ASSERT_TRUE(choice);
    EXPECT_TRUE(choice->botClient()) << "the worker's choice is not overwritten by choosing the board";
    EXPECT_EQ(choice->boardName, "cloud.example");
    const BoardAddress cloud{.address = "https://cloud.example", .boardName = "cloud.example", .kind = BoardKind::cloud};
    EXPECT_EQ(addresses.state().value, settledAs(cloud));

    ASSERT_EQ(failureText(addresses.signOutCloud()), "");
    // Signing out undoes each part of signing in: the worker is stopped, the session is ended,
    // keeping on working is switched off and no board is decided.
    EXPECT_EQ(world.stops, 1);
    EXPECT_EQ(world.signedOut, std::vector<std::string>{"https://cloud.example"});
    EXPECT_EQ(world.keeping, (std::vector<std::string>{"on cloud.example", "off"}));
    EXPECT_EQ(addresses.state().value, settledAs(std::nullopt));
    const auto after = world.engine->savedChoice();
    ASSERT_TRUE(after);
    // The choice still has the cloud's worker address but neither the worker mark nor the token,
    // so the next start finds nothing to start a worker with.
    EXPECT_TRUE(after->cloudWorker());
    EXPECT_FALSE(after->worker);
    EXPECT_EQ(after->token, "");

    // The next start shows the sign-in screen.
    scope.reset();
    world.reopen();
    auto next = world.scope();
    EXPECT_EQ(decided(*next), std::nullopt);
    // The one start is that of the sign-in, so the second scope has started no worker.
    EXPECT_EQ(world.starts.size(), 1u);
}

TEST(BotClient, ChoosingABoardWhileTheWorkerRunsKeepsTheWorkersChoiceAndForgettingKeepsTheChoice) {
    StateWorld world;
    auto scope = world.scope();
    auto& addresses = scope->notifier(boardAddressProvider);
    ASSERT_EQ(decided(*scope), std::nullopt);
    // While the worker runs, the saved choice belongs to it, and the steps below depend on that.
    ASSERT_EQ(failureText(addresses.workForCloud("mt", "wss://cloud.example/api/workers")), "");
    ASSERT_TRUE(world.running);

    ASSERT_EQ(failureText(addresses.chooseMember(lan("ws://boardhost:8788", "Home"))), "");
    // The new board is remembered, but the choice still describes the worker. If it were
    // overwritten, the next start would not bring the worker back.
    EXPECT_TRUE(world.engine->savedChoice()->botClient());
    EXPECT_EQ(testing::outcomeOf(rememberedBoard(*world.tokens)).value->value().address, "ws://boardhost:8788");

    ASSERT_EQ(failureText(addresses.stopWorkingForCloud()), "");
    // The same board is chosen again on purpose: with the worker stopped, the choice is free and
    // now takes the board's address and name.
    ASSERT_EQ(failureText(addresses.chooseMember(lan("ws://boardhost:8788", "Home"))), "");
    EXPECT_EQ(world.engine->savedChoice(), member("ws://boardhost:8788", "Home"));

    // Forgetting empties the remembered board and the current decision but leaves the saved choice
    // as it was.
    ASSERT_EQ(failureText(addresses.forget()), "");
    EXPECT_EQ(addresses.state().value, settledAs(std::nullopt));
    EXPECT_EQ(world.engine->savedChoice(), member("ws://boardhost:8788", "Home"));
    // The next start brings the chosen board back from the choice alone.
    scope.reset();
    auto next = world.scope();
    // The address and name come from the choice. As nothing is remembered any more, the board is a
    // network board without a token.
    EXPECT_EQ(decided(*next), lan("ws://boardhost:8788", "Home"));
}

// The loop's waits until the start succeeds, or the refusal, on the injected clock.
TEST(WorkerRetries, WaitTenTwentyFortyEightyAHundredSixtyThenThreeHundredTwentySecondsUntilItStarts) {
    StateWorld world;
    // Seven failures and then an empty text, which stands for a start that works: this makes eight
    // starts with seven waits between them.
    world.startAnswers = {"the board could not be reached", "the board could not be reached",
                          "the board could not be reached", "the board could not be reached",
                          "the board could not be reached", "the board could not be reached",
                          "the board could not be reached", ""};
    auto scope = world.scope();
    auto loop = keepCloudWorker(scope->read(connectionServicesProvider), "wss://c/api/workers", "mt");
    for (int wait = 0; wait < 7; ++wait) {
        // Each round waits until the loop has gone into its pause and then ends that pause by
        // hand, so no real seconds pass.
        ASSERT_TRUE(QTest::qWaitFor([&] { return world.pendingWait != nullptr; }, kDeadlineMs));
        world.endWait();
    }
    EXPECT_EQ(failureText(loop), "");
    // Each wait is twice the one before, from 10 up to 320 seconds, and stays at 320 from then on.
    EXPECT_EQ(world.waits, (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 160s, 320s, 320s}));
    EXPECT_EQ(world.starts.size(), 8u);
    EXPECT_TRUE(world.running);
    // One line is written for each failed start, and none for the eighth, which works.
    ASSERT_EQ(world.debugLines.size(), 7u);
    EXPECT_EQ(world.debugLines[0], "velka: the worker did not start: the board could not be reached");
}

TEST(WorkerRetries, EndWhenTheBoardRefusesTheMachineOrAStopComesDuringAWait) {
    {
        StateWorld world;
        // A refusal differs from a board that cannot be reached: trying again would not help, so
        // the loop ends after one start and without a wait. Its future still settles without a
        // failure.
        world.startAnswers = {StateWorld::StartAnswer::refusal("the board at cloud.example did not let this machine in")};
        auto scope = world.scope();
        auto loop = keepCloudWorker(scope->read(connectionServicesProvider), "wss://c/api/workers", "mt");
        EXPECT_EQ(failureText(loop), "");
        EXPECT_TRUE(world.waits.empty());
        EXPECT_EQ(world.starts.size(), 1u);
    }
    {
        StateWorld world;
        world.startAnswers = {"the board could not be reached"};
        auto scope = world.scope();
        auto loop = keepCloudWorker(scope->read(connectionServicesProvider), "wss://c/api/workers", "mt");
        // The stop has to come while the loop is in its pause, so the test first waits for the
        // pause to begin.
        ASSERT_TRUE(QTest::qWaitFor([&] { return world.pendingWait != nullptr; }, kDeadlineMs));
        ASSERT_EQ(failureText(scope->notifier(boardAddressProvider).stopWorkingForCloud()), "");
        // The stop does not cut the pause short in this test. The loop goes on when the pause ends
        // and has to notice the stop before it would start again.
        world.endWait();
        EXPECT_EQ(failureText(loop), "");
        EXPECT_EQ(world.starts.size(), 1u) << "no start after the stop";
    }
}

// A stop can come while a start is still under way, when there may be nothing to stop yet. The
// loop therefore has to look again after the start has finished, or the worker would run on
// against the person's wish.
TEST(WorkerRetries, AWorkerThatStartsAfterAStopIsStoppedAgain) {
    StateWorld world;
    world.startAnswers = {"hold"};
    auto scope = world.scope();
    auto loop = keepCloudWorker(scope->read(connectionServicesProvider), "wss://c/api/workers", "mt");
    // No wait is needed: the loop has run as far as its first start by the time keepCloudWorker
    // returns.
    ASSERT_TRUE(world.heldStart);
    ASSERT_EQ(failureText(scope->notifier(boardAddressProvider).stopWorkingForCloud()), "");
    EXPECT_EQ(world.stops, 1);
    // The test marks the worker as running by hand and then lets the held start finish, as if the
    // worker had come up after the first stop.
    world.running = true;
    world.heldStart->finish();
    EXPECT_EQ(failureText(loop), "");
    // The first stop came from stopWorkingForCloud, the second from the loop itself.
    EXPECT_EQ(world.stops, 2);
    EXPECT_FALSE(world.running);
}

TEST(LinkState, ARefusalShowsLostWithItsMessageUntilTheNextAttemptAndReachedOnceStays) {
    StateWorld world;
    auto scope = world.scope();
    auto& status = scope->notifier(connectionStatusProvider);
    // The provider is kept because the link below is set to connected and then to lost without a
    // read in between.
    auto reached = scope->keep(reachedOnceProvider);
    EXPECT_EQ(status.state(), ConnectionStatus{});
    EXPECT_FALSE(scope->read(reachedOnceProvider));

    // The refusal comes first and the loss of the link after it. The loss must not wipe the
    // message, or the person would not learn why the link is gone.
    status.refuse("This board does not know this machine.");
    status.set(ConnectionState::lost);
    EXPECT_EQ(status.state(), (ConnectionStatus{ConnectionState::lost, "This board does not know this machine."}));
    // A new attempt clears the message and gives the state of a new ConnectionStatus, so the next
    // loss, which has no refusal, shows no reason.
    status.set(ConnectionState::connecting);
    EXPECT_EQ(status.state(), ConnectionStatus{});
    status.set(ConnectionState::lost);
    EXPECT_EQ(status.state(), (ConnectionStatus{ConnectionState::lost, ""}));
    // Trying and failing is not reaching: only the connected state below turns this true, and
    // losing the link afterwards does not turn it back.
    EXPECT_FALSE(scope->read(reachedOnceProvider));
    status.set(ConnectionState::connected);
    status.set(ConnectionState::lost);
    EXPECT_TRUE(scope->read(reachedOnceProvider));
}

TEST(BoardClient, OneClientPerAddressTheOldOneClosedAndACloudBoardWithoutItsSignInIsForgotten) {
    StateWorld world;
    // The boards and the list of addresses are declared before the scope and so outlive it, which
    // the function below needs because it refers to both. Holding the boards here also lets the
    // test ask an old one whether it was closed.
    std::vector<std::shared_ptr<testing::FakeBoard>> boards;
    std::vector<std::string> madeFor;
    auto services = world.services();
    services->makeClient = [&](const BoardAddress& board, std::shared_ptr<CloudSession> session) {
        boards.push_back(std::make_shared<testing::FakeBoard>());
        // The mark " signed in" records that a cloud session was handed over with the address, so
        // one comparison covers both.
        madeFor.push_back(board.address + (session ? " signed in" : ""));
        return std::make_shared<AppBoardClient>(boards.back()->maker());
    };
    remember(world, lan("ws://one:8788", "One"));
    Scope scope;
    provideConnection(scope, services);
    auto api = scope.keep(boardApiProvider);
    // The client is made only after the board has been decided, so it is null at first and has to
    // be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope.read(boardApiProvider) != nullptr; }, kDeadlineMs));
    EXPECT_EQ(madeFor, std::vector<std::string>{"ws://one:8788"});

    ASSERT_EQ(failureText(scope.notifier(boardAddressProvider).chooseMember(lan("ws://two:8788", "Two"))), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return madeFor.size() == 2 && scope.read(boardApiProvider) != nullptr; }, kDeadlineMs));
    // The old client may close a little after the new one is there, so this is waited for
    // separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return boards[0]->closed(); }, kDeadlineMs));
    EXPECT_FALSE(boards[1]->closed());

    // A cloud board: its client carries the session; once the sign-in is gone, no client is
    // made and the board is forgotten.
    const BoardAddress cloud{.address = "https://cloud.example", .boardName = "cloud.example", .kind = BoardKind::cloud};
    // The session has to be there before the board is chosen, because a cloud board without its
    // session gets no client.
    world.sessions["https://cloud.example"] = CloudSession::make("https://cloud.example");
    ASSERT_EQ(failureText(scope.notifier(boardAddressProvider).chooseMember(cloud)), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return madeFor.size() == 3; }, kDeadlineMs));
    EXPECT_EQ(madeFor.back(), "https://cloud.example signed in");
    world.sessions.clear();
    // Clearing the sessions changes nothing by itself. Invalidating the provider makes it build
    // the client again, and only then is the missing session noticed.
    scope.invalidate(boardClientProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scope.read(boardAddressProvider).value == settledAs(std::nullopt); }, kDeadlineMs));
    EXPECT_EQ(scope.read(boardApiProvider), nullptr);
    EXPECT_EQ(madeFor.size(), 3u);
    // The board is gone from storage too, not only from the current state, so the next start does
    // not come back to it.
    EXPECT_EQ(testing::outcomeOf(rememberedBoard(*world.tokens)).value, settledAs(std::nullopt));
}

}  // namespace connection_test
}  // namespace velka::app
