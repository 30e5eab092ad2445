/*
 * Checks where long speech is cut into windows, how `transcribe` joins the windows' texts, and how
 * many threads the recogniser gets. Samples with quiet frames at known places go to
 * `speechWindows` directly, or through `transcribe` to a fake recogniser that keeps what it heard,
 * so the same cuts are seen from both ends.
 */
#include "speech/recogniser.hpp"
#include "speech/speech_windows.hpp"

#include "speech/speech_fakes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace speech_windows_test {

using velka::app::SpeechWindow;

// Loud speech-like samples everywhere except the quiet frames given by their first sample.
std::vector<float> speechWithQuietFrames(std::size_t count, std::vector<std::size_t> quietFrames) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f * float(std::sin(double(i) * 0.05));
    // Each frame must end within `count`, as the writes are not bounds-checked.
    for (std::size_t frame : quietFrames)
        for (std::size_t i = frame; i < frame + velka::app::kCutFrame; ++i) samples[i] = 0.001f;
    return samples;
}

TEST(SpeechWindows, CutsSeventySecondsAtTheQuietFramesIntoThreeWindows) {
    // The first window may be cut from 24 s (384,000) on, the second from 384,000 after the
    // first cut; a quiet frame before that is ignored.
    const std::size_t firstQuiet = 384'000 + 50 * 320;         // 400,000
    const std::size_t secondQuiet = 400'160 + 384'000 + 100 * 320;  // 816,160
    const auto samples = speechWithQuietFrames(70 * 16'000, {100'000, firstQuiet, secondQuiet});
    // A cut falls in the middle of the quiet frame: 400,000 + 160 and 816,160 + 160. The last
    // 303,680 samples are under thirty seconds (480,000), so they stay whole.
    const std::vector<SpeechWindow> expected = {{0, 400'160}, {400'160, 816'320}, {816'320, 1'120'000}};
    EXPECT_EQ(velka::app::speechWindows(samples), expected);
}

TEST(SpeechWindows, KeepsShortBlocksWholeAndCutsEvenLoudnessAtTheEarliestFrame) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<SpeechWindow> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With equal loudness the earliest frame wins, so the cut is 384,000 + 160. NaN energies never
    // win, so the window runs to the full 480,000 and leaves one sample.
    const Case cases[] = {
        {"empty", {}, {{0, 0}}},
        {"thirty seconds exactly", std::vector<float>(480'000, 0.2f), {{0, 480'000}}},
        {"one sample more, all equally loud", std::vector<float>(480'001, 0.2f), {{0, 384'160}, {384'160, 480'001}}},
        {"no frame with a finite energy", std::vector<float>(480'001, nan), {{0, 480'000}, {480'000, 480'001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velka::app::speechWindows(c.samples), c.expected);
    }
}

TEST(SpeechWindows, JoinsTheTextOfEachWindowWithSingleSpaces) {
    const auto samples = speechWithQuietFrames(70 * 16'000, {400'000, 816'160});
    velka::testing::FakeSpeech speech;
    const std::vector<std::string> texts = {"  Hello,\tthere.  ", "", " how   are\nyou? "};
    std::size_t next = 0;
    // A fourth window would make `at` throw. The empty second text must not leave a double space.
    speech.answer = [&](std::span<const float>) { return texts.at(next++); };
    auto recogniser = speech.loader()("unused");
    EXPECT_EQ(velka::app::transcribe(*recogniser, samples), "Hello, there. how are you?");
    const auto heard = speech.heardSoFar();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].size(), 400'160u);
    EXPECT_EQ(heard[1].size(), 416'160u);
    EXPECT_EQ(heard[2].size(), 303'680u);
    EXPECT_EQ(heard[1][0], samples[400'160]);
}

TEST(SpeechWindows, GivesRecogniserThreadsFromHalfTheProcessorsWithinOneToFour) {
    // Halves round down, then are clamped: 5 gives 2, 64 gives 32 and so 4, and 0 still gives 1.
    const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {2, 1}, {5, 2}, {8, 4}, {64, 4}};
    for (auto [processors, threads] : cases) EXPECT_EQ(velka::app::recogniserThreads(processors), threads) << processors;
}

}  // namespace speech_windows_test
