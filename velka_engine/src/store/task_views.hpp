#pragma once
// The cached board's tasks as the board model's records (`Task`), made from the stored
// records when they are read. Only the tasks in play keep theirs between reads, remade one
// task at a time as tasks change: those the scheduler reads at every tick (they recur or wait
// on another task) and those the run loop reads at every sweep (they stand in a column a bot
// starts work in, or in a working column). A task at rest (done, archived, or where no bot
// starts work) has its stored record as its one form in memory, and a reader gets a record
// made for it. What a record turns into also depends on the board's first category (for a
// task without one), and on which secrets the vault can give (a task's secret names): the
// kept tasks without a category are remade when the first category changes, and the secret
// names of the kept tasks that have secrets are asked again at each read.

#include "base/clock.hpp"
#include "model/task_list.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class TaskIndex;
class Vault;

// The names of the task's secrets whose reference has a value in the vault, in order.
std::vector<std::string> secretNamesWithValues(Vault& vault, const TaskRecord& task);

// The board model's record of a stored task: what the lenient task reader makes of the
// task's outward form, without going through JSON. `fallbackCategory` stands in for an empty
// category; a task without a recurrence gets the default one, made with `clock`.
Task taskOf(const TaskRecord& record, std::vector<std::string> secretNames, std::string_view fallbackCategory,
            const Clock& clock);

// Whether the scheduler reads the task at every tick: it has a recurrence or a dependency
// (a task without either never comes due).
bool readEveryTick(const TaskRecord& record);

class TaskViews {
public:
    // The vault tells which of a task's secrets have values.
    explicit TaskViews(Vault& vault) : _vault(vault) {}

    // The columns bots start work in (sorted, each once); a change rebuilds what is kept.
    void keepIn(std::vector<std::string> startColumns);

    // Every task, in the order of `records`. `fallbackCategory` is the board model's first
    // category at this moment.
    TaskList list(const std::vector<TaskRecord>& records, std::string_view fallbackCategory, const Clock& clock);
    // The tasks whose stored record `wanted` takes, in the order of `records`; only those are
    // made.
    TaskList where(const std::vector<TaskRecord>& records, const std::function<bool(const TaskRecord&)>& wanted,
                   std::string_view fallbackCategory, const Clock& clock);
    // The tasks the scheduler decides about, in the order of `records`: every task it reads at
    // each tick, and every task one of them waits on (`index` finds those).
    TaskList scheduled(const std::vector<TaskRecord>& records, const TaskIndex& index,
                       std::string_view fallbackCategory, const Clock& clock);
    // The task at `position`.
    std::shared_ptr<const Task> at(const std::vector<TaskRecord>& records, std::size_t position,
                                   std::string_view fallbackCategory, const Clock& clock);

    // Everything is remade at the next read.
    void forget();
    void appended();
    void replaced(std::size_t position);
    void removed(std::size_t position);

private:
    // Brings the kept records up to date with `records` and the first category; whether
    // anything was remade.
    bool bringUpToDate(const std::vector<TaskRecord>& records, std::string_view fallbackCategory, const Clock& clock);
    // The kept record at `position` with its secret names asked again, or one made now.
    std::shared_ptr<const Task> view(const std::vector<TaskRecord>& records, std::size_t position,
                                     std::string_view fallbackCategory, const Clock& clock);
    std::shared_ptr<const Task> keptOrNone(const TaskRecord& record, std::string_view fallbackCategory,
                                           const Clock& clock) const;

    Vault& _vault;
    std::vector<std::string> _startColumns;
    bool _built = false;
    // Per position, the kept record; none for a task at rest.
    std::vector<std::shared_ptr<const Task>> _kept;
    // Positions remade at the next read.
    std::vector<std::size_t> _dirty;
    // The scheduler's last list and where its tasks stand, handed out again while nothing
    // changed: the scheduler reads it every second.
    std::shared_ptr<const TaskList::Entries> _scheduled;
    std::vector<std::size_t> _scheduledAt;
    std::string _fallbackCategory;
};

}  // namespace velka
