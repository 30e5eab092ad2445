#pragma once
// The two kinds of action button a dialog's row holds: the filled one that does the dialog's
// work and the outlined one that leaves it. A disabled button looks disabled.

#include "theme/theme.hpp"

#include <QPushButton>

#include <functional>
#include <optional>

namespace velka::app {

// A filled button; `fill` replaces the theme's primary colour (red for a deletion).
QPushButton* filledButton(const QString& text, std::function<void()> onPressed, QWidget* parent = nullptr,
                          std::optional<QColor> fill = std::nullopt, const ThemeColors& colors = {});
QPushButton* outlinedButton(const QString& text, std::function<void()> onPressed, QWidget* parent = nullptr,
                            const ThemeColors& colors = {});

class DialogFrame;

// The frame of a form whose values are saved: "Close" (which calls `dismiss`) and `save` under
// the body, which scrolls, `width` wide at most.
DialogFrame* saveFormFrame(const QString& title, const QString& subtitle, QWidget* body, QPushButton* save,
                           std::function<void()> dismiss, QWidget* parent, const ThemeColors& colors = {},
                           int width = 450);

}  // namespace velka::app
