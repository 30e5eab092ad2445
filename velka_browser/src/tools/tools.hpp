#pragma once
// Recordings offered to bots as tools: the tool list built from the stored recordings, the
// description a model reads, and one call that plays a recording and replies with text.
//
// The player and the recording store are reached through the functions of RecordingTools, so
// the tools build and test without them; the host fills them with the recording store's
// loaders and the player's run.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "playback/rows.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

// One play of a recording for a tool call.
struct PlayOrder {
    Recording recording;
    Json arguments;     // as the caller gave them, "dry_run" included
    bool dry = false;   // "dry_run" is JSON true
    std::string runId;
};

// Plays a recording to its end and gives its run record as JSON (the keys "runId", "ok",
// "error", "stepsRun", "data" and "savedTo" are read). A failure of the player itself that is
// not turned into a run record is raised.
using PlayRecording = std::function<boost::asio::awaitable<Json>(PlayOrder order)>;

struct RecordingTools {
    LoadRecording load;
    LoadRecordings loadAll;
    std::function<std::string()> newRunId;
    PlayRecording play;
};

struct RecordingTool {
    std::string name;      // "recordings__" and the recording's id
    std::string serverId;  // "recordings"
    std::string toolName;  // the recording's id
    std::string description;
    Json inputSchema;

    Json toJson() const;
    bool operator==(const RecordingTool&) const = default;
};

struct ToolReply {
    bool ok = false;
    std::string text;

    Json toJson() const;
    bool operator==(const ToolReply&) const = default;
};

inline constexpr const char* kRecordingsServer = "recordings";

std::vector<RecordingTool> listRecordingTools(const RecordingTools& tools);
std::string describe(const Recording& recording, const std::vector<Recording>& all);
// A reply names the run file in the data folder `dataFolder`.
boost::asio::awaitable<ToolReply> callRecordingTool(std::string dataFolder, std::string recordingId, Json arguments,
                                                    RecordingTools tools);

}  // namespace velka::browser
