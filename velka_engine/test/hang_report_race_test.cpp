// A test that runs past its own deadline is ended with a report of where it stands, read
// without a debugger: a thread stuck in a read of a pipe a child holds, a child that never
// reached its program (ended with the test, so it does not spin on), and a probe's answer.
#include "hang_report.hpp"

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velka {
namespace hang_report_test {

using namespace std::chrono_literals;

// Runs in the death test's own process: a reader that never gets a byte, a copy of the
// process that never runs a program, and a test that sleeps past its deadline.
void hangPastTheDeadline() {
    testing::HangWatch watch(1s);
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(3);
    std::atomic<long> readerTid{0};
    std::thread reader([&readerTid, ends] {
        platform::nameThisThread("stuck-reader");
        readerTid = ::syscall(SYS_gettid);
        char byte = 0;
        [[maybe_unused]] auto got = ::read(ends[0], &byte, 1);
    });
    while (readerTid == 0) std::this_thread::sleep_for(10ms);
    watch.name(readerTid, "the reader");
    watch.probe("the probe", [] { return std::string("answers"); });
    const pid_t copy = ::fork();
    if (copy == 0) {
        while (true) ::pause();
    }
    std::this_thread::sleep_for(120s);
    std::_Exit(2);
}

TEST(HangReport, ATestPastItsDeadlineIsEndedWithWhereEachThreadAndChildStands) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hangPastTheDeadline(), ::testing::ExitedWithCode(1),
                "did not finish within 1 s(.|\n)*"
                // The sleeping test's calls, named down to this file's line.
                "    #[^\n]*hang_report_race_test.cpp:[0-9]+(.|\n)*"
                // The copy holds the pipe's other end too.
                "thread [0-9]+ \"stuck-reader\" \\(the reader\\): sleeping[^\n]*"
                "read\\([0-9]+ → pipe:\\[[0-9]+\\], also held by child [0-9]+\\)(.|\n)*"
                "child [0-9]+ [^\n]*still a copy of this process: it never reached the program(.|\n)*"
                "the probe: answers\n"
                "\\[hang report\\] ended 1 children that never reached their program");
}

}  // namespace hang_report_test
}  // namespace velka
