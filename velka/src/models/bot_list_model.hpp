#pragma once
// The bots the team sidebar shows, in the board's order.

#include "model/types.hpp"
#include "models/record_list_model.hpp"

namespace velka::app {

class BotListModel final : public RecordListModel<Bot> {
public:
    enum Role : int { RoleNameRole = FirstOwnRole, StateRole, AvatarRole, CategoryRole };

    explicit BotListModel(QObject* parent = nullptr);
};

}  // namespace velka::app
