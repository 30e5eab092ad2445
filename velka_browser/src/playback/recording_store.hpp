#pragma once
// The store of recordings and their runs: one folder per recording under the data folder's
// "recordings", holding "recording.json", the page the recorder last saw ("page.json"), the
// step screenshots, the readings carried over from a replaced version, and one folder per run
// with its "run.json" and the screenshots the run took. Every operation works synchronously
// on the files and keeps nothing between calls.
//
// Files are written whole through the store's whole-file writer, and deletions and moves go
// through `whenWritten`, so inside `committed` they reach the disk in the order they were made.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "formats/recording_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// How many run folders of each kind (with a record, and dry runs without one) stay.
inline constexpr std::size_t kRunsKept = 20;

// The most a recording may hold: its "recording.json", in bytes. A recording travels whole in
// one request and again in its answer, so it stays well within the largest message a client
// may send, escapes and all. Thousands of steps fit; a recording larger than this (tens of
// thousands of steps) is no procedure a person reviews, while each step read takes a good
// deal more memory than its text, so reading one would hold the board's memory and time.
inline constexpr std::size_t kLargestRecording = std::size_t{8} << 20;

// The sentence refusing a recording of `bytes` bytes, larger than `kLargestRecording`.
std::string tooLargeRecording(std::size_t bytes);
// Throws std::invalid_argument with `tooLargeRecording` when the recording's JSON, written
// compactly, would pass `kLargestRecording`: checked before the JSON is decoded.
void requireRecordingSize(const Json& recording);

// Whether the id is a recording's own folder name (`name_limits::isOwnName`): no other id can
// share its folder, and the folder lists under the id.
bool isRecordingId(std::string_view id);
// Throws std::invalid_argument with a sentence unless `isRecordingId`. Every operation that
// writes under a recording's folder, lists its runs or reads its screenshots asks first.
void requireRecordingId(std::string_view id);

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

// A recording as lists show it; never stored.
struct RecordingSummary {
    std::string id;
    std::string name;
    std::string description;
    std::string updatedAt;
    std::int64_t steps = 0;  // nested ones counted, disabled ones not
    std::vector<std::string> params;
    std::vector<std::string> outputs;
    std::optional<std::string> writesTo;  // written whenever set, an empty text included
    bool ok = false;
    std::optional<std::string> problem;

    Json toJson() const;
    bool operator==(const RecordingSummary&) const = default;
};

// The summary of a folder whose "recording.json" does not load.
inline constexpr const char* kUnreadableRecording = "recording.json is missing or could not be read";

// The recording folder names, sorted, without hidden and set-aside folders.
std::vector<std::string> listRecordingIds(const std::string& dataFolder);
// The recording stored under that id, carrying that id; none when the id is not a recording's
// (`isRecordingId`), or its file is missing, larger than `kLargestRecording`, not an object
// with a text "id" and a list "steps", or does not decode.
std::optional<Recording> loadRecording(const std::string& dataFolder, const std::string& id);
// Every listed recording that loads, in listing order.
std::vector<Recording> loadRecordings(const std::string& dataFolder);

// One summary per listed folder, in listing order. Only what a summary shows is read: the
// steps are counted in the file's JSON, not decoded, so a recording whose steps do not decode
// still lists, and fails only when it is loaded.
std::vector<RecordingSummary> summariseRecordings(const std::string& dataFolder);
// Writes "recording.json" of a copy with version 1 and "updatedAt" now; returns the copy.
// Throws std::invalid_argument, writing nothing, when the id is not a recording's or the file
// would pass `kLargestRecording`.
Recording saveRecording(const std::string& dataFolder, const Recording& recording, const Clock& clock = systemClock());
// A new empty recording under a free id made from the name; nothing is written.
Recording newRecording(const std::string& dataFolder, const std::string& name, const Clock& clock = systemClock());
// The name as an identifier ("recording" for a blank one), else with "_2" to "_499", else
// with "_" and the milliseconds: an id no recording folder uses.
std::string freeRecordingId(const std::string& dataFolder, const std::string& name, const Clock& clock = systemClock());

// The first step with that id, depth first, nested steps included.
std::optional<Step> findStep(const Recording& recording, const std::string& stepId);
// A copy in which every step with that id, at any depth, is `step`; nothing is written.
Recording replaceStep(const Recording& recording, const std::string& stepId, const Step& step);
// A copy without any step of that id (and its nested steps); nothing is written.
Recording deleteStep(const Recording& recording, const std::string& stepId);

// The object in "page.json", or none.
std::optional<Json> loadPageSeen(const std::string& dataFolder, const std::string& recordingId);
// Writes "page.json"; nothing happens for none or a value that is not an object.
void savePageSeen(const std::string& dataFolder, const std::string& recordingId, const std::optional<Json>& page);

// Writes the step's screenshot; gives its path relative to the recording's folder, with "/".
std::string writeScreenshot(const std::string& dataFolder, const std::string& recordingId, const std::string& stepId, std::string_view png);
// A recording being made keeps its pictures apart from those of the version saved before it,
// in the recording's folder "screenshots.pending", until it is stopped and saved: a cancelled
// re-recording then leaves the saved one's pictures as they were.
inline constexpr const char* kPendingShotsFolder = "screenshots.pending";
// Writes the step's picture among the pending ones; gives its path relative to the
// recording's folder ("screenshots.pending/" and the file name).
std::string writePendingScreenshot(const std::string& dataFolder, const std::string& recordingId, const std::string& stepId, std::string_view png);
// Moves the pictures of the recording's steps that are pending to "screenshots" (replacing a
// picture of the same name), then removes the pending folder; gives the recording with its
// steps naming the moved pictures. Called in the change that saves it.
Recording keepPendingScreenshots(const std::string& dataFolder, const Recording& recording);
// Removes the recording's pending pictures, leaving every saved one.
void discardPendingScreenshots(const std::string& dataFolder, const std::string& recordingId);
// The recording's folder joined with a relative path.
std::string screenshotPath(const std::string& dataFolder, const std::string& recordingId, const std::string& relative);
// Deletes the screenshot files no step names (disabled and nested steps included); an entry
// that cannot be deleted stays.
void pruneScreenshots(const std::string& dataFolder, const Recording& recording);

// The recording's readings: every extract step with an "into" and fields, depth first.
std::vector<KeptReading> readingOf(const Recording& recording);
// Writes "carried-reading.json"; nothing happens for no readings.
void saveCarriedReading(const std::string& dataFolder, const std::string& recordingId, const std::vector<KeptReading>& readings);

// Deletes the recording's folder when it holds no "recording.json" (a cancelled new recording).
void discardRecording(const std::string& dataFolder, const std::string& recordingId);
// Keeps the readings in ".carried", then sets the whole folder aside; never deletes. Throws
// when the folder is still in place afterwards.
void removeRecording(const std::string& dataFolder, const std::string& recordingId);

// The run's folder, created with its parents when missing.
std::string runDirectory(const std::string& dataFolder, const std::string& recordingId, const std::string& runId);
// Writes the run's "run.json" with every progress screenshot cut to its file name.
void saveRun(const std::string& dataFolder, const RunRecord& record);
// Up to 20 records of the newest run folders, newest first; progress screenshots come back
// as paths inside the run's folder. A record with a key of the wrong type throws TypeError.
std::vector<RunRecord> listRuns(const std::string& dataFolder, const std::string& recordingId);
// Keeps the 20 newest run folders holding "run.json" and the 20 newest without; deletes the
// rest (a folder that cannot be deleted stays).
void pruneRuns(const std::string& dataFolder, const std::string& recordingId);

}  // namespace velka::browser
