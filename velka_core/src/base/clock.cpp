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

namespace velka {

namespace {
const Clock*& nowClock() {
    static const Clock* clock = nullptr;
    return clock;
}
}  // namespace

std::int64_t _now() {
    const Clock* clock = nowClock();
    return toMillis(clock ? clock->now() : systemClock().now());
}

void useNowClock(const Clock* clock) { nowClock() = clock; }

}  // namespace velka
