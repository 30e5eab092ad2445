#include "components/chat_panel.hpp"

namespace velka::app {

ChatPanel::ChatPanel(OpenAction open, SettingsAction settings, QWidget* parent)
    : PlaceholderView(parent), _open(std::move(open)), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("chatPanel"));
}

}  // namespace velka::app
