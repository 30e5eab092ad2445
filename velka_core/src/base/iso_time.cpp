/*
 * Converts between instants, ISO-8601 text and wall-clock fields. Formatting splits an instant
 * into whole seconds and microseconds and lets the C library break the seconds into fields. The
 * way back is computed here: daysFromCivil counts days, and fromLocal looks for the UTC offset
 * that fits the wall time. parseIso uses the day count directly when the text names a zone and
 * goes through fromLocal when it does not. The local functions depend on the process's time zone
 * setting.
 */
#include "base/iso_time.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

namespace velka {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::seconds;

// Seconds since the epoch of a UTC civil time, without the C library's range limits.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so the leap day comes last; January and February belong to the
    // year before.
    y -= m <= 2;
    // Rounds down for negative years too: year -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result is in days: 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string formatParts(const std::tm& tm, int micros, bool utc) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros / 1000);
    std::string out(buf, static_cast<std::size_t>(n));
    if (micros % 1000 != 0) {
        std::snprintf(buf, sizeof buf, "%03d", micros % 1000);
        out += buf;
    }
    if (utc) out += 'Z';
    return out;
}

void splitInstant(Instant at, std::time_t& secs, int& micros) {
    auto total = at.time_since_epoch().count();
    std::int64_t s = total / 1000000;
    std::int64_t us = total % 1000000;
    // Division rounds toward zero, so before 1970 the remainder can be negative: -1 microsecond
    // becomes second -1 plus 999999.
    if (us < 0) us += 1000000, s -= 1;
    secs = static_cast<std::time_t>(s);
    micros = static_cast<int>(us);
}

// Seconds east of UTC in force at that instant, daylight saving included.
long offsetAt(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

bool digitsAt(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Written only on success, so a failed read leaves `out` as it was.
    out = v;
    return true;
}

}  // namespace

std::string toIso(Instant at) {
    std::time_t secs;
    int micros;
    splitInstant(at, secs, micros);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return formatParts(tm, micros, true);
}

std::string toLocalIso(Instant at) {
    std::time_t secs;
    int micros;
    splitInstant(at, secs, micros);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return formatParts(tm, micros, false);
}

LocalTime toLocal(Instant at) {
    std::time_t secs;
    int micros;
    splitInstant(at, secs, micros);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros};
}

Instant fromLocal(const LocalTime& local) {
    // Normalise the fields as a UTC civil time first, then find the instants whose local
    // wall clock reads that time.
    std::int64_t month0 = local.month - 1;
    // Rounds down, so month 0 is December of the year before and month 13 is January of the next.
    std::int64_t year = local.year + (month0 >= 0 ? month0 / 12 : (month0 - 11) / 12);
    month0 = ((month0 % 12) + 12) % 12;
    // Day, hour, minute and second are plain sums, which is how day 32 of January becomes 1
    // February.
    std::int64_t wall = daysFromCivil(year, static_cast<unsigned>(month0 + 1), 1) * 86400 +
                        (static_cast<std::int64_t>(local.day) - 1) * 86400 + local.hour * 3600LL +
                        local.minute * 60LL + local.second;
    auto matches = [&](std::time_t t) { return static_cast<std::int64_t>(t) + offsetAt(t) == wall; };
    std::vector<std::time_t> found;
    // Near a change of offset either offset may be the one in force, so those of a day before and
    // a day after are tried too.
    for (std::time_t probe : {static_cast<std::time_t>(wall - 86400), static_cast<std::time_t>(wall),
                              static_cast<std::time_t>(wall + 86400)}) {
        std::time_t t = static_cast<std::time_t>(wall - offsetAt(probe));
        if (matches(t)) found.push_back(t);
    }
    auto micros = microseconds(local.microsecond);
    if (!found.empty()) {
        std::time_t first = found.front();
        // Where clocks go back from +2 to +1, 02:30 fits both 00:30 and 01:30 UTC; the earlier
        // wins.
        for (auto t : found) first = std::min(first, t);
        return Instant(duration_cast<microseconds>(seconds(first))) + micros;
    }
    // Skipped by a change of offset: the answer is the moment of the change.
    std::time_t before = static_cast<std::time_t>(wall - offsetAt(wall + 86400));
    // Where clocks jump from 02:00 at +1 to 03:00 at +2, a wall time of 02:30 gives 00:30 and
    // 01:30 UTC, which enclose the jump at 01:00.
    std::time_t after = static_cast<std::time_t>(wall - offsetAt(wall - 86400));
    if (before > after) std::swap(before, after);
    long offsetBefore = offsetAt(before);
    // Halves the span until the two are one second apart; `before` keeps the old offset, so
    // `after` ends as the first second of the new one.
    while (after - before > 1) {
        std::time_t mid = before + (after - before) / 2;
        if (offsetAt(mid) == offsetBefore) before = mid; else after = mid;
    }
    return Instant(duration_cast<microseconds>(seconds(after)));
}

Instant atLocalTimeOfDay(Instant at, int hour, int minute) {
    LocalTime l = toLocal(at);
    return fromLocal({l.year, l.month, l.day, hour, minute, 0, 0});
}

Instant localMidnight(Instant at) { return atLocalTimeOfDay(at, 0, 0); }

Instant addLocalDays(Instant at, int days) {
    LocalTime l = toLocal(at);
    // Moves the calendar day, not 24-hour steps, so 09:00 stays 09:00 across a daylight-saving
    // change; fromLocal rolls over the month.
    l.day += days;
    return fromLocal(l);
}

std::int64_t toMillis(Instant at) {
    auto us = at.time_since_epoch().count();
    // Rounds down before 1970 as well: -1 microsecond gives -1 millisecond, as -1000 does.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

Instant fromMillis(std::int64_t millis) { return Instant(microseconds(millis * 1000)); }

std::optional<Instant> parseIso(std::string_view s) {
    int year, month, day;
    std::size_t pos = 0;
    bool negativeYear = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativeYear = s[0] == '-';
        // Expanded years have six digits.
        if (!digitsAt(s, 1, 6, year)) return std::nullopt;
        pos = 7;
    } else {
        if (!digitsAt(s, 0, 4, year)) return std::nullopt;
        pos = 4;
    }
    if (negativeYear) year = -year;
    // Years past the range of the board's other programs (about 275,000 years either way)
    // are not dates; refusing them also keeps every instant within its microsecond count.
    if (year < -271821 || year > 275760) return std::nullopt;
    // The first dash decides the form: "2026-01-05" needs both and "20260105" neither.
    bool dashes = pos < s.size() && s[pos] == '-';
    if (dashes) ++pos;
    if (!digitsAt(s, pos, 2, month)) return std::nullopt;
    pos += 2;
    if (dashes) {
        if (pos >= s.size() || s[pos] != '-') return std::nullopt;
        ++pos;
    }
    if (!digitsAt(s, pos, 2, day)) return std::nullopt;
    pos += 2;
    // The day is not checked against the month, so 2026-02-30 becomes 2 March.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    LocalTime t{year, month, day, 0, 0, 0, 0};
    bool hasZone = false;
    long zoneSeconds = 0;
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        ++pos;
        bool colons = false;
        if (!digitsAt(s, pos, 2, t.hour)) return std::nullopt;
        pos += 2;
        // A colon here commits the text to the colon form, in which seconds need one too:
        // "09:30:15" or "093015".
        if (pos < s.size() && s[pos] == ':') colons = true, ++pos;
        if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (!digitsAt(s, pos, 2, t.minute)) return std::nullopt;
            pos += 2;
            if (pos < s.size() && (colons ? s[pos] == ':' : (s[pos] >= '0' && s[pos] <= '9'))) {
                if (colons) ++pos;
                if (!digitsAt(s, pos, 2, t.second)) return std::nullopt;
                pos += 2;
                if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                    ++pos;
                    std::size_t start = pos;
                    std::int64_t micros = 0;
                    int place = 0;
                    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                        // Digits past the sixth are dropped, not rounded: ".1234567" gives 123456.
                        // The loop below pads short fractions, so ".5" gives 500000.
                        if (place < 6) micros = micros * 10 + (s[pos] - '0'), ++place;
                        ++pos;
                    }
                    std::size_t count = pos - start;
                    if (count == 0 || count > 9) return std::nullopt;
                    while (place < 6) micros *= 10, ++place;
                    t.microsecond = static_cast<int>(micros);
                }
            }
        } else if (colons) {
            return std::nullopt;
        }
        // Hour 24 passes and rolls into the next day, so "24:00" is the next midnight.
        if (t.hour > 24 || t.minute > 59 || t.second > 59) return std::nullopt;
        if (pos < s.size()) {
            char z = s[pos];
            if (z == 'Z' || z == 'z') {
                hasZone = true;
                ++pos;
            } else if (z == '+' || z == '-') {
                int zh = 0, zm = 0;
                ++pos;
                if (!digitsAt(s, pos, 2, zh)) return std::nullopt;
                pos += 2;
                if (pos < s.size() && s[pos] == ':') ++pos;
                if (pos < s.size()) {
                    if (!digitsAt(s, pos, 2, zm)) return std::nullopt;
                    pos += 2;
                }
                if (zh > 23 || zm > 59) return std::nullopt;
                hasZone = true;
                // Positive east of UTC and subtracted below: 09:00+02:00 is 07:00 UTC.
                zoneSeconds = (zh * 3600L + zm * 60L) * (z == '-' ? -1 : 1);
            }
        }
    }
    if (pos != s.size()) return std::nullopt;
    if (!hasZone) return fromLocal(t);
    std::int64_t secs = daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
                        t.hour * 3600LL + t.minute * 60LL + t.second - zoneSeconds;
    return Instant(microseconds(secs * 1000000 + t.microsecond));
}

std::string twoDigits(std::int64_t n) {
    std::string digits = std::to_string(n);
    return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace velka
