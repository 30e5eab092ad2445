#include "base/clock.hpp"

#include "base/now_clock.hpp"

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
const Clock*& replacedClock() {
    static const Clock* clock = nullptr;
    return clock;
}
}  // namespace

const Clock& nowClock() {
    const Clock* clock = replacedClock();
    return clock ? *clock : systemClock();
}

std::int64_t _now() { return toMillis(nowClock().now()); }

void useNowClock(const Clock* clock) { replacedClock() = clock; }

}  // namespace velka
