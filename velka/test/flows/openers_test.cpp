// The task openers without a board: where a new task starts when the category shown has no
// columns, and that closing the dialog writes nothing.
#include "openers/openers.hpp"

#include "dialogs/task_dialog.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include "state/state_over_board.hpp"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace openers_test {

using namespace velka;
using namespace velka::app;
using velka::testing::FakeAnswer;
using velka::testing::StateOverFakeBoard;
using velka::testing::failureText;

// Replaces the columns in view with an empty list, which leaves the opener no first column to
// take, and expects the fixed "backlog" in its place. The dialog is then closed unsaved.
TEST(TaskOpeners, ANewTaskOnACategoryWithNoColumnsInViewStartsInTheBacklogAndClosingWritesNothing) {
    StateOverFakeBoard world;
    // Set before the openers are read and the dialog is opened, so the opener already finds the
    // empty list when it works out the start column.
    world.scope.overrideWith(columnsInViewProvider,
                             Provider<std::vector<Column>>::with([](Ref&) { return std::vector<Column>{}; }));
    QWidget window;
    window.resize(900, 700);
    DialogLayer::install(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto done = world.scope.read(openersProvider)->newTask(&window);
    // Read without waiting: newTask puts the dialog up before it returns.
    auto* route = DialogLayer::of(&window).top();
    ASSERT_TRUE(route);
    auto* dialog = TaskDialog::in(route->card());
    ASSERT_TRUE(dialog);
    // The first check covers what the opener handed over, the second what the dialog made of it.
    EXPECT_EQ(dialog->inputs().defaultColumn, "backlog");
    EXPECT_EQ(dialog->state().columnId, "backlog");
    dialog->frame()->closeButton()->click();
    EXPECT_EQ(failureText(done), "");
    // Neither a create nor a patch may go out, since closing is not a save.
    EXPECT_TRUE(world.sent("tasks:create").empty());
    EXPECT_TRUE(world.sent("tasks:patch").empty());
}

TEST(TaskOpeners, AWriteThatFailsAfterItsDialogClosedIsToldInTheChatAsASentence) {
    StateOverFakeBoard world;
    // Keeps the chat alive and loaded before the failure happens, so the line has a place to
    // arrive.
    auto keptChat = world.scope.keep(chatProvider);
    ASSERT_TRUE(world.waitFor([&] { return world.scope.read(chatProvider).loaded; }));
    // Makes the create request itself fail, with the text an exception would carry.
    FakeAnswer unreached;
    unreached.kind = FakeAnswer::Kind::failure;
    unreached.failure = "BoardException: no answer from the board at ws://boardhost:8788. It may be switched off.";
    // Arranged before the save, as the answer has to be in place when the request goes out.
    world.board->answer("tasks:create", unreached);
    QWidget window;
    window.resize(900, 700);
    DialogLayer::install(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto done = world.scope.read(openersProvider)->newTask(&window);
    auto* route = DialogLayer::of(&window).top();
    ASSERT_TRUE(route);
    auto* dialog = TaskDialog::in(route->card());
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->titleField(), "Pay the rent");
    dialog->save();
    // The expected text differs from the failure above: the leading "BoardException: " is gone and
    // "no answer" begins with a capital, so the chat shows a sentence.
    const auto told = [&world] {
        for (const auto& message : world.scope.read(chatProvider).messages)
            if (message.authorType == MessageAuthorType::system &&
                message.text == "No answer from the board at ws://boardhost:8788. It may be switched off.")
                return true;
        return false;
    };
    // The create fails after the dialog has closed, so the line is waited for.
    EXPECT_TRUE(world.waitFor(told));
}

}  // namespace openers_test
