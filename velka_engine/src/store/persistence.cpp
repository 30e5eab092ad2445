#include "store/persistence.hpp"

#include "store/board_store.hpp"
#include "store/credentials.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/task_files.hpp"
#include "store/task_files_record.hpp"
#include "store/task_index.hpp"
#include "store/write_plan.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace velka::persistence {

namespace fs = std::filesystem;

namespace {

// Tasks without digits in their number sort after every numbered task.
constexpr std::int64_t kUnnumbered = 9007199254740991;

// The first run of digits in the text; empty when it has none.
std::string_view firstDigits(std::string_view text) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto first = std::find_if(text.begin(), text.end(), isDigit);
    auto last = std::find_if_not(first, text.end(), isDigit);
    return text.substr(static_cast<std::size_t>(first - text.begin()), static_cast<std::size_t>(last - first));
}

std::int64_t numberKey(std::string_view number) {
    const std::string_view digits = firstDigits(number);
    if (digits.empty()) return kUnnumbered;
    std::int64_t value = 0;
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || ptr != digits.data() + digits.size()) return kUnnumbered;
    return value;
}

// What a task's file is named from: its number, or its id when the number is empty.
std::string_view nameSource(const TaskRecord& task) { return task.number.empty() ? task.id : task.number; }

// The name a task's file has when no other task claims it.
std::string plainName(const TaskRecord& task) { return layout::taskFileName(nameSource(task)); }

// The name a task takes when an earlier task of the pass holds its plain name.
std::string collisionName(const TaskRecord& task, const std::set<std::string>& taken) {
    std::string byId = layout::taskFileName(task.id);
    if (!taken.contains(byId)) return byId;
    std::string plain = plainName(task);
    return plain.substr(0, plain.size() - 5) + "." + layout::safeSegment(task.id) + ".json";
}

// The name the next task of a pass takes, given the names earlier tasks took; records it.
std::string takeName(const TaskRecord& task, std::set<std::string>& taken) {
    std::string name = plainName(task);
    if (taken.contains(name)) name = collisionName(task, taken);
    taken.insert(name);
    return name;
}

std::string collisionWarning(const TaskRecord& task, const std::string& name) {
    return "two tasks share the number " + task.number + "; keeping the second as " + name;
}

// The name `task` takes in a whole write of the board: the board's tasks in order with `task`
// standing in for its own entry (found by id), or after them when the board does not have it.
std::string nameInPass(const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    const auto own = std::find_if(boardTasks.begin(), boardTasks.end(), [&](const TaskRecord& t) { return t.id == task.id; });
    // A plain name made of digits can only be taken by an earlier task whose number (or id)
    // has the same first digits: every other name a task can take holds other digits, or a
    // dot. When none has, the whole pass need not be named, which keeps one task's write
    // cheap on a large board.
    const std::string_view digits = firstDigits(nameSource(task));
    if (!digits.empty()) {
        bool contested = false;
        for (auto it = boardTasks.begin(); it != own && !contested; ++it) {
            contested = firstDigits(nameSource(*it)) == digits || firstDigits(it->id) == digits;
        }
        if (!contested) return plainName(task);
    }
    std::set<std::string> taken;
    for (auto it = boardTasks.begin(); it != own; ++it) takeName(*it, taken);
    return takeName(task, taken);
}

// The id of the task the file holds; none when it holds none or cannot be read.
std::optional<std::string> idInFile(const std::string& path) {
    try {
        auto object = readJsonObject(path);
        if (!object) return std::nullopt;
        const Json* value = field(*object, "id");
        if (!value || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the file under `name` in the tasks folder `root` holds the task with this id.
bool fileHoldsTask(const std::string& root, const std::string& name, const std::string& id) {
    return idInFile(joinPath(root, name)) == id;
}

// The record of the tasks folder at `root`; read from the folder when the record describes
// another one (or none yet).
TaskFiles& taskFilesIn(Store& store, const std::string& root) {
    TaskFiles& record = store.taskFiles();
    if (record.root() == root) return record;
    std::map<std::string, std::string> idByName;
    for (const auto& name : layout::entries(root, layout::EntryKind::files)) {
        if (!endsWith(name, ".json")) continue;
        if (auto id = idInFile(joinPath(root, name))) idByName.emplace(name, std::move(*id));
    }
    record.reset(root, std::move(idByName));
    return record;
}

// Writes the tasks at `order` (positions in `boardTasks`) to the names `nameAt` gives them,
// then deletes the files among `checked` that no task wants any more. Written: the changed
// task, every task whose file is not where a whole write puts it, and every task whose id
// another task shares (a file holding that id may hold the other).
void placeTasks(const std::string& root, TaskFiles& files, const std::vector<TaskRecord>& boardTasks,
                const std::vector<std::size_t>& order, const std::function<const std::string&(std::size_t)>& nameAt,
                const std::function<bool(const std::string&)>& idShared, std::string_view changedId,
                const std::vector<std::string>& checked, const std::set<std::string>& wanted) {
    std::vector<std::size_t> pending;
    std::multiset<std::string_view> pendingIds;
    for (std::size_t i : order) {
        const TaskRecord& task = boardTasks[i];
        const std::string* held = files.holder(nameAt(i));
        if (task.id != changedId && !idShared(task.id) && held && *held == task.id) continue;
        pending.push_back(i);
        pendingIds.insert(task.id);
    }
    // A task goes over a file only once the task that file holds has been written elsewhere,
    // so a write cut short leaves a task twice rather than not at all; only a ring of tasks
    // taking each other's names has to break that once.
    while (!pending.empty()) {
        auto next = std::find_if(pending.begin(), pending.end(), [&](std::size_t i) {
            const std::string* held = files.holder(nameAt(i));
            return !held || *held == boardTasks[i].id || !pendingIds.contains(*held);
        });
        if (next == pending.end()) next = pending.begin();
        const std::size_t i = *next;
        const TaskRecord& task = boardTasks[i];
        const std::string& name = nameAt(i);
        if (name != plainName(task)) warn(collisionWarning(task, name));
        writeFileAtomic(joinPath(root, name), task.fileText());
        files.set(name, task.id);
        pendingIds.erase(pendingIds.find(task.id));
        pending.erase(next);
    }

    // Every other file checked holds a task no longer on the board, or an old copy of one
    // that moved. A file the record does not know (put there by hand) is left alone.
    std::vector<std::pair<std::string, std::string>> stale;
    for (const auto& name : checked) {
        if (wanted.contains(name)) continue;
        const std::string* held = files.holder(name);
        if (!held) continue;
        stale.emplace_back(name, *held);
        files.erase(name);
    }
    if (stale.empty()) return;
    // Once the tasks above are on disk, and only while the file still holds what it held.
    whenWritten([root, stale = std::move(stale)] {
        for (const auto& [name, id] : stale)
            removeFileInOrder(joinPath(root, name), [&] { return fileHoldsTask(root, name, id); });
    });
}

// The usual change of one task: the only task with its id, whose file names (the same as
// before the change, or a new task's) no other task can take and no other file holds, and
// which no file but its plain one holds. Walking the tasks around it, as
// `syncTaskFilesAround` does, would name it alone and find no file to delete: its plain name
// is where it goes. None for any other change.
std::optional<std::string> nameOfLoneTask(const std::vector<TaskRecord>& boardTasks, const TaskIndex& index,
                                          const TaskFiles& files, std::string_view changedId,
                                          const std::vector<std::string>& formerNames) {
    const std::vector<std::size_t> at = index.positions(boardTasks, changedId);
    if (at.size() != 1) return std::nullopt;
    const TaskRecord& task = boardTasks[at.front()];
    std::vector<std::string> names = taskFileCandidates(task);
    if (!formerNames.empty() && formerNames != names) return std::nullopt;
    const std::string& plain = names.front();
    for (const auto& name : names) {
        const std::vector<std::size_t> named = index.positionsNamed(boardTasks, name);
        if (named.size() != 1 || named.front() != at.front()) return std::nullopt;
        const std::string* held = files.holder(name);
        if (held && (name != plain || *held != changedId)) return std::nullopt;
    }
    const std::vector<std::string> holding = files.namesHolding(task.id);
    if (holding.size() > 1 || (holding.size() == 1 && holding.front() != plain)) return std::nullopt;
    return std::move(names.front());
}

}  // namespace

void ready(Store& store) {
    store.vault().setDirectory(store.dataRoot());
}

// ---- core file ----

bool configExists(Store& store) {
    std::error_code ec;
    return fs::exists(layout::configPath(store.dataRoot()), ec);
}

Config readCore(Store& store) {
    const std::string path = layout::configPath(store.dataRoot());
    if (!configExists(store)) return Config{};
    try {
        auto object = readJsonObject(path);
        if (object) return Config::fromCoreJson(*object);
        quarantine(path, "not a JSON object");
    } catch (const std::exception& e) {
        quarantine(path, e.what());
    }
    return Config{};
}

void writeCore(Store& store, const Config& config) { writeJson(layout::configPath(store.dataRoot()), config.coreJson()); }

// ---- task files ----

std::vector<TaskRecord> readTasks(Store& store) {
    const std::string root = layout::tasksRoot(store.dataRoot());
    std::vector<TaskRecord> tasks;
    // One block for the whole folder: nodes of a map, made between the tasks' own texts and
    // freed once recorded, would leave the board's memory full of holes.
    std::vector<std::pair<std::string, std::string>> idByName;
    const std::vector<std::string> names = layout::entries(root, layout::EntryKind::files);
    idByName.reserve(names.size());
    for (const auto& name : names) {
        if (!endsWith(name, ".json")) continue;
        const std::string path = joinPath(root, name);
        try {
            auto object = readJsonObject(path);
            if (!object) {
                quarantine(path, "not a JSON object");
                continue;
            }
            const Json* id = field(*object, "id");
            if (!id || !id->is_string()) {
                // Left under its ".json" name it would be deleted by the next write of the
                // tasks, as no task of the board is written to it; kept aside instead.
                quarantine(path, "it has no task id");
                continue;
            }
            tasks.push_back(TaskRecord::fromJson(*object));
            idByName.emplace_back(name, tasks.back().id);
        } catch (const std::exception& e) {
            quarantine(path, e.what());
        }
    }
    store.taskFiles().reset(root, std::move(idByName));
    std::stable_sort(tasks.begin(), tasks.end(), [](const TaskRecord& a, const TaskRecord& b) {
        return numberKey(a.number) < numberKey(b.number);
    });
    return tasks;
}

std::vector<std::string> taskFileNamesInPass(const std::vector<TaskRecord>& tasks,
                                             CollisionWarning warning) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const auto& task : tasks) {
        std::string name = takeName(task, taken);
        if (warning == CollisionWarning::warn && name != plainName(task)) warn(collisionWarning(task, name));
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> taskFileCandidates(const TaskRecord& task) {
    std::vector<std::string> names;
    names.push_back(plainName(task));
    std::string byId = layout::taskFileName(task.id);
    if (byId != names.front()) names.push_back(std::move(byId));
    names.push_back(names.front().substr(0, names.front().size() - 5) + "." + layout::safeSegment(task.id) + ".json");
    return names;
}

void writeTasks(Store& store, const Config& config) {
    const std::string root = layout::tasksRoot(store.dataRoot());
    layout::ensureDirectory(root);
    auto names = taskFileNamesInPass(config.tasks, CollisionWarning::warn);
    std::map<std::string, std::string> written;
    // Recorded as it goes, so a pass cut short by a failed write leaves a true record.
    TaskFiles& files = taskFilesIn(store, root);
    for (std::size_t i = 0; i < config.tasks.size(); ++i) {
        writeFileAtomic(joinPath(root, names[i]), config.tasks[i].fileText());
        files.set(names[i], config.tasks[i].id);
        written.emplace(names[i], config.tasks[i].id);
    }
    // Once the files above are on disk: what the folder then holds is what is listed.
    whenWritten([root, written = written] {
        for (const auto& name : layout::entries(root, layout::EntryKind::files)) {
            if (endsWith(name, ".json") && !written.contains(name)) removeFileInOrder(joinPath(root, name), [] { return true; });
        }
    });
    files.reset(root, std::move(written));
}

void writeTask(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    const std::string root = layout::tasksRoot(store.dataRoot());
    layout::ensureDirectory(root);
    std::string name = nameInPass(task, boardTasks);
    if (name != plainName(task)) warn(collisionWarning(task, name));
    writeFileAtomic(joinPath(root, name), task.fileText());
    taskFilesIn(store, root).set(name, task.id);
}

void syncTaskFiles(Store& store, const std::vector<TaskRecord>& boardTasks, std::string_view changedId) {
    const std::string root = layout::tasksRoot(store.dataRoot());
    layout::ensureDirectory(root);
    TaskFiles& files = taskFilesIn(store, root);
    const std::vector<std::string> names = taskFileNamesInPass(boardTasks, CollisionWarning::quiet);

    std::map<std::string_view, int> idCount;
    for (const auto& task : boardTasks) ++idCount[task.id];
    std::vector<std::size_t> order(boardTasks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    placeTasks(
        root, files, boardTasks, order, [&names](std::size_t i) -> const std::string& { return names[i]; },
        [&idCount](const std::string& id) { return idCount[id] > 1; }, changedId, files.names(),
        std::set<std::string>(names.begin(), names.end()));
}

void syncTaskFilesAround(Store& store, const std::vector<TaskRecord>& boardTasks, const TaskIndex& index, std::string_view changedId,
                         const std::vector<std::string>& formerNames) {
    const std::string root = layout::tasksRoot(store.dataRoot());
    layout::ensureDirectory(root);
    TaskFiles& files = taskFilesIn(store, root);

    if (auto name = nameOfLoneTask(boardTasks, index, files, changedId, formerNames)) {
        const TaskRecord& task = boardTasks[*index.first(boardTasks, changedId)];
        writeFileAtomic(joinPath(root, *name), task.fileText());
        files.set(*name, task.id);
        return;
    }

    // The tasks whose names can move with this change: every task that can take a name the
    // changed task could take before or can take now, every task that can take a name one of
    // those can take, and so on; with every task sharing the id of one of them, and every
    // task that can take the name of a file holding one of them. Naming these alone, in board
    // order, gives each the name a whole write gives it, since no task outside them can take
    // any of their names.
    std::set<std::size_t> members;
    std::set<std::string> seenNames;
    std::set<std::string> seenIds;
    std::vector<std::string> queue;
    auto addName = [&](const std::string& name) {
        if (seenNames.insert(name).second) queue.push_back(name);
    };
    auto addId = [&](const std::string& id) {
        if (!seenIds.insert(id).second) return;
        for (std::size_t i : index.positions(boardTasks, id)) {
            if (!members.insert(i).second) continue;
            for (const auto& name : taskFileCandidates(boardTasks[i])) addName(name);
        }
        for (const auto& name : files.namesHolding(id)) addName(name);
    };
    addId(std::string(changedId));
    for (const auto& name : formerNames) addName(name);
    while (!queue.empty()) {
        const std::string name = std::move(queue.back());
        queue.pop_back();
        for (std::size_t i : index.positionsNamed(boardTasks, name)) addId(boardTasks[i].id);
        if (const std::string* held = files.holder(name)) addId(*held);
    }

    std::vector<std::size_t> order(members.begin(), members.end());
    std::map<std::size_t, std::string> names;
    std::set<std::string> taken;
    for (std::size_t i : order) names.emplace(i, takeName(boardTasks[i], taken));
    placeTasks(
        root, files, boardTasks, order, [&names](std::size_t i) -> const std::string& { return names.at(i); },
        [&index, &boardTasks](const std::string& id) { return index.positions(boardTasks, id).size() > 1; }, changedId,
        std::vector<std::string>(seenNames.begin(), seenNames.end()), taken);
}

void rewriteTask(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    syncTaskFiles(store, boardTasks, task.id);
}

void deleteTaskFile(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    syncTaskFiles(store, boardTasks, task.id);
}

// ---- the whole board ----

Config assemble(Store& store) {
    Config config = readCore(store);
    config.tasks = readTasks(store);
    config.plugins = readPlugins(store);
    config.skills = readSkills(store);
    return config;
}

Config seedConfig() {
    Config config;
    std::vector<Category> categories = seedCategories();
    config.columns = seedColumns(categories);
    config.bots = defaultBots();
    config.categories = std::move(categories);
    return config;
}

void writeAll(Store& store, const Config& config) {
    layout::ensureLayout(store.dataRoot());
    writeCore(store, config);
    writeTasks(store, config);
    writePlugin(store, config);
    writeSkills(store, config);
    writeBotFolders(store, config);
}

}  // namespace velka::persistence
