#pragma once
// The chat panel. Its place and the two actions it is given, for now.

#include "components/placeholder_view.hpp"
#include "flows/settings_flows.hpp"
#include "state/chat_state.hpp"

#include <functional>
#include <optional>

namespace velka::app {

// Called with what a message's open button opens.
using OpenAction = std::function<void(const Opens&)>;
// Called with the settings' section a chat command asks for, or none.
using SettingsAction = std::function<void(std::optional<UpdateKind>)>;

class ChatPanel final : public PlaceholderView {
    Q_OBJECT

public:
    ChatPanel(OpenAction open, SettingsAction settings, QWidget* parent = nullptr);

private:
    OpenAction _open;
    SettingsAction _settings;
};

}  // namespace velka::app
