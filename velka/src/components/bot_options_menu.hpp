#pragma once
// The menu beside a bot's row in the sidebar: open the bot's details.

#include "components/popup_menu.hpp"

#include <QRect>

#include <optional>

namespace velka::app {

enum class BotAction { settings };

// Where the menu of a row opens: 6 to the right of the row's right edge, level with its top.
QPoint botOptionsMenuPoint(QRect row);

// `row` is the bot's row in the window of `place`; gives the action chosen, or none.
QFuture<std::optional<BotAction>> showBotOptionsMenu(QWidget* place, QRect row);

}  // namespace velka::app
