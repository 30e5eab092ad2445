#pragma once
// The chat panel: the chat's message list, and the two actions it is given. The screen feeds
// it: the messages through its model, the rest through the list's facts.

#include "components/message_list.hpp"
#include "flows/settings_flows.hpp"
#include "models/message_list_model.hpp"
#include "state/chat_state.hpp"

#include <QWidget>

#include <functional>
#include <optional>

namespace velka::app {

// Called with what a message's open button opens.
using OpenAction = std::function<void(const Opens&)>;
// Called with the settings' section a chat command asks for, or none.
using SettingsAction = std::function<void(std::optional<UpdateKind>)>;
// Called with a machine at the door and whether to let it in.
using DoorAction = std::function<void(const AtTheDoor&, bool allow)>;

class ChatPanel final : public QWidget {
    Q_OBJECT

public:
    ChatPanel(OpenAction open, SettingsAction settings, DoorAction door = {}, PhotoSupply photos = {},
              QWidget* parent = nullptr);

    MessageListModel& messages() { return _model; }
    MessageList& list() { return *_list; }

private:
    OpenAction _open;
    SettingsAction _settings;
    MessageListModel _model;
    MessageList* _list;
};

}  // namespace velka::app
