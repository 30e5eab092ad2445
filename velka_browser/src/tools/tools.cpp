/*
 * Offers stored recordings as tools and plays one for each call. The list is built by loading
 * every recording, leaving out those with no enabled step and writing a description with describe.
 * A call checks the id, loads the recording, packs it into a PlayOrder, awaits the play and turns
 * the returned record into text through ToolRun and replyFor. Store and player are reached only
 * through the functions in RecordingTools: without a loader there are no tools to list or find,
 * while a missing play or run id function raises an error.
 */
#include "tools/tools.hpp"

#include "base/text.hpp"
#include "store/layout.hpp"
#include "tools/reply.hpp"

#include <algorithm>
#include <filesystem>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace velka::browser {
namespace {

// Counts over the steps walkSteps returns, leaving out those switched off. The same number decides
// whether a recording is listed and is printed in its description.
std::size_t enabledSteps(const Recording& recording) {
    const auto all = walkSteps(recording.steps);
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Step& s) { return !s.isOff(); }));
}

std::string nameOf(const std::string& id, const std::vector<Recording>& all) {
    for (const auto& r : all)
        if (r.id == id) return r.name;
    // A recording that is not in the list is named by its id, so the sentence built around it
    // still points at something.
    return id;
}

}  // namespace

Json RecordingTool::toJson() const {
    return Json{{"name", name}, {"serverId", serverId}, {"toolName", toolName}, {"description", description},
                {"inputSchema", inputSchema}};
}

Json ToolReply::toJson() const { return Json{{"ok", ok}, {"text", text}}; }

std::string describe(const Recording& recording, const std::vector<Recording>& all) {
    // The first line is the recording's name when it has no description, so the text never opens
    // with an empty line.
    std::vector<std::string> lines{recording.description.empty() ? recording.name : recording.description, ""};
    const std::size_t steps = enabledSteps(recording);
    lines.push_back("Recorded from somebody doing this by hand: " + std::to_string(steps) + " step" + (steps == 1 ? "" : "s") +
                    " in a real browser window, replayed exactly.");
    if (!recording.outputs.empty()) {
        lines.push_back("");
        lines.push_back("Gives back:");
        for (const auto& output : recording.outputs)
            lines.push_back("  " + output.name + " — " + (output.description.empty() ? "no description" : output.description));
    }
    const auto loads = loadSteps(recording);
    if (!loads.empty()) {
        lines.push_back("");
        lines.push_back("Reads before it starts:");
        for (const auto& step : loads) {
            std::string source;
            // Another recording's output wins over a fixed file when a step has both. An empty
            // value counts as not set, so the choice falls through to the next source.
            if (step.fromRecording && !step.fromRecording->empty())
                source = "the newest file the \"" + nameOf(*step.fromRecording, all) + "\" recording wrote";
            else if (step.file && !step.file->value.empty())
                source = step.file->value;
            else
                source = "a file it has not been told about";
            std::string line = "  " + step.into.value_or("") + " — " + source;
            if (step.pick && !step.pick->empty()) line += ", from \"" + *step.pick + "\" inside it";
            lines.push_back(line);
        }
        lines.push_back("");
        lines.push_back(
            "It reads those itself, expecting JSON holding a list. If the file is anything else — a CSV, a different shape, "
            "fields under other names, or somewhere else entirely — read it yourself with the tools you have, turn it into a "
            "list of rows with the field names this recording uses, and pass it as the argument named above. Doing that "
            "replaces the reading entirely; it will not go looking for a file.");
    }
    // Trimmed before the test, so a handoff of blanks alone adds no heading.
    const std::string handoff = trimJs(recording.handoff.value_or(""));
    if (!handoff.empty()) {
        lines.push_back("");
        lines.push_back("What the person said about its input:");
        lines.push_back("  " + handoff);
    }
    const auto walked = walkSteps(recording.steps);
    if (std::any_of(walked.begin(), walked.end(), [](const Step& s) { return s.action == ActionKind::waitForHuman; })) {
        lines.push_back("");
        lines.push_back(
            "Part of this needs a person at the keyboard — a login or a captcha — so it will stop and wait rather than finish "
            "on its own.");
    }
    return joinText(lines, "\n");
}

std::vector<RecordingTool> listRecordingTools(const RecordingTools& tools) {
    std::vector<RecordingTool> out;
    if (!tools.loadAll) return out;
    const auto all = tools.loadAll();
    for (const auto& recording : all) {
        // Left out of the tools, but still present in the list given to describe, so another
        // recording that reads its output can show its name.
        if (enabledSteps(recording) == 0) continue;
        // A recording with the id "shop" is listed as "recordings__shop".
        out.push_back({std::string(kRecordingsServer) + "__" + recording.id, kRecordingsServer, recording.id,
                       describe(recording, all), inputSchema(recording, all)});
    }
    return out;
}

asio::awaitable<ToolReply> callRecordingTool(std::string dataFolder, std::string recordingId, Json arguments,
                                            RecordingTools tools) {
    // A tool is named by the id its recording is stored under (its folder's name): another
    // spelling of that folder ("../shop", "shop/") names no tool, and could not lend the run
    // an id of its own to put in the paths of its files.
    std::optional<Recording> recording;
    if (layout::safeSegment(recordingId) == recordingId && tools.load) recording = tools.load(recordingId);
    if (!recording) co_return ToolReply{false, "There is no recorded recording called " + recordingId + "."};
    // Tested after the lookup, so an unknown id gets its plain reply even on a machine without a
    // player.
    if (!tools.play || !tools.newRunId) throw std::runtime_error("this machine has no player for recordings");
    PlayOrder order;
    order.recording = *recording;
    // Arguments that are not an object are replaced by an empty one, so the lookup below and the
    // play both work on an object.
    order.arguments = arguments.is_object() ? arguments : Json::object();
    // Only the JSON value true asks for a dry run. The text "true" or the number 1 starts a real
    // one.
    order.dry = valueAt(order.arguments, "dry_run") == Json(true);
    order.runId = tools.newRunId();
    // Read before the order is moved into the play, because the choice of run file below still
    // needs it.
    const bool dry = order.dry;
    const std::string name = recording->name;
    const Json record = co_await tools.play(std::move(order));
    const ToolRun run = ToolRun::fromJson(record);
    // A dry run writes no run record, so its reply names none.
    std::optional<std::string> runFile;
    // The run id comes from the returned record, since the order that carried the first one has
    // been moved away.
    if (!dry) runFile = (fs::path(layout::recordingRunDirectory(dataFolder, recordingId, run.runId)) / "run.json").string();
    co_return ToolReply{run.ok, replyFor(name, run, runFile)};
}

}  // namespace velka::browser
