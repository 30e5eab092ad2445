#pragma once
// The clock every rule that reads "now" takes, so tests can fix time.

#include "base/iso_time.hpp"

#include <cstdint>

namespace velka {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

// The machine's clock.
class SystemClock final : public Clock {
public:
    Instant now() const override;
};

// A clock that reads what it was set to; tests move it by hand.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant at) : _at(at) {}
    Instant now() const override { return _at; }
    void set(Instant at) { _at = at; }
    void advance(std::chrono::microseconds by) { _at += by; }

private:
    Instant _at;
};

// The process's system clock.
const Clock& systemClock();

// The current time in milliseconds since the epoch: the one routine that the run loop and
// the pacing of browser playback read, so both see the same time.
std::int64_t _now();
// Points `_now` at another clock (tests); nullptr goes back to the system clock. The clock
// must outlive its use.
void useNowClock(const Clock* clock);

}  // namespace velka
