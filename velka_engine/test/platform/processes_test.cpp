/*
 * Starts real Python and shell processes and checks that the platform layer can find, signal and
 * report on them. They are started detached, so a test holds no more than a pid and finds the
 * processes again by an environment variable, a whole argument or their parent. Starting and dying
 * take their own time, so those states are polled with eventually rather than read once. The
 * sleepers end by themselves after about a minute, which bounds what a failed assertion leaves
 * running.
 */
#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "temp_folder.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace velka {
namespace processes_test {

using namespace std::chrono_literals;

using testing::eventually;

// A program that sleeps, started detached with extra arguments it never reads; a second
// process below it when `withChild`.
int startSleeper(const std::string& argument, bool withChild = false) {
    const std::string script = withChild ? "import subprocess, time; subprocess.Popen(['sleep', '60']); time.sleep(60)"
                                         : "import time; time.sleep(60)";
    // Python hands whatever follows the -c script to the script itself, so `argument` stands as
    // one entry of the command line without changing what runs.
    return platform::startDetached("/usr/bin/python3", {"-c", script, argument}, platform::environment());
}

bool contains(const std::vector<int>& pids, int pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// A run's children are found by the run id they were started with, a prefix of it matching
// from the start only, and end with their whole group.
TEST(RunProcesses, AreFoundByTheirVariablesPrefixAndKilledWithTheirGroup) {
    auto environment = platform::environment();
    environment["VELKA_RUN"] = "987654321-1700000000000-abc";
    const int run = platform::startDetached("/usr/bin/python3",
                                            {"-c", "import subprocess, time; subprocess.Popen(['sleep', '60']); time.sleep(60)"},
                                            environment);
    // The same id with one character in front: a search anywhere in the value would match it, a
    // search from the start does not.
    environment["VELKA_RUN"] = "x987654321-1700000000000-abc";
    const int other = platform::startDetached("/usr/bin/python3", {"-c", "import time; time.sleep(60)"}, environment);
    // Two, because the sleep that the script starts inherits VELKA_RUN from it.
    ASSERT_TRUE(eventually([&] { return platform::processesWithVariable("VELKA_RUN", "987654321-").size() == 2; }));
    const auto found = platform::processesWithVariable("VELKA_RUN", "987654321-");
    EXPECT_TRUE(contains(found, run));
    EXPECT_FALSE(contains(found, other));
    EXPECT_TRUE(platform::processesWithVariable("", "").empty());
    platform::killWithGroup(run);
    // The list becomes empty only when the sleep has ended too, though the call named just its
    // parent.
    EXPECT_TRUE(eventually([&] { return platform::processesWithVariable("VELKA_RUN", "987654321-").empty(); }));
    platform::killWithGroup(other);
    EXPECT_TRUE(eventually([&] { return platform::processesWithVariable("VELKA_RUN", "x987654321-").empty(); }));
}

TEST(ProfileProcesses, OnlyAWholeArgumentMatches) {
    testing::TempFolder folder;
    const std::string ours = "--user-data-dir=" + folder.str() + "/Chrome";
    const int exact = startSleeper(ours);
    const int longer = startSleeper(ours + "-other");
    const int inside = startSleeper("x" + ours);
    // A fresh process may not show its final command line at once, hence the wait before the exact
    // comparison.
    ASSERT_TRUE(eventually([&] { return contains(platform::processesWithArgument(ours), exact); }));
    const auto found = platform::processesWithArgument(ours);
    EXPECT_EQ(found, std::vector<int>{exact});
    EXPECT_TRUE(platform::processesWithArgument("").empty());
    // The longer and the inside one are not found by `ours`, so they have to be ended by the pids
    // kept from their start.
    for (int pid : {exact, longer, inside}) platform::signalProcessTree(pid, platform::StopSignal::Forced);
    EXPECT_TRUE(eventually([&] { return platform::processesWithArgument(ours).empty(); }));
}

TEST(ProfileProcesses, AStopReachesTheWholeTree) {
    testing::TempFolder folder;
    const std::string ours = "--user-data-dir=" + folder.str();
    const int parent = startSleeper(ours, true);
    ASSERT_TRUE(eventually([&] { return platform::processTree(parent).size() == 2; }));
    // Taken before the signal: once the parent is gone its tree reads as empty, and the child's
    // pid could no longer be learnt from it.
    const auto tree = platform::processTree(parent);
    EXPECT_EQ(tree.front(), parent);
    platform::signalProcessTree(parent, platform::StopSignal::Gentle);
    for (int pid : tree) EXPECT_TRUE(eventually([&] { return !platform::isProcessAlive(pid); })) << pid;
    EXPECT_TRUE(platform::processTree(parent).empty());
}

TEST(DetachedStart, TheProgramIsNotOurChildAndOutlivesTheCall) {
    testing::TempFolder folder;
    const std::string marker = folder / "ran";
    const int pid = platform::startDetached("sh", {"-c", "echo $VELKA_MARK > " + marker + "; sleep 60"},
                                            platform::Environment{{"PATH", "/usr/bin:/bin"}, {"VELKA_MARK", "yes"}});
    // Waits for the content, not the file, since the shell creates the file before echo writes to
    // it. The text also shows that VELKA_MARK reached the program.
    EXPECT_TRUE(eventually([&] { return testing::readFile(marker) == "yes\n"; }));
    // Not ours to wait for: the system says it has no such child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_TRUE(platform::isProcessAlive(pid));
    platform::signalProcessTree(pid, platform::StopSignal::Forced);
    EXPECT_TRUE(eventually([&] { return !platform::isProcessAlive(pid); }));
}

TEST(DetachedStart, AMissingProgramIsASentence) {
    try {
        platform::startDetached("no-such-program-here", {}, platform::Environment{{"PATH", "/usr/bin"}});
        // ADD_FAILURE does not leave the test as FAIL would, so the second half still runs.
        ADD_FAILURE() << "it started";
    } catch (const platform::DetachedStartError& failure) {
        EXPECT_STREQ(failure.what(), "could not start no-such-program-here: it was not found");
    }
    testing::TempFolder folder;
    const std::string notProgram = folder / "plain.txt";
    // Executable by its mode, yet neither a binary nor a script with an interpreter line, so the
    // file is found and running it is what fails.
    testing::writeFile(notProgram, "not a program");
    ::chmod(notProgram.c_str(), 0755);
    try {
        platform::startDetached(notProgram, {}, platform::Environment{});
        ADD_FAILURE() << "it started";
    } catch (const platform::DetachedStartError& failure) {
        EXPECT_NE(std::string(failure.what()).find("could not start " + notProgram + ": "), std::string::npos) << failure.what();
    }
}

}  // namespace processes_test
}  // namespace velka
