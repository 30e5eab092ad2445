/*
 * Checks how recordings and their runs are kept as folders and JSON files. The tests write
 * recording.json and run.json themselves or save records through the store's functions, then load,
 * list or prune and compare the result with what lies on disk. A run folder holding a run.json
 * counts as finished and one without it as a dry run; the folder names sort in time order, which
 * the pruning and listing checks rely on. The fixture gives each test its own temporary folder, so
 * no state passes between tests. The last test mixes saves, dry runs and prunes and checks them
 * against a model in memory.
 */
#include "playback/recording_store.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

namespace velka::browser {
namespace recording_store_test {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

class RecordingStore : public ::testing::Test {
protected:
    void SetUp() override { store.emplace(folder.str()); }
    // Closes the store while the temporary folder member still exists, since members are destroyed
    // after TearDown has run.
    void TearDown() override { store.reset(); }

    std::string recordingFile(const std::string& name) { return folder / ("recordings/" + name + "/recording.json"); }
    std::string runFolder(const std::string& recording, const std::string& run) {
        return folder / ("recordings/" + recording + "/runs/" + run);
    }
    // Takes in plain files as well as folders, so a stray file shows up in the result. The runs
    // folder must exist, because the iterator throws otherwise.
    std::vector<std::string> runFolders(const std::string& recording) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / ("recordings/" + recording + "/runs")))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before being compared
        // with an expected list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder;
    std::optional<Store> store;
};

TEST_F(RecordingStore, ListsRecordingFoldersOnlySortedWithoutHiddenOrSetAsideOnes) {
    writeFile(recordingFile("zeta"), R"({"id":"zeta","steps":[]})");
    writeFile(recordingFile("alpha"), R"({"id":"alpha","steps":[]})");
    writeFile(recordingFile("old.removed"), R"({"id":"old","steps":[]})");
    writeFile(recordingFile("old.removed.2"), R"({"id":"old","steps":[]})");
    writeFile(recordingFile(".carried"), R"({"id":"c","steps":[]})");
    writeFile(folder / "recordings/loose.json", "{}");
    // A folder without a recording.json is still listed: ids come from folder names, and the
    // content is not looked at until loading.
    fs::create_directories(folder / "recordings/empty");
    EXPECT_EQ(listRecordingIds(folder.str()), (std::vector<std::string>{"alpha", "empty", "zeta"}));
}

TEST_F(RecordingStore, LoadsOnlyObjectsWithATextIdAndAListOfStepsUnderTheFolderName) {
    struct Case {
        std::string text;
        bool loads;
    };
    const std::vector<Case> cases{
        {R"({"id":"other","name":"Shop","steps":[{"id":"s1","action":"wait"}]})", true},
        {R"({"id":"x","steps":[]})", true},
        {R"({"id":7,"steps":[]})", false},
        {R"({"id":"x","steps":{}})", false},
        {R"({"steps":[]})", false},
        {R"({"id":"x"})", false},
        {R"([1,2])", false},
        {R"({"id":"x","steps":[)", false},
        {"\xff\xfe", false},
        {R"({"id":"x","steps":[],"name":5})", false},  // a strict field of the wrong type
    };
    // The case number becomes the folder name, r0 to r9, which differs from the id written in the
    // text. The loaded id must be the folder's name, so case 0, stored with id "other", comes back
    // as "r0".
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const std::string id = "r" + std::to_string(at);
        writeFile(recordingFile(id), cases[at].text);
        const auto recording = loadRecording(folder.str(), id);
        EXPECT_EQ(recording.has_value(), cases[at].loads) << cases[at].text;
        // An EXPECT does not stop the test, so the optional is checked again before it is read.
        if (recording) {
            EXPECT_EQ(recording->id, id);
        }
    }
    EXPECT_FALSE(loadRecording(folder.str(), "missing"));
    // Loading the whole set skips the eight unreadable recordings instead of throwing, which
    // leaves r0 and r1 in name order.
    const auto loaded = loadRecordings(folder.str());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "r0");
    EXPECT_EQ(loaded[0].name, "Shop");
    EXPECT_EQ(loaded[0].steps.size(), 1u);
    EXPECT_EQ(loaded[1].id, "r1");
}

TEST_F(RecordingStore, RunRecordsWriteTheirKeysInOrderAndOptionalOnesOnlyWhenSet) {
    RunRecord record;
    record.runId = "2024-05-01-09-30-00";
    record.recordingId = "shop";
    record.startedAt = "2024-05-01T09:30:00.123Z";
    record.finishedAt = "2024-05-01T09:31:00.000Z";
    record.ok = true;
    record.stepsRun = 2;
    record.data = Json{{"price", "3"}};
    record.screenshots = {"001-s1.png"};
    record.progress = std::vector<RunStep>{RunStep{.stepId = "s1", .label = "Open", .action = "navigate", .index = 0, .total = 2, .ok = true}};
    // Unset optional keys of the run, such as error or savedTo, are left out, while a step's
    // missing screenshot is written as null. The comparison is on text, so a change in key order
    // fails here too.
    EXPECT_EQ(dumpCompact(record.toJson()),
              R"({"runId":"2024-05-01-09-30-00","recordingId":"shop","startedAt":"2024-05-01T09:30:00.123Z",)"
              R"("finishedAt":"2024-05-01T09:31:00.000Z","ok":true,"stepsRun":2,"data":{"price":"3"},)"
              R"("screenshots":["001-s1.png"],"progress":[{"stepId":"s1","label":"Open","action":"navigate","index":0,)"
              R"("total":2,"screenshot":null,"ok":true}]})");

    // Starts as a copy, so the second text differs just by the fields set below. It pins where the
    // optional keys go: failedStepId and error before stepsRun, session before data, savedTo and
    // output before screenshots.
    RunRecord failed = record;
    failed.ok = false;
    failed.failedStepId = "s2";
    failed.error = "step s2 broke";
    failed.session = RunSession{.hosts = {"shop.example"}, .cookies = 4, .error = "copy failed"};
    failed.savedTo = "/data/out.json";
    failed.output = "{}\n";
    failed.progress.reset();
    EXPECT_EQ(dumpCompact(failed.toJson()),
              R"({"runId":"2024-05-01-09-30-00","recordingId":"shop","startedAt":"2024-05-01T09:30:00.123Z",)"
              R"("finishedAt":"2024-05-01T09:31:00.000Z","ok":false,"failedStepId":"s2","error":"step s2 broke","stepsRun":2,)"
              R"("session":{"hosts":["shop.example"],"cookies":4,"error":"copy failed"},"data":{"price":"3"},)"
              R"("savedTo":"/data/out.json","output":"{}\n","screenshots":["001-s1.png"]})");
    // Reading back must restore unset fields as unset, both for the record without a session and
    // for the one without progress.
    EXPECT_EQ(RunRecord::fromJson(record.toJson()), record);
    EXPECT_EQ(RunRecord::fromJson(failed.toJson()), failed);
}

TEST_F(RecordingStore, RunRecordReadersApplyTheirFallbacksAndRefuseWrongTypes) {
    // Shows the forgiving half of the reader: a non-boolean ok becomes false, 2.9 is cut to 2, a
    // session that is no object is dropped, a data list becomes an empty object, and entries of
    // the wrong kind are left out of screenshots and progress.
    const RunRecord lenient = RunRecord::fromJson(parseJson(
        R"({"ok":"yes","stepsRun":2.9,"session":"none","data":[1],"screenshots":["a.png",3,null],)"
        R"("progress":[{"stepId":"s1","index":1.7,"ok":true,"screenshot":"x.png"},"junk"]})"));
    EXPECT_FALSE(lenient.ok);
    EXPECT_EQ(lenient.stepsRun, 2);
    EXPECT_FALSE(lenient.session);
    EXPECT_EQ(lenient.data, Json::object());
    EXPECT_EQ(lenient.screenshots, (std::vector<std::string>{"a.png"}));
    ASSERT_TRUE(lenient.progress);
    ASSERT_EQ(lenient.progress->size(), 1u);
    EXPECT_EQ((*lenient.progress)[0].index, 1);
    EXPECT_EQ((*lenient.progress)[0].screenshot, "x.png");
    EXPECT_FALSE(RunRecord::fromJson(parseJson(R"({"progress":{}})")).progress);

    // The strict half: text where a number belongs, or the reverse, throws instead of falling
    // back. That holds inside session and progress entries as well, so one bad step refuses the
    // whole record.
    for (const char* bad : {R"({"runId":3})", R"({"stepsRun":"2"})", R"({"error":false})", R"({"output":{}})",
                            R"({"session":{"cookies":"4"}})", R"({"progress":[{"total":"2"}]})", R"({"progress":[{"label":1}]})"}) {
        EXPECT_THROW(RunRecord::fromJson(parseJson(bad)), TypeError) << bad;
    }
}

TEST_F(RecordingStore, SavingARunCutsScreenshotPathsAndListingJoinsThemToTheRunFolder) {
    RunRecord record;
    record.runId = "2024-05-01-09-30-00";
    record.recordingId = "shop";
    record.ok = true;
    record.progress = std::vector<RunStep>{
        RunStep{.stepId = "s1", .screenshot = "/somewhere/else/001-s1.png", .ok = true},
        RunStep{.stepId = "s2", .ok = false, .error = "broke"},
    };
    saveRun(folder.str(), record);
    const std::string file = runFolder("shop", "2024-05-01-09-30-00") + "/run.json";
    const Json stored = parseJson(readFile(file));
    // Only the file name is stored, whatever folder the path named. Listing puts the run's own
    // folder in front, so "/somewhere/else/001-s1.png" is read back as a path inside this run.
    EXPECT_EQ(stored["progress"][0]["screenshot"], "001-s1.png");
    EXPECT_TRUE(stored["progress"][1]["screenshot"].is_null());
    EXPECT_EQ(readFile(file), dumpFile(stored));  // two spaces and a final line break
    // The fourteen characters are the brace, the line break, two spaces, "runId" with its quotes,
    // the colon, a space and the opening quote of the value.
    EXPECT_EQ(readFile(file).substr(0, 14), "{\n  \"runId\": \"");
    for (const auto& entry : fs::directory_iterator(runFolder("shop", "2024-05-01-09-30-00")))
        EXPECT_EQ(entry.path().filename(), "run.json");  // no temporary file left behind

    const auto runs = listRuns(folder.str(), "shop");
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].progress);
    EXPECT_EQ((*runs[0].progress)[0].screenshot, runFolder("shop", "2024-05-01-09-30-00") + "/001-s1.png");
    EXPECT_FALSE((*runs[0].progress)[1].screenshot);
}

TEST_F(RecordingStore, RunFoldersAreMadeSafeAndCreatedForDryRunsToo) {
    // The run name loses its "../" part, so the folder lands under this recording's runs and not
    // beside them.
    const std::string made = runDirectory(folder.str(), "my_shop", "../2024");
    EXPECT_EQ(made, runFolder("my_shop", "2024"));
    EXPECT_TRUE(fs::is_directory(made));
    // The folder exists but has no run.json, so it is a dry run and gives no record.
    EXPECT_TRUE(listRuns(folder.str(), "my_shop").empty());
    // An id that is not its own folder's name reaches no folder, "my_shop"'s least of all.
    EXPECT_THROW(runDirectory(folder.str(), "my shop", "2025"), std::invalid_argument);
    EXPECT_THROW(listRuns(folder.str(), "my shop"), std::invalid_argument);
    // The refused call must not leave a folder behind under the cleaned-up name either.
    EXPECT_FALSE(fs::exists(runFolder("my_shop", "2025")));
    EXPECT_TRUE(listRuns(folder.str(), "never").empty());
    pruneRuns(folder.str(), "never");  // no runs folder: nothing happens
}

TEST_F(RecordingStore, PruningKeepsTheTwentyNewestFinishedAndTheTwentyNewestDryRuns) {
    // Finished runs at even minutes, dry runs at odd ones, so the two kinds interleave.
    for (int at = 0; at < 50; ++at) {
        char name[32];
        // Two-digit minutes keep name order equal to time order; without the zero, "9" would sort
        // after "10".
        std::snprintf(name, sizeof name, "2024-05-01-09-%02d-00", at);
        if (at % 2 == 0) {
            RunRecord record;
            record.runId = name;
            record.recordingId = "shop";
            saveRun(folder.str(), record);
        } else {
            runDirectory(folder.str(), "shop", name);
            // A screenshot alone does not make a run finished; it stays a dry run until a run.json
            // is there.
            writeFile(runFolder("shop", name) + "/001-s1.png", "png");
        }
    }
    writeFile(folder / "recordings/shop/runs/stray.txt", "kept: not a run folder");
    // There are 25 runs of each kind, and each kind has its own limit of 20. Finished runs keep
    // minutes 10 to 48 and dry ones 11 to 49, so neither kind pushes out the other.
    pruneRuns(folder.str(), "shop");
    const auto left = runFolders("shop");
    std::vector<std::string> finished, dry;
    for (const auto& name : left) {
        if (name == "stray.txt") continue;
        (fs::exists(runFolder("shop", name) + "/run.json") ? finished : dry).push_back(name);
    }
    ASSERT_EQ(finished.size(), 20u);
    ASSERT_EQ(dry.size(), 20u);
    EXPECT_EQ(finished.front(), "2024-05-01-09-10-00");  // 0..8 were the oldest five finished
    EXPECT_EQ(dry.front(), "2024-05-01-09-11-00");
    EXPECT_TRUE(fs::exists(folder / "recordings/shop/runs/stray.txt"));

    // The 20 newest folders are 10 finished and 10 dry: only the finished ones come back.
    const auto runs = listRuns(folder.str(), "shop");
    // The window of 20 is counted before dry runs are dropped: it covers minutes 30 to 49, whose
    // even ones are the ten returned, newest first. The stray file takes no place in it, or minute
    // 30 would be missing.
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_EQ(runs.front().runId, "2024-05-01-09-48-00");
    EXPECT_EQ(runs.back().runId, "2024-05-01-09-30-00");
}

TEST_F(RecordingStore, AStoredRunWithAKeyOfTheWrongTypeFailsTheListing) {
    writeFile(runFolder("shop", "2024-01-01-00-00-00") + "/run.json", R"({"runId":"2024-01-01-00-00-00","stepsRun":"many"})");
    // A file that parses but has a wrong type makes the whole listing throw, whereas one that is
    // not JSON is passed over, as the next step shows.
    EXPECT_THROW(listRuns(folder.str(), "shop"), TypeError);
    writeFile(runFolder("shop", "2024-01-01-00-00-00") + "/run.json", "not json");
    EXPECT_TRUE(listRuns(folder.str(), "shop").empty());
}

// Saves and prunes runs in a seeded order, reading back from disk after every change and
// comparing with what was saved, kept by the pruning rule written the plain way.
TEST_F(RecordingStore, ARandomizedSequenceOfRunsReadsBackAsSavedAndPruned) {
    // The fixed seed repeats the same sequence on every run. The remainders below are used in
    // place of a library distribution, whose results may differ between standard libraries.
    std::mt19937 random(4242);
    std::map<std::string, std::optional<RunRecord>> model;  // folder name: record, or none for a dry run
    for (int round = 0; round < 120; ++round) {
        // Up to 399 seconds gives names from 10-00-00 to 10-06-39; 125, for example, becomes
        // 10-02-05. The narrow range lets a name come up again, which exercises saving over an
        // existing folder.
        const int second = static_cast<int>(random() % 400);
        char name[32];
        std::snprintf(name, sizeof name, "2024-05-01-10-%02d-%02d", second / 60, second % 60);
        // Out of ten values, 0 to 4 save a run, 5 to 7 make a dry run, and 8 and 9 prune.
        const int choice = static_cast<int>(random() % 10);
        if (choice < 5) {
            RunRecord record;
            record.runId = name;
            record.recordingId = "walk";
            record.ok = random() % 2 == 0;
            record.stepsRun = static_cast<std::int64_t>(random() % 9);
            // The round number makes records differ, so a stale run.json left after a second save
            // under the same name would be noticed.
            record.data = Json{{"n", round}};
            if (!record.ok) record.error = "broke in round " + std::to_string(round);
            record.screenshots = {"001-s" + std::to_string(round) + ".png"};
            record.progress = std::vector<RunStep>{RunStep{.stepId = "s1", .ok = record.ok}};
            saveRun(folder.str(), record);
            model[name] = record;
        } else if (choice < 8) {
            runDirectory(folder.str(), "walk", name);
            // A dry run on a name already saved leaves its run.json in place, so the model must
            // keep the record.
            if (!model.count(name)) model[name] = std::nullopt;
        } else {
            pruneRuns(folder.str(), "walk");
            std::size_t finished = 0, dry = 0;
            std::vector<std::string> dropped;
            // The map is sorted by name, so going backwards visits the newest first, and the first
            // 20 of each kind are the ones kept.
            for (auto it = model.rbegin(); it != model.rend(); ++it) {
                std::size_t& kept = it->second ? finished : dry;
                if (kept < 20) ++kept;
                else dropped.push_back(it->first);
            }
            // Erasing waits until the walk is over, because removing entries during it would
            // invalidate the reverse iterator.
            for (const auto& name : dropped) model.erase(name);
        }
        std::vector<std::string> expectedFolders;
        for (const auto& [folderName, record] : model) expectedFolders.push_back(folderName);
        ASSERT_EQ(runFolders("walk"), expectedFolders) << "round " << round;
        std::vector<RunRecord> expected;
        std::size_t looked = 0;
        // Dry runs use up places among the 20 without adding a record, the same window rule the
        // pruning test shows with its ten results.
        for (auto it = model.rbegin(); it != model.rend() && looked < 20; ++it, ++looked) {
            if (it->second) expected.push_back(*it->second);
        }
        ASSERT_EQ(listRuns(folder.str(), "walk"), expected) << "round " << round;
    }
}

}  // namespace recording_store_test
}  // namespace velka::browser
