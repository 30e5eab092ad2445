// The velka-server executable run as a child process with a controlled environment.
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
namespace velka_server_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::readFile;
using testing::runChild;
using testing::hasLinesInOrder;
using testing::linesOf;
using testing::TempFolder;

// The two literals join into one line of output. It is compared in full, so a change to the
// engine's wording has to be made here too.
const std::string kNoDataLine =
    "no data directory: pass --data <dir> or set VELKA_DATA, or pass --client <name> to join a board "
    "another machine holds.\n";
const std::string kRelayLine =
    "--relay needs the relay's secret: pass --relay-token <secret> or set VELKA_RELAY_TOKEN.\n";
const std::string kUsageOutput =
    "usage: velka-server --data <dir> [--port <n>] [--host <addr>] [--check]\n"
    "       velka-server --data <dir> --allow <machine>   let that machine join\n"
    "       velka-server --data <dir> --relay wss://host/tunnel --relay-token <secret>\n"
    "                                                     reach a relay the board cannot be reached from\n"
    "       velka-server --client <name|address> [--check]\n"
    "       velka-server --client wss://host/api/workers --token <machine token>\n"
    "                                                     work for a board the cloud API holds\n"
    "       velka-server --scripts-plugin                 the scripts shim, on stdio\n";

// One run of the executable: what it is given, and the exit code and the exact text of both
// streams it must leave.
struct ExitCase {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
};

TEST(VelkaServerExit, PrintsItsTextAndLeavesWithItsCode) {
    // The rows also fix which rule wins. Help is printed even when -h comes last, and --data
    // without a value counts as no folder. A missing folder is reported before a missing relay
    // secret, and an empty secret counts as none.
    const ExitCase cases[] = {
        {"no arguments", {}, {}, 2, "", kNoDataLine},
        {"help", {}, {"--help"}, 0, kUsageOutput, ""},
        {"short help after other options", {}, {"--data", "/nowhere", "--check", "-h"}, 0, kUsageOutput, ""},
        {"data folder as the last argument", {}, {"--data"}, 2, "", kNoDataLine},
        {"relay without a secret", {{"VELKA_DATA", "/nowhere"}}, {"--relay", "wss://r/tunnel"}, 2, "", kRelayLine},
        {"relay without data or a board", {}, {"--relay=wss://r/tunnel"}, 2, "", kNoDataLine},
        {"an empty secret in the environment", {{"VELKA_RELAY_TOKEN", ""}}, {"-d", "/b", "--relay", "r"}, 2, "",
         kRelayLine},
        // Its input is empty: the shim serves nothing and leaves at once.
        {"the scripts shim wins over joining", {}, {"--client", "office", "--scripts-plugin"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = runChild(VELKA_SERVER_EXE, c.args, c.environment);
        // Both streams are compared whole, so help must go to standard output only and complaints
        // to standard error only.
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// Three runs on one folder, each starting from the list the run before it left: 0 machines, then
// 3, then 4.
TEST(VelkaServerHolding, CheckReportsRemembersAllowedMachinesAndReleasesTheLock) {
    TempFolder folder;
    const std::string board = folder / "board";

    auto first = runChild(VELKA_SERVER_EXE, {"--data", board, "--check"}, {});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(hasLinesInOrder(first.out, {"board at " + board, "  0 machines may join: none yet — pass --allow"}));
    // A check claims nothing beyond its own run; a lock left here would stand in the way of the
    // next start.
    EXPECT_FALSE(fs::exists(board + "/.lock"));

    // The names come from three forms at once. In " desk ," the spaces are trimmed and the empty
    // part after the comma is dropped, leaving one name. The two from the command line follow it,
    // which makes 3.
    auto second = runChild(VELKA_SERVER_EXE, {"--check", "--allow", "laptop", "--allow=velka-relay"},
                           {{"VELKA_DATA", board}, {"VELKA_ALLOW", " desk ,"}});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(hasLinesInOrder(second.out, {"desk may join this board", "laptop may join this board",
                                             "velka-relay may join this board", "board at " + board,
                                             "  3 machines may join: desk, laptop, velka-relay"}));
    EXPECT_FALSE(fs::exists(board + "/.lock"));

    // VELKA_ALLOW is not given this time, so desk can only come from the saved list. laptop is
    // already on it and is not added twice; phone goes to the end, which makes 4.
    auto third = runChild(VELKA_SERVER_EXE, {"-d", board, "--allow", "laptop", "--allow", "phone", "--check"}, {});
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_TRUE(hasLinesInOrder(third.out, {"laptop was already allowed", "phone may join this board",
                                            "  4 machines may join: desk, laptop, velka-relay, phone"}));
    EXPECT_NE(readFile(board + "/.machines.json").find("\"id\": \"phone\""), std::string::npos);
}

TEST(VelkaServerHolding, ASecondEngineOnTheSameFolderIsRefusedWhileTheFirstHolds) {
    TempFolder folder;
    const std::string board = folder / "board";
    // The holder gets its folder and port from the environment alone, which tries the other way of
    // passing them.
    Child holder(VELKA_SERVER_EXE, {}, {{"VELKA_DATA", board}, {"VELKA_PORT", "0"}});
    // The second engine may start only once the first has the folder. Without this wait the two
    // would race for the lock and the wrong one could be refused.
    ASSERT_TRUE(holder.waitForOutput("machines may join")) << holder.soFar().err;
    EXPECT_TRUE(fs::exists(board + "/.lock"));

    // The refused run also asks to allow a machine, so that a list written before the folder was
    // claimed would show up below.
    auto refused = runChild(VELKA_SERVER_EXE, {"--data", board, "--check", "--allow", "laptop"}, {});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    const std::string opening = board + " is already open in the server (process " + std::to_string(holder.pid()) + ")";
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // line begins. The text between this opening and the final full stop is left open.
    EXPECT_EQ(refused.err.rfind(opening, 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.substr(refused.err.size() - 2), ".\n");
    EXPECT_EQ(linesOf(refused.err).size(), 1u);
    // The refused engine touched nothing of the holder's.
    EXPECT_TRUE(fs::exists(board + "/.lock"));
    EXPECT_FALSE(fs::exists(board + "/.machines.json"));

    holder.signal(SIGTERM);
    auto ended = holder.finish();
    EXPECT_EQ(ended.exitCode, 0);
    // The lock goes when its holder ends on the signal, not only after a check.
    EXPECT_FALSE(fs::exists(board + "/.lock"));
}

TEST(VelkaServerHolding, AStartThatFailsAfterClaimingTheFolderReleasesItsLock) {
    TempFolder folder;
    const std::string board = folder / "board";
    // A folder where the list of machines should be: remembering a machine cannot be written.
    fs::create_directories(board + "/.machines.json/inside");
    // No --check is needed for this run to end: it fails while remembering the machine, before it
    // serves anything.
    auto failed = runChild(VELKA_SERVER_EXE, {"--data", board, "--allow", "laptop"}, {});
    EXPECT_EQ(failed.exitCode, 1);
    // The failure is told in one line that names the path in the way.
    EXPECT_EQ(linesOf(failed.err).size(), 1u);
    EXPECT_NE(failed.err.find(board + "/.machines.json"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(board + "/.lock"));
}

TEST(VelkaServerHolding, AFolderThatCannotBeMadeIsCheckedWithAWarning) {
    TempFolder folder;
    // A plain file stands where a parent folder is needed. That stops even root from making the
    // board, which permission bits would not.
    testing::writeFile(folder / "plain", "x");
    const std::string board = folder / "plain/board";
    auto checked = runChild(VELKA_SERVER_EXE, {"--data", board, "--check"}, {});
    // A check still succeeds on a folder that cannot be made: the warning goes first to standard
    // error and the report shows an empty board.
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(linesOf(checked.err).front(), "cannot write to " + board + " — nothing will be saved");
    EXPECT_TRUE(hasLinesInOrder(checked.out, {"board at " + board, "  0 tasks"}));

    // Remembering a machine is a write: that start fails with the file system's message.
    auto allowing = runChild(VELKA_SERVER_EXE, {"--data", board, "--allow", "laptop"}, {});
    EXPECT_EQ(allowing.exitCode, 1);
    // The last line is the one tested, because the warning about the folder may come before the
    // error that ends the start.
    EXPECT_NE(linesOf(allowing.err).back().find(board), std::string::npos) << allowing.err;
}

}  // namespace velka_server_test
}  // namespace velka
