/*
 * Tests how script runs are stamped, foldered, recorded and thinned out on disk. A run's stamp is
 * its local start time to the millisecond, and it names the run folder, so sorting the names puts
 * the runs in order of time; pruning relies on that. The other tests write a record or a log into
 * a temporary folder and compare the text on disk or the tail read back, including a missing log
 * and a missing runs folder.
 */
#include "scripts/script_runs.hpp"

#include "base/iso_time.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velka {
namespace script_runs_test {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

Instant at(const char* iso) { return parseIso(iso).value(); }

TEST(ScriptRunsTest, StampsAreLocalTimeWithPaddedParts) {
    // The tests run in Europe/London: summer time is an hour ahead of UTC.
    struct Case {
        const char* utc;
        const char* stamp;
    } cases[] = {
        {"2026-03-07T09:05:02.047Z", "2026-03-07-09-05-02-047"},
        {"2026-07-01T23:59:59.999Z", "2026-07-02-00-59-59-999"},
        {"2026-01-01T00:00:00.000Z", "2026-01-01-00-00-00-000"},
        {"2026-10-25T01:30:00.005Z", "2026-10-25-01-30-00-005"},
    };
    // The second case crosses midnight when the summer hour is added, so the date moves on too.
    // The last lies half an hour after the clocks go back at 01:00 UTC, so local time equals UTC
    // again.
    for (const auto& c : cases) EXPECT_EQ(runStamp(at(c.utc)), c.stamp) << c.utc;
}

TEST(ScriptRunsTest, RunFoldersOfTheSameMillisecondDoNotShareAFolder) {
    TempFolder folder;
    const std::string runs = folder / "script/runs";
    const Instant when = at("2026-03-07T09:05:02.047Z");
    const std::string first = makeRunFolder(runs, when);
    // The first folder is already on disk, so the same instant has to give another name: the stamp
    // moves on by one millisecond, from 047 to 048.
    const std::string second = makeRunFolder(runs, when);
    EXPECT_EQ(fs::path(first).filename(), "2026-03-07-09-05-02-047");
    EXPECT_EQ(fs::path(second).filename(), "2026-03-07-09-05-02-048");
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
}

TEST(ScriptRunsTest, RunRecordIsWrittenWithTwoSpacesAndNoFinalLineBreak) {
    TempFolder folder;
    ScriptResult result;
    result.ok = false;
    result.summary = "stopped";
    RunRecord record{.runId = "2026-03-07-09-05-02-047",
                     .scriptId = "report",
                     .startedAt = "2026-03-07T09:05:02.047",
                     .finishedAt = "2026-03-07T09:05:03.000",
                     .exitCode = std::nullopt,
                     .timedOut = true,
                     .params = Json::parse(R"({"n":1})"),
                     .result = result};
    writeRunRecord(folder.str(), record);
    // The whole text is compared, which pins the order of the keys as well as the spacing. A
    // missing exit code is written as null, not left out.
    EXPECT_EQ(readFile(folder / "run.json"),
              "{\n"
              "  \"runId\": \"2026-03-07-09-05-02-047\",\n"
              "  \"scriptId\": \"report\",\n"
              "  \"startedAt\": \"2026-03-07T09:05:02.047\",\n"
              "  \"finishedAt\": \"2026-03-07T09:05:03.000\",\n"
              "  \"exitCode\": null,\n"
              "  \"timedOut\": true,\n"
              "  \"params\": {\n"
              "    \"n\": 1\n"
              "  },\n"
              "  \"result\": {\n"
              "    \"ok\": false,\n"
              "    \"summary\": \"stopped\"\n"
              "  }\n"
              "}");

    // Writing again into the same folder replaces the record. Exit code 0 must come back as a
    // number, distinct from the null of a run that has no code.
    record.exitCode = 0;
    record.result = std::nullopt;
    writeRunRecord(folder.str(), record);
    const Json back = Json::parse(readFile(folder / "run.json"));
    EXPECT_EQ(back["exitCode"], 0);
    EXPECT_TRUE(back["result"].is_null());
}

TEST(ScriptRunsTest, TailIsTheLastThirtyPiecesOfTheLog) {
    std::string thirtyFive;
    for (int i = 1; i <= 35; ++i) thirtyFive += "line " + std::to_string(i) + "\n";
    std::string expectedFromSeven;
    for (int i = 7; i <= 35; ++i) expectedFromSeven += "line " + std::to_string(i) + "\n";

    struct Case {
        const char* what;
        std::string log;
        std::string tail;
    } cases[] = {
        {"short log", "one\ntwo", "one\ntwo"},
        // A final line break makes the last piece empty, so 29 lines show.
        {"long log with final break", thirtyFive, expectedFromSeven},
        {"long log without final break", thirtyFive + "last", expectedFromSeven + "last"},
        {"empty log", "", ""},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        writeFile(folder / "log.txt", c.log);
        EXPECT_EQ(_tail(folder / "log.txt"), c.tail) << c.what;
    }
    TempFolder folder;
    EXPECT_EQ(_tail(folder / "missing.txt"), "");
}

TEST(ScriptRunsTest, PruningKeepsTheThirtyNewestRuns) {
    TempFolder folder;
    const std::string runs = folder / "runs";
    // The seconds run from 00 to 32 and are padded, so the names sort by age. With thirty kept out
    // of 33, folders 00, 01 and 02 go and 03 becomes the oldest.
    for (int i = 0; i < 33; ++i) {
        const std::string name = "2026-01-01-00-00-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "-000";
        writeFile(runs + "/" + name + "/log.txt", "x");
    }
    _prune(runs);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(runs)) left.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no set order, so the names are sorted before the
    // ends are compared.
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 30u);
    EXPECT_EQ(left.front(), "2026-01-01-00-00-03-000");
    EXPECT_EQ(left.back(), "2026-01-01-00-00-32-000");

    _prune(folder / "no-such-folder");  // nothing to prune is no failure
}

}  // namespace script_runs_test
}  // namespace velka
