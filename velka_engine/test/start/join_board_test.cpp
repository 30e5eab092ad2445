// Joining a board: two velka-server processes on 127.0.0.1, one holding a board and one joining
// it, and finding a board by name inside a network namespace of its own that has nothing but
// the loopback.
#include "base/json.hpp"
#include "child_process.hpp"
#include "output_lines.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace join_board_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::readFile;
using testing::runChild;
using testing::hasLinesInOrder;
using testing::linesOf;
using testing::withoutLineEnd;
using testing::TempFolder;


// A holding engine on a free port that lets the machine "w1" in with its join key.
class Holder {
public:
    explicit Holder(const std::string& board)
        : _child(VELKA_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "w1"},
                 {{"VELKA_MACHINE_ID", "holder"}}) {
        if (!_child.waitForOutput("listening on ws://127.0.0.1:")) throw std::runtime_error(_child.soFar().err);
        _child.waitForOutput("\n  loopback only");
        const auto& out = _child.soFar().out;
        const auto at = out.find("listening on ws://127.0.0.1:") + std::string("listening on ws://127.0.0.1:").size();
        _port = out.substr(at, out.find('\n', at) - at);
        _key = withoutLineEnd(readFile(board + "/.join-key"));
    }
    ~Holder() {
        _child.signal(SIGTERM);
        _child.finish();
    }
    const std::string& port() const { return _port; }
    const std::string& key() const { return _key; }
    std::string address() const { return "ws://127.0.0.1:" + _port; }
    Child& child() { return _child; }

private:
    Child _child;
    std::string _port;
    std::string _key;
};

// The worker runs with a machine's search path, as a person's would: without one it finds no
// Python for the board's scripts and says so, at a moment that races the test's reading.
const std::map<std::string, std::string> kWorker = {{"VELKA_MACHINE_ID", "w1"}, {"PATH", "/usr/bin:/bin"}};

TEST(JoiningABoard, AWorkerWithTheKeyJoinsReportsTheBoardAndRemembersTheKey) {
    TempFolder folder;
    Holder holder(folder / "board");
    const std::string workerData = folder / "worker";
    Child worker(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + holder.port(), "--token", holder.key(), "--data", workerData},
                 kWorker);
    ASSERT_TRUE(worker.waitForOutput("This machine holds no board of its own.\n")) << worker.soFar().err;
    const auto out = worker.soFar().out;
    EXPECT_TRUE(hasLinesInOrder(out, {"reaching " + holder.address(), "joined the board at " + holder.address(),
                                      "board at " + holder.address()}));
    const auto lines = linesOf(out);
    const auto report = std::find(lines.begin(), lines.end(), "board at " + holder.address());
    ASSERT_GE(lines.end() - report, 6);
    EXPECT_EQ(report[1].rfind("  ", 0), 0u);
    EXPECT_NE(report[1].find(" columns: "), std::string::npos) << report[1];
    EXPECT_NE(report[2].find(" bots: "), std::string::npos) << report[2];
    EXPECT_EQ(report[3].substr(report[3].size() - 6), " tasks");
    EXPECT_EQ(report[4], "remembered the machine token in " + workerData + "/.connection.json");
    EXPECT_EQ(report[5], "working for the board. This machine holds no board of its own.");
    // Let in within 900 ms: no waiting lines.
    EXPECT_EQ(out.find("waiting for"), std::string::npos);
    EXPECT_EQ(worker.soFar().err, "");
    const auto connection = Json::parse(readFile(workerData + "/.connection.json"));
    EXPECT_EQ(connection["mode"], "member");
    EXPECT_EQ(connection["address"], holder.address());
    EXPECT_EQ(connection["token"], holder.key());
    EXPECT_EQ(fs::status(workerData + "/.connection.json").permissions() & fs::perms::others_read, fs::perms::none);
    EXPECT_TRUE(holder.child().waitForOutput("w1 joined"));

    worker.signal(SIGTERM);
    const auto ended = worker.finish();
    EXPECT_EQ(ended.exitCode, 0);

    // The remembered key serves the next start without --token, and is not written again.
    auto again = runChild(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + holder.port(), "--data", workerData, "--check"},
                          kWorker);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("remembered"), std::string::npos);
}

TEST(JoiningABoard, WithoutTheKeyTheWorkerIsRefusedAndLeavesWithFour) {
    TempFolder folder;
    Holder holder(folder / "board");
    const std::string boardToJoin = "127.0.0.1:" + holder.port();
    auto refused = runChild(VELKA_SERVER_EXE, {"--client", boardToJoin, "--data", folder / "worker"}, kWorker);
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(hasLinesInOrder(
        refused.err, {boardToJoin + " did not let this machine in: this board did not let you in",
                      "  add w1 to that board: accept it in the chat on the computer holding it, or if that computer "
                      "has no screen, start it with --allow w1."}));
    EXPECT_FALSE(fs::exists(folder / "worker/.connection.json"));

    auto wrongKey = runChild(VELKA_SERVER_EXE, {"--client", boardToJoin, "--data", folder / "worker", "--token", "nope"},
                             kWorker);
    EXPECT_EQ(wrongKey.exitCode, 4);
    EXPECT_TRUE(hasLinesInOrder(wrongKey.err, {"  the machine token was not accepted. Make one for w1 on the API "
                                               "(velka-api machine add w1) and pass it with --token, or set "
                                               "VELKA_MACHINE_TOKEN."}));
    EXPECT_FALSE(fs::exists(folder / "worker/.connection.json"));
}

TEST(JoiningABoard, ACheckReportsAndLeavesWithoutRememberingTheKey) {
    TempFolder folder;
    Holder holder(folder / "board");
    auto checked = runChild(VELKA_SERVER_EXE, {"--check"},
                            {{"VELKA_MACHINE_ID", "w1"},
                             {"VELKA_BOARD", holder.address()},
                             {"VELKA_MACHINE_TOKEN", holder.key()},
                             {"VELKA_DATA", folder / "worker"}});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_TRUE(hasLinesInOrder(checked.out, {"joined the board at " + holder.address(), "board at " + holder.address()}));
    EXPECT_EQ(checked.out.find("working for the board"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "worker/.connection.json"));
}

// Without --data the worker keeps its copy of the board in the user's cache folder, closed to
// other accounts; a link put in its place (by anyone) is refused, never followed.
TEST(JoiningABoard, AWorkerWithoutADataFolderKeepsItsCopyPrivateInTheCacheFolder) {
    TempFolder folder;
    Holder holder(folder / "board");
    const std::string home = folder / "home";
    fs::create_directories(home);
    const std::map<std::string, std::string> environment = {{"VELKA_MACHINE_ID", "w1"}, {"HOME", home}};
    auto checked = runChild(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + holder.port(), "--token", holder.key(), "--check"},
                            environment);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    const std::string copy = home + "/.cache/velka/worker-w1";
    ASSERT_TRUE(fs::is_directory(copy)) << checked.out << checked.err;
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_all);

    // XDG_CACHE_HOME, when set, is the cache folder.
    auto elsewhere = environment;
    elsewhere["XDG_CACHE_HOME"] = folder / "cache";
    auto cached = runChild(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + holder.port(), "--token", holder.key(), "--check"},
                           elsewhere);
    EXPECT_EQ(cached.exitCode, 0) << cached.err;
    EXPECT_TRUE(fs::is_directory(folder / "cache/velka/worker-w1"));

    fs::remove_all(copy);
    fs::create_directories(folder / "theirs");
    fs::create_directory_symlink(folder / "theirs", copy);
    auto linked = runChild(VELKA_SERVER_EXE, {"--client", "127.0.0.1:" + holder.port(), "--token", holder.key(), "--check"},
                           environment);
    EXPECT_NE(linked.exitCode, 0);
    EXPECT_NE(linked.err.find("refusing to use " + copy + ": it is a link"), std::string::npos) << linked.err;
    EXPECT_TRUE(fs::is_empty(folder / "theirs"));
}

TEST(JoiningABoard, ABoardThatNeverAnswersFailsTheStartWithTheClientsSentence) {
    TempFolder folder;
    // A port that was free a moment ago: nothing answers there.
    std::string port;
    {
        Holder holder(folder / "board");
        port = holder.port();
    }
    auto failed = runChild(VELKA_SERVER_EXE, {"--client", "ws://127.0.0.1:" + port, "--data", folder / "worker"}, kWorker);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(linesOf(failed.err).back(),
              "no answer from the board at ws://127.0.0.1:" + port +
                  ". It may be switched off, or something between the two machines is refusing the connection.");
    EXPECT_TRUE(hasLinesInOrder(failed.out, {"reaching ws://127.0.0.1:" + port, "lost the connection — trying again"}));
}

std::string lastLine(const std::string& text) {
    const auto lines = linesOf(text);
    return lines.empty() ? std::string() : lines.back();
}

// A network of nothing but the loopback refuses multicast and broadcast: discovery says so, in
// its own lines, before the lookup's answer.
bool onlyDiscoveryBefore(const std::string& text) {
    auto lines = linesOf(text);
    if (!lines.empty()) lines.pop_back();
    for (const auto& line : lines)
        if (line.rfind("[discovery] ", 0) != 0) return false;
    return true;
}

// Whether this process may make network namespaces (root, or a system that allows it).
bool namespacesWork() { return runChild("/usr/bin/unshare", {"-n", "/bin/true"}, {}).exitCode == 0; }

// Runs a shell script inside a new network namespace whose only link is the loopback.
testing::ChildResult inOwnNetwork(const std::string& script) {
    return runChild("/usr/bin/unshare", {"-n", "/bin/sh", "-c", "ip link set lo up || exit 99\n" + script},
                    {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"VELKA_MACHINE_ID", "w1"}});
}

// Announces two machines on the loopback every 300 ms: one holding the board "office" at
// `port`, and one that only uses a board. The script goes on once the first announcements are
// out, so a lookup that follows hears them however long Python took to start.
std::string beaconsScript(const std::string& port) {
    return "READY=$(mktemp -u)\n"
           "/usr/bin/python3 -c '\n"
           "import json, socket, sys, time\n"
           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
           "host = {\"v\": 1, \"id\": \"holder\", \"name\": \"Office PC\", \"platform\": \"linux\", \"port\": " +
           port +
           ", \"mode\": \"host\", \"boardName\": \"office\"}\n"
           "member = {\"v\": 1, \"id\": \"laptop\", \"name\": \"Laptop\", \"platform\": \"linux\", \"port\": 8788, "
           "\"mode\": \"member\"}\n"
           "told = False\n"
           "while True:\n"
           "    for b in (host, member, {\"v\": 2, \"id\": \"future\"}):\n"
           "        s.sendto(json.dumps(b).encode(), (\"127.0.0.1\", 8787))\n"
           "    if not told:\n"
           "        open(sys.argv[1], \"w\").close()\n"
           "        told = True\n"
           "    time.sleep(0.3)\n"
           "' \"$READY\" &\n"
           "BEACONS=$!\n"
           "while [ ! -e \"$READY\" ] && kill -0 $BEACONS; do sleep 0.05; done\n"
           "rm -f \"$READY\"\n";
}

TEST(FindingABoard, ANameNobodyAnnouncesLeavesWithThree) {
    if (!namespacesWork()) GTEST_SKIP() << "network namespaces cannot be made here, and discovery is tried only inside one";
    const std::string exe = VELKA_SERVER_EXE;
    auto nothing = inOwnNetwork("exec " + exe + " --client nosuchname");
    EXPECT_EQ(nothing.exitCode, 3) << nothing.err;
    EXPECT_EQ(nothing.out, "looking for nosuchname on this network\n");
    EXPECT_EQ(lastLine(nothing.err),
              "no server called nosuchname answered on this network. Nothing was heard at all. Pass its address "
              "instead, as 192.168.1.20:8788.");
    EXPECT_TRUE(onlyDiscoveryBefore(nothing.err)) << nothing.err;

    // The board to join may come from the environment.
    auto fromEnvironment = inOwnNetwork("VELKA_BOARD=nosuchname exec " + exe + " --check");
    EXPECT_EQ(fromEnvironment.exitCode, 3) << fromEnvironment.err;
    EXPECT_EQ(fromEnvironment.out, "looking for nosuchname on this network\n");

    // Machines that do not hold a board are listed, never chosen.
    auto onlyOthers = inOwnNetwork(beaconsScript("18788") + exe + " --client Laptop\nCODE=$?\nkill $BEACONS\nexit $CODE\n");
    EXPECT_EQ(onlyOthers.exitCode, 3) << onlyOthers.err;
    EXPECT_EQ(lastLine(onlyOthers.err),
              "no server called Laptop answered on this network. Heard: Office PC (host), Laptop (member). Pass its "
              "address instead, as 192.168.1.20:8788.");
    EXPECT_TRUE(onlyDiscoveryBefore(onlyOthers.err)) << onlyOthers.err;
}

TEST(FindingABoard, ABoardFoundByItsNameIsJoined) {
    if (!namespacesWork()) GTEST_SKIP() << "network namespaces cannot be made here, and discovery is tried only inside one";
    TempFolder folder;
    const std::string exe = VELKA_SERVER_EXE;
    const std::string board = folder / "board";
    auto found = inOwnNetwork(
        "VELKA_MACHINE_ID=holder " + exe + " --data " + board + " --port 18788 --allow w1 >/dev/null 2>&1 &\n" +
        "HOLDER=$!\n" + "while [ ! -s " + board + "/.join-key ]; do sleep 0.1; done\n" + beaconsScript("18788") + exe +
        " --client ' OFFICE ' --check --data " + (folder / "worker") + " --token \"$(cat " + board +
        "/.join-key)\"\nCODE=$?\nkill $BEACONS $HOLDER\nwait $HOLDER\nexit $CODE\n");
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_TRUE(hasLinesInOrder(found.out, {"looking for  OFFICE  on this network", "found Office PC at ws://127.0.0.1:18788",
                                            "joined the board at ws://127.0.0.1:18788", "board at ws://127.0.0.1:18788"}));
}

}  // namespace join_board_test
}  // namespace velka
