#pragma once
// The bots the team sidebar shows, in the board's order.

#include "model/types.hpp"
#include "models/keyed_list_model.hpp"

namespace velka::app {

class BotListModel final : public KeyedListModel<Bot> {
public:
    enum Role : int {
        RoleNameRole = FirstOwnRole,
        StateRole,
        AvatarRole,
        CategoryRole,
    };

    using KeyedListModel<Bot>::KeyedListModel;

protected:
    const std::string& keyOf(const Bot& bot) const override { return bot.id; }
    QVariant dataOf(const Bot& bot, int role) const override;
    std::vector<std::pair<int, QByteArray>> ownRoleNames() const override;
};

}  // namespace velka::app
