// The task openers without a board: where a new task starts when the category shown has no
// columns, and that closing the dialog writes nothing.
#include "flows/openers.hpp"

#include "dialogs/task_dialog.hpp"
#include "state/board_state.hpp"

#include "state/state_over_board.hpp"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace openers_test {

using namespace velka;
using namespace velka::app;
using velka::testing::StateOverFakeBoard;
using velka::testing::failureText;

TEST(TaskOpeners, ANewTaskOnACategoryWithNoColumnsInViewStartsInTheBacklogAndClosingWritesNothing) {
    StateOverFakeBoard world;
    world.scope.overrideWith(columnsInViewProvider,
                             Provider<std::vector<Column>>::with([](Ref&) { return std::vector<Column>{}; }));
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
    EXPECT_EQ(dialog->inputs().defaultColumn, "backlog");
    EXPECT_EQ(dialog->state().columnId, "backlog");
    dialog->frame()->closeButton()->click();
    EXPECT_EQ(failureText(done), "");
    EXPECT_TRUE(world.sent("tasks:create").empty());
    EXPECT_TRUE(world.sent("tasks:patch").empty());
}

}  // namespace openers_test
