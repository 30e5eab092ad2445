/*
 * Makes, names and places the button that flips a field's shown flag; a click changes neither
 * label nor position by itself, so that is left to `redraw`.
 */
#include "fields/secret_toggle.hpp"

#include "fields/fields.hpp"

#include <QPushButton>

namespace velka::app {

QPushButton* secretToggle(QWidget* editor, bool& shown, std::function<void()> redraw, const ThemeColors& colors) {
    // The flag belongs to the field the button stands in, so it outlives the button.
    auto* toggle = linkButton(QStringLiteral("Show"), [&shown, redraw = std::move(redraw)] {
        shown = !shown;
        redraw();
    }, false, editor, colors);
    toggle->setObjectName(QStringLiteral("secretToggle"));
    return toggle;
}

void nameSecretToggle(QPushButton& toggle, bool shown) {
    toggle.setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    toggle.setAccessibleName(toggle.text());
}

void placeSecretToggle(QPushButton& toggle, TogglePlace place) {
    const QWidget* field = toggle.parentWidget();
    // Sized to the current label first, as the right edge stays 4 px in: a 40 px button in a 200
    // px field lands at x = 156.
    toggle.adjustSize();
    const int y = place == TogglePlace::top ? 4 : (field->height() - toggle.height()) / 2;
    toggle.move(field->width() - 4 - toggle.width(), y);
    toggle.raise();
}

}  // namespace velka::app
