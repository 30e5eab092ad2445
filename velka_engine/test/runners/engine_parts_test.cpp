// The runners a start makes keep the hooks and the chat turns' limits they are given.
#include "runners/engine_runners.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace engine_parts_test {

TEST(EngineRunners, AreMadeWithTheHooksAndTheChatTurnsLimitsTheyAreGiven) {
    const runners::ChatTurnLimits limits{.turn = std::chrono::milliseconds(700), .elsewhere = std::chrono::milliseconds(600)};
    runners::Runners made(runners::RunnerHooks{.claudeSignedInHere = [] { return std::optional<bool>(false); }}, limits);
    EXPECT_EQ(made.chatTurn, limits);
    ASSERT_TRUE(made.hooks.claudeSignedInHere);
    EXPECT_EQ(made.hooks.claudeSignedInHere(), std::optional<bool>(false));
    EXPECT_EQ(runners::Runners().chatTurn, runners::ChatTurnLimits{});
}

}  // namespace engine_parts_test
}  // namespace velka
