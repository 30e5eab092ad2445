#pragma once
// The paths of the data folder's well-known files and folders, and the names made from ids.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::layout {

// Every path below is built on the data folder it is given: the folder of the board's store.

std::string configPath(const std::string& dataFolder);      // "velka.json"
std::string tasksRoot(const std::string& dataFolder);       // "tasks"
std::string botsRoot(const std::string& dataFolder);        // "bots"
std::string pluginRoot(const std::string& dataFolder);      // "plugins"
std::string skillsRoot(const std::string& dataFolder);      // "skills"
std::string scriptsRoot(const std::string& dataFolder);     // "scripts"
std::string recordingsRoot(const std::string& dataFolder);  // "recordings"
std::string templatesRoot(const std::string& dataFolder);   // "templates"
std::string photosRoot(const std::string& dataFolder);      // ".photos"
std::string messagesRoot(const std::string& dataFolder);    // "messages", the conversations
std::string userFolder(const std::string& dataFolder);      // "user", the person's photo
std::string historyPath(const std::string& dataFolder);     // ".history.json", the lines typed into the chat
std::string lockPath(const std::string& dataFolder);        // ".lock", the holder of the board
std::string joinKeyPath(const std::string& dataFolder);     // ".join-key", the key listed machines give
std::string machinesPath(const std::string& dataFolder);    // ".machines.json", the known machines
std::string connectionPath(const std::string& dataFolder);  // ".connection.json", this machine's choice of board
// The folder for clones of repositories: "VELKA_PROJECTS", else ~/velka/projects when the
// data folder is the application's own, else the data folder's "repos". Not created.
std::string reposRoot(const std::string& dataFolder);

// Each id passes through `safeSegment`, so no id can reach outside its root.
std::string botDirectory(const std::string& dataFolder, std::string_view id);
std::string pluginDirectory(const std::string& dataFolder, std::string_view id);
std::string pluginFile(const std::string& dataFolder, std::string_view id);  // the plug-in's generated module, "<seg>.py"
std::string skillDirectory(const std::string& dataFolder, std::string_view id);
std::string recordingDirectory(const std::string& dataFolder, std::string_view id);
std::string recordingFilePath(const std::string& dataFolder, std::string_view id);
std::string recordingShotsDirectory(const std::string& dataFolder, std::string_view id);
std::string recordingRunDirectory(const std::string& dataFolder, std::string_view id, std::string_view runId);

// One path segment from any id: letters, digits, ".", "_" and "-" stay, every other run
// becomes "_", leading dots and underscores and trailing dots go; "unnamed" when empty.
std::string safeSegment(std::string_view id);
// A name Python can import: lower case, [a-z0-9_] only, single underscores; "server" when
// empty, "s_" in front of a leading digit.
std::string moduleId(std::string_view text);
// "task-" and the key's first run of digits (or its safe segment), then ".json".
std::string taskFileName(std::string_view key);

// Creates the folder and any missing parents; an existing folder is no error. Throws FileError.
void ensureDirectory(const std::string& path);

enum class EntryKind { folders, files };
// The names of a folder's sub-folders or plain files (links are neither), sorted by
// character code, without names that begin with "." or contain ".removed". Never throws:
// a missing or unreadable folder lists as empty.
std::vector<std::string> entries(const std::string& folder, EntryKind kind);

// Brings an old "flows" folder across, then creates the board's folders.
void ensureLayout(const std::string& dataFolder);
// Renames an old "mcp" folder to "plugins" when there is no "plugins" yet.
void adoptOldPluginsFolder(const std::string& dataFolder);

// `relative` joined to `root` when the result, with links resolved, stays inside `root`;
// none for an absolute path, a ".." that climbs out or a link that leads out.
std::optional<std::string> pathInside(const std::string& root, std::string_view relative);
// Whether `path`, with links resolved, is `root` or lies inside it.
bool isInside(const std::string& root, const std::string& path);

}  // namespace velka::layout
