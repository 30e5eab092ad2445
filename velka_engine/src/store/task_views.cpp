/*
 * Turns stored task records into the `Task` objects given to readers, and keeps the built ones for
 * the tasks in play. `_kept` runs parallel to the records, with nullptr where a task is built anew
 * at each read. `appended`, `replaced` and `removed` only mark positions in `_dirty`; the next
 * read goes through `bringUpToDate`, which rebuilds those, and then through `view`, which checks
 * secret names against the vault. `scheduled` also caches its finished list until a change on the
 * board or in those names drops it.
 */
#include "store/task_views.hpp"

#include "store/credentials.hpp"

#include "model/normalize.hpp"
#include "store/credentials.hpp"
#include "store/task_index.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace velka {

// A name is left out while its reference is empty or the vault gives no value for it, so the same
// record can give different names at two calls.
std::vector<std::string> secretNamesWithValues(Vault& vault, const TaskRecord& task) {
    std::vector<std::string> names;
    for (const auto& [name, ref] : task.secretRefs)
        if (!ref.empty() && vault.get(ref).has_value()) names.push_back(name);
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
    // The set holds views into `task.secretNames`, so that list must already be in place and stay
    // unchanged during the loop. Names A, B, A give secrets A and B, while `secretNames` keeps all
    // three. Each secret gets its name only, with no value.
    for (const auto& name : task.secretNames)
        if (seen.insert(name).second) task.secrets.emplace_back(name, std::nullopt);
    task.comments.reserve(record.comments.size());
    for (const auto& stored : record.comments) {
        // Every author type other than "bot" counts as a user, empty text included.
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

// A recurrence or dependency that is not a JSON object, such as null, counts as none.
bool readEveryTick(const TaskRecord& record) {
    return record.recurrence.is_object() || record.dependency.is_object();
}

void TaskViews::keepIn(std::vector<std::string> startColumns) {
    // Which tasks are kept depends on these columns, so a different list drops every view. The
    // columns must come sorted, because `keptOrNone` looks them up with a binary search.
    if (startColumns == _startColumns) return;
    _startColumns = std::move(startColumns);
    forget();
}

std::shared_ptr<const Task> TaskViews::keptOrNone(const TaskRecord& record, std::string_view fallbackCategory,
                                                  const Clock& clock) const {
    // A task is kept when it has a recurrence or dependency, or stands in a working or start
    // column. `scheduled` relies on the first condition when it reads `_kept` without a null
    // check.
    const bool inPlay = readEveryTick(record) || stateForColumn(record.columnId) == TaskState::working ||
                        std::binary_search(_startColumns.begin(), _startColumns.end(), record.columnId);
    if (!inPlay) return nullptr;
    return std::make_shared<const Task>(taskOf(record, secretNamesWithValues(_vault, record), fallbackCategory, clock));
}

bool TaskViews::bringUpToDate(const std::vector<TaskRecord>& records, std::string_view fallbackCategory,
                              const Clock& clock) {
    // A differing size means that the positions no longer match the records, so everything is
    // rebuilt. A change that leaves the size alone is seen only if `replaced` marked it.
    if (!_built || _kept.size() != records.size()) {
        _kept.clear();
        _kept.reserve(records.size());
        for (const auto& record : records) _kept.push_back(keptOrNone(record, fallbackCategory, clock));
        _dirty.clear();
        _fallbackCategory = std::string(fallbackCategory);
        _built = true;
        return true;
    }
    bool changed = false;
    if (_fallbackCategory != fallbackCategory) {
        _fallbackCategory = std::string(fallbackCategory);
        changed = true;
        // Only records without a category of their own take the fallback, so the other kept tasks
        // stay valid.
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].categoryId.empty()) _dirty.push_back(i);
    }
    // Rebuilding may also turn a kept task into nullptr or the reverse, as when its column
    // changes. A position marked twice is just built twice.
    for (std::size_t i : _dirty)
        if (i < records.size()) _kept[i] = keptOrNone(records[i], fallbackCategory, clock);
    changed = changed || !_dirty.empty();
    _dirty.clear();
    return changed;
}

std::shared_ptr<const Task> TaskViews::view(const std::vector<TaskRecord>& records, std::size_t position,
                                            std::string_view fallbackCategory, const Clock& clock) {
    const TaskRecord& record = records[position];
    // A reference, so that assigning to it below replaces the kept task for later reads.
    std::shared_ptr<const Task>& kept = _kept[position];
    if (!kept)
        return std::make_shared<const Task>(taskOf(record, secretNamesWithValues(_vault, record), fallbackCategory, clock));
    if (record.secretRefs.empty()) return kept;
    // What the vault can give changes without the board knowing (it is opened, locked, lends
    // values to a run): the names are asked again at every read, for the tasks that have any.
    std::vector<std::string> names = secretNamesWithValues(_vault, record);
    if (kept->secretNames == names) return kept;
    // Kept tasks are shared with lists already handed out, so the new names go into a copy and
    // those lists stay as they were.
    Task task = *kept;
    task.secrets.clear();
    std::set<std::string_view> seen;
    for (const auto& name : names)
        if (seen.insert(name).second) task.secrets.emplace_back(name, std::nullopt);
    task.secretNames = std::move(names);
    kept = std::make_shared<const Task>(std::move(task));
    return kept;
}

TaskList TaskViews::list(const std::vector<TaskRecord>& records, std::string_view fallbackCategory, const Clock& clock) {
    return where(records, [](const TaskRecord&) { return true; }, fallbackCategory, clock);
}

TaskList TaskViews::where(const std::vector<TaskRecord>& records, const std::function<bool(const TaskRecord&)>& wanted,
                          std::string_view fallbackCategory, const Clock& clock) {
    // Has to run before `view`, which indexes `_kept` by position and expects it to be as long as
    // the records.
    bringUpToDate(records, fallbackCategory, clock);
    auto entries = std::make_shared<TaskList::Entries>();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (wanted(records[i])) entries->push_back(view(records, i, fallbackCategory, clock));
    return TaskList(std::shared_ptr<const TaskList::Entries>(std::move(entries)));
}

TaskList TaskViews::scheduled(const std::vector<TaskRecord>& records, const TaskIndex& index,
                              std::string_view fallbackCategory, const Clock& clock) {
    // `bringUpToDate` stands on the left so that it runs even when there is no cached list. The
    // right side catches a removal, which can shift positions while leaving nothing dirty.
    if (bringUpToDate(records, fallbackCategory, clock) || !_scheduled) {
        std::vector<std::size_t> positions;
        std::vector<std::size_t> awaited;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Every such task is kept.
            if (!readEveryTick(records[i])) continue;
            positions.push_back(i);
            const auto& after = _kept[i]->dependency.afterTaskId;
            if (!after || after->empty()) continue;
            // The task waited for joins the list even if nothing else would put it there. One that
            // is read every tick anyway is skipped, since the outer loop adds it on its own turn.
            for (std::size_t at : index.positions(records, *after))
                if (!readEveryTick(records[at])) awaited.push_back(at);
        }
        if (!awaited.empty()) {
            // Several tasks can wait for the same one: 1 and 4 both waiting for 0 give 1, 4, 0, 0,
            // which ends as 0, 1, 4, back in board order.
            positions.insert(positions.end(), awaited.begin(), awaited.end());
            std::sort(positions.begin(), positions.end());
            positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        }
        _scheduledAt = std::move(positions);
        _scheduled.reset();
    } else {
        // Nothing changed on the board, but a task's secret names follow the vault.
        for (std::size_t k = 0; k < _scheduledAt.size() && _scheduled; ++k)
            if (!records[_scheduledAt[k]].secretRefs.empty() &&
                view(records, _scheduledAt[k], fallbackCategory, clock) != (*_scheduled)[k])
                _scheduled.reset();
    }
    // If the list survived, the entries object of the last call is handed out again. The loop
    // above compares pointers, which works because `view` returns the same kept object as long as
    // the names are equal.
    if (!_scheduled) {
        auto entries = std::make_shared<TaskList::Entries>();
        entries->reserve(_scheduledAt.size());
        for (std::size_t i : _scheduledAt) entries->push_back(view(records, i, fallbackCategory, clock));
        _scheduled = std::move(entries);
    }
    return TaskList(_scheduled);
}

std::shared_ptr<const Task> TaskViews::at(const std::vector<TaskRecord>& records, std::size_t position,
                                          std::string_view fallbackCategory, const Clock& clock) {
    bringUpToDate(records, fallbackCategory, clock);
    return view(records, position, fallbackCategory, clock);
}

// `_startColumns` stays, as the next full build needs it to choose which tasks to keep.
void TaskViews::forget() {
    _built = false;
    _kept.clear();
    _dirty.clear();
    _scheduled.reset();
    _scheduledAt.clear();
}

void TaskViews::appended() {
    // Where the scheduler's tasks stand may have moved.
    _scheduled.reset();
    if (!_built) return;
    // The empty place keeps `_kept` as long as the records, so the next read builds this one task
    // and not the whole board.
    _kept.push_back(nullptr);
    _dirty.push_back(_kept.size() - 1);
}

void TaskViews::replaced(std::size_t position) {
    // Where the scheduler's tasks stand may have moved.
    _scheduled.reset();
    if (!_built) return;
    // The old view stays in `_kept` until the next read replaces it.
    _dirty.push_back(position);
}

void TaskViews::removed(std::size_t position) {
    // Where the scheduler's tasks stand may have moved.
    _scheduled.reset();
    if (!_built) return;
    _kept.erase(_kept.begin() + static_cast<std::ptrdiff_t>(position));
    std::vector<std::size_t> moved;
    for (std::size_t i : _dirty) {
        // The removed task needs no rebuild, and marks behind it move up with their tasks:
        // removing 2 with 1, 2 and 4 marked leaves 1 and 3.
        if (i == position) continue;
        moved.push_back(i > position ? i - 1 : i);
    }
    _dirty = std::move(moved);
}

}  // namespace velka
