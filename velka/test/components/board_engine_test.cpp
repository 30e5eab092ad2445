// The board view over a real engine: a card dropped on another column sends one "tasks:patch"
// with the bot that takes the task over there, the task's file shows the new column and the
// card then stands in it; a card dropped on its own column sends nothing. While another client
// renames and moves tasks, a card's open menu and a scrolled column's place stay, and the
// renamed card shows its new title.
#include "components/board.hpp"
#include "screens/shell/shell_wiring.hpp"

#include "components/popup_menu.hpp"
#include "components/task_card.hpp"
#include "flows/board_flows.hpp"
#include "model/normalize.hpp"

#include "another_client.hpp"
#include "components/resting_bot.hpp"
#include "flows/flows_on_engine.hpp"
#include "qt_waiting.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace board_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::failureText;
using velka::testing::outcomeOf;
using velka::testing::askAsAnotherClient;
using velka::testing::pythonSpeaksWebSockets;

Bot botOf(const std::string& id, const std::string& start) { return velka::testing::restingBot(id, "Bot " + id, start); }

// The key of the task's file, "" while the file cannot be read.
std::string fileValue(const velka::testing::EngineBoard& engine, const char* key) {
    const auto file = engine.taskFile("101");
    return file.is_object() ? file.value(key, "") : "";
}
std::string fileColumn(const velka::testing::EngineBoard& engine) { return fileValue(engine, "columnId"); }

void dropOn(QWidget* column, const std::string& taskId) {
    QMimeData data;
    data.setText(QString::fromStdString(taskId));
    QDragEnterEvent enter(QPoint(20, 20), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column, &drop);
}

TEST(BoardOnTheEngine, ADropSendsOnePatchWithTheChosenBotAndNoneOnItsOwnColumn) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    world.scope.notifier(currentBoardProvider).show("work");
    // The reviewer starts in "review"; the task would run if nothing held it back.
    ASSERT_EQ(failureText(world.flows->saveBots({botOf("rev", "review"), chiefBot()})), "");
    Task task;
    task.id = "t101";
    task.number = "TASK-101";
    task.title = "Read the logs";
    task.categoryId = "work";
    task.columnId = "todo";
    task.error = "Held back from the run loop.";
    ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(task))).value);

    QWidget window;
    window.resize(1000, 600);
    auto* board = new Board(&window);
    wireBoard(world.scope, *board);
    board->setGeometry(0, 0, 1000, 600);
    window.show();
    ASSERT_TRUE(world.waitFor([&] { return board->cardOf("t101") && board->columnOf("review"); }));
    ASSERT_TRUE(world.waitFor([&] { return world.flows->bots().size() >= 2; }));
    world.sent->clear();

    // On its own column: nothing goes out.
    dropOn(board->columnOf("todo"), "t101");
    // Another request, waited for, marks the moment anything the drop sent would have gone.
    ASSERT_TRUE(outcomeOf(world.api()->tasks().load()).value);
    EXPECT_TRUE(world.sent->named("tasks:patch").empty());

    dropOn(board->columnOf("review"), "t101");
    ASSERT_TRUE(world.waitFor([&] { return fileColumn(engine) == "review"; }));
    const auto patches = world.sent->named("tasks:patch");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].args.dump().find("\"botId\":\"rev\"") != std::string::npos, true) << patches[0].args.dump();
    EXPECT_EQ(fileValue(engine, "botId"), "rev");
    // The card moves once the board has announced the change and the tasks reloaded.
    ASSERT_TRUE(world.waitFor([&] {
        auto* card = board->cardOf("t101");
        return card && card->parentWidget() && board->columnOf("review")->isAncestorOf(card);
    }));
    EXPECT_EQ(board->columnOf("todo")->cards().size(), 0u);
    EXPECT_EQ(board->hoveredColumn(), std::nullopt);
}

Task heldTask(int number, const std::string& column) {
    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = "Read the logs of " + std::to_string(number);
    task.categoryId = "work";
    task.columnId = column;
    task.error = "Held back from the run loop.";
    return task;
}

TEST(BoardOnTheEngine, AnotherClientsRenamesAndMovesLeaveAnOpenMenuAndAScrolledColumnInPlace) {
    if (!pythonSpeaksWebSockets()) GTEST_SKIP() << "Python's websockets package is not installed here.";
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    FlowsWorld world(engine);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.errors();
    world.scope.notifier(currentBoardProvider).show("work");
    // Forty cards in the backlog, the largest number on top: far more than a column shows.
    constexpr int kFirst = 101, kCount = 40;
    for (int number = kFirst; number < kFirst + kCount; ++number)
        ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(heldTask(number, "backlog")))).value);

    QWidget window;
    window.resize(1000, 500);
    auto* board = new Board(&window);
    wireBoard(world.scope, *board);
    board->setGeometry(0, 0, 1000, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, velka::testing::kDeadlineMs));
    auto* backlog = board->columnOf("backlog");
    ASSERT_TRUE(world.waitFor([&] {
        backlog = board->columnOf("backlog");
        return backlog && backlog->model().rowCount() == kCount && backlog->list()->verticalScrollBar()->maximum() > 0;
    }));

    // The column scrolled to its middle, and the menu of a card in view opened there.
    auto* bar = backlog->list()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    TaskCard* inView = nullptr;
    const int top = scrolled, bottom = scrolled + backlog->list()->viewport()->height();
    for (auto* card : backlog->cards())
        if (!inView && card->isVisible() && card->y() >= top && card->y() + card->height() <= bottom) inView = card;
    ASSERT_NE(inView, nullptr);
    const std::string renamed = inView->taskId();
    QTest::mouseClick(inView, Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
    QWidget* menu = openMenuLayer(&window);
    ASSERT_NE(menu, nullptr);

    // Another client renames the card in view and moves the lowest card of the column away.
    const std::string moved = "t" + std::to_string(kFirst);
    const std::string title = "Read the logs again";
    ASSERT_TRUE(askAsAnotherClient(engine.port(), Json::array({Json::array({"tasks:patch", Json::array({renamed, Json{{"title", title}}})}),
                                                               Json::array({"tasks:patch", Json::array({moved, Json{{"columnId", "done"}}})})})));
    ASSERT_TRUE(world.waitFor([&] {
        auto* card = board->cardOf(renamed);
        return card && card->task().title == title && backlog->model().rowCount() == kCount - 1;
    }));
    ASSERT_TRUE(world.waitFor([&] { return board->cardOf(moved) && board->columnOf("done")->isAncestorOf(board->cardOf(moved)); }));

    // The same column and the same menu, still open, the list where the person left it, and the
    // renamed card showing its new title where it stood.
    EXPECT_EQ(board->columnOf("backlog"), backlog);
    EXPECT_EQ(openMenuLayer(&window), menu);
    EXPECT_EQ(bar->value(), scrolled);
    auto* card = board->cardOf(renamed);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(backlog->isAncestorOf(card));
    EXPECT_EQ(card->titleLines().join(QLatin1Char(' ')), QString::fromStdString(title));
    EXPECT_EQ(card->accessibleName(), QString::fromStdString(card->task().number + " " + title));
}

}  // namespace board_engine_test
