// The team sidebar with 50 bots and 10,000 tasks, wide enough for the run grid, next to a
// QTreeView of the same rows (each bot with its tasks as children, and the four run cells as
// columns) in the same run: building each, then a run-status change (one task starting, the one
// before stopping) until the window is drawn again, many times; it prints the medians of both,
// their ratio and the 16 ms of one frame at 60 Hz. Both are measured after a first window was
// drawn, each built once (a build again would find the sidebar's pictures and texts made), and
// their changes alternate, so that both are measured in the same moments of the process.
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

// The sidebar over a scope that hands it the sample board.
class MeasuredSidebar {
public:
    MeasuredSidebar() {
        // The lists are held once, as the board's state holds them: a build hands out a copy,
        // as the shown tasks' filter does, and making the container does not copy them again.
        auto tasks = std::make_shared<std::vector<Task>>();
        for (int i = 0; i < kTasks; ++i) tasks->push_back(taskAt(i));
        auto bots = std::make_shared<std::vector<Bot>>();
        for (int i = 0; i < kBots; ++i) bots->push_back(botAt(i));
        scope().overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([tasks](Ref&) { return *tasks; }));
        scope().overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([bots](Ref&) { return *bots; }));
        scope().overrideWith(runsNowProvider, Provider<RunsNow>::with([this](Ref&) { return _runs; }));
        scope().overrideWith(shownBoardNameProvider,
                             Provider<QString>::with([](Ref&) { return QStringLiteral("board"); }));
        _window.resize(kWidth, kHeight);
    }

    // Makes the sidebar and draws it; the milliseconds it took.
    double build() {
        const auto start = Steady::now();
        _sidebar = makeSidebar(scope(), SidebarActions{}, systemClock(), &_window);
        _sidebar->setGeometry(0, 0, kWidth, kHeight);
        _window.show();
        settleAndDraw(_window);
        const double took = millisSince(start);
        if (!_sidebar->currentLayout().grid) std::fprintf(stderr, "the sidebar shows no grid at %d\n", kWidth);
        return took;
    }

    // The task of `round` starts and the one before stops, until drawn; the milliseconds.
    double change(int round) {
        const Task running = taskAt(runningAt(round));
        _runs.runs = {RunNow{.taskId = running.id, .botId = *running.botId}};
        const auto start = Steady::now();
        scope().invalidate(runsNowProvider);
        settleAndDraw(_window);
        const double took = millisSince(start);
        const int row = _sidebar->rows().rowOf("task:" + running.id);
        if (row < 0 || _sidebar->rows().at(row).cells.at(1).text != "Running now")
            std::fprintf(stderr, "the running task's row does not read \"Running now\"\n");
        return took;
    }

private:
    Scope& scope() { return _state.scope; }

    // Preferences in a temporary folder and no board client, so no work log is asked for.
    testing::StateOverBoard _state;
    RunsNow _runs;
    QWidget _window;
    Sidebar* _sidebar = nullptr;
};

// A QTreeView of the same rows: each bot with its tasks as children, the run cells as columns.
class MeasuredTree {
public:
    MeasuredTree() { _window.resize(kWidth, kHeight); }

    double build() {
        const auto start = Steady::now();
        _model.setHorizontalHeaderLabels({"Team", "RUNS ON", "NEXT RUN", "LAST RUN", "LAST RESULT"});
        std::vector<QStandardItem*> botItems;
        for (int i = 0; i < kBots; ++i) {
            auto* item = new QStandardItem(QString::fromStdString(botAt(i).name));
            _model.appendRow(item);
            botItems.push_back(item);
        }
        _nextRun.assign(std::size_t(kTasks), nullptr);
        for (int i = 0; i < kTasks; ++i) {
            const Task task = taskAt(i);
            QList<QStandardItem*> cells{new QStandardItem(QString::fromStdString(task.title)), new QStandardItem("board"),
                                        new QStandardItem(QStringLiteral("\u2014")),
                                        new QStandardItem(QStringLiteral("\u2014")),
                                        new QStandardItem(QStringLiteral("\u2014"))};
            _nextRun[std::size_t(i)] = cells[2];
            botItems[std::size_t(i % kBots)]->appendRow(cells);
        }
        auto* view = new QTreeView(&_window);
        view->setModel(&_model);
        view->setUniformRowHeights(false);
        view->expandAll();
        view->setGeometry(0, 0, kWidth, kHeight);
        _window.show();
        settleAndDraw(_window);
        return millisSince(start);
    }

    double change(int round) {
        const int now = runningAt(round);
        const auto start = Steady::now();
        if (_before >= 0) _nextRun[std::size_t(_before)]->setText(QStringLiteral("\u2014"));
        _nextRun[std::size_t(now)]->setText(QStringLiteral("Running now"));
        settleAndDraw(_window);
        _before = now;
        return millisSince(start);
    }

private:
    QWidget _window;
    QStandardItemModel _model;
    // The next-run cell of each task, by task index.
    std::vector<QStandardItem*> _nextRun;
    int _before = -1;
};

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
    // Both stand side by side, each built once; then the changes alternate between them, the
    // first of each pair taking turns, so that neither pays for what the process does first.
    MeasuredSidebar sidebar;
    MeasuredTree tree;
    const double sidebarBuilt = sidebar.build();
    const double treeBuilt = tree.build();
    std::vector<double> sidebarChanges, treeChanges;
    for (int round = 0; round < changes; ++round) {
        if (round % 2 == 0) {
            sidebarChanges.push_back(sidebar.change(round));
            treeChanges.push_back(tree.change(round));
        } else {
            treeChanges.push_back(tree.change(round));
            sidebarChanges.push_back(sidebar.change(round));
        }
    }
    print("build and first draw", sidebarBuilt, treeBuilt);
    print("run-status change until drawn", median(sidebarChanges), median(treeChanges));
    return 0;
}
