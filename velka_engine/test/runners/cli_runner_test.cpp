#include "runners/cli_runner.hpp"

#include "base/log.hpp"
#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "test_paths.hpp"

#include "eventually.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace velka {
namespace cli_runner_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using cli_notes::CliEvents;
using cli_runner::Invocation;
using testing::BoardFolder;
using testing::TempFolder;

constexpr const char* kSecret = "s3cret-mail-token-4711";
// The lent token as the child must see it, with no blanks or line breaks.
constexpr const char* kToken = "lent-oauth-token-0815";

// What a run ended with: its events, or the sentence it failed with.
struct Ending {
    // Empty when the invocation threw; the failure then says why, which is why the tests print it
    // when they expected events.
    std::optional<CliEvents> events;
    std::string failure;
};

// A board with a mail plug-in whose secret is in the vault, the fake Claude Code first on the
// search path, and a home folder of its own so no real tool is found.
class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_api::loadPlugins(parts.store);  // makes the data folder ready and points the vault at it
        ASSERT_TRUE(parts.store.vault().setPassphrase("correct horse"));
        board_api::savePlugins(parts.store, {SentPlugin{.plugin = {.id = "mail", .name = "Mail", .command = "mail-server", .envName = "MAIL_TOKEN"}, .envValue = kSecret}});
        // Only the mail plug-in has a launch command here; another id gets none.
        parts.runners.hooks = runners::RunnerHooks{
            .launchCommand = [](std::string_view id) -> std::optional<runners::LaunchCommand> {
                if (id != "mail") return std::nullopt;
                return runners::LaunchCommand{"/usr/bin/mail-server", {"--stdio"}};
            },
        };
        fs::create_directories(home.path());
        env = {{"HOME", home.str()},
               {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
               {"FAKE_CLAUDE_RECORD", work / "record.json"},
               {"FAKE_CLAUDE_PIDS", work / "pids.txt"},
               {"FAKE_CLAUDE_SECRET", kSecret}};
        runFolder = cli_runner::_scratch("run");
    }
    void TearDown() override {
        cli_runner::_discard(runFolder);
        parts.runners.hooks = {};
        parts.runners.shimSource = {};
        parts.store.vault().giveBack();
    }

    Invocation invocation(std::string mode) {
        env["FAKE_CLAUDE_MODE"] = std::move(mode);
        Invocation in;
        in.prompt = "Check the mail";
        in.system = "You are the Tester.";
        in.cwd = runFolder;
        in.reach = {"/srv/repos"};
        in.schema = Json{{"type", "object"}};
        in.withScripts = true;
        in.taskId = "t101";
        in.botId = "ada";
        // The limit and the sentence are independent: the sentence is reported word for word, so
        // it speaks of 20 minutes although the limit here is 30 seconds.
        in.limit = std::chrono::seconds(30);
        in.onTimeout = "the run passed 20 minutes without finishing and was stopped. Narrow the task and try again.";
        return in;
    }

    // Runs the invocations side by side, and `meanwhile` beside them, to the end.
    std::vector<Ending> run(std::vector<Invocation> runs, std::function<asio::awaitable<void>()> meanwhile = {}) {
        asio::io_context io;
        // Sized before anything starts, because each completion writes to its own index; the
        // endings thus follow the order of the runs, whichever finishes first.
        std::vector<Ending> endings(runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            asio::co_spawn(io, cli_runner::invoke(parts.runnerParts(), runs[i], runFolder),
                           [&endings, i](std::exception_ptr e, CliEvents events) {
                               if (!e) {
                                   endings[i].events = std::move(events);
                                   return;
                               }
                               try {
                                   // Rethrown to tell the kinds apart: a WorkError keeps its bare
                                   // sentence, and any other exception gets a prefix so that it
                                   // cannot match an expected sentence by accident.
                                   std::rethrow_exception(e);
                               } catch (const WorkError& w) {
                                   endings[i].failure = w.what();
                               } catch (const std::exception& other) {
                                   endings[i].failure = std::string("not a WorkError: ") + other.what();
                               }
                           });
        }
        // The coroutine uses the captures of the callable itself, so `meanwhile` has to live until
        // io.run() returns, which a parameter of this method does.
        if (meanwhile) asio::co_spawn(io, meanwhile(), asio::detached);
        // Returns only when no work is left, so every ending is filled in by then. It all happens
        // on this one thread, and the endings need no lock.
        io.run();
        return endings;
    }

    // The record holds the latest run; a second run in the same test replaces the first one's.
    Json record() { return Json::parse(testing::readFile(work / "record.json")); }

    // Read through the engine's lambda at each use, so a change between two runs takes effect
    // without a new engine. It must stay declared before the engine, since members are destroyed
    // in reverse order and the lambda refers to it.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    BoardFolder board;
    // Built from the board's path, so the board has to be declared first.
    testing::BoardParts parts{board.dir.str()};
    TempFolder home;
    TempFolder work;
    // The working folder of the runs, made anew in SetUp; all invocations of one test share it.
    std::string runFolder;
};

TEST_F(InvokeTest, ClaudeCodeIsGivenItsArgumentsPromptAndEnvironment) {
    const auto endings = run({invocation("ok")});
    ASSERT_TRUE(endings[0].events.has_value()) << endings[0].failure;
    const auto& events = *endings[0].events;
    EXPECT_EQ(events.text, "## Report\nThree messages.");
    EXPECT_EQ(events.structured, Json::parse(R"({"kind":"work","summary":"Three messages."})"));
    EXPECT_EQ(events.calls, (std::vector<cli_notes::ToolCall>{{"mail", "inbox", true, "inbox folder=INBOX"}}));

    const auto seen = record();
    const auto argv = seen["argv"];
    // The list's path differs from run to run, so it is taken from the arguments themselves: index
    // 6 follows "--mcp-config" at index 5. Adding a flag before it shifts this index, here and in
    // the time-out test.
    const auto config = argv[6].get<std::string>();
    const auto systemFile = runFolder + "/system-prompt.txt";
    EXPECT_EQ(argv, Json::array({"-p", "--dangerously-skip-permissions", "--output-format", "stream-json",
                                 "--verbose", "--mcp-config", config, "--add-dir", "/srv/repos", "--json-schema",
                                 R"({"type":"object"})", "--append-system-prompt-file", systemFile}));
    // The prompt travels on standard input and does not appear among the arguments.
    EXPECT_EQ(seen["stdin"], "Check the mail");
    // Compared in canonical form, as a temporary folder may be reached through a symbolic link.
    EXPECT_EQ(fs::canonical(seen["cwd"].get<std::string>()), fs::canonical(runFolder));
    EXPECT_EQ(seen["systemPrompt"], "You are the Tester.");
    EXPECT_EQ(seen["env"]["MCP_TIMEOUT"], "60000");
    EXPECT_EQ(seen["env"]["MCP_TOOL_TIMEOUT"], "1200000");
    // A variable the child did not have is recorded as null; no token was lent in this test.
    EXPECT_EQ(seen["env"]["CLAUDE_CODE_OAUTH_TOKEN"], nullptr);
    const auto runId = seen["env"]["VELKA_RUN"].get<std::string>();
    EXPECT_TRUE(runId.starts_with(std::to_string(platform::processId()) + "-")) << runId;

    // The plug-in list names the plug-in with its secret, in a private folder of its own
    // outside the working folder, which holds nothing but the system prompt.
    EXPECT_EQ(seen["mcpConfig"], Json::parse(std::string(R"({"mcpServers":{"mail":{"command":"/usr/bin/mail-server",
        "args":["--stdio"],"env":{"MAIL_TOKEN":")") + kSecret + R"("}}}})"));
    // Octal modes: the file can be read and written by its owner alone, and the folder entered by
    // its owner alone.
    EXPECT_EQ(seen["mcpFileMode"], "0o600");
    EXPECT_EQ(seen["mcpFolderMode"], "0o700");
    EXPECT_EQ(seen["mcpInCwd"], false);
    EXPECT_EQ(seen["cwdFiles"], Json::array({"system-prompt.txt"}));
    EXPECT_EQ(seen["secretInCwd"], false);
    // Gone once the run is over.
    EXPECT_FALSE(fs::exists(config));
    // The private folder goes together with the list in it, so no empty folder is left per run.
    EXPECT_FALSE(fs::exists(fs::path(config).parent_path()));
    EXPECT_TRUE(cli_runner::activeRuns(parts.runnerParts()).empty());
}

TEST_F(InvokeTest, WithoutPluginsOrScriptsNoListIsWrittenAndTheLentTokenIsPassed) {
    board_api::savePlugins(parts.store, {});
    // Lent with blanks around it and a line break in the middle; the child must get it with all of
    // these removed, not just trimmed at the ends.
    parts.store.vault().lend({{"cli.claude-code.token", std::string(" lent-oauth-\n token-0815 ")}});
    auto in = invocation("ok");
    // Scripts would be offered through the same list as the plug-ins, so both have to be off for
    // "--mcp-config" and the MCP time-outs to be absent.
    in.withScripts = false;
    in.model = "claude-sonnet-5";
    // Planning takes the place of "--dangerously-skip-permissions"; the two are not passed
    // together.
    in.plan = true;
    // Each tool becomes an argument of its own after "--allowed-tools".
    in.tools = std::vector<std::string>{"Read", "Grep"};
    ASSERT_TRUE(run({in})[0].events.has_value());
    const auto seen = record();
    EXPECT_EQ(seen["argv"], Json::array({"-p", "--permission-mode", "plan", "--output-format", "stream-json",
                                         "--verbose", "--model", "claude-sonnet-5", "--allowed-tools", "Read", "Grep",
                                         "--add-dir", "/srv/repos", "--json-schema", R"({"type":"object"})",
                                         "--append-system-prompt-file", runFolder + "/system-prompt.txt"}));
    EXPECT_EQ(seen["env"]["CLAUDE_CODE_OAUTH_TOKEN"], kToken);
    EXPECT_EQ(seen["env"]["MCP_TIMEOUT"], nullptr);

    // Signed in here, the lent token stays with the engine.
    parts.runners.hooks = runners::RunnerHooks{.claudeSignedInHere = [] { return std::optional<bool>(true); }};
    ASSERT_TRUE(run({in})[0].events.has_value());
    // The token is still lent to the vault, so the null comes from the hook's answer alone.
    EXPECT_EQ(record()["env"]["CLAUDE_CODE_OAUTH_TOKEN"], nullptr);
}

TEST_F(InvokeTest, ScriptsComeThroughTheShimLastWithTheirSecrets) {
    // This plug-in has the id "scripts", the very name the shim is listed under, which sets up a
    // clash between them.
    board_api::savePlugins(parts.store, {SentPlugin{.plugin = {.id = "scripts", .name = "Old scripts", .command = "old"}},
                            SentPlugin{.plugin = {.id = "mail", .name = "Mail", .command = "mail-server", .envName = "MAIL_TOKEN"}, .envValue = kSecret}});
    parts.runners.hooks = runners::RunnerHooks{
        .launchCommand = [](std::string_view id) {
            return std::optional<runners::LaunchCommand>(runners::LaunchCommand{"/bin/" + std::string(id), {}});
        },
        .loadScripts = [] { return std::vector<Script>{toScript("report", Json::object())}; },
        .scriptSecrets = [](const std::vector<Script>& scripts) {
            // Keyed first by script id and then by variable name; the shim receives the whole
            // object as one JSON text in VELKA_SCRIPT_SECRETS.
            return Json{{scripts.at(0).id, {{"API_KEY", "script-secret-value"}}}};
        },
    };
    env["VELKA_PYTHON"] = "/opt/py/bin/python3";
    parts.runners.shimSource = [] {
        return std::optional<cli_runner::ShimCommand>(cli_runner::ShimCommand{"/opt/velka/velka-server", {"--scripts-plugin"}, {}});
    };
    env["FAKE_CLAUDE_SECRET"] = "script-secret-value";
    ASSERT_TRUE(run({invocation("ok")})[0].events.has_value());
    const auto seen = record();
    // The shim wins the clash: "scripts" runs velka-server and the plug-in's own "/bin/scripts" is
    // gone. The order matters to this comparison too, with the shim after the plug-ins.
    EXPECT_EQ(seen["mcpConfig"], Json::parse(std::string(R"({"mcpServers":{
        "mail":{"command":"/bin/mail","args":[],"env":{"MAIL_TOKEN":")") + kSecret + R"("}},
        "scripts":{"command":"/opt/velka/velka-server","args":["--scripts-plugin"],"env":{
            "VELKA_DATA":")" + board.dir.str() + R"(","VELKA_PYTHON":"/opt/py/bin/python3",
            "VELKA_SCRIPT_SECRETS":"{\"report\":{\"API_KEY\":\"script-secret-value\"}}"}}}})"));
    EXPECT_EQ(seen["secretInCwd"], false);
    // Checked before the second run, so the single warning compared below can only come from that
    // one.
    EXPECT_TRUE(board.warned.empty());

    // Without a shim the plug-ins are offered alone, and the run says why once.
    parts.runners.shimSource = [] { return std::optional<cli_runner::ShimCommand>(); };
    ASSERT_TRUE(run({invocation("ok")})[0].events.has_value());
    EXPECT_EQ(board.warned,
              std::vector<std::string>{"[cli] no scripts shim is configured, so this run has no scripts tools (shimSource)"});
    // With no shim to replace it, the plug-in called "scripts" is back under its own command, so
    // there are still two entries.
    EXPECT_EQ(record()["mcpConfig"]["mcpServers"].size(), 2u);
    EXPECT_EQ(record()["mcpConfig"]["mcpServers"]["scripts"]["command"], "/bin/scripts");
}

TEST(ScriptsShim, IsThisExecutableWhenItsNameBeginsWithVelka) {
    // Only the file name counts, and its case matters: "/opt/velka/bin/server" has the word in a
    // folder and still gives no shim.
    EXPECT_EQ(cli_runner::_shimFor("/opt/velka/bin/velka-server"),
              (cli_runner::ShimCommand{"/opt/velka/bin/velka-server", {"--scripts-plugin"}, {}}));
    EXPECT_EQ(cli_runner::_shimFor("/opt/velka/bin/Velka"), std::nullopt);
    EXPECT_EQ(cli_runner::_shimFor("/opt/velka/bin/server"), std::nullopt);
    EXPECT_EQ(cli_runner::_shimFor(""), std::nullopt);
}

struct FailureCase {
    std::string mode;
    std::string failure;
};

TEST_F(InvokeTest, FailuresAreTheToolsLabelAndWhatItSaid) {
    // A bad exit code gives "exited" with the code, while a run that reports its own error gives
    // "did not finish". Both kinds must have secrets replaced by "[redacted]" before the sentence
    // leaves the runner.
    const FailureCase cases[] = {
        {"silent-exit", "Claude Code exited 2. It said nothing."},
        {"long-error", "Claude Code exited 1. " + std::string(400, 'b')},
        {"leak", "Claude Code exited 1. connecting with [redacted] failed"},
        {"not-finished", "Claude Code did not finish: gave up with token [redacted]"},
    };
    // Lent before the loop, so the runner holds a token during all four runs.
    parts.store.vault().lend({{"cli.claude-code.token", kToken}});
    for (const auto& c : cases) {
        const auto endings = run({invocation(c.mode)});
        EXPECT_FALSE(endings[0].events.has_value()) << c.mode;
        EXPECT_EQ(endings[0].failure, c.failure) << c.mode;
    }
}

TEST_F(InvokeTest, OutputThatIsNotUtf8IsReadLeniently) {
    const auto endings = run({invocation("bad-utf8")});
    ASSERT_TRUE(endings[0].events.has_value()) << endings[0].failure;
    // EF BF BD is U+FFFD in UTF-8, the replacement character. Bad bytes are replaced one place at
    // a time and the text around them survives, so one stray byte does not cost the whole answer.
    EXPECT_EQ(endings[0].events->text, "caf\xEF\xBF\xBD \xEF\xBF\xBD done");
}

TEST_F(InvokeTest, AToolThatIsNotInstalledIsNamedAndNothingIsWritten) {
    auto in = invocation("ok");
    in.cli = "gemini";
    const auto endings = run({in});
    EXPECT_EQ(endings[0].failure,
              "This bot runs through Gemini CLI, which is not installed on this machine. Install it, pick another "
              "CLI, or set the bot to the API.");
    // The look-up comes before any writing: not even the system prompt was put in the run's
    // folder.
    EXPECT_TRUE(fs::is_empty(runFolder));
    EXPECT_FALSE(fs::exists(work / "record.json"));
}

// Reads numbers split by blanks or line breaks and stops at the end or at the first thing that is
// no number.
std::vector<int> pidsIn(const std::string& path) {
    std::vector<int> out;
    std::istringstream in(testing::readFile(path));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
}

TEST_F(InvokeTest, ATimeOutKillsTheToolAndWhatItStartedAndReportsTheSentence) {
    auto in = invocation("hang");
    // Long enough for the stand-in to start its sleeper and note both ids on a busy machine.
    in.limit = std::chrono::seconds(20);
    const auto started = std::chrono::steady_clock::now();
    const auto endings = run({in});
    // The limit the test set ended the run, not the default's twenty minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(10));
    EXPECT_EQ(endings[0].failure,
              "the run passed 20 minutes without finishing and was stopped. Narrow the task and try again.");
    const auto pids = pidsIn(work / "pids.txt");
    ASSERT_EQ(pids.size(), 2u);
    // The kill reaches the whole group at once, but a grandchild's end is the kernel's to
    // finish (and its reaping its new parent's): waited for as an event.
    for (int pid : pids) EXPECT_TRUE(testing::eventually([pid] { return !platform::isProcessAlive(pid); })) << pid;
    EXPECT_TRUE(cli_runner::activeRuns(parts.runnerParts()).empty());
    // The plug-in list holds a secret, so it has to be removed after a killed run just as after a
    // finished one.
    EXPECT_FALSE(fs::exists(record()["argv"][6].get<std::string>()));
}

TEST_F(InvokeTest, StoppingATaskKillsItsRunsAndListsOnlyRunsWithATask) {
    auto first = invocation("hang");
    // Copies share the "hang" mode, the task and the bot, so one stop by task must reach both.
    auto second = first;
    auto structured = first;
    // A run without a task is left out of the active list, yet a stop without a task id still ends
    // it.
    structured.taskId.reset();
    structured.botId.reset();
    std::vector<cli_runner::ActiveRun> seenActive;
    int stoppedTask = -1, stoppedNone = -1, stoppedRest = -1;
    const auto endings = run({first, second, structured}, [&]() -> asio::awaitable<void> {
        // The wait must suspend and not block, as the three runs share this thread. It looks for
        // six ids, two for each run, up to 600 times at 50 ms, which is 30 seconds at most.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Every run registers once its child has started.
        for (int i = 0; i < 600 && pidsIn(work / "pids.txt").size() < 6; ++i) {
            timer.expires_after(std::chrono::milliseconds(50));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Taken while all three runs are alive; the checks wait until the loop has ended.
        seenActive = cli_runner::activeRuns(parts.runnerParts());
        stoppedNone = cli_runner::stopRuns(parts.runnerParts(), "t999");
        stoppedTask = cli_runner::stopRuns(parts.runnerParts(), "t101");
        // Nothing suspends between the stops, so the invocations have had no turn on the loop to
        // clean up. The count of 1 therefore shows that a stop itself takes its runs out of the
        // table.
        stoppedRest = cli_runner::stopRuns(parts.runnerParts());
    });
    EXPECT_EQ(stoppedNone, 0);
    EXPECT_EQ(stoppedTask, 2);
    EXPECT_EQ(stoppedRest, 1);
    ASSERT_EQ(seenActive.size(), 2u);
    EXPECT_EQ(seenActive[0].taskId, "t101");
    EXPECT_EQ(seenActive[0].botId, "ada");
    // 137 is 128 plus 9, the number of SIGKILL. A stopped run fails as a killed process and not
    // with the time-out sentence.
    for (const auto& e : endings) EXPECT_EQ(e.failure, "Claude Code exited 137. It said nothing.");
    for (int pid : pidsIn(work / "pids.txt")) EXPECT_FALSE(platform::isProcessAlive(pid)) << pid;
    EXPECT_EQ(cli_runner::stopRuns(parts.runnerParts()), 0);
}

// The table of runs in progress against a plain list kept beside it: a random sequence of
// registrations, ends and stops, each answer compared with what the list says.
TEST(RunsInProgress, ARandomSequenceAnswersAsAPlainListWould) {
    // The plain model of one registered run; an empty taskId stands for a run without a task.
    struct Kept {
        std::uint64_t serial;
        std::string taskId;
        std::string botId;
        Instant started;
    };
    cli_runner::RunsInProgress runs;
    std::vector<Kept> kept;
    // Counts the calls of each run's stop function, so a second call shows up as 2.
    std::map<std::uint64_t, int> stopped;
    std::set<std::uint64_t> serials;
    // A fixed seed, so a failing step can be met again by running the test once more.
    std::mt19937 random(20261217);
    const std::vector<std::string> tasks = {"", "t1", "t2", "t3"};
    // Gives an index from 0 to count - 1. The count must be at least 1, since 0 - 1 would wrap
    // round to a huge bound.
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    for (int step = 0; step < 400; ++step) {
        // Values 0 and 1 register, 2 ends and 3 stops, so the table tends to grow between stops.
        // An empty list forces a registration, because there is nothing to pick from.
        const std::size_t what = pick(4);
        if (what <= 1 || kept.empty()) {
            const std::uint64_t serial = runs.nextSerial();
            // A serial must not come back even after its run has ended, or a late removal could
            // hit another run.
            EXPECT_TRUE(serials.insert(serial).second) << step;
            const Kept run{serial, tasks[pick(tasks.size())], "bot" + std::to_string(pick(3)),
                           Instant(std::chrono::milliseconds(step))};
            runs.add(run.serial, run.taskId, run.botId, run.started, [&stopped, serial] { ++stopped[serial]; });
            kept.push_back(run);
        } else if (what == 2) {
            const std::size_t at = pick(kept.size());
            runs.remove(kept[at].serial);
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // Five choices for four tasks: index 4 means no task id and stops everything. Index 0
            // is the empty id, which is different: it stops only the runs without a task.
            const std::size_t chosen = pick(tasks.size() + 1);
            const std::optional<std::string> taskId =
                chosen == tasks.size() ? std::nullopt : std::optional<std::string>(tasks[chosen]);
            // Collected before the erase below, which would otherwise take away the serials to
            // check.
            std::vector<std::uint64_t> ending;
            for (const auto& run : kept)
                if (!taskId || run.taskId == *taskId) ending.push_back(run.serial);
            std::erase_if(kept, [&taskId](const Kept& run) { return !taskId || run.taskId == *taskId; });
            EXPECT_EQ(runs.stop(taskId), static_cast<int>(ending.size())) << step;
            // The stop functions must have run by the time stop returns, each exactly once.
            for (const auto serial : ending) EXPECT_EQ(stopped[serial], 1) << step;
        }
        std::vector<cli_runner::ActiveRun> expected;
        for (const auto& run : kept)
            if (!run.taskId.empty()) expected.push_back({run.taskId, run.botId, run.started});
        // Order counts as well: active runs come in the order they were registered, without those
        // that have no task. The assert ends the test at the first difference, since later steps
        // would only repeat it.
        ASSERT_EQ(runs.active(), expected) << step;
    }
    // Each run was stopped at most once, and only runs that a stop chose.
    for (const auto& [serial, times] : stopped) EXPECT_EQ(times, 1) << serial;
    // Counts the runs without a task too, so it can be more than the active list showed.
    EXPECT_EQ(runs.stop(std::nullopt), static_cast<int>(kept.size()));
    EXPECT_TRUE(runs.active().empty());
}

// Two engines' runners keep their runs apart: a stop in one ends nothing of the other.
TEST(RunsInProgress, OneEnginesStopLeavesAnothersRuns) {
    runners::Runners first;
    runners::Runners second;
    int stops = 0;
    // The two stop functions add 1 and 10, so the total tells which of them ran: 10 means the
    // second alone. Task and table position are the same in both, leaving only the owner to tell
    // them apart.
    first.cliRuns.add(first.cliRuns.nextSerial(), "t1", "ada", Instant{}, [&stops] { ++stops; });
    second.cliRuns.add(second.cliRuns.nextSerial(), "t1", "bob", Instant{}, [&stops] { stops += 10; });
    EXPECT_EQ(second.cliRuns.stop("t1"), 1);
    EXPECT_EQ(stops, 10);
    ASSERT_EQ(first.cliRuns.active().size(), 1u);
    EXPECT_EQ(first.cliRuns.active()[0].botId, "ada");
}

TEST(ScratchFolders, ArePrivateNewAndDiscardedWhole) {
    const auto a = cli_runner::_scratch("run");
    const auto b = cli_runner::_scratch("run");
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::path(a).filename().string().starts_with("velka-run-"));
    // The mask keeps the nine permission bits and leaves out special ones a parent folder may pass
    // on.
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
    // A file in a subfolder, so that discarding has to remove a whole tree.
    testing::writeFile(a + "/deep/file.txt", "x");
    cli_runner::_discard(a);
    cli_runner::_discard(b);
    // Discarding a folder that is already gone must be harmless, as clean-up may come twice.
    cli_runner::_discard(b);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

TEST(HomeFolder, RunsOutsideItAreTold) {
    TempFolder home;
    testing::EngineSeeingEnvironment machine;
    machine.environment = {{"HOME", home.str()}};
    // The home folder itself counts as inside.
    EXPECT_FALSE(cli_runner::_outsideHome(home.str()));
    EXPECT_FALSE(cli_runner::_outsideHome(home / "work/run"));
    // Begins with the same letters as the home folder but is its neighbour, so a plain comparison
    // of text prefixes would get this wrong.
    EXPECT_TRUE(cli_runner::_outsideHome(home.str() + "-other"));
    EXPECT_TRUE(cli_runner::_outsideHome("/"));
    // The assignment replaces the whole environment, so HOME is gone and USERPROFILE is used in
    // its place.
    machine.environment = {{"USERPROFILE", "/users/ada"}};
    EXPECT_EQ(platform::homeFolder(), "/users/ada");
    machine.environment = {};
    EXPECT_EQ(platform::homeFolder(), std::nullopt);
    // With no home folder known, a path counts as outside.
    EXPECT_TRUE(cli_runner::_outsideHome("/anywhere"));
}

TEST(CliChoiceRecord, ReadsWithClaudeCodeAsTheDefault) {
    // An empty model is kept as empty text and not filled in with a default name.
    EXPECT_EQ(cli_runner::CliChoice::fromJson(Json::object()), (cli_runner::CliChoice{"claude-code", ""}));
    EXPECT_EQ(cli_runner::CliChoice::fromJson(Json{{"cli", "codex"}, {"model", "gpt-5.6-sol"}}),
              (cli_runner::CliChoice{"codex", "gpt-5.6-sol"}));
    // The empty model is written out too, so the record always has both keys.
    EXPECT_EQ((cli_runner::CliChoice{"gemini", ""}).toJson(), Json::parse(R"({"cli":"gemini","model":""})"));
}

}  // namespace cli_runner_test
}  // namespace velka
