#pragma once
// What keeps each list model showing its part of the state: a watch of the provider the list
// comes from, feeding the model the whole list on each change so the model tells its views
// only what differs. The returned subscription is the feed; the view that shows the model
// keeps it, and the feed ends with it (or with the model).

#include "models/bot_list_model.hpp"
#include "models/message_list_model.hpp"
#include "models/task_list_model.hpp"
#include "state/scope.hpp"

#include <functional>
#include <string>

namespace velka::app {

// The tasks of the shown category that stand in the column, in the board's order.
Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId);
// The same in the order `before` gives (true when the first stands above the second); tasks it
// ranks alike keep the order the board lists them in.
Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId,
                               std::function<bool(const Task&, const Task&)> before);
// The bots of the shown category.
Subscription feedBots(Scope& scope, BotListModel& model);
// The messages of the chat's session.
Subscription feedMessages(Scope& scope, MessageListModel& model);

}  // namespace velka::app
