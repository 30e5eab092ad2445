// Two copies of a small program that prepares its window as the application does: on a bot
// client's data folder the second knocks, the first shows its window and the second ends;
// other folders, and machines that are not bot clients, run side by side.
#include "host/background_io.hpp"
#include "host/engine_host_io.hpp"
#include "test_paths.hpp"

#include "child_process.hpp"
#include "temp_folder.hpp"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

namespace velka::app {
namespace single_instance_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

// Stands for one account's surroundings: each copy a test starts from it gets the same run and
// home folders, so two copies given one data folder look for the same port file. Only a reference
// to the folder is kept, so the TempFolder has to be declared before the Machine and outlive it.
struct Machine {
    explicit Machine(const TempFolder& folder) : folder(folder) {
        fs::create_directories(folder / "run");
        fs::create_directories(folder / "home");
    }

    std::map<std::string, std::string> environment() const {
        // The runtime folder has to be the one portFile() builds its path from, or the tests would
        // look for the door's file where no copy puts it.
        return {{"XDG_RUNTIME_DIR", folder / "run"},
                {"HOME", folder / "home"},
                {"PATH", "/usr/bin:/bin"},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }

    // Returns the path in its canonical spelling, because the port file is named by a hash of the
    // path's bytes: another spelling of the same folder gives another name. The folder may not
    // exist yet, hence the weak form. The engine is gone when this returns, so the copy started
    // next reads the saved choice from the folder.
    std::string data(const std::string& name, bool botClient) const {
        const std::string path = fs::weakly_canonical(folder / name).string();
        EngineHost engine(DataFolderSources{.arguments = {"--data", path}});
        // Without a saved choice the copy starts as no bot client, which is what keeps it from
        // knocking and from opening a door.
        if (botClient)
            engine.saveChoice({.mode = BoardMode::member, .address = "ws://127.0.0.1:9/api/workers", .worker = true,
                               .token = "machine-1"});
        return path;
    }

    // Takes the path as data() returned it, since the name depends on its exact bytes.
    std::string portFile(const std::string& data) const { return portFilePath(folder / "run", data); }

    const TempFolder& folder;
};

TEST(SingleInstance, ASecondCopyOnABotClientsFolderShowsTheFirstAndEnds) {
    TempFolder folder;
    Machine machine(folder);
    const std::string one = machine.data("one", true);
    Child first(VELKA_KEEPING_PEER_EXE, {"--data", one}, machine.environment());
    // "running" comes from the event loop, after the window was prepared. Waiting for it means the
    // door is open and can answer before the second copy knocks.
    ASSERT_TRUE(first.waitForOutput("running\n")) << first.soFar().err;
    EXPECT_TRUE(fs::exists(machine.portFile(one)));

    // The second copy asks for the background, and still the first one's window is shown: the
    // knock alone decides that.
    const auto second = runChild(VELKA_KEEPING_PEER_EXE, {"--data", one, "--background"}, machine.environment());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // Code 0 alone would also fit a copy that ran and then quit; the absent "running" shows it
    // ended before its event loop.
    EXPECT_EQ(second.out.find("running"), std::string::npos) << second.out;
    EXPECT_TRUE(first.waitForOutput("shown\n"));

    // Another bot client's folder has a door of its own.
    const std::string two = machine.data("two", true);
    Child other(VELKA_KEEPING_PEER_EXE, {"--data", two}, machine.environment());
    EXPECT_TRUE(other.waitForOutput("running\n")) << other.soFar().err;
    EXPECT_NE(machine.portFile(one), machine.portFile(two));
    EXPECT_TRUE(fs::exists(machine.portFile(two)));
    // The whole output is compared: one "shown" from the second copy's knock, and none from the
    // copy on the other folder.
    EXPECT_EQ(first.soFar().out, "running\nshown\n");
}

TEST(SingleInstance, MachinesThatAreNotBotClientsDoNotKnockAndRunSideBySide) {
    TempFolder folder;
    Machine machine(folder);
    const std::string data = machine.data("plain", false);
    Child first(VELKA_KEEPING_PEER_EXE, {"--data", data}, machine.environment());
    ASSERT_TRUE(first.waitForOutput("running\n")) << first.soFar().err;
    // Same folder and same arguments as the first copy, which is still running; only the missing
    // bot client choice lets both reach their loops.
    Child second(VELKA_KEEPING_PEER_EXE, {"--data", data}, machine.environment());
    EXPECT_TRUE(second.waitForOutput("running\n")) << second.soFar().err;
    EXPECT_FALSE(fs::exists(machine.portFile(data)));
}

TEST(SingleInstance, AStalePortFileIsOneFailedKnockAndTheNewDoorReplacesIt) {
    TempFolder folder;
    Machine machine(folder);
    const std::string data = machine.data("stale", true);
    // Port 0 lets the system pick a free port. The listener is closed at the end of the block, so
    // the number then names a port it no longer listens on.
    quint16 dead = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        dead = gone.serverPort();
    }
    testing::writeFile(machine.portFile(data), std::to_string(dead));
    Child copy(VELKA_KEEPING_PEER_EXE, {"--data", data}, machine.environment());
    ASSERT_TRUE(copy.waitForOutput("running\n")) << copy.soFar().err;
    // A failed knock must not leave the old number behind, or later copies would keep knocking at
    // a dead port.
    EXPECT_NE(readFile(machine.portFile(data)), std::to_string(dead));

    // Another account's file, or a link, is never trusted: a new copy runs.
    const std::string linked = machine.data("linked", true);
    // The link leads to the port file of a copy that is still running, so following it would reach
    // a live door and end the new copy before "running".
    fs::create_symlink(machine.portFile(data), machine.portFile(linked));
    Child beside(VELKA_KEEPING_PEER_EXE, {"--data", linked}, machine.environment());
    EXPECT_TRUE(beside.waitForOutput("running\n")) << beside.soFar().err;
    // No "shown" here: the copy behind the link was never knocked at.
    EXPECT_EQ(copy.soFar().out, "running\n");
}

TEST(SingleInstance, ASigtermTakesTheDoorAndItsPortFileAlong) {
    TempFolder folder;
    Machine machine(folder);
    const std::string data = machine.data("ended", true);
    Child copy(VELKA_KEEPING_PEER_EXE, {"--data", data}, machine.environment());
    ASSERT_TRUE(copy.waitForOutput("running\n")) << copy.soFar().err;
    // Checked before the signal, so that the missing file below is the work of the quit and not of
    // a door that never opened.
    ASSERT_TRUE(fs::exists(machine.portFile(data)));
    copy.signal(SIGTERM);
    const auto ended = copy.finish();
    // Code 0 means the signal went through the keeper's quit; a process killed by the signal
    // itself would not exit normally.
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_FALSE(fs::exists(machine.portFile(data)));
}

// Listens on the loopback, says its port, and answers every line with "ok", as a door does.
constexpr const char* kFalseDoor = R"(
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
while True:
    connection, _ = server.accept()
    try:
        with connection:
            if connection.makefile().readline():
                connection.sendall(b"ok\n")
    except OSError:
        pass
)";

TEST(SingleInstance, ADoorOfAnotherAccountOnThePortOfALeftPortFileIsNotBelieved) {
    if (::geteuid() != 0) GTEST_SKIP() << "listening as another account needs root";
    std::string setpriv;
    // Either place will do; if both exist, the later one is used.
    for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (::access(tool, X_OK) == 0) setpriv = tool;
    if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux) is not installed, so nothing can listen as another account";
    TempFolder folder;
    Machine machine(folder);
    const std::string data = machine.data("taken", true);
    // The account "nobody" listens on the port a copy of ours left in its port file.
    Child theirs(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", kFalseDoor},
                 {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}});
    // The number and its newline are flushed together, so once the newline is there the port is
    // complete. The last character is then dropped: "40123\n" becomes "40123".
    ASSERT_TRUE(theirs.waitForOutput("\n")) << theirs.soFar().err;
    std::string port = theirs.soFar().out;
    port.pop_back();
    // The port file is written by this test's own account and names a live listener that answers
    // "ok", so nothing but the account behind the port can make the knock fail.
    testing::writeFile(machine.portFile(data), port);

    // The knock is not believed: this copy runs and opens a door of its own.
    Child copy(VELKA_KEEPING_PEER_EXE, {"--data", data}, machine.environment());
    ASSERT_TRUE(copy.waitForOutput("running\n")) << copy.soFar().err;
    // A new number in the file shows that the copy replaced the leftover with the port of its own
    // door.
    EXPECT_NE(readFile(machine.portFile(data)), port);
    EXPECT_EQ(copy.soFar().out, "running\n");
}

}  // namespace single_instance_test
}  // namespace velka::app
