#pragma once
// The sums of the recurrence rules that the next planned run (recurrence.cpp) and the due check
// of a pass over many tasks (due_pass.cpp) both make: times between instants, a slot on a local
// day, the days between runs, the grace and the jitter. Kept to the model's own files.

#include "base/iso_time.hpp"
#include "model/recurrence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velka::recurrence_sums {

inline constexpr std::int64_t kMillisPerDay = 86400000;

// Whole milliseconds from `earlier` to `later`, cut toward zero.
std::int64_t millisBetween(Instant later, Instant earlier);
// The instant of the local date `date` moved by `days` calendar days, at `minuteOfDay`.
Instant onLocalDay(const LocalTime& date, std::int64_t days, int minuteOfDay);
// The days a schedule at a time of day waits between runs.
std::int64_t dayGap(const Schedule& schedule);
// The minutes after its slot a missed run still runs.
std::int64_t graceOf(const Recurrence& recurrence);
// The last run's time, none when it never ran or the time does not read.
std::optional<Instant> readLastRun(const std::optional<std::string>& lastRunAt);
// The jitter of `jitterFor` on the local day `today`.
std::int64_t jitterOn(const Recurrence& recurrence, const Schedule& schedule, std::string_view taskId,
                      const LocalTime& today);

}  // namespace velka::recurrence_sums
