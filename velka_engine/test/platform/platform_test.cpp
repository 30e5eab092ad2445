/*
 * Checks the platform functions against the real machine and against views of it made up for one
 * engine. A FreshEngine is the current engine for as long as it lives, and the environment, the
 * interfaces and the clock are looked up through the current engine, so the inner blocks decide
 * which machine a line sees. The remaining tests use real processes, files and folders, and the
 * last one changes the environment of the test's own process.
 */
#include "platform/platform.hpp"

#include "fresh_engine.hpp"
#include "platform/engine_state.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velka {
namespace platform_test {

TEST(PlatformEnvironment, AGivenEnvironmentIsReadAtEachCallInsideItsEngineOnly) {
    // Counts how often the given function is asked: two env calls and one environment call make 3,
    // so nothing is cached and making the engine asks nothing.
    int calls = 0;
    {
        testing::FreshEngine seeing(MachineView{.environment = [&calls] {
            ++calls;
            return platform::Environment{{"VELKA_X", "1"}};
        }});
        EXPECT_EQ(platform::env("VELKA_X"), "1");
        // A name missing from the given environment is not looked up in the process's own.
        EXPECT_FALSE(platform::env("HOME"));
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(platform::environment(), (platform::Environment{{"VELKA_X", "1"}}));
        EXPECT_EQ(calls, 3);
    }
    // The engine before sees the process's own environment again.
    EXPECT_FALSE(platform::env("VELKA_X"));
    // Still 3: after the block the given function is no longer asked.
    EXPECT_EQ(calls, 3);
}

TEST(PlatformInterfaces, GivenInterfacesAreReadInsideTheirEngineOnly) {
    // Read first because the list differs between machines; the test only asks that it be the same
    // afterwards.
    const std::vector<std::string> real = platform::ipv4Interfaces();
    {
        testing::FreshEngine seeing(MachineView{.interfaces = [] { return std::vector<std::string>{"10.1.2.3"}; }});
        EXPECT_EQ(platform::ipv4Interfaces(), std::vector<std::string>{"10.1.2.3"});
    }
    EXPECT_EQ(platform::ipv4Interfaces(), real);
}

TEST(EngineClock, AnEngineReadsTheClockItWasMadeWithAndNoOtherDoes) {
    const Instant fixed = parseIso("2026-03-02T09:00:00Z").value();
    // The engine gets only a pointer, so the clock is declared outside the block and outlives it.
    // That also lets the test move the time while the engine uses it.
    ManualClock clock(fixed);
    {
        testing::FreshEngine seeing(MachineView{.clock = &clock});
        EXPECT_EQ(EngineState::current().clock().now(), fixed);
        EXPECT_EQ(toMillis(EngineState::current().clock().now()), toMillis(fixed));
        clock.advance(std::chrono::seconds(5));
        EXPECT_EQ(toMillis(EngineState::current().clock().now()), toMillis(fixed) + 5000);
        {
            // An engine made inside it sees the machine as it is.
            testing::FreshEngine plain;
            // Compares addresses, since two different clocks could show the same time.
            EXPECT_EQ(&EngineState::current().clock(), &systemClock());
        }
        EXPECT_EQ(&EngineState::current().clock(), &clock);
    }
    EXPECT_EQ(&EngineState::current().clock(), &systemClock());
}

TEST(PlatformProcesses, OwnProcessIsAliveAndAReapedChildIsNot) {
    EXPECT_TRUE(platform::isProcessAlive(platform::processId()));
    pid_t child = fork();
    // _exit skips the exit handlers and the buffered output copied from the test's process, which
    // would otherwise run or be written twice.
    if (child == 0) _exit(0);
    int status = 0;
    // Waits for the child's end and reaps it; before that its id would still name a process.
    waitpid(child, &status, 0);
    EXPECT_FALSE(platform::isProcessAlive(child));
    EXPECT_TRUE(platform::isProcessAlive(1));  // the system's first process, whoever may signal it
    // To ::kill, 0 and negative numbers other than -1 mean process groups, so they must not pass
    // for the id of a single process.
    EXPECT_FALSE(platform::isProcessAlive(0));
    EXPECT_FALSE(platform::isProcessAlive(-5));
}

TEST(PlatformFiles, SyncPushesAnOpenFile) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    // Moves the text from the stream's buffer to the system; a sync reaches only what the system
    // already has.
    std::fflush(f);
    EXPECT_TRUE(platform::syncFile(f));
    std::fclose(f);
}

TEST(PlatformIdentity, HostNameAndExecutableAreKnown) {
    EXPECT_FALSE(platform::hostName().empty());
    EXPECT_NE(platform::executablePath().find("velka_engine_tests"), std::string::npos);
    // rfind with position 0 matches only at the start, so this refuses loopback addresses. A
    // machine with no interfaces passes.
    for (const auto& a : platform::ipv4Interfaces()) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}

}  // namespace platform_test
}  // namespace velka

namespace velka {
namespace platform_test {

namespace fs = std::filesystem;

// Does not follow a link, so a link shows its own rights, and the mask leaves only the nine read,
// write and execute bits.
fs::perms rightsOf(const std::string& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST(PlatformFolders, AnOwnFolderIsMadeOrClosedToOthersAndALinkOrAFileIsRefused) {
    testing::TempFolder folder;
    // The parent does not exist yet either, so both levels have to be made.
    const std::string made = folder / "parent/made";
    EXPECT_EQ(platform::makeOwnFolder(made), platform::OwnFolder::made);
    EXPECT_EQ(rightsOf(made), fs::perms::owner_all);
    EXPECT_EQ(platform::makeOwnFolder(made), platform::OwnFolder::kept);

    const std::string open = folder / "open";
    fs::create_directory(open);
    // Mode 0741, set in a separate step because the process's umask would trim the rights given at
    // creation.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    EXPECT_EQ(platform::makeOwnFolder(open), platform::OwnFolder::narrowed);
    EXPECT_EQ(rightsOf(open), fs::perms::owner_all);

    // The link leads to a folder that was just accepted, so it is the link itself that is refused.
    fs::create_directory_symlink(open, folder / "link");
    EXPECT_THROW(platform::makeOwnFolder(folder / "link"), std::runtime_error);
    testing::writeFile(folder / "file", "x");
    EXPECT_THROW(platform::makeOwnFolder(folder / "file"), std::runtime_error);

    // Only root can give a folder to another account to show the last refusal.
    if (::geteuid() == 0) {
        const std::string theirs = folder / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_THROW(platform::makeOwnFolder(theirs), std::runtime_error);
    }
}

TEST(PlatformFolders, ClosingToOthersFollowsLinksAndSaysWhetherItChangedAnything) {
    testing::TempFolder folder;
    const std::string data = folder / "data";
    fs::create_directory(data);
    // Mode 0775. Unlike makeOwnFolder, closeToOthers goes through the link and changes the folder
    // behind it.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory_symlink(data, folder / "link");
    EXPECT_TRUE(platform::closeToOthers(folder / "link"));
    EXPECT_EQ(rightsOf(data), fs::perms::owner_all);
    EXPECT_FALSE(platform::closeToOthers(data));
    // A missing folder gives false as well and does not throw, so false means only that nothing
    // was changed.
    EXPECT_FALSE(platform::closeToOthers(folder / "missing"));
}

TEST(PlatformEnvironment, ForgottenVariablesLeaveThisProcessByNameAndByValue) {
    ::setenv("VELKA_TEST_KEY", "join-key-0123456789", 1);
    ::setenv("VELKA_TEST_COPY", "Bearer join-key-0123456789", 1);
    ::setenv("VELKA_TEST_SHORT", "abc", 1);
    ::setenv("VELKA_TEST_KEPT", "nothing secret", 1);
    // The first list holds names, the second values. VELKA_TEST_SHORT goes by its name,
    // VELKA_TEST_KEY because its value is listed, and VELKA_TEST_COPY because the listed value
    // stands inside a longer one, after "Bearer ".
    platform::forgetVariables({"VELKA_TEST_SHORT"}, {"join-key-0123456789", "ab", ""});
    EXPECT_EQ(std::getenv("VELKA_TEST_KEY"), nullptr);
    EXPECT_EQ(std::getenv("VELKA_TEST_COPY"), nullptr);
    EXPECT_EQ(std::getenv("VELKA_TEST_SHORT"), nullptr);
    ASSERT_NE(std::getenv("VELKA_TEST_KEPT"), nullptr);
    EXPECT_STREQ(std::getenv("VELKA_TEST_KEPT"), "nothing secret");
    ::unsetenv("VELKA_TEST_KEPT");
}

}  // namespace platform_test
}  // namespace velka
