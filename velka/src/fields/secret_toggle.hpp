#pragma once
// The "Show"/"Hide" button at the right end of a secret's field: a press flips whether the
// secret shows, and the button is named after what a press does next.

#include "theme/theme.hpp"

#include <functional>

class QPushButton;
class QWidget;

namespace velka::app {

// Made on `editor`, named "Show". A press flips `shown`, which the field holds, and then calls
// `redraw`, which names the button again.
QPushButton* secretToggle(QWidget* editor, bool& shown, std::function<void()> redraw, const ThemeColors& colors);

// "Hide" while the secret shows, else "Show", as its text and its accessible name.
void nameSecretToggle(QPushButton& toggle, bool shown);

// Where the button stands at its field's right end, 4 in from it.
enum class TogglePlace { top, middle };
void placeSecretToggle(QPushButton& toggle, TogglePlace place);

}  // namespace velka::app
