#pragma once
// When a task runs again (its Recurrence) and what it waits for (its Dependency): the
// records, their JSON, and the pure rules the scheduler, the run loop and the views ask.
// All times handed in and out are instants; "today", "09:00" and "the next day" are read
// in the process's local time zone.

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/json.hpp"
#include "base/patch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

enum class RecurrenceUnit { seconds, minutes, hours, days, weeks, months };

// The unit's JSON name ("seconds", ...).
std::string_view nameOf(RecurrenceUnit unit);
// The unit whose name equals the text exactly, else none.
std::optional<RecurrenceUnit> recurrenceUnitFromName(std::string_view name);
// The same for any JSON value: a value that is not a text gives none.
std::optional<RecurrenceUnit> tryParseRecurrenceUnit(const Json& value);

// One row of the table of units the schedule editor offers.
struct UnitInfo {
    RecurrenceUnit unit = RecurrenceUnit::minutes;
    std::string label;
    std::int64_t seconds = 60;
    bool operator==(const UnitInfo&) const = default;
};

// Every unit's row, in the order of the enumeration.
const std::vector<UnitInfo>& unitInfos();
const UnitInfo& unitInfo(RecurrenceUnit unit);

struct ScheduleChanges;

struct Schedule {
    std::string id;
    std::int64_t every = 1;
    RecurrenceUnit unit = RecurrenceUnit::minutes;
    // "H:MM" or "HH:MM" local time; empty for an interval schedule.
    std::string at;
    // The end of a watch the schedule switched on; only meaningful with an `at`.
    std::optional<std::string> until;

    Json toJson() const;
    Schedule copyWith(const ScheduleChanges& changes) const;
    bool operator==(const Schedule&) const = default;
};

// What Schedule::copyWith may change; the id is always kept.
struct ScheduleChanges {
    std::optional<std::string> at;
    std::optional<std::int64_t> every;
    std::optional<RecurrenceUnit> unit;
    Patch<std::string> until;
};

struct RecurrenceChanges;

struct Recurrence {
    // A disabled recurrence never makes its task due.
    bool enabled = false;
    // The task is due when any one of them is.
    std::vector<Schedule> schedules;
    // How far a timed run may move from its time, either way (used as |x|, at most 30).
    std::int64_t jitterMinutes = 0;
    // How long after its time a timed run may still start (used clamped to 1..30).
    std::int64_t graceMinutes = 15;

    Json toJson() const;
    Recurrence copyWith(const RecurrenceChanges& changes) const;
    bool operator==(const Recurrence&) const = default;
};

struct RecurrenceChanges {
    std::optional<bool> enabled;
    std::optional<std::int64_t> graceMinutes;
    std::optional<std::int64_t> jitterMinutes;
    std::optional<std::vector<Schedule>> schedules;
};

struct DependencyChanges;

struct Dependency {
    // The task this one waits for; none when it waits for nothing.
    std::optional<std::string> afterTaskId;
    // The column that task must reach.
    std::string requiresColumnId = "done";

    Json toJson() const;
    Dependency copyWith(const DependencyChanges& changes) const;
    bool operator==(const Dependency&) const = default;
};

struct DependencyChanges {
    Patch<std::string> afterTaskId;
    std::optional<std::string> requiresColumnId;
};

// No task to wait for, column "done".
inline const Dependency defaultDependency{};

// A fresh schedule: every 15 minutes without `at`; every 1 day at `at` with one. The id is
// "s", the clock's milliseconds in base 36 and five random base-36 digits.
Schedule newSchedule(std::string at = "", const Clock& clock = systemClock());
// Disabled, one fresh interval schedule, no jitter, 15 minutes' grace.
Recurrence defaultRecurrence(const Clock& clock = systemClock());

// Whole numbers in schedule JSON: integers as they are, fractions and decimal texts to
// the nearest (halves away from zero), clamped to the integer range; anything else none.
std::optional<std::int64_t> scheduleWholeNumber(const Json& value);
// Reads the schedules of a recurrence's JSON (or its older single-rule form); never empty.
std::vector<Schedule> toSchedules(const Json& value, const Clock& clock = systemClock());

// "H:MM" or "HH:MM" (blanks around allowed) as minutes after midnight; else none.
std::optional<int> minutesOfDay(std::string_view text);
// max(every, 1) × the unit's seconds, at least 5; saturates instead of overflowing.
std::int64_t intervalSeconds(const Schedule& schedule);
// Enabled, with at least one schedule at a set time of day.
bool runsAtSetTimes(const Recurrence& recurrence);

// Whether a recurring task is due now. `lastRunAt` is ISO-8601 text as the task stores it;
// none, empty or unreadable counts as never ran.
bool isDue(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt, Instant now,
           std::string_view taskId);
// Minutes a timed schedule's slot moves today, between -c and c (c = min(|jitter|, 30)).
std::int64_t jitterFor(const Recurrence& recurrence, const Schedule& schedule, std::string_view taskId,
                       Instant now);
// The earliest time any schedule will run next, or none (jitter and grace play no part).
std::optional<Instant> nextRunAt(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt,
                                 Instant now);
// When a watch started by a timed schedule with an `until` must stop, or none.
std::optional<Instant> stopTimeFor(const Recurrence& recurrence, Instant now);

// "every 15 minutes", "every day at 09:00", "every 2 days from 09:00 until 17:00".
std::string describeSchedule(const Schedule& schedule);
// The English sentence that describes the whole recurrence.
std::string describeRecurrence(const Recurrence& recurrence);

}  // namespace velka
