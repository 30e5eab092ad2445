/*
 * Declares the chat's list model; roles start at FirstOwnRole, clear of the shared ones, and the
 * base answers them.
 */
#pragma once
// The chat's messages, oldest first.

#include "models/record_list_model.hpp"
#include "state/chat_state.hpp"

namespace velka::app {

class MessageListModel final : public RecordListModel<ChatMessage> {
public:
    enum Role : int { AuthorRole = FirstOwnRole, AuthorTypeRole, AtRole, BotRole, AskingRole };

    explicit MessageListModel(QObject* parent = nullptr);
};

}  // namespace velka::app
