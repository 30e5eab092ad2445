#pragma once
// The task files of the cached board kept in line one change at a time: which names a task's
// file can take, and the write that follows a change of one task on a board of any size.

#include "store/store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velka {
class TaskIndex;
}  // namespace velka

namespace velka {
class Store;
}  // namespace velka

namespace velka::persistence {

// The names a task's file can take: the one made from its number (or id), the one made from
// its id, and the first with "." and its id before ".json"; each once.
std::vector<std::string> taskFileCandidates(const TaskRecord& task);

// `syncTaskFiles` for the cached board, whose `index` is in step with `boardTasks`: looks at
// the tasks whose names can move with the change alone (those that can take a name the
// changed task could take before the change, `formerNames`, or can take now, and so on), so
// a change of one task costs the same on a board of any size. Gives every task it looks at
// the file a whole write would, and deletes only files holding a removed task or a moved
// task's old copy, as `syncTaskFiles` does.
void syncTaskFilesAround(Store& store, const std::vector<TaskRecord>& boardTasks, const TaskIndex& index, std::string_view changedId,
                         const std::vector<std::string>& formerNames);

}  // namespace velka::persistence
