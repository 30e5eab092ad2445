// The pace ledger of the social site: its limits, lockouts, reading rules and clock text.

#include "playback/pace_ledger.hpp"

#include "fresh_engine.hpp"
#include "platform/engine_state.hpp"
#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "store/json_files.hpp"

#include <gtest/gtest.h>

#include "temp_folder.hpp"

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace velka::browser::pace {
namespace pace_ledger_test {

using testing::TempFolder;
using testing::writeFile;

// Times in the ledger are milliseconds since the epoch, and so are these spans.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

// A fixed local moment: Tuesday 2025-03-04 15:07 in the test zone (London, winter time).
const std::int64_t kStart = toMillis(fromLocal({2025, 3, 4, 15, 7, 0, 0}));

class PaceLedger : public ::testing::Test {
protected:
    void SetUp() override {
        // This works out the path without making the file; the first test checks that asking
        // questions does not create it either.
        file = paceFile(folder.str());
    }

    // Sets an absolute moment, so a test may jump to any time without adding up earlier steps.
    void at(std::int64_t ms) { clockNow.set(fromMillis(ms)); }
    // Writes past the ledger's own functions, so a test can place entries at times and in shapes
    // that note would not produce.
    void writeLedger(const Json& json) { writeFile(file, json.dump()); }

    ManualClock clockNow{fromMillis(kStart)};
    // The engine the test runs in, reading the test's clock; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.clock = &clockNow}};
    TempFolder folder;
    std::string file;
    // The draws of the reply gaps, fixed so a run repeats.
    std::mt19937_64 gaps{7};
};

TEST_F(PaceLedger, AnEmptyLedgerAllowsEverything) {
    EXPECT_EQ(file, folder.str() + "/output/facebook/pace.json");
    EXPECT_EQ(mayAct(clockNow, file), kAllowed);
    EXPECT_EQ(mayReply(clockNow, file, {}), kAllowed);
    // 60 is the default limit of actions per hour with nothing used up.
    EXPECT_EQ(room(clockNow, file, {}), 60);
    EXPECT_EQ(currentLockout(clockNow, file), std::nullopt);
    EXPECT_EQ(kAllowed.toJson(), Json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PaceLedger, SixtyActionsInAnHourRefuseUntilTheFirstIsAnHourOld) {
    Json actions = Json::array();
    // 59 actions one second apart, the oldest ten minutes ago. They leave room for exactly one
    // more.
    for (int i = 0; i < 59; ++i) actions.push_back({{"at", kStart - 10 * kMinute + i * 1000}, {"kind", "open"}});
    writeLedger({{"actions", actions}});
    EXPECT_EQ(mayAct(clockNow, file), kAllowed);
    EXPECT_EQ(room(clockNow, file, {}), 1);
    actions.push_back({{"at", kStart - kMinute}, {"kind", "offer"}});
    writeLedger({{"actions", actions}});
    const Verdict refused = mayAct(clockNow, file);
    // The wait ends when the oldest action leaves the hour: ten minutes ago plus one hour is 50
    // minutes from now. The newer ones do not matter, since one free place is enough.
    EXPECT_EQ(refused, (Verdict{false, "60 Facebook actions in the last hour (at most 60)", kStart + 50 * kMinute}));
    EXPECT_EQ(refused.toJson(), Json({{"ok", false}, {"why", refused.why}, {"until", kStart + 50 * kMinute}}));
    EXPECT_EQ(room(clockNow, file, {}), 0);
    // An action exactly an hour old no longer counts.
    EXPECT_EQ(mayAct(clockNow, file, kStart - 10 * kMinute + kHour), kAllowed);
}

TEST_F(PaceLedger, RepliesAreRefusedInTheOrderOfTheirRules) {
    struct Case {
        const char* name;
        Json ledger;
        PaceRules rules;
        Verdict expected;
    };
    const Json lockedOut{{"until", kStart + kHour}, {"reason", "slow"}, {"at", kStart}, {"repeat", false}};
    // A lockout is checked first, then the gap, then the counts. The second case breaks both gap
    // and hourly limit, and the gap's sentence wins. The wait for a count runs from the oldest
    // reply in the window: a reply five hours old frees a place in the day 19 hours from now. In
    // the last case both times equal the present moment, which shows that a pause is over at its
    // end time, not one millisecond later.
    const std::vector<Case> cases{
        {"a lockout comes before the reply gap",
         {{"lockout", lockedOut}, {"nextReplyAt", kStart + kMinute}},
         {},
         {false, "Facebook said slow down; paused until 4:07 PM", kStart + kHour}},
        {"the reply gap comes before the count",
         {{"actions", Json::array({{{"at", kStart - 1}, {"kind", "send"}}})}, {"nextReplyAt", kStart + kMinute}},
         rulesFrom(Json{{"repliesPerHour", 0}}),
         {false, "next reply not before 3:08 PM", kStart + kMinute}},
        {"a limit of none per hour",
         {{"actions", Json::array({{{"at", kStart - 5}, {"kind", "send"}}})}},
         rulesFrom(Json{{"repliesPerHour", 0}}),
         {false, "1 replies in the last hour (at most 0)", kStart - 5 + kHour}},
        {"a day's replies",
         {{"actions", Json::array({{{"at", kStart - 5 * kHour}, {"kind", "send"}}, {{"at", kStart - 2 * kHour}, {"kind", "send"}}})}},
         rulesFrom(Json{{"repliesPerDay", 2}}),
         {false, "2 replies in the last day (at most 2)", kStart - 5 * kHour + kDay}},
        {"a fractional limit is written as it is",
         {{"actions", Json::array({{{"at", kStart - 5}, {"kind", "send"}}, {{"at", kStart - 4}, {"kind", "send"}}})}},
         rulesFrom(Json{{"repliesPerHour", 1.5}}),
         {false, "2 replies in the last hour (at most 1.5)", kStart - 5 + kHour}},
        {"other kinds are not replies",
         {{"actions", Json::array({{{"at", kStart - 5}, {"kind", "open"}}, {{"at", kStart - 4}, {"kind", "update"}}})}},
         rulesFrom(Json{{"repliesPerHour", 1}}),
         kAllowed},
        {"an ended lockout and an old reply gap",
         {{"lockout", {{"until", kStart}, {"reason", ""}}}, {"nextReplyAt", kStart}},
         {},
         kAllowed},
    };
    for (const auto& c : cases) {
        writeLedger(c.ledger);
        EXPECT_EQ(mayReply(clockNow, file, c.rules), c.expected) << c.name;
    }
}

TEST_F(PaceLedger, ASendSetsTheNextReplyWithinTheGap) {
    // Both ends of the default gap are allowed, 60 and 180 seconds. Twenty draws with a fixed seed
    // check the range without depending on single values.
    for (int i = 0; i < 20; ++i) {
        at(kStart + i * kHour);
        note(clockNow, file, PaceAction::send, gaps);
        const auto next = _read(file).nextReplyAt - (kStart + i * kHour);
        EXPECT_GE(next, 60'000);
        EXPECT_LE(next, 180'000);
    }
    at(kStart + 30 * kHour);
    // With both ends equal the draw is fixed: 0.0005 seconds is 0.5 ms, so the result can be
    // checked exactly.
    note(clockNow, file, PaceAction::send, gaps, rulesFrom(Json{{"replyGapSeconds", {0.0005, 0.0005}}}));
    EXPECT_EQ(_read(file).nextReplyAt, kStart + 30 * kHour + 1);  // half a millisecond rounds away from zero
    const auto before = _read(file).nextReplyAt;
    // Another kind of action must leave the reply time alone, or opening a page would move the
    // next reply.
    note(clockNow, file, PaceAction::open, gaps);
    EXPECT_EQ(_read(file).nextReplyAt, before);
}

TEST_F(PaceLedger, LockoutsLastLongerWhenTheyRepeat) {
    const Lockout first = lockout(clockNow, file, "Slow down");
    EXPECT_EQ(first, (Lockout{kStart + 24 * kHour, "Slow down", kStart, false}));
    EXPECT_EQ(currentLockout(clockNow, file), first);
    // Room is 0 during a lockout although no action has been noted.
    EXPECT_EQ(room(clockNow, file, {}), 0);
    // One asked for while a lockout runs returns it and records no warning.
    at(kStart + kHour);
    // The running lockout comes back with its old reason and end, so repeated warnings neither
    // extend it nor make the next one a repeat.
    EXPECT_EQ(lockout(clockNow, file, "again"), first);
    EXPECT_EQ(_read(file).warnings, std::vector<std::int64_t>{kStart});
    // The first lockout ended after 24 hours, so this warning is a new one. The earlier one is 25
    // hours old, within 7 days, which makes this a repeat of 72 hours. The reason is cut from 301
    // to 300 characters.
    at(kStart + 25 * kHour);
    EXPECT_EQ(currentLockout(clockNow, file), std::nullopt);
    const Lockout second = lockout(clockNow, file, std::string(301, 'r'));
    EXPECT_EQ(second, (Lockout{kStart + 25 * kHour + 72 * kHour, std::string(300, 'r'), kStart + 25 * kHour, true}));
    // Past the repeat window a warning counts as a first one again.
    at(kStart + 25 * kHour + 8 * kDay);
    // The second lockout ended 72 hours after it began and its warning is now 8 days old, so the
    // count starts over.
    EXPECT_FALSE(lockout(clockNow, file, "x").repeat);
    // With a window of 0 days no earlier warning counts as recent, and half an hour shows that
    // fractions of hours are kept.
    const auto fractional = rulesFrom(Json{{"lockoutHours", 0.5}, {"repeatWithinDays", 0}});
    at(kStart + 40 * kDay);
    EXPECT_EQ(lockout(clockNow, file, "y", fractional).until, kStart + 40 * kDay + 30 * kMinute);
}

TEST_F(PaceLedger, WritingPrunesOldEntriesAndReadingDoesNot) {
    // The entries sit on the edge of what is kept: an action exactly one day old is dropped and
    // one a millisecond younger stays. For warnings the edge is 31 days, which is 2,678,400,000
    // ms.
    writeLedger({{"actions", Json::array({{{"at", kStart - kDay}, {"kind", "send"}}, {{"at", kStart - kDay + 1}, {"kind", "open"}}})},
                 {"warnings", {kStart - 2'678'400'000, kStart - 2'678'400'000 + 1}},
                 {"lockout", {{"until", 5}, {"reason", "old"}, {"at", 1}, {"repeat", true}}}});
    // Reading returns the old entry too; the note below removes it because it writes the file.
    EXPECT_EQ(_read(file).actions.size(), 2u);
    note(clockNow, file, PaceAction::offer, gaps);
    const Ledger after = _read(file);
    EXPECT_EQ(after.actions, (std::vector<PaceActionAt>{{kStart - kDay + 1, PaceAction::open}, {kStart, PaceAction::offer}}));
    EXPECT_EQ(after.warnings, std::vector<std::int64_t>{kStart - 2'678'400'000 + 1});
    // A lockout that ended long ago is kept when the file is written. Readers compare its end with
    // the clock instead of relying on its absence.
    EXPECT_EQ(after.lockout, (Lockout{5, "old", 1, true}));
    // The whole text is compared, so key order, two-space indent and the final line end are part
    // of what is kept. The input had no nextReplyAt, and it is written as 0.
    EXPECT_EQ(readTextFile(file),
              "{\n  \"actions\": [\n    {\n      \"at\": " + std::to_string(kStart - kDay + 1) +
                  ",\n      \"kind\": \"open\"\n    },\n    {\n      \"at\": " + std::to_string(kStart) +
                  ",\n      \"kind\": \"offer\"\n    }\n  ],\n  \"lockout\": {\n    \"until\": 5,\n    \"reason\": \"old\",\n"
                  "    \"at\": 1,\n    \"repeat\": true\n  },\n  \"warnings\": [\n    " +
                  std::to_string(kStart - 2'678'400'000 + 1) + "\n  ],\n  \"nextReplyAt\": 0\n}\n");
}

TEST_F(PaceLedger, ReadingRules) {
    const Ledger empty{};
    struct Case {
        const char* name;
        std::string text;
        Ledger expected;
    };
    // There are two grades of bad input. A list of the wrong type, or a lockout whose reason or
    // time has the wrong type, empties the whole ledger; the nextReplyAt of 9 is there to show
    // that nothing else survives. Bad single entries are just skipped, fractions are cut (7.9
    // becomes 7) and an unknown kind counts as open. A lockout without a number for until is
    // dropped before its reason is looked at, so the 4 in the last case is kept.
    const std::vector<Case> cases{
        {"actions as an object", R"({"actions": {}, "nextReplyAt": 9})", empty},
        {"warnings as a text", R"({"warnings": "x", "nextReplyAt": 9})", empty},
        {"a lockout reason of another type", R"({"lockout": {"until": 5, "reason": 3}, "nextReplyAt": 9})", empty},
        {"a lockout time of another type", R"({"lockout": {"until": 5, "at": "1"}, "nextReplyAt": 9})", empty},
        {"not JSON", "{", empty},
        {"not an object", "[1]", empty},
        {"entries read leniently",
         R"({"actions": [{"at": 5}, 3, {"at": "6"}, {"at": 7.9, "kind": "send"}, {"at": 8, "kind": "nope"}],
             "lockout": {"until": 10.5, "repeat": "yes"}, "warnings": [1, "2", 3.7], "nextReplyAt": "9"})",
         Ledger{{{5, PaceAction::open}, {7, PaceAction::send}, {8, PaceAction::open}}, Lockout{10, "", 0, false}, {1, 3}, 0}},
        {"a lockout without a number until is none", R"({"lockout": {"reason": 3}, "nextReplyAt": 4})", Ledger{{}, {}, {}, 4}},
    };
    for (const auto& c : cases) {
        writeFile(file, c.text);
        EXPECT_EQ(_read(file), c.expected) << c.name;
    }
}

TEST_F(PaceLedger, RulesFromSettings) {
    const PaceRules defaults{};
    EXPECT_EQ(rulesFrom(std::nullopt), defaults);
    // A pair given the wrong way round is put in order, so the draw has a valid range.
    EXPECT_EQ(rulesFrom(Json{{"replyGapSeconds", {200, 30}}}).replyGapSeconds, (std::pair<double, double>{30, 200}));
    // A list that is too short, a negative number, a text or settings that are no object leave the
    // defaults in place without an exception.
    for (const Json& kept : {Json{{"replyGapSeconds", {30}}}, Json{{"replyGapSeconds", {-1, 30}}}, Json{{"repliesPerHour", -1}},
                             Json{{"repliesPerHour", "5"}}, Json::array()})
        EXPECT_EQ(rulesFrom(kept), defaults) << kept.dump();
    // Zero is a real limit meaning none, so it must not be treated like a missing value.
    EXPECT_EQ(rulesFrom(Json{{"repliesPerHour", 0}}).repliesPerHour, 0);
    // Whole numbers are written without a decimal point even where the rule may hold a fraction,
    // and the order of the keys is fixed.
    EXPECT_EQ(defaults.toJson().dump(),
              R"({"repliesPerHour":15,"repliesPerDay":100,"replyGapSeconds":[60,180],"actionsPerHour":60,)"
              R"("lockoutHours":24,"repeatLockoutHours":72,"repeatWithinDays":7})");
    EXPECT_EQ(rulesFrom(Json{{"lockoutHours", 1.5}}).toJson()["lockoutHours"], Json(1.5));
}

TEST_F(PaceLedger, ClockText) {
    // The weekday is added when the moment is not on the clock's local date. The whole date
    // counts, not day and month alone: 4 March 2024 gets "Mon" although the clock stands on 4
    // March 2025. Hour 0 and hour 12 are both written as 12.
    const std::vector<std::pair<LocalTime, std::string>> cases{
        {{2025, 3, 4, 0, 5, 0, 0}, "12:05 AM"},    {{2025, 3, 4, 12, 0, 0, 0}, "12:00 PM"},
        {{2025, 3, 4, 15, 7, 0, 0}, "3:07 PM"},    {{2025, 3, 4, 23, 59, 0, 0}, "11:59 PM"},
        {{2025, 3, 3, 13, 40, 0, 0}, "Mon 1:40 PM"}, {{2025, 3, 5, 9, 30, 0, 0}, "Wed 9:30 AM"},
        {{2024, 3, 4, 9, 30, 0, 0}, "Mon 9:30 AM"},  {{2025, 3, 2, 1, 0, 0, 0}, "Sun 1:00 AM"},
        {{2025, 7, 1, 8, 1, 0, 0}, "Tue 8:01 AM"},   // summer time in the test zone
    };
    for (const auto& [local, text] : cases) EXPECT_EQ(clock(clockNow, toMillis(fromLocal(local))), text) << text;
}

// A seeded run of notes, lockouts and time steps, each read back from the file, against a
// plain model of what the ledger must hold.
TEST_F(PaceLedger, ARandomRunReadsBackWhatWasNoted) {
    // The choices and the reply gaps come from separate generators, so a change in how many
    // numbers note draws would not alter the steps of this run.
    std::mt19937 random(20251215);
    gaps.seed(3);
    std::vector<PaceActionAt> actions;
    std::vector<std::int64_t> warnings;
    std::optional<Lockout> lock;
    std::int64_t now = kStart;
    for (int i = 0; i < 300; ++i) {
        // A step may be zero, so two entries can share a moment.
        now += std::uniform_int_distribution<std::int64_t>(0, 3 * kHour)(random);
        at(now);
        // 0 to 6 notes an action, 7 and 8 ask for a lockout, and 9 compares the answers with the
        // model.
        const int choice = std::uniform_int_distribution<int>(0, 9)(random);
        bool wrote = true;
        if (choice < 7) {
            // The remainder turns 0 to 6 into 0, 1, 2, 3, 0, 1, 2, so all four kinds occur.
            const auto kind = static_cast<PaceAction>(choice % 4);
            note(clockNow, file, kind, gaps);
            actions.push_back({now, kind});
        } else if (choice < 9) {
            const auto given = lockout(clockNow, file, "warned " + std::to_string(i));
            // While a lockout runs the call changes nothing, and the model must not change either.
            wrote = !lock || now >= lock->until;
            if (wrote) {
                bool repeat = false;
                // Looked up before the new warning is added, since it would otherwise count as its
                // own predecessor.
                for (auto w : warnings) repeat = repeat || now - w < 7 * kDay;
                warnings.push_back(now);
                lock = Lockout{now + (repeat ? 72 : 24) * kHour, "warned " + std::to_string(i), now, repeat};
            }
            EXPECT_EQ(given, *lock);
        } else {
            std::int64_t inHour = 0;
            for (const auto& a : actions) inHour += now - a.at < kHour ? 1 : 0;
            const bool locked = lock && now < lock->until;
            // The model may still hold actions older than an hour, so they are filtered by age
            // here and not by what was pruned.
            EXPECT_EQ(room(clockNow, file, {}), locked ? 0 : std::max<std::int64_t>(0, 60 - inHour));
            EXPECT_EQ(mayAct(clockNow, file).ok, !locked && inHour < 60);
            continue;
        }
        // The ledger drops old entries just when it writes. Pruning the model after a call that
        // wrote nothing would put it ahead of the file.
        if (wrote) {
            std::erase_if(actions, [now](const PaceActionAt& a) { return now - a.at >= kDay; });
            std::erase_if(warnings, [now](std::int64_t w) { return now - w >= 31 * kDay; });
        }
        const Ledger read = _read(file);
        // ASSERT ends the run at the first difference, as later steps would repeat it. nextReplyAt
        // is left out because it depends on a random draw.
        ASSERT_EQ(read.actions, actions) << i;
        ASSERT_EQ(read.warnings, warnings) << i;
        ASSERT_EQ(read.lockout, lock) << i;
    }
}

}  // namespace pace_ledger_test
}  // namespace velka::browser::pace
