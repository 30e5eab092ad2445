// A recording called as a tool with the real neighbours: stored in the data folder, played
// through the player in a headless Chromium against a page on 127.0.0.1, answered as text.

#include "tools/recording_tools.hpp"
#include "store/board_store.hpp"
#include "browser_parts.hpp"

#include "playback/player_services.hpp"
#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "real_chrome.hpp"

#include <filesystem>

namespace velka::browser {
namespace recording_tools_test {

namespace fs = std::filesystem;
using testing::writeFile;

// The test stores a recording and its input files under `data`, calls it through
// `callRecordingTool` and checks the text that comes back. The tools and the player are built over
// the same board parts, so the call works on the files the test wrote. The path of the run record
// is cut out of the reply and opened, which ties the text to what is on disk. A second call with
// `dry_run` must give the same rows but name no record.
class RecordingAsTool : public testing::RealChrome {
protected:
    void SetUp() override {
        RealChrome::SetUp();
        fs::create_directories(data);
        writeFile(folder / "site/list.html", "<title>L</title><p>rows</p>");
    }
    void TearDown() override { RealChrome::TearDown(); }

    // These three members depend on their order: `parts` needs `data`, and `player` needs `parts`.
    // The folder may not exist until `SetUp`, which `weakly_canonical` accepts where `canonical`
    // would throw.
    std::string data = fs::weakly_canonical(fs::path(folder.str()) / "data").string();
    testing::BoardParts parts{data};
    Player player{testing::browserBoardOf(parts), PlayerServices{}, kSlowPictures};
};

TEST_F(RecordingAsTool, APlayedRecordingAnswersWithWhatItsRunRead) {
    // Of York, Hull and Leeds, `done/Hull.json` rules out Hull, because `{id}` takes the row's
    // name. Two cities are left, which gives two rows and fits the count of 4 steps: s1, s2, and
    // s3 once for each city.
    const Json recording = Json::parse(R"({
      "id": "cities", "name": "Cities", "seed": false,
      "steps": [
        {"id": "s1", "action": "load", "into": "cities", "file": {"value": "lists/cities.json"},
         "skipWhen": {"value": "done/{id}.json"}, "rowName": "name"},
        {"id": "s2", "action": "repeat", "over": {"kind": "input", "param": "cities"}, "as": "city", "into": "rows",
         "rowName": "name", "steps": [
           {"id": "s3", "action": "shot", "region": {"x": 0, "y": 0, "width": 8, "height": 8}}]}
      ]})");
    Json stored = recording;
    // The address of the page is known only at run time, so it is added to a copy of the fixed
    // JSON.
    stored["startUrl"] = origin + "/list.html";
    writeFile(data + "/recordings/cities/recording.json", stored.dump());
    writeFile(data + "/lists/cities.json", R"({"data": [{"name": "York"}, {"name": "Hull"}, {"name": "Leeds"}]})");
    writeFile(data + "/done/Hull.json", "{}");

    const RecordingTools tools = recordingTools(testing::browserBoardOf(parts), player);
    ASSERT_EQ(tools.loadAll().size(), 1u);
    // No `cities` argument is passed, so s1 has to read its file.
    const ToolReply reply = run(callRecordingTool(data, "cities", Json::object(), tools));
    ASSERT_TRUE(reply.ok) << reply.text;
    const std::string file = data + "/lists/cities.json";
    EXPECT_EQ(reply.text.substr(0, reply.text.find('\n')), "Done — \"Cities\" ran to the end, 4 steps.") << reply.text;
    EXPECT_NE(reply.text.find("\nrows — 2 rows\n"), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find("from: \"" + file + " (3 rows, 2 left to do)\""), std::string::npos) << reply.text;
    EXPECT_NE(reply.text.find("skipped (1): [\"cities: skipped 1 of 3 already done in done/{id}.json\"]"),
              std::string::npos)
        << reply.text;

    // The reply names the run record the store kept, and that record holds the same data.
    const auto at = reply.text.find("Run record: ");
    ASSERT_NE(at, std::string::npos) << reply.text;
    // "Run record: " is 12 characters long, so the path starts at `at + 12` and runs to the end of
    // that line.
    const std::string runFile = reply.text.substr(at + 12, reply.text.find('\n', at) - at - 12);
    ASSERT_TRUE(fs::exists(runFile)) << runFile;
    const Json kept = Json::parse(testing::readFile(runFile));
    EXPECT_EQ(kept["ok"], true);
    ASSERT_EQ(kept["data"]["rows"].size(), 2u);
    EXPECT_EQ(kept["data"]["__from"], file + " (3 rows, 2 left to do)");

    // A dry run plays the same way and keeps no record.
    const ToolReply dry = run(callRecordingTool(data, "cities", Json{{"dry_run", true}}, tools));
    EXPECT_TRUE(dry.ok) << dry.text;
    EXPECT_EQ(dry.text.find("Run record: "), std::string::npos) << dry.text;
    EXPECT_NE(dry.text.find("\nrows — 2 rows\n"), std::string::npos) << dry.text;
}

}  // namespace recording_tools_test
}  // namespace velka::browser
