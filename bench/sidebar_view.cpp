// The team sidebar with 50 bots and 10,000 tasks, wide enough for the run grid, next to a
// QTreeView of the same rows (each bot with its tasks as children, and the four run cells as
// columns) in the same run: building each, then a run-status change (one task starting, the one
// before stopping) until the window is drawn again, many times; it prints the medians of both,
// their ratio and the 16 ms of one frame at 60 Hz. Both are measured after a first window was
// drawn, each built once: a build again would find the sidebar's pictures and texts made.
//
// usage: bench_sidebar_view [changes, default 40] [tasks, default 10000]   (under a display, or QT_QPA_PLATFORM=offscreen)
#include "components/sidebar.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "flows/run_status.hpp"
#include "state/board_state.hpp"

#include "state/state_over_board.hpp"

#include "view_timing.hpp"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velka;
using namespace velka::app;
using namespace velka::bench;

int kTasks = 10'000;
constexpr int kBots = 50;
constexpr int kWidth = 700;
constexpr int kHeight = 900;

// The chief of staff is bot 0.
std::string botIdAt(int i) { return i == 0 ? std::string("velka") : "bot" + std::to_string(i); }

Task taskAt(int i) { return sampleTask(i, "todo", botIdAt(i % kBots)); }

Bot botAt(int i) {
    Bot bot = sampleBot(botIdAt(i), i == 0 ? std::string("Velka") : "Bot " + std::to_string(i));
    bot.role = "Helper";
    return bot;
}

// The task that runs at change `round`: among the first rows, so its row is on screen.
int runningAt(int round) { return (round % 8) * kBots + 1; }

struct Figures {
    double build = 0;
    double change = 0;
};

Figures measureSidebar(int changes) {
    // Preferences in a temporary folder and no board client, so no work log is asked for.
    testing::StateOverBoard state;
    Scope& scope = state.scope;
    // The lists are held once, as the board's state holds them: a build hands out a copy, as the
    // shown tasks' filter does, and making the container does not copy them again.
    auto tasks = std::make_shared<std::vector<Task>>();
    for (int i = 0; i < kTasks; ++i) tasks->push_back(taskAt(i));
    auto bots = std::make_shared<std::vector<Bot>>();
    for (int i = 0; i < kBots; ++i) bots->push_back(botAt(i));
    RunsNow runs;
    scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([tasks](Ref&) { return *tasks; }));
    scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([bots](Ref&) { return *bots; }));
    scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([&runs](Ref&) { return runs; }));
    scope.overrideWith(shownBoardNameProvider, Provider<QString>::with([](Ref&) { return QStringLiteral("board"); }));

    Figures figures;
    QWidget window;
    window.resize(kWidth, kHeight);
    auto start = Steady::now();
    auto* sidebar = makeSidebar(scope, SidebarActions{}, systemClock(), &window);
    sidebar->setGeometry(0, 0, kWidth, kHeight);
    window.show();
    settleAndDraw(window);
    figures.build = millisSince(start);
    if (!sidebar->currentLayout().grid) std::fprintf(stderr, "the sidebar shows no grid at %d\n", kWidth);

    std::vector<double> times;
    for (int round = 0; round < changes; ++round) {
        runs.runs = {RunNow{.taskId = taskAt(runningAt(round)).id, .botId = *taskAt(runningAt(round)).botId}};
        start = Steady::now();
        scope.invalidate(runsNowProvider);
        settleAndDraw(window);
        times.push_back(millisSince(start));
        const int row = sidebar->rows().rowOf("task:" + taskAt(runningAt(round)).id);
        if (row < 0 || sidebar->rows().at(row).cells.at(1).text != "Running now")
            std::fprintf(stderr, "the running task's row does not read \"Running now\"\n");
    }
    figures.change = median(times);
    return figures;
}

Figures measureTree(int changes) {
    Figures figures;
    QWidget window;
    window.resize(kWidth, kHeight);
    auto start = Steady::now();
    QStandardItemModel model;
    model.setHorizontalHeaderLabels({"Team", "RUNS ON", "NEXT RUN", "LAST RUN", "LAST RESULT"});
    std::vector<QStandardItem*> botItems;
    for (int i = 0; i < kBots; ++i) {
        auto* item = new QStandardItem(QString::fromStdString(botAt(i).name));
        model.appendRow(item);
        botItems.push_back(item);
    }
    // Next-run cell of each task, by task index.
    std::vector<QStandardItem*> nextRun(std::size_t(kTasks), nullptr);
    for (int i = 0; i < kTasks; ++i) {
        const Task task = taskAt(i);
        QList<QStandardItem*> cells{new QStandardItem(QString::fromStdString(task.title)), new QStandardItem("board"),
                                    new QStandardItem(QStringLiteral("\u2014")), new QStandardItem(QStringLiteral("\u2014")),
                                    new QStandardItem(QStringLiteral("\u2014"))};
        nextRun[std::size_t(i)] = cells[2];
        botItems[std::size_t(i % kBots)]->appendRow(cells);
    }
    auto* view = new QTreeView(&window);
    view->setModel(&model);
    view->setUniformRowHeights(false);
    view->expandAll();
    view->setGeometry(0, 0, kWidth, kHeight);
    window.show();
    settleAndDraw(window);
    figures.build = millisSince(start);

    std::vector<double> times;
    int before = -1;
    for (int round = 0; round < changes; ++round) {
        const int now = runningAt(round);
        start = Steady::now();
        if (before >= 0) nextRun[std::size_t(before)]->setText(QStringLiteral("\u2014"));
        nextRun[std::size_t(now)]->setText(QStringLiteral("Running now"));
        settleAndDraw(window);
        times.push_back(millisSince(start));
        before = now;
    }
    figures.change = median(times);
    return figures;
}

void print(const char* what, double sidebar, double tree) {
    std::printf("  %-36s sidebar %9.2f ms   tree view %9.2f ms   ratio %6.2f   frame %s\n", what, sidebar, tree,
                tree > 0 ? sidebar / tree : 0.0, sidebar <= kFrameMs ? "within 16 ms" : "over 16 ms");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    if (argc > 2) kTasks = std::max(kBots, std::atoi(argv[2]));
    std::printf("sidebar of %d bots and %d tasks at %d px, %d run-status changes (medians)\n", kBots, kTasks, kWidth,
                changes);
    warmUpDrawing();
    const auto sidebar = measureSidebar(changes);
    const auto tree = measureTree(changes);
    print("build and first draw", sidebar.build, tree.build);
    print("run-status change until drawn", sidebar.change, tree.change);
    return 0;
}
