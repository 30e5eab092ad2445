/*
 * Tests how the engine finds out which tools a machine has, keeps that as a report and says why
 * work cannot run there. The fixture gives the engine an environment the test controls, with a
 * temporary home and a PATH of one folder filled with small shell scripts that play the tools.
 * Some tests drive a real check of these scripts on an event loop, while others feed in JSON
 * reports and compare the answers. Scripts, environment changes and probes have to be in place
 * before the call that reads them.
 */
#include "running/readiness.hpp"

#include "eventually.hpp"
#include "loop_runner.hpp"
#include "machines/identity.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace velka {
namespace readiness_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using readiness::ReadinessProbes;
using testing::runOnLoop;
using testing::TempFolder;

// Takes the place of the real Ollama probe, so a check gives the same answer whether or not a
// server runs on the machine.
asio::awaitable<OllamaReadiness> ollamaWithModels() {
    co_return OllamaReadiness{.available = true, .models = {"llama3.2"}};
}

// Shares its name with the class under test. Inside the fixture the bare name means the fixture
// itself, which is why the member below is written readiness::MachineReadiness.
class MachineReadiness : public ::testing::Test {
protected:
    // The engine already exists when this runs, but it reads the environment through a callback,
    // so values set here or later in a test body still reach it. PATH holds just the bin folder,
    // which keeps tools installed on the real machine out of name lookups.
    void SetUp() override {
        environment = {{"HOME", folder / "home"}, {"PATH", folder / "bin"}};
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "bin");
    }

    // A small program on the test's PATH.
    void program(const std::string& name, const std::string& body) {
        const std::string path = folder / ("bin/" + name);
        testing::writeFile(path, "#!/bin/sh\n" + body);
        // A freshly written file has no execute permission, and without it the script could not be
        // started.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Starts from the defaults, so tool lookup and time limits stay real, and replaces the two
    // probes whose answer would depend on the machine. It overwrites the whole set of probes: a
    // test that changes one must do so after this call, and calling it again undoes that change.
    // The flag is captured by value, so changing it takes another call.
    void useProbes(bool lends = false) {
        auto probes = ReadinessProbes::withDefaults([lends] { return lends; });
        probes.chromeBinary = [] { return std::optional<std::string>("/opt/chrome"); };
        probes.ollama = ollamaWithModels;
        machines.probes() = std::move(probes);
    }

    void record(const std::string& machine, const Json& report) { machines.recordReportJson(machine, report); }

    // Declared before the engine because the engine's callback reads it; members are destroyed in
    // reverse order, so it also outlives the engine. The callback returns a copy of the map as it
    // stands at each call.
    platform::Environment environment;
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    TempFolder folder;
    asio::io_context io;
    readiness::MachineReadiness machines;
};

// What the real tools print for their version and sign-in status.
const std::string kClaude =
    "case \"$1\" in\n"
    "--version) echo '2.0.14 (Claude Code)';;\n"
    "auth) echo '{\"loggedIn\": %s, \"authMethod\": \"claude.ai\", \"apiProvider\": \"firstParty\"}';;\n"
    "*) exit 1;;\n"
    "esac\n";
// With any other argument the bracket test is false, so the script prints nothing and exits with
// 1. The git and python scripts below work the same way.
const std::string kCodex = "[ \"$1\" = --version ] && echo 'codex-cli 0.46.0'\n";
const std::string kGit = "[ \"$1\" = --version ] && echo 'git version 2.39.5'\n";
const std::string kPython = "[ \"$1\" = --version ] && echo 'Python 3.11.2'\n";

// Pastes the word in without quotes, so "true" becomes a JSON boolean and not a string. It edits a
// copy of the script text, and the "%s" has to be there: if find came back empty-handed, replace
// would throw.
std::string claudeSaying(const std::string& loggedIn) {
    std::string body = kClaude;
    body.replace(body.find("%s"), 2, loggedIn);
    return body;
}

TEST_F(MachineReadiness, CheckHereFindsTheFakeToolsOnThePath) {
    program("claude", claudeSaying("true"));
    program("codex", kCodex);
    program("git", kGit);
    program("python3", kPython);
    useProbes();
    const auto report = runOnLoop(io, machines.checkHere());
    // The order of the pairs counts in this comparison. The codex script gives no sign-in answer,
    // so that field is unset, which is not the same as false.
    EXPECT_EQ(report.clis, (std::vector<std::pair<std::string, CliReadiness>>{
                               {"claude-code", CliReadiness{true, true}}, {"codex", CliReadiness{true, std::nullopt}}}));
    EXPECT_TRUE(report.python);
    EXPECT_EQ(report.git, true);
    EXPECT_TRUE(report.chrome);
    EXPECT_TRUE(report.screen);
    EXPECT_EQ(report.version, "");
    EXPECT_EQ(report.ollama, (OllamaReadiness{true, {"llama3.2"}}));
    // An assert, not an expect, because the next line dereferences the parsed time.
    ASSERT_TRUE(parseIso(report.at));
    EXPECT_LT(std::chrono::abs(systemClock().now() - *parseIso(report.at)), 60s);
    EXPECT_EQ(machines.claudeSignedInHere(), true);
}

// Covers two ways to be absent: codex and python3 have no script at all, while git is found but
// exits with 1. Both count as false. A claude that answers loggedIn false is still installed.
TEST_F(MachineReadiness, MissingAndFailingToolsMakeTheirProbesFalse) {
    program("claude", claudeSaying("false"));
    program("git", "exit 1\n");
    useProbes();
    // Changes a copy and puts it back after useProbes, which would otherwise restore the Chrome
    // path.
    auto probes = machines.probes();
    probes.chromeBinary = [] { return std::optional<std::string>(); };
    machines.probes() = probes;
    const auto report = runOnLoop(io, machines.checkHere());
    EXPECT_EQ(report.clis, (std::vector<std::pair<std::string, CliReadiness>>{
                               {"claude-code", CliReadiness{true, false}}, {"codex", CliReadiness{false, std::nullopt}}}));
    EXPECT_FALSE(report.python);
    EXPECT_EQ(report.git, false);
    EXPECT_FALSE(report.chrome);
    EXPECT_EQ(machines.claudeSignedInHere(), false);
}

// Unset means the answer could not be read, and is kept apart from false, a clear "not signed in".
// The string "yes", a JSON array, plain text and bytes that are not UTF-8 all end up unset.
TEST_F(MachineReadiness, SignInAnswersAreReadOnlyFromABooleanLoggedIn) {
    const struct Case {
        std::string body;
        std::optional<bool> signedIn;
    } cases[] = {
        {claudeSaying("true"), true},
        {claudeSaying("false"), false},
        {"echo '{\"loggedIn\": \"yes\"}'\n", std::nullopt},
        {"echo '[true]'\n", std::nullopt},
        {"echo 'Logged in as someone'\n", std::nullopt},
        {"echo '{\"loggedIn\": true}'\nexit 1\n", true},  // the exit code is not looked at
        {"printf '\\377\\376 not json'\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Replaces the same script for each case, so the path asked about stays the same while its
        // answer changes.
        program("claude", c.body);
        EXPECT_EQ(runOnLoop(io, readiness::signedIn(folder / "bin/claude")), c.signedIn) << c.body;
    }
    EXPECT_EQ(runOnLoop(io, readiness::signedIn(folder / "bin/none")), std::nullopt);
}

// The bytes 377 and 376 (octal) never occur in UTF-8, 303 followed by a bracket is a cut-off
// sequence, and 200 is a continuation byte on its own. The git script writes just to stderr and
// exits with 0, yet counts as present, so its output does not decide. The claude script prints the
// same bytes for any argument, which leaves its sign-in unset.
TEST_F(MachineReadiness, OutputThatIsNotUtf8NeverFailsTheCheck) {
    program("claude", "printf '\\377 2.0 \\303(\\n'\n");
    program("python3", "printf 'Python \\377\\376 3\\n'\n");
    program("git", "printf '\\200' >&2\n");
    useProbes();
    const auto report = runOnLoop(io, machines.checkHere());
    EXPECT_TRUE(report.python);
    EXPECT_EQ(report.git, true);
    EXPECT_EQ(report.cli("claude-code")->signedIn, std::nullopt);
}

TEST_F(MachineReadiness, AHangingProbeCostsNoMoreThanItsLimit) {
    const std::string pidFile = folder / "child.pid";
    // The script starts a child in the background, notes the child's process id and then sleeps
    // itself, so the limit has two processes to end. The full path to sleep keeps the script
    // independent of PATH.
    program("sleeper", "/bin/sleep 60 &\necho $! > '" + pidFile + "'\n/bin/sleep 60\n");
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> arguments{"--version"};
    const auto result = runOnLoop(io, readiness::_run("sleeper", std::move(arguments), 300ms));
    EXPECT_EQ(result, std::nullopt);
    // Cut at its limit, long before the probe would have ended by itself (however busy the
    // machine is).
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    // Also shows that the script really got going before it was cut: stoi throws on empty text.
    const int grandchild = std::stoi(testing::readFile(pidFile));
    // Polls, since the child may take a moment to disappear after the run has returned.
    EXPECT_TRUE(testing::eventually([grandchild] { return !platform::isProcessAlive(grandchild); }))
        << "the probe's own child outlived it";
}

TEST_F(MachineReadiness, AHangingToolInTheCheckIsCutAtItsLimit) {
    // Pins the default limits here, because the check below runs with a shortened one.
    EXPECT_EQ(ReadinessProbes::withDefaults().versionLimit, 10s);
    EXPECT_EQ(ReadinessProbes::withDefaults().signInLimit, 15s);
    program("claude", claudeSaying("true"));
    program("python3", kPython);
    // Left alone it would answer, and with exit 0, after a minute.
    program("git", "/bin/sleep 60\n");
    useProbes();
    auto probes = machines.probes();
    probes.versionLimit = 2s;  // a hundred times what answering takes
    machines.probes() = std::move(probes);
    const auto report = runOnLoop(io, machines.checkHere());
    // The script would have exited with 0 had it been left alone, so false can come just from the
    // cut. Python still being found shows that one hanging tool does not spoil the others.
    EXPECT_EQ(report.git, false);
    EXPECT_TRUE(report.python);
}

// Candidates are tried in order, and each name goes through the PATH folders before the next
// candidate gets its turn. So {"codex", "claude"} finds bin/codex, although claude.cmd lies in the
// earlier folder "second". The files are empty and not made executable: being there is enough.
TEST_F(MachineReadiness, WhichBinaryTriesPathsAsPathsAndNamesOnEachPathFolder) {
    std::filesystem::create_directories(folder / "second");
    std::filesystem::create_directories(folder / "tools");
    testing::writeFile(folder / "second/claude.cmd", "");
    testing::writeFile(folder / "bin/codex", "");
    testing::writeFile(folder / "tools/claude", "");
    // Begins with two empty entries and a folder that does not exist; the lookup must pass over
    // them and go on.
    environment["PATH"] = "::" + (folder / "nowhere") + ":" + (folder / "second") + ":" + (folder / "bin");
    const struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> found;
    } cases[] = {
        {{"claude"}, folder / "second/claude.cmd"},
        {{"codex", "claude"}, folder / "bin/codex"},
        {{folder / "tools/claude", "codex"}, folder / "tools/claude"},
        {{folder / "missing/claude", "codex"}, folder / "bin/codex"},
        {{"tools\\claude"}, std::nullopt},  // a backslash makes it a path, never looked up on PATH
        {{"gemini"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readiness::whichBinary(c.candidates), c.found) << c.candidates.size();
    EXPECT_EQ(readiness::whichBinary({"second"}), std::nullopt) << "a folder is not a file";
}

// The bare name comes first, followed by one name per extension. A name that already ends in a
// known extension stands alone, whatever its case.
TEST_F(MachineReadiness, NamesForACandidateFollowTheExtensions) {
    EXPECT_EQ(readiness::_namesFor("claude"),
              (std::vector<std::string>{"claude", "claude.exe", "claude.com", "claude.bat", "claude.cmd"}));
    EXPECT_EQ(readiness::_namesFor("CLAUDE.CMD"), (std::vector<std::string>{"CLAUDE.CMD"}));
    // PATHEXT replaces the built-in list: the empty entry between the semicolons is dropped and
    // the rest are lowercased, giving claude.exe and claude.ps1. That also makes .ps1 a known
    // extension, so run.ps1 below gets nothing added.
    environment["PATHEXT"] = ".EXE;;.PS1";
    EXPECT_EQ(readiness::_namesFor("claude"), (std::vector<std::string>{"claude", "claude.exe", "claude.ps1"}));
    EXPECT_EQ(readiness::_namesFor("run.ps1"), (std::vector<std::string>{"run.ps1"}));
}

// Full paths under the home folder come first and the bare name last, so PATH is searched when
// none of the fixed places has the tool.
TEST_F(MachineReadiness, DefaultCandidatesComeFromHome) {
    const std::string home = folder / "home";
    environment["APPDATA"] = "/roaming";
    const auto clis = readiness::defaultClis();
    ASSERT_EQ(clis.size(), 2u);
    EXPECT_EQ(clis[0].first, "claude-code");
    EXPECT_EQ(clis[0].second, (std::vector<std::string>{home + "/.local/share/mise/installs/claude/latest/claude",
                                                        home + "/.local/bin/claude", "claude"}));
    EXPECT_EQ(clis[1].first, "codex");
    EXPECT_EQ(clis[1].second, (std::vector<std::string>{home + "/.local/share/mise/installs/codex/latest/bin/codex",
                                                        "/roaming/npm/codex", "codex"}));
    // Without HOME the home folder comes from USERPROFILE, and without APPDATA the npm folder is
    // worked out from that home.
    environment.erase("APPDATA");
    environment.erase("HOME");
    environment["USERPROFILE"] = "/profile";
    EXPECT_EQ(platform::homeFolder(), "/profile");
    EXPECT_EQ(readiness::defaultClis()[1].second[1], "/profile/AppData/Roaming/npm/codex");
}

TEST_F(MachineReadiness, ReportJsonIsWrittenInItsOrderAndReadLeniently) {
    Readiness report;
    report.clis = {{"claude-code", {true, false}}, {"codex", {false, std::nullopt}}};
    report.python = true;
    report.at = "2026-03-10T09:00:00.000Z";
    report.git = true;
    report.ollama = OllamaReadiness{true, {"llama3.2"}};
    // Compares the exact text, so the key order is part of the contract. Unset values are left
    // out, not written as null: codex has no signedIn here, and the empty report below has neither
    // git nor ollama.
    EXPECT_EQ(report.toJson().dump(),
              R"({"clis":{"claude-code":{"installed":true,"signedIn":false},"codex":{"installed":false}},)"
              R"("python":true,"chrome":false,"screen":true,"version":"","at":"2026-03-10T09:00:00.000Z","git":true,)"
              R"("ollama":{"available":true,"models":["llama3.2"]}})");
    EXPECT_EQ(Readiness::fromJson(report.toJson()), report);
    EXPECT_EQ(Readiness{}.toJson().dump(),
              R"({"clis":{},"python":false,"chrome":false,"screen":true,"version":"","at":""})");

    // A value of the wrong type falls back to its default without failing the rest, so "screen":0
    // reads as true. Within clis, "b":3 is dropped whole, while "a" stays with installed false. An
    // ollama object with a bad "available" still counts as a part, whereas an array leaves it
    // unset.
    const struct Case {
        std::string json;
        Readiness read;
    } cases[] = {
        {"{}", Readiness{}},
        {R"({"clis":[1],"python":"yes","chrome":1,"screen":0,"version":3,"at":null,"git":"no","ollama":[]})", Readiness{}},
        {R"({"screen":false})", Readiness{.screen = false}},
        {R"({"clis":{"a":{"installed":"true","signedIn":"no"},"b":3,"c":{"installed":true,"signedIn":true}}})",
         Readiness{.clis = {{"a", {false, std::nullopt}}, {"c", {true, true}}}}},
        {R"({"ollama":{"available":"yes","models":["a",2,"b"]}})",
         Readiness{.ollama = OllamaReadiness{false, {"a", "b"}}}},
        {R"({"git":false,"version":"1.2","at":"then"})", Readiness{.version = "1.2", .at = "then", .git = false}},
    };
    for (const auto& c : cases) EXPECT_EQ(Readiness::fromJson(parseJson(c.json)), c.read) << c.json;
}

// An empty machine id or a report that is not an object stores nothing. A newer report replaces
// the older one whole: python from the first is gone once the second, with just chrome, arrives.
TEST_F(MachineReadiness, ReportsAreKeptPerMachineAndOddOnesIgnored) {
    machines.recordReport("", Readiness{.python = true});
    EXPECT_EQ(machines.reportOf(""), std::nullopt);
    record("m1", Json::array());
    EXPECT_EQ(machines.reportOf("m1"), std::nullopt);
    record("m1", Json{{"python", true}});
    record("m1", Json{{"chrome", true}});
    EXPECT_EQ(machines.reportOf("m1"), (Readiness{.chrome = true}));
    EXPECT_EQ(machines.reportOf("m2"), std::nullopt);
}

// An empty answer means nothing known stands in the way, so a machine without a report, a CLI the
// report does not name and an unset sign-in all pass. An empty CLI name is treated as claude-code.
// Runner::api passes even on the bare machine, and Runner::local asks just for Ollama, with an
// empty model list being enough.
TEST_F(MachineReadiness, CannotRunSaysWhyForEachRunnerAndCommandLine) {
    record("ready", Json::parse(R"({"clis":{"claude-code":{"installed":true,"signedIn":true},"codex":{"installed":true}},)"
                                R"("ollama":{"available":true,"models":[]}})"));
    record("bare", Json::parse(R"({"clis":{"claude-code":{"installed":false},"codex":{"installed":false}},)"
                               R"("ollama":{"available":false,"models":[]}})"));
    record("signed-out", Json::parse(R"({"clis":{"claude-code":{"installed":true,"signedIn":false},)"
                                     R"("codex":{"installed":true,"signedIn":false}}})"));
    record("no-ollama-part", Json::parse(R"({"clis":{}})"));
    const struct Case {
        std::string machine;
        std::string cli;
        Runner runner;
        std::string said;
    } cases[] = {
        {"unknown", "claude-code", Runner::cli, ""},
        {"bare", "claude-code", Runner::api, ""},
        {"ready", "claude-code", Runner::cli, ""},
        {"ready", "", Runner::cli, ""},
        {"ready", "codex", Runner::cli, ""},
        {"ready", "", Runner::local, ""},
        {"bare", "claude-code", Runner::cli, "the claude CLI is not installed there"},
        {"bare", "", Runner::cli, "the claude CLI is not installed there"},
        {"bare", "codex", Runner::cli, "codex is not installed there"},
        {"bare", "gemini", Runner::cli, ""},
        {"bare", "", Runner::local, "it runs on a local AI and needs Ollama running on bare"},
        {"no-ollama-part", "", Runner::local, ""},
        {"no-ollama-part", "claude-code", Runner::cli, ""},
        {"signed-out", "claude-code", Runner::cli, "the claude CLI there is not signed in"},
        {"signed-out", "codex", Runner::cli, "codex there is not signed in"},
    };
    useProbes(false);
    for (const auto& c : cases)
        EXPECT_EQ(machines.cannotRun(c.machine, c.cli, c.runner), c.said) << c.machine << " " << c.cli;
    // Once the board lends its Claude Code sign-in, a signed-out claude may run.
    useProbes(true);
    EXPECT_EQ(machines.cannotRun("signed-out", "claude-code", Runner::cli), "");
    // Lending covers Claude Code alone, so codex still needs its own sign-in.
    EXPECT_EQ(machines.cannotRun("signed-out", "codex", Runner::cli), "codex there is not signed in");
}

// The order is fixed: claude, then Python, then Chrome. Here a report with no claude entry counts
// as lacking it ("bare"), unlike cannotRun, which stays silent then. A missing CLI is reported
// once, without a second line about sign-in, and an unset sign-in is no complaint.
TEST_F(MachineReadiness, MissingOnListsWhatTheMachineLacksInOrder) {
    record("ready", Json::parse(R"({"clis":{"claude-code":{"installed":true,"signedIn":true}},"python":true,"chrome":true})"));
    record("bare", Json::parse(R"({"clis":{"codex":{"installed":true}}})"));
    record("not-installed", Json::parse(R"({"clis":{"claude-code":{"installed":false}},"python":true})"));
    record("signed-out", Json::parse(R"({"clis":{"claude-code":{"installed":true,"signedIn":false}},"chrome":true})"));
    record("unknown-sign-in", Json::parse(R"({"clis":{"claude-code":{"installed":true}},"python":true,"chrome":true})"));
    const struct Case {
        std::string machine;
        bool lends;
        std::vector<std::string> missing;
    } cases[] = {
        {"nobody", false, {}},
        {"ready", false, {}},
        {"bare", false, {"no claude CLI", "no Python", "no Chrome"}},
        {"not-installed", false, {"no claude CLI", "no Chrome"}},
        {"signed-out", false, {"claude CLI not signed in", "no Python"}},
        {"signed-out", true, {"no Python"}},
        {"unknown-sign-in", false, {}},
    };
    for (const auto& c : cases) {
        // Sets the probes anew for each case, because "signed-out" is asked about both with and
        // without lending.
        useProbes(c.lends);
        EXPECT_EQ(machines.missingOn(c.machine), c.missing) << c.machine;
    }
}

// The report is filed under the id from VELKA_MACHINE_ID. Chrome is absent from the missing list
// because useProbes supplies a path for it, and the missing codex is not something missingOn
// lists.
TEST_F(MachineReadiness, CheckingThisMachineRecordsItsReportUnderItsId) {
    environment["VELKA_MACHINE_ID"] = "this-one";
    program("python3", kPython);
    useProbes();
    runOnLoop(io, machines.checkThisMachine());
    const auto report = machines.reportOf("this-one");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->python);
    EXPECT_EQ(machines.missingOn("this-one"), (std::vector<std::string>{"no claude CLI"}));
}

TEST_F(MachineReadiness, TheLocalModelProbeReadsTagsAndNeverFails) {
    // Keeps the entries whose "name" is a string: 7, the bare "x" and the object without a name
    // are skipped, leaving llama3.2 and qwen. Valid JSON of another shape, as in the next case,
    // still means available, with no models; text that is not JSON or a 404 does not.
    EXPECT_EQ(readOllamaTags(200, R"({"models":[{"name":"llama3.2"},{"name":7},"x",{"model":"y"},{"name":"qwen"}]})"),
              (OllamaReadiness{true, {"llama3.2", "qwen"}}));
    EXPECT_EQ(readOllamaTags(200, "[]"), (OllamaReadiness{true, {}}));
    EXPECT_EQ(readOllamaTags(200, "not json"), OllamaReadiness{});
    EXPECT_EQ(readOllamaTags(404, R"({"models":[]})"), OllamaReadiness{});

    EXPECT_EQ(ollamaUrl(), "http://127.0.0.1:11434");
    // Surrounding spaces and the slash at the end are removed from the setting before use.
    environment["VELKA_OLLAMA_URL"] = "  http://127.0.0.1:1/  ";
    EXPECT_EQ(ollamaUrl(), "http://127.0.0.1:1");
    // Nothing listens on port 1: not available, at once.
    EXPECT_EQ(runOnLoop(io, probeOllama()), OllamaReadiness{});
}

}  // namespace readiness_test
}  // namespace velka
