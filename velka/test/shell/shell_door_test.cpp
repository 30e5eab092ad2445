// The shell over a real network link to a scripted board: the board keeping this machine at
// the door, and the board turning it away after it had been let in.
#include "screens/shell/shell.hpp"

#include "screens/login_screen.hpp"
#include "screens/register_screen.hpp"
#include "screens/shell/gate.hpp"

#include "state/connection.hpp"

#include "qt_waiting.hpp"
#include "test_paths.hpp"
#include "state/state_world.hpp"

#include <QLabel>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace shell_door_test {

using namespace velka;
using namespace velka::app;

// The scripted board in a child process; `port` is 0 when it could not start.
struct DoorPeer {
    // Waits until the script has printed its first line or has ended, then takes the port from
    // that line: "port 8123" loses its first five characters and leaves 8123. Each way of failing
    // leaves port at 0, so a test checks port before it uses address().
    explicit DoorPeer(const QStringList& arguments) {
        const std::string script = std::string(VELKA_TEST_DIR) + "/shell/fixtures/door_peer.py";
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments(QStringList{QString::fromStdString(script)} + arguments);
        process.start();
        if (!process.waitForStarted(velka::testing::kDeadlineMs)) return;
        (void)QTest::qWaitFor([this] { return process.canReadLine() || process.state() != QProcess::Running; },
                        velka::testing::kDeadlineMs);
        // A script that ended without a word gives an empty line here, which does not match, and
        // port stays 0.
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("port "))) port = line.mid(5).toInt();
    }
    // The body runs before the process member is destroyed, so the child is killed and waited for
    // while the QProcess still owns it.
    ~DoorPeer() {
        process.kill();
        process.waitForFinished(velka::testing::kDeadlineMs);
    }
    // Sends one command line to the script's standard input. QProcess buffers the bytes, so they
    // go out while the event loop turns in the wait that follows.
    void say(const char* line) {
        process.write(line);
        process.write("\n");
    }
    std::string address() const { return "ws://127.0.0.1:" + std::to_string(port); }

    QProcess process;
    int port = 0;
};

// Tries the import in the same interpreter DoorPeer runs. A missing interpreter, a timeout, a
// crash and a failed import all give false, and the tests skip instead of failing.
bool peerAvailable() {
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import websockets")});
    return probe.waitForFinished(velka::testing::kDeadlineMs) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

std::vector<std::string> shownTexts(QWidget& root, const QString& name) {
    std::vector<std::string> found;
    // findChildren also returns hidden labels; isVisibleTo leaves out those that would stay hidden
    // with the root shown.
    for (auto* label : root.findChildren<QLabel*>(name))
        if (label->isVisibleTo(&root)) found.push_back(label->text().toStdString());
    return found;
}


TEST(ShellAtTheDoor, ABoardThatKeepsThisMachineWaitingNamesIt) {
    if (!peerAvailable()) GTEST_SKIP() << "Python's websockets package is not installed, so the scripted board cannot run.";
    DoorPeer peer({QStringLiteral("wait")});
    ASSERT_NE(peer.port, 0) << "the scripted board did not start";
    velka::testing::StateWorld world;
    world.machine.board = peer.address();
    auto scope = world.scope();
    Shell shell(*scope);
    shell.resize(1000, 700);
    shell.show();
    // The whole list is compared, so exactly one visible title has to be there.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shownTexts(shell, "joiningTitle") == std::vector<std::string>{"Waiting to be let in"}; },
        velka::testing::kDeadlineMs));
    EXPECT_EQ(shell.face(), Shell::Face::joining);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Two names meet here: the board's, Desk, and this machine's, desk. Swapping them
            // would show in the capital letter.
            return shownTexts(shell, "joiningText") ==
                   std::vector<std::string>{"Somebody on Desk has to accept this one. It appears in "
                                            "their chat, and this computer is called desk."};
        },
        velka::testing::kDeadlineMs));
}

TEST(ShellAtTheDoor, ARefusalAfterTheBoardWasReachedShowsTurnedAwayWithItsMessage) {
    if (!peerAvailable()) GTEST_SKIP() << "Python's websockets package is not installed, so the scripted board cannot run.";
    // The second argument is the message the overlay has to show after "refuse".
    DoorPeer peer({QStringLiteral("welcome"), QStringLiteral("desk is not welcome here any more")});
    ASSERT_NE(peer.port, 0) << "the scripted board did not start";
    velka::testing::StateWorld world;
    world.machine.board = peer.address();
    auto scope = world.scope();
    Shell shell(*scope);
    shell.resize(1000, 700);
    shell.show();
    // The body has to be up before the refusal is sent; otherwise the test would cover a board
    // that never let this machine in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.face() == Shell::Face::body; }, velka::testing::kDeadlineMs));
    auto* overlay = shell.findChild<QWidget*>("joiningOverlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisibleTo(&shell));
    peer.say("refuse");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownTexts(shell, "joiningTitle") == std::vector<std::string>{"Turned away"}; },
        velka::testing::kDeadlineMs));
    EXPECT_EQ(shownTexts(shell, "joiningText"), std::vector<std::string>{"desk is not welcome here any more"});
    EXPECT_EQ(shell.findChild<QWidget*>("spinner"), nullptr);
    // The refusal is laid over the body; the face itself does not change.
    EXPECT_EQ(shell.face(), Shell::Face::body);
}

TEST(RootGate, TheGateShowsTheShellForABoardAndTheSignInScreenAgainOnceItIsForgotten) {
    velka::testing::StateWorld world;
    // No peer is started for this address: the gate has to show the shell because an address is
    // known, without a board answering.
    world.machine.board = "ws://127.0.0.1:9";
    auto scope = world.scope();
    SignInActions actions{[](const QString&, const QString&, const QString&) { return QtFuture::makeReadyFuture(); },
                          [](const QString&, const Registration&) { return QtFuture::makeReadyFuture(); }};
    Gate gate(*scope, actions);
    gate.resize(900, 600);
    gate.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == Gate::Page::shell; }, velka::testing::kDeadlineMs));
    EXPECT_NE(qobject_cast<Shell*>(gate.current()), nullptr);
    scope->notifier(boardAddressProvider).forget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == Gate::Page::signIn; }, velka::testing::kDeadlineMs));
    auto* login = qobject_cast<LoginScreen*>(gate.current());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->base().toStdString(), defaultCloudBase());
    // The old shell has to be gone from the gate, not just hidden behind the sign-in screen.
    EXPECT_EQ(gate.findChildren<Shell*>().size(), 0);
}

TEST(RootGate, NoBoardOrAFailureToDecideShowsTheSignInScreen) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "deciding failed" : "no board");
        velka::testing::StateWorld world;
        auto services = world.services();
        // The return type is spelled out because a lambda that only throws would otherwise return
        // void and not fit savedChoice.
        if (failing) services->savedChoice = []() -> std::optional<BoardChoice> { throw std::runtime_error("unreadable"); };
        Scope scope;
        provideConnection(scope, services);
        // Empty actions will do, since nothing here presses the sign-in button.
        Gate gate(scope, SignInActions{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == Gate::Page::signIn; }, velka::testing::kDeadlineMs));
        EXPECT_NE(qobject_cast<LoginScreen*>(gate.current()), nullptr);
    }
}

}  // namespace shell_door_test
