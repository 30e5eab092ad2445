#pragma once
// Every test starts from a new engine: its tables, caches, seams and clock are made on first
// use and go with it when the test ends.

#include "base/clock.hpp"
#include "platform/engine_state.hpp"
#include "platform/machine_view.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

namespace velka::testing {

// An engine made the calling thread's for as long as it lives; the one before comes back
// after. Given a view, it sees the machine through it (a test's environment, interfaces or
// clock). Parts that keep slots must be made after it and destroyed before it: a fixture
// declares it first.
struct FreshEngine {
    FreshEngine() = default;
    explicit FreshEngine(MachineView machine) : state(std::move(machine)) {}
    FreshEngine(const FreshEngine&) = delete;
    FreshEngine& operator=(const FreshEngine&) = delete;

    EngineState state;
    EngineScope scope{state};
};

// An engine that sees `environment` in place of the process's environment variables (a copy
// of them until the test changes it), read afresh at each call so a test may change it at any
// time. As a fixture's first base it is made before, and outlives, everything the fixture and
// its other bases build.
struct EngineSeeingEnvironment {
    platform::Environment environment = platform::processEnvironment();
    FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
};

// A clock to give an engine whose time a test fixes only after the engine was made (the engine
// of a fixture the test shares): the system clock, except while a `Reading` lives, when it reads
// the clock given to `read` (a ManualClock the test moves by hand).
class FollowingClock final : public Clock {
public:
    class Reading {
    public:
        explicit Reading(FollowingClock& clock) : _clock(&clock) {}
        ~Reading() { _clock->_source = nullptr; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        FollowingClock* _clock;
    };

    Instant now() const override {
        const Clock* source = _source.load();
        return source ? source->now() : systemClock().now();
    }
    // Reads `source` until the answer goes; `source` must outlive it.
    [[nodiscard]] Reading read(const Clock& source) {
        _source = &source;
        return Reading(*this);
    }

private:
    // Read from the engine's threads too.
    std::atomic<const Clock*> _source{nullptr};
};

// Gives each test of the program its own engine (installed by the tests' main).
class FreshEnginePerTest final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { _engine = std::make_unique<FreshEngine>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { _engine.reset(); }

private:
    std::unique_ptr<FreshEngine> _engine;
};

inline void giveEachTestAnEngine() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnginePerTest);
}

}  // namespace velka::testing
