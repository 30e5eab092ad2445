// The bot openers over a board written for the tests: a bot added while the bot list has not
// loaded opens the dialog in its first-run form, the new bot's category is empty while every
// category is shown, and a write the board cannot make is told as a chat system line.
#include "openers/openers.hpp"

#include "dialogs/add_bot_dialog.hpp"
#include "fields/fields.hpp"
#include "flows/board_flows.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include "state/state_over_board.hpp"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace bot_openers_test {

using namespace velka;
using namespace velka::app;
using velka::testing::FakeAnswer;
using velka::testing::StateOverFakeBoard;
using velka::testing::failureText;

// Runs the openers against a fake board whose answers each test sets before opening the dialog.
// The window installs the dialog layer that dialogs open on, and dialog() looks at the top route
// there, giving null when none is open. Each test acts on the dialog, waits for the opener's
// future, and then checks the requests that the fake board received.
struct Window {
    QWidget widget;
    Window() {
        widget.resize(1000, 800);
        DialogLayer::install(&widget);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    AddBotDialog* dialog() {
        auto* route = DialogLayer::of(&widget).top();
        return route ? AddBotDialog::in(route->card()) : nullptr;
    }
};

TEST(BotOpeners, AddingBeforeTheBotsLoadIsAFirstRunAndItsRefusedWriteIsToldInTheChat) {
    StateOverFakeBoard world;
    FakeAnswer held;
    held.kind = FakeAnswer::Kind::hold;
    // The held answer keeps the bot list from loading. It has to be in place before the openers
    // are read, or the list could load first.
    world.board->answer("bots:load", held);
    world.scope.notifier(currentBoardProvider).show("all");
    Window window;
    auto done = world.scope.read(openersProvider)->addBot(&window.widget);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->state().inputs().firstRun);
    EXPECT_EQ(dialog->state().categoryId(), "");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("botName"), "Argus");
    // The category started empty, so one is chosen here before submitting.
    dialog->findChild<Pick*>("Category")->choose(1);
    dialog->findChild<Pick*>("Role")->choose(1);
    dialog->submit();
    ASSERT_TRUE(world.waitFor([&] { return done.isFinished(); })) << dialog->error().toStdString();
    // The future ends even though nothing was saved, and carries the failure's text.
    EXPECT_EQ(failureText(done), std::string(kListsNotLoaded));
    const auto told = [&] {
        for (const auto& message : world.scope.read(chatProvider).messages)
            if (message.authorType == MessageAuthorType::system && message.text == kListsNotLoaded) return true;
        return false;
    };
    EXPECT_TRUE(world.waitFor(told));
    // The refusal comes before any create request goes out.
    EXPECT_TRUE(world.sent("bots:create").empty());
}

TEST(BotOpeners, ClosingTheDialogWritesNothing) {
    StateOverFakeBoard world;
    world.board->answerWith("bots:load", Json::array());
    Window window;
    Bot bot;
    bot.id = "argus";
    bot.name = "Argus";
    // The bot is not in the empty list, so the dialog can only know it from the argument.
    auto done = world.scope.read(openersProvider)->openBot(&window.widget, bot);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->state().inputs().firstRun);
    EXPECT_EQ(dialog->state().inputs().editing, bot);
    window.widget.findChild<QPushButton*>("botClose")->click();
    ASSERT_TRUE(world.waitFor([&] { return done.isFinished(); }));
    // Closing ends the future without a failure, just as a successful save does.
    EXPECT_EQ(failureText(done), "");
    EXPECT_TRUE(world.sent("bots:patch").empty());
    EXPECT_TRUE(world.sent("bots:create").empty());
}

}  // namespace bot_openers_test
