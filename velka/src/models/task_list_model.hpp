#pragma once
// The tasks of one column of the board, in the board's order.

#include "model/types.hpp"
#include "models/record_list_model.hpp"

namespace velka::app {

class TaskListModel final : public RecordListModel<Task> {
public:
    enum Role : int { NumberRole = FirstOwnRole, CategoryRole, ColumnRole, BotRole, ErrorRole, CommentCountRole };

    explicit TaskListModel(QObject* parent = nullptr);
};

}  // namespace velka::app
