#pragma once
// A line of a dialog's own text: wrapped, shown as written, in one colour at one pixel size
// (the application's style sheet sets the fonts of labels, so the size goes in the label's
// own sheet too).

#include <QString>

class QColor;
class QLabel;
class QWidget;

namespace velka::app {

QLabel* wrappedLine(const QString& text, const QColor& colour, int pixelSize, QWidget* parent);

}  // namespace velka::app
