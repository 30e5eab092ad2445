#include "store/task_index.hpp"

#include "store/task_files.hpp"

#include <algorithm>

namespace velka {

namespace {

const std::vector<std::size_t> kNoPositions;
const std::vector<std::string> kNoIds;

}  // namespace

void TaskIndex::rebuild(const std::vector<TaskRecord>& tasks) {
    forget();
    _positions.reserve(tasks.size());
    _idsByName.reserve(tasks.size() * 2);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        _positions[tasks[i].id].push_back(i);
        addNames(tasks[i]);
    }
    _count = tasks.size();
    _built = true;
}

std::optional<std::size_t> TaskIndex::first(std::string_view id) const {
    const auto& found = positions(id);
    if (found.empty()) return std::nullopt;
    return found.front();
}

const std::vector<std::size_t>& TaskIndex::positions(std::string_view id) const {
    auto it = _positions.find(id);
    return it == _positions.end() ? kNoPositions : it->second;
}

const std::vector<std::string>& TaskIndex::idsNamed(std::string_view name) const {
    auto it = _idsByName.find(name);
    return it == _idsByName.end() ? kNoIds : it->second;
}

void TaskIndex::appended(const TaskRecord& task) {
    _positions[task.id].push_back(_count);
    addNames(task);
    ++_count;
}

void TaskIndex::replaced(const TaskRecord& before, const TaskRecord& after, std::size_t) {
    if (persistence::taskFileCandidates(before) == persistence::taskFileCandidates(after)) return;
    dropNames(before);
    addNames(after);
}

void TaskIndex::removed(const TaskRecord& task, std::size_t position) {
    dropNames(task);
    // Every later task moved up by one. Removing is rare next to changing, and moving the
    // list's elements costs as much.
    for (auto it = _positions.begin(); it != _positions.end();) {
        auto& list = it->second;
        std::erase(list, position);
        for (auto& at : list)
            if (at > position) --at;
        if (list.empty()) it = _positions.erase(it);
        else ++it;
    }
    --_count;
}

void TaskIndex::addNames(const TaskRecord& task) {
    for (auto& name : persistence::taskFileCandidates(task)) {
        // One entry per task: two tasks with one id are two entries.
        _idsByName[std::move(name)].push_back(task.id);
    }
}

void TaskIndex::dropNames(const TaskRecord& task) {
    for (const auto& name : persistence::taskFileCandidates(task)) {
        auto it = _idsByName.find(name);
        if (it == _idsByName.end()) continue;
        auto& ids = it->second;
        if (auto one = std::find(ids.begin(), ids.end(), task.id); one != ids.end()) ids.erase(one);
        if (ids.empty()) _idsByName.erase(it);
    }
}

}  // namespace velka
