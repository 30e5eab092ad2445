/*
 * Builds the buttons of a dialog's action row and the frame that holds a form with Close and Save.
 * Both kinds of button go through one helper that sets text, cursor, style and click handler, so
 * they differ only in their style sheet and `kind`. The form frame makes its own Close button but
 * takes Save ready-made from the caller, who can thus keep a pointer to it.
 */
#include "dialogs/dialog_buttons.hpp"

#include "dialogs/dialog_frame.hpp"

namespace velka::app {

namespace {

// `kind` is stored as a dynamic property. The two sheets below select on QPushButton alone, so the
// look does not depend on it.
QPushButton* dialogActionButton(const QString& text, const char* kind, std::function<void()> onPressed, QWidget* parent,
                          const QString& sheet) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("kind", kind);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(sheet);
    // An empty handler is not connected, since calling an empty std::function throws.
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    return button;
}

}  // namespace

// `fill` changes only the enabled look; a disabled button takes the theme's outline and muted
// colours whatever the fill.
QPushButton* filledButton(const QString& text, std::function<void()> onPressed, QWidget* parent,
                          std::optional<QColor> fill, const ThemeColors& colors) {
    // A border of its own colour keeps it as tall as an outlined button beside it.
    const QString sheet = QStringLiteral("QPushButton { background: %1; color: %2; font-weight: 600; border: 1px solid %1; }"
                                         " QPushButton:disabled { background: %3; border-color: %3; color: %4; }")
                              .arg(sheetColor(fill.value_or(colors.primary)), sheetColor(colors.onPrimary),
                                   sheetColor(colors.outline), sheetColor(colors.muted));
    return dialogActionButton(text, "filled", std::move(onPressed), parent, sheet);
}

QPushButton* outlinedButton(const QString& text, std::function<void()> onPressed, QWidget* parent,
                            const ThemeColors& colors) {
    const QString sheet = QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; }"
                                         " QPushButton:focus { border-color: %3; }"
                                         " QPushButton:disabled { color: %4; }")
                              .arg(sheetColor(colors.onSurface), sheetColor(colors.rowBorder),
                                   sheetColor(colors.primary), sheetColor(colors.muted));
    return dialogActionButton(text, "outlined", std::move(onPressed), parent, sheet);
}

DialogFrame* saveFormFrame(const QString& title, const QString& subtitle, QWidget* body, QPushButton* save,
                           std::function<void()> dismiss, QWidget* parent, const ThemeColors& colors, int width) {
    // Created without a parent, then passed to the frame with `save`; Close comes first in the
    // row.
    auto* close = outlinedButton(QStringLiteral("Close"), std::move(dismiss), nullptr, colors);
    return new DialogFrame({.title = title,
                            .subtitle = subtitle,
                            .body = body,
                            .actions = {close, save},
                            .width = width,
                            .scrollable = true,
                            .colors = colors},
                           parent);
}

}  // namespace velka::app
