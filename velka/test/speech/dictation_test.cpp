/*
 * Runs dictation from start to stop against a fake microphone and a fake recogniser, so that what
 * was heard, the text returned and the failure sentences can be compared exactly. The fixture
 * gives each test its own folder with a model already in it and builds the service around the
 * fakes. A test then starts the service, plays bytes into the microphone and reads the result of
 * the stop. The fakes also count recorders made, recorders running and model loads, which is how
 * tests see work that must not happen. A few tests use the built-in recogniser or the real
 * microphone instead, and skip themselves where the machine does not suit.
 */
#include "speech/dictation.hpp"
#include "speech/dictation_io.hpp"
#include "speech/dictation_whisper.hpp"

#include "child_process.hpp"
#include "qt_waiting.hpp"
#include "speech/speech_fakes.hpp"

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unistd.h>

namespace dictation_test {

namespace fs = std::filesystem;
using velka::app::WhisperDictation;
using velka::testing::failureText;
using velka::testing::outcomeOf;

// 0.4 seconds of 16-bit samples: the least that is recognised.
constexpr qsizetype kShortest = 12'800;

// Folds both outcomes of a stop into one string, so a test needs a single comparison. The "failed:
// " prefix keeps a failure from passing for recognised text, and an empty string means the stop
// succeeded with nothing to say.
QString stopped(velka::app::Dictation& dictation) {
    auto outcome = outcomeOf(dictation.stop());
    if (!outcome.value) return QString::fromStdString("failed: " + outcome.failure);
    return *outcome.value;
}

// Holds what a dictation borrows: the folder, the fakes and the progress log. Tests keep their
// dictation in a local variable, so it is destroyed before these members and its callbacks never
// reach a dead fixture.
class DictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests running at the same time out of
        // each other's folders.
        support = fs::temp_directory_path() /
                  ("velka-dictation-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, and its files would mix
        // with the new model.
        fs::remove_all(support);
        velka::testing::makeCompleteModel(velka::app::modelFolderIn(support));
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ignored;
        fs::remove_all(support, ignored);
    }

    // A dictation whose model is there, so nothing is fetched (the address answers nothing).
    std::unique_ptr<WhisperDictation> makeDictation(velka::app::RecogniserLoader loader,
                                                    velka::app::RecorderMaker recorder = {}) {
        // An empty recorder maker selects the fake microphone; a test passes its own only to
        // replace it.
        auto dictation = std::make_unique<WhisperDictation>(velka::app::DictationParts{
            support, QUrl("http://127.0.0.1:9/none"), std::move(loader), recorder ? recorder : microphone.maker()});
        // The listener is the context of the connection, so Qt drops the connection when the
        // fixture goes. Only messages sent after construction are logged.
        QObject::connect(dictation.get(), &velka::app::Dictation::progress, &listener,
                         [this](QString text) { progress.push_back(text.toStdString()); });
        return dictation;
    }

    fs::path support;
    velka::testing::FakeMicrophone microphone;
    velka::testing::FakeSpeech speech;
    // Progress messages in the order they came; an empty one means that nothing is being waited
    // for any more.
    std::vector<std::string> progress;
    QObject listener;
};

// Little-endian 16-bit samples.
QByteArray pcm(const std::vector<std::int16_t>& samples) {
    QByteArray bytes;
    for (std::int16_t s : samples) {
        // The cast to unsigned comes first so that negative samples split by their bit pattern: -1
        // is 0xffff and gives ff ff, while 256 is 0x0100 and gives 00 01.
        bytes.append(char(std::uint16_t(s) & 0xff));
        bytes.append(char(std::uint16_t(s) >> 8));
    }
    return bytes;
}

// The samples of a 16 kHz mono 16-bit WAV file; empty when it is not one.
QByteArray wavSamples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    // Reads a little-endian number by starting at its highest byte and shifting down to the
    // lowest. The bytes 80 3e 00 00 become 0x3e80, which is 16000.
    auto number = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
        return value;
    };
    // The length is tested first because comparing from position 8 throws on a string shorter than
    // that.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    bool rightFormat = false;
    // Walks the chunks, each an id of four bytes, a size of four bytes and then the content. Other
    // chunks may stand between the format and the data, so the data is not assumed to be at a
    // fixed place.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = number(at + 4, 4);
        // The fields checked are the encoding (1 is plain PCM), the channel count, the sample rate
        // and the bits per sample.
        if (id == "fmt ")
            rightFormat = number(at + 8, 2) == 1 && number(at + 10, 2) == 1 && number(at + 12, 4) == 16'000 &&
                          number(at + 22, 2) == 16;
        // Data counts only once a fitting format has been seen. The size is cut to what the file
        // really holds, so a header that claims too much cannot read past the end.
        if (id == "data" && rightFormat) return QByteArray(bytes.data() + at + 8, qsizetype(std::min(size, bytes.size() - at - 8)));
        // Chunks are padded to an even length and the size leaves the padding out: a size of 5
        // moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

// The spoken sample supplies realistic audio, but the text comes from the fake. What is proved is
// that the samples reach the recogniser unchanged and that its answer is tidied.
TEST_F(DictationTest, RecognisesWhatTheMicrophoneHeardWhenItStops) {
    if (!fs::exists("/usr/bin/espeak-ng") || !fs::exists("/usr/bin/sox"))
        GTEST_SKIP() << "espeak-ng and sox make the spoken sample; scripts/install-deps installs them";
    const fs::path spoken = support / "spoken.wav";
    const fs::path wav = support / "speech.wav";
    velka::testing::Child say("/usr/bin/espeak-ng", {"-w", spoken.string(), "hello world, this is dictation"},
                              {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(say.finish().exitCode, 0);
    // Converts the speech to the one format that wavSamples accepts; anything else would come back
    // empty and fail the length check below.
    velka::testing::Child convert("/usr/bin/sox",
                                  {spoken.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string()},
                                  {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(convert.finish().exitCode, 0);
    const QByteArray audio = wavSamples(wav);
    ASSERT_GT(audio.size(), kShortest);

    // The stray spaces are deliberate: the stop must trim the ends and reduce the inner run to one
    // space.
    speech.answer = [](std::span<const float>) { return std::string("  hello world,  this is dictation "); };
    auto dictation = makeDictation(speech.loader());
    EXPECT_EQ(failureText(dictation->start()), "");
    EXPECT_EQ(progress, (std::vector<std::string>{"loading the dictation model", ""}));
    const qsizetype piece = 3'200;
    microphone.playLater(audio, piece, &listener);
    // Rounds up so that a shorter last piece is counted: 12802 bytes in pieces of 3200 make 5.
    const int pieces = int((audio.size() + piece - 1) / piece);
    // Waiting keeps the event loop turning while the pieces arrive. Stopping before the last one
    // would cut the audio short and break the length check below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return microphone.chunksPlayed == pieces; }, velka::testing::kDeadlineMs));
    EXPECT_EQ(stopped(*dictation), "hello world, this is dictation");
    EXPECT_EQ(microphone.running, 0);

    const auto heard = speech.heardSoFar();
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].size(), std::size_t(audio.size() / 2));
    for (std::size_t i = 0; i < heard[0].size(); ++i) {
        std::int16_t sample;
        std::memcpy(&sample, audio.constData() + 2 * i, 2);
        // Exact equality is right here: a 16-bit value fits a float, and dividing by a power of
        // two loses nothing.
        ASSERT_EQ(heard[0][i], float(sample) / 32768.0f) << i;
    }
}

TEST_F(DictationTest, TurnsLittleEndianPairsIntoSamplesAndDropsALastOddByte) {
    // Covers zero, both signs, both extremes and a value whose low byte is zero, which would
    // expose swapped bytes. With the extra byte there are 13 bytes, which still give six samples.
    QByteArray bytes = pcm({0, 1, -1, 32767, -32768, 256});
    bytes.append('\x7f');
    const std::vector<float> expected = {0.0f, 1 / 32768.0f, -1 / 32768.0f, 32767 / 32768.0f, -1.0f, 256 / 32768.0f};
    EXPECT_EQ(velka::app::pcmSamples(bytes), expected);
}

TEST_F(DictationTest, AStopUnderFourTenthsOfASecondGivesNothingWithoutAskingTheRecogniser) {
    auto dictation = makeDictation(speech.loader());
    ASSERT_EQ(failureText(dictation->start()), "");
    // One byte under the limit. The bytes are not silence, so the empty result comes from the
    // length alone.
    microphone.play(QByteArray(kShortest - 1, '\x10'));
    EXPECT_EQ(stopped(*dictation), "");
    EXPECT_TRUE(speech.heardSoFar().empty());
}

TEST_F(DictationTest, ASecondStartWhileDictatingDoesNothing) {
    auto dictation = makeDictation(speech.loader());
    ASSERT_EQ(failureText(dictation->start()), "");
    ASSERT_EQ(failureText(dictation->start()), "");
    EXPECT_EQ(microphone.made, 1);
    EXPECT_EQ(speech.loadsSoFar(), 1);
    microphone.play(QByteArray(kShortest, '\0'));
    // Without a set answer the fake replies with the number of samples it was given: 12800 bytes
    // are 6400 samples. It also shows that exactly the shortest length is recognised.
    EXPECT_EQ(stopped(*dictation), "6400");
}

// Each refusal must leave the service able to start again. The single load at the end shows that
// the model survives failed starts.
TEST_F(DictationTest, FailsWithTheSentenceAndTriesAgainOnTheNextStart) {
    auto dictation = makeDictation(speech.loader());

    microphone.allowed = false;
    EXPECT_EQ(failureText(dictation->start()), "the microphone was not allowed");
    EXPECT_EQ(progress.back(), "");
    microphone.allowed = true;

    // The "Exception: " prefix must not show in the sentence the user reads.
    microphone.openFailure = "Exception: no microphone was found";
    EXPECT_EQ(failureText(dictation->start()), "the microphone could not be opened: no microphone was found");
    microphone.openFailure.clear();

    EXPECT_EQ(failureText(dictation->start()), "");
    EXPECT_EQ(speech.loadsSoFar(), 1);
    EXPECT_EQ(microphone.running, 1);
}

TEST_F(DictationTest, AModelThatWillNotLoadFailsTheStartAndTheNextStartLoadsAgain) {
    speech.loadFailure = "the encoder is not a model";
    auto dictation = makeDictation(speech.loader());
    EXPECT_EQ(failureText(dictation->start()), "the dictation model could not be loaded: the encoder is not a model");
    // The model is loaded before a recorder is made, so a failed load never touches the
    // microphone.
    EXPECT_EQ(microphone.made, 0);
    EXPECT_EQ(progress, (std::vector<std::string>{"loading the dictation model", ""}));
    speech.loadFailure.clear();
    EXPECT_EQ(failureText(dictation->start()), "");
    // A failed load is not remembered: the second start asks the loader again.
    EXPECT_EQ(speech.loadsSoFar(), 2);
}

TEST_F(DictationTest, ARecogniserFailureIsTheStopsFailure) {
    speech.answer = [](std::span<const float>) -> std::string { throw std::runtime_error("the decoder ran out of memory"); };
    auto dictation = makeDictation(speech.loader());
    ASSERT_EQ(failureText(dictation->start()), "");
    microphone.play(QByteArray(kShortest, '\0'));
    EXPECT_EQ(stopped(*dictation), "failed: could not transcribe that: the decoder ran out of memory");
    // The worker lives on: the next dictation is recognised.
    speech.answer = nullptr;
    ASSERT_EQ(failureText(dictation->start()), "");
    // Twice the shortest length gives a different count from the earlier audio, so a leftover from
    // the failed dictation would show.
    microphone.play(QByteArray(kShortest * 2, '\0'));
    EXPECT_EQ(stopped(*dictation), "12800");
}

TEST_F(DictationTest, WithoutAMicrophoneTheStartSaysSo) {
    if (!QMediaDevices::audioInputs().isEmpty())
        GTEST_SKIP() << "this machine has a microphone, so the start would listen to it";
    // Uses the real microphone maker, which is why the test runs only where no input device
    // exists.
    auto dictation = makeDictation(speech.loader(), velka::app::makeMicrophone);
    EXPECT_EQ(failureText(dictation->start()), "the microphone could not be opened: no microphone was found");
    // Stopping after a failed start is allowed and gives empty text, not a failure.
    EXPECT_EQ(stopped(*dictation), "");
}

TEST_F(DictationTest, ABuildWithoutARecogniserRefusesAtOnce) {
    // An empty loader is how a build without a recogniser presents itself.
    auto dictation = makeDictation({});
    EXPECT_EQ(failureText(dictation->start()), "dictation is not part of this build");
    EXPECT_EQ(microphone.made, 0);
}

TEST_F(DictationTest, IsOfferedOnlyWhenTheBuildRecognisesAndTheMachineHasAMicrophone) {
    bool microphoneThere = true;
    // Captures the flag by reference, so copies of this function held by a service see later
    // changes to it.
    const std::function<bool()> present = [&microphoneThere] { return microphoneThere; };
    struct Case {
        const char* name;
        bool recogniser;
        std::function<bool()> microphonePresent;
        bool microphone;
        bool offered;
    };
    // With no presence function, as in the last row, the microphone is taken to be there and the
    // recogniser alone decides.
    const Case cases[] = {
        {"a recogniser and a microphone", true, present, true, true},
        {"a recogniser and no microphone", true, present, false, false},
        {"no recogniser", false, present, true, false},
        {"a recorder that answers for itself", true, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        microphoneThere = c.microphone;
        WhisperDictation dictation(velka::app::DictationParts{support, QUrl("http://127.0.0.1:9/none"),
                                                              c.recogniser ? speech.loader() : velka::app::RecogniserLoader{},
                                                              microphone.maker(), c.microphonePresent});
        EXPECT_EQ(dictation.available(), c.offered);
    }
    // It is read afresh: a microphone plugged in later is offered.
    microphoneThere = false;
    WhisperDictation dictation(
        velka::app::DictationParts{support, QUrl("http://127.0.0.1:9/none"), speech.loader(), microphone.maker(), present});
    EXPECT_FALSE(dictation.available());
    microphoneThere = true;
    EXPECT_TRUE(dictation.available());

    // The dictation the application's scope holds answers for this build and this machine.
    velka::app::Scope scope;
    const std::shared_ptr<velka::app::Dictation> ours = scope.read(velka::app::dictationProvider);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->available(), bool(velka::app::builtInRecogniser()) && !QMediaDevices::audioInputs().isEmpty());
}

TEST_F(DictationTest, TheBuiltInRecogniserRefusesFilesThatAreNoModel) {
    const velka::app::RecogniserLoader builtIn = velka::app::builtInRecogniser();
    if (!builtIn) GTEST_SKIP() << "this build has no recogniser (scripts/install-deps installs its library)";
    const fs::path folder = velka::app::modelFolderIn(support);
    const std::string prefix = "the dictation model could not be loaded: ";
    struct Case {
        const char* name;
        std::string tokens;
        std::string reason;  // the start of what follows the prefix
    };
    const Case cases[] = {
        {"tokens read, no model", "a 0\nb 1\n", "Load model from "},
        {"a line of three", "a 0\nb 1 2\n", "the tokens file " + (folder / "base.en-tokens.txt").string() + " is damaged at line 2"},
        {"a word for a number", "a 0\nb one\n", "the tokens file " + (folder / "base.en-tokens.txt").string() + " is damaged at line 2"},
        {"an id past 32 bits", "a 0\nb 4294967296\n", "the tokens file " + (folder / "base.en-tokens.txt").string() + " is damaged at line 2"},
        {"a token twice", "a 0\na 1\n", "the tokens file " + (folder / "base.en-tokens.txt").string() + " is damaged at line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the start reads it.
        std::ofstream(folder / "base.en-tokens.txt", std::ios::trunc) << c.tokens;
        auto dictation = makeDictation(builtIn);
        const std::string failure = failureText(dictation->start());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; what follows the reason is left open.
        EXPECT_EQ(failure.rfind(prefix + c.reason, 0), 0u) << failure;
    }
    EXPECT_EQ(microphone.made, 0);
}

// Counts how often the provider builds: not when overridden, once on the first read, and not again
// on the second.
TEST_F(DictationTest, TheRootScopeKeepsOneDictationMadeOnFirstUse) {
    int made = 0;
    {
        velka::app::Scope scope;
        scope.overrideWith(velka::app::dictationProvider,
                           velka::app::Provider<std::shared_ptr<velka::app::Dictation>>::with([&](velka::app::Ref&) {
                               ++made;
                               return std::shared_ptr<velka::app::Dictation>(makeDictation(speech.loader()));
                           }));
        EXPECT_EQ(made, 0);
        const std::shared_ptr<velka::app::Dictation> first = scope.read(velka::app::dictationProvider);
        ASSERT_TRUE(first);
        // Nothing watches it, and it is still the same one after a turn of the event loop
        // (when a container nothing watches would be dropped).
        QCoreApplication::processEvents();
        EXPECT_EQ(scope.read(velka::app::dictationProvider), first);
        EXPECT_EQ(made, 1);
        ASSERT_EQ(failureText(first->start()), "");
    }
    // The block ended while dictating. Both the local pointer and the scope are gone by now, and
    // destroying the dictation must have stopped its recorder.
    EXPECT_EQ(microphone.running, 0);
}

// Starts, stops, pieces of audio and new services in a fixed random order: every stop gives
// what the recogniser answered for exactly the audio of its own dictation.
TEST_F(DictationTest, ARandomRunOfDictationsEachGiveTheirOwnAudiosText) {
    // A fixed seed gives the same steps on each run, so a failing step number can be reproduced.
    std::mt19937 random(6723);
    auto dictation = makeDictation(speech.loader());
    bool dictating = false;
    qsizetype captured = 0;
    int services = 1;
    for (int step = 0; step < 200; ++step) {
        switch (random() % 5) {
            case 0:
                ASSERT_EQ(failureText(dictation->start()), "");
                // A start during a dictation changes nothing, so the audio counted so far must
                // stand.
                if (!dictating) captured = 0;
                dictating = true;
                break;
            case 1:
            case 2: {
                // An even number from 0 to 17998, so samples stay whole and one piece may fall on
                // either side of the 12800 limit. Audio played while not dictating is not counted.
                const qsizetype bytes = qsizetype(random() % 9'000) * 2;
                microphone.play(QByteArray(bytes, '\x01'));
                if (dictating) captured += bytes;
                break;
            }
            case 3: {
                // The model of the right answer: 12800 bytes captured expect "6400", 12798 expect
                // empty text, and so does a stop with no dictation running.
                const QString expected =
                    dictating && captured >= kShortest ? QString::number(captured / 2) : QString();
                ASSERT_EQ(stopped(*dictation), expected) << "step " << step;
                dictating = false;
                break;
            }
            case 4:
                // The application starts again: a new service, a new worker.
                if (dictating) stopped(*dictation);
                // Destroys the old service before the new one is built; assignment alone would
                // have both alive for a moment.
                dictation.reset();
                dictation = makeDictation(speech.loader());
                ++services;
                dictating = false;
                break;
        }
        ASSERT_EQ(microphone.running, dictating ? 1 : 0) << "step " << step;
    }
    // At most one load for each service; a service replaced before its first start need not load
    // at all, hence not an equality.
    EXPECT_LE(speech.loadsSoFar(), services);
}

}  // namespace dictation_test
