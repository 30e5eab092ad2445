#pragma once
// The clock every rule that reads "now" takes, so tests can fix time.

#include "base/iso_time.hpp"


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

}  // namespace velka
