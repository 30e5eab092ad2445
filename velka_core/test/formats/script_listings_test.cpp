/*
 * Checks the text that tells how long ago something happened, and the readers that turn JSON into
 * runs, script rows, loaded scripts and workflow rows. The readers are lenient in some places and
 * strict in others: certain values of the wrong kind count as absent, while others throw
 * TypeError. The tests fix where that border runs, field by field, so a reader made stricter or
 * looser shows up here.
 */
#include "formats/script_listings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace script_listings_test {

using namespace std::chrono;

// Rounding goes in stages: to minutes, from those to hours, and from those to days. So 35h 31min
// becomes 36 h and then 2 d, although the exact time is nearer to one day. Dividing the raw time
// once would break that case.
TEST(Ago, RoundsToMinutesHoursAndDays) {
    const Instant now = Instant(sys_days(year{2024} / 5 / 1) + 12h);
    // A fixed clock keeps the ages exact however long the test takes.
    const ManualClock clock(now);
    struct AgoCase {
        microseconds before;
        const char* text;
    };
    const AgoCase cases[] = {
        {29s, "just now"},
        {30s, "1 min ago"},  // half a minute rounds away from zero
        {31s, "1 min ago"},
        {59min + 29s, "59 min ago"},
        {59min + 30s, "1 h ago"},
        {89min, "1 h ago"},
        {90min, "2 h ago"},
        {23h + 29min, "23 h ago"},
        {23h + 31min, "1 d ago"},
        {36h, "2 d ago"},
        {35h + 29min, "1 d ago"},
        {35h + 31min, "2 d ago"},
        {24h * 400, "400 d ago"},
        {-5min, "just now"},
        {0s, "just now"},
    };
    // A negative age puts the time in the future, which reads "just now".
    for (const auto& c : cases) EXPECT_EQ(ago(toIso(now - c.before), clock), c.text) << c.text;
    // A time without a zone is local time.
    EXPECT_EQ(ago(toLocalIso(now - 5min), clock), "5 min ago");
    // Text that is not a time gives an empty string, not an exception.
    EXPECT_EQ(ago("yesterday", clock), "");
    EXPECT_EQ(ago("", clock), "");
}

// An unknown word, a number or a missing verdict counts as failed, so a run is not taken for a
// success by mistake.
TEST(ScriptListings, RunVerdictReadsOnlyTheUpperCaseWords) {
    struct RunCase {
        const char* json;
        Verdict verdict;
    };
    const RunCase cases[] = {
        {R"({"verdict":"OK"})", Verdict::ok},           {R"({"verdict":"ok"})", Verdict::failed},
        {R"({"verdict":"HALTED"})", Verdict::halted},   {R"({"verdict":"BLOCKED"})", Verdict::blocked},
        {R"({"verdict":"FAILED"})", Verdict::failed},   {R"({"verdict":3})", Verdict::failed},
        {R"({})", Verdict::failed},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptRun::fromJson(parseJson(c.json)).verdict, c.verdict) << c.json;
    const auto run = ScriptRun::fromJson(parseJson(R"({"summary":"s","verdict":"HALTED","at":"2024-05-01T09:00:00.000Z","runId":"r1"})"));
    // The keys were given in another order, so this shows that the writer uses its own.
    EXPECT_EQ(dumpCompact(run.toJson()), R"({"runId":"r1","at":"2024-05-01T09:00:00.000Z","verdict":"HALTED","summary":"s"})");
    EXPECT_EQ(dumpCompact(ScriptRun{}.toJson()), R"({"runId":"","at":"","verdict":"FAILED","summary":""})");
    // Unlike the verdict, a summary of the wrong type is refused.
    EXPECT_THROW(ScriptRun::fromJson(parseJson(R"({"summary":1})")), TypeError);
}

// The plain "DB" among the uses is skipped, so three entries give two uses. Counts lose their
// fraction towards zero: 2.9 becomes 2 and -1.5 becomes -1.
TEST(ScriptListings, ScriptRow) {
    const auto row = ScriptRow::fromJson(parseJson(R"({
        "id": "daily", "name": "Daily report", "description": "Mails the numbers.", "writes": true,
        "workflow": {"id": "w1", "name": "Mornings"},
        "uses": ["DB", {"role": "DB", "kind": "postgres", "plugin": "pg", "problem": ""}, {"problem": "No mail plug-in"}],
        "secrets": {"set": 2.9, "total": 3},
        "lastRun": {"runId": "r9", "at": "2024-05-01T09:00:00.000Z", "verdict": "OK", "summary": "fine"}
    })"));
    EXPECT_EQ(row.id, "daily");
    EXPECT_EQ(row.workflow, (Named{"w1", "Mornings"}));
    EXPECT_EQ(row.uses, (std::vector<ScriptUse>{{""}, {"No mail plug-in"}}));
    EXPECT_EQ(row.secrets, (SecretCount{2, 3}));
    EXPECT_EQ(row.lastRun, (ScriptRun{"r9", "2024-05-01T09:00:00.000Z", Verdict::ok, "fine"}));

    // Where an object is expected, these other kinds of value count as absent and leave the
    // defaults.
    const auto bare = ScriptRow::fromJson(parseJson(R"({"workflow": "w1", "secrets": 4, "lastRun": []})"));
    EXPECT_EQ(bare, ScriptRow{});
    EXPECT_EQ(ScriptRow::fromJson(parseJson(R"({"secrets":{"set":-1.5}})")).secrets, (SecretCount{-1, 0}));

    // Inside an object that was accepted, a field of the wrong type throws.
    for (const char* bad : {R"({"id": 1})", R"({"description": 5})", R"({"uses": {}})", R"({"uses": [{"role": 5}]})",
                            R"({"uses": [{"problem": []}]})", R"({"secrets": {"set": "2"}})",
                            R"({"workflow": {"name": 3}})", R"({"lastRun": {"runId": 7}})"})
        EXPECT_THROW(ScriptRow::fromJson(parseJson(bad)), TypeError) << bad;
}

// Only a real true makes a script read-only; the text "true" does not. The 3 among the runs is
// skipped, whereas a number among the files throws.
TEST(ScriptListings, LoadedScript) {
    const auto s = LoadedScript::fromJson(parseJson(R"({"id": "daily", "readOnly": "true", "json": {"name": "Daily"},
        "files": ["main.py", "lib/util.py"], "runs": [{"runId": "r1", "verdict": "OK"}, 3], "script": {"ignored": true}})"));
    EXPECT_EQ(s.id, "daily");
    EXPECT_FALSE(s.readOnly);
    EXPECT_EQ(s.json, parseJson(R"({"name": "Daily"})"));
    EXPECT_EQ(s.files, (std::vector<std::string>{"main.py", "lib/util.py"}));
    EXPECT_EQ(s.runs, (std::vector<ScriptRun>{{"r1", "", Verdict::ok, ""}}));
    // A "json" that is not an object is dropped without an error.
    EXPECT_EQ(LoadedScript::fromJson(parseJson(R"({"json": [1], "readOnly": true})")).json, std::nullopt);
    EXPECT_TRUE(LoadedScript::fromJson(parseJson(R"({"readOnly": true})")).readOnly);
    EXPECT_THROW(LoadedScript::fromJson(parseJson(R"({"files": ["a", 1]})")), TypeError);
    EXPECT_THROW(LoadedScript::fromJson(parseJson(R"({"runs": {}})")), TypeError);
}

// The plain "x" among the plug-ins is skipped, and the secret whose "set" is "yes" counts as not
// set.
TEST(ScriptListings, WorkflowRow) {
    const auto w = WorkflowRow::fromJson(parseJson(R"({
        "id": "w1", "name": "Mornings", "description": "The morning round",
        "scripts": ["daily"], "recordings": ["search"], "skills": [], "bots": ["ada"], "tasks": ["t101"], "watchers": ["prices"],
        "missing": {"scripts": ["gone"], "watchers": ["w"]},
        "plugins": [{"role": "MAIL", "kind": "gmail", "label": "Mail", "chosen": "g1", "using": "g2", "problem": "",
                     "candidates": ["g1", "g2"]}, "x"],
        "secrets": [{"ref": "script.daily.KEY", "set": true}, {"ref": "script.daily.OTHER", "set": "yes"}]
    })"));
    EXPECT_EQ(w.recordings, (std::vector<std::string>{"search"}));
    EXPECT_EQ(w.missing, (WorkflowMissing{{"gone"}, {}, {}, {}, {}, {"w"}}));
    EXPECT_EQ(w.plugins, (std::vector<WorkflowPlugin>{{"MAIL", "gmail", "Mail", "g1", "g2", "", {"g1", "g2"}}}));
    EXPECT_EQ(w.secrets, (std::vector<WorkflowSecret>{{"script.daily.KEY", true}, {"script.daily.OTHER", false}}));

    EXPECT_EQ(WorkflowRow::fromJson(parseJson("{}")).missing, WorkflowMissing{});
    // Null is treated like a missing key, but text or a list in its place throws, as the cases
    // below show.
    EXPECT_EQ(WorkflowRow::fromJson(parseJson(R"({"missing": null})")).missing, WorkflowMissing{});
    for (const char* bad : {R"({"scripts": [1]})", R"({"missing": "none"})", R"({"missing": []})",
                            R"({"missing": {"bots": [false]}})", R"({"plugins": [{"candidates": "g1"}]})",
                            R"({"plugins": [{"using": 1}]})", R"({"secrets": [{"ref": 1}]})", R"({"tasks": "t1"})"})
        EXPECT_THROW(WorkflowRow::fromJson(parseJson(bad)), TypeError) << bad;
}

}  // namespace script_listings_test
}  // namespace velka
