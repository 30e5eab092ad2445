#include "store/persistence.hpp"

#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/write_plan.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>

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

std::string joined(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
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

// Whether the file under `name` in the tasks folder `root` holds the task with this id.
bool fileHoldsTask(const std::string& root, const std::string& name, const std::string& id) {
    std::string path = joined(root, name);
    if (!isFile(path)) return false;
    try {
        auto object = readJsonObject(path);
        if (!object) return false;
        const Json* value = field(*object, "id");
        return value && value->is_string() && value->get<std::string>() == id;
    } catch (const std::exception&) {
        return false;
    }
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

void ready() {
    std::string root = dataDirectory();
    layout::setDataRoot(root);
    vault().useDirectory(root);
}

// ---- core file ----

bool configExists() {
    std::error_code ec;
    return fs::exists(layout::configPath(), ec);
}

Config readCore() {
    const std::string path = layout::configPath();
    if (!configExists()) return Config{};
    try {
        auto object = readJsonObject(path);
        if (object) return Config::fromCoreJson(*object);
        quarantine(path, "not a JSON object");
    } catch (const std::exception& e) {
        quarantine(path, e.what());
    }
    return Config{};
}

void writeCore(const Config& config) { writeJson(layout::configPath(), config.coreJson()); }

// ---- task files ----

std::vector<TaskRecord> readTasks() {
    const std::string root = layout::tasksRoot();
    std::vector<TaskRecord> tasks;
    for (const auto& name : layout::entries(root, layout::EntryKind::files)) {
        if (!endsWith(name, ".json")) continue;
        const std::string path = joined(root, name);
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
        } catch (const std::exception& e) {
            quarantine(path, e.what());
        }
    }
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

void writeTasks(const Config& config) {
    const std::string root = layout::tasksRoot();
    layout::ensureDirectory(root);
    auto names = taskFileNamesInPass(config.tasks, CollisionWarning::warn);
    for (std::size_t i = 0; i < config.tasks.size(); ++i) {
        writeJson(joined(root, names[i]), config.tasks[i].toJson());
    }
    // Once the files above are on disk: what the folder then holds is what is listed.
    whenWritten([root, written = std::set<std::string>(names.begin(), names.end())] {
        for (const auto& name : layout::entries(root, layout::EntryKind::files)) {
            if (endsWith(name, ".json") && !written.contains(name)) removeQuietly(joined(root, name));
        }
    });
}

namespace {

// Writes the task under its name in a whole write of the board; returns that name.
std::string writeTaskFile(const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    const std::string root = layout::tasksRoot();
    layout::ensureDirectory(root);
    std::string name = nameInPass(task, boardTasks);
    if (name != plainName(task)) warn(collisionWarning(task, name));
    writeJson(joined(root, name), task.toJson());
    return name;
}

}  // namespace

void writeTask(const TaskRecord& task, const std::vector<TaskRecord>& boardTasks) {
    writeTaskFile(task, boardTasks);
}

void rewriteTask(const TaskRecord& task, const std::optional<TaskRecord>& previous,
                 const std::vector<TaskRecord>& boardTasks) {
    std::string name = writeTaskFile(task, boardTasks);
    // The tasks before it are the same in both passes, so an unchanged plain name is an
    // unchanged name.
    if (!previous || plainName(*previous) == plainName(task)) return;

    // The name the previous state had among the board's tasks. Its file goes only when it
    // still holds this task: a file there that holds another task is that task's to keep.
    std::string previousName = nameInPass(*previous, boardTasks);
    if (previousName == name) return;
    whenWritten([root = layout::tasksRoot(), previousName, id = previous->id] {
        if (fileHoldsTask(root, previousName, id)) removeQuietly(joined(root, previousName));
    });
}

void deleteTaskFile(const TaskRecord& task) {
    // Every name the task's file can have; only a file that holds this very task goes.
    std::set<std::string> taken = {plainName(task)};
    std::vector<std::string> candidates = {plainName(task), layout::taskFileName(task.id)};
    taken.insert(candidates[1]);
    candidates.push_back(collisionName(task, taken));
    whenWritten([root = layout::tasksRoot(), candidates, id = task.id] {
        std::set<std::string> seen;
        for (const auto& name : candidates) {
            if (!seen.insert(name).second) continue;
            if (fileHoldsTask(root, name, id)) removeQuietly(joined(root, name));
        }
    });
}

// ---- the whole board ----

Config assemble() {
    Config config = readCore();
    config.tasks = readTasks();
    config.plugins = readPlugins();
    config.skills = readSkills();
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

void writeAll(const Config& config) {
    layout::ensureLayout();
    writeCore(config);
    writeTasks(config);
    writePlugin(config);
    writeSkills(config);
    writeBotFolders(config);
}

}  // namespace velka::persistence
