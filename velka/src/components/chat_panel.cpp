#include "components/chat_panel.hpp"

#include "theme/theme.hpp"

#include <QVBoxLayout>

namespace velka::app {

ChatPanel::ChatPanel(OpenAction open, SettingsAction settings, DoorAction door, PhotoSupply photos, QWidget* parent)
    : QWidget(parent), _open(std::move(open)), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("chatPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#chatPanel { background: %1; }").arg(sheetColor(ThemeColors{}.empty)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new MessageList(_model, MessageListActions{[this](const Opens& target) { if (_open) _open(target); },
                                                       std::move(door), std::move(photos)});
    layout->addWidget(_list, 1);
}

}  // namespace velka::app
