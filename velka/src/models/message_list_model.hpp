#pragma once
// The chat's messages, oldest first.

#include "models/keyed_list_model.hpp"
#include "state/chat_state.hpp"

namespace velka::app {

class MessageListModel final : public KeyedListModel<ChatMessage> {
public:
    enum Role : int {
        AuthorRole = FirstOwnRole,
        AuthorTypeRole,
        AtRole,
        BotRole,
        AskingRole,
    };

    using KeyedListModel<ChatMessage>::KeyedListModel;

protected:
    const std::string& keyOf(const ChatMessage& message) const override { return message.id; }
    QVariant dataOf(const ChatMessage& message, int role) const override;
    std::vector<std::pair<int, QByteArray>> ownRoleNames() const override;
};

}  // namespace velka::app
