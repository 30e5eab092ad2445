/*
 * Checks how readOptions turns an environment and a list of arguments into either a DaemonOptions
 * or a Leave with an exit code. The fixture's read() does one such reading inside an engine of its
 * own, while the log and warn sinks gather what is said, and hands back an Outcome. One table
 * holds inputs that yield options, compared whole and expected to be silent; the other holds
 * inputs that leave, compared by code and by the exact lines on each sink.
 */
#include "start/daemon.hpp"
#include "base/log.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <variant>

namespace velka {

// gtest prints a DaemonOptions through this operator when a comparison fails. The brackets around
// host and token make an empty or blank-padded value visible.
std::ostream& operator<<(std::ostream& out, const DaemonOptions& o) {
    out << "{data=" << o.dataDir << " check=" << o.checkOnly << " port=" << o.port << " host=[" << o.host
        << "] join=" << o.boardToJoin << " allow=[";
    // Every id has its own brackets, so a lone blank can be told from no entry at all.
    for (const auto& id : o.allowedMachines) out << "<" << id << ">";
    return out << "] shim=" << o.scriptsShim << " relay=" << o.relayAddress << " secret=" << o.relaySecret
               << " token=[" << o.machineToken << "]}";
}

namespace daemon_options_test {

const std::string kNoData =
    "no data directory: pass --data <dir> or set VELKA_DATA, or pass --client <name> to join a board "
    "another machine holds.";
const std::string kRelay = "--relay needs the relay's secret: pass --relay-token <secret> or set VELKA_RELAY_TOKEN.";
// A copy of kUsage, so a change to the usage text has to be made in both places. It is one string
// with no line end, as the help cases expect it as a single entry of out.
const std::string kUsageText =
    "usage: velka-server --data <dir> [--port <n>] [--host <addr>] [--check]\n"
    "       velka-server --data <dir> --allow <machine>   let that machine join\n"
    "       velka-server --data <dir> --relay wss://host/tunnel --relay-token <secret>\n"
    "                                                     reach a relay the board cannot be reached from\n"
    "       velka-server --client <name|address> [--check]\n"
    "       velka-server --client wss://host/api/workers --token <machine token>\n"
    "                                                     work for a board the cloud API holds\n"
    "       velka-server --scripts-plugin                 the scripts shim, on stdio";

using Args = std::vector<std::string>;

struct Outcome {
    std::variant<DaemonOptions, int> result;  // the options, or the exit code it left with
    std::vector<std::string> out;
    std::vector<std::string> err;
};

class ReadOptions : public ::testing::Test {
protected:
    // Covers the way out that read() does not: an exception other than Leave skips the clearing at
    // its end, and the sinks would keep a reference to an Outcome that is gone.
    void TearDown() override {
        setLogSink(nullptr);
        setWarnSink(nullptr);
    }

    // The engine lives only as long as the call, so no case sees the variables of another. Its
    // view holds a copy of the environment and gives the same answer however often it is asked.
    Outcome read(platform::Environment environment, const Args& args) {
        // An engine seeing `environment` while the options are read.
        testing::FreshEngine engine(MachineView{.environment = [environment] { return environment; }});
        Outcome outcome;
        setLogSink([&outcome](std::string_view line) { outcome.out.emplace_back(line); });
        setWarnSink([&outcome](std::string_view line) { outcome.err.emplace_back(line); });
        try {
            outcome.result = readOptions(args);
        } catch (const Leave& leave) {
            // Leaving is an ordinary result here, not a failure: the code becomes the int
            // alternative, such as 0 after --help and 2 when no data folder is known.
            outcome.result = leave.code();
        }
        // The sinks refer to the local outcome, so they are unset before it is returned; a line
        // logged later would be written to an object that no longer exists.
        setLogSink(nullptr);
        setWarnSink(nullptr);
        return outcome;
    }
};

// A case names just the expected fields it is about and the others keep their defaults. As the
// whole object is compared, a case also fails when an option it does not mention has changed.
struct ReadCase {
    const char* label;
    platform::Environment environment;
    Args args;
    DaemonOptions expected;
};

TEST_F(ReadOptions, EnvironmentUnderCommandLine) {
    // Relative folders are resolved against the working directory, so boards/b is expected as this
    // path followed by /boards/b.
    const std::string here = std::filesystem::current_path().string();
    // What a bad or repeated value does differs by option. A port that does not parse leaves the
    // earlier one: 9000 followed by 90a, 1.5 and an empty value stays 9000. Allowed machines add
    // up instead: " alpha , ,beta ,," is split at commas and trimmed to alpha and beta, then the
    // command line adds " " and " gamma " untrimmed, four ids in all. The machine token loses its
    // outer blanks, while the relay secret keeps them.
    const ReadCase cases[] = {
        {"data folder only", {}, {"--data", "/srv/board"}, {.dataDir = "/srv/board"}},
        {"short data form", {}, {"-d", "/srv/board"}, {.dataDir = "/srv/board"}},
        {"data after =", {}, {"--data=/srv/board"}, {.dataDir = "/srv/board"}},
        {"data from the environment", {{"VELKA_DATA", "/env/board"}}, {}, {.dataDir = "/env/board"}},
        {"later data replaces earlier and the environment",
         {{"VELKA_DATA", "/env/board"}},
         {"--data", "/a", "-d", "/b", "--data=/c"},
         {.dataDir = "/c"}},
        {"relative and untidy folders are made absolute and normal",
         {},
         {"--data", "/srv//one/./two/../three/"},
         {.dataDir = "/srv/one/three"}},
        {"relative folder", {}, {"-d", "boards/b"}, {.dataDir = here + "/boards/b"}},
        {"a value is taken even when it looks like an option",
         {},
         {"--data", "--check"},
         {.dataDir = here + "/--check"}},
        {"short forms take the next argument only", {}, {"-d=/x", "-c=y", "--data", "/z"}, {.dataDir = "/z"}},
        {"check", {}, {"--data", "/b", "--check"}, {.dataDir = "/b", .checkOnly = true}},
        {"check with a value is not the check", {}, {"--data", "/b", "--check=1"}, {.dataDir = "/b"}},
        {"port given", {}, {"--data", "/b", "--port", "9000"}, {.dataDir = "/b", .port = 9000}},
        {"port after =", {}, {"--data", "/b", "--port=9001"}, {.dataDir = "/b", .port = 9001}},
        {"port that is not a whole number keeps the earlier one",
         {},
         {"--data", "/b", "--port=9000", "--port", "90a", "--port", "1.5", "--port="},
         {.dataDir = "/b", .port = 9000}},
        {"port from the environment",
         {{"VELKA_DATA", "/b"}, {"VELKA_PORT", "9100"}},
         {"--port"},
         {.dataDir = "/b", .port = 9100}},
        {"environment port that is not a whole number", {{"VELKA_DATA", "/b"}, {"VELKA_PORT", "port"}}, {},
         {.dataDir = "/b", .port = 8788}},
        {"port with too many digits saturates",
         {},
         {"--data", "/b", "--port", "99999999999999999999999"},
         {.dataDir = "/b", .port = INT64_MAX}},
        {"host given", {}, {"--data", "/b", "--host", "0.0.0.0"}, {.dataDir = "/b", .host = "0.0.0.0"}},
        {"host as the last argument keeps the default", {}, {"--data", "/b", "--host"}, {.dataDir = "/b"}},
        {"host as the last argument keeps the environment's",
         {{"VELKA_HOST", "10.0.0.2"}},
         {"--data", "/b", "--host"},
         {.dataDir = "/b", .host = "10.0.0.2"}},
        // An empty host would bind every interface: it counts as not given.
        {"an empty host in the environment is the default", {{"VELKA_HOST", ""}}, {"--data", "/b"}, {.dataDir = "/b"}},
        {"an empty host joined to the option keeps the default", {}, {"--data", "/b", "--host="}, {.dataDir = "/b"}},
        {"an empty host as the next argument keeps the environment's",
         {{"VELKA_HOST", "10.0.0.2"}},
         {"--data", "/b", "--host", ""},
         {.dataDir = "/b", .host = "10.0.0.2"}},
        {"an empty host after a given one keeps the given one", {}, {"--data", "/b", "--host", "::1", "--host="},
         {.dataDir = "/b", .host = "::1"}},
        {"allowed machines: environment trimmed, command line unchanged, empty entries dropped",
         {{"VELKA_ALLOW", " alpha , ,beta ,,"}},
         {"--data", "/b", "--allow= ", "--allow=", "--allow", " gamma ", "--allow"},
         {.dataDir = "/b", .allowedMachines = {"alpha", "beta", " ", " gamma "}}},
        {"board to join", {}, {"--client", "office"}, {.boardToJoin = "office"}},
        {"board to join, short form", {}, {"-c", "ws://10.0.0.5:8788"}, {.boardToJoin = "ws://10.0.0.5:8788"}},
        {"board to join from the environment", {{"VELKA_BOARD", "office"}}, {}, {.boardToJoin = "office"}},
        {"cloud board with a token trimmed",
         {},
         {"--client=wss://h/api/workers", "--token", "  tok en \t"},
         {.boardToJoin = "wss://h/api/workers", .machineToken = "tok en"}},
        {"token from the environment trimmed", {{"VELKA_MACHINE_TOKEN", "\n T1 "}}, {"-c", "b"},
         {.boardToJoin = "b", .machineToken = "T1"}},
        {"relay with its secret",
         {},
         {"--data", "/b", "--relay", "wss://r/tunnel", "--relay-token=s3"},
         {.dataDir = "/b", .relayAddress = "wss://r/tunnel", .relaySecret = "s3"}},
        {"relay secret from the environment",
         {{"VELKA_RELAY", "wss://r/tunnel"}, {"VELKA_RELAY_TOKEN", " s "}},
         {"--data", "/b"},
         {.dataDir = "/b", .relayAddress = "wss://r/tunnel", .relaySecret = " s "}},
        {"help as the value of an option is a value", {}, {"--client", "--help"}, {.boardToJoin = "--help"}},
        {"scripts shim alone", {}, {"--scripts-plugin"}, {.scriptsShim = true}},
        {"scripts shim with a board to join", {}, {"--scripts-plugin", "--client", "office"},
         {.boardToJoin = "office", .scriptsShim = true}},
        {"other arguments are ignored, their values too",
         {},
         {"serve", "--verbose", "/x", "--data", "/b", "-x", "--ports=1"},
         {.dataDir = "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome = read(c.environment, c.args);
        // The exit code is taken out only when the assertion fails, which is when the variant does
        // hold an int; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<DaemonOptions>(outcome.result))
            << "left with " << std::get<int>(outcome.result);
        EXPECT_EQ(std::get<DaemonOptions>(outcome.result), c.expected);
        // A reading that succeeds says nothing, even when it passed over an argument or a port
        // that is not a number.
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.err.empty());
    }
}

// Both lists are the whole expected output, so an empty one asserts that nothing was said there.
struct LeaveCase {
    const char* label;
    platform::Environment environment;
    Args args;
    int code;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST_F(ReadOptions, LeavesWithItsCodeAndLine) {
    // These cases also fix which outcome wins. Help beats the other complaints: -h leaves with 0
    // although --port x stands before it and a --data without a value after it. A missing data
    // folder is reported before a missing relay secret, so --relay alone gives kNoData, while with
    // a folder, a board or the shim it gives kRelay. An empty --data= overrides /env from the
    // environment, unlike an empty host, which counts as not given.
    const LeaveCase cases[] = {
        {"nothing at all", {}, {}, 2, {}, {kNoData}},
        {"data folder as the last argument", {}, {"--data"}, 2, {}, {kNoData}},
        {"empty data folder after =", {{"VELKA_DATA", "/env"}}, {"--data="}, 2, {}, {kNoData}},
        {"empty data in the environment", {{"VELKA_DATA", ""}}, {"--check"}, 2, {}, {kNoData}},
        {"relay without a secret", {}, {"--data", "/b", "--relay", "wss://r/tunnel"}, 2, {}, {kRelay}},
        {"relay with an empty secret", {}, {"-c", "office", "--relay=wss://r", "--relay-token="}, 2, {}, {kRelay}},
        {"relay without a secret for the shim", {}, {"--scripts-plugin", "--relay", "x"}, 2, {}, {kRelay}},
        {"relay without data or a board", {}, {"--relay", "wss://r/tunnel"}, 2, {}, {kNoData}},
        {"help", {}, {"--help"}, 0, {kUsageText}, {}},
        {"short help", {}, {"-h"}, 0, {kUsageText}, {}},
        {"help after valid options, before invalid ones",
         {},
         {"--data", "/b", "--port", "1", "--help", "--relay", "x"},
         0,
         {kUsageText},
         {}},
        {"help without a data folder", {}, {"--port", "x", "-h", "--data"}, 0, {kUsageText}, {}},
        {"help with a value is not help", {}, {"--help=yes"}, 2, {}, {kNoData}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome = read(c.environment, c.args);
        ASSERT_TRUE(std::holds_alternative<int>(outcome.result)) << std::get<DaemonOptions>(outcome.result);
        EXPECT_EQ(std::get<int>(outcome.result), c.code);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// The help cases check what is printed; this checks the constant itself, as a std::string so that
// the text is compared.
TEST_F(ReadOptions, UsageTextIsExact) { EXPECT_EQ(std::string(kUsage), kUsageText); }

}  // namespace daemon_options_test
}  // namespace velka
