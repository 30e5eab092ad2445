// The board view: how wide its columns stand and when it scrolls sideways, the order of the
// cards, cards hidden by the bot filter keeping their gaps, the running flags of a card and of
// its menu, the drop highlight, and what a drop asks of the board flows. The board's inputs are
// given by the test through the state containers it watches.
#include "components/board.hpp"

#include "components/avatar.hpp"
#include "components/popup_menu.hpp"

#include "components/task_card.hpp"
#include "components/zoomed_panel.hpp"
#include "flows/board_flows.hpp"
#include "flows/run_status.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/board_state.hpp"
#include "theme/theme.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velka::app {
namespace board_test {

using testing::kDeadlineMs;

Column columnOf(const std::string& id, const std::string& name) { return Column{.id = id, .name = name, .categoryId = "work"}; }

Task taskOf(const std::string& number, const std::string& column, std::optional<std::string> bot = std::nullopt) {
    Task task;
    task.id = "t" + number;
    task.number = number;
    task.title = "Task " + number;
    task.categoryId = "work";
    task.columnId = column;
    task.botId = std::move(bot);
    return task;
}

Bot botOf(const std::string& id) {
    Bot bot;
    bot.id = id;
    bot.name = "Bot " + id;
    bot.categoryId = "work";
    bot.avatar = "red";
    return bot;
}

// Board flows that note what the board asks of them.
class NotingFlows final : public BoardFlows {
public:
    using BoardFlows::BoardFlows;
    std::vector<Task> tasks() const override { return shownTasks; }
    QFuture<void> moveTask(std::string taskId, std::string columnId) override {
        moves.push_back({taskId, columnId});
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> stopTask(Task task) override {
        stops.push_back(task.id);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> archiveTask(Task task) override {
        archives.push_back(task.id);
        return QtFuture::makeReadyFuture();
    }
    std::vector<Task> shownTasks;
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::string> stops, archives;
};

// The board's inputs, set by the test; each change reaches the board as the containers would.
struct Inputs {
    Inputs() {
        scope.overrideWith(columnsInViewProvider,
                           Provider<std::vector<Column>>::with([this](Ref&) { return columns; }));
        scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([this](Ref&) { return tasks; }));
        scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([this](Ref&) { return bots; }));
        scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([this](Ref&) { return runs; }));
        scope.overrideWith(boardFlowsProvider, Provider<std::shared_ptr<BoardFlows>>::with([this](Ref&) {
                               return std::static_pointer_cast<BoardFlows>(flows);
                           }));
    }
    void setColumns(std::vector<Column> next) {
        columns = std::move(next);
        scope.invalidate(columnsInViewProvider);
    }
    void setTasks(std::vector<Task> next) {
        tasks = std::move(next);
        flows->shownTasks = tasks;
        scope.invalidate(shownTasksProvider);
    }
    void setBots(std::vector<Bot> next) {
        bots = std::move(next);
        scope.invalidate(shownBotsProvider);
    }
    void setRuns(RunsNow next) {
        runs = std::move(next);
        scope.invalidate(runsNowProvider);
    }

    Scope scope;
    std::vector<Column> columns;
    std::vector<Task> tasks;
    std::vector<Bot> bots;
    RunsNow runs;
    std::shared_ptr<NotingFlows> flows = std::make_shared<NotingFlows>(scope);
};

// A board in a window of the width given, at zoom 1.
struct Shown {
    explicit Shown(Inputs& inputs, int width = 900, int height = 600) {
        opened = std::make_shared<std::vector<std::string>>();
        board = new Board(&window);
        wireBoard(inputs.scope, *board, [opened = opened](QWidget*, const Task& task) { opened->push_back(task.id); });
        window.resize(width, height);
        board->setGeometry(0, 0, width, height);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    }
    std::vector<std::string> shownIds(const std::string& columnId) const {
        std::vector<std::string> ids;
        for (auto* card : board->columnOf(columnId)->cards()) ids.push_back(card->task().number);
        return ids;
    }

    QWidget window;
    Board* board = nullptr;
    std::shared_ptr<std::vector<std::string>> opened;
};

TEST(BoardWidths, ColumnsShareTheWidthAboveTheLeastAndScrollBelowIt) {
    struct Case {
        double available;
        int columns;
        BoardWidths expected;
    };
    const std::vector<Case> cases = {
        {400, 3, {(400 - 68) / 3.0, false, 400}},
        {400, 5, {100, true, 602}},
        {1000, 1, {966, false, 1000}},
        // Exactly the least width still fits.
        {5 * 100 + 6 * 17, 5, {100, false, 602}},
        {601, 5, {100, true, 602}},
        {0, 0, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.available) + " / " + std::to_string(row.columns));
        const auto widths = boardWidths(row.available, row.columns);
        EXPECT_NEAR(widths.column, row.expected.column, 1e-9);
        EXPECT_EQ(widths.raised, row.expected.raised);
        EXPECT_NEAR(widths.content, row.expected.content, 1e-9);
    }
}

TEST(Board, ColumnsFillTheViewOrScrollSidewaysWithTheThumbAlwaysShown) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("progress", "In progress"), columnOf("done", "Done")});
    Shown shown(inputs, 400, 500);
    auto* bar = shown.board->scroller()->horizontalScrollBar();
    EXPECT_FALSE(shown.board->widths().raised);
    EXPECT_EQ(shown.board->scroller()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(bar->maximum(), 0);
    ASSERT_EQ(shown.board->columns().size(), 3u);
    // 17 at the left, then a column of 110.67 and 17 between neighbours.
    EXPECT_EQ(shown.board->columns()[0]->x(), 17);
    EXPECT_NEAR(shown.board->columns()[0]->width(), 110.67, 1);
    EXPECT_NEAR(shown.board->columns()[1]->x(), 17 + 110.67 + 17, 1);
    EXPECT_EQ(shown.board->headers()[2]->height(), 34);
    EXPECT_EQ(shown.board->columns()[2]->y(), 34);

    inputs.setColumns({columnOf("backlog", "Backlog"), columnOf("todo", "To do"), columnOf("progress", "In progress"),
                       columnOf("review", "Review"), columnOf("done", "Done")});
    ASSERT_EQ(shown.board->columns().size(), 5u);
    EXPECT_TRUE(shown.board->widths().raised);
    EXPECT_EQ(shown.board->scroller()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(shown.board->scroller()->widget()->width(), 602);
    EXPECT_EQ(bar->maximum(), 202);
    EXPECT_EQ(shown.board->columns()[4]->width(), 100);
    // The headers stand above their columns with the body's 17 below.
    const int viewHeight = shown.board->scroller()->viewport()->height();
    EXPECT_EQ(shown.board->columns()[4]->geometry().bottom() + 1, viewHeight - 17);
}

TEST(Board, ACategoryWithoutColumnsShowsAnEmptyBoard) {
    Inputs inputs;
    inputs.setTasks({taskOf("TASK-101", "todo")});
    Shown shown(inputs);
    EXPECT_TRUE(shown.board->columns().empty());
    EXPECT_EQ(shown.board->scroller()->widget()->size(), QSize(0, 0));
    EXPECT_EQ(shown.board->cardOf("tTASK-101"), nullptr);
}

TEST(Board, CardsStandByTheirNumbersLargestFirstAndNumbersWithoutDigitsLast) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("done", "Done")});
    inputs.setTasks({taskOf("TASK-9", "todo"), taskOf("loose", "todo"), taskOf("TASK-120", "todo"),
                     taskOf("TASK-101", "todo"), taskOf("TASK-7", "done")});
    Shown shown(inputs);
    EXPECT_EQ(shown.shownIds("todo"), (std::vector<std::string>{"TASK-120", "TASK-101", "TASK-9", "loose"}));
    EXPECT_EQ(shown.shownIds("done"), (std::vector<std::string>{"TASK-7"}));
    // Standing one above the other, in that order.
    const auto& cards = shown.board->columnOf("todo")->cards();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cards.back()->y() > 0; }, kDeadlineMs));
    for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_LT(cards[i - 1]->y(), cards[i]->y());

    // A task that comes, one that goes and one that moves change only their own cards.
    TaskCard* kept = shown.board->cardOf("tTASK-101");
    inputs.setTasks({taskOf("TASK-9", "todo"), taskOf("TASK-130", "todo"), taskOf("TASK-101", "todo"),
                     taskOf("TASK-120", "done"), taskOf("TASK-7", "done")});
    EXPECT_EQ(shown.shownIds("todo"), (std::vector<std::string>{"TASK-130", "TASK-101", "TASK-9"}));
    EXPECT_EQ(shown.shownIds("done"), (std::vector<std::string>{"TASK-120", "TASK-7"}));
    EXPECT_EQ(shown.board->cardOf("tTASK-101"), kept);
}

TEST(Board, TheBotFilterHidesOtherBotsCardsAndUnassignedOnesWithoutLeavingGaps) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("review", "Review")});
    inputs.setBots({botOf("ada"), botOf("bo")});
    inputs.setTasks({taskOf("TASK-103", "todo", "ada"), taskOf("TASK-102", "todo", "bo"), taskOf("TASK-101", "todo", "ada"),
                     taskOf("TASK-100", "todo"), taskOf("TASK-99", "review", "ghost")});
    Shown shown(inputs);
    auto card = [&](const char* id) { return shown.board->cardOf(id); };
    // A bot that is not among the bots shown gives the unassigned tile.
    EXPECT_FALSE(card("tTASK-99")->avatar()->bot().has_value());
    EXPECT_EQ(card("tTASK-103")->avatar()->bot()->id, "ada");
    for (const char* id : {"tTASK-103", "tTASK-102", "tTASK-101", "tTASK-100", "tTASK-99"}) EXPECT_FALSE(card(id)->cardHidden());

    inputs.scope.notifier(botFilterProvider).set("ada");
    EXPECT_FALSE(card("tTASK-103")->cardHidden());
    EXPECT_TRUE(card("tTASK-102")->cardHidden());
    EXPECT_FALSE(card("tTASK-101")->cardHidden());
    EXPECT_TRUE(card("tTASK-100")->cardHidden());
    EXPECT_TRUE(card("tTASK-99")->cardHidden());
    EXPECT_EQ(shown.board->columns().size(), 2u);
    EXPECT_EQ(shown.board->headers()[1]->name(), QStringLiteral("Review"));
    // The hidden card between two shown ones takes no room and no gap: 11 stand between them.
    auto gap = [&] { return card("tTASK-101")->y() - (card("tTASK-103")->geometry().bottom() + 1); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return gap() == 11; }, kDeadlineMs)) << gap();
    EXPECT_EQ(card("tTASK-102")->height(), 0);

    inputs.scope.notifier(botFilterProvider).set("all");
    EXPECT_FALSE(card("tTASK-102")->cardHidden());
    // Shown again, it stands 11 below the one above and 11 above the one below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card("tTASK-102")->height() > 0; }, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return card("tTASK-101")->y() - (card("tTASK-102")->geometry().bottom() + 1) == 11; },
                                kDeadlineMs));
    EXPECT_EQ(card("tTASK-102")->y() - (card("tTASK-103")->geometry().bottom() + 1), 11);
}

// Under a bot filter a column shows the bot's cards from its top, however many hidden cards
// stand above them, and only 11 between two shown cards.
TEST(Board, AFilteredColumnShowsItsMatchingCardsFromItsTop) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    inputs.setBots({botOf("ada"), botOf("bo")});
    std::vector<Task> many;
    // TASK-400 down to TASK-201 are bo's; ada holds TASK-150 and TASK-120 below them.
    for (int i = 400; i > 200; --i) many.push_back(taskOf("TASK-" + std::to_string(i), "todo", "bo"));
    many.push_back(taskOf("TASK-150", "todo", "ada"));
    many.push_back(taskOf("TASK-120", "todo", "ada"));
    inputs.setTasks(many);
    Shown shown(inputs, 600, 500);
    auto* column = shown.board->columnOf("todo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->list()->verticalScrollBar()->maximum() > 0; }, kDeadlineMs));

    inputs.scope.notifier(botFilterProvider).set("ada");
    auto shownCard = [&](const char* id) {
        TaskCard* card = shown.board->cardOf(id);
        return card && !card->cardHidden() && card->height() > 0 ? card : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownCard("tTASK-150") && shownCard("tTASK-120"); }, kDeadlineMs));
    EXPECT_EQ(shownCard("tTASK-150")->y(), 0);
    EXPECT_EQ(shownCard("tTASK-120")->y() - (shownCard("tTASK-150")->geometry().bottom() + 1), 11);
    // Both in view at once: the list holds only them.
    EXPECT_EQ(column->list()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(shownCard("tTASK-150")->visibleRegion().boundingRect().height() > 0);

    // Back to every bot: the first card stands at the top again and the list scrolls.
    inputs.scope.notifier(botFilterProvider).set("all");
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->list()->verticalScrollBar()->maximum() > 0; }, kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownCard("tTASK-400") != nullptr; }, kDeadlineMs));
    EXPECT_EQ(shownCard("tTASK-400")->y(), 0);
}

// A column is a box with rounded corners of 12, its lane inside a one-pixel border, on the
// board's background: drawn the same at every pixel however it is laid, at rest and under a drag.
TEST(Board, AColumnDrawsItsRoundedBoxOnTheBoardsBackground) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("review", "Review")});
    Shown shown(inputs, 700, 500);
    for (const bool hovered : {false, true}) {
        SCOPED_TRACE(hovered ? "hovered" : "at rest");
        auto* column = shown.board->columnOf("todo");
        column->setHovered(hovered);
        const ThemeColors colors;
        const QColor lane = hovered ? colors.board.laneHovered : colors.board.lane;
        ASSERT_TRUE(QTest::qWaitFor([&] { return column->laneColour() == lane; }, kDeadlineMs));
        QImage expected(column->size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(colors.background);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath box;
            box.addRoundedRect(QRectF(0.5, 0.5, column->width() - 1.0, column->height() - 1.0), 12, 12);
            painter.fillPath(box, column->laneColour());
            painter.setPen(QPen(column->borderColour(), 1));
            painter.drawPath(box);
        }
        // Only the box: the list of cards over it is empty and draws nothing.
        const QImage drawn = column->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(drawn.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != expected.pixel(x, y) && differing++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << drawn.pixel(x, y) << " not " << expected.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// Counts the cards shown (made visible) while it is installed on the application.
class CardsShown final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TaskCard*>(watched)) ++count;
        return false;
    }
};

// Narrowed to one bot, a column shows the tasks it uncovers in view on cards that stood in view
// (those of the tasks it hid), which have drawn themselves: no card is shown or made, however
// often the filter changes, and the column shows the bot's tasks from its top in their order.
TEST(Board, NarrowingTheFilterShowsTheUncoveredTasksOnCardsThatStoodInView) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    inputs.setBots({botOf("ada"), botOf("bo")});
    std::vector<Task> many;
    // One task in four is ada's, from TASK-300 down.
    for (int i = 300; i > 100; --i) many.push_back(taskOf("TASK-" + std::to_string(i), "todo", i % 4 == 0 ? "ada" : "bo"));
    inputs.setTasks(many);
    Shown shown(inputs, 600, 500);
    auto* column = shown.board->columnOf("todo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->list()->verticalScrollBar()->maximum() > 0; }, kDeadlineMs));
    auto inView = [&] {
        const QRect view = column->list()->viewport()->rect();
        std::vector<TaskCard*> cards;
        for (auto* card : column->cards())
            if (!card->cardHidden() && card->height() > 0 && card->geometry().intersects(view)) cards.push_back(card);
        return cards;
    };
    auto frontIs = [&](const std::string& number) {
        const auto cards = inView();
        return cards.size() > 2 && cards.front()->task().number == number;
    };
    for (const char* bot : {"ada", "bo", "ada", "bo"}) {
        SCOPED_TRACE(bot);
        inputs.scope.notifier(botFilterProvider).set("all");
        ASSERT_TRUE(QTest::qWaitFor([&] { return frontIs("TASK-300"); }, kDeadlineMs));
        std::map<TaskCard*, std::string> taskBefore;
        for (auto* card : column->cards()) taskBefore[card] = card->task().id;
        const auto cardsInView = inView();
        const std::set<TaskCard*> inViewBefore(cardsInView.begin(), cardsInView.end());
        CardsShown shownCards;
        QCoreApplication::instance()->installEventFilter(&shownCards);
        inputs.scope.notifier(botFilterProvider).set(bot);
        const std::string first = std::string(bot) == "ada" ? "TASK-300" : "TASK-299";
        ASSERT_TRUE(QTest::qWaitFor([&] { return frontIs(first); }, kDeadlineMs));
        QCoreApplication::instance()->removeEventFilter(&shownCards);
        EXPECT_EQ(shownCards.count, 0);
        int expected = std::stoi(first.substr(5));
        for (auto* card : inView()) {
            if (std::string(bot) == "bo" && expected % 4 == 0) --expected;
            EXPECT_EQ(card->task().number, "TASK-" + std::to_string(expected));
            // A card in view either stood in view before or shows the task it showed then.
            EXPECT_TRUE(inViewBefore.count(card) > 0 || taskBefore[card] == card->task().id) << card->task().number;
            --expected;
            if (std::string(bot) == "ada") expected -= 3;
        }
    }
}

TEST(Board, AWatchingLineRunsTheCardButNotItsMenu) {
    Inputs inputs;
    inputs.setColumns({columnOf("progress", "In progress")});
    inputs.setTasks({taskOf("TASK-101", "progress"), taskOf("TASK-102", "progress"), taskOf("TASK-103", "progress")});
    RunsNow runs;
    runs.runs = {RunNow{.taskId = "tTASK-101", .botId = "ada"}};
    runs.watching = {{"tTASK-102", "Checked the page at 10:05"}, {"tTASK-103", ""}};
    inputs.setRuns(runs);
    Shown shown(inputs);

    struct Case {
        const char* id;
        bool cardRunning;
        std::optional<std::string> live;
        bool menuRunning;
    };
    for (const auto& row : {Case{"tTASK-101", true, std::nullopt, true},
                            Case{"tTASK-102", true, "Checked the page at 10:05", false},
                            Case{"tTASK-103", false, "", false}}) {
        SCOPED_TRACE(row.id);
        auto* card = shown.board->cardOf(row.id);
        EXPECT_EQ(card->running(), row.cardRunning);
        EXPECT_EQ(card->stopButton()->isVisible(), row.cardRunning);
        EXPECT_EQ(cardFactsOf(card->task(), CardInputs{.runs = runs}).liveLine, row.live);
        EXPECT_EQ(runningForMenu(card->task(), runs), row.menuRunning);
    }
    // The stop control of a watching card stops it through the flows.
    Q_EMIT shown.board->cardOf("tTASK-102")->stopButton()->pressed();
    EXPECT_EQ(inputs.flows->stops, (std::vector<std::string>{"tTASK-102"}));
}

std::vector<QWidget*> menuRows(QWidget& window) {
    std::vector<QWidget*> found;
    auto* layer = openMenuLayer(&window);
    auto* menu = layer ? layer->findChild<QWidget*>("menu") : nullptr;
    if (menu)
        for (auto* row : menu->findChildren<QWidget*>("menuRow")) found.push_back(row);
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return found;
}

TEST(Board, TheMenuOfAWatchingTaskOffersNoStopAndItsArchiveGoesToTheFlows) {
    Inputs inputs;
    inputs.setColumns({columnOf("progress", "In progress")});
    inputs.setTasks({taskOf("TASK-101", "progress"), taskOf("TASK-102", "progress")});
    RunsNow runs;
    runs.runs = {RunNow{.taskId = "tTASK-101", .botId = "ada"}};
    runs.watching = {{"tTASK-102", "Checked the page at 10:05"}};
    inputs.setRuns(runs);
    Shown shown(inputs);
    auto rightClick = [&](const char* id) {
        auto* card = shown.board->cardOf(id);
        QTest::mouseClick(card, Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
    };
    // A run: open, stop and a refused archive.
    rightClick("tTASK-101");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuRows(shown.window).size() == 3; }, kDeadlineMs));
    QTest::keyClick(openMenuLayer(&shown.window), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuRows(shown.window).empty(); }, kDeadlineMs));

    // A watching line alone: open and archive, and archiving goes through.
    rightClick("tTASK-102");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuRows(shown.window).size() == 2; }, kDeadlineMs));
    auto* archive = menuRows(shown.window)[1];
    QTest::mouseClick(archive, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inputs.flows->archives.empty(); }, kDeadlineMs));
    EXPECT_EQ(inputs.flows->archives, (std::vector<std::string>{"tTASK-102"}));
    EXPECT_TRUE(inputs.flows->stops.empty());
}

QMimeData* dragged(const std::string& taskId) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(taskId));
    return data;
}

void dragInto(QWidget* column, QMimeData* data) {
    QDragEnterEvent enter(QPoint(20, 20), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column, &enter);
}

TEST(Board, ADragOverOneColumnThenOntoAnotherHighlightsOnlyTheLastAndADropMovesTheTask) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("progress", "In progress"), columnOf("review", "Review")});
    inputs.setTasks({taskOf("TASK-101", "todo")});
    Shown shown(inputs);
    auto* a = shown.board->columnOf("progress");
    auto* b = shown.board->columnOf("review");
    auto* card = shown.board->cardOf("tTASK-101");
    Q_EMIT card->dragStarted();
    EXPECT_TRUE(shown.board->dragging());
    EXPECT_TRUE(a->scrollHeld());
    std::unique_ptr<QMimeData> data(dragged("tTASK-101"));

    dragInto(a, data.get());
    EXPECT_EQ(shown.board->hoveredColumn(), "progress");
    EXPECT_TRUE(a->hovered());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(a, &leave);
    EXPECT_EQ(shown.board->hoveredColumn(), std::nullopt);
    dragInto(b, data.get());
    EXPECT_FALSE(a->hovered());
    EXPECT_TRUE(b->hovered());
    // The highlight takes its colours over 120 ms: both the fill and the border are waited
    // for, as the fill may reach its end a step before the border, whose change is larger.
    const ThemeColors colors;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return b->laneColour() == colors.board.laneHovered && b->borderColour() == colors.board.laneBorderHovered &&
               a->laneColour() == colors.board.lane && a->borderColour() == colors.board.laneBorder;
    }, kDeadlineMs)) << b->borderColour().name().toStdString();
    EXPECT_EQ(b->borderColour(), colors.board.laneBorderHovered);
    EXPECT_EQ(a->laneColour(), colors.board.lane);

    QDropEvent drop(QPointF(20, 20), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &drop);
    EXPECT_EQ(inputs.flows->moves, (std::vector<std::pair<std::string, std::string>>{{"tTASK-101", "review"}}));
    EXPECT_EQ(shown.board->hoveredColumn(), std::nullopt);
    EXPECT_FALSE(shown.board->dragging());
    EXPECT_FALSE(b->hovered());
    EXPECT_FALSE(a->scrollHeld());
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->laneColour() == colors.board.lane; }, kDeadlineMs));

    // A drag cancelled over a column clears the highlight and the flag through the card.
    Q_EMIT card->dragStarted();
    dragInto(a, data.get());
    Q_EMIT card->dragEnded();
    EXPECT_EQ(shown.board->hoveredColumn(), std::nullopt);
    EXPECT_FALSE(shown.board->dragging());
    EXPECT_FALSE(a->hovered());
    EXPECT_EQ(inputs.flows->moves.size(), 1u);
}

TEST(Board, AWheelDoesNotScrollAColumnWhileACardIsDragged) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    std::vector<Task> many;
    for (int i = 101; i < 141; ++i) many.push_back(taskOf("TASK-" + std::to_string(i), "todo"));
    inputs.setTasks(many);
    Shown shown(inputs, 600, 400);
    auto* list = shown.board->columnOf("todo")->list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 0; }, kDeadlineMs));
    auto wheel = [&] {
        const QPoint at(20, 20);
        QWheelEvent event(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &event);
    };
    Q_EMIT shown.board->cardOf("tTASK-140")->dragStarted();
    wheel();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    Q_EMIT shown.board->cardOf("tTASK-140")->dragEnded();
    wheel();
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
}

// A column's bar keeps the pictures of its parts: wherever it stands, at either end, and after
// its range changed under a filter, it shows exactly what the style draws for it.
TEST(Board, AColumnsBarShowsWhatTheStyleDrawsWhereverItStands) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    inputs.setBots({botOf("ada"), botOf("bo")});
    std::vector<Task> many;
    for (int i = 101; i < 181; ++i) many.push_back(taskOf("TASK-" + std::to_string(i), "todo", i % 3 == 0 ? "ada" : "bo"));
    inputs.setTasks(many);
    Shown shown(inputs, 600, 400);
    QScrollBar* bar = shown.board->columnOf("todo")->list()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, kDeadlineMs));
    auto styleDrawn = [&] {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        QImage picture(bar->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        bar->style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, bar);
        return picture;
    };
    auto shownBar = [&] {
        QImage picture(bar->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        bar->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
        return picture;
    };
    auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        // Drawn twice: once to make the pictures, once from them.
        EXPECT_EQ(shownBar(), styleDrawn()) << "at " << bar->value() << " of " << bar->maximum();
        EXPECT_EQ(shownBar(), styleDrawn()) << "at " << bar->value() << " of " << bar->maximum();
    };
    check("the top");
    bar->setValue(bar->pageStep());
    check("a page down");
    bar->setValue(bar->maximum() / 2);
    check("the middle");
    bar->setValue(bar->maximum());
    check("the end");
    bar->setValue(0);
    check("the top again");
    // Under a filter the list is shorter: the handle grows.
    const int unfiltered = bar->maximum();
    inputs.scope.notifier(botFilterProvider).set("ada");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->maximum() < unfiltered / 2; }, kDeadlineMs));
    check("filtered");
    bar->setValue(bar->maximum());
    check("filtered, at the end");
}

// Scrolling reuses cards that left the view for the rows coming in: each card then shows its
// own row's task, bot, running flag and state, with its state's face at once (no change of
// looks carried over from the task it showed before), and no hover of the earlier task.
TEST(Board, CardsReusedWhileScrollingShowTheirNewRowAtOnce) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    inputs.setBots({botOf("b1"), botOf("b2")});
    std::vector<Task> many;
    RunsNow runs;
    for (int i = 101; i < 181; ++i) {
        Task task = taskOf("TASK-" + std::to_string(i), "todo", i % 3 == 0 ? std::optional<std::string>("b1") : "b2");
        if (i % 4 == 0) task.error = "Held back.";
        if (i % 7 == 0) runs.runs.push_back(RunNow{.taskId = task.id});
        many.push_back(task);
    }
    inputs.setTasks(many);
    inputs.setRuns(runs);
    Shown shown(inputs, 600, 400);
    auto* column = shown.board->columnOf("todo");
    auto* bar = column->list()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, kDeadlineMs));
    // The first card under the pointer takes the hovered look, then scrolls away.
    TaskCard* first = shown.board->cardOf("tTASK-180");
    ASSERT_NE(first, nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(first, &enter);
    ASSERT_TRUE(first->hovered());
    const ThemeColors colors;
    for (int page = 1; bar->value() < bar->maximum(); ++page) {
        bar->setValue(std::min(bar->maximum(), page * bar->pageStep()));
        for (auto* card : column->cards()) {
            const Task& task = card->task();
            const bool running = std::any_of(runs.runs.begin(), runs.runs.end(),
                                             [&](const auto& run) { return run.taskId == task.id; });
            EXPECT_EQ(card->running(), running) << task.number;
            EXPECT_EQ(card->state(), cardStateOf(task, running)) << task.number;
            EXPECT_EQ(card->accessibleName(), QString::fromStdString(task.number + " " + task.title));
            if (card->hovered() || card->hasFocus()) continue;
            EXPECT_EQ(card->faceColour(), card->state() == TaskState::failed ? colors.cardFailedFace : colors.cardFace)
                << task.number;
        }
    }
    // Every card now made shows a row of the column's last pages, none the task it had first.
    for (auto* card : column->cards()) EXPECT_FALSE(card->hovered()) << card->task().number;
}

// The cards a column's list holds that show, beside those of its rows.
std::vector<TaskCard*> strayCards(BoardColumn& column) {
    const std::vector<TaskCard*> owned = column.cards();
    std::vector<TaskCard*> stray;
    for (auto* card : column.list()->widget()->findChildren<TaskCard*>(Qt::FindDirectChildrenOnly))
        if (!card->isHidden() && std::find(owned.begin(), owned.end(), card) == owned.end()) stray.push_back(card);
    return stray;
}

// The card the person last touched, its task dropped elsewhere or moved by another window, leaves
// nothing behind in the old column, and the column stays where the person scrolled it: the focus
// stays in the column rather than moving to the next card and scrolling the list to it.
TEST(Board, AFocusedCardWhoseTaskLeavesItsColumnLeavesNoCardBehindAndTheListWhereItWas) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do"), columnOf("done", "Done")});
    std::vector<Task> tasks;
    for (int i = 101; i < 141; ++i) tasks.push_back(taskOf("TASK-" + std::to_string(i), "todo"));
    inputs.setTasks(tasks);
    // A list a card and a half high, so the next card in the focus chain stands partly out of view.
    Shown shown(inputs, 600, 190);
    shown.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window, kDeadlineMs));
    auto* column = shown.board->columnOf("todo");
    auto* bar = column->list()->verticalScrollBar();
    for (const std::string number : {"TASK-140", "TASK-139", "TASK-138"}) {
        TaskCard* held = shown.board->cardOf("t" + number);
        ASSERT_NE(held, nullptr) << number;
        held->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->hasFocus(); }, kDeadlineMs)) << number;
        const int scrolled = bar->value();
        for (auto& task : tasks)
            if (task.number == number) task.columnId = "done";
        inputs.setTasks(tasks);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.board->columnOf("done")->cards().empty(); }, kDeadlineMs));
        EXPECT_TRUE(strayCards(*column).empty()) << number << " left a card shown for no row";
        for (auto* card : column->cards()) EXPECT_NE(card->task().number, number);
        EXPECT_EQ(bar->value(), scrolled) << number;
        EXPECT_TRUE(column->hasFocus()) << number;
    }
}

// Random boards one after another (tasks coming, going, moving between columns, renumbered,
// their bots changed, the filter set): after each, every column lists its tasks largest number
// first, each card made shows its row's task, cards stand in that order without overlapping,
// and a card is hidden exactly when the filter hides its task.
TEST(Board, RandomChangesLeaveEveryColumnInTheBoardsOrderWithItsCardsInPlace) {
    Inputs inputs;
    const std::vector<std::string> columnIds = {"todo", "progress", "done"};
    inputs.setColumns({columnOf("todo", "To do"), columnOf("progress", "In progress"), columnOf("done", "Done")});
    inputs.setBots({botOf("ada"), botOf("bo")});
    Shown shown(inputs, 900, 500);
    std::mt19937 random(20261216);
    auto pick = [&random](int count) { return int(random() % unsigned(count)); };
    const std::vector<std::optional<std::string>> bots = {std::nullopt, "ada", "bo"};
    const std::vector<std::string> filters = {"all", "ada", "bo"};
    std::vector<Task> tasks;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int changes = 1 + pick(8);
        for (int change = 0; change < changes; ++change) {
            const int kind = tasks.empty() ? 0 : pick(5);
            if (kind == 0 || tasks.size() < 3) {
                const std::string number = pick(10) == 0 ? "draft" + std::to_string(step) : "TASK-" + std::to_string(100 + pick(400));
                tasks.push_back(taskOf(number, columnIds[std::size_t(pick(3))], bots[std::size_t(pick(3))]));
                tasks.back().id = "t" + std::to_string(step) + "-" + std::to_string(change);
            } else if (kind == 1) {
                tasks.erase(tasks.begin() + pick(int(tasks.size())));
            } else if (kind == 2) {
                tasks[std::size_t(pick(int(tasks.size())))].columnId = columnIds[std::size_t(pick(3))];
            } else if (kind == 3) {
                tasks[std::size_t(pick(int(tasks.size())))].number = "TASK-" + std::to_string(100 + pick(400));
            } else {
                auto& task = tasks[std::size_t(pick(int(tasks.size())))];
                task.botId = bots[std::size_t(pick(3))];
                task.title += " and more";
            }
        }
        std::shuffle(tasks.begin(), tasks.end(), random);
        inputs.setTasks(tasks);
        const std::string filter = filters[std::size_t(pick(3))];
        inputs.scope.notifier(botFilterProvider).set(filter);
        // Some tasks run, which changes their cards' heights, and a column is scrolled.
        RunsNow runs;
        for (const auto& task : tasks)
            if (pick(4) == 0) runs.runs.push_back(RunNow{.taskId = task.id});
        inputs.setRuns(runs);
        QCoreApplication::processEvents();
        auto* scrolled = shown.board->columnOf(columnIds[std::size_t(pick(3))])->list()->verticalScrollBar();
        scrolled->setValue(pick(std::max(1, scrolled->maximum() + 1)));
        QCoreApplication::processEvents();

        for (const auto& columnId : columnIds) {
            SCOPED_TRACE(columnId);
            std::vector<Task> expected;
            for (const auto& task : tasks)
                if (task.columnId == columnId) expected.push_back(task);
            std::stable_sort(expected.begin(), expected.end(), standsAbove);
            auto* column = shown.board->columnOf(columnId);
            const auto& rows = column->model().items();
            ASSERT_EQ(rows.size(), expected.size());
            for (std::size_t i = 1; i < rows.size(); ++i)
                EXPECT_FALSE(standsAbove(rows[i], rows[i - 1])) << rows[i].number << " stands below " << rows[i - 1].number;
            std::vector<std::string> expectedIds, shownIds;
            for (const auto& task : expected) expectedIds.push_back(task.id);
            std::sort(expectedIds.begin(), expectedIds.end());
            for (const auto& task : rows) shownIds.push_back(task.id);
            std::sort(shownIds.begin(), shownIds.end());
            EXPECT_EQ(shownIds, expectedIds);

            // No card stands apart from the rows: one shown is a row's card.
            const auto made = column->cards();
            for (auto* shownCard : column->findChildren<TaskCard*>())
                if (shownCard->isVisibleTo(column))
                    EXPECT_NE(std::find(made.begin(), made.end(), shownCard), made.end())
                        << shownCard->taskId() << " is shown at " << shownCard->y() << " for no row";
            int lastBottom = -1;
            std::size_t row = 0;
            for (auto* card : column->cards()) {
                while (row < rows.size() && rows[row].id != card->taskId()) ++row;
                ASSERT_LT(row, rows.size()) << card->taskId() << " is not shown in its row's order";
                EXPECT_EQ(card->task(), rows[row]);
                const bool hidden = filter != "all" && rows[row].botId != filter;
                EXPECT_EQ(card->cardHidden(), hidden) << card->taskId();
                EXPECT_GT(card->y(), lastBottom) << card->taskId();
                lastBottom = card->geometry().bottom();
                if (hidden) EXPECT_EQ(card->height(), 0);
            }
        }
    }
}

TEST(Board, AClickOpensTheTaskThroughTheActionGiven) {
    Inputs inputs;
    inputs.setColumns({columnOf("todo", "To do")});
    inputs.setTasks({taskOf("TASK-101", "todo")});
    Shown shown(inputs);
    auto* card = shown.board->cardOf("tTASK-101");
    QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    EXPECT_EQ(*shown.opened, (std::vector<std::string>{"tTASK-101"}));
}

}  // namespace board_test
}  // namespace velka::app
