#pragma once
// The cached board's tasks as the board model's records (`Task`), kept beside the task
// records and remade one task at a time as tasks change, so reading the whole board costs no
// conversion of the tasks that did not change. What a record turns into also depends on the
// board's first category (for a task without one), and on which secrets the vault can give
// (a task's secret names): the tasks without a category are remade when the first category
// changes, and the secret names of the tasks that have secrets are asked again at each read.

#include "base/clock.hpp"
#include "model/task_list.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The names of the task's secrets whose reference has a value in the vault, in order.
std::vector<std::string> secretNamesWithValues(const TaskRecord& task);

// The board model's record of a stored task: what the lenient task reader makes of the
// task's outward form, without going through JSON. `fallbackCategory` stands in for an empty
// category; a task without a recurrence gets the default one, made with `clock`.
Task taskOf(const TaskRecord& record, std::vector<std::string> secretNames, std::string_view fallbackCategory,
            const Clock& clock);

class TaskViews {
public:
    // Every task, in the order of `records`, remaking what is out of date first.
    // `fallbackCategory` is the board model's first category at this moment.
    TaskList list(const std::vector<TaskRecord>& records, std::string_view fallbackCategory, const Clock& clock);
    // The task at `position`, remade first when out of date.
    std::shared_ptr<const Task> at(const std::vector<TaskRecord>& records, std::size_t position,
                                   std::string_view fallbackCategory, const Clock& clock);

    // Everything is remade at the next read.
    void forget();
    void appended();
    void replaced(std::size_t position);
    void removed(std::size_t position);

private:
    // Brings the context up to date; false when the views must be built afresh.
    bool ready(const std::vector<TaskRecord>& records, std::string_view fallbackCategory);
    // The list is about to change: a list still held by a reader keeps its own copy.
    TaskList::Entries& own();
    void refreshSecretNames(const std::vector<TaskRecord>& records, std::size_t position);

    std::shared_ptr<TaskList::Entries> _entries;
    // Positions remade at the next read; none of them when `_entries` is none (all are).
    std::vector<std::size_t> _dirty;
    std::string _fallbackCategory;
};

}  // namespace velka
