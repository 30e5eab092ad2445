/*
 * Checks the order and content of what the speech worker replies, and of the queue type that pairs
 * values with askers. A `Whisper` gives one reply about loading, then one for each block sent, and
 * `nextReply` hands them out in turn. In each worker test the fake speech is declared before the
 * worker, so it outlives the worker's thread.
 */
#include "speech/stream_queue.hpp"
#include "speech/whisper_worker.hpp"

#include "qt_waiting.hpp"
#include "speech/speech_fakes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace whisper_worker_test {

using velka::app::Whisper;
using velka::app::WhisperReply;
using velka::testing::outcomeOf;

// Turns a future without a value into an error reply, so a test fails with the reason instead of
// reading an empty optional. The "no reply: " prefix tells it from an error sent by the worker.
WhisperReply replyOf(QFuture<WhisperReply> future) {
    auto outcome = outcomeOf(std::move(future));
    if (!outcome.value) return {WhisperReply::Kind::error, "no reply: " + outcome.failure};
    return *outcome.value;
}

TEST(WhisperWorker, FirstRepliesThatItTakesRequestsFromAThreadNamedWhisper) {
    velka::testing::FakeSpeech speech;
    Whisper whisper(speech.loader(), "model");
    const WhisperReply first = replyOf(whisper.nextReply());
    EXPECT_EQ(first.kind, WhisperReply::Kind::port);
    // The worker's thread fills these fields, so they are read under the fake's mutex. Declared
    // after `whisper`, the lock is released before the worker is destroyed.
    std::lock_guard lock(speech.mutex);
    EXPECT_EQ(speech.loads, 1);
    EXPECT_EQ(speech.loadThread, "whisper");
}

TEST(WhisperWorker, RepliesWithTheLoadFailureAndTakesNoRequests) {
    velka::testing::FakeSpeech speech;
    // Set before the worker exists, because loading starts on its own thread.
    speech.loadFailure = "Load model from base.en-encoder.int8.onnx failed";
    Whisper whisper(speech.loader(), "model");
    const WhisperReply first = replyOf(whisper.nextReply());
    EXPECT_EQ(first.kind, WhisperReply::Kind::error);
    EXPECT_EQ(first.text, "Load model from base.en-encoder.int8.onnx failed");
    whisper.send(std::vector<float>(16'000, 0.1f));
    EXPECT_TRUE(speech.heardSoFar().empty());
}

TEST(WhisperWorker, AnswersEachBlockInTheOrderSentWithFailuresInTheirPlace) {
    velka::testing::FakeSpeech speech;
    speech.answer = [](std::span<const float> window) -> std::string {
        // Only the middle block fails; the third must still be answered.
        if (window.size() == 2) throw std::runtime_error("the decoder gave up");
        return "block of " + std::to_string(window.size());
    };
    Whisper whisper(speech.loader(), "model");
    // Askers waiting before the replies come are served in the order they asked.
    auto first = whisper.nextReply();
    auto second = whisper.nextReply();
    auto third = whisper.nextReply();
    auto fourth = whisper.nextReply();
    whisper.send(std::vector<float>(1, 0.1f));
    whisper.send(std::vector<float>(2, 0.1f));
    whisper.send(std::vector<float>(3, 0.1f));
    EXPECT_EQ(replyOf(first).kind, WhisperReply::Kind::port);
    const WhisperReply one = replyOf(second);
    const WhisperReply two = replyOf(third);
    const WhisperReply three = replyOf(fourth);
    EXPECT_EQ(one.kind, WhisperReply::Kind::text);
    EXPECT_EQ(one.text, "block of 1");
    EXPECT_EQ(two.kind, WhisperReply::Kind::error);
    EXPECT_EQ(two.text, "the decoder gave up");
    EXPECT_EQ(three.kind, WhisperReply::Kind::text);
    EXPECT_EQ(three.text, "block of 3");
}

TEST(StreamQueue, GivesTheOldestValueAndServesWaitingAskersInOrder) {
    velka::app::StreamQueue<int> queue;
    queue.add(1);
    queue.add(2);
    // `a` and `b` take the stored 1 and 2, while `c` and `d` have to wait for 3 and 4.
    auto a = queue.next();
    auto b = queue.next();
    auto c = queue.next();
    auto d = queue.next();
    EXPECT_FALSE(c.isFinished());
    queue.add(3);
    queue.add(4);
    EXPECT_EQ(a.result(), 1);
    EXPECT_EQ(b.result(), 2);
    EXPECT_EQ(c.result(), 3);
    EXPECT_EQ(d.result(), 4);
}

}  // namespace whisper_worker_test
