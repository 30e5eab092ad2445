/*
 * Finds tasks by id, and by the file names they can take, through two tables that lead from a
 * text's hash to positions in the board's list. A matching hash is only a candidate: lookups
 * compare the real text in the tasks handed in, which must be the list the index is in step with.
 * `rebuild` fills both tables, and `appended`, `replaced` and `removed` then carry over single
 * changes in the order the list underwent them, since each relies on the positions the previous
 * one left.
 */
#include "store/task_index.hpp"

#include "store/task_files.hpp"

#include <algorithm>
#include <cassert>
#include <functional>
#include <string>

namespace velka {

namespace {

std::uint32_t keyOfText(std::string_view text) { return HashSlots::keyOf(text); }

std::uint32_t slotOf(std::size_t position) {
    assert(position <= UINT32_MAX && "a board of more than four billion tasks");
    return static_cast<std::uint32_t>(position);
}

bool canTakeName(const TaskRecord& task, std::string_view name) {
    const std::vector<std::string> names = persistence::taskFileCandidates(task);
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void TaskIndex::rebuild(const std::vector<TaskRecord>& tasks) {
    forget();
    _byId.reserve(tasks.size());
    // A task has at most three candidate names, so ten tasks need room for 30 entries.
    _byName.reserve(tasks.size() * 3);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        _byId.insert(keyOfText(tasks[i].id), slotOf(i));
        addNames(tasks[i], i);
    }
    _count = tasks.size();
    _built = true;
}

std::optional<std::size_t> TaskIndex::first(const std::vector<TaskRecord>& tasks, std::string_view id) const {
    std::optional<std::size_t> found;
    _byId.forEach(keyOfText(id), [&](std::size_t at) {
        // Keeps the lowest position whatever order the entries come in: 7 and then 3 gives 3.
        if (at < tasks.size() && tasks[at].id == id && (!found || at < *found)) found = at;
    });
    return found;
}

std::vector<std::size_t> TaskIndex::positions(const std::vector<TaskRecord>& tasks, std::string_view id) const {
    std::vector<std::size_t> out;
    _byId.forEach(keyOfText(id), [&](std::size_t at) {
        if (at < tasks.size() && tasks[at].id == id) out.push_back(at);
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::size_t> TaskIndex::positionsNamed(const std::vector<TaskRecord>& tasks, std::string_view name) const {
    std::vector<std::size_t> out;
    _byName.forEach(keyOfText(name), [&](std::size_t at) {
        if (at < tasks.size() && canTakeName(tasks[at], name)) out.push_back(at);
    });
    std::sort(out.begin(), out.end());
    // Two names of one task can share a hash, which could list its position twice.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void TaskIndex::appended(const TaskRecord& task) {
    // `_count` is still the old size, which is the new task's position: with three tasks indexed,
    // it goes in at 3.
    _byId.insert(keyOfText(task.id), slotOf(_count));
    addNames(task, _count);
    ++_count;
}

void TaskIndex::replaced(const TaskRecord& before, const TaskRecord& after, std::size_t position) {
    // The id stays the same, so `_byId` needs no change.
    if (persistence::taskFileCandidates(before) == persistence::taskFileCandidates(after)) return;
    dropNames(before, position);
    addNames(after, position);
}

void TaskIndex::removed(const TaskRecord& task, std::size_t position) {
    // The task's own entries go first, while `position` still means it alone: with 2 removed, the
    // old 3 becomes 2 below.
    _byId.erase(keyOfText(task.id), slotOf(position));
    dropNames(task, position);
    // Every later task moved up by one. Removing is rare next to changing, and moving the
    // list's elements costs as much.
    for (Entries* entries : {&_byId, &_byName})
        entries->changeValues([position](std::uint32_t& at) {
            if (at > position) --at;
        });
    --_count;
}

void TaskIndex::addNames(const TaskRecord& task, std::size_t position) {
    for (const auto& name : persistence::taskFileCandidates(task)) _byName.insert(keyOfText(name), slotOf(position));
}

void TaskIndex::dropNames(const TaskRecord& task, std::size_t position) {
    for (const auto& name : persistence::taskFileCandidates(task)) _byName.erase(keyOfText(name), slotOf(position));
}

}  // namespace velka
