#pragma once
// Cutting a long dictation into pieces the recogniser takes whole: Whisper hears at most 30
// seconds at a time.

#include <cstddef>
#include <span>
#include <vector>

namespace velka::app {

inline constexpr std::size_t kSpeechRate = 16'000;        // samples a second
inline constexpr std::size_t kLongestWindow = 480'000;    // 30 seconds
inline constexpr std::size_t kEarliestCut = 384'000;      // 24 seconds into a window
inline constexpr std::size_t kCutFrame = 320;             // 20 milliseconds

// Samples [begin, end) of a block.
struct SpeechWindow {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const SpeechWindow&) const = default;
};

// The windows of a block: the whole block when it is at most 30 seconds long; otherwise each
// window ends in the middle of the quietest 20-millisecond frame (the earliest of equal ones)
// between its 24th and 30th second, and the next begins there.
std::vector<SpeechWindow> speechWindows(std::span<const float> samples);

}  // namespace velka::app
