#pragma once
// The time limits of a bot's chat turn; the start gives them to its runners, and tests
// shorten them.

#include <chrono>

namespace velka::runners {

struct ChatTurnLimits {
    // The whole turn, from the start of its work.
    std::chrono::milliseconds turn{std::chrono::seconds(90)};
    // A turn on another machine; ends before the whole turn's limit.
    std::chrono::milliseconds elsewhere{std::chrono::seconds(88)};

    bool operator==(const ChatTurnLimits&) const = default;
};

}  // namespace velka::runners
