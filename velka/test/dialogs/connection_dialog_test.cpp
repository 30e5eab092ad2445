// The account dialog over stand-ins for the worker and the cloud sign-in: what it says about
// the board and this computer, the state table of its buttons, the busy state, and failures
// kept in the dialog as their sentences.
#include "dialogs/connection_dialog.hpp"

#include "host/bot_client.hpp"
#include "openers/dialog_operations.hpp"
#include "openers/openers.hpp"
#include "state/connection.hpp"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "dialog_window.hpp"
#include "state/state_world.hpp"

#include <memory>
#include <random>
#include <string>

namespace velka::app {
namespace connection_dialog_test {

using testing::DialogWindow;
using testing::failureText;
using testing::kDeadlineMs;
using testing::settled;
using testing::StateWorld;

// The host in this base is also written out in the expected texts below ("Signed in to
// cloud.example", kBotClient, the saved board name), so a change here must be made there too.
const std::string kBase = "https://cloud.example";
// The address a worker is started with: the base with https turned into wss and /api/workers
// added. The sign-in test compares the recorded start with it, while the dialog itself answers
// with the plain base.
const std::string kWorkers = "wss://cloud.example/api/workers";

// The dialog's world: the stand-ins, a scope over them with the cloud at `kBase`, a window.
struct Account {
    // The order of these members matters, as they go in reverse: the window with any open dialog
    // first, then the scope that dialog reads, then the services, and the world last.
    StateWorld world;
    // Shared with the scope, so a test can replace one of its functions while a dialog is open and
    // the next click uses the replacement.
    std::shared_ptr<ConnectionServices> services = world.services();
    std::unique_ptr<Scope> scope = std::make_unique<Scope>();
    DialogWindow window;

    // Waiting for the address here means each test starts with the saved choice already loaded.
    // The base is overridden before that first read, so no read sees another cloud.
    Account() {
        provideConnection(*scope, services);
        scope->overrideWith(cloudBaseProvider, Provider<std::string>::with([](Ref&) { return kBase; }));
        EXPECT_EQ(outcome(scope->notifier(boardAddressProvider).future()), "");
    }

    // Gives only the failure text of the finished future, so the empty string means success and
    // the address itself is dropped.
    static std::string outcome(QFuture<std::optional<BoardAddress>> future) {
        auto result = testing::outcomeOf(std::move(future));
        return result.failure;
    }

    BoardAddressNotifier& addresses() { return scope->notifier(boardAddressProvider); }

    // The application ends and starts again on the same machine: the saved choice, the
    // remembered board and the cloud's sessions are read anew.
    void restart() {
        // The old scope must go before the world is reopened, since it still holds the services of
        // the run that ends. The window is kept across the restart, so a caller closes its dialog
        // first, as the random run does.
        scope.reset();
        world.reopen();
        // Tests that replaced a function on the earlier services must not count on it after a
        // restart, as the pointer is fetched afresh.
        services = world.services();
        scope = std::make_unique<Scope>();
        provideConnection(*scope, services);
        // An override belongs to its scope, so the new scope needs it again before the address is
        // read.
        scope->overrideWith(cloudBaseProvider, Provider<std::string>::with([](Ref&) { return kBase; }));
        EXPECT_EQ(outcome(scope->notifier(boardAddressProvider).future()), "");
    }

    QFuture<std::optional<BoardAddress>> open() { return showConnectionDialog(&window.widget, *scope); }

    // Signed in to the cloud board as a bot client whose worker runs.
    void becomeBotClient() {
        // An ASSERT in a helper leaves only the helper: a test calling this goes on after a
        // failure here, with the failure recorded.
        ASSERT_EQ(failureText(addresses().becomeBotClient(kBase, "ada", "pw")), "");
        ASSERT_TRUE(world.running);
    }

    // Needs an open dialog. The label is looked up at each call, so the text read belongs to the
    // dialog open now and not to one closed before.
    QString now() { return window.find<QLabel>("now")->text(); }
    QString computer() { return window.find<QLabel>("thisComputer")->text(); }
    // Whether the widget is shown in the open card (its own flag and its parents').
    bool shown(const char* name) {
        // isVisibleTo asks whether the widget would show if the card did, so the answer does not
        // depend on the window being on the screen. A name that is not found counts as not shown.
        auto* widget = window.find<QWidget>(name);
        return widget && widget->isVisibleTo(window.card());
    }
    bool shownButton(const QString& text) {
        // Looked up by its text, so this suits buttons whose text stays the same, such as "Close"
        // and "Sign out".
        auto* button = window.button(text);
        return button && button->isVisibleTo(window.card());
    }
    QLineEdit* username() { return window.find<QLineEdit>("username"); }
    QLineEdit* password() { return window.find<QLineEdit>("password"); }
    // Found by object name because its text changes: "Sign in and start working" turns into
    // "Signing in…" while the sign-in runs.
    QPushButton* signIn() { return window.find<QPushButton>("signIn"); }
};

const QString kNotWorking = QStringLiteral(
    "Not working for the board. As a bot client it would run the bots' work: Claude Code, Codex, Ollama, Chrome.");
const QString kBotClient = QStringLiteral(
    "A bot client: it runs the bots' work for cloud.example, with the window closed too, and starts when you log in.");

// The prefix is matched exactly, with its capital letter, colon and space, and taken off once.
// "Exception: Bad state: twice" therefore becomes "Bad state: twice", while "Exception:no space"
// and a text with a space in front stay whole.
TEST(ConnectionFailureSentence, TakesOffOneLeadingExceptionOrBadStateAndNothingElse) {
    const struct {
        const char* failure;
        const char* shown;
    } cases[] = {
        {"Exception: wrong user name or password", "wrong user name or password"},
        {"Bad state: the worker is stopping", "the worker is stopping"},
        {"Exception: Bad state: twice", "Bad state: twice"},
        {"Bad state: Exception: twice", "Exception: twice"},
        {"exception: not this case", "exception: not this case"},
        {"BAD STATE: nor this", "BAD STATE: nor this"},
        {"StateError: other kinds stay", "StateError: other kinds stay"},
        {"BoardException: other kinds stay", "BoardException: other kinds stay"},
        {" Exception: only at the start", " Exception: only at the start"},
        {"Exception:no space", "Exception:no space"},
        {"Signing in needs your name and password.", "Signing in needs your name and password."},
        {"", ""},
    };
    // The failure is added to the message because the loop goes on after a mismatch, and the row
    // would otherwise be hard to tell.
    for (const auto& c : cases) EXPECT_EQ(connectionFailureSentence(c.failure), QString::fromUtf8(c.shown)) << c.failure;
}

TEST(ConnectionDialog, WithoutABoardItSaysNotSignedInNamesTheCloudsHostAndOffersNoSignOut) {
    Account account;
    auto shown = account.open();
    EXPECT_EQ(account.window.title(), "Account");
    EXPECT_EQ(account.window.subtitle(), "Your board lives on cloud.example.");
    EXPECT_EQ(account.window.frame()->maximumWidth(), 480);
    // The frame's own close button stands beside the "Close" action; later tests use it as the way
    // out that stays on during a sign-in.
    ASSERT_NE(account.window.frame()->closeButton(), nullptr);
    EXPECT_EQ(account.now(), "Not signed in.");
    EXPECT_EQ(account.computer(), kNotWorking);
    EXPECT_TRUE(account.shown("workAsBotClient"));
    EXPECT_FALSE(account.shown("stopWorking"));
    EXPECT_FALSE(account.shown("signInForm"));
    EXPECT_FALSE(account.shownButton("Sign out"));
    EXPECT_TRUE(account.shownButton("Close"));

    account.window.button("Close")->click();
    // This has to be an ASSERT before result() is read: result() blocks on an unfinished future,
    // and this is the thread whose events would finish it.
    ASSERT_TRUE(settled(shown));
    EXPECT_EQ(shown.result(), std::nullopt);
    EXPECT_EQ(account.window.open(), 0);
}

TEST(ConnectionDialog, TheNowLineFollowsTheBoardsRefusalAndTheAddressWhileOpen) {
    Account account;
    const BoardAddress network{.address = "ws://boardhost:8788", .boardName = "Home", .kind = BoardKind::lan};
    ASSERT_EQ(failureText(account.addresses().chooseMember(network)), "");
    auto shown = account.open();
    EXPECT_EQ(account.window.subtitle(), "Your board lives on boardhost.");
    EXPECT_EQ(account.now(), "Signed in to boardhost");
    EXPECT_TRUE(account.shownButton("Sign out"));

    // The texts after each change are read without waiting, so the dialog must have redrawn by the
    // time the notifier's call returns.
    auto& status = account.scope->notifier(connectionStatusProvider);
    status.refuse("this board did not let you in");
    EXPECT_EQ(account.now(), "Signed in to boardhost — this board did not let you in");
    // Losing the connection keeps the refusal in the line, since it still says why; only a new
    // attempt to connect takes it away.
    status.set(ConnectionState::lost);
    EXPECT_EQ(account.now(), "Signed in to boardhost — this board did not let you in");
    status.set(ConnectionState::connecting);
    EXPECT_EQ(account.now(), "Signed in to boardhost");

    // The board goes: the dialog names the cloud again and offers no sign-out.
    ASSERT_EQ(failureText(account.addresses().forget()), "");
    EXPECT_EQ(account.now(), "Not signed in.");
    EXPECT_EQ(account.window.subtitle(), "Your board lives on cloud.example.");
    EXPECT_FALSE(account.shownButton("Sign out"));
    account.window.layer().dismissTop();
    ASSERT_TRUE(settled(shown));
}

TEST(ConnectionDialog, ACloudWorkerChoiceWithoutTheWorkerFlagIsABotClientOnlyWhileTheWorkerRuns) {
    Account account;
    // The choice is written straight to the engine and not through the address notifier. It names
    // the cloud's worker address but has worker = false, so the running flag alone decides between
    // the two rows below.
    account.world.engine->saveChoice(
        BoardChoice{.mode = BoardMode::member, .address = kWorkers, .boardName = "cloud.example", .worker = false});
    const struct {
        bool running;
        QString computer;
    } cases[] = {{false, kNotWorking}, {true, kBotClient}};
    for (const auto& c : cases) {
        account.world.running = c.running;
        // A new dialog is opened for each row, since nothing here tells an open one that the flag
        // has changed.
        auto shown = account.open();
        EXPECT_EQ(account.computer(), c.computer) << c.running;
        EXPECT_EQ(account.shown("stopWorking"), c.running);
        // Exactly one of the two buttons is offered in each state: with running = false it is
        // "workAsBotClient", with running = true "stopWorking".
        EXPECT_EQ(account.shown("workAsBotClient"), !c.running);
        account.window.layer().dismissTop();
        ASSERT_TRUE(settled(shown));
    }
    // A saved bot-client choice is one with the worker stopped too.
    account.world.running = false;
    // Here worker is true while running is false, the same flag value that gave the "Not working"
    // text in the first row. The saved choice is enough by itself.
    account.world.engine->saveChoice(BoardChoice{
        .mode = BoardMode::member, .address = kWorkers, .boardName = "cloud.example", .worker = true, .token = "t"});
    auto shown = account.open();
    EXPECT_EQ(account.computer(), kBotClient);
    account.window.layer().dismissTop();
    ASSERT_TRUE(settled(shown));
}

TEST(ConnectionDialog, AnEmptyPasswordKeepsTheFormWithTheSentenceAndTypingTheNameClearsIt) {
    Account account;
    auto shown = account.open();
    // Measured before the click, as the form opened by it is what makes the card taller.
    const int before = account.window.card()->height();
    account.window.find<QPushButton>("workAsBotClient")->click();
    EXPECT_TRUE(account.shown("signInForm"));
    // The card grows to hold the form, which does not scroll while the window has room.
    auto* scroll = account.window.find<QScrollArea>("dialogBody");
    // Without the scroll area the waits below would use a null pointer, so the test stops here.
    ASSERT_NE(scroll, nullptr);
    // The new height comes with a later layout pass, so both it and the scroll range are waited
    // for and not read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.window.card()->height() > before; }, kDeadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() == 0; }, kDeadlineMs))
        << scroll->verticalScrollBar()->maximum();
    EXPECT_FALSE(account.shown("workAsBotClient"));
    // focusWidget() on the window gives the child that would have the focus once the window is
    // active, so this holds even if the window never becomes active.
    EXPECT_EQ(account.window.widget.focusWidget(), account.username());
    EXPECT_EQ(account.password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(account.signIn()->text(), "Sign in and start working");

    account.username()->setText(QStringLiteral("ada"));
    // The password is still empty at this click, so the sentence must come from the dialog's side
    // before a worker start is tried; the empty list of starts below shows that.
    account.signIn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(account.window.error(), "Signing in needs your name and password.");
    EXPECT_TRUE(account.shown("signInForm"));
    EXPECT_EQ(account.username()->text(), "ada");
    EXPECT_TRUE(account.signIn()->isEnabled());
    EXPECT_TRUE(account.world.starts.empty());
    EXPECT_EQ(account.window.open(), 1);

    // A blank name is no name either; then any change of the name clears the error line.
    account.username()->setText(QStringLiteral("   "));
    // setText() emits textChanged but not textEdited, so the error must be cleared on any change
    // of the text and not just on typing.
    EXPECT_EQ(account.window.error(), "");
    // Now a password is there and the name is three spaces, which leaves the name as the sole
    // reason for the same sentence.
    QTest::keyClick(account.password(), Qt::Key_X);
    QTest::keyClick(account.password(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(account.window.error(), "Signing in needs your name and password.");
    QTest::keyClicks(account.username(), "a");
    EXPECT_EQ(account.window.error(), "");
    account.window.layer().dismissTop();
    ASSERT_TRUE(settled(shown));
}

TEST(ConnectionDialog, WhileSigningInEveryButtonAndEnterAreOffThenItClosesWithTheCloudAddress) {
    Account account;
    // With "hold" as its answer the worker's start stays pending until the test finishes
    // `heldStart`, which gives time to look at the busy state.
    account.world.startAnswers.push_back("hold");
    auto shown = account.open();
    account.window.find<QPushButton>("workAsBotClient")->click();
    QTest::keyClicks(account.username(), "ada");
    QTest::keyClicks(account.password(), "pw");
    QTest::keyClick(account.password(), Qt::Key_Return);
    // A pending start means the sign-in has got past the cloud and is waiting for the worker;
    // before that the checks below could run too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.world.heldStart != nullptr; }, kDeadlineMs));

    EXPECT_EQ(account.signIn()->text(), "Signing in…");
    EXPECT_FALSE(account.signIn()->isEnabled());
    EXPECT_FALSE(account.window.button("Close")->isEnabled());
    // The frame's close button is the one control left on, so a user can leave a sign-in that
    // takes long.
    EXPECT_TRUE(account.window.frame()->closeButton()->isEnabled());
    // Enter and the button do nothing more while it runs.
    QTest::keyClick(account.password(), Qt::Key_Return);
    account.signIn()->click();
    // A second start that was merely queued gets its chance to run here, so the count after it
    // would catch it.
    QCoreApplication::processEvents();
    EXPECT_EQ(account.world.starts.size(), 1u);
    EXPECT_EQ(account.world.starts.front().second, kWorkers);

    // The flag is set before the promise finishes, so whatever runs on completion already finds
    // the worker running.
    account.world.running = true;
    account.world.heldStart->finish();
    ASSERT_TRUE(settled(shown));
    // The dialog answers with the https base and the kind cloud, though the worker was started
    // with the wss address.
    const BoardAddress cloud{.address = kBase, .boardName = "cloud.example", .kind = BoardKind::cloud};
    EXPECT_EQ(shown.result(), std::optional<BoardAddress>(cloud));
    EXPECT_EQ(account.window.open(), 0);
    EXPECT_EQ(account.world.keeping, std::vector<std::string>{"on cloud.example"});
}

TEST(ConnectionDialog, ASignInFailureStaysInTheFormWithoutItsKindAndWithWhatWasTyped) {
    Account account;
    // The world gives this text as the failure of a sign-in until it is set to another, which is
    // why the second half replaces it.
    account.world.signInFailure = "Bad state: the cloud is resting";
    auto shown = account.open();
    account.window.find<QPushButton>("workAsBotClient")->click();
    QTest::keyClicks(account.username(), "ada");
    QTest::keyClicks(account.password(), "pw");
    account.signIn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(account.window.error(), "the cloud is resting");
    EXPECT_EQ(account.username()->text(), "ada");
    // The typed password stays too, so trying again takes one click; the second attempt below
    // types nothing.
    EXPECT_EQ(account.password()->text(), "pw");
    EXPECT_TRUE(account.signIn()->isEnabled());
    EXPECT_EQ(account.signIn()->text(), "Sign in and start working");
    EXPECT_TRUE(account.window.button("Close")->isEnabled());

    // Any other kind is shown whole.
    account.world.signInFailure = "StateError: kept as it is";
    account.signIn()->click();
    // The first sentence may still stand when this wait begins, so it waits for the exact new text
    // and not merely for some error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.window.error() == "StateError: kept as it is"; }, kDeadlineMs));
    EXPECT_FALSE(shown.isFinished());
    account.window.layer().dismissTop();
    ASSERT_TRUE(settled(shown));
    EXPECT_EQ(shown.result(), std::nullopt);
}

TEST(ConnectionDialog, ClosedWhileSigningInTheLateSuccessChangesNothingInTheDialog) {
    Account account;
    account.world.startAnswers.push_back("hold");
    auto shown = account.open();
    account.window.find<QPushButton>("workAsBotClient")->click();
    QTest::keyClicks(account.username(), "ada");
    QTest::keyClicks(account.password(), "pw");
    account.signIn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.world.heldStart != nullptr; }, kDeadlineMs));
    account.window.frame()->closeButton()->click();
    // The dialog ends at once with nothing and does not wait for the sign-in, whose start is still
    // held at this point.
    ASSERT_TRUE(settled(shown));
    EXPECT_EQ(shown.result(), std::nullopt);
    account.world.running = true;
    account.world.heldStart->finish();
    // The sign-in itself goes on to its end: the cloud board is chosen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.addresses().state().value.value_or(std::nullopt).has_value(); },
                                kDeadlineMs));
    // The late success arrives when the card is gone: it may change the chosen board but must not
    // open or close anything in the window.
    EXPECT_EQ(account.window.open(), 0);
}

TEST(ConnectionDialog, StoppingFollowsTheSavedChoiceAndAFailedStopStaysABotClientWithItsSentence) {
    Account account;
    // The sign-in goes through the notifier and not the form, so the dialog opens on a machine
    // that already works as a bot client.
    account.becomeBotClient();
    auto shown = account.open();
    EXPECT_EQ(account.now(), "Signed in to cloud.example");
    EXPECT_EQ(account.computer(), kBotClient);
    EXPECT_TRUE(account.shown("stopWorking"));
    EXPECT_FALSE(account.shown("workAsBotClient"));
    EXPECT_FALSE(account.shown("signInForm"));

    // A stop that fails: still a bot client, with the failure's sentence.
    auto stop = account.services->stopCloudWorker;
    account.services->stopCloudWorker = [] { return testing::failedVoid("Exception: the worker would not stop"); };
    account.window.find<QPushButton>("stopWorking")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs));
    // The stop goes through the same cutting of the prefix as a sign-in: "Exception: " is gone
    // from the sentence.
    EXPECT_EQ(account.window.error(), "the worker would not stop");
    EXPECT_EQ(account.computer(), kBotClient);
    EXPECT_TRUE(account.window.find<QPushButton>("stopWorking")->isEnabled());

    // A stop that waits: the stop button is off meanwhile; then the saved choice makes no bot
    // client any more.
    auto held = std::make_shared<QPromise<void>>();
    // The worker counts as stopped at once while the future stays open, so the dialog can be seen
    // between the two.
    account.services->stopCloudWorker = [held, &account] {
        ++account.world.stops;
        account.world.running = false;
        held->start();
        return held->future();
    };
    account.window.find<QPushButton>("stopWorking")->click();
    // The failed stop above did not touch this count, so 1 stands for the held stop alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.world.stops == 1; }, kDeadlineMs));
    EXPECT_FALSE(account.window.find<QPushButton>("stopWorking")->isEnabled());
    EXPECT_FALSE(account.window.button("Close")->isEnabled());
    EXPECT_FALSE(account.window.button("Sign out")->isEnabled());
    held->finish();
    // The button to start working comes back only after the stop has finished and the dialog has
    // read the choice again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.shown("workAsBotClient"); }, kDeadlineMs));
    EXPECT_EQ(account.computer(), kNotWorking);
    EXPECT_FALSE(account.shown("stopWorking"));
    EXPECT_TRUE(account.window.button("Close")->isEnabled());
    // The choice itself is still saved, it just makes no bot client any more: stopping ends the
    // work and keeps the board. The dialog stays open too, unlike after a sign-out.
    EXPECT_FALSE(account.world.engine->savedChoice()->botClient());
    EXPECT_EQ(account.window.open(), 1);
    account.services->stopCloudWorker = stop;
    account.window.layer().dismissTop();
    ASSERT_TRUE(settled(shown));
}

TEST(ConnectionDialog, SigningOutClosesTheDialogAndAFailedSignOutKeepsItWithItsSentence) {
    Account account;
    account.becomeBotClient();
    // Only the cloud's part of the sign-out is replaced; the stop of the worker before it still
    // runs as the world gives it.
    account.services->signOut = [](std::shared_ptr<CloudSession>) {
        return testing::failedVoid("Bad state: the cloud did not answer");
    };
    auto shown = account.open();
    account.window.button("Sign out")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(account.window.error(), "the cloud did not answer");
    EXPECT_TRUE(account.window.button("Sign out")->isEnabled());
    EXPECT_TRUE(account.window.button("Close")->isEnabled());
    // The work had stopped before the cloud was asked: the dialog says so.
    EXPECT_EQ(account.computer(), kNotWorking);

    auto held = std::make_shared<QPromise<void>>();
    account.services->signOut = [held](std::shared_ptr<CloudSession>) {
        held->start();
        return held->future();
    };
    account.window.button("Sign out")->click();
    // The old sentence must go with the click itself, before the new attempt has an answer, so it
    // is read without waiting.
    EXPECT_EQ(account.window.error(), "");
    // The replaced function starts the promise, so a started future shows that the sign-out has
    // reached the cloud.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->future().isStarted(); }, kDeadlineMs));
    EXPECT_FALSE(account.window.button("Sign out")->isEnabled());
    EXPECT_FALSE(account.window.button("Close")->isEnabled());
    // The failed sign-out left this computer without work, so this is the button now shown, and it
    // has to be off as well.
    EXPECT_FALSE(account.window.find<QPushButton>("workAsBotClient")->isEnabled());
    held->finish();
    ASSERT_TRUE(settled(shown));
    EXPECT_EQ(shown.result(), std::nullopt);
    // The outer optional is filled and the inner one empty: the address is known, and it is that
    // there is no board. An empty outer one would mean no value at all.
    EXPECT_EQ(account.addresses().state().value, std::optional<std::optional<BoardAddress>>(std::in_place));
}

// The dialog reads only what its operations give, and redraws when they say something changed.
TEST(ConnectionDialog, OnItsOwnOperationsItRedrawsWhenToldAndAChangeWithNothingToAskLeavesItAsItWas) {
    // No scope or world is used here. The operations read these locals by reference, so the test
    // changes what they answer by changing a variable.
    DialogWindow window;
    std::optional<BoardAddress> address =
        BoardAddress{.address = "ws://boardhost:8788", .boardName = "Home", .kind = BoardKind::lan};
    std::string refusal;
    std::function<void()> tell;
    int asked = 0;
    ConnectionOperations operations{
        .cloudBase = kBase,
        .address = [&] { return address; },
        .refusal = [&] { return refusal; },
        .follow = [&](QObject*, std::function<void()> changed) {
            // The dialog's redraw is kept here and called by hand, which puts the test in charge
            // of when the dialog reads again. It is called only while the dialog is open.
            tell = std::move(changed);
            return std::vector<Subscription>{};
        },
        .signOut = [&]() -> std::optional<QFuture<void>> {
            ++asked;
            // No future means there was nothing to ask, so the dialog has nothing to wait for and
            // must not stay busy.
            return std::nullopt;
        },
    };
    auto shown = showConnectionDialog(&window.widget, operations);
    auto now = [&] { return window.find<QLabel>("now")->text(); };
    EXPECT_EQ(now(), "Signed in to boardhost");
    EXPECT_EQ(window.subtitle(), "Your board lives on boardhost.");
    ASSERT_TRUE(tell);

    refusal = "this board did not let you in";
    EXPECT_EQ(now(), "Signed in to boardhost") << "nothing is read again until the operations say so";
    tell();
    EXPECT_EQ(now(), "Signed in to boardhost — this board did not let you in");

    // With nothing to ask, a sign-out leaves the dialog open, usable and without a sentence.
    window.button("Sign out")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window.open(), 1);
    EXPECT_EQ(window.error(), "");
    EXPECT_TRUE(window.button("Sign out")->isEnabled());
    EXPECT_TRUE(window.button("Close")->isEnabled());

    // The address is gone but the card keeps its old text until tell() runs; then the subtitle
    // falls back to the cloud's host.
    address.reset();
    tell();
    EXPECT_EQ(now(), "Not signed in.");
    EXPECT_EQ(window.subtitle(), "Your board lives on cloud.example.");
    window.button("Close")->click();
    ASSERT_TRUE(settled(shown));
    EXPECT_EQ(shown.result(), std::nullopt);
}

TEST(ConnectionDialog, TheOpenerShowsItAndCompletesWhenItClosesWhateverItAnswered) {
    Account account;
    Openers openers(*account.scope);
    // The opener shows the dialog before it returns, so the card can be counted at once while the
    // future is still open.
    auto opened = openers.openConnection(&account.window.widget);
    ASSERT_EQ(account.window.open(), 1);
    EXPECT_EQ(account.window.title(), "Account");
    EXPECT_FALSE(opened.isFinished());
    account.window.find<QPushButton>("workAsBotClient")->click();
    QTest::keyClicks(account.username(), "ada");
    QTest::keyClicks(account.password(), "pw");
    // No "hold" is queued here, so the sign-in runs through to its end without help from the test.
    account.signIn()->click();
    // Signing in closes the dialog with the address, which the opener does not need.
    ASSERT_TRUE(settled(opened));
    EXPECT_EQ(account.window.open(), 0);
    EXPECT_EQ(account.world.starts.size(), 1u);

    // Without a view to open it over, nothing opens.
    auto nowhere = openers.openConnection(nullptr);
    // The future comes back already finished, so a caller waiting on it is not left hanging.
    EXPECT_TRUE(nowhere.isFinished());
    EXPECT_EQ(account.window.open(), 0);
}

// Sign-ins (some refused), stops, sign-outs and restarts in a random order: after each, the
// dialog opened anew says what the machine keeps, also after the application started again.
TEST(ConnectionDialog, ARandomRunOfItsActionsAndRestartsShowsWhatTheMachineKeeps) {
    Account account;
    // A fixed seed gives the same run each time. The remainder is used and not a distribution, as
    // the standard fixes the engine's numbers but not how a distribution turns them into a range.
    std::mt19937 random(123);
    // These two flags are the model the dialog is checked against. A bot client is always signed
    // in here: signing in sets both, stopping clears one, signing out clears both.
    bool signedIn = false;
    bool botClient = false;
    int actions = 0;
    for (int step = 0; step < 60; ++step) {
        // 0 restarts, 1 signs in, 2 is refused, 3 stops and 4 signs out. A pick that does not fit
        // the state, such as 3 without a bot client, only opens and closes the dialog.
        const auto pick = random() % 5;
        auto shown = account.open();
        if (pick == 0) {
            account.window.layer().dismissTop();
            ASSERT_TRUE(settled(shown));
            account.restart();
        } else if ((pick == 1 || pick == 2) && !botClient) {
            const bool refused = pick == 2;
            // Set for both picks, since the failure of an earlier refusal would otherwise still be
            // in the world.
            account.world.signInFailure = refused ? "Exception: wrong user name or password" : "";
            account.window.find<QPushButton>("workAsBotClient")->click();
            QTest::keyClicks(account.username(), "ada");
            QTest::keyClicks(account.password(), "pw");
            account.signIn()->click();
            if (refused) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !account.window.error().isEmpty(); }, kDeadlineMs)) << step;
                EXPECT_EQ(account.window.error(), "wrong user name or password") << step;
                // A refused sign-in leaves the dialog open and the model as it was, so it is
                // closed by hand; a successful one closes by itself.
                account.window.layer().dismissTop();
            } else {
                signedIn = botClient = true;
            }
            ASSERT_TRUE(settled(shown)) << step;
            ++actions;
        } else if (pick == 3 && botClient) {
            account.window.find<QPushButton>("stopWorking")->click();
            // Stopping does not close the dialog, so the changed button is the sign that it is
            // done.
            ASSERT_TRUE(QTest::qWaitFor([&] { return account.shown("workAsBotClient"); }, kDeadlineMs)) << step;
            botClient = false;
            account.window.layer().dismissTop();
            ASSERT_TRUE(settled(shown));
            ++actions;
        } else if (pick == 4 && signedIn) {
            account.window.button("Sign out")->click();
            ASSERT_TRUE(settled(shown)) << step;
            EXPECT_EQ(shown.result(), std::nullopt) << step;
            signedIn = botClient = false;
            ++actions;
        } else {
            account.window.layer().dismissTop();
            ASSERT_TRUE(settled(shown));
        }
        ASSERT_EQ(account.window.open(), 0) << step;
        // A second dialog is opened because the first may have kept texts from before the action;
        // this one has to read them anew.
        auto again = account.open();
        EXPECT_EQ(account.now(), signedIn ? "Signed in to cloud.example" : "Not signed in.") << step;
        EXPECT_EQ(account.computer(), botClient ? kBotClient : kNotWorking) << step;
        EXPECT_EQ(account.shownButton("Sign out"), signedIn) << step;
        account.window.layer().dismissTop();
        ASSERT_TRUE(settled(again));
    }
    // Guards the test itself: with too many picks that do not fit, the sixty steps would pass
    // while proving little.
    EXPECT_GE(actions, 15);
}

}  // namespace connection_dialog_test
}  // namespace velka::app
