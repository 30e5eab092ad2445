// The run status as the application reads it, and the moment the link was lost: shown only
// after 4 seconds of loss once the board was reached, cleared (with the vault and run status
// asked again) when it is back. Also what the board flows read and do.
#include "flows/run_status.hpp"

#include "dialogs/dialog_layer.hpp"
#include "flows/board_flows.hpp"
#include "openers/openers.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

#include "state/state_over_board.hpp"

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace run_status_test {

using namespace velka;
using namespace velka::app;
using velka::testing::StateOverFakeBoard;

// Time that moves only when the test moves it, and 4-second waits that end when it says.
struct LossTime {
    Instant now = fromLocal(LocalTime{.year = 2026, .month = 3, .day = 2, .hour = 9, .minute = 0});
    // Each entry pairs the moment a wait ends with the call to make then, kept in the order the
    // waits were asked for. A test can also look here to see whether a wait was started at all.
    std::vector<std::pair<Instant, std::function<void()>>> waits;

    // Puts this time in place of the scope's loss clock. The clock's two functions hold this
    // object by its address, so it must not be copied or moved while the scope may still call
    // them.
    void install(Scope& scope) {
        auto clock = std::make_shared<LossClock>();
        clock->now = [this] { return now; };
        clock->after = [this](QObject* context, std::chrono::milliseconds wait, std::function<void()> call) {
            // The context may be destroyed before its wait ends. The QPointer then reads null and
            // the call is dropped, so no callback runs into a dead owner.
            QPointer<QObject> guard = context;
            // The end is fixed from the time at which the wait is asked for: a 4-second wait asked
            // for at 9:00:00 is over once `now` reaches 9:00:04, however many steps `pass` takes
            // to get there.
            waits.emplace_back(now + std::chrono::duration_cast<std::chrono::microseconds>(wait), [guard, call] {
                if (guard) call();
            });
        };
        scope.overrideWith(lossClockProvider, Provider<std::shared_ptr<const LossClock>>::with(
                                                  [clock](Ref&) -> std::shared_ptr<const LossClock> { return clock; }));
    }
    // Moves time on, ending the waits that are over.
    void pass(std::chrono::milliseconds by) {
        now += std::chrono::duration_cast<std::chrono::microseconds>(by);
        // The calls are gathered first and made after the walk over `waits`. A call may ask for a
        // new wait, and adding to the vector while `erase_if` is going through it would invalidate
        // its iterators.
        std::vector<std::function<void()>> due;
        std::erase_if(waits, [&](auto& wait) {
            // A wait that ends exactly now counts as over, which lets a test check 3999 ms and
            // 4000 ms as the two sides of the limit.
            if (wait.first > now) return false;
            due.push_back(wait.second);
            return true;
        });
        // The calls run in the order they were asked for, and all of them see the time after the
        // whole step, not the moment their own wait ended. A wait they start stays for a later
        // `pass`.
        for (auto& call : due) call();
    }
};

struct LossWorld {
    LossWorld() {
        // The test's time goes in before `lostSinceProvider` is first watched below, so the
        // provider is built on this clock and not on real time.
        time.install(state.scope);
        // Being connected makes the application ask for the run status and the vault status, so
        // both requests have an answer ready in each of these tests.
        state.board->answerWith("runs:status", Json::object());
        state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", false}});
        // The listener does nothing. The watch is there to keep the provider in use between reads,
        // so that it follows link reports made before `lost()` is called.
        watch = state.scope.watch(lostSinceProvider, &context, [](const auto&) {});
    }
    // Sets the reported state directly, with no real link behind it, so a test can put the states
    // in any order it needs.
    void link(ConnectionState to) { state.scope.notifier(connectionStatusProvider).set(to); }
    std::optional<Instant> lost() { return state.scope.read(lostSinceProvider); }

    StateOverFakeBoard state;
    LossTime time;
    QObject context;
    // Declared last and so destroyed first, while the context and the scope it was made with still
    // exist.
    Subscription watch;
};

using std::chrono::milliseconds;
using std::chrono::seconds;


TEST(RunsNowReading, TheRunStatusIsReadLeniently) {
    struct Case {
        const char* what;
        Json status;
        RunsNow expected;
    };
    // In the first case 3.7 minutes are cut to 3, and the machine "pc-9" is not taken over from
    // the single running object. In the second the empty list hides "t5", because the presence of
    // `runs` decides which form is read, not its length.
    const Case cases[] = {
        {"the older single running object",
         Json{{"running", Json{{"taskId", "t5"}, {"botId", "ada"}, {"minutes", 3.7}, {"machineId", "pc-9"}}}},
         RunsNow{.runs = {RunNow{.taskId = "t5", .botId = "ada", .minutes = 3, .machineId = ""}}}},
        {"a list under runs wins even when empty",
         Json{{"runs", Json::array()}, {"running", Json{{"taskId", "t5"}}}}, RunsNow{}},
        {"elements that are not objects are skipped, missing values read empty",
         Json{{"runs", Json::array({1, Json{{"taskId", "t2"}}})}},
         RunsNow{.runs = {RunNow{.taskId = "t2", .botId = "", .minutes = 0, .machineId = ""}}}},
        {"a later watch line of a task replaces the earlier",
         Json{{"watching", Json::array({Json{{"taskId", "t3"}, {"line", "a"}}, "x", Json{{"taskId", "t3"}, {"line", "b"}}})}},
         RunsNow{.watching = {{"t3", "b"}}}},
        {"waiting keeps its texts, held its objects",
         Json{{"waiting", Json::array({"t1", 2, "t4"})},
              {"held", Json::array({Json{{"taskId", "t6"}, {"machineId", "pc-3"}}, "no"})}},
         RunsNow{.waiting = {"t1", "t4"}, .held = {HeldNow{.taskId = "t6", .machineId = "pc-3", .reason = ""}}}},
        {"not an object at all", Json::array({1, 2}), RunsNow{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = RunsNow::fromJson(c.status);
        // The whole record is compared, so a value that ends up in a list where it does not belong
        // fails the case too.
        EXPECT_EQ(read, c.expected);
        // What is written reads back as the same record.
        EXPECT_EQ(RunsNow::fromJson(read.toJson()), read);
    }
    const auto two = RunsNow{.runs = {RunNow{.taskId = "a"}, RunNow{.taskId = "b"}}};
    EXPECT_EQ(two.runningTasks(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(two.copyWith({.waiting = std::vector<std::string>{"c"}}).waiting, std::vector<std::string>{"c"});
}

TEST(RunsNowReading, TheProviderFollowsTheRunStatusStream) {
    StateOverFakeBoard state;
    state.board->answerWith("runs:status", Json{{"runs", Json::array({Json{{"taskId", "t1"}, {"minutes", 2}}})}});
    QObject context;
    std::vector<RunsNow> seen;
    auto watch = state.scope.watch(runsNowProvider, &context, [&](const RunsNow& now) { seen.push_back(now); },
                                   Fire::nowAndOnChange);
    ASSERT_FALSE(seen.empty());
    // The first call comes at once, before the board has answered, and must carry an empty record
    // rather than wait for the answer.
    EXPECT_EQ(seen.front(), RunsNow{});
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(runsNowProvider).runningTasks() == std::vector<std::string>{"t1"}; }));
    state.board->publish("board:runs", Json{{"runs", Json::array()}, {"waiting", Json::array({"t9"})}});
    // A published status replaces the earlier one whole. Comparing the full record shows both that
    // "t9" is waiting and that the run of "t1" is gone.
    EXPECT_TRUE(state.waitFor([&] { return state.scope.read(runsNowProvider) == RunsNow{.waiting = {"t9"}}; }));
}

TEST(LostSince, AShortLossNeverShowsAndALongOneShowsItsStart) {
    LossWorld world;
    world.link(ConnectionState::connected);
    world.link(ConnectionState::lost);
    world.time.pass(seconds(2));
    world.link(ConnectionState::connected);
    // The wait started by the loss would have ended 4 seconds after it, which is within these 10
    // seconds. A wait left over from a loss that has already ended must not show anything.
    world.time.pass(seconds(10));
    EXPECT_EQ(world.lost(), std::nullopt);

    const Instant drop = world.time.now;
    world.link(ConnectionState::lost);
    world.time.pass(seconds(2));
    // Another state that is not connected belongs to the same loss and must not start the 4
    // seconds again. If it did, the time would still be unset at the end of the next two steps.
    world.link(ConnectionState::connecting);
    EXPECT_EQ(world.lost(), std::nullopt);
    // 2000 ms and 1999 ms make 3999 ms since the drop, one short of the limit. The next single
    // millisecond reaches 4000 and shows the loss, dated from the drop and not from the moment it
    // is shown.
    world.time.pass(milliseconds(1999));
    EXPECT_EQ(world.lost(), std::nullopt);
    world.time.pass(milliseconds(1));
    EXPECT_EQ(world.lost(), drop);
    // Later reports keep the first time.
    world.time.pass(seconds(5));
    world.link(ConnectionState::waiting);
    world.time.pass(seconds(5));
    EXPECT_EQ(world.lost(), drop);
    world.link(ConnectionState::connected);
    EXPECT_EQ(world.lost(), std::nullopt);
}

TEST(LostSince, ALossBeforeTheBoardWasReachedIsNoLoss) {
    LossWorld world;
    world.link(ConnectionState::lost);
    world.time.pass(seconds(10));
    world.link(ConnectionState::connecting);
    world.time.pass(seconds(10));
    EXPECT_EQ(world.lost(), std::nullopt);
    // No wait was even started, so a connection made later cannot be followed by a loss that dates
    // from before it.
    EXPECT_TRUE(world.time.waits.empty());
}

TEST(LostSince, EveryReconnectAsksForTheVaultAndRunStatusAgain) {
    LossWorld world;
    QObject context;
    auto vault = world.state.scope.watch(vaultStatusProvider, &context, [](const auto&) {});
    auto runs = world.state.scope.watch(runStatusProvider, &context, [](const auto&) {});
    // Both first requests come from the watches above. Waiting for them here means that a second
    // one can only come from the link report that follows.
    ASSERT_TRUE(world.state.waitForSent("vault:status", 1));
    ASSERT_TRUE(world.state.waitForSent("runs:status", 1));
    world.link(ConnectionState::connected);
    EXPECT_TRUE(world.state.waitForSent("vault:status", 2));
    EXPECT_TRUE(world.state.waitForSent("runs:status", 2));
    EXPECT_EQ(world.lost(), std::nullopt);
}

TEST(LostSince, ARandomLinkMatchesAModelOfTheRule) {
    // The rule, kept beside the notifier: shown once the link stayed down 4 s after the board
    // was reached, from the first report that was not connected.
    std::mt19937 random(61);
    LossWorld world;
    bool reached = false;
    std::optional<Instant> downSince;
    std::optional<Instant> expected;
    const ConnectionState states[] = {ConnectionState::connected, ConnectionState::connecting, ConnectionState::waiting,
                                      ConnectionState::lost};
    // The model's own copy of the link state. A drawn state equal to it is not reported, so each
    // report in the walk is a real change.
    ConnectionState current = ConnectionState::connecting;
    for (int step = 0; step < 400; ++step) {
        if (random() % 2 == 0) {
            const auto next = states[random() % 4];
            if (next != current) {
                world.link(next);
                current = next;
                if (next == ConnectionState::connected) {
                    reached = true;
                    downSince.reset();
                    expected.reset();
                } else if (reached && !downSince && !expected) {
                    // The start is noted only for the first report of a loss. Once the loss is
                    // shown, `expected` is set and further reports leave its time alone until the
                    // link is connected.
                    downSince = world.time.now;
                }
            }
        } else {
            // Steps run from 0 to 2500 ms in halves of a second, so the limit is often met
            // exactly: 2500 and then 1500 ms after a drop give 4000, which already counts as
            // shown.
            world.time.pass(milliseconds(500 * (random() % 6)));
            if (downSince && world.time.now - *downSince >= seconds(4)) {
                expected = downSince;
                downSince.reset();
            }
        }
        ASSERT_EQ(world.lost(), expected) << "step " << step;
    }
}

TEST(BoardFlowsReading, BotsAndTasksAreEmptyUntilLoadedAndRetryReachesTheClient) {
    StateOverFakeBoard state;
    state.board->answerWith("bots:load", Json::array({Json{{"id", "ada"}, {"name", "Ada"}}}));
    state.board->answerWith("tasks:load", Json::array({Json{{"id", "t1"}, {"number", "TASK-1"}}}));
    auto flows = state.scope.read(boardFlowsProvider);
    EXPECT_TRUE(flows->bots().empty());
    EXPECT_TRUE(flows->tasks().empty());
    QObject context;
    // Reading the lists through the flows above gave empty ones. These watches keep both providers
    // in use, which is what gets the lists loaded.
    auto bots = state.scope.watch(botsProvider, &context, [](const auto&) {});
    auto tasks = state.scope.watch(tasksProvider, &context, [](const auto&) {});
    ASSERT_TRUE(state.waitFor([&] { return flows->bots().size() == 1 && flows->tasks().size() == 1; }));
    EXPECT_EQ(flows->bots().front().name, "Ada");
    EXPECT_EQ(flows->tasks().front().number, "TASK-1");
    flows->retryNow();
    EXPECT_TRUE(state.waitFor([&] { return state.board->retries() == 1; }));
    // Without a board it does nothing.
    StateOverFakeBoard none(false);
    none.scope.read(boardFlowsProvider)->retryNow();
    EXPECT_EQ(none.scope.read(boardApiProvider), nullptr);
}

// A window with its dialog layer, where the vault dialog opens.
struct VaultView {
    QWidget widget;
    VaultView() {
        widget.resize(900, 700);
        DialogLayer::install(&widget);
        widget.show();
    }
    int dialogs() { return DialogLayer::of(&widget).count(); }
};

TEST(OpenersVault, TheVaultGateShowsTheDialogOnlyForAVaultMissingOrLocked) {
    struct Case {
        const char* what;
        std::optional<Json> status;  // none: the request fails
        bool dialog;
    };
    const Case cases[] = {
        {"open", Json{{"exists", true}, {"locked", false}}, false},
        {"locked", Json{{"exists", true}, {"locked", true}}, true},
        {"not made yet", Json{{"exists", false}}, true},
        {"status fails", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StateOverFakeBoard state;
        if (c.status) state.board->answerWith("vault:status", *c.status);
        else {
            velka::testing::FakeAnswer failing;
            failing.kind = velka::testing::FakeAnswer::Kind::failure;
            failing.failure = "the vault is away";
            state.board->answer("vault:status", failing);
        }
        VaultView view;
        // The result is not waited for yet: where a dialog is due, it stays open until it is
        // closed below, and the gate cannot finish before that.
        auto gate = state.scope.read(openersProvider)->ensureVaultOpen(&view.widget);
        if (c.dialog) {
            // Closing the dialog leaves the vault closed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.dialogs() == 1; }, velka::testing::kDeadlineMs));
            DialogLayer::of(&view.widget).dismissTop();
        }
        const auto outcome = velka::testing::outcomeOf(gate);
        ASSERT_TRUE(outcome.value) << outcome.failure;
        // A vault that is locked or not made yet gives false once its dialog is closed. An open
        // vault gives true, and so does a failed status request: the gate then lets its caller go
        // on instead of blocking it.
        EXPECT_EQ(*outcome.value, !c.dialog);
        EXPECT_EQ(view.dialogs(), 0);
    }
    StateOverFakeBoard none(false);
    VaultView view;
    // With no board there is no vault to ask about, so the gate gives true at once and shows
    // nothing.
    EXPECT_EQ(velka::testing::outcomeOf(none.scope.read(openersProvider)->ensureVaultOpen(&view.widget)).value, true);
    EXPECT_EQ(view.dialogs(), 0);
}

TEST(OpenersVault, AVaultOpenedThroughTheDialogReloadsWhatItHolds) {
    StateOverFakeBoard state;
    state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", true}});
    state.board->answerWith("vault:unlock", true);
    auto tasks = state.scope.keep(tasksProvider);
    auto plugins = state.scope.keep(pluginsProvider);
    // The first loads have to be sent before the vault is opened. Otherwise the counts of 2 at the
    // end could not tell a reload from a late first load.
    ASSERT_TRUE(state.waitForSent("tasks:load", 1));
    ASSERT_TRUE(state.waitForSent("plugins:load", 1));
    VaultView view;
    auto gate = state.scope.read(openersProvider)->ensureVaultOpen(&view.widget);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.dialogs() == 1; }, velka::testing::kDeadlineMs));
    auto* route = DialogLayer::of(&view.widget).top();
    auto* passphrase = route->card()->findChild<QLineEdit*>("passphrase");
    ASSERT_NE(passphrase, nullptr);
    QTest::keyClicks(passphrase, "open sesame");
    QTest::keyClick(passphrase, Qt::Key_Return);
    const auto outcome = velka::testing::outcomeOf(gate);
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_TRUE(*outcome.value);
    // Comparing the whole list of requests also shows that Return sent the passphrase once, and
    // exactly as typed.
    EXPECT_EQ(state.sent("vault:unlock"), std::vector<Json>{Json::array({"open sesame", false})});
    EXPECT_TRUE(state.waitForSent("tasks:load", 2));
    EXPECT_TRUE(state.waitForSent("plugins:load", 2));
}

}  // namespace run_status_test
