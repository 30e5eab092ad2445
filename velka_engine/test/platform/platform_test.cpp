#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velka {
namespace {

TEST(PlatformEnvironment, ReplacementIsReadAtEachCall) {
    int calls = 0;
    platform::replaceEnvironment([&calls] {
        ++calls;
        return platform::Environment{{"VELKA_X", "1"}};
    });
    EXPECT_EQ(platform::env("VELKA_X"), "1");
    EXPECT_FALSE(platform::env("HOME"));
    EXPECT_EQ(calls, 2);
    platform::replaceEnvironment(nullptr);
    EXPECT_FALSE(platform::env("VELKA_X"));
}

TEST(PlatformProcesses, OwnProcessIsAliveAndAReapedChildIsNot) {
    EXPECT_TRUE(platform::isProcessAlive(platform::processId()));
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(platform::isProcessAlive(child));
    EXPECT_TRUE(platform::isProcessAlive(1));  // the system's first process, whoever may signal it
    EXPECT_FALSE(platform::isProcessAlive(0));
    EXPECT_FALSE(platform::isProcessAlive(-5));
}

TEST(PlatformFiles, SyncPushesAnOpenFile) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fflush(f);
    EXPECT_TRUE(platform::syncFile(f));
    std::fclose(f);
}

TEST(PlatformIdentity, HostNameAndExecutableAreKnown) {
    EXPECT_FALSE(platform::hostName().empty());
    EXPECT_NE(platform::executablePath().find("velka_engine_tests"), std::string::npos);
    for (const auto& a : platform::ipv4Interfaces()) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}

}  // namespace
}  // namespace velka
