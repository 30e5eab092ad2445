// The velka-server executable run as a child process with a controlled environment.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace {

namespace fs = std::filesystem;
using testing::runChild;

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
const std::string kCannotJoinLine =
    "this build cannot join a board yet: start it with --data <dir> to hold a board of its own.\n";
const std::string kCannotServeScriptsLine = "this build cannot serve scripts yet.\n";

struct ExitCase {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
};

TEST(VelkaServerExit, PrintsItsTextAndLeavesWithItsCode) {
    const ExitCase cases[] = {
        {"no arguments", {}, {}, 2, "", kNoDataLine},
        {"help", {}, {"--help"}, 0, kUsageOutput, ""},
        {"short help after other options", {}, {"--data", "/nowhere", "--check", "-h"}, 0, kUsageOutput, ""},
        {"data folder as the last argument", {}, {"--data"}, 2, "", kNoDataLine},
        {"relay without a secret", {{"VELKA_DATA", "/nowhere"}}, {"--relay", "wss://r/tunnel"}, 2, "", kRelayLine},
        {"relay without data or a board", {}, {"--relay=wss://r/tunnel"}, 2, "", kNoDataLine},
        {"an empty secret in the environment", {{"VELKA_RELAY_TOKEN", ""}}, {"-d", "/b", "--relay", "r"}, 2, "",
         kRelayLine},
        {"joining a board", {}, {"--client", "office"}, 1, "", kCannotJoinLine},
        {"joining from the environment", {{"VELKA_BOARD", "office"}}, {"--check"}, 1, "", kCannotJoinLine},
        {"the scripts shim wins over joining", {}, {"--client", "office", "--scripts-plugin"}, 1, "",
         kCannotServeScriptsLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = runChild(VELKA_SERVER_EXE, c.args, c.environment);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace velka
