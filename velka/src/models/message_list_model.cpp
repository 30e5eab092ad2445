#include "models/message_list_model.hpp"

namespace velka::app {

QVariant MessageListModel::dataOf(const ChatMessage& message, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(message.text);
    case AuthorRole: return QString::fromStdString(message.author);
    case AuthorTypeRole: return textOf(nameOf(message.authorType));
    case AtRole: return QString::fromStdString(message.at);
    case BotRole: return message.botId ? QString::fromStdString(*message.botId) : QString();
    case AskingRole: return message.asking.has_value();
    default: return {};
    }
}

std::vector<std::pair<int, QByteArray>> MessageListModel::ownRoleNames() const {
    return {{AuthorRole, "author"}, {AuthorTypeRole, "authorType"}, {AtRole, "at"}, {BotRole, "botId"},
            {AskingRole, "asking"}};
}

}  // namespace velka::app
