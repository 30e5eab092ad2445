#pragma once
// Every test starts from a new engine: its tables, caches, seams and clock are made on first
// use and go with it when the test ends.

#include "platform/engine_state.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velka::testing {

// An engine made the calling thread's for as long as it lives.
struct FreshEngine {
    EngineState state;
    EngineScope scope{state};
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
