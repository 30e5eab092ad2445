#pragma once
// What the engine-backed opener tests share: a shown window with the dialog layer, which waits
// for the dialog on top, and a board on a real engine with the flows loaded, which can restart
// the engine and read the board again.

#include "dialogs/dialog_layer.hpp"
#include "openers/openers.hpp"
#include "state/chat_state.hpp"

#include "dialogs/dialog_window.hpp"
#include "flows_on_engine.hpp"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velka::testing {

// A window of the size the opener tests use, which waits for the dialog they open.
struct OpenerWindow : DialogWindow {
    explicit OpenerWindow(QSize size = {1100, 800}) : DialogWindow(size) {}
    // What `pick` finds in the card of the dialog on top, once it finds something; null when
    // nothing comes before the deadline.
    template <typename Pick>
    auto topDialog(Pick pick) {
        decltype(pick(static_cast<QWidget*>(nullptr))) found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                auto* route = layer().top();
                found = route ? pick(route->card()) : nullptr;
                return found != nullptr;
            },
            kDeadlineMs);
        return found;
    }
};

struct OpenersBoard {
    OpenersBoard() { connect(); }
    // Reads the board again through a new application state; false when it never loads.
    bool connect() {
        world = std::make_unique<FlowsWorld>(engine);
        const bool loaded = world->waitFor([&] { return world->loaded(); });
        EXPECT_TRUE(loaded) << engine.errors();
        return loaded;
    }
    bool restart() {
        world.reset();
        engine.restart();
        return connect();
    }
    std::shared_ptr<app::Openers> openers() { return world->scope.read(app::openersProvider); }
    std::vector<ChatMessage> chat() { return world->scope.read(app::chatProvider).messages; }

    EngineBoard engine;
    std::unique_ptr<FlowsWorld> world;
};

}  // namespace velka::testing
