// The runners, the plug-in sessions and the scripts an owner makes: what the engine's
// functions find is the newest that still lives, else the engine's own, and a new engine
// finds none of another's.
#include "runners/engine_runners.hpp"

#include "fresh_engine.hpp"
#include "runners/plugin_client.hpp"
#include "scripts/engine_scripts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace engine_parts_test {

// How each kind of part is made by an owner and found by the engine.
template <class T>
struct Kind;
template <>
struct Kind<runners::Runners> {
    static runners::Runners& found() { return runners::engineRunners(); }
};
template <>
struct Kind<plugin_client::PluginSessions> {
    static plugin_client::PluginSessions& found() { return plugin_client::pluginSessions(); }
};
template <>
struct Kind<EngineScripts> {
    static EngineScripts& found() { return engineScripts(); }
};

template <class T>
class EngineParts : public ::testing::Test {};
using PartKinds = ::testing::Types<runners::Runners, plugin_client::PluginSessions, EngineScripts>;
TYPED_TEST_SUITE(EngineParts, PartKinds);

TYPED_TEST(EngineParts, TheNewestLivingOneIsFoundAndTheEnginesOwnWhenNoneLives) {
    TypeParam& own = Kind<TypeParam>::found();
    EXPECT_EQ(&Kind<TypeParam>::found(), &own);
    {
        auto older = std::make_unique<TypeParam>();
        EXPECT_EQ(&Kind<TypeParam>::found(), older.get());
        auto newer = std::make_unique<TypeParam>();
        EXPECT_EQ(&Kind<TypeParam>::found(), newer.get());
        newer.reset();
        EXPECT_EQ(&Kind<TypeParam>::found(), older.get());
    }
    EXPECT_EQ(&Kind<TypeParam>::found(), &own);
}

TYPED_TEST(EngineParts, AnotherEngineFindsNoneOfTheFirstEnginesParts) {
    auto first = std::make_unique<TypeParam>();
    TypeParam* foundInSecond = nullptr;
    {
        testing::FreshEngine second;
        foundInSecond = &Kind<TypeParam>::found();
        auto made = std::make_unique<TypeParam>();
        EXPECT_EQ(&Kind<TypeParam>::found(), made.get());
    }
    EXPECT_NE(foundInSecond, first.get());
    EXPECT_EQ(&Kind<TypeParam>::found(), first.get());
}

// Parts made and dropped in a random order, and now and then a new engine: after every step
// the engine finds the newest part still alive, and its own when none is.
TYPED_TEST(EngineParts, ARandomSequenceOfMakingAndDroppingFindsWhatAModelExpects) {
    std::mt19937 random(20261217);
    auto engine = std::make_unique<testing::FreshEngine>();
    // Newest last, as the engine lists them; each with its serial so a step names it.
    std::vector<std::unique_ptr<TypeParam>> alive;
    std::optional<TypeParam*> own;
    for (int step = 0; step < 400; ++step) {
        const unsigned what = random() % 10;
        if (what < 5) {
            alive.push_back(std::make_unique<TypeParam>());
        } else if (what < 9 && !alive.empty()) {
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(random() % alive.size()));
        } else if (what == 9) {
            // A restart: the parts of the engine before go with it, and the new one starts
            // from nothing.
            alive.clear();
            engine.reset();
            engine = std::make_unique<testing::FreshEngine>();
            own.reset();
        }
        TypeParam& found = Kind<TypeParam>::found();
        if (!alive.empty()) {
            ASSERT_EQ(&found, alive.back().get()) << "step " << step;
            continue;
        }
        if (!own) own = &found;
        ASSERT_EQ(&found, *own) << "step " << step;
    }
}

TEST(EngineRunners, AreMadeWithTheHooksAndTheChatTurnsLimitsTheyAreGiven) {
    const runners::ChatTurnLimits limits{.turn = std::chrono::milliseconds(700), .elsewhere = std::chrono::milliseconds(600)};
    runners::Runners made(runners::RunnerHooks{.claudeSignedInHere = [] { return std::optional<bool>(false); }}, limits);
    EXPECT_EQ(runners::engineRunners().chatTurn, limits);
    ASSERT_TRUE(runners::engineRunners().hooks.claudeSignedInHere);
    EXPECT_EQ(runners::engineRunners().hooks.claudeSignedInHere(), std::optional<bool>(false));
    EXPECT_EQ(runners::Runners().chatTurn, runners::ChatTurnLimits{});
}

}  // namespace engine_parts_test
}  // namespace velka
