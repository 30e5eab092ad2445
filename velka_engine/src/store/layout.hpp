#pragma once
// The paths of the data folder's well-known files and folders, and the names made from ids.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::layout {

// The root every path below is built on: the data folder as the host named it
// (the folder of its store), empty text while none has. Every path below fails with the data folder's
// error while no host has named one, rather than landing in the working folder.
std::string dataRoot();

std::string configPath();      // "velka.json"
std::string tasksRoot();       // "tasks"
std::string botsRoot();        // "bots"
std::string pluginRoot();      // "plugins"
std::string skillsRoot();      // "skills"
std::string scriptsRoot();     // "scripts"
std::string recordingsRoot();  // "recordings"
std::string templatesRoot();   // "templates"
std::string photosRoot();      // ".photos"
std::string messagesRoot();    // "messages", the conversations
std::string userFolder();      // "user", the person's photo
std::string historyPath();     // ".history.json", the lines typed into the chat
std::string lockPath();        // ".lock", the holder of the board
std::string joinKeyPath();     // ".join-key", the key listed machines give
std::string machinesPath();    // ".machines.json", the known machines
std::string connectionPath();  // ".connection.json", this machine's choice of board
// The folder for clones of repositories: "VELKA_PROJECTS", else ~/velka/projects when the
// data folder is the application's own, else the data folder's "repos". Not created.
std::string reposRoot();

// Each id passes through `safeSegment`, so no id can reach outside its root.
std::string botDirectory(std::string_view id);
std::string pluginDirectory(std::string_view id);
std::string pluginFile(std::string_view id);  // the plug-in's generated module, "<seg>.py"
std::string skillDirectory(std::string_view id);
std::string recordingDirectory(std::string_view id);
std::string recordingFilePath(std::string_view id);
std::string recordingShotsDirectory(std::string_view id);
std::string recordingRunDirectory(std::string_view id, std::string_view runId);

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
void ensureLayout();
// Renames an old "mcp" folder to "plugins" when there is no "plugins" yet.
void adoptOldPluginsFolder();

// `relative` joined to `root` when the result, with links resolved, stays inside `root`;
// none for an absolute path, a ".." that climbs out or a link that leads out.
std::optional<std::string> pathInside(const std::string& root, std::string_view relative);
// Whether `path`, with links resolved, is `root` or lies inside it.
bool isInside(const std::string& root, const std::string& path);

}  // namespace velka::layout
