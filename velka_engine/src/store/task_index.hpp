#pragma once
// Where each task of the cached board stands, by id, and which task files each task can be
// given, by name: built once when the board is loaded and kept in step with every change of
// one task, so that finding a task, or the tasks whose file names can move with a change,
// never walks the whole board.
//
// It holds no text: each id and name is kept as its hash beside the task's position, and a
// lookup checks the tasks it finds against the board's tasks (handed to it), so the index of
// a large board stays a small part of the board's memory.

#include "store/hash_slots.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velka {

class TaskIndex {
public:
    // Indexes `tasks` afresh.
    void rebuild(const std::vector<TaskRecord>& tasks);
    // Whether it was built for a list of this many tasks (a cheap check that nothing changed
    // the list behind its back).
    bool covers(const std::vector<TaskRecord>& tasks) const { return _built && _count == tasks.size(); }
    void forget() { *this = TaskIndex(); }

    // Each lookup takes the tasks the index is in step with.
    // The position of the first task with this id.
    std::optional<std::size_t> first(const std::vector<TaskRecord>& tasks, std::string_view id) const;
    // The positions of every task with this id, in board order; empty when none has it.
    std::vector<std::size_t> positions(const std::vector<TaskRecord>& tasks, std::string_view id) const;
    // The positions of the tasks that can be given a file of this name, in board order.
    std::vector<std::size_t> positionsNamed(const std::vector<TaskRecord>& tasks, std::string_view name) const;

    // `task` was appended at the end of the list.
    void appended(const TaskRecord& task);
    // The task at `position` was `before` and is now `after` (with the same id).
    void replaced(const TaskRecord& before, const TaskRecord& after, std::size_t position);
    // The task `task` at `position` was taken out of the list; the later ones moved up.
    void removed(const TaskRecord& task, std::size_t position);

private:
    // Hash of a text to the positions of the tasks it belongs to; two texts with one hash
    // share an entry's key, told apart by the check against the tasks.
    using Entries = HashSlots;

    void addNames(const TaskRecord& task, std::size_t position);
    void dropNames(const TaskRecord& task, std::size_t position);

    bool _built = false;
    std::size_t _count = 0;
    Entries _byId;
    Entries _byName;
};

}  // namespace velka
