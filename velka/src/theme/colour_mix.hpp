#pragma once
// The theme's one colour mixer. A mixed colour keeps whole 8-bit channels, so a colour made here
// compares equal to the same colour written out, and a shade between two named colours is the
// same on screen wherever it is made.

#include <QColor>

#include <cmath>

namespace velka::app {

// The colour `at` of the way from `from` (0) to `to` (1), each channel, alpha too, rounded to
// the nearest step.
inline QColor mixed(const QColor& from, const QColor& to, double at) {
    const QRgb a = from.rgba();
    const QRgb b = to.rgba();
    const auto channel = [at](int start, int end) { return int(std::lround(start + (end - start) * at)); };
    return {channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)),
            channel(qAlpha(a), qAlpha(b))};
}

// The colour with another opacity, 0 (clear) to 255.
inline QColor withAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

}  // namespace velka::app
