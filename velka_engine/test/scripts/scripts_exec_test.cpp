/*
 * Runs real Python scripts through the script runner and checks what comes back and what stays on
 * disk. A test usually writes a script folder, builds the options for one run, drives the run to
 * its end on a fresh event loop, then finds the run folder through the reply and reads the record
 * and log there. Around that path lie the refusals made before a run starts, the child's
 * environment, locks, time limits, killing, pruning and the lending of a browser. The tests need
 * Python, true and sleep at fixed system paths, and several wait on real processes and clocks.
 */
#include "scripts/scripts_exec.hpp"

#include "base/text.hpp"
#include "child_process.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "loop_runner.hpp"
#include "run_together.hpp"
#include "scripts/script_lock.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace scripts_exec_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

// The operation's value once it has run to its end on an event loop of its own.
template <typename T>
T runOnLoop(boost::asio::awaitable<T> work) {
    // The loop lives only for this call, so a test that runs several operations uses the same
    // runner on several loops, one after another.
    boost::asio::io_context io;
    return testing::runOnLoop(io, std::move(work));
}

// Test peers run on the system's own Python.
constexpr const char* kPython = "/usr/bin/python3";

std::string modesScript() { return readFile(std::string(VELKA_TEST_DIR) + "/fixtures/scripts/modes.py"); }

// The engine comes first: the script runner is made, and goes, inside it.
class ScriptRunTest : public testing::EngineSeeingEnvironment, public ::testing::Test {
protected:
    std::string root() const { return data / "scripts"; }
    std::string folderOf(const std::string& id) const { return root() + "/" + id; }

    // A script folder holding the test script and a manifest with `manifest`'s keys.
    Script script(const std::string& id, Json manifest = Json::object()) {
        // The script is stored as main.py, which is the entry used when the manifest names none.
        // The returned Script is built from the manifest value itself and not read back from the
        // file.
        writeFile(folderOf(id) + "/main.py", modesScript());
        writeFile(folderOf(id) + "/script.json", manifest.dump());
        return toScript(id, manifest);
    }

    // Secrets, the browser's address and the lent browser keep their defaults, so a test sets just
    // the ones it is about.
    ExecOptions options(const Script& s, Json params = Json::object()) {
        ExecOptions o;
        o.data = data.str();
        o.python = kPython;
        o.script = s;
        o.arguments = std::move(params);
        return o;
    }

    std::vector<std::string> runsOf(const std::string& id) const {
        std::vector<std::string> names;
        // With an error code the iterator does not throw when the script has no runs folder; the
        // list is then empty. Sorting the stamps puts the oldest run first.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folderOf(id) + "/runs", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Json recordOf(const std::string& id, const std::string& run) const {
        return Json::parse(readFile(folderOf(id) + "/runs/" + run + "/run.json"));
    }

    // Declared before the runner, so it is destroyed after it: the folder is still there while the
    // runner goes.
    TempFolder data;
    // What runs the scripts, as an engine's scripts would.
    ScriptRunner runner;
};

// Malformed text throws here, so a typing slip in a test's JSON fails that test at once.
Json params(const char* json) { return Json::parse(json); }

// The run folder a reply names on its "- run: " line.
std::string runFolderIn(const std::string& reply) {
    // The last match is taken, because the script's own words come earlier in the reply and could
    // hold the same text. The marker is 7 characters long. When no line break follows, find gives
    // npos, the count becomes huge and substr stops at the end of the reply.
    const auto at = reply.rfind("- run: ");
    if (at == std::string::npos) return "";
    return reply.substr(at + 7, reply.find('\n', at) - at - 7);
}

// Each case must give its exact reply, marked as an error, and leave neither a runs folder nor a
// lock folder behind. Several cases have two problems at once, which fixes the order of the
// checks: a missing entry is reported before the browser's address, the address before missing
// secrets, and plug-in problems before missing secrets.
TEST_F(ScriptRunTest, RefusalsComeBeforeAnythingIsTakenOrMade) {
    const Script plain = script("plain", params(R"({"name":"Plain"})"));
    writeFile(data / "outside.py", "print('outside')\n");
    fs::create_directories(folderOf("linked"));
    writeFile(folderOf("linked") + "/script.json", "{}");
    fs::create_symlink(data / "outside.py", folderOf("linked") + "/main.py");

    // Replies name the script's folder as an absolute path with its dots worked out, so the
    // expected text is built the same way.
    const std::string plainFolder = fs::absolute(folderOf("plain")).lexically_normal().string();
    const std::string linkedFolder = fs::absolute(folderOf("linked")).lexically_normal().string();
    struct Case {
        const char* what;
        Json manifest;
        std::string id;
        // In the plug-in case SHEET brings its own reason under __MISSING__SHEET, and CAL is
        // served by CAL__token. MAIL has nothing: MAILER__x does not begin with MAIL__, so it does
        // not count as a setting. The two problems are listed in the manifest's order, SHEET
        // before MAIL.
        std::map<std::string, std::string> secrets;
        std::optional<std::string> cdpUrl;
        std::string text;
    } cases[] = {
        {"entry missing, even for a browser script",
         params(R"({"name":"Plain","entry":"nope.py","browser":true})"), "plain", {}, std::nullopt,
         "FAILED: Plain has no nope.py in " + plainFolder + "."},
        {"entry that climbs out of the folder", params(R"({"name":"Plain","entry":"../../outside.py"})"), "plain", {},
         std::nullopt,
         "FAILED: Plain cannot run — its entry ../../outside.py lies outside " + plainFolder +
             ". Nothing was changed."},
        {"entry given as an absolute path", Json{{"name", "Plain"}, {"entry", data / "outside.py"}}, "plain", {},
         std::nullopt,
         "FAILED: Plain cannot run — its entry " + (data / "outside.py") + " lies outside " + plainFolder +
             ". Nothing was changed."},
        {"entry that is a link leading out", params(R"({"name":"Linked"})"), "linked", {}, std::nullopt,
         "FAILED: Linked cannot run — its entry main.py lies outside " + linkedFolder + ". Nothing was changed."},
        {"browser script without the browser's address",
         params(R"({"name":"Plain","browser":true,"env":{"KEY":"script.a.key"}})"), "plain", {}, std::nullopt,
         "FAILED: Plain works in the board's browser, which only its card can lend it — start the card rather "
         "than calling it directly. Nothing was changed."},
        {"plug-in problems win over missing secrets",
         params(R"({"name":"Plain","env":{"KEY":"script.a.key","OTHER":"script.a.other"},)"
                R"("plugins":{"SHEET":"sheets","MAIL":"gmail","CAL":"calendar"}})"),
         "plain",
         {{"__MISSING__SHEET", "no sheets plugin on this board"}, {"CAL__token", "tok"}, {"MAILER__x", "y"}},
         std::nullopt,
         "FAILED: Plain cannot run — no sheets plugin on this board; the gmail plugin for MAIL has no settings "
         "that could be read (the vault may be locked). Nothing was changed."},
        {"secrets without a value, in manifest order",
         params(R"({"name":"Plain","env":{"ZED":"script.a.z","KEY":"script.a.key","ALPHA":"script.a.a"}})"), "plain",
         {{"KEY", "value"}}, std::nullopt,
         "FAILED: Plain cannot run — the vault has no value for ZED, ALPHA (or the vault is locked). Nothing was "
         "changed."},
    };
    for (const auto& c : cases) {
        // The case's manifest goes straight into the Script and the one on disk stays as it was,
        // so one folder can serve several cases.
        ExecOptions o = options(toScript(c.id, c.manifest));
        o.secrets = c.secrets;
        o.cdpUrl = c.cdpUrl;
        const ExecOutcome out = runOnLoop(runner.exec(o));
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_TRUE(out.isError) << c.what;
        EXPECT_FALSE(out.result) << c.what;
        EXPECT_FALSE(fs::exists(folderOf(c.id) + "/runs")) << c.what;
        EXPECT_FALSE(fs::exists(root() + "/.locks")) << c.what;
    }
    (void)plain;
}

TEST_F(ScriptRunTest, ParametersArriveAndTheResultBecomesTheReply) {
    const Script s = script("report", params(R"({"name":"Report"})"));
    const ExecOutcome out = runOnLoop(runner.exec(options(s, params(R"({"b":2,"a":"x"})"))));
    EXPECT_FALSE(out.isError);
    const std::string folder = runFolderIn(out.text);
    ASSERT_FALSE(folder.empty()) << out.text;
    // The reply is compared whole: state and summary, then the counts, a blank line, and the files
    // with the run folder last. The two parameters sent make the count 2.
    EXPECT_EQ(out.text, "OK: got {\"a\": \"x\", \"b\": 2}\nCounts: seen 2\n\nFiles:\n- run: " + folder);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->ok, true);

    // The run folder: its log holds both streams; its record what was run and answered.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::absolute(folderOf("report") + "/runs").lexically_normal());
    const std::string log = readFile(folder + "/log.txt");
    EXPECT_NE(log.find("started ok"), std::string::npos);
    EXPECT_NE(log.find("to stderr"), std::string::npos);
    const Json record = Json::parse(readFile(folder + "/run.json"));
    // The keys are gathered in the order they are read and compared as a list, so both the writer
    // and the Json type must keep the order of insertion; sorted keys would put exitCode first.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "scriptId", "startedAt", "finishedAt", "exitCode", "timedOut",
                                              "params", "result"}));
    // The run's id and its folder's name are the same stamp, so a record can be traced to its
    // folder and back.
    EXPECT_EQ(record["runId"], fs::path(folder).filename().string());
    EXPECT_EQ(record["scriptId"], "report");
    EXPECT_EQ(record["exitCode"], 0);
    EXPECT_EQ(record["timedOut"], false);
    EXPECT_EQ(record["params"], params(R"({"b":2,"a":"x"})"));
    EXPECT_EQ(record["result"]["summary"], "got {\"a\": \"x\", \"b\": 2}");
    EXPECT_TRUE(parseIso(record["startedAt"].get<std::string>()));
    EXPECT_EQ(record["startedAt"].get<std::string>().find('Z'), std::string::npos);  // local time, no zone

    // No arguments: standard input still carries an empty "params" object.
    const ExecOutcome bare = runOnLoop(runner.exec(options(s)));
    EXPECT_TRUE(startsWith(bare.text, "OK: got {}\n")) << bare.text;
    // The lock is given back after each run.
    EXPECT_TRUE(fs::is_empty(root() + "/.locks"));
}

TEST_F(ScriptRunTest, WhatARunLeavesIsTheOwnersAlone) {
    const Script s = script("report", params(R"({"name":"Report"})"));
    const ExecOutcome out = runOnLoop(runner.exec(options(s, params(R"({"a":"x"})"))));
    const std::string folder = runFolderIn(out.text);
    ASSERT_FALSE(folder.empty()) << out.text;
    // lstat looks at the path itself and does not follow a link. The mask drops the file type and
    // keeps the permission and special bits. A path that cannot be read gives 0, which matches
    // neither expected mode, so a missing file fails the check.
    const auto modeOf = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // What the engine made; the script's own files are the script's to make.
    for (const std::string made : {folderOf("report") + "/runs", folder, root() + "/.locks"})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    for (const std::string made : {folder + "/log.txt", folder + "/run.json"}) EXPECT_EQ(modeOf(made), 0600u) << made;
}

TEST_F(ScriptRunTest, TheChildGetsExactlyItsEnvironmentFolderAndEntry) {
    const Script s = script("env", params(R"({"name":"Env","setEnv":{"EXTRA":"from manifest","SHARED":"manifest"}})"));
    // The script reports these variables by name, and one it does not have comes back as null.
    // That lets the test prove absence as well as values.
    ExecOptions o = options(s, Json{{"mode", "env"},
                                    {"names", {"EXTRA", "SHARED", "KEY", "ROLE__url", "__MISSING__X",
                                               "VELKA_SCRIPT_SECRETS", "VELKA_DATA", "VELKA_SCRIPT_ID", "VELKA_RUN_DIR",
                                               "VELKA_CDP_URL", "PYTHONPATH", "PYTHONIOENCODING", "PYTHONUNBUFFERED",
                                               "ENGINE_ONLY"}}});
    // SHARED is also in the manifest's setEnv, so it shows which source wins. The __MISSING__
    // entry is a note to the engine on why a plug-in has no settings, and must not reach the
    // child.
    o.secrets = {{"KEY", "k-value"}, {"SHARED", "secret wins"}, {"ROLE__url", "http://x"}, {"__MISSING__X", "why"}};
    // A made-up engine environment. ENGINE_ONLY must pass through, PYTHONPATH must be added to,
    // and the secrets bundle and the engine's own browser address must be held back.
    environment = {{"PATH", "/usr/bin:/bin"},
                   {"ENGINE_ONLY", "kept"},
                   {"VELKA_SCRIPT_SECRETS", "{\"all\":1}"},
                   {"VELKA_CDP_URL", "http://engine-own"},
                   {"PYTHONPATH", "/engine/lib"}};
    const ExecOutcome out = runOnLoop(runner.exec(o));
    // Put back before the ASSERT below, which may leave the test early.
    environment = platform::processEnvironment();
    ASSERT_TRUE(out.result) << out.text;
    const Json env = out.result->extra["env"];
    const std::string folder = runFolderIn(out.text);
    const std::string absRoot = fs::absolute(root()).lexically_normal().string();
    EXPECT_EQ(env["EXTRA"], "from manifest");
    EXPECT_EQ(env["SHARED"], "secret wins");
    EXPECT_EQ(env["KEY"], "k-value");
    EXPECT_EQ(env["ROLE__url"], "http://x");
    EXPECT_TRUE(env["__MISSING__X"].is_null());
    EXPECT_TRUE(env["VELKA_SCRIPT_SECRETS"].is_null());
    EXPECT_EQ(env["VELKA_DATA"], data.str());
    EXPECT_EQ(env["VELKA_SCRIPT_ID"], "env");
    EXPECT_EQ(env["VELKA_RUN_DIR"], folder);
    EXPECT_TRUE(env["VELKA_CDP_URL"].is_null());  // only a lent browser's address
    // The scripts' shared lib folder comes first, so its modules are found before those on the
    // engine's own path.
    EXPECT_EQ(env["PYTHONPATH"], absRoot + "/lib:/engine/lib");
    EXPECT_EQ(env["PYTHONIOENCODING"], "utf-8");
    EXPECT_EQ(env["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ(env["ENGINE_ONLY"], "kept");
    // The system reports a working folder with its links resolved, hence canonical. The entry's
    // path is passed on as it was built, so the next check uses the plain absolute path.
    EXPECT_EQ(out.result->extra["cwd"], fs::canonical(folderOf("env")).string());
    EXPECT_EQ(out.result->extra["argv"], Json::array({absRoot + "/env/main.py"}));  // the entry's full path
}

// Calls the function that builds the environment directly, with no process started and no script
// folder on disk. The variable A is set in all three sources: the secret beats the manifest, which
// beats the engine. An environment entry has the form NAME=value, so a name that is empty or holds
// an equals sign cannot be passed on and is dropped.
TEST_F(ScriptRunTest, EnvironmentRulesTable) {
    ExecOptions o = options(toScript("s", params(R"({"setEnv":{"A":"manifest","=bad":"x"}})")));
    o.secrets = {{"A", "secret"}, {"__MISSING__R", "why"}, {"", "empty name"}};
    o.cdpUrl = "http://127.0.0.1:9222";
    const auto env = scriptEnvironment(o, "/runs/1", {{"A", "engine"}, {"PYTHONPATH", ""}, {"VELKA_SCRIPT_SECRETS", "x"}});
    EXPECT_EQ(env.at("A"), "secret");
    EXPECT_EQ(env.at("VELKA_CDP_URL"), "http://127.0.0.1:9222");
    EXPECT_EQ(env.at("PYTHONPATH"), data / "scripts/lib");  // an empty engine value adds nothing
    EXPECT_FALSE(env.contains("VELKA_SCRIPT_SECRETS"));
    EXPECT_FALSE(env.contains("__MISSING__R"));
    EXPECT_FALSE(env.contains("=bad"));
    EXPECT_FALSE(env.contains(""));
}

TEST_F(ScriptRunTest, RunsWithoutAResultAndStartFailuresGiveTheNoResultReply) {
    const Script s = script("broken", params(R"({"name":"Broken"})"));
    const ExecOutcome failed = runOnLoop(runner.exec(options(s, params(R"({"mode":"fail","code":3})"))));
    EXPECT_TRUE(failed.isError);
    EXPECT_FALSE(failed.result);
    EXPECT_TRUE(startsWith(failed.text, "FAILED: Broken ended (exit 3) without a result.\n\nLast of its log:\n"))
        << failed.text;
    // The last thirty pieces of the log: the final line break leaves 29 lines (where the
    // line on standard error falls among them depends on when each stream was read).
    EXPECT_NE(failed.text.find("failing line 39\n"), std::string::npos);
    EXPECT_EQ(failed.text.find("failing line 9\n"), std::string::npos);
    // Cuts behind the heading, which is 17 characters long with its line break.
    const std::string tail = failed.text.substr(failed.text.find("Last of its log:\n") + 17);
    // The 29 lines are parted by 28 breaks, as the last one's own break is not kept. Three more
    // follow: two before "Files:" and one after it.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 28 + 3) << tail;  // and the "Files:" lines

    // A result file that holds a list is no result.
    const ExecOutcome list = runOnLoop(runner.exec(options(s, params(R"({"mode":"list"})"))));
    // Exit code 0 alone does not make a run succeed; without a result that is an object the reply
    // is still a failure.
    EXPECT_TRUE(startsWith(list.text, "FAILED: Broken ended (exit 0) without a result.")) << list.text;
    EXPECT_FALSE(list.result);

    // A Python that cannot be started: no exit code, and the log says why.
    ExecOptions missing = options(s);
    missing.python = data / "no-python";
    const ExecOutcome unstarted = runOnLoop(runner.exec(missing));
    EXPECT_TRUE(unstarted.isError);
    EXPECT_TRUE(startsWith(unstarted.text, "FAILED: Broken ended (exit killed) without a result.\n\nLast of its log:\n"
                                           "could not start " + (data / "no-python") + ": "))
        << unstarted.text;
    // A run that never started still has its folder and record. The reply's word "killed" stands
    // for the missing exit code, which the record holds as null.
    const Json record = Json::parse(readFile(runFolderIn(unstarted.text) + "/run.json"));
    EXPECT_TRUE(record["exitCode"].is_null());
    EXPECT_TRUE(record["result"].is_null());

    // A halted result is no failure.
    const ExecOutcome halted = runOnLoop(runner.exec(options(s, params(R"({"mode":"halt","on":"the bank"})"))));
    EXPECT_FALSE(halted.isError);
    EXPECT_TRUE(startsWith(halted.text, "HALTED: waiting on the bank\n")) << halted.text;
}

TEST_F(ScriptRunTest, LentSecretsAreHiddenInTheReply) {
    const Script s = script("leaky", params(R"({"name":"Leaky","env":{"API_KEY":"script.a.key"}})"));
    ExecOptions o = options(s, params(R"({"mode":"secret"})"));
    o.secrets = {{"API_KEY", "sk-very-secret"}};
    const ExecOutcome out = runOnLoop(runner.exec(o));
    // It is the secret's value that is replaced, wherever the script put it in its summary; the
    // words around it stay.
    EXPECT_NE(out.text.find("the key is [redacted]"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("sk-very-secret"), std::string::npos);
}

// The three runs share one loop and one runner. The first holds the lock "slow", the second wants
// the same one and is turned away, and the third belongs to another script, so its lock is free
// and it can run beside the first.
TEST_F(ScriptRunTest, ASecondRunWhileTheFirstHoldsTheLockIsRefusedAsBusy) {
    const Script s = script("slow", params(R"({"name":"Slow"})"));
    const Script other = script("other", params(R"({"name":"Other"})"));
    // The first run waits for a file that the third (another lock) makes only after the
    // second was refused, so the three really overlap.
    std::vector<asio::awaitable<ExecOutcome>> works;
    // The awaited path counts from the run folder: from slow/runs/<stamp> two steps up lead to
    // slow/go, the file the third operation makes.
    auto first = options(s, params(R"({"mode":"wait","for":"../../go"})"));
    works.push_back(runner.exec(first));
    works.push_back(runner.exec(options(s)));
    const std::string go = folderOf("slow") + "/go";
    // The runner, options and path are passed as parameters and not captured, because a coroutine
    // keeps its parameters in its own frame, while captures would go with the temporary lambda
    // before the loop starts the work.
    works.push_back([](ScriptRunner& runner, ExecOptions o, std::string go) -> asio::awaitable<ExecOutcome> {
        auto out = co_await runner.exec(o);
        writeFile(go, "");
        co_return out;
    }(runner, options(other), go));
    const auto outs = testing::runTogether(std::move(works));

    EXPECT_EQ(outs[0].text.substr(0, 11), "OK: waited\n");
    // The script's id serves as the lock's name when the manifest gives none. The pid is the
    // engine's own, as the engine holds the lock for the script it runs.
    EXPECT_EQ(outs[1].text, "HALTED: Slow is busy — another run holds the \"slow\" lock (pid " +
                                std::to_string(platform::processId()) + "). Nothing was changed; try again once it "
                                                                         "finishes.");
    // Being busy is a halt and not an error, so the caller may simply try again.
    EXPECT_FALSE(outs[1].isError);
    EXPECT_TRUE(startsWith(outs[2].text, "OK: got {}")) << outs[2].text;
    EXPECT_EQ(runsOf("slow").size(), 1u);  // the refused run left no folder
}

TEST_F(ScriptRunTest, AStaleLockOfAnEndedProcessIsTakenOver) {
    // In the lock's file name the space and the slash become underscores, giving
    // shared_lock_1.lock, while replies show the name as the manifest has it.
    const Script s = script("stale", params(R"({"name":"Stale","lock":"shared lock/1"})"));
    testing::Child ended("/bin/true", {}, {});
    const int pid = ended.pid();
    ended.finish();
    // A lock file holds just the holder's pid in decimal. This one names a process that has
    // already ended, so the lock counts as stale and the run goes ahead, removing the file when it
    // is done.
    writeFile(root() + "/.locks/shared_lock_1.lock", std::to_string(pid));
    const ExecOutcome out = runOnLoop(runner.exec(options(s)));
    EXPECT_TRUE(startsWith(out.text, "OK: ")) << out.text;
    EXPECT_FALSE(fs::exists(root() + "/.locks/shared_lock_1.lock"));

    // A live holder in another process refuses, naming it.
    testing::Child holder("/bin/sleep", {"30"}, {});
    // The holder sleeps for thirty seconds, well past the check, so its pid names a live process
    // and the lock must be respected.
    writeFile(root() + "/.locks/shared_lock_1.lock", std::to_string(holder.pid()));
    const ExecOutcome busy = runOnLoop(runner.exec(options(s)));
    EXPECT_EQ(busy.text, "HALTED: Stale is busy — another run holds the \"shared lock/1\" lock (pid " +
                             std::to_string(holder.pid()) + "). Nothing was changed; try again once it finishes.");
}

TEST_F(ScriptRunTest, AFractionalMinuteLimitEndsTheWholeTree) {
    // 0.2 minutes: twelve seconds, long enough for a very busy machine to start Python and the child.
    const Script s = script("sleepy", params(R"({"name":"Sleepy","timeoutMinutes":0.2})"));
    // The limit's own sentence: the script itself would end after a minute with no result.
    const ExecOutcome out = runOnLoop(runner.exec(options(s, params(R"({"mode":"sleep"})"))));
    EXPECT_TRUE(out.isError);
    EXPECT_TRUE(startsWith(out.text, "FAILED: stopped after 0.2 minutes without finishing\n")) << out.text;
    // The script wrote no result here, so this one was made by the runner, with the limit's
    // sentence as its summary. The record must hold the same.
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.result->ok, false);
    const std::string folder = runFolderIn(out.text);
    const Json record = Json::parse(readFile(folder + "/run.json"));
    EXPECT_EQ(record["timedOut"], true);
    EXPECT_EQ(record["result"], params(R"({"ok":false,"summary":"stopped after 0.2 minutes without finishing"})"));
    // The script's own child went with it.
    ASSERT_TRUE(fs::exists(folder + "/child.pid")) << "the script had not started its child within the limit";
    // The script stores its child's pid in the run folder. Ending only the Python process would
    // leave that child running, so this shows the stop reaches the whole tree.
    const int grandchild = std::stoi(readFile(folder + "/child.pid"));
    EXPECT_FALSE(platform::isProcessAlive(grandchild));

    // A result written before the limit keeps its details, marked as not done.
    const ExecOutcome partial = runOnLoop(runner.exec(options(s, params(R"({"mode":"sleep","partial":true})"))));
    ASSERT_TRUE(partial.result);
    // The count comes from the script's own partial result, while the state and the summary are
    // replaced by those of the time limit.
    EXPECT_TRUE(startsWith(partial.text, "FAILED: stopped after 0.2 minutes without finishing\nCounts: done 2\n"))
        << partial.text;
}

// The limit's sentence shows its minutes in this form. A whole number held as a double loses its
// decimals, so 2.0 reads "2", and short fractions appear without rounding noise.
TEST_F(ScriptRunTest, MinutesAreWrittenAsDecimals) {
    EXPECT_EQ(minutesText(std::int64_t{10}), "10");
    EXPECT_EQ(minutesText(0.5), "0.5");
    EXPECT_EQ(minutesText(2.0), "2");
    EXPECT_EQ(minutesText(0.01), "0.01");
}

TEST_F(ScriptRunTest, ThirtyOneRunsLeaveThirty) {
    const Script s = script("many", params(R"({"name":"Many"})"));
    std::string firstFolder;
    for (int i = 0; i < 31; ++i) {
        const ExecOutcome out = runOnLoop(runner.exec(options(s, Json{{"i", i}})));
        ASSERT_TRUE(startsWith(out.text, "OK: ")) << out.text;
        // The first run's stamp cannot be known beforehand, so its folder is taken from the reply,
        // to check later that this very one was removed.
        if (i == 0) firstFolder = runFolderIn(out.text);
    }
    const auto runs = runsOf("many");
    ASSERT_EQ(runs.size(), 30u);
    EXPECT_FALSE(fs::exists(firstFolder));
    // The runs carry i from 0 to 30. With the oldest gone, the first record left has 1 and the
    // last has 30.
    EXPECT_EQ(recordOf("many", runs.front())["params"]["i"], 1);
    EXPECT_EQ(recordOf("many", runs.back())["params"]["i"], 30);
}

// A browser lent to a run: a user waits above it until the browser is handed over.
class FakeBrowser final : public LentBrowser {
public:
    // Somebody waits until the hand-over has finished; after that nothing is reported, which tells
    // the run it may go on.
    std::optional<WaitingAbove> waitingAbove() override {
        if (handed) return std::nullopt;
        return WaitingAbove{.label = "watch", .priority = 200};
    }
    // Takes a tenth of a second, as a real hand-over takes time, and sets the flag only
    // afterwards, so the waiter is still reported in between. The call is counted at the start, so
    // a second one made during the pause would show. With as_tuple an ended timer gives its error
    // as a value and does not throw.
    asio::awaitable<bool> handOver() override {
        ++calls;
        asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        handed = true;
        co_return true;
    }
    bool handed = false;
    int calls = 0;
};

TEST_F(ScriptRunTest, TheBrowserIsHandedOverThroughTheRunFolder) {
    const Script s = script("browse", params(R"({"name":"Browse","browser":true})"));
    auto browser = std::make_shared<FakeBrowser>();
    ExecOptions o = options(s, params(R"({"mode":"handover"})"));
    // A browser script is refused without an address, so one is set along with the lent browser.
    o.cdpUrl = "http://127.0.0.1:9";
    o.lent = browser;
    const ExecOutcome out = runOnLoop(runner.exec(o));
    ASSERT_TRUE(out.result) << out.text;
    EXPECT_TRUE(startsWith(out.text, "OK: yielded to watch at 200\n")) << out.text;
    // The script's own view of the exchange comes first, then the browser's count of exactly one
    // hand-over. In the run folder the request file .yield must be gone, and .resume must hold a
    // time that can be parsed.
    EXPECT_EQ(out.result->extra["handedLeft"], false);
    EXPECT_EQ(browser->calls, 1);
    const std::string folder = runFolderIn(out.text);
    EXPECT_FALSE(fs::exists(folder + "/.yield"));
    EXPECT_TRUE(parseIso(readFile(folder + "/.resume")));
}

TEST_F(ScriptRunTest, KillAllEndsRunsInProgress) {
    const Script s = script("endless", params(R"({"name":"Endless"})"));
    std::vector<asio::awaitable<ExecOutcome>> works;
    works.push_back(runner.exec(options(s, params(R"({"mode":"sleep"})"))));
    works.push_back([this]() -> asio::awaitable<ExecOutcome> {
        // Waits for the script's child to be under way, however long a busy machine takes to
        // start Python, so the kill meets the whole tree.
        const auto until = std::chrono::steady_clock::now() + 20s;
        const auto childStarted = [this] {
            // Files come and go while the run is under way, so the search takes error codes and
            // simply looks again on the next round.
            std::error_code ignored;
            for (fs::recursive_directory_iterator it(data.path(), ignored), end; it != end; it.increment(ignored))
                if (it->path().filename() == "child.pid") return true;
            return false;
        };
        // Pauses before each look, which also gives the loop back to the run being waited for.
        // After twenty seconds the kill goes ahead whether or not the child was seen.
        do {
            asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        } while (!childStarted() && std::chrono::steady_clock::now() < until);
        runner.killAll();
        // An empty outcome, there only because operations run together must share one type; the
        // checks look at the first outcome alone.
        co_return ExecOutcome{};
    }());
    const auto outs = testing::runTogether(std::move(works));
    EXPECT_TRUE(outs[0].isError);
    // Killed: a script left to itself would end with exit 0 after its minute.
    EXPECT_NE(outs[0].text.find("(exit " + std::to_string(128 + SIGKILL) + ") without a result."), std::string::npos)
        << outs[0].text;
    // The child's pid file lies in the run folder, which the reply names even for a killed run.
    const int grandchild = std::stoi(readFile(runFolderIn(outs[0].text) + "/child.pid"));
    EXPECT_FALSE(platform::isProcessAlive(grandchild));
}

// Of the eight entries only two count. The b_script manifest starts with a UTF-8 byte order mark,
// which must be skipped, and a_script falls back to its folder's name. Left out are the manifest
// that does not parse, the folder without one, lib, the dot folder, the one ending in .removed and
// the linked folder. b_script is written first, so the order checked does not come from the order
// of making.
TEST_F(ScriptRunTest, LoadScriptsListsReadableManifestsInFolderOrder) {
    writeFile(root() + "/b_script/script.json", "\xEF\xBB\xBF{\"name\":\"B\"}");
    writeFile(root() + "/a_script/script.json", "[1]");  // not an object: defaults
    writeFile(root() + "/c_broken/script.json", "{nope");
    writeFile(root() + "/d_none/main.py", "");
    writeFile(root() + "/lib/script.json", "{}");
    writeFile(root() + "/.hidden/script.json", "{}");
    writeFile(root() + "/e_old.removed/script.json", "{}");
    writeFile(data / "elsewhere/script.json", "{\"name\":\"Linked\"}");
    fs::create_symlink(data / "elsewhere", root() + "/f_link");
    const auto scripts = loadScripts(root());
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].id, "a_script");
    EXPECT_EQ(scripts[0].name, "a_script");
    EXPECT_EQ(scripts[1].id, "b_script");
    EXPECT_EQ(scripts[1].name, "B");
    // A scripts folder that does not exist gives an empty list and no error.
    EXPECT_TRUE(loadScripts(data / "missing").empty());
}

// Runs of two scripts with random parameters and endings, in a fixed order; after each run
// the records read back from disk match what was answered, and at the end each script keeps
// the records of its newest thirty runs, oldest first.
TEST_F(ScriptRunTest, RandomRunsReadBackAsAnswered) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(26);
    const Script scripts[] = {script("alpha", params(R"({"name":"Alpha"})")),
                              script("beta", params(R"({"name":"Beta"})"))};
    std::map<std::string, std::vector<Json>> answered;
    for (int i = 0; i < 75; ++i) {
        // About one run in three goes to beta, so the two scripts' runs are mixed and pruning one
        // must leave the other's records alone.
        const Script& s = scripts[random() % 3 == 0 ? 1 : 0];
        Json p = Json::object();
        // The running number makes each parameter set different, so the final comparison would
        // notice a lost or misplaced record.
        p["i"] = i;
        switch (random() % 4) {
            case 0: break;
            // Codes go from 1 to 5 and never 0, so a failing run cannot be taken for one that
            // ended well.
            case 1: p["mode"] = "fail"; p["code"] = static_cast<int>(random() % 5) + 1; break;
            case 2: p["mode"] = "halt"; p["on"] = "n" + std::to_string(random() % 100); break;
            case 3: p["mode"] = "list"; break;
        }
        const ExecOutcome out = runOnLoop(runner.exec(options(s, p)));
        const std::string folder = runFolderIn(out.text);
        ASSERT_FALSE(folder.empty()) << out.text;
        const Json record = Json::parse(readFile(folder + "/run.json"));
        EXPECT_EQ(record["params"], p);
        // The record's result is null exactly when the reply had none, as for the modes "fail" and
        // "list".
        EXPECT_EQ(record["result"].is_null(), !out.result) << out.text;
        if (out.result) {
            EXPECT_EQ(record["result"], out.result->toJson());
        }
        const std::string mode = p.value("mode", "ok");
        // A list is an error though its exit code is 0, so the two checks here differ for that
        // mode.
        EXPECT_EQ(out.isError, mode == "fail" || mode == "list") << out.text;
        EXPECT_EQ(record["exitCode"], mode == "fail" ? p["code"].get<int>() : 0);
        answered[s.id].push_back(p);
    }
    for (const auto& [id, all] : answered) {
        const auto runs = runsOf(id);
        // A script with fewer than thirty runs keeps them all; beyond that the count stops at
        // thirty.
        const std::size_t kept = std::min<std::size_t>(all.size(), 30);
        ASSERT_EQ(runs.size(), kept) << id;
        // Lines up the sorted folders with the newest answers. With 50 answers and 30 kept,
        // runs[0] is compared with all[20] and runs[29] with all[49].
        for (std::size_t k = 0; k < kept; ++k)
            EXPECT_EQ(recordOf(id, runs[k])["params"], all[all.size() - kept + k]) << id;
    }
}

}  // namespace scripts_exec_test
}  // namespace velka
