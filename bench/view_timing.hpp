#pragma once
// What the benchmarks of the application's views share: the clock they read, the frame they
// are held to, and drawing a window at once after its posted layouts ran.

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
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

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace velka::bench
