/*
 * Reads the system clock, cut to whole microseconds, through one shared clock object.
 */
#include "base/clock.hpp"

namespace velka {

Instant SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace velka
