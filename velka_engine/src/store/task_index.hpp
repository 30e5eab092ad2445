#pragma once
// Where each task of the cached board stands, by id, and which task files each task can be
// given, by name: built once when the board is loaded and kept in step with every change of
// one task, so that finding a task, or the tasks whose file names can move with a change,
// never walks the whole board.

#include "store/store.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // The position of the first task with this id.
    std::optional<std::size_t> first(std::string_view id) const;
    // The positions of every task with this id, in board order; empty when none has it.
    const std::vector<std::size_t>& positions(std::string_view id) const;
    // The ids of the tasks that can be given a file of this name, once per task.
    const std::vector<std::string>& idsNamed(std::string_view name) const;

    // `task` was appended at the end of the list.
    void appended(const TaskRecord& task);
    // The task at `position` was `before` and is now `after` (with the same id).
    void replaced(const TaskRecord& before, const TaskRecord& after, std::size_t position);
    // The task `task` at `position` was taken out of the list; the later ones moved up.
    void removed(const TaskRecord& task, std::size_t position);

private:
    void addNames(const TaskRecord& task);
    void dropNames(const TaskRecord& task);

    bool _built = false;
    std::size_t _count = 0;
    // Heterogeneous lookup, so a lookup by view makes no string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> _positions;
    std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> _idsByName;
};

}  // namespace velka
