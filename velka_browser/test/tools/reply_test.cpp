// The reply a bot reads after playing a recording, against texts written by hand.

#include "tools/reply.hpp"

#include <gtest/gtest.h>

namespace velka::browser {
namespace reply_test {

// These tests compare the whole text `replyFor` builds with the text expected, so a changed space
// or blank line fails them. `endedRun` makes a successful run, and a test that needs a stopped one
// sets `ok` to false afterwards. The last argument of `replyFor` is the path of the run record, or
// nothing for a dry run. The final test covers the smaller helpers and the reading of a `ToolRun`
// from JSON.
ToolRun endedRun(std::int64_t steps, Json data, std::optional<std::string> savedTo = std::nullopt,
                 std::optional<std::string> error = std::nullopt) {
    ToolRun run;
    run.runId = "2025-03-04-09-05-07";
    run.ok = true;
    run.stepsRun = steps;
    run.data = std::move(data);
    run.savedTo = std::move(savedTo);
    run.error = std::move(error);
    return run;
}

// The folder `r1` differs from the run id in `endedRun`, so the expected texts show that the reply
// prints the path it is given and does not build one from the run.
const std::string kRecord = "/d/recordings/shops/runs/r1/run.json";

TEST(ToolReplies, ARunWithNothingReadBack) {
    // Keys that start with two underscores are notes, not readings. Data holding just an empty
    // note therefore counts as nothing read back, and the empty list gets no line of its own.
    EXPECT_EQ(replyFor("Shops", endedRun(1, Json{{"__found", Json::array()}}), kRecord),
              "Done — \"Shops\" ran to the end, 1 step.\n"
              "Run record: /d/recordings/shops/runs/r1/run.json\n"
              "It does not read anything back.");
}

TEST(ToolReplies, ReadingsAndNotes) {
    Json rows = Json::array();
    for (int i = 1; i <= 10; ++i) rows.push_back(Json{{"n", i}, {"name", "shop " + std::to_string(i)}});
    // A row counts as skipped for the text "closed" and for true, but not for false or null, so
    // these four rows give the "2 rows were skipped" line.
    rows[0]["__skipped"] = "closed";
    rows[1]["__skipped"] = false;
    rows[2]["__skipped"] = nullptr;
    rows[3]["__skipped"] = true;
    // Seven rows have a file of their own. The reply names the first five and sums up the others
    // as "+2 more".
    for (int i = 0; i < 7; ++i) rows[i]["__file"] = "/d/out/" + std::to_string(i) + ".json";
    // The 200-character title is cut to 120 characters and an ellipsis, `one` checks the singular
    // "1 row", and `__empty` must leave no trace. The sections come out in the order written here,
    // not sorted by key.
    const Json data{{"title", std::string(200, 't')},
                    {"shops", rows},
                    {"one", Json::array({{{"a", 1}}})},
                    {"__skipped", Json::array({"row 2", "row 5"})},
                    {"__stopped", "the list ran out"},
                    {"__empty", Json::array()}};
    // Three of the ten rows are printed, hence "7 more in the file". The notes lose their
    // underscores, and a list shows its length, as in "skipped (2)", while a plain text does not.
    EXPECT_EQ(replyFor("Shops", endedRun(4, data, "/d/out/shops.json"), kRecord),
              "Done — \"Shops\" ran to the end, 4 steps.\n"
              "Full rows: /d/out/shops.json\n"
              "Run record: /d/recordings/shops/runs/r1/run.json\n"
              "\n"
              "title: \"" + std::string(120, 't') + "…\"\n"
              "\n"
              "shops — 10 rows\n"
              "  each row also saved on its own, e.g. /d/out/0.json, /d/out/1.json, /d/out/2.json, /d/out/3.json, /d/out/4.json (+2 more)\n"
              "  2 rows were skipped by a condition (see __skipped on each)\n"
              "  {\"n\":1,\"name\":\"shop 1\",\"__skipped\":\"closed\",\"__file\":\"/d/out/0.json\"}\n"
              "  {\"n\":2,\"name\":\"shop 2\",\"__skipped\":false,\"__file\":\"/d/out/1.json\"}\n"
              "  {\"n\":3,\"name\":\"shop 3\",\"__skipped\":null,\"__file\":\"/d/out/2.json\"}\n"
              "  … 7 more in the file\n"
              "\n"
              "one — 1 row\n"
              "  {\"a\":1}\n"
              "\n"
              "skipped (2): [\"row 2\",\"row 5\"]\n"
              "\n"
              "stopped: \"the list ran out\"");
}

TEST(ToolReplies, AnEndedRunWhoseDataWasNotKeptSaysSoFirst) {
    // Here `ok` is true although an error is set: the steps all ran, but saving the data failed.
    // The error goes straight under the first line, and with no `savedTo` there is no "Full rows"
    // line.
    EXPECT_EQ(replyFor("Shops", endedRun(2, Json{{"x", 1}}, std::nullopt, "Could not write /d/out.json: disk full."), kRecord),
              "Done — \"Shops\" ran to the end, 2 steps.\n"
              "Could not write /d/out.json: disk full.\n"
              "Run record: /d/recordings/shops/runs/r1/run.json\n"
              "\n"
              "x: 1");
}

TEST(ToolReplies, ADryRunNamesNoRecord) {
    EXPECT_EQ(replyFor("Shops", endedRun(2, Json::object()), std::nullopt),
              "Done — \"Shops\" ran to the end, 2 steps.\n"
              "It does not read anything back.");
    // A stopped run without an error still gets a line in the place of the reason, and zero steps
    // takes the plural.
    ToolRun stopped = endedRun(0, Json::object());
    stopped.ok = false;
    EXPECT_EQ(replyFor("Shops", stopped, std::nullopt),
              "The recording \"Shops\" stopped partway through.\n"
              "It gave no reason.\n"
              "\n"
              "It got through 0 steps. A screenshot of the page it stopped on is kept with the run, and the recording can be "
              "looked at and fixed in the app.");
}

TEST(ToolReplies, AStoppedRun) {
    // The rows read before the stop are left out of the reply. The record line also moves to the
    // end, where an ended run has it near the top.
    ToolRun run = endedRun(1, Json{{"rows", Json::array({1, 2, 3, 4, 5, 6, 7, 8})}});
    run.ok = false;
    run.error = "Step 2 (click \"Next\"): nothing matched.";
    EXPECT_EQ(replyFor("Shops", run, kRecord),
              "The recording \"Shops\" stopped partway through.\n"
              "Step 2 (click \"Next\"): nothing matched.\n"
              "\n"
              "It got through 1 step. A screenshot of the page it stopped on is kept with the run, and the recording can be "
              "looked at and fixed in the app.\n"
              "Run record: /d/recordings/shops/runs/r1/run.json");
}

TEST(ToolReplies, ALongReplyIsCut) {
    Json data = Json::object();
    // Counting from 100 keeps the names equally long, so each field takes 112 characters, as in
    // `field100: "xxx…"` with its 100 x's. Seventy of them come to 7,840, well past the limit, and
    // none is long enough to be trimmed by itself.
    for (int i = 0; i < 70; ++i) data["field" + std::to_string(100 + i)] = std::string(100, 'x');
    const std::string whole = replyFor("Shops", endedRun(3, data), kRecord);
    ASSERT_LE(whole.size(), 6000u + 100u);
    const ToolRun withFile = endedRun(3, data, "/d/out/all.json");
    const std::string cut = replyFor("Shops", withFile, kRecord);
    // The cut must take from the end, so that the outcome and both paths survive it.
    const std::string head = "Done — \"Shops\" ran to the end, 3 steps.\nFull rows: /d/out/all.json\nRun record: " + kRecord;
    ASSERT_EQ(cut.substr(0, head.size()), head);
    const std::string tail = "\n… cut short; everything is in /d/out/all.json";
    ASSERT_EQ(cut.substr(cut.size() - tail.size()), tail);
    // 5,880 characters before the cut line ("—" is one character).
    EXPECT_EQ(cut.size() - tail.size(), 5880u + 2u);
    // With no saved file, the cut line points to the run record instead.
    const std::string noFile = replyFor("Shops", endedRun(3, data), kRecord);
    EXPECT_TRUE(noFile.ends_with("\n… cut short; everything is in " + kRecord)) << noFile.substr(noFile.size() - 80);
    const std::string short_ = replyFor("Shops", endedRun(3, Json{{"a", 1}}), kRecord);
    EXPECT_EQ(short_.find("cut short"), std::string::npos);
}

TEST(ToolReplies, Trimming) {
    // A text of 121 characters is one over the limit, and a list of five keeps three entries and
    // gains a text that counts the other two.
    EXPECT_EQ(_trimmed(Json::array({std::string(121, 'a'), 2, 3, 4, 5})),
              Json::array({std::string(120, 'a') + "…", 2, 3, "… 2 more"}));
    // A list of exactly three stays whole, and null and true pass through as they are.
    EXPECT_EQ(_trimmed(Json{{"k", Json::array({1, 2, 3})}, {"n", nullptr}, {"b", true}}),
              Json({{"k", {1, 2, 3}}, {"n", nullptr}, {"b", true}}));
    EXPECT_EQ(_trimmed(std::string(120, 'b')), Json(std::string(120, 'b')));
    EXPECT_EQ(_plural(1, "step"), "step");
    EXPECT_EQ(_plural(0, "step"), "steps");
    EXPECT_TRUE(_isNote("__x"));
    EXPECT_FALSE(_isNote("_x"));
    ToolRun expected = endedRun(3, Json{{"a", 1}}, "/s");
    expected.runId = "r";
    EXPECT_EQ(ToolRun::fromJson(Json{{"runId", "r"}, {"ok", true}, {"stepsRun", 3}, {"data", {{"a", 1}}}, {"savedTo", "/s"}}),
              expected);
    // Values of the wrong type are replaced, not reported: "yes" is no boolean and reads as false,
    // and an array given as data becomes an empty object. Missing fields get an empty id, zero
    // steps and no saved path.
    EXPECT_EQ(ToolRun::fromJson(Json{{"ok", "yes"}, {"data", Json::array()}, {"error", "e"}}),
              (ToolRun{"", false, "e", 0, Json::object(), std::nullopt}));
}

}  // namespace reply_test
}  // namespace velka::browser
