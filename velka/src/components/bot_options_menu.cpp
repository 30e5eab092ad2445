/*
 * Anchors a one-entry menu beside a bot's row and hands it to showMenuAt, whose future carries the
 * pick back to the caller.
 */
#include "components/bot_options_menu.hpp"

namespace velka::app {

QPoint botOptionsMenuPoint(QRect row) { return QPoint(row.x() + row.width() + 6, row.y()); }

QFuture<std::optional<BotAction>> showBotOptionsMenu(QWidget* place, QRect row) {
    return showMenuAt(place, botOptionsMenuPoint(row),
                      menuItems<BotAction>({{BotAction::settings, QStringLiteral("\u2630"), QStringLiteral("Open details")}}));
}

}  // namespace velka::app
