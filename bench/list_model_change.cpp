// One changed task applied to a model of 10,000 tasks, as the board's columns receive the whole
// list on each change: the update that tells only the changed row, beside a full reset of the
// same model (what a view would otherwise rebuild from). Measured twice: the models alone, and
// with a list view attached to each (rows of one height, as the board's long lists are drawn),
// so the cost includes what the view does with what it is told.
//
// usage: bench_list_model_change [rounds, default 30]

#include "models/task_list_model.hpp"

#include <QApplication>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A model that shows the same records but tells every update as a reset.
class ResettingModel final : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(_tasks.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return QString::fromStdString(_tasks[static_cast<std::size_t>(index.row())].title);
    }
    void setItems(std::vector<velka::Task> tasks) {
        beginResetModel();
        _tasks = std::move(tasks);
        endResetModel();
    }

private:
    std::vector<velka::Task> _tasks;
};

// The best of `rounds` runs in microseconds: the least disturbed by the rest of the machine.
double bestMicros(int rounds, const std::function<void(int)>& work) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work(round);
        QApplication::processEvents();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    constexpr int kTasks = 10'000;

    std::vector<velka::Task> tasks;
    for (int i = 0; i < kTasks; ++i) {
        velka::Task task;
        task.id = "t" + std::to_string(i);
        task.number = "TASK-" + std::to_string(i);
        task.title = "Task number " + std::to_string(i);
        task.columnId = "todo";
        tasks.push_back(task);
    }

    velka::app::TaskListModel told;
    told.setItems(tasks);
    ResettingModel reset;
    reset.setItems(tasks);

    auto changedAt = [&tasks](int round) {
        auto next = tasks;
        next[static_cast<std::size_t>((round * 7919) % kTasks)].title = "Changed in round " + std::to_string(round);
        return next;
    };
    // Copying the list is the caller's cost in both, so it is made before the clock starts.
    std::vector<std::vector<velka::Task>> inputs;
    for (int round = 0; round < rounds; ++round) inputs.push_back(changedAt(round));
    auto measure = [&] {
        auto forTold = inputs;
        auto forReset = inputs;
        const double toldMicros =
            bestMicros(rounds, [&](int round) { told.setItems(std::move(forTold[static_cast<std::size_t>(round)])); });
        const double resetMicros =
            bestMicros(rounds, [&](int round) { reset.setItems(std::move(forReset[static_cast<std::size_t>(round)])); });
        return std::pair{toldMicros, resetMicros};
    };
    const auto alone = measure();

    QListView toldView;
    toldView.setModel(&told);
    toldView.setUniformItemSizes(true);
    toldView.resize(400, 600);
    toldView.show();

    QListView resetView;
    resetView.setModel(&reset);
    resetView.setUniformItemSizes(true);
    resetView.resize(400, 600);
    resetView.show();
    QApplication::processEvents();

    const auto viewed = measure();

    std::printf("one changed task of %d, best of %d rounds\n", kTasks, rounds);
    std::printf("                           models alone   with a list view\n");
    std::printf("told as one changed row   %10.1f us   %10.1f us\n", alone.first, viewed.first);
    std::printf("full reset (baseline)     %10.1f us   %10.1f us\n", alone.second, viewed.second);
    std::printf("ratio                     %10.2fx    %10.2fx\n", alone.first / alone.second, viewed.first / viewed.second);
    return 0;
}
