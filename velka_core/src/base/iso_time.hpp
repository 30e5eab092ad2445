#pragma once
// Instants, their ISO-8601 text, and local time that honours TZ.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velka {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A wall-clock date and time in the process's time zone. Month 1..12.
struct LocalTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool operator==(const LocalTime&) const = default;
};

// "2026-01-05T09:00:00.000Z": UTC, three millisecond digits, three more only when the
// microseconds are not zero.
std::string toIso(Instant at);
// The same digits in local time with no zone (the form the app writes for comments).
std::string toLocalIso(Instant at);
// Any ISO-8601 date-time: "T" or a blank between date and time, 0 to 9 fraction digits,
// "Z", "+HH:MM", "+HHMM", "+HH" or no zone (local time), or a bare date (local midnight).
std::optional<Instant> parseIso(std::string_view text);

LocalTime toLocal(Instant at);
// The instant of a wall-clock time. A time skipped by a daylight-saving change gives the
// moment the clocks jump; a time that happens twice gives its first occurrence. Fields out
// of range roll over as in mktime (day 32 is the next month's first).
Instant fromLocal(const LocalTime& local);
// The local date of `at` at hour:minute (seconds zero).
Instant atLocalTimeOfDay(Instant at, int hour, int minute);
// Local midnight of the day of `at`.
Instant localMidnight(Instant at);
// The same wall-clock time `days` calendar days later (earlier when negative).
Instant addLocalDays(Instant at, int days);

// The decimal text of `n`, padded on the left with "0" to at least two characters
// ("7" gives "07", "2026" stays "2026"): the digits of dates and times in names and stamps.
std::string twoDigits(std::int64_t n);

std::int64_t toMillis(Instant at);
Instant fromMillis(std::int64_t millis);

}  // namespace velka
