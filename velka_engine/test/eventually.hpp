#pragma once
// Waiting for an event a test needs (a process gone, a file written, a line logged) under a
// deadline far longer than it normally takes, so a busy or slow machine only makes the wait
// longer and never fails the test.

#include <chrono>
#include <thread>

namespace velka::testing {

// Ten times and more what any of these events takes on an idle machine.
inline constexpr std::chrono::seconds kEventDeadline{30};

// Asks `test` every 20 ms until it holds or the deadline passes; its last answer.
template <typename Test>
bool eventually(Test test, std::chrono::milliseconds deadline = kEventDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test();
}

}  // namespace velka::testing
