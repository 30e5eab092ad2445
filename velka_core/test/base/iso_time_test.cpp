/*
 * Pins reading and writing of ISO times and the local calendar rules around clock changes. The
 * local expectations hold in London time, where July is an hour ahead of UTC, so they depend on
 * the zone the runner sets.
 */
#include "base/iso_time.hpp"

#include <gtest/gtest.h>

// The test runner sets TZ=Europe/London.
namespace velka {
namespace iso_time_test {

// The text must parse, since the result is dereferenced without a check.
Instant utc(const char* text) { return *parseIso(text); }

TEST(IsoWrite, UtcWithMillisecondsAndMicrosecondsOnlyWhenSet) {
    EXPECT_EQ(toIso(utc("2026-01-05T09:00:00Z")), "2026-01-05T09:00:00.000Z");
    EXPECT_EQ(toIso(utc("2026-01-05T09:00:00.123Z")), "2026-01-05T09:00:00.123Z");
    EXPECT_EQ(toIso(utc("2026-01-05T09:00:00.123456Z")), "2026-01-05T09:00:00.123456Z");
    // Digits below a microsecond are dropped; no microseconds remain here, so three decimals are
    // written.
    EXPECT_EQ(toIso(utc("2026-01-05T09:00:00.120000789Z")), "2026-01-05T09:00:00.120Z");
    EXPECT_EQ(toLocalIso(utc("2026-07-05T09:00:00Z")), "2026-07-05T10:00:00.000");
}

TEST(IsoRead, AcceptsEveryZoneFormAndSeparator) {
    const auto expected = utc("2026-07-05T09:00:00Z");
    // Text without a zone is read as local time, so 10:00 in July equals 09:00 UTC. With -03:30
    // the offset is added back: 05:30 becomes 09:00.
    for (const char* text : {"2026-07-05T09:00:00Z", "2026-07-05 09:00:00Z", "2026-07-05T10:00:00+01:00",
                             "2026-07-05T10:00:00+0100", "2026-07-05T05:30:00-03:30", "2026-07-05T10:00:00",
                             "2026-07-05T10:00", "2026-07-05T09:00:00.000000000Z", "20260705T090000Z"})
        EXPECT_EQ(parseIso(text), expected) << text;
    EXPECT_EQ(parseIso("2026-07-05"), utc("2026-07-04T23:00:00Z"));  // local midnight in summer time
    EXPECT_EQ(toMillis(utc("+275760-09-13T00:00:00Z")), 8640000000000000);  // the last date there is
}

TEST(IsoRead, RefusesWhatIsNotADateTime) {
    // Among these are a "T" with no time, a one-digit hour, a point with no digits, and ten
    // decimals where nine are accepted above.
    for (const char* text : {"", "yesterday", "2026-13-01", "2026-01-05T", "2026-01-05T9:00", "2026-01-05T09:00:00.Z",
                             "2026-01-05T09:00:00.1234567890Z", "2026-01-05T09:00:00+25:00", "2026-01-05x",
                             "+999999-01-01T00:00:00Z", "-300000-01-01T00:00:00Z"})
        EXPECT_FALSE(parseIso(text)) << text;
}

TEST(LocalTime, SkippedHourGivesTheMomentTheClocksJump) {
    // 29 March 2026: at 01:00 UTC London moves from 01:00 GMT to 02:00 BST.
    EXPECT_EQ(fromLocal({2026, 3, 29, 1, 30}), utc("2026-03-29T01:00:00Z"));
    // The first local time after the gap, which is the same instant the skipped 01:30 maps to.
    EXPECT_EQ(fromLocal({2026, 3, 29, 2, 0}), utc("2026-03-29T01:00:00Z"));
}

// The first 01:30 is still summer time, 00:30 UTC; the second would be 01:30 UTC.
TEST(LocalTime, RepeatedHourGivesTheFirstOccurrence) {
    // 25 October 2026: 01:00-02:00 local happens twice.
    EXPECT_EQ(fromLocal({2026, 10, 25, 1, 30}), utc("2026-10-25T00:30:00Z"));
}

TEST(LocalTime, DayArithmeticKeepsTheWallClock) {
    auto before = fromLocal({2026, 3, 28, 9, 0});
    auto after = addLocalDays(before, 1);
    EXPECT_EQ(toLocal(after), (LocalTime{2026, 3, 29, 9, 0, 0, 0}));
    // The clocks jump that night, so the day is 23 hours long; adding 24 hours would have landed
    // on 10:00.
    EXPECT_EQ(after - before, std::chrono::hours(23));
    // Day 32 of December rolls over into the next month and year.
    EXPECT_EQ(toLocal(fromLocal({2026, 12, 32, 0, 0})), (LocalTime{2027, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(localMidnight(utc("2026-07-05T22:30:00Z")), utc("2026-07-04T23:00:00Z"));  // 23:30 BST
}

TEST(Millis, RoundTripAndFloorBeforeTheEpoch) {
    EXPECT_EQ(toMillis(fromMillis(1767603600000)), 1767603600000);
    // One microsecond before the epoch is -0.001 ms; cutting toward zero would give 0 instead.
    EXPECT_EQ(toMillis(Instant(std::chrono::microseconds(-1))), -1);
}

TEST(TwoDigits, PadsSingleDigitsAndLeavesLongerNumbers) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {59, "59"}, {123, "123"}, {2026, "2026"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(twoDigits(n), text) << n;
}

}  // namespace iso_time_test
}  // namespace velka
