// The board view on a board of 10,000 tasks in 5 columns, next to a QListView of the same
// titles in the same run: building it, filtering it by one bot and scrolling one column a page
// at a time, each step drawn; it prints both, the ratio and the 16 ms of one frame at 60 Hz.
// Then boards of 1,000 tasks and of as many as above held by the engine itself (velka-server as
// a child process): one task patched by another client, timed from the request to its card
// drawn with the new title, beside the same patch's round trip alone.
//
// usage: bench_board_view [patches, default 20] [tasks, default 10000]   (under a display, or QT_QPA_PLATFORM=offscreen)
#include "components/board.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "components/task_card.hpp"
#include "flows/board_flows.hpp"
#include "flows/run_status.hpp"
#include "state/board_state.hpp"

#include "flows/flows_on_engine.hpp"

#include "client/remote_board.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "view_timing.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

const char* velka::test_paths::serverExe() { return BENCH_SERVER_EXE; }

namespace {

using namespace velka;
using namespace velka::app;
using namespace velka::bench;
namespace asio = boost::asio;

// The board of the measure: 10,000 tasks unless the second argument says otherwise.
int kTasks = 10'000;
constexpr int kBots = 8;
const char* const kColumns[] = {"backlog", "todo", "progress", "review", "done"};

Task taskAt(int i) {
    Task task = sampleTask(i, kColumns[i % 5], "bot" + std::to_string(i % kBots));
    task.error = (i % 5 == 2) ? "Held back from the run loop." : "";
    return task;
}

Bot botAt(int i) { return sampleBot("bot" + std::to_string(i), "Bot " + std::to_string(i)); }

struct Figures {
    double build = 0, filter = 0, scrollFrame = 0;
};

void print(const char* what, double board, double list) {
    std::printf("  %-34s board %9.2f ms   list view %8.2f ms   ratio %7.1f   frame %s\n", what, board, list,
                list > 0 ? board / list : 0.0, board <= kFrameMs ? "within 16 ms" : "over 16 ms");
}

// The mean time of a frame while the bar goes down a page at a time, 30 pages.
double scrollFrames(QScrollBar* bar, QWidget& window) {
    const int steps = 30;
    double total = 0;
    for (int step = 1; step <= steps; ++step) {
        const auto start = Steady::now();
        bar->setValue(std::min(bar->maximum(), step * bar->pageStep()));
        settleAndDraw(window);
        total += millisSince(start);
    }
    return total / steps;
}

Figures measureBoard() {
    Scope scope;
    std::vector<Task> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(taskAt(i));
    std::vector<Bot> bots;
    for (int i = 0; i < kBots; ++i) bots.push_back(botAt(i));
    std::vector<Column> columns;
    for (const char* id : kColumns) columns.push_back(Column{.id = id, .name = id, .categoryId = "work"});
    scope.overrideWith(columnsInViewProvider, Provider<std::vector<Column>>::with([columns](Ref&) { return columns; }));
    scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([tasks](Ref&) { return tasks; }));
    scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([bots](Ref&) { return bots; }));
    scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([](Ref&) { return RunsNow{}; }));
    auto flows = std::make_shared<BoardFlows>(scope);
    scope.overrideWith(boardFlowsProvider, Provider<std::shared_ptr<BoardFlows>>::with([flows](Ref&) { return flows; }));

    Figures figures;
    QWidget window;
    window.resize(1400, 900);
    auto start = Steady::now();
    auto* board = new Board(&window);
    wireBoard(scope, *board);
    board->setGeometry(0, 0, 1400, 900);
    window.show();
    settleAndDraw(window);
    figures.build = millisSince(start);

    start = Steady::now();
    scope.notifier(botFilterProvider).set("bot3");
    settleAndDraw(window);
    figures.filter = millisSince(start);

    auto* bar = board->columnOf("todo")->list()->verticalScrollBar();
    figures.scrollFrame = scrollFrames(bar, window);
    return figures;
}

Figures measureList() {
    QStringList titles;
    std::vector<std::string> botOf;
    for (int i = 0; i < kTasks; ++i) {
        const Task task = taskAt(i);
        if (task.columnId != "todo") continue;
        titles << QString::fromStdString(task.title);
        botOf.push_back(*task.botId);
    }
    // The same titles, all of them in one list as the board holds them.
    QStringList all;
    for (int i = 0; i < kTasks; ++i) all << QString::fromStdString(taskAt(i).title);
    Figures figures;
    QWidget window;
    window.resize(1400, 900);
    auto start = Steady::now();
    QStringListModel model(all);
    auto* view = new QListView(&window);
    view->setModel(&model);
    view->setGeometry(0, 0, 1400, 900);
    window.show();
    settleAndDraw(window);
    figures.build = millisSince(start);

    start = Steady::now();
    for (int row = 0; row < kTasks; ++row) view->setRowHidden(row, "bot" + std::to_string(row % kBots) != "bot3");
    settleAndDraw(window);
    figures.filter = millisSince(start);

    view->setRowHidden(0, false);
    auto* bar = view->verticalScrollBar();
    figures.scrollFrame = scrollFrames(bar, window);
    return figures;
}

// Runs the loop until the condition holds, woken by each event that comes (an answer or an
// announcement reaches this thread as one) rather than every 10 ms as QTest::qWaitFor polls: a
// path is timed as it runs, not to the poll's step. Both figures of the patch are waited for so.
bool whenTrue(const std::function<bool()>& condition, int deadlineMs = 60'000) {
    QElapsedTimer clock;
    clock.start();
    // A tick, so the deadline is seen even when nothing else comes.
    QTimer tick;
    tick.start(50);
    while (!condition()) {
        if (clock.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

asio::awaitable<void> create(RemoteBoard* board, Json args, int* answered, int* failed) {
    try {
        co_await board->invoke(std::string("tasks:create"), std::move(args));
    } catch (const std::exception&) {
        ++*failed;
    }
    ++*answered;
}

// One task patched by another client on an engine's board of `tasks` tasks, from the request
// to its card redrawn, beside the same patch's round trip alone; prints both and says whether
// the card came within `within` times the round trip.
int measurePatches(int rounds, int tasks, double within) {
    testing::EngineBoard engine;
    if (engine.port().empty()) {
        std::fprintf(stderr, "the engine did not start: %s\n", engine.errors().c_str());
        return 1;
    }
    // Filled before any window watches the board, through a bare client, many requests at once.
    std::printf("filling the engine's board with %d tasks...\n", tasks);
    {
        asio::io_context io;
        RemoteOptions options;
        options.address = "ws://127.0.0.1:" + engine.port();
        options.machineId = "desk";
        options.name = "Desk";
        options.platform = "linux";
        RemoteBoard bare(io.get_executor(), options);
        int answered = 0, failed = 0;
        for (int i = 0; i < tasks; ++i)
        {
            Json args = Json::array();
            args.push_back(storedTask(taskAt(i).copyWith({.error = "Held back."})));
            asio::co_spawn(io, create(&bare, std::move(args), &answered, &failed), asio::detached);
        }
        while (answered < tasks) io.run_one();
        if (failed > 0) {
            std::fprintf(stderr, "%d tasks were refused\n", failed);
            return 1;
        }
        asio::co_spawn(io, bare.close(), asio::detached);
        io.run();
    }
    testing::FlowsWorld world(engine);
    if (!world.waitFor([&] { return world.loaded(); })) return 1;
    world.scope.notifier(currentBoardProvider).show("work");
    // Another client: the second window a person has open on the same board.
    testing::FlowsWorld other(engine);
    if (!other.waitFor([&] { return other.loaded(); })) return 1;

    QWidget window;
    window.resize(1400, 900);
    auto* board = new Board(&window);
    wireBoard(world.scope, *board);
    board->setGeometry(0, 0, 1400, 900);
    window.show();
    if (!world.waitFor([&] { return board->cardOf("t" + std::to_string(101 + tasks - 1)) != nullptr; })) {
        std::fprintf(stderr, "the board did not show the tasks\n");
        return 1;
    }
    settleAndDraw(window);

    // The card near the top of the "todo" column, where it is on screen.
    const Task target = taskAt(tasks - 4).copyWith({.error = "Held back."});
    std::vector<double> redrawn, roundTrips;
    for (int round = 0; round < rounds; ++round) {
        const std::string title = "Patched " + std::to_string(round);
        const auto start = Steady::now();
        auto patched = other.api()->tasks().patch(target.id, storedTask(target.copyWith({.title = title})));
        whenTrue([&] {
            auto* card = board->cardOf(target.id);
            return card && card->task().title == title;
        });
        // The card the change is on, drawn: what the person sees change.
        board->cardOf(target.id)->repaint();
        redrawn.push_back(millisSince(start));
        whenTrue([&] { return patched.isFinished(); });

        const auto alone = Steady::now();
        auto again = other.api()->tasks().patch(target.id, storedTask(target.copyWith({.title = title + "."})));
        whenTrue([&] { return again.isFinished(); });
        roundTrips.push_back(millisSince(alone));
        whenTrue([&] {
            auto* card = board->cardOf(target.id);
            return card && card->task().title == title + ".";
        });
    }
    const double view = median(redrawn), trip = median(roundTrips);
    const double ratio = trip > 0 ? view / trip : 0.0;
    std::printf("one task patched by another client on %d tasks, median of %d:\n", tasks, rounds);
    std::printf("  request to its card redrawn %9.2f ms   round trip alone %8.2f ms   ratio %6.1f   %s %.0fx\n", view, trip,
                ratio, ratio <= within ? "within" : "over", within);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    if (argc > 2) kTasks = std::max(5, std::atoi(argv[2]));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    warmUpDrawing();
    const Figures list = measureList();
    const Figures board = measureBoard();
    std::printf("board of %d tasks in 5 columns, beside a QListView of the same titles:\n", kTasks);
    print("built and drawn", board.build, list.build);
    print("filtered by one bot and drawn", board.filter, list.filter);
    print("a column scrolled a page, per frame", board.scrollFrame, list.scrollFrame);
    // The change made elsewhere costs what changed: within twice its round trip on 1,000 tasks,
    // three times on the board measured above.
    if (const int failed = measurePatches(rounds, std::min(1'000, kTasks), 2.0)) return failed;
    return measurePatches(rounds, kTasks, 3.0);
}
