/*
 * Exercises the model download end to end: the suite packs small archives with tar, serves them
 * from a local Python server, and lets fetchModel or a WhisperDictation get them over HTTP. The
 * first part of a requested path picks how the server answers, the second names the archive. The
 * archives and the server are made once and shared by the suite, while each test works in a folder
 * named after itself. The tests check the progress texts, the failure sentence and what is left on
 * disk, both when a fetch runs to its end and when a stop or the service's destruction cuts it
 * off.
 */
#include "speech/dictation_io.hpp"
#include "speech/dictation_whisper.hpp"

#include "base/iso_time.hpp"
#include "child_process.hpp"
#include "qt_waiting.hpp"
#include "speech/speech_fakes.hpp"
#include "test_paths.hpp"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace model_fetch_test {

namespace fs = std::filesystem;
using velka::app::fetchModel;
using velka::app::ModelFetch;

// Unpacking the large archive reads and writes some 40 MB: more than the usual deadline on a
// busy machine.
constexpr int kFetchDeadlineMs = 600'000;
// Must stay above 20 MiB and below 30: the test without a size expects exactly three steps, near
// 0, 10 and 20 MB.
constexpr std::size_t kFillerBytes = 21 * 1'048'576;

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, so comparing with the expected content
// also catches a missing file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Packs what is inside the folder, not the folder itself, so entry names start below it. The PATH
// lets tar find bzip2, which it runs for the j option. A failure throws, which stops the suite's
// set-up instead of serving a broken archive.
void tarInto(const fs::path& archive, const fs::path& from) {
    velka::testing::Child tar("/usr/bin/tar", {"cjf", archive.string(), "-C", from.string(), "."},
                              {{"PATH", "/usr/bin:/bin"}});
    const auto result = tar.finish();
    if (result.exitCode != 0) throw std::runtime_error("tar cjf failed: " + result.err);
}

class ModelFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs at the same time out of each other's files; the removal
        // below clears what an earlier run with the same id may have left.
        root() = fs::temp_directory_path() / ("velka-model-fetch-" + std::to_string(::getpid()));
        fs::remove_all(root());
        const fs::path served = root() / "served";
        fs::create_directories(served);
        // The model's files sit in a folder of the archive: only their base names count.
        const fs::path full = root() / "full" / "sherpa-onnx-whisper-base.en";
        writeFile(full / "base.en-encoder.int8.onnx", "the encoder");
        writeFile(full / "base.en-decoder.int8.onnx", "the decoder");
        writeFile(full / "base.en-tokens.txt", "the tokens");
        // An extra file, so that the tests can see that unpacking leaves out what the model does
        // not need.
        writeFile(full / "README.md", "not wanted");
        tarInto(served / "small.tar.bz2", root() / "full");

        const fs::path noDecoder = root() / "no-decoder" / "sherpa-onnx-whisper-base.en";
        writeFile(noDecoder / "base.en-encoder.int8.onnx", "the encoder");
        writeFile(noDecoder / "base.en-tokens.txt", "the tokens");
        tarInto(served / "no-decoder.tar.bz2", root() / "no-decoder");

        // Zeros compress to almost nothing: a few hundred bytes on the wire unpack to 4 MiB.
        const fs::path padded = root() / "padded" / "sherpa-onnx-whisper-base.en";
        writeFile(padded / "base.en-encoder.int8.onnx", "the encoder");
        writeFile(padded / "base.en-decoder.int8.onnx", "the decoder");
        writeFile(padded / "base.en-tokens.txt", "the tokens");
        writeFile(padded / "padding.bin", std::string(4 * 1'048'576, '\0'));
        tarInto(served / "padded.tar.bz2", root() / "padded");

        const fs::path bigEncoder = root() / "big-encoder" / "sherpa-onnx-whisper-base.en";
        writeFile(bigEncoder / "base.en-encoder.int8.onnx", std::string(2 * 1'048'576, '\0'));
        writeFile(bigEncoder / "base.en-decoder.int8.onnx", "the decoder");
        writeFile(bigEncoder / "base.en-tokens.txt", "the tokens");
        tarInto(served / "big-encoder.tar.bz2", root() / "big-encoder");

        // Random bytes do not compress, so this archive is over 20 MiB on the wire.
        std::mt19937 random(67);
        std::string filler(kFillerBytes, '\0');
        // The generator has a fixed seed, so the archive's content is the same in every run. The
        // low eight bits of each number make one byte.
        for (char& c : filler) c = char(random() & 0xff);
        // The filler joins the folder after small.tar.bz2 was packed from it. Written earlier, it
        // would make the small archive large as well.
        writeFile(full / "filler.bin", filler);
        tarInto(served / "large.tar.bz2", root() / "full");

        server() = std::make_unique<velka::testing::Child>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(VELKA_TEST_DIR) + "/speech/fixtures/archive_server.py", served.string()},
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        // The server prints its port on its first line, so a full line has to arrive before the
        // port can be read.
        if (!server()->waitForOutput("\n")) throw std::runtime_error("the archive server did not start");
        const std::string out = server()->soFar().out;
        // Skips the leading words and parses the number; stoi stops at the line break behind it.
        port() = std::stoi(out.substr(std::string("listening on ").size()));
    }

    static void TearDownTestSuite() {
        // Null when set-up threw before it got as far as starting the server.
        if (server()) {
            server()->signal(SIGKILL);
            server()->finish();
            server().reset();
        }
        // With an error code the removal does not throw, so a file that can't be deleted does not
        // fail the suite.
        std::error_code ignored;
        fs::remove_all(root(), ignored);
    }

    void SetUp() override {
        // A folder per test name keeps a model fetched by one test from being found by another.
        // Nothing is created here, so a test starts without a models folder unless it makes one.
        support = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        models = support / "models";
        folder = velka::app::modelFolderIn(support);
    }

    static QUrl address(const std::string& path) {
        return QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(port()) + path));
    }

    // What one fetch did: the progress texts in order, and either done or the text of the failure.
    // done stays false when the future held an exception or did not finish in time.
    struct Fetched {
        std::vector<std::string> progress;
        std::string failure;
        bool done = false;
    };

    // Runs fetchModel to its end and turns its outcome into a Fetched. Default limits apply unless
    // the test passes its own.
    Fetched fetch(const QUrl& from, velka::app::ModelLimits limits = {}) {
        Fetched fetched;
        ModelFetch request{folder, from, [&](QString text) { fetched.progress.push_back(text.toStdString()); },
                           [] { return false; }, limits};
        QFuture<fs::path> future = fetchModel(std::move(request));
        // qWaitFor keeps the event loop turning, so work that depends on it can go on while the
        // test waits.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kFetchDeadlineMs)) {
            fetched.failure = "never settled";
            return fetched;
        }
        try {
            // result() rethrows an exception stored in the future, so done is reached only by a
            // fetch that succeeded.
            EXPECT_EQ(future.result(), folder);
            fetched.done = true;
        } catch (const std::exception& error) {
            fetched.failure = error.what();
        }
        return fetched;
    }

    // Only the model folder is left beside where the download was.
    void expectNoDownloadLeft() {
        // Comparing the whole list catches a leftover archive or partial file under whatever name.
        // It also demands that the model folder exists, even after a failed fetch: listing a
        // missing models folder would throw.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(models)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"sherpa-onnx-whisper-base.en"});
    }

    // The numbers of "getting the dictation model, N<unit>" texts, in order.
    static std::vector<long> stepsOf(const std::vector<std::string>& progress, const std::string& unit) {
        // With the unit "%", "getting the dictation model, 37%" gives 37. The opening text has no
        // comma and the unpacking text starts differently, so both are skipped. A step in another
        // unit fails the test but still has its number read.
        std::vector<long> steps;
        const std::string prefix = "getting the dictation model, ";
        for (const std::string& text : progress) {
            if (text.rfind(prefix, 0) != 0) continue;
            EXPECT_TRUE(text.size() > unit.size() && text.compare(text.size() - unit.size(), unit.size(), unit) == 0)
                << text;
            steps.push_back(std::stol(text.substr(prefix.size())));
        }
        return steps;
    }

    // A static inside a function, reached by reference, gives the suite one shared value that
    // set-up can assign. server() and port() work the same way.
    static fs::path& root() {
        static fs::path path;
        return path;
    }
    static std::unique_ptr<velka::testing::Child>& server() {
        static std::unique_ptr<velka::testing::Child> child;
        return child;
    }
    static int& port() {
        static int number = 0;
        return number;
    }

    fs::path support;
    fs::path models;
    fs::path folder;
};

TEST_F(ModelFetchTest, ReportsEachNewWholePercentOfAKnownSizeAndUnpacksTheThreeFiles) {
    const Fetched fetched = fetch(address("/sized/large.tar.bz2"));
    ASSERT_TRUE(fetched.done) << fetched.failure;
    // The opening text, the unpacking text and at least one percent between them.
    ASSERT_GE(fetched.progress.size(), 3u);
    EXPECT_EQ(fetched.progress.front(), "getting the dictation model");
    EXPECT_EQ(fetched.progress.back(), "unpacking the dictation model");
    const std::vector<long> percents = stepsOf(fetched.progress, "%");
    // Taking off the first and last texts leaves only percent steps, so no other text may appear
    // between them.
    EXPECT_EQ(percents.size(), fetched.progress.size() - 2);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // Strictly rising: a read that does not reach a new whole percent must not repeat the old one.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    // The download is read a mebibyte at most at a time: some 21 MiB give at least 21 steps.
    EXPECT_GE(percents.size(), 21u);

    EXPECT_EQ(readFile(folder / "base.en-encoder.int8.onnx"), "the encoder");
    EXPECT_EQ(readFile(folder / "base.en-decoder.int8.onnx"), "the decoder");
    EXPECT_EQ(readFile(folder / "base.en-tokens.txt"), "the tokens");
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_FALSE(fs::exists(folder / "filler.bin"));
    // The marker holds an ISO time, not just any content.
    EXPECT_TRUE(velka::parseIso(readFile(folder / ".ready")).has_value()) << readFile(folder / ".ready");
    EXPECT_TRUE(velka::app::modelComplete(folder));
    expectNoDownloadLeft();
}

TEST_F(ModelFetchTest, ReportsTheMegabytesEveryTenWithoutASize) {
    const Fetched fetched = fetch(address("/unsized/large.tar.bz2"));
    ASSERT_TRUE(fetched.done) << fetched.failure;
    EXPECT_EQ(fetched.progress.front(), "getting the dictation model");
    EXPECT_EQ(fetched.progress.back(), "unpacking the dictation model");
    // The megabytes received when each ten were passed, read at most one at a time.
    const std::vector<long> megabytes = stepsOf(fetched.progress, " MB");
    ASSERT_EQ(megabytes.size(), 3u);
    for (std::size_t i = 0; i < megabytes.size(); ++i) {
        // A read can overshoot a ten by up to one megabyte, so the third step, i = 2, may say 20
        // or 21.
        EXPECT_GE(megabytes[i], long(10 * i));
        EXPECT_LE(megabytes[i], long(10 * i + 1));
    }
    // Three steps plus the opening and the unpacking text.
    EXPECT_EQ(fetched.progress.size(), 5u);
    EXPECT_TRUE(velka::app::modelComplete(folder));
    expectNoDownloadLeft();
}

TEST_F(ModelFetchTest, FailsWithASentenceAndLeavesNoDownloadBehind) {
    struct Case {
        const char* name;
        std::string path;
        std::string failure;
    };
    // The first two fail while downloading. The third arrives whole and fails over its content,
    // because its archive was packed without the decoder.
    const Case cases[] = {
        {"stopped short", "/short/small.tar.bz2", "the dictation model download stopped short"},
        {"not found", "/sized/nothing.tar.bz2", "the dictation model could not be fetched (HTTP 404)"},
        {"no decoder", "/sized/no-decoder.tar.bz2", "the dictation model archive is missing base.en-decoder.int8.onnx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing, so that a file left by the previous case can't affect the
        // checks.
        fs::remove_all(support);
        const Fetched fetched = fetch(address(c.path));
        EXPECT_FALSE(fetched.done);
        EXPECT_EQ(fetched.failure, c.failure);
        EXPECT_FALSE(fs::exists(folder / ".ready"));
        expectNoDownloadLeft();
    }
}

TEST_F(ModelFetchTest, StopsWhatGrowsPastTheModelsLimitsAndLeavesTheFolderAsItWas) {
    using velka::app::ModelLimits;
    struct Case {
        const char* name;
        std::string path;
        ModelLimits limits;
        std::string failure;
    };
    // Each case tightens one limit and leaves the others at their defaults, so the failure
    // sentence shows which one was hit. The padded archive holds 4 MiB of zeros against 1 MiB
    // unpacked; the big encoder is a single file of 2 MiB against 1 MiB per model file.
    const Case cases[] = {
        {"a download with a length past the limit", "/sized/small.tar.bz2", ModelLimits{.download = 64},
         "the dictation model download is larger than 64 bytes, more than the model needs"},
        {"a download without a length that grows past it", "/unsized/large.tar.bz2", ModelLimits{.download = 1'048'576},
         "the dictation model download is larger than 1 MB, more than the model needs"},
        {"an archive that unpacks past the limit", "/sized/padded.tar.bz2", ModelLimits{.unpacked = 1'048'576},
         "the dictation model archive unpacks to more than 1 MB, more than the model needs"},
        {"a model file past the limit", "/sized/big-encoder.tar.bz2", ModelLimits{.entry = 1'048'576},
         "the dictation model archive's base.en-encoder.int8.onnx is larger than 1 MB, more than the model needs"},
    };
    // An older, partial model without a decoder or a marker, put in place before each case to show
    // that a refused fetch does not touch it.
    const std::map<std::string, std::string> before = {{"base.en-encoder.int8.onnx", "an older encoder"},
                                                       {"base.en-tokens.txt", "older tokens"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(support);
        for (const auto& [name, content] : before) writeFile(folder / name, content);
        const Fetched fetched = fetch(address(c.path), c.limits);
        EXPECT_FALSE(fetched.done);
        EXPECT_EQ(fetched.failure, c.failure);
        // Comparing names and contents together catches an overwritten file, an added one and a
        // removed one, a new .ready included.
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(folder))
            after[entry.path().filename().string()] = readFile(entry.path());
        EXPECT_EQ(after, before);
        expectNoDownloadLeft();
    }
    // Within the limits the same archives unpack as ever.
    fs::remove_all(support);
    // The padding alone is 4 MiB, four times the entry limit, yet the fetch succeeds: that limit
    // applies to the model's own files and not to others in the archive. The padding does count
    // towards the unpacked size, which 8 MiB leaves room for.
    const Fetched padded = fetch(address("/sized/padded.tar.bz2"), ModelLimits{.download = 4096, .unpacked = 8 * 1'048'576,
                                                                              .entry = 1'048'576});
    EXPECT_TRUE(padded.done) << padded.failure;
    EXPECT_EQ(readFile(folder / "base.en-encoder.int8.onnx"), "the encoder");
    EXPECT_TRUE(velka::app::modelComplete(folder));
}

TEST_F(ModelFetchTest, RefusesAPlainHttpAddressOfAnotherMachine) {
    const Fetched fetched = fetch(QUrl("http://example.com/sherpa-onnx-whisper-base.en.tar.bz2"));
    EXPECT_EQ(fetched.failure,
              "the dictation model could not be fetched: its address "
              "http://example.com/sherpa-onnx-whisper-base.en.tar.bz2 is not an https address");
    expectNoDownloadLeft();
}

TEST_F(ModelFetchTest, AStopDuringTheDownloadEndsTheStartQuietlyAndThrowsTheDownloadAway) {
    velka::testing::FakeMicrophone microphone;
    velka::testing::FakeSpeech speech;
    velka::app::WhisperDictation dictation({support, address("/slow/large.tar.bz2"), speech.loader(), microphone.maker()});
    std::vector<std::string> progress;
    // The connection ends with this object. It is declared after progress and so destroyed before
    // it, which keeps a late signal from dictation from writing to a vector that is gone.
    QObject listener;
    QObject::connect(&dictation, &velka::app::Dictation::progress, &listener,
                     [&](QString text) { progress.push_back(text.toStdString()); });
    QFuture<void> started = dictation.start();
    const fs::path part = models / "sherpa-onnx-whisper-base.en.tar.bz2.part";
    // Waits for a second text, since the first carries no number, and for the partial file, so
    // that the stop falls in the middle of the download.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.size() >= 2 && fs::exists(part); }, velka::testing::kDeadlineMs));
    EXPECT_EQ(progress[1].rfind("getting the dictation model, ", 0), 0u) << progress[1];
    // A second start while one is under way does nothing.
    QFuture<void> again = dictation.start();
    // The second future is finished at once while the first still waits, so a finished future from
    // start does not by itself mean that dictation is running.
    EXPECT_TRUE(again.isFinished());
    EXPECT_FALSE(started.isFinished());

    QFuture<QString> stopped = dictation.stop();
    EXPECT_EQ(velka::testing::outcomeOf(stopped).value, QString());
    // The stopped start ends without an error: a stop is not reported as a failed download.
    EXPECT_EQ(velka::testing::failureText(started), "");
    // An empty text comes last, so no download message stays behind.
    EXPECT_EQ(progress.back(), "");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(velka::app::modelComplete(folder));
    // The stop came before the model was loaded or a recorder was made, so neither fake was used.
    EXPECT_EQ(speech.loadsSoFar(), 0);
    EXPECT_EQ(microphone.made, 0);
}

TEST_F(ModelFetchTest, AServiceThatGoesDuringTheDownloadThrowsTheDownloadAway) {
    velka::testing::FakeMicrophone microphone;
    velka::testing::FakeSpeech speech;
    // Held by pointer so that the test can destroy the service while its download is under way.
    auto dictation = std::make_unique<velka::app::WhisperDictation>(
        velka::app::DictationParts{support, address("/slow/large.tar.bz2"), speech.loader(), microphone.maker()});
    QFuture<void> started = dictation->start();
    const fs::path part = models / "sherpa-onnx-whisper-base.en.tar.bz2.part";
    // Some bytes must have been written, so there is something to throw away. The order matters:
    // file_size throws for a missing file, and the exists check in front keeps it from being
    // called then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(part) && fs::file_size(part) > 0; }, velka::testing::kDeadlineMs));
    dictation.reset();
    // Waits for the file to go instead of checking once, so the removal may finish after the
    // destructor has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fs::exists(part); }, velka::testing::kDeadlineMs));
    EXPECT_FALSE(velka::app::modelComplete(folder));
}

TEST_F(ModelFetchTest, AMarkerBesideAnEmptyTokensFileFetchesTheModelAgain) {
    velka::testing::makeCompleteModel(folder);
    // Truncates the tokens file to zero bytes and leaves .ready in place, so the marker alone must
    // not make the model count as complete.
    std::ofstream(folder / "base.en-tokens.txt", std::ios::trunc).close();
    ASSERT_FALSE(velka::app::modelComplete(folder));

    velka::testing::FakeMicrophone microphone;
    velka::testing::FakeSpeech speech;
    velka::app::WhisperDictation dictation({support, address("/sized/small.tar.bz2"), speech.loader(), microphone.maker()});
    std::vector<std::string> progress;
    QObject listener;
    QObject::connect(&dictation, &velka::app::Dictation::progress, &listener,
                     [&](QString text) { progress.push_back(text.toStdString()); });
    EXPECT_EQ(velka::testing::failureText(dictation.start()), "");
    // The small archive arrives in one read, so the only step is 100%. After unpacking, start goes
    // on to load the model and then sends the empty text.
    const std::vector<std::string> expected = {"getting the dictation model", "getting the dictation model, 100%",
                                               "unpacking the dictation model", "loading the dictation model", ""};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(readFile(folder / "base.en-tokens.txt"), "the tokens");
    EXPECT_TRUE(velka::app::modelComplete(folder));
    // start has opened the microphone, and the recorder has not been stopped yet.
    EXPECT_EQ(microphone.running, 1);
    // No audio was played, so the stop gives an empty text.
    EXPECT_EQ(velka::testing::outcomeOf(dictation.stop()).value, QString());
}

}  // namespace model_fetch_test
