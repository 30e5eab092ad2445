#pragma once
// The run folders of a script: their stamps, the run record "run.json", the tail of a run's
// log read back for the reply, and pruning to the newest runs.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "formats/script_format.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace velka {

// How many run folders a script keeps.
inline constexpr std::size_t kRunsKept = 30;
// How many lines of a run's log the reply carries.
inline constexpr std::size_t kTailLines = 30;

// The local time as "2026-03-07-09-05-02-047": every part but the year and the millisecond
// two digits, the millisecond three; stamps sort in time order as text.
std::string runStamp(Instant at);

// Makes a run folder under `runsFolder` (with missing parents) named by the stamp of `at`;
// when a run of the same millisecond already took that name, the next millisecond's. Gives
// its path. Throws FileError.
std::string makeRunFolder(const std::string& runsFolder, Instant at);

// The run record "run.json".
struct RunRecord {
    std::string runId;
    std::string scriptId;
    std::string startedAt;   // local time, no zone
    std::string finishedAt;  // local time, no zone
    std::optional<int> exitCode;  // none when the child never started
    bool timedOut = false;
    Json params = Json::object();
    std::optional<ScriptResult> result;

    Json toJson() const;
    bool operator==(const RunRecord&) const = default;
};

// Writes "run.json" in the run folder whole (two-space indent, no final line break).
// Throws FileError.
void writeRunRecord(const std::string& runFolder, const RunRecord& record);

// The last `kTailLines` lines of a log file ("\n"-separated, joined with "\n"); empty when
// it cannot be read. Reads only the file's end.
std::string _tail(const std::string& logPath);

// Deletes all but the newest `kRunsKept` entries of a script's "runs" folder (by name as
// text). Any failure ends the pruning silently.
void _prune(const std::string& runsFolder);

}  // namespace velka
