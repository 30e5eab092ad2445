// The team sidebar on screen: its thresholds as the width changes, the bot filter as the
// selection, the options of a bot's row by its button, a right click or a long press, a task
// opening on a click, the work log read at once and every minute (a failed, malformed or late
// answer changing nothing), and the zoom sliders. The shell opens a bot and a task through the
// openers. The board's lists are given by the test through the containers the sidebar watches.
#include "components/sidebar.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "components/popup_menu.hpp"
#include "components/zoomed_panel.hpp"
#include "openers/openers.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/board_state.hpp"

#include <QAbstractItemView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "board_texts.hpp"
#include "qt_waiting.hpp"
#include "random_texts.hpp"
#include "sidebar_tasks.hpp"
#include "state/state_over_board.hpp"

#include <QPaintEvent>

#include <gtest/gtest.h>

#include "paint_spy.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velka::app {
namespace sidebar_test {

using testing::FakeAnswer;
using testing::kDeadlineMs;

using sidebar_tasks::botOf;
using sidebar_tasks::taskOf;

// The board's lists, set by the test, over a board written for the tests.
struct World : testing::StateOverFakeBoard {
    // The providers read these fields through `this` whenever they are computed, so a World must
    // stay where it was built. Changing a field shows nothing until its provider is invalidated.
    // setTasks and setRuns do both steps; tests that assign a field directly do so before they
    // build the sidebar.
    World() {
        scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([this](Ref&) { return bots; }));
        scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([this](Ref&) { return tasks; }));
        scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([this](Ref&) { return runs; }));
        scope.overrideWith(shownBoardNameProvider, Provider<QString>::with([this](Ref&) { return boardName; }));
        // The answer is set before the board API is taken, so the sidebar's first read finds it.
        // Entries are keyed by the task's number, "1", not by its id, "t1".
        board->answerWith("work:latest", Json::parse(R"({"1": {"at": "2024-03-05T08:04:00.000Z", "line": "Filed it"}})"));
        kept = scope.keep(boardApiProvider);
        // Waiting here means a sidebar built on this World has a board API from the start. It is
        // EXPECT and not ASSERT because a fatal assertion returns from its function, which a
        // constructor does not allow.
        EXPECT_TRUE(waitFor([this] { return scope.read(boardApiProvider) != nullptr; }));
    }
    // The field is set before the provider is invalidated, so the next computation sees the new
    // list. The tests check the rows right after this call, without running the event loop.
    void setTasks(std::vector<Task> next) {
        tasks = std::move(next);
        scope.invalidate(shownTasksProvider);
    }
    void setRuns(RunsNow next) {
        runs = std::move(next);
        scope.invalidate(runsNowProvider);
    }

    std::vector<Bot> bots{botOf("velka", "Velka"), botOf("ada", "Ada"), botOf("bo", "Bo")};
    // Ada has one live and one archived task, Velka one, and Bo none, so the default board covers
    // a bot with a hidden task and a bot without tasks.
    std::vector<Task> tasks{taskOf("1", "ada"), taskOf("2", "ada", "archive"), taskOf("3", "velka")};
    RunsNow runs;
    QString boardName = QStringLiteral("board");
    Subscription kept;
};

// A sidebar in a window, at the width given, with what it opened noted.
struct Shown {
    // The actions capture `this`, so a Shown must not be copied or moved. Declare the World, and a
    // clock of the test's own, before it: locals go in reverse order, and the sidebar must go
    // before what it was built from.
    Shown(World& world, int width, const Clock& clock = systemClock()) {
        SidebarActions actions;
        actions.openTask = [this](QWidget*, const std::string& taskId) {
            openedTasks.push_back(taskId);
            return QtFuture::makeReadyFuture();
        };
        actions.openBot = [this](QWidget*, Bot bot) {
            openedBots.push_back(bot.id);
            return QtFuture::makeReadyFuture();
        };
        // Room right of the sidebar for the bot menu.
        window.resize(width + 300, 700);
        // The window is the sidebar's parent and deletes it. The window has no layout, so the
        // geometry set by hand stays exactly the width the test asked for.
        sidebar = makeSidebar(world.scope, actions, clock, &window);
        sidebar->setGeometry(0, 0, width, 700);
        window.show();
        // Clicks, grabs and paint checks need a window that is really on screen, so no test goes
        // on before the window is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    }
    QWidget* viewport() const { return sidebar->list()->viewport(); }
    std::vector<std::string> keys() const {
        std::vector<std::string> found;
        for (const auto& row : sidebar->rows().items()) found.push_back(row.key);
        return found;
    }
    // Null when no row has this key, which the tests use to check that a row is absent. The
    // pointer leads into the model's own rows, so ask again after a change instead of keeping it.
    const SidebarRow* row(const std::string& key) const {
        const int at = sidebar->rows().rowOf(key);
        return at < 0 ? nullptr : &sidebar->rows().at(at);
    }
    // A point on the row's body, away from its options slot.
    QPoint onRow(const std::string& key) const {
        // The point is in the viewport's coordinates, as both click on viewport() and tooltipAt
        // expect. A row 270 wide that starts at 0 gives x = 90.
        const QRect place = sidebar->rowRect(key);
        return QPoint(place.left() + place.width() / 3, place.center().y());
    }
    // Null while no menu is open, so it also serves as the condition when a test waits for the
    // menu. With several entries it gives the first one found.
    QWidget* menuRow() const {
        auto* layer = openMenuLayer(&window);
        if (!layer) return nullptr;
        auto* menu = layer->findChild<QWidget*>("menu");
        return menu ? menu->findChild<QWidget*>("menuRow") : nullptr;
    }

    QWidget window;
    // Owned by the window. A test may delete it early, since a deleted child leaves its parent's
    // list and is not deleted twice, but nothing here may use the pointer after that.
    Sidebar* sidebar;
    std::vector<std::string> openedTasks;
    std::vector<std::string> openedBots;
};

void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(widget, button, Qt::NoModifier, at);
}

TEST(Sidebar, FollowsItsThresholdsAsItsWidthChanges) {
    World world;
    Shown shown(world, 300);
    struct Case {
        int width;
        int side;
        bool compact;
        bool grid;
    };
    // Each threshold is tried on both sides: 59 and 60 for the first side margin, 119 and 120 for
    // leaving compact, 216 and 217 for the wider margin, 559 and 560 for the grid.
    const Case cases[] = {{59, 0, true, false},   {60, 10, true, false},   {119, 10, true, false}, {120, 10, false, false},
                          {216, 10, false, false}, {217, 15, false, false}, {559, 15, false, false}, {560, 15, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The window is shown, so the resize reaches the sidebar before setGeometry returns, and
        // the checks below need no waiting.
        shown.sidebar->setGeometry(0, 0, c.width, 700);
        EXPECT_EQ(shown.sidebar->currentLayout().compact, c.compact);
        EXPECT_EQ(shown.sidebar->currentLayout().grid, c.grid);
        EXPECT_EQ(shown.sidebar->layout()->contentsMargins().left(), c.side);
        EXPECT_EQ(shown.sidebar->layout()->contentsMargins().top(), 31);
        // The rows themselves change with the layout: a compact sidebar has no task rows, and the
        // "head" row exists only in the grid.
        const bool hasTasks = shown.row("task:t1") != nullptr;
        EXPECT_EQ(hasTasks, !c.compact);
        EXPECT_EQ(shown.row("head") != nullptr, c.grid);
        EXPECT_EQ(shown.sidebar->zoomRows().front()->isVisibleTo(shown.sidebar), !c.compact);
    }
}

TEST(Sidebar, MeasuresItsThresholdsInItsOwnUnitsInsideAZoomedPanel) {
    World world;
    QWidget window;
    window.resize(700, 700);
    auto* sidebar = makeSidebar(world.scope, {});
    auto* panel = new ZoomedPanel(1.25, sidebar, &window);
    // 700 pixels at 1.25 are 560 of the sidebar's units: the grid shows.
    panel->setGeometry(0, 0, 700, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    EXPECT_DOUBLE_EQ(sidebar->givenWidth(), 560);
    EXPECT_TRUE(sidebar->currentLayout().grid);
    // One pixel less gives 699 / 1.25 = 559.2 units, just under the grid's 560. This shows the
    // threshold is compared with the scaled width and not with the pixels, which are far above
    // 560.
    panel->setGeometry(0, 0, 699, 700);
    EXPECT_FALSE(sidebar->currentLayout().grid);
    // The margins are real pixels, so the top margin of 31 units becomes 31 * 1.25 = 38.75,
    // rounded to 39.
    EXPECT_EQ(sidebar->layout()->contentsMargins().top(), 39);
}

TEST(Sidebar, ShowsTheTreeAndLeavesArchivedTasksOut) {
    World world;
    Shown shown(world, 300);
    // Each bot is followed by its own tasks, and a bot without tasks keeps its row. Task t2 is
    // missing because its column is "archive".
    EXPECT_EQ(shown.keys(), (std::vector<std::string>{"bot:velka", "task:t3", "bot:ada", "task:t1", "bot:bo"}));
    world.setTasks({taskOf("1", "ada"), taskOf("3", "velka"), taskOf("4", "bo")});
    EXPECT_EQ(shown.keys(),
              (std::vector<std::string>{"bot:velka", "task:t3", "bot:ada", "task:t1", "bot:bo", "task:t4"}));
    // Task t4 is the last task of the last bot, so its line ends there. Task t1 is also the last
    // of its bot, but Bo's row still follows, so its line goes on.
    EXPECT_TRUE(shown.row("task:t4")->lineStops);
    EXPECT_FALSE(shown.row("task:t1")->lineStops);
}

TEST(Sidebar, TheSelectionIsTheBotFilter) {
    World world;
    Shown shown(world, 300);
    auto filter = [&] { return world.scope.read(botFilterProvider); };
    // The filter "all" is shown as Velka's row being selected, so clicking that row sets "all" and
    // never "velka".
    EXPECT_TRUE(shown.row("bot:velka")->selected);
    click(shown.viewport(), shown.onRow("bot:velka"));
    EXPECT_EQ(filter(), "all");
    click(shown.viewport(), shown.onRow("bot:ada"));
    EXPECT_EQ(filter(), "ada");
    EXPECT_TRUE(shown.row("bot:ada")->selected);
    EXPECT_FALSE(shown.row("bot:velka")->selected);
    click(shown.viewport(), shown.onRow("bot:bo"));
    EXPECT_EQ(filter(), "bo");
    // A second click on the selected bot clears the filter. The next two clicks reach "all" the
    // other way, by going from Ada to Velka.
    click(shown.viewport(), shown.onRow("bot:bo"));
    EXPECT_EQ(filter(), "all");
    click(shown.viewport(), shown.onRow("bot:ada"));
    click(shown.viewport(), shown.onRow("bot:velka"));
    EXPECT_EQ(filter(), "all");
    EXPECT_TRUE(shown.openedBots.empty());
}

TEST(Sidebar, NamesTitlesAndTheWorkLogShowInTooltipsAsWrittenAndOpenNoFile) {
    testing::PipeWatch pipe;
    ASSERT_TRUE(pipe.made());
    // Each name gets a fresh World and is put in every place a tooltip takes text from: the bot's
    // name, the task's title, the board's name and the work log's line.
    for (const QString& name : testing::hostileNames(pipe)) {
        SCOPED_TRACE(name.toStdString());
        World world;
        world.bots = {botOf("velka", "Velka"), botOf("ada", name.toStdString())};
        Task task = taskOf("1", "ada");
        task.title = name.toStdString();
        world.tasks = {task};
        world.boardName = name;
        world.board->answerWith("work:latest",
                                Json{{"1", Json{{"at", "2024-03-05T08:04:00.000Z"}, {"line", name.toStdString()}}}});
        Shown shown(world, 700);
        // The tooltip of the last result comes from the work log, so it can be checked only once
        // the first answer is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.sidebar->workLog().empty(); }, kDeadlineMs));
        (void)shown.window.grab();
        const QRect row = shown.sidebar->rowRect("task:t1");
        EXPECT_EQ(testing::shownToolTip(shown.sidebar->tooltipAt(shown.onRow("bot:ada"))), name) << "the bot's row";
        // The offsets from the row's left pick a part of the grid row: 130 is on the title, 230 on
        // where the task runs and 600 on its last result.
        EXPECT_EQ(testing::shownToolTip(shown.sidebar->tooltipAt(QPoint(row.left() + 130, row.center().y()))),
                  QStringLiteral("1 \u00b7 ") + name)
            << "the task's row";
        EXPECT_EQ(testing::shownToolTip(shown.sidebar->tooltipAt(QPoint(row.left() + 230, row.center().y()))),
                  QStringLiteral("Runs on ") + name)
            << "where it runs";
        EXPECT_EQ(testing::shownToolTip(shown.sidebar->tooltipAt(QPoint(row.left() + 600, row.center().y()))), name)
            << "its last result";
    }
    // Counted after all names have been drawn and asked for their tooltips, so an open at either
    // step in any round shows here.
    EXPECT_EQ(pipe.opens(), 0) << "a name's <img> made the sidebar open the file it names";
}

TEST(Sidebar, RandomNamesAndTitlesKeepEveryRowOneLineHighAndTheirTooltipsAsWritten) {
    testing::RandomTexts random(20'260'301);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        World world;
        world.bots = {botOf("velka", "Velka")};
        world.tasks.clear();
        std::vector<std::pair<std::string, QString>> tips;
        for (int b = 0; b < 3; ++b) {
            const std::string id = "b" + std::to_string(b);
            world.bots.push_back(botOf(id, random.text(3).toStdString()));
            for (int t = 0; t < 3; ++t) {
                // The ids come from b * 10 + t, so they run from t0 to t22 without a repeat. The
                // number is replaced by random text below while the id stays, so rows can still be
                // found by key when two texts are equal.
                Task task = taskOf(std::to_string(b * 10 + t), id);
                task.title = random.text(4).toStdString();
                task.number = random.text(1).toStdString();
                task.machineId = random.text(2).toStdString();
                world.tasks.push_back(task);
            }
        }
        world.boardName = random.text(2);
        Shown shown(world, 700);
        (void)shown.window.grab();
        const SidebarRowModel& rows = shown.sidebar->rows();
        // The head, the chief, each bot and each of their tasks: one row each, whatever they say.
        ASSERT_EQ(rows.rowCount(), 1 + 1 + 3 + 9);
        for (const Task& task : world.tasks) {
            const QRect place = shown.sidebar->rowRect("task:" + task.id);
            ASSERT_TRUE(place.isValid()) << task.id;
            // One line high, and the 2 px a list keeps below its bot's row.
            EXPECT_GE(place.height(), int(kTaskRowHeight)) << task.id;
            EXPECT_LE(place.height(), int(kTaskRowHeight) + 2) << task.id;
            const QPoint title(place.left() + 130, place.center().y());
            // A row scrolled out of the viewport has no point to hover, so its tooltip is skipped;
            // its height has already been checked above.
            if (!shown.sidebar->list()->viewport()->rect().contains(title)) continue;
            EXPECT_EQ(testing::shownToolTip(shown.sidebar->tooltipAt(title)),
                      testing::plainLines(QString::fromStdString(task.number) + QStringLiteral(" \u00b7 ") +
                                          QString::fromStdString(task.title)))
                << task.id;
        }
    }
}

TEST(Sidebar, AClickOnATaskOpensIt) {
    World world;
    Shown shown(world, 300);
    click(shown.viewport(), shown.onRow("task:t1"));
    EXPECT_EQ(shown.openedTasks, std::vector<std::string>{"t1"});
    // Opening a task leaves the filter alone, although the task belongs to Ada.
    EXPECT_EQ(world.scope.read(botFilterProvider), "all");
}

TEST(Sidebar, TooltipsNameTheOptionsTheCellsAndTheTask) {
    World world;
    Shown shown(world, 700);
    EXPECT_EQ(shown.sidebar->tooltipAt(shown.sidebar->optionsRect("bot:ada").center()), "Options");
    const QRect task = shown.sidebar->rowRect("task:t1");
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(task.left() + 130, task.center().y())), "1 \u00b7 Task 1");
    // The cells start 222 from the list's left: where it runs, then its next run.
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(task.left() + 230, task.center().y())), "Runs on board");
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(task.left() + 350, task.center().y())), "Next run");
    const QRect other = shown.sidebar->rowRect("task:t3");
    // Task t3 has no entry in the work log, so this text is the same before and after the answer
    // arrives. The two checks on t1 below need the entry and so come after the wait.
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(other.left() + 470, other.center().y())), "Not run yet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.sidebar->workLog().empty(); }, kDeadlineMs));
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(task.left() + 470, task.center().y())), "Last ran 2024-03-05 08:04:00.000");
    EXPECT_EQ(shown.sidebar->tooltipAt(QPoint(task.left() + 600, task.center().y())), "Filed it");
}

TEST(Sidebar, TheOptionsOfABotOpenByButtonRightClickOrLongPressAndOpenItsDetails) {
    World world;
    Shown shown(world, 300);
    enum class How { button, rightClick, longPress };
    for (auto how : {How::button, How::rightClick, How::longPress}) {
        SCOPED_TRACE(int(how));
        // All three ways share one Shown, so the note of the previous round must go, or the wait
        // for an opened bot would pass at once.
        shown.openedBots.clear();
        const QRect slot = shown.sidebar->optionsRect("bot:ada");
        ASSERT_FALSE(slot.isEmpty());
        if (how == How::button) click(shown.viewport(), slot.center());
        else if (how == How::rightClick) click(shown.viewport(), shown.onRow("bot:ada"), Qt::RightButton);
        else {
            // The button stays down until the menu appears, since a plain click would release it
            // too early to count as a long press. The release then goes to the viewport, which got
            // the press, and must not count as a click on the bot: the filter is checked below.
            QTest::mousePress(shown.viewport(), Qt::LeftButton, Qt::NoModifier, shown.onRow("bot:ada"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown.menuRow() != nullptr; }, kDeadlineMs));
            QTest::mouseRelease(shown.viewport(), Qt::LeftButton, Qt::NoModifier, shown.onRow("bot:ada"));
        }
        auto* entry = shown.menuRow();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->accessibleName(), "Open details");
        // Beside the options slot, level with its top.
        const QPoint slotInWindow = shown.viewport()->mapTo(&shown.window, slot.topLeft());
        EXPECT_EQ(entry->parentWidget()->pos(), QPoint(slotInWindow.x() + slot.width() + 6, slotInWindow.y()));
        // Opening the options neither chose the bot nor opened a task.
        EXPECT_EQ(world.scope.read(botFilterProvider), "all");
        click(entry, QPoint(20, 18));
        // The details may open only after the event loop has run, so the test waits for the note
        // instead of reading it right after the click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.openedBots.empty(); }, kDeadlineMs));
        EXPECT_EQ(shown.openedBots, std::vector<std::string>{"ada"});
    }
}

TEST(Sidebar, ACompactSidebarHasNoOptionsAndDismissingTheMenuOpensNothing) {
    World world;
    Shown shown(world, 100);
    EXPECT_TRUE(shown.sidebar->optionsRect("bot:ada").isEmpty());
    click(shown.viewport(), shown.onRow("bot:ada"), Qt::RightButton);
    EXPECT_EQ(openMenuLayer(&shown.window), nullptr);

    // Widening the same sidebar past 120 brings the options back, so the missing menu above was
    // due to the compact layout.
    shown.sidebar->setGeometry(0, 0, 300, 700);
    click(shown.viewport(), shown.onRow("bot:bo"), Qt::RightButton);
    ASSERT_NE(shown.menuRow(), nullptr);
    QTest::keyClick(openMenuLayer(&shown.window), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openMenuLayer(&shown.window) == nullptr; }, kDeadlineMs));
    // One more turn of the event loop lets anything queued by the closing menu run, so a bot
    // opened late would still be noted before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.openedBots.empty());
}

TEST(Sidebar, ReadsTheWorkLogAtOnceAndEveryMinute) {
    World world;
    // The clock stands at 10:00 on the day of the log's entry, so the cell below can say "Today"
    // on whatever day the test runs.
    const ManualClock clock(fromLocal(LocalTime{2024, 3, 5, 10, 0}));
    Shown shown(world, 700, clock);
    // The test checks the timer's interval, 60,000 ms, and that it is running, instead of waiting
    // a minute for a second read.
    EXPECT_EQ(shown.sidebar->workLogTimer().interval(), 60'000);
    EXPECT_TRUE(shown.sidebar->workLogTimer().isActive());
    ASSERT_TRUE(world.waitForSent("work:latest", 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.sidebar->workLog().empty(); }, kDeadlineMs));
    // The row is looked up after the log has arrived, because the answer fills its cells. They
    // are, in order: where it runs, its next run, when it last ran and its last result.
    const auto* row = shown.row("task:t1");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->cells.size(), 4u);
    EXPECT_EQ(row->cells[0].text, "board");
    EXPECT_EQ(row->cells[2].text, "Today 8:04 AM");
    EXPECT_EQ(row->cells[3].text, "Filed it");
    EXPECT_EQ(shown.row("task:t3")->cells[3].title, "Nothing recorded yet");
}

TEST(Sidebar, AFailedMalformedOrLateWorkLogAnswerChangesNothing) {
    World world;
    Shown shown(world, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.sidebar->workLog().empty(); }, kDeadlineMs));
    const WorkLog first = shown.sidebar->workLog();
    // Waiting for a fixed time could not prove that an answer was ignored. This sends a harmless
    // second request and waits for its answer, after which the one under test has been handled as
    // well.
    auto settleAnotherRequest = [&] {
        // Answers come back in order: once a later one has, the earlier ones have been handled.
        world.board->answerWith("board:machines", Json::array());
        return testing::settled(world.scope.read(boardApiProvider)->call("board:machines"));
    };

    FakeAnswer refusal;
    refusal.kind = FakeAnswer::Kind::failure;
    refusal.failure = "No work log here.";
    world.board->answer("work:latest", refusal);
    shown.sidebar->readWorkLog();
    // The count includes the first read made when the sidebar was built, so this second request is
    // the refused one.
    ASSERT_TRUE(world.waitForSent("work:latest", 2));
    ASSERT_TRUE(settleAnotherRequest());
    EXPECT_EQ(shown.sidebar->workLog(), first);

    // A valid JSON array where an object keyed by task number is expected: it parses, but must not
    // replace the log.
    world.board->answerWith("work:latest", Json::array({1, 2}));
    shown.sidebar->readWorkLog();
    ASSERT_TRUE(world.waitForSent("work:latest", 3));
    ASSERT_TRUE(settleAnotherRequest());
    EXPECT_EQ(shown.sidebar->workLog(), first);

    // A read held while a newer one answers is dropped when it comes at last.
    FakeAnswer hold;
    hold.kind = FakeAnswer::Kind::hold;
    world.board->answer("work:latest", hold);
    shown.sidebar->readWorkLog();
    // The board must be holding the first read before the answer is changed; otherwise that read
    // could be given the newer answer and nothing would arrive late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.board->held() == 1; }, kDeadlineMs));
    world.board->answerWith("work:latest", Json::parse(R"({"1": {"line": "Newer"}})"));
    shown.sidebar->readWorkLog();
    // Calling at("1") is allowed while waiting because the log kept from before already has that
    // key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.sidebar->workLog().at("1").line == "Newer"; }, kDeadlineMs));
    FakeAnswer late;
    late.kind = FakeAnswer::Kind::value;
    late.value = Json::parse(R"({"1": {"line": "Older"}})");
    world.board->releaseHeld(late);
    ASSERT_TRUE(settleAnotherRequest());
    EXPECT_EQ(shown.sidebar->workLog().at("1").line, "Newer");

    // An answer after the sidebar went is dropped.
    world.board->answer("work:latest", hold);
    shown.sidebar->readWorkLog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.board->held() == 1; }, kDeadlineMs));
    // The sidebar goes while its read is still held, so the answer finds no one to take it. The
    // last check uses only the board API, and passing it shows that the late answer was handled
    // without harm.
    delete shown.sidebar;
    world.board->releaseHeld(late);
    EXPECT_TRUE(settleAnotherRequest());
}

TEST(Sidebar, RedrawsOneTaskRowWhenTheRunStatusChanges) {
    World world;
    Shown shown(world, 700);
    QSignalSpy resets(&shown.sidebar->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(&shown.sidebar->rows(), &QAbstractItemModel::dataChanged);
    RunsNow runs;
    runs.runs = {RunNow{.taskId = "t1", .botId = "ada"}};
    // No event loop runs between this call and the checks, so an answer from the work log cannot
    // slip in and add a second dataChanged to the count.
    world.setRuns(runs);
    EXPECT_EQ(shown.row("task:t1")->cells[1].text, "Running now");
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // The signal's first and last row are both t1's, so exactly one row is announced as changed. A
    // model reset would make the list rebuild everything.
    EXPECT_EQ(changed.front()[0].value<QModelIndex>().row(), shown.sidebar->rows().rowOf("task:t1"));
    EXPECT_EQ(changed.front()[1].value<QModelIndex>().row(), shown.sidebar->rows().rowOf("task:t1"));
}

using testing::PaintSpy;

TEST(Sidebar, ARunStatusChangeDrawsTheRowsItChangedAndLeavesTheOthersInPlace) {
    World world;
    // This adds 36 tasks, the odd ones for Ada and the even ones for Bo. Tasks t9 and t11 are
    // therefore neighbours under Ada, and the rectangle around both takes in no other row.
    for (int i = 4; i < 40; ++i) world.tasks.push_back(taskOf(std::to_string(i), i % 2 ? "ada" : "bo"));
    world.scope.invalidate(shownTasksProvider);
    Shown shown(world, 700);
    // The work log's first answer, which changes a row of its own, is in before the spying.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.row("task:t1")->cells[3].text == "Filed it"; }, kDeadlineMs));
    PaintSpy spy;
    shown.viewport()->installEventFilter(&spy);
    shown.viewport()->update();
    // The first full paint has to be over before the rounds start, or it would be counted as
    // drawing caused by a run status.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, kDeadlineMs));
    const QRect before = shown.sidebar->rowRect("task:t9");
    // One task starts, then another starts as it stops: each time only the rows that changed
    // are drawn, and no row moves.
    const std::vector<std::vector<std::string>> rounds{{"t9"}, {"t11"}};
    for (const auto& running : rounds) {
        RunsNow runs;
        for (const auto& id : running) runs.runs.push_back(RunNow{.taskId = id, .botId = "ada"});
        // Emptied before the change, so the region holds only what this round draws. The second
        // round changes two rows: t9 stops as t11 starts.
        spy.drawn = QRegion();
        world.setRuns(runs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.drawn.isEmpty(); }, kDeadlineMs));
        QRegion rows;
        for (const char* key : {"task:t9", "task:t11"}) rows += shown.sidebar->rowRect(key);
        // Comparing bounding rectangles is enough, because drawing any row outside the two would
        // stretch the drawn one. One pixel is allowed on each side.
        EXPECT_TRUE(rows.boundingRect().adjusted(-1, -1, 1, 1).contains(spy.drawn.boundingRect()))
            << "drawn " << spy.drawn.boundingRect().height() << " px high";
        EXPECT_EQ(shown.sidebar->rowRect("task:t9"), before);
    }
    EXPECT_EQ(shown.row("task:t11")->cells[1].text, "Running now");
    EXPECT_EQ(shown.row("task:t9")->cells[1].text, QStringLiteral("\u2014"));
}

TEST(Sidebar, ZoomSlidersSetEachPanelAndTheButtonGoesBackTo100) {
    World world;
    Shown shown(world, 300);
    auto zoomOf = [&](ZoomPanel panel) { return world.scope.read(zoomsProvider).at(panel); };
    const auto& rows = shown.sidebar->zoomRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->label()->text(), "Bots");
    EXPECT_EQ(rows[1]->label()->text(), "Board");
    EXPECT_EQ(rows[2]->label()->text(), "Chat");
    EXPECT_EQ(rows[1]->button()->text(), "100%");
    EXPECT_EQ(rows[1]->button()->toolTip(), "Back to 100%");
    EXPECT_EQ(rows[1]->slider()->minimum(), 0);
    EXPECT_EQ(rows[1]->slider()->maximum(), 15);

    // A zoom set elsewhere moves the slider too. Positions go in steps of 0.05 from 0.75, so 1.25
    // is at (1.25 - 0.75) / 0.05 = 10.
    world.scope.notifier(zoomsProvider).set(ZoomPanel::board, 1.25);
    EXPECT_EQ(rows[1]->button()->text(), "125%");
    EXPECT_EQ(rows[1]->slider()->value(), 10);
    click(rows[1]->button(), rows[1]->button()->rect().center());
    EXPECT_DOUBLE_EQ(zoomOf(ZoomPanel::board), 1.0);
    EXPECT_EQ(rows[1]->button()->text(), "100%");

    rows[2]->slider()->setValue(15);
    EXPECT_DOUBLE_EQ(zoomOf(ZoomPanel::chat), 1.5);
    rows[2]->slider()->setValue(0);
    EXPECT_DOUBLE_EQ(zoomOf(ZoomPanel::chat), 0.75);
    // Position 7 is 0.75 + 7 * 0.05 = 1.1. Such sums are not exact in floating point, so the zoom
    // is compared with EXPECT_DOUBLE_EQ and the percentage must come out as a whole number.
    rows[0]->slider()->setValue(7);
    EXPECT_DOUBLE_EQ(zoomOf(ZoomPanel::bots), 1.1);
    EXPECT_EQ(rows[0]->button()->text(), "110%");
    EXPECT_EQ(ZoomRow::percent(1.1), "110%");
    // Zooms outside 0.75 to 1.5 are held to the slider's ends.
    EXPECT_EQ(ZoomRow::positionOf(3.0), 15);
    EXPECT_EQ(ZoomRow::positionOf(0.1), 0);
}

// Openers that note what they were asked to open.
class NotingOpeners final : public Openers {
public:
    using Openers::Openers;
    // Only the id is kept, and the ready future tells the caller that the opening is already over.
    QFuture<void> openBot(QWidget*, Bot bot) override {
        bots.push_back(bot.id);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> openTask(QWidget*, Task task) override {
        tasks.push_back(task.id);
        return QtFuture::makeReadyFuture();
    }
    std::vector<std::string> bots, tasks;
};

TEST(Sidebar, TheShellOpensItsBotsAndTasksThroughTheOpeners) {
    World world;
    auto openers = std::make_shared<NotingOpeners>(world.scope);
    // The override is in place before sidebarActions is asked for the actions. The test keeps its
    // own shared pointer to the same object, so it can read the notes.
    world.scope.overrideWith(openersProvider, Provider<std::shared_ptr<Openers>>::with(
                                                  [openers](Ref&) { return std::static_pointer_cast<Openers>(openers); }));
    QWidget window;
    window.resize(300, 700);
    auto* sidebar = makeSidebar(world.scope, sidebarActions(world.scope), systemClock(), &window);
    sidebar->setGeometry(0, 0, 300, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    const QRect task = sidebar->rowRect("task:t3");
    click(sidebar->list()->viewport(), task.center());
    // The sidebar's action carries only a task id, while the openers take a whole Task, so this
    // also checks that the shell finds the right task for the id.
    EXPECT_EQ(openers->tasks, std::vector<std::string>{"t3"});
    click(sidebar->list()->viewport(), sidebar->optionsRect("bot:velka").center());
    auto* layer = openMenuLayer(&window);
    ASSERT_NE(layer, nullptr);
    click(layer->findChild<QWidget*>("menu")->findChild<QWidget*>("menuRow"), QPoint(20, 18));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openers->bots.empty(); }, kDeadlineMs));
    EXPECT_EQ(openers->bots, std::vector<std::string>{"velka"});
}

}  // namespace sidebar_test
}  // namespace velka::app
