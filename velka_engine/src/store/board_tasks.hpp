#pragma once
// The cached board's tasks as the scheduler, the run loop and every reader of one task take
// them: found by id through the board's index, and handed out as the board model's records,
// which the store keeps beside its own and makes again only for the tasks that changed.

#include "base/clock.hpp"
#include "model/task_list.hpp"

#include <memory>
#include <string_view>

namespace velka {
class TaskIndex;
class TaskViews;
}  // namespace velka

namespace velka::board_api {

// Whether a task has this id.
bool hasTask(std::string_view taskId);
// Every task as the board model's record, in board order, shared rather than copied
// (`fallbackCategory` stands in for an empty category, `clock` makes a missing recurrence's
// default).
TaskList taskList(std::string_view fallbackCategory, const Clock& clock);
// The first task with this id as the board model's record; nullptr when none has it.
std::shared_ptr<const Task> taskView(std::string_view taskId, std::string_view fallbackCategory, const Clock& clock);

namespace detail {
// Where each of the cached board's tasks stands and which file names it can take, in step
// with the tasks (built again first when it is not).
TaskIndex& _taskIndex();
// The cached board's tasks as the board model's records.
TaskViews& _taskViews();
}  // namespace detail

}  // namespace velka::board_api
