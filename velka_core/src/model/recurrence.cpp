/*
 * Reads recurrence settings from JSON, writes them back, and works out when a task runs next, when
 * it stops and how the rule reads in words. A schedule with an empty `at` counts its interval from
 * the last run; one with a time of day lands on a local calendar day. Values out of range are
 * clamped where they are used, so the sums hold for settings that did not come through
 * toSchedules. The sums in recurrence_sums are kept apart so that the due check can use the same
 * arithmetic.
 */
#include "model/recurrence.hpp"

#include "model/due_pass.hpp"
#include "model/recurrence_sums.hpp"

#include "base/base36.hpp"
#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace velka {

namespace {

using std::chrono::microseconds;
using std::chrono::minutes;

constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

// A schedule may say "every 10^18 weeks"; such spans are cut to about a century before
// they are added to a time, so the sum always stays a real date.
constexpr std::int64_t kLongestSpanDays = 36600;
constexpr std::int64_t kLongestSpanSeconds = kLongestSpanDays * 86400;

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // The sign of b tells which end was passed: taking away a negative number can only overflow
    // upwards, taking away a positive one only downwards.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kInt64Max : kInt64Min;
    return out;
}

Instant plusSeconds(Instant at, std::int64_t seconds) {
    // The clamp must come before the multiplication: about 3.2 billion seconds times 1000000 still
    // fits in 64 bits, while an unclamped count might not.
    std::int64_t span = clampInt(seconds, -kLongestSpanSeconds, kLongestSpanSeconds);
    return Instant(microseconds(saturatingAdd(at.time_since_epoch().count(), span * 1000000)));
}

// A zero or negative `every` counts as 1, so no schedule gets an interval that stands still or
// runs backwards.
std::int64_t atLeastOne(std::int64_t every) { return std::max<std::int64_t>(every, 1); }

// Days one step of a unit counts for a schedule at a time of day.
std::int64_t dayCount(RecurrenceUnit unit) {
    switch (unit) {
        case RecurrenceUnit::days: return 1;
        case RecurrenceUnit::weeks: return 7;
        case RecurrenceUnit::months: return 30;
        case RecurrenceUnit::seconds:
        case RecurrenceUnit::minutes:
        case RecurrenceUnit::hours: return 1;
    }
    return 1;
}

// Turns the setting into a width from 0 to 30 whatever its sign: -10 gives 10, and -45 gives 30.
std::int64_t jitterCap(std::int64_t jitterMinutes) {
    // |x| without overflowing on the smallest integer.
    return (jitterMinutes > 30 || jitterMinutes < -30) ? 30 : (jitterMinutes < 0 ? -jitterMinutes : jitterMinutes);
}

std::string plural(std::int64_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Tests whether a result is present, not its value, so "00:00", which is minute 0, passes.
bool isTimeOfDay(const Json& value) { return value.is_string() && minutesOfDay(value.get<std::string>()); }

}  // namespace

// ---- the sums the planned runs and the due check share ----

namespace recurrence_sums {

// Instants count microseconds, and the division cuts towards zero: 1999 microseconds give 1, and
// -999 give 0.
std::int64_t millisBetween(Instant later, Instant earlier) {
    return saturatingSub(later.time_since_epoch().count(), earlier.time_since_epoch().count()) / 1000;
}

// Works on calendar fields instead of adding 86400 seconds per day, so the wall-clock time holds
// on days that are longer or shorter. The day number is passed on as it comes: the 31st plus 1
// goes to fromLocal as day 32. Minute 545 becomes 9 hours and 5 minutes.
Instant onLocalDay(const LocalTime& date, std::int64_t days, int minuteOfDay) {
    int offset = static_cast<int>(clampInt(days, -kLongestSpanDays, kLongestSpanDays));
    return fromLocal({date.year, date.month, date.day + offset, minuteOfDay / 60, minuteOfDay % 60, 0, 0});
}

// The number of calendar days from one run to the next for a schedule with a time of day: every 2
// weeks gives 14. A huge `every` saturates here and is cut to the longest span in onLocalDay.
std::int64_t dayGap(const Schedule& schedule) {
    return saturatingMul(dayCount(schedule.unit), atLeastOne(schedule.every));
}

// Even a grace of 0 or less leaves one minute.
std::int64_t graceOf(const Recurrence& recurrence) { return clampInt(recurrence.graceMinutes, 1, 30); }

std::optional<Instant> readLastRun(const std::optional<std::string>& lastRunAt) {
    // An empty text means the same as no value: the task has not run yet.
    if (!lastRunAt || lastRunAt->empty()) return std::nullopt;
    return parseIso(*lastRunAt);
}

// The offset is computed from the task, the schedule and the local date instead of drawn at
// random, so repeated checks on one day agree without storing anything, while the next day gets
// its own offset.
std::int64_t jitterOn(const Recurrence& recurrence, const Schedule& schedule, std::string_view taskId,
                      const LocalTime& today) {
    std::int64_t cap = jitterCap(recurrence.jitterMinutes);
    if (cap == 0) return 0;
    // The day key counts months from 0, so a key stays the same as other programs of the
    // board compute it.
    std::string key = std::string(taskId) + ":" + schedule.id + ":" + std::to_string(today.year) + "-" +
                      std::to_string(today.month - 1) + "-" + std::to_string(today.day);
    std::uint32_t hash = 2166136261u;
    // The hash runs over UTF-16 units, not bytes, and relies on unsigned 32-bit wrap-around.
    // Changing the unit size, the order of the two steps or the key text would move the offsets of
    // existing tasks.
    for (char16_t unit : toUtf16(key)) {
        hash ^= static_cast<std::uint32_t>(unit);
        hash *= 16777619u;
    }
    // There are 2 * cap + 1 possible remainders, shifted to lie evenly around zero. With a cap of
    // 10, a remainder of 0 gives -10, 10 gives 0 and 20 gives 10.
    return static_cast<std::int64_t>(hash % static_cast<std::uint32_t>(2 * cap + 1)) - cap;
}

}  // namespace recurrence_sums

std::string_view nameOf(RecurrenceUnit unit) {
    switch (unit) {
        case RecurrenceUnit::seconds: return "seconds";
        case RecurrenceUnit::minutes: return "minutes";
        case RecurrenceUnit::hours: return "hours";
        case RecurrenceUnit::days: return "days";
        case RecurrenceUnit::weeks: return "weeks";
        case RecurrenceUnit::months: return "months";
    }
    return "minutes";
}

std::optional<RecurrenceUnit> recurrenceUnitFromName(std::string_view name) {
    // Compares with the stored name, not the label shown to people, so "months" matches and
    // "months (30 days)" does not. Case matters.
    for (const auto& info : unitInfos())
        if (nameOf(info.unit) == name) return info.unit;
    return std::nullopt;
}

std::optional<RecurrenceUnit> tryParseRecurrenceUnit(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return recurrenceUnitFromName(value.get<std::string>());
}

const std::vector<UnitInfo>& unitInfos() {
    // unitInfo uses the enum value as an index into this table, so the rows must stand in the
    // order of the enum. A month is 30 days here, in step with dayCount.
    static const std::vector<UnitInfo> table{
        {RecurrenceUnit::seconds, "seconds", 1},
        {RecurrenceUnit::minutes, "minutes", 60},
        {RecurrenceUnit::hours, "hours", 3600},
        {RecurrenceUnit::days, "days", 86400},
        {RecurrenceUnit::weeks, "weeks", 604800},
        {RecurrenceUnit::months, "months (30 days)", 2592000},
    };
    return table;
}

const UnitInfo& unitInfo(RecurrenceUnit unit) { return unitInfos()[static_cast<std::size_t>(unit)]; }

Json Schedule::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["every"] = every;
    out["unit"] = std::string(nameOf(unit));
    out["at"] = at;
    // `until` is left out when there is none, while `at` is written even when empty.
    if (until && !until->empty()) out["until"] = *until;
    return out;
}

Schedule Schedule::copyWith(const ScheduleChanges& changes) const {
    Schedule next = *this;
    if (changes.at) next.at = *changes.at;
    if (changes.every) next.every = *changes.every;
    if (changes.unit) next.unit = *changes.unit;
    // `until` can itself be absent, so a plain optional could not tell "keep it" from "clear it";
    // the patch is given the old value and settles which.
    next.until = changes.until.apply(until);
    return next;
}

Json Recurrence::toJson() const {
    Json list = Json::array();
    for (const auto& schedule : schedules) list.push_back(schedule.toJson());
    Json out = Json::object();
    out["enabled"] = enabled;
    out["schedules"] = std::move(list);
    out["jitterMinutes"] = jitterMinutes;
    out["graceMinutes"] = graceMinutes;
    return out;
}

Recurrence Recurrence::copyWith(const RecurrenceChanges& changes) const {
    Recurrence next = *this;
    if (changes.enabled) next.enabled = *changes.enabled;
    if (changes.graceMinutes) next.graceMinutes = *changes.graceMinutes;
    if (changes.jitterMinutes) next.jitterMinutes = *changes.jitterMinutes;
    if (changes.schedules) next.schedules = *changes.schedules;
    return next;
}

Json Dependency::toJson() const {
    Json out = Json::object();
    // A missing task is written as an explicit null, so the key is present either way.
    out["afterTaskId"] = afterTaskId ? Json(*afterTaskId) : Json(nullptr);
    out["requiresColumnId"] = requiresColumnId;
    return out;
}

Dependency Dependency::copyWith(const DependencyChanges& changes) const {
    Dependency next = *this;
    next.afterTaskId = changes.afterTaskId.apply(afterTaskId);
    if (changes.requiresColumnId) next.requiresColumnId = *changes.requiresColumnId;
    return next;
}

Schedule newSchedule(std::string at, const Clock& clock) {
    Schedule schedule;
    // The time comes first and a random part follows, so two schedules made in the same
    // millisecond are still unlikely to share an id.
    schedule.id = "s" + base36(toMillis(clock.now())) + randomBase36(30, 5);
    // With no time of day the schedule repeats every 15 minutes; with one it runs daily at that
    // time.
    if (at.empty()) {
        schedule.every = 15;
        schedule.unit = RecurrenceUnit::minutes;
    } else {
        schedule.every = 1;
        schedule.unit = RecurrenceUnit::days;
        schedule.at = std::move(at);
    }
    return schedule;
}

Recurrence defaultRecurrence(const Clock& clock) {
    Recurrence recurrence;
    recurrence.schedules.push_back(newSchedule("", clock));
    return recurrence;
}

std::optional<std::int64_t> scheduleWholeNumber(const Json& value) { return jsonRoundedOrText(value); }

// Lenient reading that returns at least one schedule: a bad field falls back to a default, and a
// value with no usable list goes through the older form below.
std::vector<Schedule> toSchedules(const Json& value, const Clock& clock) {
    static const Json kEmpty = Json::object();
    const Json& object = value.is_object() ? value : kEmpty;
    std::vector<Schedule> out;
    for (const Json& item : listOr(object, "schedules")) {
        if (!item.is_object()) continue;
        Schedule schedule;
        auto id = nonEmptyText(item, "id");
        // The number is the position among the schedules kept so far, so skipped items leave no
        // gap: the third one kept becomes "s2". It also comes out the same on each read, which
        // matters because jitterOn puts the id in its key.
        schedule.id = id ? *id : "s" + std::to_string(out.size());
        const Json* every = field(item, "every");
        // A missing or unreadable count is 1 for a list entry, but 15 in the older form below.
        schedule.every = atLeastOne(every ? scheduleWholeNumber(*every).value_or(1) : 1);
        const Json* unit = field(item, "unit");
        schedule.unit = (unit ? tryParseRecurrenceUnit(*unit) : std::nullopt).value_or(RecurrenceUnit::minutes);
        // A time that does not parse is dropped, which leaves `at` empty and turns the entry into
        // a plain interval schedule.
        if (const Json* at = field(item, "at"); at && isTimeOfDay(*at)) schedule.at = at->get<std::string>();
        if (const Json* until = field(item, "until"); until && isTimeOfDay(*until))
            schedule.until = until->get<std::string>();
        out.push_back(std::move(schedule));
    }
    if (!out.empty()) return out;

    // The older form kept one rule on the recurrence itself.
    Schedule single = newSchedule("", clock);
    const Json* every = field(object, "every");
    single.every = atLeastOne(every ? scheduleWholeNumber(*every).value_or(15) : 15);
    const Json* unit = field(object, "unit");
    single.unit = (unit ? tryParseRecurrenceUnit(*unit) : std::nullopt).value_or(RecurrenceUnit::minutes);
    return {single};
}

// Takes one or two hour digits but exactly two for the minutes: "9:05" gives 545, while "9:5" and
// "24:00" give nothing. The pattern allows at most two digits per number, so std::stoi cannot
// overflow.
std::optional<int> minutesOfDay(std::string_view text) {
    static const Regex pattern = Regex::constant("^(\\d{1,2}):(\\d{2})$");
    std::string trimmed = trimJs(text);
    auto match = pattern.search(trimmed);
    if (!match) return std::nullopt;
    int hour = std::stoi(*match->groups[1]);
    int minute = std::stoi(*match->groups[2]);
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

std::int64_t intervalSeconds(const Schedule& schedule) {
    // The product saturates instead of wrapping, and no interval is shorter than 5 seconds: every
    // 1 second becomes 5.
    return std::max<std::int64_t>(saturatingMul(atLeastOne(schedule.every), unitInfo(schedule.unit).seconds), 5);
}

bool runsAtSetTimes(const Recurrence& recurrence) {
    if (!recurrence.enabled) return false;
    // Looks only at whether a time is given, not whether it parses.
    return std::any_of(recurrence.schedules.begin(), recurrence.schedules.end(),
                       [](const Schedule& s) { return !s.at.empty(); });
}

std::int64_t jitterFor(const Recurrence& recurrence, const Schedule& schedule, std::string_view taskId,
                       Instant now) {
    // With no jitter this returns before the conversion to local time, which would be wasted.
    if (jitterCap(recurrence.jitterMinutes) == 0) return 0;
    return recurrence_sums::jitterOn(recurrence, schedule, taskId, toLocal(now));
}

bool isDue(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt, Instant now,
           std::string_view taskId) {
    return DuePass(now).isDue(recurrence, lastRunAt, taskId);
}

// The earliest planned time over all schedules, or nothing when recurrence is off or no schedule
// yields a time. Jitter is not added here.
std::optional<Instant> nextRunAt(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt,
                                 Instant now) {
    if (!recurrence.enabled) return std::nullopt;
    std::optional<Instant> last = recurrence_sums::readLastRun(lastRunAt);
    LocalTime today = toLocal(now);
    std::optional<Instant> best;
    for (const auto& schedule : recurrence.schedules) {
        Instant t;
        if (schedule.at.empty()) {
            if (!last) {
                t = now;
            } else {
                t = plusSeconds(*last, intervalSeconds(schedule));
                // An overdue interval is reported as now, not as a moment in the past. With a last
                // run at 10:00 and a 15-minute interval, 10:05 gives 10:15, and 10:20 gives 10:20.
                if (now >= t) t = now;
            }
        } else {
            auto m = minutesOfDay(schedule.at);
            if (!m) continue;
            t = recurrence_sums::onLocalDay(today, 0, *m);
            // "A day later" keeps the wall-clock time, so a slot stays at 09:00 across a
            // change of the clocks.
            if (t < now || (last && *last >= t)) t = recurrence_sums::onLocalDay(today, 1, *m);
            if (last) {
                std::int64_t gap = recurrence_sums::dayGap(schedule);
                if (gap > 1) {
                    // Longer gaps count from the local date of the last run, not from its time of
                    // day. Weekly at 09:00, last run Monday at 09:02, now Tuesday at 10:00: the
                    // step above gives Wednesday, and this moves it to next Monday at 09:00.
                    Instant earliest = recurrence_sums::onLocalDay(toLocal(*last), gap, *m);
                    if (t < earliest) t = earliest;
                }
            }
        }
        if (!best || t < *best) best = t;
    }
    return best;
}

// The nearest coming stop time. `until` counts only on a schedule that also has a start time, as
// in describeSchedule.
std::optional<Instant> stopTimeFor(const Recurrence& recurrence, Instant now) {
    if (!recurrence.enabled) return std::nullopt;
    LocalTime today = toLocal(now);
    std::optional<Instant> best;
    for (const auto& schedule : recurrence.schedules) {
        if (schedule.at.empty() || !schedule.until || schedule.until->empty()) continue;
        auto m = minutesOfDay(*schedule.until);
        if (!m) continue;
        Instant t = recurrence_sums::onLocalDay(today, 0, *m);
        // A stop time equal to now goes to tomorrow. This also covers windows past midnight: with
        // until 06:00 and now 23:00, the stop is 06:00 the next day.
        if (now >= t) t = recurrence_sums::onLocalDay(today, 1, *m);
        if (!best || t < *best) best = t;
    }
    return best;
}

std::string describeSchedule(const Schedule& schedule) {
    const UnitInfo& info = unitInfo(schedule.unit);
    // The count is worked back from the real interval, so the text shows what takes effect: every
    // 2 seconds reads "every 5 seconds" because of the minimum.
    std::int64_t n =
        roundHalfAway(static_cast<double>(intervalSeconds(schedule)) / static_cast<double>(info.seconds)).value_or(1);
    std::string word(nameOf(schedule.unit));
    std::string text;
    if (n <= 1) {
        // Every unit name ends in "s", so dropping the last letter gives the singular.
        word.pop_back();
        text = "every " + word;
    } else {
        text = "every " + std::to_string(n) + " " + word;
    }
    if (!schedule.at.empty() && schedule.until && !schedule.until->empty())
        text += " from " + schedule.at + " until " + *schedule.until;
    else if (!schedule.at.empty())
        text += " at " + schedule.at;
    return text;
}

std::string describeRecurrence(const Recurrence& recurrence) {
    if (!recurrence.enabled) return "Runs only when you move it into the start column.";
    if (recurrence.schedules.empty()) return "Recurring, but with no times set.";
    const auto& schedules = recurrence.schedules;
    std::string runs = "Runs ";
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        // Three schedules are joined as "a, b and c", two as "a and b".
        if (i > 0) runs += (i + 1 == schedules.size()) ? " and " : ", ";
        runs += describeSchedule(schedules[i]);
    }
    std::vector<std::string> parts{runs};
    // Uses the clamped jitter and grace, so the sentence gives the values in force, not the raw
    // settings: a jitter of 90 reads "give or take 30 minutes".
    if (std::int64_t jitter = jitterCap(recurrence.jitterMinutes); jitter != 0)
        parts.push_back("give or take " + plural(jitter, "minute"));
    bool timed = std::any_of(schedules.begin(), schedules.end(), [](const Schedule& s) { return !s.at.empty(); });
    // The grace is mentioned only when some schedule has a time of day.
    if (timed)
        parts.push_back("waiting for the next time if it has not started within " +
                        plural(recurrence_sums::graceOf(recurrence), "minute"));
    std::string sentence;
    for (std::size_t i = 0; i < parts.size(); ++i) sentence += (i > 0 ? ", " : "") + parts[i];
    return sentence + ".";
}

}  // namespace velka
