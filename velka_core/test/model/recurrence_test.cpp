/*
 * Checks the rules that decide when a recurring task runs: reading schedules from JSON, testing
 * whether a run is due, finding the next run and the stop time, and putting a recurrence into
 * words. The helpers build interval schedules, which count seconds from the last run, and timed
 * ones, which have a time of day and count local days. Due and next-run tests hand in their own
 * instants, so the current time does not matter, but the timed cases do depend on the London time
 * zone. The last test compares DuePass, which serves many tasks at one instant, with isDue.
 */
#include "model/recurrence.hpp"

#include "model/due_pass.hpp"

#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

// The test runner sets TZ=Europe/London: GMT in winter, BST (UTC+1) from 29 March 2026
// 01:00 UTC to 25 October 2026 01:00 UTC.
namespace velka {
namespace recurrence_test {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// The text must be one that parseIso can read, as the result is dereferenced without a check.
// Texts meant to be unreadable go to the functions under test as plain strings instead.
Instant utc(const char* text) { return *parseIso(text); }

// Leaves at empty, which makes this an interval schedule: it runs a span of time after the last
// run, with no fixed time of day. Setting until on such a schedule has no effect on stop times or
// sentences.
Schedule interval(std::string id, std::int64_t every, RecurrenceUnit unit) {
    Schedule s;
    s.id = std::move(id);
    s.every = every;
    s.unit = unit;
    return s;
}

// A time of day turns the same record into a timed schedule. The text is stored as given, even if
// it is no valid time; several tests rely on that to build unreadable schedules.
Schedule timed(std::string id, std::string at, std::int64_t every = 1, RecurrenceUnit unit = RecurrenceUnit::days) {
    Schedule s = interval(std::move(id), every, unit);
    s.at = std::move(at);
    return s;
}

Recurrence enabled(std::vector<Schedule> schedules, std::int64_t jitter = 0, std::int64_t grace = 15) {
    Recurrence r;
    r.enabled = true;
    r.schedules = std::move(schedules);
    r.jitterMinutes = jitter;
    r.graceMinutes = grace;
    return r;
}

bool isBase36(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

// ---- units and times of day ----

TEST(RecurrenceUnits, ParseOnlyExactNamesOfTexts) {
    struct Case {
        Json value;
        std::optional<RecurrenceUnit> expected;
    };
    // A match needs the exact lower-case plural name in a JSON text. Numbers, null or an array
    // holding a valid name give nullopt rather than an error.
    const std::vector<Case> cases{
        {"seconds", RecurrenceUnit::seconds}, {"minutes", RecurrenceUnit::minutes},
        {"hours", RecurrenceUnit::hours},     {"days", RecurrenceUnit::days},
        {"weeks", RecurrenceUnit::weeks},     {"months", RecurrenceUnit::months},
        {"Hours", std::nullopt},              {"hour", std::nullopt},
        {" days", std::nullopt},              {"fortnights", std::nullopt},
        {3, std::nullopt},                    {nullptr, std::nullopt},
        {Json::array({"days"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tryParseRecurrenceUnit(c.value), c.expected) << c.value.dump();
}

TEST(RecurrenceUnits, TableOfLabelsAndSeconds) {
    const std::vector<UnitInfo> expected{
        {RecurrenceUnit::seconds, "seconds", 1},      {RecurrenceUnit::minutes, "minutes", 60},
        {RecurrenceUnit::hours, "hours", 3600},       {RecurrenceUnit::days, "days", 86400},
        {RecurrenceUnit::weeks, "weeks", 604800},     {RecurrenceUnit::months, "months (30 days)", 2592000},
    };
    // The comparison covers the order of the rows too, so a reordered table fails here. A month
    // counts as 30 days, 30 * 86400 = 2592000 seconds, and its label says so while nameOf keeps
    // the plain name.
    EXPECT_EQ(unitInfos(), expected);
    for (const auto& row : expected) EXPECT_EQ(unitInfo(row.unit), row);
    EXPECT_EQ(nameOf(RecurrenceUnit::months), "months");
}

TEST(MinutesOfDay, AcceptsOnlyHoursAndMinutesOfOneDay) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    // The result is hours * 60 + minutes, so 7:05 gives 7 * 60 + 5 = 425. White space around the
    // time is dropped, the hour may have one or two digits and the minutes need two. U+0667 is an
    // Arabic-Indic seven, which is refused because just ASCII digits count.
    const std::vector<Case> cases{
        {"0:00", 0},        {"9:00", 540},          {"09:00", 540},       {"7:05", 425},
        {" 7:05 ", 425},    {"\t07:05\n", 425},     {"23:59", 1439},      {"24:00", std::nullopt},
        {"12:60", std::nullopt}, {"7:5", std::nullopt}, {"07:05 pm", std::nullopt}, {"", std::nullopt},
        {"007:05", std::nullopt}, {"07:055", std::nullopt}, {"07-05", std::nullopt}, {"\u0667:05", std::nullopt},
        {"7:05\n8:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(minutesOfDay(c.text), c.expected) << c.text;
}

TEST(IntervalSeconds, EveryTimesUnitWithAFloorOfFiveAndNoOverflow) {
    struct Case {
        std::int64_t every;
        RecurrenceUnit unit;
        std::int64_t expected;
    };
    // A count below 1 acts as 1, and a result below 5 seconds is raised to 5: 0 minutes gives 60,
    // 4 seconds gives 5. A product too large for 64 bits, such as 10^18 weeks, becomes the largest
    // value instead of wrapping to a wrong span.
    const std::vector<Case> cases{
        {1, RecurrenceUnit::seconds, 5},
        {4, RecurrenceUnit::seconds, 5},
        {7, RecurrenceUnit::seconds, 7},
        {0, RecurrenceUnit::minutes, 60},
        {-3, RecurrenceUnit::hours, 3600},
        {15, RecurrenceUnit::minutes, 900},
        {2, RecurrenceUnit::weeks, 1209600},
        {1, RecurrenceUnit::months, 2592000},
        {1000000000000000000, RecurrenceUnit::weeks, kMax},
        {kMax, RecurrenceUnit::seconds, kMax},
        {std::numeric_limits<std::int64_t>::min(), RecurrenceUnit::days, 86400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intervalSeconds(interval("s", c.every, c.unit)), c.expected) << c.every << " " << nameOf(c.unit);
}

// ---- records and their JSON ----

TEST(NewSchedule, IntervalOrDailyWithAnIdFromTheClock) {
    ManualClock clock(utc("2026-01-05T09:00:00Z"));  // 1767603600000 ms = "mk0xjmo0" in base 36
    Schedule plain = newSchedule("", clock);
    EXPECT_EQ(plain.every, 15);
    EXPECT_EQ(plain.unit, RecurrenceUnit::minutes);
    EXPECT_EQ(plain.at, "");
    EXPECT_EQ(plain.until, std::nullopt);
    // The letter s, eight base-36 digits of the clock's milliseconds and five random characters.
    // Eight digits are enough until 36^8 ms after 1970, which falls in 2059.
    ASSERT_EQ(plain.id.size(), 1 + 8 + 5);
    EXPECT_EQ(plain.id.substr(0, 9), "smk0xjmo0");
    EXPECT_TRUE(isBase36(plain.id.substr(9)));

    Schedule daily = newSchedule("09:00", clock);
    EXPECT_EQ(daily.every, 1);
    EXPECT_EQ(daily.unit, RecurrenceUnit::days);
    EXPECT_EQ(daily.at, "09:00");
    EXPECT_EQ(daily.until, std::nullopt);
    EXPECT_EQ(daily.id.substr(0, 9), "smk0xjmo0");

    // The random tail tells apart schedules made in the same millisecond.
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) ids.insert(newSchedule("", clock).id);
    // Five base-36 characters give 36^5, about 60 million, tails, so a repeat among 50 is rare but
    // possible. The bound leaves room for it and still fails if the tail were constant, because
    // the clock stands still here.
    EXPECT_GT(ids.size(), 45u);
}

TEST(DefaultRecurrence, DisabledWithOneFreshIntervalSchedule) {
    ManualClock clock(utc("2026-01-05T09:00:00Z"));
    // Comes with one schedule ready to be switched on, unlike a plain Recurrence{}, whose list is
    // empty. Both are disabled and have a grace of 15 minutes.
    Recurrence r = defaultRecurrence(clock);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.jitterMinutes, 0);
    EXPECT_EQ(r.graceMinutes, 15);
    ASSERT_EQ(r.schedules.size(), 1u);
    EXPECT_EQ(r.schedules[0].every, 15);
    EXPECT_EQ(r.schedules[0].unit, RecurrenceUnit::minutes);
    EXPECT_EQ(r.schedules[0].at, "");
    EXPECT_EQ(r.schedules[0].id.substr(0, 9), "smk0xjmo0");
}

TEST(ScheduleJson, KeysInOrderAtAlwaysUntilOnlyWhenSet) {
    Schedule s = interval("s1", 15, RecurrenceUnit::minutes);
    EXPECT_EQ(dumpCompact(s.toJson()), R"({"id":"s1","every":15,"unit":"minutes","at":""})");
    // An empty until is written the same as a missing one, while an empty at keeps its key.
    s.until = "";
    EXPECT_EQ(dumpCompact(s.toJson()), R"({"id":"s1","every":15,"unit":"minutes","at":""})");
    Schedule t = timed("s2", "9:00", 2, RecurrenceUnit::weeks);
    t.until = "17:30";
    EXPECT_EQ(dumpCompact(t.toJson()), R"({"id":"s2","every":2,"unit":"weeks","at":"9:00","until":"17:30"})");
}

TEST(RecurrenceJson, AllKeysAlwaysWritten) {
    Recurrence r = enabled({timed("a", "09:00")}, 5, 20);
    EXPECT_EQ(dumpCompact(r.toJson()),
              R"({"enabled":true,"schedules":[{"id":"a","every":1,"unit":"days","at":"09:00"}],)"
              R"("jitterMinutes":5,"graceMinutes":20})");
    EXPECT_EQ(dumpCompact(Recurrence{}.toJson()),
              R"({"enabled":false,"schedules":[],"jitterMinutes":0,"graceMinutes":15})");
}

TEST(DependencyJson, NullWhenWaitingForNothing) {
    EXPECT_EQ(dumpCompact(defaultDependency.toJson()), R"({"afterTaskId":null,"requiresColumnId":"done"})");
    Dependency d{"t102", "review"};
    EXPECT_EQ(dumpCompact(d.toJson()), R"({"afterTaskId":"t102","requiresColumnId":"review"})");
}

TEST(ScheduleCopyWith, KeepsIdAndTellsNoneFromNotGiven) {
    Schedule s = timed("s1", "09:00");
    s.until = "17:00";
    // For until a patch has three states: not given keeps 17:00, none clears it and a text
    // replaces it. A plain optional could not tell the first two apart.
    Schedule same = s.copyWith({});
    EXPECT_EQ(same, s);

    Schedule moved = s.copyWith({.at = "10:00", .every = 3, .unit = RecurrenceUnit::weeks});
    EXPECT_EQ(moved.id, "s1");
    EXPECT_EQ(moved.at, "10:00");
    EXPECT_EQ(moved.every, 3);
    EXPECT_EQ(moved.unit, RecurrenceUnit::weeks);
    EXPECT_EQ(moved.until, "17:00");

    EXPECT_EQ(s.copyWith({.until = none}).until, std::nullopt);
    EXPECT_EQ(s.copyWith({.until = "18:00"}).until, "18:00");
}

TEST(RecurrenceCopyWith, ReplacesOnlyWhatIsGiven) {
    Recurrence r = enabled({timed("a", "09:00")}, 5, 20);
    EXPECT_EQ(r.copyWith({}), r);
    Recurrence off = r.copyWith({.enabled = false});
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.schedules, r.schedules);
    EXPECT_EQ(off.jitterMinutes, 5);
    // Here 0 and an empty list are values that were given, so they replace the old ones. C++ wants
    // the names in the order in which the patch type declares its fields.
    Recurrence changed = r.copyWith({.graceMinutes = 3, .jitterMinutes = 0, .schedules = std::vector<Schedule>{}});
    EXPECT_TRUE(changed.enabled);
    EXPECT_EQ(changed.graceMinutes, 3);
    EXPECT_EQ(changed.jitterMinutes, 0);
    EXPECT_TRUE(changed.schedules.empty());
}

TEST(DependencyCopyWith, AfterTaskCanBeClearedOrKept) {
    Dependency d{"t102", "review"};
    EXPECT_EQ(d.copyWith({}), d);
    EXPECT_EQ(d.copyWith({.afterTaskId = none}), (Dependency{std::nullopt, "review"}));
    EXPECT_EQ(d.copyWith({.afterTaskId = "t103"}), (Dependency{"t103", "review"}));
    EXPECT_EQ(d.copyWith({.requiresColumnId = "done"}), (Dependency{"t102", "done"}));
}

// ---- reading schedules ----

TEST(ScheduleWholeNumber, IntegersFractionsAndDecimalTexts) {
    struct Case {
        Json value;
        std::optional<std::int64_t> expected;
    };
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. Finite numbers above the
    // 64-bit range are cut to its largest value, as with 1e300, but the text 1e400 is too large
    // even for a double and gives nullopt. A boolean is not taken as 0 or 1.
    const std::vector<Case> cases{
        {7, 7},
        {-2, -2},
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {"2.5", 3},
        {"  12  ", 12},
        {"1e3", 1000},
        {1e300, kMax},
        {Json(18446744073709551615ull), kMax},
        {"1e400", std::nullopt},
        {"Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"", std::nullopt},
        {"twelve", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({3}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scheduleWholeNumber(c.value), c.expected) << c.value.dump();
}

TEST(ToSchedules, ReadsEachObjectWithDefaultsAndNumbersItsIds) {
    ManualClock clock(utc("2026-01-05T09:00:00Z"));
    Json value = parseJson(R"({"schedules": [5, {"every": "2.5", "unit": "hours", "at": "9:00"},
                                {"unit": "fortnights", "every": 0, "until": "25:00"}]})");
    // The 5 is skipped and takes no number, so the first object becomes s0. Its text 2.5 rounds to
    // 3. In the second object the unknown unit falls back to minutes, 0 rises to 1 and the
    // unreadable until is dropped.
    std::vector<Schedule> expected{timed("s0", "9:00", 3, RecurrenceUnit::hours),
                                   interval("s1", 1, RecurrenceUnit::minutes)};
    EXPECT_EQ(toSchedules(value, clock), expected);
}

TEST(ToSchedules, KeepsGivenIdsTimesAndUntil) {
    ManualClock clock(utc("2026-01-05T09:00:00Z"));
    Json value = parseJson(R"({"schedules": [
        {"id": "morning", "every": 2, "unit": "days", "at": " 7:05 ", "until": "17:00"},
        {"id": "", "every": 1e300, "unit": "weeks", "at": 900},
        {"id": 4, "every": -4, "unit": "Days", "at": "7:5", "until": 1700},
        {"every": null, "unit": null, "at": null, "until": null}]})");
    Schedule morning = timed("morning", " 7:05 ", 2, RecurrenceUnit::days);
    morning.until = "17:00";
    // The numbering includes objects with an id of their own: morning uses up 0, so the next one
    // is s1. An empty or non-text id is replaced. A time that is a number or cannot be read
    // becomes an empty at, which makes it an interval schedule, while a readable one keeps its
    // spaces. A null count gives 1 here, not the 15 of the single-rule form.
    std::vector<Schedule> expected{morning, interval("s1", kMax, RecurrenceUnit::weeks),
                                   interval("s2", 1, RecurrenceUnit::minutes),
                                   interval("s3", 1, RecurrenceUnit::minutes)};
    EXPECT_EQ(toSchedules(value, clock), expected);
}

TEST(ToSchedules, OlderSingleRuleFormGivesOneFreshSchedule) {
    ManualClock clock(utc("2026-01-05T09:00:00Z"));
    struct Case {
        Json value;
        std::int64_t every;
        RecurrenceUnit unit;
    };
    // This form applies when schedules is missing, is not a list or holds no object. The every and
    // unit beside it are then read, with 15 and minutes where they are missing or unreadable. A
    // readable count is still rounded and raised to 1: 2.5 gives 3, 0 gives 1.
    const std::vector<Case> cases{
        {parseJson(R"({"every": 2, "unit": "hours"})"), 2, RecurrenceUnit::hours},
        {Json::object(), 15, RecurrenceUnit::minutes},
        {Json::array({1, 2}), 15, RecurrenceUnit::minutes},
        {"every 2 hours", 15, RecurrenceUnit::minutes},
        {nullptr, 15, RecurrenceUnit::minutes},
        {parseJson(R"({"every": "2.5", "unit": "Hours"})"), 3, RecurrenceUnit::minutes},
        {parseJson(R"({"every": 0, "unit": "days"})"), 1, RecurrenceUnit::days},
        {parseJson(R"({"every": "soon", "unit": 3})"), 15, RecurrenceUnit::minutes},
        {parseJson(R"({"schedules": [], "every": 4, "unit": "weeks"})"), 4, RecurrenceUnit::weeks},
        {parseJson(R"({"schedules": [1, "x", null], "every": 6})"), 6, RecurrenceUnit::minutes},
        {parseJson(R"({"schedules": {"id": "a"}, "every": 6})"), 6, RecurrenceUnit::minutes},
    };
    for (const auto& c : cases) {
        auto schedules = toSchedules(c.value, clock);
        ASSERT_EQ(schedules.size(), 1u) << c.value.dump();
        EXPECT_EQ(schedules[0].every, c.every) << c.value.dump();
        EXPECT_EQ(schedules[0].unit, c.unit) << c.value.dump();
        EXPECT_EQ(schedules[0].at, "") << c.value.dump();
        EXPECT_EQ(schedules[0].until, std::nullopt) << c.value.dump();
        EXPECT_EQ(schedules[0].id.substr(0, 9), "smk0xjmo0") << c.value.dump();
    }
}

TEST(ToSchedules, WhatIsWrittenReadsBackTheSame) {
    Schedule a = timed("a", "09:00", 2, RecurrenceUnit::weeks);
    a.until = "17:00";
    Recurrence r = enabled({a, interval("b", 30, RecurrenceUnit::seconds)});
    // Needs no ManualClock, since both schedules carry ids and no fresh one has to be made.
    EXPECT_EQ(toSchedules(r.toJson()), r.schedules);
}

TEST(RunsAtSetTimes, EnabledWithATimedSchedule) {
    EXPECT_TRUE(runsAtSetTimes(enabled({interval("a", 1, RecurrenceUnit::hours), timed("b", "09:00")})));
    EXPECT_FALSE(runsAtSetTimes(enabled({interval("a", 1, RecurrenceUnit::hours)})));
    EXPECT_FALSE(runsAtSetTimes(enabled({})));
    Recurrence off = enabled({timed("b", "09:00")});
    off.enabled = false;
    EXPECT_FALSE(runsAtSetTimes(off));
}

// ---- jitter ----

TEST(Jitter, HashOfTheDayKeyCountsMonthsFromZero) {
    Schedule s1 = timed("s1", "09:00");
    struct Case {
        std::int64_t jitter;
        const char* now;
        std::int64_t expected;
    };
    // The shift follows from the task id, schedule id and local date and lies between minus and
    // plus the jitter. It stays the same through a day, so a slot cannot drift between two checks.
    // The jitter counts as its absolute value capped at 30, also for the smallest 64-bit number,
    // whose absolute value does not fit the type. The expected numbers pin the hash: another one
    // would move the slots of existing tasks.
    const std::vector<Case> cases{
        {10, "2026-01-05T12:00:00Z", 10},   // key t101:s1:2026-0-5
        {10, "2026-02-05T12:00:00Z", 9},    // key t101:s1:2026-1-5
        {10, "2026-03-30T12:00:00Z", -10},  // key t101:s1:2026-2-30
        {-10, "2026-01-05T12:00:00Z", 10},  // its absolute value counts
        {5, "2026-01-05T12:00:00Z", -2},
        {30, "2026-01-05T12:00:00Z", 6},
        {45, "2026-01-05T12:00:00Z", 6},    // capped at 30
        {std::numeric_limits<std::int64_t>::min(), "2026-01-05T12:00:00Z", 6},
        {0, "2026-01-05T12:00:00Z", 0},
        {10, "2026-01-05T00:00:00Z", 10},   // the same all day
        {10, "2026-01-05T23:59:59Z", 10},
        {10, "2026-03-29T23:30:00Z", -10},  // 00:30 BST on 30 March: the local date counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(jitterFor(enabled({s1}, c.jitter), s1, "t101", utc(c.now)), c.expected) << c.jitter << " " << c.now;
}

// ---- due test ----

TEST(IsDue, IntervalScheduleCountsFromTheLastRunWithAFiveSecondFloor) {
    Recurrence everySecond = enabled({interval("a", 1, RecurrenceUnit::seconds)});
    const std::optional<std::string> last = "2026-01-05T09:00:00.000Z";
    EXPECT_FALSE(isDue(everySecond, last, utc("2026-01-05T09:00:01Z"), "t1"));
    EXPECT_FALSE(isDue(everySecond, last, utc("2026-01-05T09:00:04.999Z"), "t1"));
    EXPECT_TRUE(isDue(everySecond, last, utc("2026-01-05T09:00:05Z"), "t1"));

    Recurrence quarter = enabled({interval("a", 15, RecurrenceUnit::minutes)});
    EXPECT_FALSE(isDue(quarter, last, utc("2026-01-05T09:14:59.999Z"), "t1"));
    EXPECT_TRUE(isDue(quarter, last, utc("2026-01-05T09:15:00Z"), "t1"));
    // Never ran, or a last run that cannot be read: due at once.
    for (std::optional<std::string> never : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("yesterday")})
        EXPECT_TRUE(isDue(quarter, never, utc("2026-01-05T09:01:00Z"), "t1"));

    Recurrence off = quarter;
    off.enabled = false;
    EXPECT_FALSE(isDue(off, std::nullopt, utc("2026-01-05T09:01:00Z"), "t1"));
}

TEST(IsDue, TimedScheduleWithinItsGraceOnly) {
    Recurrence r = enabled({timed("a", "09:00")});
    struct Case {
        const char* now;
        std::optional<std::string> last;
        bool expected;
    };
    // A slot is due from its exact time up to and including the end of the grace, here 09:00:00 to
    // 09:15:00, provided the last run lies before the slot. Without that condition a check a few
    // minutes later would start the task again. An unreadable last run is treated as none.
    const std::vector<Case> cases{
        {"2026-01-05T09:00:00Z", std::nullopt, true},
        {"2026-01-05T09:15:00Z", std::nullopt, true},
        {"2026-01-05T08:59:00Z", std::nullopt, false},
        {"2026-01-05T08:59:59.999Z", std::nullopt, false},
        {"2026-01-05T09:15:00.001Z", std::nullopt, false},
        {"2026-01-05T09:05:00Z", "2026-01-05T09:01:00.000Z", false},  // ran after today's slot
        {"2026-01-05T09:05:00Z", "2026-01-05T09:00:00.000Z", false},  // ran at the slot itself
        {"2026-01-05T09:05:00Z", "2026-01-04T09:01:00.000Z", true},   // ran the day before
        {"2026-01-05T09:05:00Z", "2026-01-05T08:59:00.000Z", true},   // ran before the slot
        {"2026-01-05T09:05:00Z", "garbage", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isDue(r, c.last, utc(c.now), "t1"), c.expected) << c.now;
}

TEST(IsDue, GraceIsClampedToOneToThirtyMinutes) {
    struct Case {
        std::int64_t grace;
        const char* now;
        bool expected;
    };
    // A grace of 40 acts as 30, so 09:30:00 is the last due instant; 0 and -5 act as 1, which
    // still leaves a minute in which a check can notice the slot.
    const std::vector<Case> cases{
        {40, "2026-01-05T09:30:00Z", true},     {40, "2026-01-05T09:30:00.001Z", false},
        {0, "2026-01-05T09:01:00Z", true},      {0, "2026-01-05T09:01:00.001Z", false},
        {-5, "2026-01-05T09:01:00Z", true},     {5, "2026-01-05T09:05:00Z", true},
        {5, "2026-01-05T09:05:01Z", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDue(enabled({timed("a", "09:00")}, 0, c.grace), std::nullopt, utc(c.now), "t1"), c.expected)
            << c.grace << " " << c.now;
}

TEST(IsDue, JitterMovesTheSlot) {
    // Task t101, schedule s1, 5 January 2026: jitter 10 gives +10, so 09:00 becomes 09:10.
    Recurrence r = enabled({timed("s1", "09:00")}, 10);
    EXPECT_FALSE(isDue(r, std::nullopt, utc("2026-01-05T09:09:59.999Z"), "t101"));
    EXPECT_TRUE(isDue(r, std::nullopt, utc("2026-01-05T09:10:00Z"), "t101"));
    // The grace counts from the moved slot: 09:10 plus 15 minutes ends at 09:25.
    EXPECT_TRUE(isDue(r, std::nullopt, utc("2026-01-05T09:25:00Z"), "t101"));
    EXPECT_FALSE(isDue(r, std::nullopt, utc("2026-01-05T09:25:00.001Z"), "t101"));
    EXPECT_FALSE(isDue(r, "2026-01-05T09:10:00Z", utc("2026-01-05T09:12:00Z"), "t101"));
    // A run at 09:09 is after the written 09:00 but before the moved 09:10, so it does not use up
    // today's slot.
    EXPECT_TRUE(isDue(r, "2026-01-05T09:09:00Z", utc("2026-01-05T09:12:00Z"), "t101"));
}

TEST(IsDue, NegativeJitterCanMoveTheSlotIntoTheDayBefore) {
    // 30 March 2026 (key t101:s1:2026-2-30) gives -10: the 00:05 slot is 23:55 BST on 29 March.
    Recurrence r = enabled({timed("s1", "00:05")}, 10);
    // The local date is already 30 March and the slot lies five minutes back, within the grace of
    // 15. In the check below, the last run at 23:56 BST comes after the slot and so blocks a
    // second one.
    EXPECT_TRUE(isDue(r, std::nullopt, utc("2026-03-29T23:00:00Z"), "t101"));       // 00:00 BST
    EXPECT_FALSE(isDue(r, "2026-03-29T22:56:00Z", utc("2026-03-29T23:00:00Z"), "t101"));
}

TEST(IsDue, DaysBetweenRunsCountLocalMidnights) {
    Recurrence everyTwoDays = enabled({timed("a", "09:00", 2, RecurrenceUnit::days)});
    struct Case {
        const char* last;
        const char* now;
        bool expected;
    };
    // The gap is the number of local midnights between the last run and now. From 23:59 on 5
    // January to 09:05 on 7 January it is two, though just 33 hours passed; from 28 to 30 March it
    // is two in 47 hours. Dividing the elapsed seconds by 86400 would give 1 in both cases.
    const std::vector<Case> cases{
        {"2026-01-05T09:00:00Z", "2026-01-06T09:05:00Z", false},
        {"2026-01-05T09:00:00Z", "2026-01-07T09:05:00Z", true},
        {"2026-01-05T23:59:00Z", "2026-01-07T09:05:00Z", true},   // midnights, not 48 hours
        // Across the change to summer time: the day of 29 March has 23 hours.
        {"2026-03-28T09:00:00Z", "2026-03-29T08:05:00Z", false},  // 09:05 BST, one day later
        {"2026-03-28T09:00:00Z", "2026-03-30T08:05:00Z", true},   // 09:05 BST, two days later
        // Back to winter time: 25 October has 25 hours.
        {"2026-10-24T08:00:00Z", "2026-10-26T09:05:00Z", true},
        {"2026-10-24T08:00:00Z", "2026-10-25T09:05:00Z", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDue(everyTwoDays, c.last, utc(c.now), "t1"), c.expected) << c.now;

    // Hours count as one day each for a schedule at a time of day.
    Recurrence everyThreeHours = enabled({timed("a", "09:00", 3, RecurrenceUnit::hours)});
    // Three hours act as three days here: 7 January is two days on and not due, 8 January is three
    // and due.
    EXPECT_FALSE(isDue(everyThreeHours, "2026-01-05T09:00:00Z", utc("2026-01-07T09:05:00Z"), "t1"));
    EXPECT_TRUE(isDue(everyThreeHours, "2026-01-05T09:00:00Z", utc("2026-01-08T09:05:00Z"), "t1"));
    // Never ran: the day gap does not apply.
    EXPECT_TRUE(isDue(everyThreeHours, std::nullopt, utc("2026-01-05T09:05:00Z"), "t1"));
}

TEST(IsDue, SlotIsLocalWallClockTimeInSummer) {
    Recurrence r = enabled({timed("a", "09:00")});
    EXPECT_TRUE(isDue(r, std::nullopt, utc("2026-03-29T08:05:00Z"), "t1"));   // 09:05 BST
    EXPECT_FALSE(isDue(r, std::nullopt, utc("2026-03-29T09:05:00Z"), "t1"));  // 10:05 BST
    // A last run written in local time without a zone reads as local time.
    EXPECT_TRUE(isDue(r, "2026-07-05T08:30:00", utc("2026-07-05T08:05:00Z"), "t1"));
    EXPECT_FALSE(isDue(r, "2026-07-05T09:01:00", utc("2026-07-05T08:05:00Z"), "t1"));
}

TEST(IsDue, AnyScheduleSufficesAndUnreadableTimesNeverAre) {
    Recurrence r = enabled({timed("a", "25:00"), timed("b", "12:00"), timed("c", "09:00")});
    EXPECT_TRUE(isDue(r, std::nullopt, utc("2026-01-05T09:05:00Z"), "t1"));
    // An at that cannot be read does not turn the schedule into an interval one; a task that never
    // ran would then be due at once.
    EXPECT_FALSE(isDue(enabled({timed("a", "25:00")}), std::nullopt, utc("2026-01-05T09:05:00Z"), "t1"));
    EXPECT_FALSE(isDue(enabled({}), std::nullopt, utc("2026-01-05T09:05:00Z"), "t1"));
}

TEST(IsDue, HugeIntervalsAndFarDatesNeitherOverflowNorFire) {
    // The interval is cut to the 64-bit limit, so neither a century nor the stretch from the far
    // past reaches it. The two extreme dates used here are the ends of the range that ECMAScript
    // dates allow.
    Recurrence huge = enabled({interval("a", 1000000000000000000, RecurrenceUnit::weeks)});
    EXPECT_FALSE(isDue(huge, "2026-01-05T09:00:00Z", utc("2126-01-05T09:00:00Z"), "t1"));
    EXPECT_FALSE(isDue(huge, "-271821-04-20T00:00:00Z", utc("2026-01-05T09:00:00Z"), "t1"));
    Recurrence quarter = enabled({interval("a", 15, RecurrenceUnit::minutes)});
    EXPECT_TRUE(isDue(quarter, "-271821-04-20T00:00:00Z", utc("2026-01-05T09:00:00Z"), "t1"));
    // A last run in the future makes the elapsed time negative, so the task waits.
    EXPECT_FALSE(isDue(quarter, "+275760-09-13T00:00:00Z", utc("2026-01-05T09:00:00Z"), "t1"));
    // A year past any date is no date: the task counts as never run.
    EXPECT_TRUE(isDue(quarter, "+999999-01-01T00:00:00Z", utc("2026-01-05T09:00:00Z"), "t1"));
    // The day gap must not wrap either, so one day after the last run is too soon. Without a last
    // run there is no gap to check and the slot alone decides.
    Recurrence daily = enabled({timed("a", "09:00", kMax, RecurrenceUnit::months)});
    EXPECT_FALSE(isDue(daily, "2026-01-04T09:00:00Z", utc("2026-01-05T09:05:00Z"), "t1"));
    EXPECT_TRUE(isDue(daily, std::nullopt, utc("2026-01-05T09:05:00Z"), "t1"));
}

// ---- next run and stop time ----

TEST(NextRunAt, TimedScheduleTodayTomorrowOrAfterTheDayGap) {
    struct Case {
        Schedule schedule;
        std::optional<std::string> last;
        const char* now;
        const char* expected;
    };
    // At 09:00 sharp the answer depends on the last run: with none it is this very instant, with
    // one at 09:00 it is tomorrow. A run at 07:00 came before today's slot, so 09:00 today still
    // stands. Seven days from 3 January is the 10th, and one week gives the same.
    const std::vector<Case> cases{
        {timed("a", "09:00"), std::nullopt, "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z"},
        {timed("a", "09:00"), std::nullopt, "2026-01-05T10:00:00Z", "2026-01-06T09:00:00Z"},
        {timed("a", "09:00"), std::nullopt, "2026-01-05T09:00:00Z", "2026-01-05T09:00:00Z"},
        {timed("a", "09:00"), "2026-01-05T09:00:00Z", "2026-01-05T09:00:00Z", "2026-01-06T09:00:00Z"},
        {timed("a", "09:00"), "2026-01-05T07:00:00Z", "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z"},
        // Every 7 days, last run two days ago: 09:00 on the fifth day from today.
        {timed("a", "09:00", 7), "2026-01-03T10:00:00Z", "2026-01-05T08:00:00Z", "2026-01-10T09:00:00Z"},
        {timed("a", "09:00", 1, RecurrenceUnit::weeks), "2026-01-03T10:00:00Z", "2026-01-05T08:00:00Z",
         "2026-01-10T09:00:00Z"},
        // The gap already passed: today's time stands.
        {timed("a", "09:00", 2), "2026-01-01T09:00:00Z", "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z"},
        // A day later keeps the wall-clock time across the change to summer time.
        {timed("a", "09:00"), std::nullopt, "2026-03-28T10:00:00Z", "2026-03-29T08:00:00Z"},
        {timed("a", "09:00", 2), "2026-03-28T09:00:00Z", "2026-03-28T10:00:00Z", "2026-03-30T08:00:00Z"},
        // A time the clocks skip is the moment they jump; a repeated time its first occurrence.
        {timed("a", "01:30"), std::nullopt, "2026-03-29T00:30:00Z", "2026-03-29T01:00:00Z"},
        {timed("a", "01:30"), std::nullopt, "2026-03-28T02:00:00Z", "2026-03-29T01:00:00Z"},
        {timed("a", "01:30"), std::nullopt, "2026-10-25T00:00:00Z", "2026-10-25T00:30:00Z"},
        {timed("a", "01:30"), std::nullopt, "2026-10-24T12:00:00Z", "2026-10-25T00:30:00Z"},
    };
    // On 29 March the clocks jump at 01:00 UTC, so the missing 01:30 becomes that instant. On 25
    // October 01:30 comes at 00:30 UTC in BST and again at 01:30 UTC in GMT; the first is
    // expected.
    for (const auto& c : cases)
        EXPECT_EQ(nextRunAt(enabled({c.schedule}), c.last, utc(c.now)), utc(c.expected))
            << c.schedule.at << " " << c.now;
}

TEST(NextRunAt, IntervalScheduleFromTheLastRunButNeverBeforeNow) {
    struct Case {
        Schedule schedule;
        std::optional<std::string> last;
        const char* now;
        const char* expected;
    };
    // The next run is the last run plus the interval, or now if that has passed: 08:00 plus 2
    // hours gives 10:00, while 06:00 plus 2 hours is 08:00 and becomes 09:00. The floor of 5
    // seconds applies as in isDue, so 08:59:58 gives 09:00:03. With no readable last run the
    // answer is now.
    const std::vector<Case> cases{
        {interval("a", 2, RecurrenceUnit::hours), std::nullopt, "2026-01-05T09:00:00Z", "2026-01-05T09:00:00Z"},
        {interval("a", 2, RecurrenceUnit::hours), "bad", "2026-01-05T09:00:00Z", "2026-01-05T09:00:00Z"},
        {interval("a", 2, RecurrenceUnit::hours), "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z",
         "2026-01-05T10:00:00Z"},
        {interval("a", 2, RecurrenceUnit::hours), "2026-01-05T06:00:00Z", "2026-01-05T09:00:00Z",
         "2026-01-05T09:00:00Z"},
        {interval("a", 1, RecurrenceUnit::seconds), "2026-01-05T08:59:58Z", "2026-01-05T09:00:00Z",
         "2026-01-05T09:00:03Z"},
        {interval("a", 0, RecurrenceUnit::days), "2026-01-05T08:00:00Z", "2026-01-05T09:00:00Z",
         "2026-01-06T08:00:00Z"},
        // Interval schedules count real seconds: 24 hours after 00:30 BST is 23:30 GMT.
        {interval("a", 1, RecurrenceUnit::days), "2026-10-24T23:30:00Z", "2026-10-25T09:00:00Z",
         "2026-10-25T23:30:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextRunAt(enabled({c.schedule}), c.last, utc(c.now)), utc(c.expected)) << c.now;
}

TEST(NextRunAt, EarliestOfAllSchedulesOrNone) {
    Recurrence r = enabled({timed("a", "17:00"), timed("b", "bad"), timed("c", "12:00")});
    EXPECT_EQ(nextRunAt(r, std::nullopt, utc("2026-01-05T10:00:00Z")), utc("2026-01-05T12:00:00Z"));
    // At 13:00 the 12:00 slot has moved on to tomorrow, which leaves 17:00 as the earliest. The
    // unreadable schedule adds no candidate and does not spoil the others.
    EXPECT_EQ(nextRunAt(r, std::nullopt, utc("2026-01-05T13:00:00Z")), utc("2026-01-05T17:00:00Z"));
    EXPECT_EQ(nextRunAt(enabled({timed("b", "bad")}), std::nullopt, utc("2026-01-05T10:00:00Z")), std::nullopt);
    EXPECT_EQ(nextRunAt(enabled({}), std::nullopt, utc("2026-01-05T10:00:00Z")), std::nullopt);
    Recurrence off = r;
    off.enabled = false;
    EXPECT_EQ(nextRunAt(off, std::nullopt, utc("2026-01-05T10:00:00Z")), std::nullopt);
}

TEST(NextRunAt, HugeSpansAreCutToAboutACentury) {
    // 36,600 days after the last run.
    EXPECT_EQ(nextRunAt(enabled({interval("a", 1000000000000000000, RecurrenceUnit::weeks)}), "2026-01-05T09:00:00Z",
                        utc("2026-01-05T10:00:00Z")),
              utc("2126-03-22T09:00:00Z"));
    // The same cut applies to the day gap of a timed schedule. The date it reaches lies before the
    // change to summer time, so 09:00 local is 09:00 UTC.
    EXPECT_EQ(nextRunAt(enabled({timed("a", "09:00", kMax, RecurrenceUnit::months)}), "2026-01-05T09:00:00Z",
                        utc("2026-01-05T10:00:00Z")),
              utc("2126-03-22T09:00:00Z"));
}

TEST(StopTimeFor, UntilTodayOrTomorrowForTimedSchedulesOnly) {
    Schedule watch = timed("a", "09:00");
    watch.until = "17:00";
    Schedule untilOnly = interval("b", 1, RecurrenceUnit::hours);
    untilOnly.until = "12:00";
    Schedule later = timed("c", "10:00");
    later.until = "18:30";
    Schedule unreadable = timed("d", "10:00");
    unreadable.until = "noon";

    // The stop time is the next until strictly after now: at 10:00 it is 17:00 today, at 17:00
    // sharp it is already tomorrow's.
    EXPECT_EQ(stopTimeFor(enabled({watch}), utc("2026-01-05T10:00:00Z")), utc("2026-01-05T17:00:00Z"));
    EXPECT_EQ(stopTimeFor(enabled({watch}), utc("2026-01-05T17:00:00Z")), utc("2026-01-06T17:00:00Z"));
    EXPECT_EQ(stopTimeFor(enabled({untilOnly}), utc("2026-01-05T10:00:00Z")), std::nullopt);
    EXPECT_EQ(stopTimeFor(enabled({unreadable, timed("e", "09:00")}), utc("2026-01-05T10:00:00Z")), std::nullopt);
    EXPECT_EQ(stopTimeFor(enabled({later, untilOnly, watch}), utc("2026-01-05T10:00:00Z")),
              utc("2026-01-05T17:00:00Z"));
    // At 17:30 the 17:00 stop has moved to tomorrow, so the 18:30 of the other schedule is the
    // earliest.
    EXPECT_EQ(stopTimeFor(enabled({later, watch}), utc("2026-01-05T17:30:00Z")), utc("2026-01-05T18:30:00Z"));
    // 17:00 tomorrow across the change to summer time is 16:00 UTC.
    EXPECT_EQ(stopTimeFor(enabled({watch}), utc("2026-03-28T17:00:00Z")), utc("2026-03-29T16:00:00Z"));
    Recurrence off = enabled({watch});
    off.enabled = false;
    EXPECT_EQ(stopTimeFor(off, utc("2026-01-05T10:00:00Z")), std::nullopt);
}

// ---- sentences ----

TEST(DescribeSchedule, CountUnitAndTimes) {
    Schedule window = timed("a", "9:00", 2, RecurrenceUnit::days);
    window.until = "17:00";
    Schedule emptyUntil = timed("a", "09:00");
    emptyUntil.until = "";
    Schedule untilAlone = interval("a", 1, RecurrenceUnit::hours);
    untilAlone.until = "17:00";
    struct Case {
        Schedule schedule;
        const char* expected;
    };
    // The text shows the interval in effect, not the stored count: 1 second appears as 5 and 0
    // hours as one. A count of 1 drops the number and the plural. Times are printed as written, so
    // 9:00 gets no leading zero, and until is left out when it is empty or there is no at.
    const std::vector<Case> cases{
        {interval("a", 15, RecurrenceUnit::minutes), "every 15 minutes"},
        {interval("a", 1, RecurrenceUnit::minutes), "every minute"},
        {interval("a", 1, RecurrenceUnit::seconds), "every 5 seconds"},
        {interval("a", 0, RecurrenceUnit::hours), "every hour"},
        {interval("a", 3, RecurrenceUnit::months), "every 3 months"},
        {timed("a", "09:00"), "every day at 09:00"},
        {timed("a", "09:00", 1, RecurrenceUnit::weeks), "every week at 09:00"},
        {window, "every 2 days from 9:00 until 17:00"},
        {emptyUntil, "every day at 09:00"},
        {untilAlone, "every hour"},
        {interval("a", kMax, RecurrenceUnit::seconds), "every 9223372036854775807 seconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeSchedule(c.schedule), c.expected);
}

TEST(DescribeRecurrence, SentencesForEachCase) {
    Recurrence off = enabled({timed("a", "09:00")});
    off.enabled = false;
    struct Case {
        Recurrence recurrence;
        const char* expected;
    };
    // Jitter and grace are shown after the same limits as in the due test: a grace of 40 reads 30
    // and 0 reads 1, a jitter of 99 reads 30 and -1 reads 1. The grace clause needs at least one
    // timed schedule, as an interval has no slot to miss.
    const std::vector<Case> cases{
        {off, "Runs only when you move it into the start column."},
        {enabled({}), "Recurring, but with no times set."},
        {enabled({interval("a", 15, RecurrenceUnit::minutes)}), "Runs every 15 minutes."},
        {enabled({timed("a", "09:00"), timed("b", "17:00")}, 5, 40),
         "Runs every day at 09:00 and every day at 17:00, give or take 5 minutes, waiting for the next time if it "
         "has not started within 30 minutes."},
        {enabled({interval("a", 2, RecurrenceUnit::hours), timed("b", "09:00"), timed("c", "17:00")}, -1, 0),
         "Runs every 2 hours, every day at 09:00 and every day at 17:00, give or take 1 minute, waiting for the "
         "next time if it has not started within 1 minute."},
        {enabled({interval("a", 1, RecurrenceUnit::days)}, 99, 0), "Runs every day, give or take 30 minutes."},
        {enabled({timed("a", "09:00")}), "Runs every day at 09:00, waiting for the next time if it has not started "
                                          "within 15 minutes."},
    };
    for (const auto& c : cases) EXPECT_EQ(describeRecurrence(c.recurrence), c.expected);
}

// One pass over many tasks reads each time of day and works out each of today's slots once;
// what it answers for each task is what a check of that task alone answers, in any order.
TEST(DuePass, OnePassOverManyTasksAnswersAsEachTaskAlone) {
    // The fixed seed makes the engine give the same numbers in each run, so a failing task can be
    // found again.
    std::mt19937 random(50);
    auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // Three spellings of 9:30 must lead to one slot. 24:00 and 8:5 are unreadable and give none,
    // and the empty text makes an interval schedule, so the pass meets both kinds.
    const std::vector<std::string> times = {"9:30", "09:30", " 9:30 ", "17:30", "0:00", "23:59", "24:00", "8:5", ""};
    const std::vector<std::string> runs = {"2026-03-29T08:00:00Z", "2026-03-28T09:29:00Z", "2026-03-26T09:31:00Z",
                                           "2026-03-29T00:30:00Z", "not a time", ""};
    // The first two moments are 09:31 and 17:31 BST, a minute after two of the slots. The third is
    // in GMT and earlier than the dated runs, so last runs in the future are covered as well.
    for (const char* moment : {"2026-03-29T08:31:00Z", "2026-03-29T16:31:00Z", "2026-01-05T09:40:00Z"}) {
        const Instant now = utc(moment);
        // One pass is shared by the 400 tasks of a moment, so whatever it remembers from one task
        // is in play for the next. It gets now when it is made, which is why a new moment needs a
        // new pass.
        DuePass pass(now);
        int due = 0;
        for (int i = 0; i < 400; ++i) {
            std::vector<Schedule> schedules;
            // The ids s1 to s3 recur in many tasks with different times, which would expose a slot
            // remembered by schedule id alone.
            for (std::size_t n = 1 + random() % 3; n > 0; --n) {
                const auto unit = static_cast<RecurrenceUnit>(random() % 6);
                schedules.push_back(timed("s" + std::to_string(n), pick(times), 1 + static_cast<std::int64_t>(random() % 3), unit));
            }
            // The cast comes before the subtraction, as the remainder is unsigned and would wrap
            // below zero. Jitter runs from -30 to 30 and grace from 1 to 30, both within the
            // limits.
            const Recurrence recurrence = enabled(schedules, static_cast<std::int64_t>(random() % 61) - 30,
                                                  1 + static_cast<std::int64_t>(random() % 30));
            const std::optional<std::string> last = random() % 4 ? std::optional<std::string>(pick(runs)) : std::nullopt;
            const std::string id = "t" + std::to_string(i);
            const bool alone = isDue(recurrence, last, now, id);
            ASSERT_EQ(pass.isDue(recurrence, last, id), alone) << moment << " task " << i;
            due += alone;
        }
        // Guards against a hollow comparison: if no task or all 400 were due, a pass that gave one
        // fixed answer would go unnoticed.
        EXPECT_GT(due, 0) << moment;
        EXPECT_LT(due, 400) << moment;
    }
}

}  // namespace recurrence_test
}  // namespace velka
