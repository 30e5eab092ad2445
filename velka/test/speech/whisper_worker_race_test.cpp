// The recogniser's worker thread and the Qt thread that sends it blocks and takes its replies,
// checked for data races by the ThreadSanitizer build.
#include "speech/whisper_worker.hpp"

#include "qt_waiting.hpp"
#include "speech/speech_fakes.hpp"

#include <gtest/gtest.h>

#include <random>

namespace whisper_worker_race_test {

using velka::app::Whisper;
using velka::app::WhisperReply;

TEST(WhisperWorkerRace, RepliesToEveryBlockInOrderWhileTheTestKeepsSending) {
    velka::testing::FakeSpeech speech;
    std::mt19937 random(59);
    std::vector<std::size_t> sizes;
    {
        Whisper whisper(speech.loader(), "model");
        ASSERT_EQ(velka::testing::outcomeOf(whisper.nextReply()).value->kind, WhisperReply::Kind::port);
        std::vector<QFuture<WhisperReply>> replies;
        for (int i = 0; i < 40; ++i) {
            sizes.push_back(1 + random() % 2'000);
            whisper.send(std::vector<float>(sizes.back(), 0.25f));
            replies.push_back(whisper.nextReply());
        }
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const auto reply = velka::testing::outcomeOf(replies[i]);
            ASSERT_TRUE(reply.value) << reply.failure;
            EXPECT_EQ(reply.value->text, std::to_string(sizes[i]));
        }
        // Blocks still queued when the worker goes are dropped; its thread ends with it.
        for (int i = 0; i < 10; ++i) whisper.send(std::vector<float>(100, 0.25f));
    }
    EXPECT_GE(speech.heardSoFar().size(), sizes.size());
}

}  // namespace whisper_worker_race_test
