// The recording store's summaries, saves, ids, step edits, page files, screenshots, readings,
// discards and removals, on real files in a temporary data folder, directly and through the
// store's writer.

#include "playback/recording_store.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace velka::browser {
namespace recording_store_edits_test {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// The parsed result is used without a check, so the text has to be a valid time.
Instant at(std::string_view iso) { return *parseIso(iso); }

// The label follows from the id, so two steps made with the same id and action compare equal.
Step stepOf(std::string id, ActionKind action = ActionKind::click) {
    Step step;
    step.id = std::move(id);
    step.action = action;
    step.label = "step " + step.id;
    return step;
}

Step repeatOf(std::string id, std::vector<Step> inner) {
    Step step = stepOf(std::move(id), ActionKind::repeat);
    step.steps = std::move(inner);
    return step;
}

// Builds an extract step with its target and fields set, the raw material for the tests on kept
// readings; an empty list of names gives a step whose fields are set but empty.
Step readingStep(std::string id, std::string into, std::vector<std::string> fieldNames, std::optional<std::string> keep = {}) {
    Step step = stepOf(std::move(id), ActionKind::extract);
    step.into = std::move(into);
    std::vector<ExtractField> fields;
    for (auto& name : fieldNames) fields.push_back(ExtractField{.name = std::move(name)});
    step.fields = std::move(fields);
    step.keep = std::move(keep);
    return step;
}

// Flattens the tree with a parent before its nested steps, so one list of ids shows both the order
// and the depth-first place of each step.
std::vector<std::string> idsOf(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const auto& step : walkSteps(steps)) out.push_back(step.id);
    return out;
}

// Gives each test its own temporary data folder, a clock that moves only when told, and a store
// over that folder.
class RecordingStoreEdits : public ::testing::Test {
protected:
    // The store gets the address of the writer pointer, not a writer, so a test can start one
    // later and the store will use it without being built again.
    void SetUp() override { store.emplace(folder.str(), &writer); }
    void TearDown() override {
        // The writer is stopped while the store still exists, and only then is the store dropped.
        if (writer) writer->stop();
        store.reset();
    }

    std::string recordings(const std::string& rest = "") { return folder / ("recordings" + (rest.empty() ? "" : "/" + rest)); }
    // A folder that does not exist gives an empty list, so a recording without pictures needs no
    // special case. The names are sorted because a directory is listed in no fixed order.
    std::vector<std::string> namesIn(const std::string& path) {
        std::vector<std::string> names;
        if (!fs::is_directory(path)) return names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns what the store answered, which carries the version and update time it set, not the
    // recording as it was built here.
    Recording saved(std::string id, std::vector<Step> steps) {
        Recording recording = emptyRecording(std::move(id), "Shop", clock);
        recording.steps = std::move(steps);
        return saveRecording(folder.str(), recording, clock);
    }

    TempFolder folder;
    ManualClock clock{at("2024-05-01T09:30:00.123456Z")};
    std::shared_ptr<FileWriter> writer;
    // Commits through `writer` while the test has one.
    std::optional<Store> store;
};

TEST_F(RecordingStoreEdits, SummariesCountLiveNestedStepsAndReportUnreadableFolders) {
    Recording shop = emptyRecording("shop", "My Shop", clock);
    shop.description = "buys things";
    Step off = stepOf("s3");
    off.disabled = true;
    Step offRepeat = repeatOf("s5", {stepOf("s6")});
    offRepeat.disabled = true;
    shop.steps = {stepOf("s1"), repeatOf("s2", {off, stepOf("s4")}), offRepeat};
    shop.params = {RecordingParam{.name = "city"}, RecordingParam{.name = "day"}};
    shop.outputs = {RecordingOutput{.name = "price"}};
    // A saveTo that is set appears as writesTo in the summary; the plain recording below leaves it
    // alone and its summary has no such key.
    shop.saveTo = "";
    saveRecording(folder.str(), shop, clock);
    Recording plain = emptyRecording("plain", "Plain", clock);
    saveRecording(folder.str(), plain, clock);
    // This is valid JSON, but its id is a number, so it cannot be read as a recording. It must be
    // reported just like the next folder, which has no file at all.
    writeFile(recordings("broken/recording.json"), R"({"id":5,"steps":[]})");
    fs::create_directories(recordings("empty"));

    const auto summaries = summariseRecordings(folder.str());
    // The checks below index into the list, so a wrong size has to stop the test here. The
    // summaries come sorted by id: broken, empty, plain, shop.
    ASSERT_EQ(summaries.size(), 4u);
    // s1, s2, s4 and the nested s6 of the switched-off repeat: only steps flagged off are left out.
    EXPECT_EQ(dumpCompact(summaries[2].toJson()),
              R"({"id":"plain","name":"Plain","description":"","updatedAt":"2024-05-01T09:30:00.123456Z","steps":0,)"
              R"("params":[],"outputs":[],"ok":true})");
    EXPECT_EQ(dumpCompact(summaries[3].toJson()),
              R"({"id":"shop","name":"My Shop","description":"buys things","updatedAt":"2024-05-01T09:30:00.123456Z",)"
              R"("steps":4,"params":["city","day"],"outputs":["price"],"writesTo":"","ok":true})");
    for (const std::string name : {"broken", "empty"}) {
        const auto& summary = name == "broken" ? summaries[0] : summaries[1];
        EXPECT_EQ(dumpCompact(summary.toJson()),
                  R"({"id":")" + name + R"(","name":")" + name +
                      R"(","description":"","updatedAt":"","steps":0,"params":[],"outputs":[],"ok":false,)"
                      R"("problem":"recording.json is missing or could not be read"})");
    }
}

TEST_F(RecordingStoreEdits, SavingSetsVersionOneAndTheUpdateTimeAndWritesUnderTheIdsOwnFolder) {
    struct Case {
        std::string id;
        std::string folderName;
        std::string now;
        std::string updatedAt;
    };
    // The fraction of a second is written with three digits when the microseconds beyond them are
    // zero, so .120000 becomes .120, and with six digits otherwise, so .000007 stays whole.
    const std::vector<Case> cases{
        {"shop", "shop", "2024-05-01T09:30:00.123Z", "2024-05-01T09:30:00.123Z"},
        {"unnamed", "unnamed", "2024-05-01T09:30:00.120000Z", "2024-05-01T09:30:00.120Z"},
        {"a-b.c_", "a-b.c_", "2024-05-01T09:30:00.000007Z", "2024-05-01T09:30:00.000007Z"},
    };
    for (const auto& c : cases) {
        Recording recording = emptyRecording(c.id, "Name", clock);
        // A version other than 1 shows that saving sets the number itself and does not pass on
        // what it was given.
        recording.version = 3;
        // The clock moves after the recording is made, so updatedAt has to come from the save,
        // while recordedAt must stay as it was.
        clock.set(at(c.now));
        const Recording result = saveRecording(folder.str(), recording, clock);
        EXPECT_EQ(result.version, 1);
        EXPECT_EQ(result.updatedAt, c.updatedAt);
        EXPECT_EQ(result.recordedAt, recording.recordedAt);
        const std::string text = readFile(recordings(c.folderName + "/recording.json"));
        EXPECT_EQ(text, dumpFile(result.toJson())) << c.id;
        // The first 18 characters are the opening brace, its line break and the whole version
        // line, which pins version as the first key and the indent as two spaces.
        EXPECT_EQ(text.substr(0, 18), "{\n  \"version\": 1,\n") << c.id;
        const auto loaded = loadRecording(folder.str(), c.folderName);
        ASSERT_TRUE(loaded) << c.id;
        // A loaded recording takes its id from the folder it was found in.
        EXPECT_EQ(*loaded, result.copyWith({.id = c.folderName}));
    }
    EXPECT_EQ(listRecordingIds(folder.str()), (std::vector<std::string>{"a-b.c_", "shop", "unnamed"}));

    // An id the safe-name rule would change is refused, never stored under another's folder.
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a b/c", "a-b.c_/", "_shop", "shop.", "shop.removed", std::string(240, 's')}) {
        EXPECT_THROW(saveRecording(folder.str(), emptyRecording(id, "Name", clock), clock), std::invalid_argument) << id;
        // Loading such an id has to give nothing too, so ids like ".." cannot reach outside a
        // recording's own folder.
        EXPECT_FALSE(loadRecording(folder.str(), id)) << id;
    }
    EXPECT_EQ(listRecordingIds(folder.str()), (std::vector<std::string>{"a-b.c_", "shop", "unnamed"}));
}

TEST_F(RecordingStoreEdits, FreeIdsComeFromTheNameThenCountThenTheTime) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        std::string id;
    };
    // Takes my_shop and my_shop_2 to my_shop_499, 499 folders in all, so that no counted id is
    // left and the time in milliseconds is used.
    std::vector<std::string> allTaken{"my_shop"};
    for (int n = 2; n <= 499; ++n) allTaken.push_back("my_shop_" + std::to_string(n));
    // Counting starts at 2 and stops at the first gap, so my_shop_3 is chosen although my_shop_4
    // is taken. Folders set aside as .removed and names that start with a dot do not make an id
    // taken.
    const std::vector<Case> cases{
        {"My Shop", {}, "my_shop"},
        {"My Shop", {"my_shop"}, "my_shop_2"},
        {"My Shop", {"my_shop", "my_shop_2", "my_shop_4"}, "my_shop_3"},
        {"", {}, "recording"},
        {"  \t ", {"recording"}, "recording_2"},
        {"2024 report", {}, "s_2024_report"},
        {"?!*", {}, "server"},
        {"__Déjà  vu__", {}, "d_j_vu"},
        {"My Shop", {"my_shop.removed", ".my_shop"}, "my_shop"},
        {"My Shop", allTaken, "my_shop_" + std::to_string(toMillis(clock.now()))},
    };
    for (const auto& c : cases) {
        // Clears the folders of the case before, so only this case's taken ids count.
        fs::remove_all(recordings());
        for (const auto& id : c.taken) fs::create_directories(recordings(id));
        EXPECT_EQ(freeRecordingId(folder.str(), c.name, clock), c.id) << c.name;
    }
    // The last case's 499 folders are still there, so the new recording gets the id with the time,
    // here my_shop_1714555800123.
    const Recording fresh = newRecording(folder.str(), "My Shop", clock);
    EXPECT_EQ(fresh, emptyRecording("my_shop_" + std::to_string(toMillis(clock.now())), "My Shop", clock));
    EXPECT_EQ(namesIn(recordings()).size(), allTaken.size());  // nothing was written
}

TEST_F(RecordingStoreEdits, StepsAreFoundReplacedAndDeletedAtAnyDepth) {
    Recording recording = emptyRecording("shop", "Shop", clock);
    // The id s1 appears twice, at the top and two levels down inside s4, to show that an edit
    // reaches each step with that id and not just the first.
    recording.steps = {stepOf("s1"), repeatOf("s2", {stepOf("s3"), repeatOf("s4", {stepOf("s5"), stepOf("s1")})}), stepOf("s6")};
    const Step replacement = stepOf("s9", ActionKind::press);

    struct Case {
        std::string id;
        std::vector<std::string> afterReplace;
        std::vector<std::string> afterDelete;
    };
    const std::vector<Case> cases{
        {"s1", {"s9", "s2", "s3", "s4", "s5", "s9", "s6"}, {"s2", "s3", "s4", "s5", "s6"}},
        {"s5", {"s1", "s2", "s3", "s4", "s9", "s1", "s6"}, {"s1", "s2", "s3", "s4", "s1", "s6"}},
        // The replaced step's nested list is not searched; deleting takes its nested steps too.
        {"s4", {"s1", "s2", "s3", "s9", "s6"}, {"s1", "s2", "s3", "s6"}},
        {"s7", {"s1", "s2", "s3", "s4", "s5", "s1", "s6"}, {"s1", "s2", "s3", "s4", "s5", "s1", "s6"}},
    };
    // Both edits return a changed copy, so the same recording serves each case unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(replaceStep(recording, c.id, replacement).steps), c.afterReplace) << c.id;
        EXPECT_EQ(idsOf(deleteStep(recording, c.id).steps), c.afterDelete) << c.id;
    }
    // An id that is not found is no error; the answer equals the recording that went in.
    EXPECT_EQ(replaceStep(recording, "s7", replacement), recording);
    ASSERT_TRUE(findStep(recording, "s5"));
    EXPECT_EQ(*findStep(recording, "s5"), stepOf("s5"));
    EXPECT_EQ(*findStep(recording, "s4"), recording.steps[1].steps->at(1));
    EXPECT_FALSE(findStep(recording, "s7"));
    EXPECT_FALSE(fs::exists(recordings()));  // edits write nothing
}

TEST_F(RecordingStoreEdits, PageFilesAndCarriedReadingsAreObjectsWrittenOnlyWhenThereIsSomething) {
    // No page, a page that is not an object and an empty list of readings are all passed over
    // before anything is created, so even the recording's folder must stay absent.
    savePageSeen(folder.str(), "shop", std::nullopt);
    savePageSeen(folder.str(), "shop", Json::array());
    saveCarriedReading(folder.str(), "shop", {});
    EXPECT_FALSE(fs::exists(recordings("shop")));
    EXPECT_FALSE(loadPageSeen(folder.str(), "shop"));

    const Json page{{"text", "Hello"}, {"shape", "h1 Hello"}};
    savePageSeen(folder.str(), "shop", page);
    // The keys keep the order they were given in: text before shape, which is not alphabetical.
    EXPECT_EQ(readFile(recordings("shop/page.json")), "{\n  \"text\": \"Hello\",\n  \"shape\": \"h1 Hello\"\n}\n");
    EXPECT_EQ(loadPageSeen(folder.str(), "shop"), page);
    // Valid JSON that is not an object counts as no page, just like text that cannot be parsed,
    // and neither throws.
    for (const std::string bad : {"[1]", "not json", "\"text\""}) {
        writeFile(recordings("shop/page.json"), bad);
        EXPECT_FALSE(loadPageSeen(folder.str(), "shop")) << bad;
    }

    const KeptReading reading{.into = "prices", .fields = {ExtractField{.name = "price"}}, .keep = "last"};
    saveCarriedReading(folder.str(), "shop", {reading});
    EXPECT_EQ(parseJson(readFile(recordings("shop/carried-reading.json"))), Json::array({reading.toJson()}));
}

TEST_F(RecordingStoreEdits, ReadingsAreTheExtractStepsWithAnIntoAndFields) {
    Recording recording = emptyRecording("shop", "Shop", clock);
    Step noInto = readingStep("s2", "", {"a"});
    Step noFields = readingStep("s3", "x", {});
    // Has a target and fields, but it is a click: the action decides as well, so it must not be
    // counted.
    Step clickWithInto = stepOf("s4");
    clickWithInto.into = "x";
    clickWithInto.fields = std::vector<ExtractField>{ExtractField{.name = "a"}};
    // Switched off and nested in a repeat, this step still counts as a reading. Its empty keep
    // comes back as no keep at all.
    Step off = readingStep("s6", "offs", {"c"}, "");
    off.disabled = true;
    recording.steps = {readingStep("s1", "prices", {"price", "name"}, "first"), noInto, noFields, clickWithInto,
                       repeatOf("s5", {off})};
    const auto readings = readingOf(recording);
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0], (KeptReading{.into = "prices", .fields = *recording.steps[0].fields, .keep = "first"}));
    EXPECT_EQ(readings[1], (KeptReading{.into = "offs", .fields = *off.fields, .keep = std::nullopt}));
}

TEST_F(RecordingStoreEdits, ScreenshotsAreWrittenUnderSafeNamesAndPrunedToTheNamedOnes) {
    // The answer is the path relative to the recording's folder, the form a step stores in its
    // screenshot field.
    EXPECT_EQ(writeScreenshot(folder.str(), "shop", "s1", "png one"), "screenshots/s1.png");
    // The slash, the dots and the space must not reach the file system as given; the file stays in
    // the screenshots folder as s_2.png.
    EXPECT_EQ(writeScreenshot(folder.str(), "shop", "../s 2", "png two"), "screenshots/s_2.png");
    EXPECT_EQ(writeScreenshot(folder.str(), "shop", "s3", "png three"), "screenshots/s3.png");
    EXPECT_EQ(writeScreenshot(folder.str(), "shop", "s1", "png one again"), "screenshots/s1.png");
    EXPECT_EQ(readFile(screenshotPath(folder.str(), "shop", "screenshots/s1.png")), "png one again");
    // A stray folder and a file that is no picture are pruned as well, since what counts is
    // whether a step names the entry.
    fs::create_directories(recordings("shop/screenshots/leftover"));
    writeFile(recordings("shop/screenshots/notes.txt"), "x");

    Recording recording = emptyRecording("shop", "Shop", clock);
    Step first = stepOf("s1");
    first.screenshot = "screenshots/s1.png";
    Step off = stepOf("s2");
    off.screenshot = "screenshots/s_2.png";
    // A switched-off step still owns its picture, even nested in a repeat, so switching it on
    // again finds the file.
    off.disabled = true;
    recording.steps = {first, repeatOf("s4", {off})};
    pruneScreenshots(folder.str(), recording);
    EXPECT_EQ(namesIn(recordings("shop/screenshots")), (std::vector<std::string>{"s1.png", "s_2.png"}));
    // Pruning a recording that has no folder must not create one.
    pruneScreenshots(folder.str(), emptyRecording("nothing-here", "None", clock));
    EXPECT_FALSE(fs::exists(recordings("nothing-here")));
}

// A recording being made keeps its pictures apart: a cancel leaves the saved recording's own,
// and a save moves in those its steps name, through the writer as a stop saves.
TEST_F(RecordingStoreEdits, PendingPicturesReplaceTheSavedOnesOnlyWhenTheRecordingIsSaved) {
    writeScreenshot(folder.str(), "shop", "s1", "the saved picture");
    Step first = stepOf("s1");
    first.screenshot = "screenshots/s1.png";
    saved("shop", {first});
    const std::string before = readFile(recordings("shop/recording.json"));
    // The pending picture gets the same file name in a separate folder, so it cannot overwrite the
    // saved s1.png.
    EXPECT_EQ(writePendingScreenshot(folder.str(), "shop", "s1", "a cancelled picture"), "screenshots.pending/s1.png");
    discardPendingScreenshots(folder.str(), "shop");
    // The recording has been saved, so this discard has to leave its folder alone.
    discardRecording(folder.str(), "shop");
    EXPECT_EQ(readFile(recordings("shop/screenshots/s1.png")), "the saved picture");
    EXPECT_EQ(readFile(recordings("shop/recording.json")), before);
    EXPECT_EQ(namesIn(recordings("shop")), (std::vector<std::string>{"recording.json", "screenshots"}));

    writer = FileWriter::start();
    boost::asio::io_context io;
    // Filled by the first committed change and read by the second, so it has to live outside both.
    Recording made = emptyRecording("shop", "Shop", clock);
    testing::runOnLoop(io, committed(store->writer(), [&] {
        Step again = stepOf("s1");
        // The step carries the pending path for now; it is the save that turns it into the final
        // one.
        again.screenshot = writePendingScreenshot(folder.str(), "shop", "s1", "the new picture");
        Step inner = stepOf("s3");
        inner.screenshot = writePendingScreenshot(folder.str(), "shop", "s3", "a nested picture");
        // No step refers to this picture, so the save must drop it and not move it in.
        writePendingScreenshot(folder.str(), "shop", "s9", "a picture no step names");
        made.steps = {again, stepOf("s2"), repeatOf("s4", {inner})};
        return Json();
    }));
    // The pictures are moved and the paths rewritten before the recording is saved, so the stored
    // file never names the pending folder. s1 goes from screenshots.pending/s1.png to
    // screenshots/s1.png.
    const Json stored = testing::runOnLoop(io, committed(store->writer(), [&] { return saveRecording(folder.str(), keepPendingScreenshots(folder.str(), made), clock).toJson(); }));
    const Recording kept = Recording::fromJson(stored);
    EXPECT_EQ(kept.steps[0].screenshot, "screenshots/s1.png");
    EXPECT_EQ(kept.steps[1].screenshot, std::nullopt);
    EXPECT_EQ((*kept.steps[2].steps)[0].screenshot, "screenshots/s3.png");
    EXPECT_EQ(loadRecording(folder.str(), "shop"), kept);
    EXPECT_EQ(readFile(recordings("shop/screenshots/s1.png")), "the new picture");
    EXPECT_EQ(readFile(recordings("shop/screenshots/s3.png")), "a nested picture");
    // The pending folder is gone after the save, together with the unnamed s9.png.
    EXPECT_EQ(namesIn(recordings("shop")), (std::vector<std::string>{"recording.json", "screenshots"}));
    EXPECT_EQ(namesIn(recordings("shop/screenshots")), (std::vector<std::string>{"s1.png", "s3.png"}));
}

TEST_F(RecordingStoreEdits, DiscardingDeletesOnlyAFolderWithoutASavedRecording) {
    // Writing a picture creates the folder but no recording.json, and that missing file is what
    // lets the discard below delete it.
    writeScreenshot(folder.str(), "fresh", "s1", "png");
    saved("kept", {});
    writeScreenshot(folder.str(), "kept", "s1", "png");
    discardRecording(folder.str(), "fresh");
    discardRecording(folder.str(), "kept");
    // Discarding an id that has no folder does nothing and does not throw.
    discardRecording(folder.str(), "never");
    EXPECT_FALSE(fs::exists(recordings("fresh")));
    EXPECT_EQ(namesIn(recordings("kept")), (std::vector<std::string>{"recording.json", "screenshots"}));
}

TEST_F(RecordingStoreEdits, RemovingCarriesTheReadingsAndSetsTheFolderAsideUnderTheNextFreeName) {
    // Removing an unknown recording creates neither the recordings folder nor a place for carried
    // readings.
    removeRecording(folder.str(), "never");
    EXPECT_FALSE(fs::exists(recordings()));

    const Step reading = readingStep("s1", "prices", {"price"});
    // The first and third rounds have a reading to carry and the second has none. Each round frees
    // the id again, so the next save starts a new shop folder beside those set aside.
    for (int round = 0; round < 3; ++round) {
        saved("shop", round == 1 ? std::vector<Step>{} : std::vector<Step>{reading});
        removeRecording(folder.str(), "shop");
        EXPECT_TRUE(listRecordingIds(folder.str()).empty());
    }
    EXPECT_EQ(namesIn(recordings()), (std::vector<std::string>{".carried", "shop.removed", "shop.removed.2", "shop.removed.3"}));
    // The file holds a single reading though two rounds carried one, so a later removal replaces
    // the list and does not add to it. Saving x here creates another recording, which is why the
    // folder names are compared first.
    EXPECT_EQ(parseJson(readFile(recordings(".carried/shop.json"))), Json::array({readingOf(saved("x", {reading}))[0].toJson()}));
    EXPECT_EQ(namesIn(recordings("shop.removed.2")), (std::vector<std::string>{"recording.json"}));

}

TEST_F(RecordingStoreEdits, ARemovalThatLeavesTheFolderInPlaceFailsWithItsSentence) {
    // A recording's folder whose path is four characters within the system's limit on a path
    // (4,095 bytes): the path it would be set aside under is not, so the move is refused and
    // the folder stays (chmod cannot stop root).
    constexpr std::size_t kFolderPath = 4095 - 4;
    const std::string id = "shop";
    // The bytes that follow the data folder in the path: 12 for "/recordings/" and 4 for the id.
    const std::size_t below = std::string("/recordings/").size() + id.size();
    std::string deep = folder.str();
    while (kFolderPath - below - deep.size() - 1 > 255) deep += "/" + std::string(200, 'd');
    // A single name may have at most 255 bytes, so the loop adds 201 bytes at a time until the
    // rest fits in one name. With 256 left it adds once more and leaves 55, so this last name is
    // never empty and brings the path to the exact length.
    deep += "/" + std::string(kFolderPath - below - deep.size() - 1, 'e');
    const std::string recordingFolder = deep + "/recordings/" + id;
    // If the arithmetic were off, the move might succeed or the folder could not be made, so the
    // length is checked before anything is created.
    ASSERT_EQ(recordingFolder.size(), kFolderPath);
    fs::create_directories(recordingFolder);
    // The fixture's store was opened on the temporary folder itself, so it is replaced by one on
    // the deep folder.
    store.emplace(deep, &writer);
    try {
        removeRecording(deep, id);
        FAIL() << "the removal succeeded";
    } catch (const FileError& failure) {
        EXPECT_EQ(std::string(failure.what()), "The folder for \"shop\" could not be set aside.");
    }
    // The failed removal has to leave the recording listed under its own id, not half moved.
    EXPECT_EQ(listRecordingIds(deep), (std::vector<std::string>{id}));
    EXPECT_TRUE(fs::is_directory(recordingFolder));
}

TEST_F(RecordingStoreEdits, ThroughTheWriterEachChangeReachesTheDiskInTheOrderItWasMade) {
    writer = FileWriter::start();
    boost::asio::io_context io;
    const Step reading = readingStep("s1", "prices", {"price"});
    // A screenshot written and then pruned away in one change, a save and a removal in another,
    // a new folder discarded right after its first screenshot in a third.
    testing::runOnLoop(io, committed(store->writer(), [&] {
        writeScreenshot(folder.str(), "shop", "s1", "png");
        writeScreenshot(folder.str(), "shop", "s2", "png");
        Recording recording = emptyRecording("shop", "Shop", clock);
        Step first = reading;
        first.screenshot = "screenshots/s1.png";
        recording.steps = {first};
        // The prune has to take effect after both pictures are written. In any other order s2.png,
        // which no step names, would be left on disk.
        pruneScreenshots(folder.str(), saveRecording(folder.str(), recording, clock));
        return Json();
    }));
    // The change has been committed by the time the loop run returns, so the disk can be read
    // directly.
    EXPECT_EQ(namesIn(recordings("shop/screenshots")), (std::vector<std::string>{"s1.png"}));
    testing::runOnLoop(io, committed(store->writer(), [&] {
        // Builds on what the first change saved, then renames and removes it within one change.
        // The new name found in the set-aside folder below proves that the save landed before the
        // move.
        saveRecording(folder.str(), loadRecording(folder.str(), "shop")->copyWith({.name = "Renamed"}), clock);
        removeRecording(folder.str(), "shop");
        writeScreenshot(folder.str(), "fresh", "s1", "png");
        // The folder has only a picture and no recording.json, so it is deleted and must not
        // appear in the listing below.
        discardRecording(folder.str(), "fresh");
        return Json();
    }));
    EXPECT_EQ(namesIn(recordings()), (std::vector<std::string>{".carried", "shop.removed"}));
    // The path leads to a folder that does exist, so the answer is empty because the id is
    // refused, not because nothing is there.
    EXPECT_EQ(loadRecording(folder.str(), "../recordings/shop.removed"), std::nullopt);
    EXPECT_NE(readFile(recordings("shop.removed/recording.json")).find("\"Renamed\""), std::string::npos);
    EXPECT_EQ(parseJson(readFile(recordings(".carried/shop.json"))).size(), 1u);
}

// Saves, step edits, screenshots, prunes, discards and removals in a seeded order, each
// followed by a reload from disk that must equal what the store answered.
TEST_F(RecordingStoreEdits, ARandomizedSequenceOfEditsReadsBackAsAnswered) {
    // A fixed seed makes a failing round come back the same on the next run.
    std::mt19937 random(6464);
    const std::vector<std::string> ids{"alpha", "beta", "gamma"};
    std::map<std::string, Recording> model;                  // saved recordings by id
    std::map<std::string, std::set<std::string>> shots;      // screenshot files on disk by id
    std::map<std::string, int> removals;                     // how many times each was set aside
    int nextStep = 1;
    for (int round = 0; round < 300; ++round) {
        const std::string id = ids[random() % ids.size()];
        const int choice = static_cast<int>(random() % 10);
        const auto known = model.find(id);
        // The other choices need a saved recording with at least one step, because they draw a
        // step by remainder and a remainder by zero is undefined. An id that lacks one gets a step
        // added, whatever was drawn.
        if (choice < 3 || known == model.end() || known->second.steps.empty()) {
            Recording recording = known == model.end() ? emptyRecording(id, "Name " + id, clock) : known->second;
            std::vector<Step> steps = recording.steps;
            const std::string stepId = "s" + std::to_string(nextStep++);
            Step step = random() % 3 == 0 ? readingStep(stepId, "into" + stepId, {"f"}) : stepOf(stepId);
            if (random() % 4 == 0) step.disabled = true;
            // Sometimes the new step goes inside a new repeat, so later edits meet nested steps.
            // The repeat takes its id from the same counter, which keeps ids unique over the whole
            // run.
            if (random() % 3 == 0 && !steps.empty()) steps.push_back(repeatOf("s" + std::to_string(nextStep++), {step}));
            else steps.push_back(step);
            // Moves on by 1,000 to 5,999 microseconds, so the save that follows gets a new update
            // time and a stale file would not compare equal.
            clock.advance(std::chrono::microseconds(1000 + random() % 5000));
            // The model keeps the store's answer and not its own input, since the save changes the
            // update time.
            model[id] = saveRecording(folder.str(), recording.copyWith({.steps = steps}), clock);
        } else if (choice == 3) {
            const auto all = walkSteps(known->second.steps);
            const Step& victim = all[random() % all.size()];
            Step changed = victim.copyWith({.label = "changed " + std::to_string(round)});
            // Deleting may take a repeat with its nested steps and may leave the recording without
            // any; the next turn for that id then adds one.
            Recording edited = random() % 2 ? replaceStep(known->second, victim.id, changed) : deleteStep(known->second, victim.id);
            model[id] = saveRecording(folder.str(), edited, clock);
        } else if (choice == 4) {
            const auto all = walkSteps(known->second.steps);
            const Step& step = all[random() % all.size()];
            const std::string path = writeScreenshot(folder.str(), id, step.id, "png of " + step.id);
            // Drops the 12 characters of "screenshots/", so screenshots/s4.png is kept as s4.png,
            // the form the directory listing gives.
            shots[id].insert(path.substr(12));
            model[id] = saveRecording(folder.str(), replaceStep(known->second, step.id, step.copyWith({.screenshot = path})), clock);
        } else if (choice == 5) {
            // No step names this file, so it stays on disk until a prune for this id or the
            // removal of the whole folder.
            writeScreenshot(folder.str(), id, "stray" + std::to_string(round), "png");
            shots[id].insert("stray" + std::to_string(round) + ".png");
        } else if (choice == 6) {
            pruneScreenshots(folder.str(), known->second);
            std::set<std::string> keep;
            for (const auto& step : walkSteps(known->second.steps))
                if (step.screenshot) keep.insert(step.screenshot->substr(12));
            // What a prune should leave is the files that exist and are named by a step. A step
            // may name no picture, and a file may belong to a step that has since been deleted.
            std::set<std::string> left;
            for (const auto& name : shots[id])
                if (keep.contains(name)) left.insert(name);
            shots[id] = left;
        } else if (choice == 7) {
            discardRecording(folder.str(), id);  // a saved recording stays
        } else {
            removeRecording(folder.str(), id);
            // Read from the model before the entry is erased below, as known points into it.
            const auto readings = readingOf(known->second);
            if (!readings.empty())
                EXPECT_EQ(parseJson(readFile(recordings(".carried/" + id + ".json"))).size(), readings.size());
            model.erase(id);
            // The pictures moved away with the folder, so a new recording under this id starts
            // with none.
            shots.erase(id);
            ++removals[id];
        }

        std::vector<std::string> listed;
        // The map is ordered by id, which is the order the store lists them in.
        for (const auto& [modelId, recording] : model) listed.push_back(modelId);
        ASSERT_EQ(listRecordingIds(folder.str()), listed) << "round " << round;
        for (const auto& [modelId, recording] : model) {
            ASSERT_EQ(loadRecording(folder.str(), modelId), recording) << "round " << round;
            // Looking up an id without pictures adds an empty set, which matches the empty list
            // namesIn() gives for a missing folder.
            std::vector<std::string> files(shots[modelId].begin(), shots[modelId].end());
            ASSERT_EQ(namesIn(recordings(modelId + "/screenshots")), files) << "round " << round;
        }
        for (const auto& [removedId, count] : removals) {
            // The first removal of an id ends in .removed and the third in .removed.3, so the
            // count alone gives the name of the latest one.
            ASSERT_TRUE(fs::is_directory(recordings(removedId + (count == 1 ? ".removed" : ".removed." + std::to_string(count)))))
                << "round " << round;
        }
    }
}

}  // namespace recording_store_edits_test
}  // namespace velka::browser
