#include "models/bot_list_model.hpp"

namespace velka::app {

QVariant BotListModel::dataOf(const Bot& bot, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(bot.name);
    case RoleNameRole: return QString::fromStdString(bot.role);
    case StateRole: return textOf(nameOf(bot.state));
    case AvatarRole: return QString::fromStdString(bot.avatar);
    case CategoryRole: return QString::fromStdString(bot.categoryId);
    default: return {};
    }
}

std::vector<std::pair<int, QByteArray>> BotListModel::ownRoleNames() const {
    return {{RoleNameRole, "role"}, {StateRole, "state"}, {AvatarRole, "avatar"}, {CategoryRole, "categoryId"}};
}

}  // namespace velka::app
