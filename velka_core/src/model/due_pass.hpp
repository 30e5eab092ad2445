#pragma once
// Whether recurring tasks are due, asked of many tasks at one moment.

#include "base/iso_time.hpp"
#include "model/recurrence.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velka {

// The due checks of one pass over many tasks at one moment: the local day, each time of day
// read and each of today's slots are worked out once for the whole pass, not once per task.
// Gives what `isDue` gives.
class DuePass {
public:
    explicit DuePass(Instant now);
    bool isDue(const Recurrence& recurrence, const std::optional<std::string>& lastRunAt, std::string_view taskId);

private:
    std::optional<int> minutesOf(const std::string& at);
    Instant slotToday(int minuteOfDay);

    Instant _now;
    LocalTime _today;
    std::optional<Instant> _midnight;
    std::unordered_map<std::string, std::optional<int>> _minutes;
    std::unordered_map<int, Instant> _slots;
};

}  // namespace velka
