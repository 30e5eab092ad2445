#pragma once
// The board on disk: the core file "velka.json", one file per task under "tasks", one folder
// per plug-in, skill and bot. The readers build a Config from the data folder; the writers
// bring the folder in line with a Config. All of it is synchronous and runs on the engine's
// one event loop.
//
// An unreadable core, task or plug-in file is moved aside with ".invalid" appended, with a
// warning, and that part of the board starts empty; the readers never fail on content.

#include "store/store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class Store;
}  // namespace velka

namespace velka::persistence {

// Makes the host's data folder the root of every layout path and points the vault at it.
// Run before every access of the board; running it again is harmless. Throws when no host
// has named a data folder yet, leaving the layout root as it was.
void ready(Store& store);

// ---- core file and task files ----

// Whether "velka.json" exists.
bool configExists(Store& store);

// The core file as a board whose tasks, plug-ins and skills are empty. A missing core file
// gives the empty board; so does an unreadable one, after it was moved aside.
Config readCore(Store& store);

// The tasks of the tasks folder, in the order of the first run of digits of their numbers.
std::vector<TaskRecord> readTasks(Store& store);

// The board read from the folder: the core file, then tasks, plug-ins and skills.
Config assemble(Store& store);

// The board of a new data folder: the two seed categories with their columns and a copy of
// each default bot; nothing else.
Config seedConfig();

// Makes the board's folders, then writes the core file, the tasks, the plug-ins, the skills
// and the bots' folders, in this order.
void writeAll(Store& store, const Config& config);

void writeCore(Store& store, const Config& config);

// Writes every task's file, then deletes the task files of tasks no longer on the board.
void writeTasks(Store& store, const Config& config);

// Writes one task's file alone, under the name a whole write of `boardTasks` would give it,
// so that it never lands on another task's file.
void writeTask(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks);

// Brings the tasks folder in line with `boardTasks` after the task with `changedId` was
// changed, added or removed: writes that task and every task whose file is not under the
// name a whole write would give it now (a change of one task can move the others that share
// its number), then deletes the files that hold a removed task or a moved task's old copy.
// Files the store never read or wrote are left alone.
void syncTaskFiles(Store& store, const std::vector<TaskRecord>& boardTasks, std::string_view changedId);
// The same, after `task` was changed or added.
void rewriteTask(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks);
// The same, after `task` was taken off the board; a failure to delete is ignored.
void deleteTaskFile(Store& store, const TaskRecord& task, const std::vector<TaskRecord>& boardTasks);

// The file name of each task in one whole write, in board order: the name made from its
// number (or id), or, when an earlier task of the pass took that name, one made from its id.
// With `warn`, warns about each task that had to take another name.
enum class CollisionWarning { quiet, warn };
std::vector<std::string> taskFileNamesInPass(const std::vector<TaskRecord>& tasks,
                                             CollisionWarning warning);

// ---- plug-in, skill and bot folders ----

// The plug-ins of the plug-ins folder, in the order of the folder names.
std::vector<PluginRecord> readPlugins(Store& store);
// The skills of the skills folder, in the order of the folder names.
std::vector<StoredSkill> readSkills(Store& store);

// Writes every plug-in's "server.json" and sets aside the folders of plug-ins no longer on
// the board.
void writePlugin(Store& store, const Config& config);
// Writes every skill's "SKILL.md" and sets aside the folders of skills no longer on the board.
void writeSkills(Store& store, const Config& config);
// Makes sure the bots folder and each bot's folder exist. Nothing is ever removed.
void writeBotFolders(Store& store, const Config& config);

// A skill's "SKILL.md" text, and the skill read back from such a text in a folder named
// `folderName`.
std::string skillFileText(const StoredSkill& skill);
StoredSkill skillFromFile(const std::string& folderName, const std::string& text);

}  // namespace velka::persistence
