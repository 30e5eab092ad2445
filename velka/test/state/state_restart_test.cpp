// What the person decides survives a restart: random choices of boards, forgetting, working
// for a cloud board and stopping, zoom steps and category changes, each followed now and then
// by a new root scope over the same data folder and preferences.
#include "state/board_state.hpp"
#include "state/connection.hpp"

#include "model/categories.hpp"

#include "qt_waiting.hpp"
#include "state_world.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace velka::app {
namespace state_restart_test {

using testing::failureText;
using testing::kDeadlineMs;
using testing::StateWorld;

// What the actions set, kept beside the application as the person would remember it.
struct Expected {
    // The last choice as it should be saved, compared with the engine's saved choice after each
    // step.
    std::optional<BoardChoice> choice;
    // Kept apart from the choice: forgetting clears this one alone, and working for a cloud board
    // leaves it as it was.
    std::optional<BoardAddress> remembered;
    // While this is set and the choice is a cloud worker, choosing a member board changes the
    // remembered board but not the choice.
    bool working = false;
    Zooms zooms{{ZoomPanel::bots, 1.0}, {ZoomPanel::board, 1.0}, {ZoomPanel::chat, 1.0}};
    std::string category = "work";

    // The board the next start decides: a network board chosen is brought back, named as
    // chosen; otherwise the remembered board.
    std::optional<BoardAddress> decided() const {
        // A cloud worker's address is not a board to open, so that choice falls through to the
        // remembered board.
        if (choice && !choice->cloudWorker() && !choice->address.empty()) {
            if (remembered && remembered->address == choice->address)
                return remembered->copyWith({.boardName = choice->boardName});
            // The choice stands but the remembered board is gone or has another address, so its
            // token is not carried over. Choosing board1 and then forgetting it still decides
            // board1, without a token.
            return BoardAddress{.address = choice->address, .boardName = choice->boardName};
        }
        return remembered;
    }
};

// Rounds to the nearest 0.05 and then limits to 0.75 through 1.5: 1.45 + 0.1 gives 1.5, and 0.8 -
// 0.1 gives 0.75. Rounding keeps small floating-point errors from adding up, which matters because
// zooms are compared with ==.
double zoomAfter(double zoom, double difference) {
    const double stepped = std::round((zoom + difference) * 20) / 20;
    return std::clamp(stepped, 0.75, 1.5);
}

// A root scope with no board client: the board's own data is not needed here.
std::unique_ptr<Scope> startWith(StateWorld& world) {
    auto scope = world.scope();
    scope->overrideWith(boardClientProvider, FutureProvider<std::shared_ptr<AppBoardClient>>::with([](Ref&) {
                            return testing::settledWith(std::shared_ptr<AppBoardClient>());
                        }));
    return scope;
}

// A failed ASSERT returns from here without stopping the test, so the loop checks for failures
// after calling it.
void compare(Scope& scope, const Expected& expected, int step) {
    auto decided = testing::outcomeOf(scope.notifier(boardAddressProvider).future());
    // The outer optional tells that the future gave an answer; the answer itself may be an empty
    // address, when no board is decided.
    ASSERT_TRUE(decided.value) << decided.failure;
    EXPECT_EQ(*decided.value, expected.decided()) << "step " << step;
    // Both subscriptions last to the end of this function, so the containers stay watched while
    // the saved values are waited for.
    auto zooms = scope.keep(zoomsProvider);
    auto category = scope.keep(currentBoardProvider);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scope.read(zoomsProvider) == expected.zooms; }, kDeadlineMs)) << "step " << step;
    EXPECT_TRUE(QTest::qWaitFor([&] { return scope.read(currentBoardProvider) == expected.category; }, kDeadlineMs))
        << "step " << step << ": " << scope.read(currentBoardProvider);
}

TEST(StateAcrossRestarts, TheDecidedBoardTheZoomsAndTheCategoryAreWhatTheLastActionsSet) {
    StateWorld world;
    auto scope = startWith(world);
    Expected expected;
    std::mt19937 random(59);
    const std::vector<std::string> categories = {"work", "personal", "all"};
    const std::vector<ZoomPanel> panels = {ZoomPanel::bots, ZoomPanel::board, ZoomPanel::chat};
    const std::vector<double> differences = {0.05, -0.05, 0.1, -0.1, 0.25};
    // Lets the first decision settle before any action, so the actions do not race with it.
    ASSERT_EQ(failureText(scope->notifier(boardAddressProvider).future().then([](std::optional<BoardAddress>) {})), "");

    for (int step = 0; step < 80; ++step) {
        // Fetched anew at each step because a restart replaces the scope; after the reset in case
        // 6 this reference must not be used.
        auto& addresses = scope->notifier(boardAddressProvider);
        switch (random() % 7) {
            case 0: {
                // Three hosts for 80 steps bring the same address back with a new name and token.
                const std::string host = "board" + std::to_string(random() % 3);
                const BoardAddress board{.address = BoardAddress::normalise(host),
                                         .boardName = "Board " + std::to_string(step),
                                         .token = "t" + std::to_string(step)};
                ASSERT_EQ(failureText(addresses.chooseMember(board)), "");
                if (!(expected.working && expected.choice && expected.choice->cloudWorker()))
                    expected.choice = BoardChoice{.mode = BoardMode::member, .address = board.address, .boardName = board.boardName};
                expected.remembered = board;
                break;
            }
            case 1:
                ASSERT_EQ(failureText(addresses.forget()), "");
                expected.remembered.reset();
                break;
            case 2: {
                const std::string url = "wss://cloud" + std::to_string(random() % 2) + ".example/api/workers";
                ASSERT_EQ(failureText(addresses.workForCloud("mt" + std::to_string(step), url)), "");
                expected.choice = BoardChoice{.mode = BoardMode::member,
                                              .address = url,
                                              .boardName = boardHostName(url),
                                              .worker = true,
                                              .token = "mt" + std::to_string(step)};
                expected.working = true;
                break;
            }
            case 3:
                ASSERT_EQ(failureText(addresses.stopWorkingForCloud()), "");
                // Stopping keeps the address and name of the choice and clears the worker mark and
                // the token. A choice that is not a cloud worker stays as it is.
                if (expected.choice && expected.choice->cloudWorker())
                    expected.choice = expected.choice->copyWith({.worker = false, .token = std::string()});
                expected.working = false;
                break;
            case 4: {
                const ZoomPanel panel = panels[random() % panels.size()];
                const double difference = differences[random() % differences.size()];
                scope->notifier(zoomsProvider).step(panel, difference);
                expected.zooms[panel] = zoomAfter(expected.zooms[panel], difference);
                // The step shows at once, with no wait; whether it was also saved is seen at the
                // next restart.
                EXPECT_EQ(scope->read(zoomsProvider), expected.zooms) << "step " << step;
                break;
            }
            case 5: {
                const std::string category = categories[random() % categories.size()];
                scope->notifier(currentBoardProvider).show(category);
                expected.category = category;
                break;
            }
            case 6:
                // The old scope ends before the data is reopened, and the new one starts after
                // that, as when the application is closed and started again.
                scope.reset();
                world.reopen();
                // A bot client's worker starts again with the application.
                if (expected.choice && expected.choice->botClient()) expected.working = true;
                else expected.working = false;
                scope = startWith(world);
                compare(*scope, expected, step);
                // Ends at the first mismatch; otherwise later steps would repeat it with the model
                // and the application already apart.
                if (::testing::Test::HasFailure()) return;
                break;
        }
        // Checked after restarts as well, so starting again must not alter the saved choice.
        EXPECT_EQ(world.engine->savedChoice(), expected.choice) << "step " << step;
    }
    // One last restart covers the actions made since the last random one. The loop ended at step
    // 79, so 80 marks this check in messages.
    scope.reset();
    world.reopen();
    scope = startWith(world);
    compare(*scope, expected, 80);
}

}  // namespace state_restart_test
}  // namespace velka::app
