#pragma once
// Text that came from a board, shown as the characters it holds. Anything admitted to a board
// can write a bot's name, a task's title or a message: a label that read it as markup would
// draw its tags and load the local file an <img> names, a tooltip that Qt takes for rich text
// would do the same, and a button's "&" would turn into a shortcut's underline.

#include <QString>

class QLabel;
class QWidget;

namespace velka::app {

// A label that shows its text as written, whatever it holds.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);

// The text for setToolTip or QToolTip::showText that shows as written: Qt reads a tooltip as
// rich text when it looks like markup, so such a text goes as escaped rich text; any other
// stays as it is.
QString plainToolTip(const QString& text);

// The text for a button, a radio button or a menu item that shows as written: a lone "&" would
// mark the next letter as a shortcut and disappear.
QString plainButtonText(const QString& text);

}  // namespace velka::app
