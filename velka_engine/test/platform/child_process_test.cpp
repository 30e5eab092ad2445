/*
 * Runs small programs through runChild on a real event loop and checks the decoded streams, the
 * exit code, the outcome's flags and, where waiting matters, the time taken. Most tests write a
 * shell script into the fixture's folder and then call run, which returns once the child's outcome
 * is known; callbacks and timers set up before that call do their work during it. The tests about
 * process groups have the shell write the id of a background sleep into a file, which is read
 * after the run to find out what became of that grandchild.
 */
#include "platform/child_process.hpp"

#include "eventually.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

namespace velka {
namespace child_process_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::ChildOptions;
using platform::ChildOutcome;
using platform::runChild;
using testing::runOnLoop;
using testing::TempFolder;

// U+FFFD as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each test gets a fixture object of its own, so neither the loop nor the folder carries anything
// over from one test to the next.
class ChildProcess : public ::testing::Test {
protected:
    // A small shell program in the test's folder, ready to run.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = folder / name;
        // The first line has the system start the file with /bin/sh, by a full path, so a script
        // runs even when the environment given has no useful PATH.
        testing::writeFile(path, "#!/bin/sh\n" + body);
        // Replaces the file's mode with 0700; without the right to execute, the start would be
        // refused.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // Blocks until the coroutine ends, and an exception from it, such as ChildStartError, comes
    // out here. Options are taken by value, so a test that passes a named object can still read it
    // afterwards.
    ChildOutcome run(const std::string& program, std::vector<std::string> arguments, ChildOptions options = {}) {
        return runOnLoop(io, runChild(program, std::move(arguments), std::move(options)));
    }

    // Whether the process whose id the program wrote into `file` still runs once a killed one
    // has had the events' deadline to be gone (a zombie counts as gone); a live one is ended.
    static bool writtenPidAlive(const std::string& file) {
        const std::string text = testing::readFile(file);
        if (text.empty()) return false;
        // The shell's echo ends the number with a newline, where std::stoi stops reading.
        const int pid = std::stoi(text);
        if (testing::eventually([pid] { return !platform::isProcessAlive(pid); })) return false;
        ::kill(pid, SIGKILL);
        return true;
    }

    // Every run of a test uses this one loop, and a timer the test puts on it fires while run
    // waits.
    asio::io_context io;
    TempFolder folder;
};

TEST_F(ChildProcess, ArgumentsReachTheChildUntouchedAndItsStreamsComeBackApart) {
    // The quoted "$@" keeps each argument whole and the brackets show its borders, so an empty
    // argument appears as [] and "two words" as one piece. Had a shell seen the arguments on the
    // way, $HOME and * would have been expanded.
    const auto echo = script("echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\necho oops >&2\nexit 3\n");
    const auto outcome = run(echo, {"two words", "$HOME", "a;b", "'q'", "", "*"});
    EXPECT_EQ(outcome.out, "[two words][$HOME][a;b]['q'][][*]");
    EXPECT_EQ(outcome.err, "oops\n");
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_GT(outcome.pid, 0);
}

TEST_F(ChildProcess, EnvironmentWorkingFolderAndInputAreTheOnesGiven) {
    std::filesystem::create_directories(folder / "work");
    // HOME is not in the environment given, so it prints as nothing: "this||". A HOME inherited
    // from the test's process would show between the bars.
    const auto show = script("show", "printf '%s|%s|' \"$ONLY\" \"$HOME\"\npwd\ncat\n");
    ChildOptions options;
    // The script needs this PATH to find cat.
    options.environment = platform::Environment{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};
    options.workingFolder = folder / "work";
    // There is no newline at the end, so one added on the way would show. The script's cat ends
    // only when its input is closed after the last byte.
    options.input = "line one\nline two";
    const auto outcome = run(show, {}, options);
    // Without a PWD in its environment the shell asks the system where it is and gets a path with
    // links resolved, so the expected path is resolved too.
    EXPECT_EQ(outcome.out, "this||" + std::filesystem::canonical(folder / "work").string() + "\nline one\nline two");
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(ChildProcess, WithoutInputTheChildReadsAnEndAtOnce) {
    // With no file named, cat copies its input until the end; an input left open would keep it
    // running into the limit.
    const auto outcome = run("cat", {}, ChildOptions{.limit = 5s});
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "");
}

TEST_F(ChildProcess, ProgramsWithoutASlashAreFoundOnTheGivenPath) {
    script("only-here", "echo found\n");
    ChildOptions options;
    // The test's folder stands between empty entries and a folder that does not exist, and neither
    // may end the search. It is the child's PATH that counts, not that of the test's process.
    options.environment = platform::Environment{{"PATH", "::" + folder.str() + ":/nowhere"}};
    EXPECT_EQ(run("only-here", {}, options).out, "found\n");
    EXPECT_EQ(platform::findProgram("only-here", *options.environment), folder / "only-here");
    EXPECT_EQ(platform::findProgram("only-here", platform::Environment{{"PATH", "/nowhere"}}), std::nullopt);
    // Without a PATH nothing is found: there is no built-in list of folders to fall back on.
    EXPECT_EQ(platform::findProgram("only-here", platform::Environment{}), std::nullopt);
}

TEST_F(ChildProcess, AProgramThatCannotStartFailsWithASentenceNamingIt) {
    // Written without script(), so nothing gives it the right to execute; a file that exists but
    // cannot be run is reported as not found.
    testing::writeFile(folder / "not-a-program", "plain text");
    const struct {
        std::string program;
        std::string workingFolder;
        std::string sentence;
    } cases[] = {
        {"velka-no-such-program", "", "could not start velka-no-such-program: it was not found"},
        {folder / "not-a-program", "", "could not start " + (folder / "not-a-program") + ": it was not found"},
        {"true", folder / "missing", "could not start true: the folder " + (folder / "missing") + " does not exist"},
    };
    for (const auto& c : cases) {
        ChildOptions options;
        options.workingFolder = c.workingFolder;
        try {
            run(c.program, {}, options);
            // Reached only if run did not throw; it records the failure and lets the remaining
            // cases go on.
            ADD_FAILURE() << c.program << " started";
        } catch (const platform::ChildStartError& error) {
            EXPECT_EQ(std::string(error.what()), c.sentence);
        }
    }
}

TEST_F(ChildProcess, OutputThatIsNotUtf8IsDecodedWithReplacementCharacters) {
    // The bytes 377 and 376 (octal) occur nowhere in UTF-8, so each becomes one replacement
    // character. 303 opens a two-byte character that the end of the output cuts short, and 200 is
    // a continuation byte with nothing before it: one each.
    const auto bad = script("bad", "printf 'ok \\377\\376 then \\303'\nprintf '\\200' >&2\n");
    const auto outcome = run(bad, {});
    EXPECT_EQ(outcome.out, "ok " + kReplacement + kReplacement + " then " + kReplacement);
    EXPECT_EQ(outcome.err, kReplacement);
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(ChildProcess, ALimitKillsTheWholeProcessGroupAndCostsNoMoreThanItself) {
    const std::string pidFile = folder / "grandchild.pid";
    // The background sleep inherits the output pipe, so killing the shell alone would leave it
    // alive with the pipe open. Its id is written before "started" is printed, so whoever has seen
    // that line can count on the file.
    const auto hang = script("hang", "sleep 60 &\necho $! > '" + pidFile + "'\necho started\nsleep 60\n");
    const auto began = std::chrono::steady_clock::now();
    // A drain wait far longer than the limit, so one added after the kill would show; the limit
    // leaves a busy machine time to start the shell and let it speak first.
    const auto outcome = run(hang, {}, ChildOptions{.limit = 5s, .drain = 40s});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_FALSE(outcome.stopped);
    // A child ended by a signal has no exit code of its own, so it gets the shell's convention:
    // 128 + 9 = 137.
    EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
    EXPECT_EQ(outcome.out, "started\n");
    // The killed group closes its pipes, so no drain wait is added to the limit.
    EXPECT_LT(took, 30s);
    EXPECT_FALSE(writtenPidAlive(pidFile)) << "the grandchild outlived the limit";
}

TEST_F(ChildProcess, TheStopHandedOutKillsTheGroupAndDoesNothingOnceTheRunEnded) {
    const std::string pidFile = folder / "grandchild.pid";
    const auto hang = script("hang", "sleep 60 &\necho $! > '" + pidFile + "'\necho started\nsleep 60\n");
    // Declared outside the callbacks so that it outlives the run and can be called after it.
    std::function<void()> stop;
    int startedPid = 0;
    ChildOptions options;
    options.limit = 30s;
    options.onStarted = [&](int pid, std::function<void()> kill) {
        startedPid = pid;
        stop = kill;
    };
    // The stop is called from inside the output callback, while the run is still going on. By the
    // time "started" arrives the grandchild's id is in its file, so the check below has something
    // to read.
    options.onOutput = [&](std::string_view) {
        // Calling an empty std::function would throw.
        if (stop) stop();
    };
    const auto outcome = run(hang, {}, options);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
    EXPECT_EQ(outcome.pid, startedPid);
    EXPECT_FALSE(writtenPidAlive(pidFile));
    stop();  // after the run: nothing to kill, nothing happens

    // The same late call after a child that ended by itself. Its id may belong to another process
    // by then, so a stop must not signal it any more.
    const auto quick = run("true", {}, ChildOptions{.onStarted = [&](int, std::function<void()> kill) { stop = kill; }});
    EXPECT_EQ(quick.exitCode, 0);
    stop();
}

TEST_F(ChildProcess, OutputIsHandedOnWhileTheChildStillRuns) {
    // The child waits for a file that only the first piece of its output makes.
    const std::string go = folder / "go";
    // If output were held back until the exit, the file would never be made and the child would
    // loop until the limit, which timedOut would show.
    const auto wait = script("wait", "echo ready\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\necho done >&2\n");
    ChildOptions options;
    options.limit = 10s;
    std::vector<std::string> pieces;
    options.onOutput = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        testing::writeFile(go, "");
    };
    std::string errors;
    options.onError = [&](std::string_view piece) { errors += piece; };
    const auto outcome = run(wait, {}, options);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(pieces, std::vector<std::string>{"ready\n"});
    EXPECT_EQ(errors, "done\n");
}

TEST_F(ChildProcess, TheLoopKeepsTurningWhileAChildRuns) {
    int ticks = 0;
    bool finished = false;
    asio::steady_timer timer(io);
    // Each wait that expires arms the next one, on the same loop that waits for the child. In half
    // a second that makes about 50 ticks, so asking for more than 10 leaves room for a slow
    // machine.
    std::function<void()> tick = [&] {
        timer.expires_after(10ms);
        timer.async_wait([&](boost::system::error_code error) {
            if (error || finished) return;
            ++ticks;
            tick();
        });
    };
    tick();
    const auto outcome = run("sleep", {"0.5"}, ChildOptions{.limit = 5s});
    // Set before the cancel because a wait that has already expired no longer gets an error from
    // it; the flag then keeps its handler from arming another.
    finished = true;
    timer.cancel();
    EXPECT_EQ(outcome.exitCode, 0);
    // A blocking wait would have let the timer fire at most once.
    EXPECT_GT(ticks, 10);
}

TEST_F(ChildProcess, AGrandchildHoldingTheOutputOpenCostsOnlyTheDrainWait) {
    const std::string pidFile = folder / "grandchild.pid";
    // The shell exits at once, but the sleep still holds the output pipe, so its end would not
    // come for 30 s.
    const auto leave = script("leave", "sleep 30 &\necho $! > '" + pidFile + "'\necho done\n");
    const auto began = std::chrono::steady_clock::now();
    const auto outcome = run(leave, {}, ChildOptions{.limit = 10s, .drain = 200ms});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "done\n");
    // The grandchild holds the output for 30 s.
    EXPECT_LT(took, 20s);
    ::kill(std::stoi(testing::readFile(pidFile)), SIGKILL);  // ends the grandchild
}

TEST_F(ChildProcess, OnlyTheTailOfALongOutputIsKept) {
    // seq writes 8893 bytes, and the last two lines take 5 bytes each, newline included, so a keep
    // of 10 leaves exactly those two.
    const auto outcome = run("sh", {"-c", "seq 1 2000"}, ChildOptions{.keep = 10});
    EXPECT_EQ(outcome.out, "1999\n2000\n");
}

}  // namespace child_process_test
}  // namespace velka
