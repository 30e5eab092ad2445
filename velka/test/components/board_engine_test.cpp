// The board view over a real engine: a card dropped on another column sends one "tasks:patch"
// with the bot that takes the task over there, the task's file shows the new column and the
// card then stands in it; a card dropped on its own column sends nothing.
#include "components/board.hpp"

#include "components/task_card.hpp"
#include "flows/board_flows.hpp"
#include "model/normalize.hpp"

#include "flows/flows_on_engine.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace board_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::failureText;
using velka::testing::outcomeOf;

Bot botOf(const std::string& id, const std::string& start) {
    Bot bot;
    bot.id = id;
    bot.name = "Bot " + id;
    bot.role = "Developer";
    bot.categoryId = "work";
    bot.avatar = "red";
    bot.provider = "anthropic";
    bot.runner = Runner::cli;
    bot.cli = "claude-code";
    bot.startColumnId = start;
    bot.doneColumnId = "done";
    return bot;
}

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
    auto* board = new Board(world.scope, BoardActions{}, &window);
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

}  // namespace board_engine_test
