// The settings dialog's "Tasks" section on a board of 301 tasks: the processor time of one Up or
// Down key, from the key to the list drawn, beside a QListView of the same titles moving its
// current row with the same keys in the same run; and the time of one board change read into
// the list (one task renamed) while a row is selected. The figure to beat was 390 ms a key, when
// every key made every row again.
//
// usage: bench_settings_list [keys, default 100] [tasks, default 301]   (under a display, or QT_QPA_PLATFORM=offscreen)
#include "dialogs/dialog_layer.hpp"
#include "dialogs/update_dialog.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QListView>
#include <QPromise>
#include <QStringListModel>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace velka;
using namespace velka::app;

constexpr double kBeforeMs = 390;

// The processor time of this process so far, in milliseconds.
double processorMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Hands out what the key or the change set going, and draws the window.
void settleAndDraw(QWidget& window) {
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    window.repaint();
}

std::vector<UpdateItem> taskRows(int count, const std::string& renamed = {}) {
    std::vector<UpdateItem> rows;
    for (int i = 0; i < count; ++i) {
        const std::string id = "t" + std::to_string(101 + i);
        rows.push_back({.id = id,
                        .title = "TASK-" + std::to_string(101 + i) + " " + (i == 7 && !renamed.empty() ? renamed : "Tidy the inbox " + std::to_string(i)),
                        .detail = std::string(i % 3 == 0 ? "Backlog" : "To do") + " · Bot " + std::to_string(i % 8)});
    }
    return rows;
}

void press(QWidget* target, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The mean processor time of a key, alternating runs of Down and Up.
double keysMs(QWidget* target, QWidget& window, int keys) {
    settleAndDraw(window);
    const double start = processorMs();
    for (int i = 0; i < keys; ++i) {
        press(target, (i / 10) % 2 == 0 ? Qt::Key_Down : Qt::Key_Up);
        settleAndDraw(window);
    }
    return (processorMs() - start) / keys;
}

}  // namespace

int main(int argc, char** argv) {
    const int keys = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    const int tasks = argc > 2 ? std::max(2, std::atoi(argv[2])) : 301;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);

    QWidget window;
    window.resize(1000, 800);
    DialogLayer::install(&window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    std::vector<UpdateItem> rows = taskRows(tasks);
    std::function<void(std::vector<UpdateKind>)> changed;
    UpdateDialogInputs inputs{
        .startOn = UpdateKind::tasks,
        .list = [&rows](UpdateKind) { return QtFuture::makeReadyFuture(rows); },
        .open = [](UpdateKind, std::string) { return QtFuture::makeReadyFuture(); },
        .add = [](UpdateKind) { return QtFuture::makeReadyFuture(); },
        .remove = [](UpdateKind, std::string, std::string) { return QtFuture::makeReadyFuture(false); },
        .reorder = [](UpdateKind, std::vector<std::string>) {},
        .boardChanges = [&changed](QObject*, std::function<void(std::vector<UpdateKind>)> told) {
            changed = std::move(told);
            return std::vector<Subscription>();
        },
    };
    showUpdateDialog(&window, std::move(inputs));
    QWidget* list = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        list = window.findChild<QWidget*>(QStringLiteral("updateList"));
        auto* content = window.findChild<QWidget*>(QStringLiteral("updateRowsContent"));
        return list && content && content->layout() && content->layout()->count() >= tasks;
    }, 60'000);
    if (!shown) {
        std::fprintf(stderr, "the settings list did not show the tasks\n");
        return 1;
    }
    const double dialogKey = keysMs(list, window, keys);

    // One board change: a task renamed, read into the list while a row is selected.
    const int changes = 20;
    settleAndDraw(window);
    const double start = processorMs();
    for (int i = 0; i < changes; ++i) {
        rows = taskRows(tasks, "Renamed " + std::to_string(i));
        changed({UpdateKind::tasks});
        settleAndDraw(window);
    }
    const double change = (processorMs() - start) / changes;

    // The same titles in a QListView, its current row moved by the same keys.
    QWidget plain;
    plain.resize(1000, 800);
    QStringList titles;
    for (const auto& row : taskRows(tasks)) titles << QString::fromStdString(row.title);
    QStringListModel model(titles);
    auto* view = new QListView(&plain);
    view->setModel(&model);
    view->setGeometry(0, 0, 1000, 800);
    view->setCurrentIndex(model.index(0));
    plain.show();
    if (!QTest::qWaitForWindowExposed(&plain)) return 1;
    const double listKey = keysMs(view, plain, keys);

    std::printf("settings list of %d tasks, %d keys (Up and Down), processor time:\n", tasks, keys);
    std::printf("  one key, list drawn        dialog %8.3f ms   list view %8.3f ms   ratio %6.1f   before %5.0f ms (%.0fx less)\n",
                dialogKey, listKey, listKey > 0 ? dialogKey / listKey : 0.0, kBeforeMs, dialogKey > 0 ? kBeforeMs / dialogKey : 0.0);
    std::printf("  one task renamed, read into the list with a row selected: %8.3f ms\n", change);
    return 0;
}
