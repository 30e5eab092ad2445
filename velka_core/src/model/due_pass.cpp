/*
 * Decides whether a recurring task should run at one fixed moment. isDue goes through the
 * schedules and stops at the first that is due, reading times of day and today's slots through two
 * maps that fill as tasks ask for them. The moment is set once, so an object kept for later still
 * answers for the old time.
 */
#include "model/due_pass.hpp"

#include "base/numbers.hpp"
#include "model/recurrence_sums.hpp"

#include <chrono>

namespace velka {

DuePass::DuePass(Instant now) : _now(now), _today(toLocal(now)) {}

// An empty answer is remembered too, so such a time is not read again.
std::optional<int> DuePass::minutesOf(const std::string& at) {
    auto it = _minutes.find(at);
    if (it == _minutes.end()) it = _minutes.emplace(at, minutesOfDay(at)).first;
    return it->second;
}

Instant DuePass::slotToday(int minuteOfDay) {
    auto it = _slots.find(minuteOfDay);
    if (it == _slots.end())
        it = _slots.emplace(minuteOfDay, recurrence_sums::onLocalDay(_today, 0, minuteOfDay)).first;
    return it->second;
}

bool DuePass::isDue(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt,
                    std::string_view taskId) {
    if (!recurrence.enabled) return false;
    std::optional<Instant> last = recurrence_sums::readLastRun(lastRunAt);
    for (const auto& schedule : recurrence.schedules) {
        if (schedule.at.empty()) {
            if (!last) return true;
            std::int64_t needed = saturatingMul(intervalSeconds(schedule), 1000);
            if (recurrence_sums::millisBetween(_now, *last) >= needed) return true;
            continue;
        }
        auto m = minutesOf(schedule.at);
        if (!m) continue;
        // Jitter depends on the task, so it is added after the shared slot is looked up.
        Instant slot =
            slotToday(*m) + std::chrono::minutes(recurrence_sums::jitterOn(recurrence, schedule, taskId, _today));
        if (_now < slot) continue;
        if (last && *last >= slot) continue;
        std::int64_t gap = recurrence_sums::dayGap(schedule);
        if (gap > 1 && last) {
            if (!_midnight) _midnight = localMidnight(_now);
            double span = static_cast<double>(recurrence_sums::millisBetween(*_midnight, localMidnight(*last)));
            // Rounding absorbs clock changes: midnights 23 hours apart give 0.96, which counts as
            // 1 day.
            auto days = roundHalfAway(span / recurrence_sums::kMillisPerDay).value_or(0);
            if (days < gap) continue;
        }
        // Once the grace time has passed, the slot is skipped rather than run late.
        if (recurrence_sums::millisBetween(_now, slot) <= recurrence_sums::graceOf(recurrence) * 60000) return true;
    }
    return false;
}

}  // namespace velka
