#include "store/task_views.hpp"

#include "model/normalize.hpp"
#include "store/credentials.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace velka {

std::vector<std::string> secretNamesWithValues(const TaskRecord& task) {
    std::vector<std::string> names;
    for (const auto& [name, ref] : task.secretRefs)
        if (!ref.empty() && vault().get(ref).has_value()) names.push_back(name);
    return names;
}

Task taskOf(const TaskRecord& record, std::vector<std::string> secretNames, std::string_view fallbackCategory,
            const Clock& clock) {
    Task task;
    task.id = record.id;
    task.number = record.number;
    task.title = record.title;
    task.categoryId = record.categoryId.empty() ? std::string(fallbackCategory) : record.categoryId;
    task.body = record.body;
    task.implementation = record.implementation;
    task.acceptance = record.acceptance;
    task.error = record.error;
    task.botId = record.botId;
    task.columnId = record.columnId;
    task.secretNames = std::move(secretNames);
    // One entry per name: a name the list repeats keeps its first place.
    std::set<std::string_view> seen;
    for (const auto& name : task.secretNames)
        if (seen.insert(name).second) task.secrets.emplace_back(name, std::nullopt);
    task.comments.reserve(record.comments.size());
    for (const auto& stored : record.comments) {
        task.comments.push_back(Comment{.id = stored.id,
                                        .author = stored.author,
                                        .authorType = stored.authorType == "bot" ? AuthorType::bot : AuthorType::user,
                                        .text = stored.text,
                                        .at = stored.at});
    }
    task.recurrence = toRecurrence(record.recurrence, clock);
    task.dependency = toDependency(record.dependency);
    task.testingRequired = record.testingRequired;
    task.lastRunAt = record.lastRunAt;
    auto nonEmpty = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? text : std::nullopt;
    };
    task.watch = nonEmpty(record.watch);
    task.model = nonEmpty(record.model);
    task.machineId = nonEmpty(record.machineId);
    return task;
}

bool TaskViews::ready(const std::vector<TaskRecord>& records, std::string_view fallbackCategory) {
    if (!_entries || _entries->size() != records.size()) {
        _entries.reset();
        _dirty.clear();
        _fallbackCategory = std::string(fallbackCategory);
        return false;
    }
    if (_fallbackCategory == fallbackCategory) return true;
    _fallbackCategory = std::string(fallbackCategory);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].categoryId.empty()) _dirty.push_back(i);
    return true;
}

void TaskViews::refreshSecretNames(const std::vector<TaskRecord>& records, std::size_t position) {
    const TaskRecord& record = records[position];
    if (record.secretRefs.empty()) return;
    // What the vault can give changes without the board knowing (it is opened, locked, lends
    // values to a run): the names are asked again at every read, for the tasks that have any.
    std::vector<std::string> names = secretNamesWithValues(record);
    const std::shared_ptr<const Task>& held = (*_entries)[position];
    if (held && held->secretNames == names) return;
    auto& entries = own();
    Task task = held ? *held : Task{};
    task.secrets.clear();
    std::set<std::string_view> seen;
    for (const auto& name : names)
        if (seen.insert(name).second) task.secrets.emplace_back(name, std::nullopt);
    task.secretNames = std::move(names);
    entries[position] = std::make_shared<const Task>(std::move(task));
}

TaskList::Entries& TaskViews::own() {
    if (_entries.use_count() > 1) _entries = std::make_shared<TaskList::Entries>(*_entries);
    return *_entries;
}

TaskList TaskViews::list(const std::vector<TaskRecord>& records, std::string_view fallbackCategory, const Clock& clock) {
    if (!ready(records, fallbackCategory)) {
        auto entries = std::make_shared<TaskList::Entries>();
        entries->reserve(records.size());
        for (const auto& record : records)
            entries->push_back(std::make_shared<const Task>(
                taskOf(record, secretNamesWithValues(record), fallbackCategory, clock)));
        _entries = std::move(entries);
    } else {
        if (!_dirty.empty()) {
            auto& entries = own();
            for (std::size_t i : _dirty)
                if (i < records.size())
                    entries[i] = std::make_shared<const Task>(
                        taskOf(records[i], secretNamesWithValues(records[i]), fallbackCategory, clock));
            _dirty.clear();
        }
        for (std::size_t i = 0; i < records.size(); ++i) refreshSecretNames(records, i);
    }
    return TaskList(std::shared_ptr<const TaskList::Entries>(_entries));
}

std::shared_ptr<const Task> TaskViews::at(const std::vector<TaskRecord>& records, std::size_t position,
                                          std::string_view fallbackCategory, const Clock& clock) {
    if (!ready(records, fallbackCategory)) {
        // Not built yet: one task is made alone, and the list is built at its first read.
        const TaskRecord& record = records[position];
        return std::make_shared<const Task>(taskOf(record, secretNamesWithValues(record), fallbackCategory, clock));
    }
    if (std::find(_dirty.begin(), _dirty.end(), position) != _dirty.end()) {
        auto& entries = own();
        entries[position] = std::make_shared<const Task>(
            taskOf(records[position], secretNamesWithValues(records[position]), fallbackCategory, clock));
        std::erase(_dirty, position);
    } else {
        refreshSecretNames(records, position);
    }
    return (*_entries)[position];
}

void TaskViews::forget() {
    _entries.reset();
    _dirty.clear();
}

void TaskViews::appended() {
    if (!_entries) return;
    own().push_back(nullptr);
    _dirty.push_back(_entries->size() - 1);
}

void TaskViews::replaced(std::size_t position) {
    if (!_entries) return;
    _dirty.push_back(position);
}

void TaskViews::removed(std::size_t position) {
    if (!_entries) return;
    auto& entries = own();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
    std::vector<std::size_t> moved;
    for (std::size_t i : _dirty) {
        if (i == position) continue;
        moved.push_back(i > position ? i - 1 : i);
    }
    _dirty = std::move(moved);
}

}  // namespace velka
