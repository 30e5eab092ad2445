// The team sidebar over a real engine while another client changes the board: with the list
// scrolled and a bot's options menu open, the other client adds tasks above and below what is in
// view, renames a task in view and removes tasks; the menu stays open, the scroll offset stays,
// the list is never reset, and the renamed row shows its new title.
#include "components/sidebar.hpp"

#include "components/popup_menu.hpp"
#include "flows/board_flows.hpp"
#include "model/normalize.hpp"
#include "screens/shell/shell_wiring.hpp"

#include "another_client.hpp"
#include "components/resting_bot.hpp"
#include "flows/flows_on_engine.hpp"

#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sidebar_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::askAsAnotherClient;
using velka::testing::EngineBoard;
using velka::testing::failureText;
using velka::testing::FlowsWorld;
using velka::testing::outcomeOf;
using velka::testing::pythonSpeaksWebSockets;

// Nothing starts a run: the tasks stay where they are put, out of the review column.
Bot botOf(const std::string& id, const std::string& name) { return velka::testing::restingBot(id, name, "review"); }

// A task at rest in the backlog, assigned to the bot.
Task taskOf(int n, const std::string& botId) {
    Task task;
    task.id = "t" + std::to_string(n);
    task.number = "TASK-" + std::to_string(n);
    task.title = "Tidy the inbox " + std::to_string(n);
    task.categoryId = "work";
    task.columnId = "backlog";
    task.botId = botId;
    task.testingRequired = false;
    return task;
}

TEST(SidebarOnTheEngine, KeepsItsOpenMenuScrollAndRowsWhileAnotherClientAddsRenamesAndRemovesTasks) {
    if (!pythonSpeaksWebSockets()) GTEST_SKIP() << "Python's websockets package is not installed here.";
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    world.scope.notifier(currentBoardProvider).show("work");
    // The window chose no board of its own: the first cell names the board "board".
    world.scope.overrideWith(shownBoardNameProvider,
                             Provider<QString>::with([](Ref&) { return QStringLiteral("board"); }));
    const std::vector<Bot> team{chiefBot(), botOf("ada", "Ada"), botOf("bo", "Bo"), botOf("cy", "Cy")};
    ASSERT_EQ(failureText(world.flows->saveBots(team)), "");
    // Ada's tasks fill the list above Bo's row, Cy's below it.
    const auto create = [&](int n, const std::string& botId) {
        return outcomeOf(world.api()->tasks().create(storedTask(taskOf(n, botId)))).value.has_value();
    };
    for (int n = 101; n < 131; ++n) ASSERT_TRUE(create(n, "ada"));
    ASSERT_TRUE(create(131, "bo"));
    for (int n = 132; n < 162; ++n) ASSERT_TRUE(create(n, "cy"));

    QWidget window;
    window.resize(600, 500);
    auto* sidebar = makeSidebar(world.scope, SidebarActions{}, systemClock(), &window);
    sidebar->setGeometry(0, 0, 300, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const SidebarRowModel& rows = sidebar->rows();
    ASSERT_TRUE(world.waitFor([&] { return rows.rowOf("task:t161") >= 0 && rows.rowOf("bot:bo") >= 0; }));

    // Scrolled so that Bo's row stands in the middle of the view, and its options open.
    QScrollBar* bar = sidebar->list()->verticalScrollBar();
    QWidget* viewport = sidebar->list()->viewport();
    const QRect boFirst = sidebar->rowRect("bot:bo");
    bar->setValue(bar->value() + boFirst.center().y() - viewport->height() / 2);
    const int offset = bar->value();
    ASSERT_GT(offset, 0);
    const QRect bo = sidebar->rowRect("bot:bo");
    ASSERT_TRUE(viewport->rect().contains(bo.center()));
    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, QPoint(bo.left() + bo.width() / 3, bo.center().y()));
    QPointer<QWidget> menu = openMenuLayer(&window);
    ASSERT_TRUE(menu);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    // A row that stays is the same row throughout: a list emptied and filled again would lose it.
    const QPersistentModelIndex boRow(rows.index(rows.rowOf("bot:bo")));
    const QPersistentModelIndex renamedRow(rows.index(rows.rowOf("task:t131")));

    const auto another = [&](const Json& request) {
        ASSERT_TRUE(askAsAnotherClient(engine.port(), Json::array({request})));
    };
    const auto title = [&](const std::string& id) {
        const int row = rows.rowOf("task:" + id);
        return row < 0 ? QString() : rows.data(rows.index(row), Qt::DisplayRole).toString();
    };
    const auto stillHeld = [&](const std::string& change) {
        SCOPED_TRACE("after " + change);
        QCoreApplication::processEvents();
        EXPECT_TRUE(menu && menu->isVisible()) << "the open menu closed";
        EXPECT_EQ(openMenuLayer(&window), menu.data());
        EXPECT_EQ(bar->value(), offset) << "the list scrolled";
        EXPECT_EQ(resets.count(), 0) << "the list was made again";
        EXPECT_TRUE(boRow.isValid() && boRow.row() == rows.rowOf("bot:bo")) << "Bo's row was made again";
        EXPECT_TRUE(renamedRow.isValid() && renamedRow.row() == rows.rowOf("task:t131")) << "the task's row was made again";
    };

    // Added: one above the view (Ada's), one below it (Cy's).
    another(Json::array({"tasks:create", Json::array({taskOf(200, "ada").toJson()})}));
    ASSERT_TRUE(world.waitFor([&] { return rows.rowOf("task:t200") >= 0; }));
    stillHeld("adding a task above the view");
    another(Json::array({"tasks:create", Json::array({taskOf(201, "cy").toJson()})}));
    ASSERT_TRUE(world.waitFor([&] { return rows.rowOf("task:t201") >= 0; }));
    stillHeld("adding a task below the view");

    // Renamed: Bo's task, in view.
    ASSERT_TRUE(viewport->rect().intersects(sidebar->rowRect("task:t131")));
    another(Json::array({"tasks:patch", Json::array({"t131", Json{{"title", "Answer the landlord"}}})}));
    ASSERT_TRUE(world.waitFor([&] { return title("t131") == "Answer the landlord"; }));
    stillHeld("renaming a task in view");
    EXPECT_EQ(sidebar->tooltipAt(sidebar->rowRect("task:t131").center()), "TASK-131 \u00b7 Answer the landlord");

    // Removed: one of Ada's above the view, one of Cy's below it.
    another(Json::array({"tasks:remove", Json::array({"t105"})}));
    ASSERT_TRUE(world.waitFor([&] { return rows.rowOf("task:t105") < 0; }));
    stillHeld("removing a task above the view");
    another(Json::array({"tasks:remove", Json::array({"t150"})}));
    ASSERT_TRUE(world.waitFor([&] { return rows.rowOf("task:t150") < 0; }));
    stillHeld("removing a task below the view");
    EXPECT_EQ(title("t131"), "Answer the landlord");
}

}  // namespace sidebar_engine_test
