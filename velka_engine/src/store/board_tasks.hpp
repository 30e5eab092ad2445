#pragma once
// The cached board's tasks as the scheduler, the run loop and every reader of one task take
// them: found by id through the board's index, and handed out as the board model's records,
// made from the stored records for the tasks read (the store keeps them between reads only
// for the tasks in play, which the scheduler or the run loop read at every pass), or as the
// stored records themselves.

#include "base/clock.hpp"
#include "model/task_list.hpp"

#include "store/store.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace velka {
class Store;
}  // namespace velka

namespace velka {
class TaskIndex;
class TaskViews;
}  // namespace velka

namespace velka::board_api {

// Whether a task has this id.
bool hasTask(Store& store, std::string_view taskId);
// Every task as the board model's record, in board order (`fallbackCategory` stands in for
// an empty category, `clock` makes a missing recurrence's default). Every task is read: a
// reader that walks the board often takes a narrower list or the stored records.
TaskList taskList(Store& store, std::string_view fallbackCategory, const Clock& clock);
// The tasks whose stored record `wanted` takes, as the board model's records, in board order;
// only those are made.
TaskList taskListWhere(Store& store, const std::function<bool(const TaskRecord&)>& wanted, std::string_view fallbackCategory,
                       const Clock& clock);
// The tasks the scheduler decides about, in board order: those that recur or wait on another
// task, and every task those wait on. Nothing else on the board can come due.
TaskList scheduledTaskList(Store& store, std::string_view fallbackCategory, const Clock& clock);
// The stored records, in board order, for a reader that is done with them before the board
// can change (never across a wait).
const std::vector<TaskRecord>& taskRecords(Store& store);
// The first task with this id as the board model's record; nullptr when none has it.
std::shared_ptr<const Task> taskView(Store& store, std::string_view taskId, std::string_view fallbackCategory, const Clock& clock);

namespace detail {
// Where each of the cached board's tasks stands and which file names it can take, in step
// with the tasks (built again first when it is not).
TaskIndex& _taskIndex(Store& store);
// The cached board's tasks as the board model's records.
TaskViews& _taskViews(Store& store);
}  // namespace detail

}  // namespace velka::board_api
