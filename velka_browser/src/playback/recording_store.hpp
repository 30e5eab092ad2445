#pragma once
// The store of recordings and their runs: one folder per recording under the data folder's
// "recordings", holding "recording.json" and one folder per run with its "run.json" and the
// screenshots the run took. Every operation works synchronously on the files and keeps
// nothing between calls.

#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

// How many run folders of each kind (with a record, and dry runs without one) stay.
inline constexpr std::size_t kRunsKept = 20;

// One step's outcome within a run.
struct RunStep {
    std::string stepId;
    std::string label;
    std::string action;
    std::int64_t index = 0;
    std::int64_t total = 0;
    std::optional<std::string> screenshot;  // always written, null when none
    bool ok = false;
    std::optional<std::string> error;

    // A text or number key of another JSON type throws TypeError.
    static RunStep fromJson(const Json& json);
    Json toJson() const;
    // Given as none, the screenshot becomes none.
    RunStep copyWith(std::optional<std::string> screenshot) const;
    bool operator==(const RunStep&) const = default;
};

// The cookies copied from the person's own browser for a run.
struct RunSession {
    std::vector<std::string> hosts;
    std::int64_t cookies = 0;
    std::optional<std::string> error;

    static RunSession fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RunSession&) const = default;
};

// One run of a recording, as its "run.json" holds it.
struct RunRecord {
    std::string runId;
    std::string recordingId;
    std::string startedAt;
    std::string finishedAt;
    bool ok = false;
    std::optional<std::string> failedStepId;
    std::optional<std::string> error;
    std::int64_t stepsRun = 0;
    std::optional<RunSession> session;
    Json data = Json::object();
    std::optional<std::string> savedTo;
    std::optional<std::string> output;
    std::vector<std::string> screenshots;
    std::optional<std::vector<RunStep>> progress;

    // A text or number key of another JSON type throws TypeError.
    static RunRecord fromJson(const Json& json);
    Json toJson() const;
    RunRecord copyWith(std::optional<std::vector<RunStep>> progress) const;
    bool operator==(const RunRecord&) const = default;
};

// The recording folder names, sorted, without hidden and set-aside folders.
std::vector<std::string> listRecordingIds();
// The recording stored under that id, carrying that id; none when its file is missing, is
// not an object with a text "id" and a list "steps", or does not decode.
std::optional<Recording> loadRecording(const std::string& id);
// Every listed recording that loads, in listing order.
std::vector<Recording> loadRecordings();

// The run's folder, created with its parents when missing.
std::string runDirectory(const std::string& recordingId, const std::string& runId);
// Writes the run's "run.json" with every progress screenshot cut to its file name.
void saveRun(const RunRecord& record);
// Up to 20 records of the newest run folders, newest first; progress screenshots come back
// as paths inside the run's folder. A record with a key of the wrong type throws TypeError.
std::vector<RunRecord> listRuns(const std::string& recordingId);
// Keeps the 20 newest run folders holding "run.json" and the 20 newest without; deletes the
// rest (a folder that cannot be deleted stays).
void pruneRuns(const std::string& recordingId);

}  // namespace velka::browser
