#pragma once
// What the benchmarks of the application's views share: the clock they read, the frame they
// are held to, drawing a window at once after its posted layouts ran, and their sample board.

#include "model/types.hpp"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace velka::bench {

using Steady = std::chrono::steady_clock;

// One frame at 60 Hz.
inline constexpr double kFrameMs = 16.0;

inline double millisSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Lets the posted layouts run, then draws the window at once.
inline void settleAndDraw(QWidget& window) {
    QApplication::processEvents();
    QApplication::processEvents();
    window.repaint();
}

// What the first window of a process pays once (the display's connection, the fonts, the
// style) is paid here, before a measure starts: otherwise whichever of two views is measured
// first carries it, some 40 to 60 ms on this project's machines.
inline void warmUpDrawing() {
    QWidget warm;
    auto* column = new QVBoxLayout(&warm);
    column->addWidget(new QLabel(QStringLiteral("warm up")));
    auto* list = new QListView;
    auto* model = new QStringListModel(QStringList{QStringLiteral("one"), QStringLiteral("two")}, list);
    list->setModel(model);
    column->addWidget(list);
    warm.resize(400, 300);
    warm.show();
    settleAndDraw(warm);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Sample task `i` (from "t101", "TASK-101"), of the "work" category, in that column for that bot.
inline Task sampleTask(int i, std::string columnId, std::string botId) {
    Task task;
    task.id = "t" + std::to_string(101 + i);
    task.number = "TASK-" + std::to_string(101 + i);
    task.title = "Task number " + std::to_string(i) + ": read the logs and say what went wrong";
    task.categoryId = "work";
    task.columnId = std::move(columnId);
    task.botId = std::move(botId);
    return task;
}

// A sample bot of the "work" category.
inline Bot sampleBot(std::string id, std::string name) {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    bot.categoryId = "work";
    bot.avatar = "red";
    return bot;
}

}  // namespace velka::bench
