#include "speech/speech_windows.hpp"

#include <cmath>
#include <optional>

namespace velka::app {

namespace {

// Where the window that begins at `begin` ends: the middle of its quietest late frame, or its
// longest end when no frame has a finite energy.
std::size_t quietestCut(std::span<const float> samples, std::size_t begin) {
    const std::size_t last = begin + kLongestWindow;
    std::optional<double> lowest;
    std::size_t cut = last;
    for (std::size_t frame = begin + kEarliestCut; frame + kCutFrame <= last; frame += kCutFrame) {
        double energy = 0;
        for (std::size_t i = frame; i < frame + kCutFrame; ++i) energy += double(samples[i]) * double(samples[i]);
        if (!std::isfinite(energy)) continue;
        if (!lowest || energy < *lowest) {
            lowest = energy;
            cut = frame + kCutFrame / 2;
        }
    }
    return cut;
}

}  // namespace

std::vector<SpeechWindow> speechWindows(std::span<const float> samples) {
    std::vector<SpeechWindow> windows;
    std::size_t begin = 0;
    while (samples.size() - begin > kLongestWindow) {
        const std::size_t cut = quietestCut(samples, begin);
        windows.push_back({begin, cut});
        begin = cut;
    }
    windows.push_back({begin, samples.size()});
    return windows;
}

}  // namespace velka::app
