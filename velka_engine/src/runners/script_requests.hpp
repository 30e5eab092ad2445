#pragma once
// The requests through which the application edits and inspects the board's scripts, their
// shared library and their runs, and lists workflows, watchers and the bots' latest work.
// Scripts are never run from here: a request only reads a run's record.

#include "base/json.hpp"
#include "runners/runners.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

namespace handlers {
class RequestTable;
}  // namespace handlers

// Puts the requests into `table` (after each reset of the table), over the board and runners
// of `parts`.
void registerScriptHandlers(handlers::RequestTable& table, runners::RunnerParts parts);

namespace script_requests {

// The largest file, in bytes, that is shown, listed or saved.
inline constexpr std::size_t kLargestFile = 524288;
// How many earlier versions ".history" keeps.
inline constexpr std::size_t kVersionsKept = 20;

// The script folder of an id ("__lib" names the shared library); fails with `"id" is not a
// script name` for any other id that is not [a-z0-9_]+ or is "lib".
std::string _folderOf(const runners::RunnerParts& parts, std::string_view id);
// The full path of one of the script's own files: inside the folder once links are resolved,
// never the folder itself, never climbing out, never under "runs", ".history",
// "__pycache__", ".locks" or ".state". Fails with the path and " is not one of the
// script's own files".
std::string _inside(const runners::RunnerParts& parts, const std::string& folder, std::string_view relative);
// The files of a folder under `prefix`, sorted, "/" between folders, hidden and skipped names
// and files over the size limit left out.
std::vector<std::string> _filesIn(const std::string& folder, const std::string& prefix = "");
// The newest runs of a script, at most `count`: {"runId", "at", "verdict", "summary"}.
Json _runsOf(const runners::RunnerParts& parts, std::string_view id, std::size_t count);
// The verdict and summary of a run record.
std::pair<std::string, std::string> _verdicted(const Json& record);
// A save's stamp: the local time with every ":" and "." made "-".
std::string _stamp();
// The id a new script's name gives: lower case, runs of other characters one "_", no "_" at
// either end.
std::string idFromName(std::string_view name);
// The two files of a new script.
std::string skeleton(std::string_view id, std::string_view title);
Json newManifest(std::string_view id, std::string_view name);

}  // namespace script_requests
}  // namespace velka
