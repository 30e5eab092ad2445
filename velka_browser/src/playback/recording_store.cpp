/*
 * Keeps each recording in a folder of its own under the data folder, with recording.json beside
 * the last page seen, the pictures and a folder for each run. Loading a recording answers none
 * when its file is unusable, while saving one throws on a refused id or an oversize text. Writes
 * may still be on their way when a call returns, so steps that move or delete what they leave are
 * handed to whenWritten and run after them. New pictures can go to a pending folder first, where
 * keepPendingScreenshots or discardPendingScreenshots later settles them.
 */
#include "playback/recording_store.hpp"

#include "base/numbers.hpp"
#include "playback/summary_text.hpp"
#include "requests/client_session.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/name_limits.hpp"
#include "store/write_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velka::browser {

namespace fs = std::filesystem;

// A recording is sent in a request and answered whole, with room to spare for the frame and
// for escapes that make its text longer.
static_assert(kLargestRecording * 4 < kMessageLimit);

namespace {

// A number cut to a whole number; absent gives 0, another JSON type throws.
std::int64_t strictWhole(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
    // An explicit null counts as absent. Otherwise 3.9 gives 3, and a number that jsonTruncated
    // has no answer for gives 0.
    if (value.is_null()) return 0;
    if (!value.is_number()) throwWrongType(key, "a number", value);
    return jsonTruncated(value).value_or(0);
}

// The file's JSON object; none for a missing, unreadable or undecodable file or another value.
std::optional<Json> objectIn(const std::string& path) {
    try {
        return readJsonObject(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string fileNameOf(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string runsFolder(const std::string& dataFolder, const std::string& recordingId) {
    return (fs::path(layout::recordingDirectory(dataFolder, recordingId)) / "runs").string();
}

std::string inMiB(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // Rounded up, so 1 byte shows as 1 MiB and 1,048,577 bytes as 2 MiB. A size just over a limit
    // of whole MiB therefore never shows the same figure as the limit.
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

// The length of the value's compact JSON text, without its escapes: a lower bound, found
// without writing the text out.
std::size_t compactLength(const Json& value) {
    // For {"a":[1,true]} the array counts 2 brackets, 1 comma, 1 and 4, which is 8; the object
    // adds 2 braces and 4 for the key, which makes 14, the true length. A longer number still
    // counts as 1, so the result can be too low but not too high.
    switch (value.type()) {
        case Json::value_t::object: {
            // The brackets and the commas between items. The empty case is kept apart because
            // size() is unsigned and 0 - 1 would wrap to a huge length.
            std::size_t length = 2 + (value.empty() ? 0 : value.size() - 1);
            // The 3 is the key's two quotes and its colon.
            for (const auto& [key, item] : value.items()) length += key.size() + 3 + compactLength(item);
            return length;
        }
        case Json::value_t::array: {
            std::size_t length = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& item : value) length += compactLength(item);
            return length;
        }
        case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
        case Json::value_t::boolean: return value.get<bool>() ? 4 : 5;
        case Json::value_t::null: return 4;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
        case Json::value_t::binary:
        case Json::value_t::discarded: return 1;
    }
    return 1;
}

// The size of the recording's "recording.json" when it is larger than a recording may be.
std::optional<std::size_t> tooLargeFile(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // A size that cannot be read, as for a missing file, is not called too large; the caller goes
    // on to the read, which deals with it. A file of exactly the limit passes, as it does in
    // saveRecording, so a text that was saved is not refused here for its size.
    if (error || size <= kLargestRecording) return std::nullopt;
    return static_cast<std::size_t>(size);
}

// The recording's "recording.json" as a JSON object; none when it is missing, larger than a
// recording may be, unreadable or not an object.
std::optional<Json> recordingObject(const std::string& dataFolder, const std::string& id) {
    const std::string path = layout::recordingFilePath(dataFolder, id);
    // The size is asked before the read, so an oversize file is never loaded into memory.
    if (tooLargeFile(path)) return std::nullopt;
    return objectIn(path);
}

// The summary of one listed folder, read from no more of "recording.json" than it shows: the
// recording's own fields are read as the recording reader reads them, its steps only counted.
RecordingSummary summaryOf(const std::string& dataFolder, const std::string& id) {
    RecordingSummary summary;
    summary.id = id;
    summary.name = id;
    // The summary starts out as a failure named after its folder, so each early return below
    // leaves an entry that can be listed. Only the last lines, reached when everything was read,
    // turn it into a good one.
    summary.problem = kUnreadableRecording;
    try {
        requireRecordingId(id);
    } catch (const std::invalid_argument& refused) {
        // The refusal's own words replace the general problem, and no path is built from a refused
        // id.
        summary.problem = refused.what();
        return summary;
    }
    const std::string path = layout::recordingFilePath(dataFolder, id);
    if (const auto size = tooLargeFile(path)) {
        summary.problem = "recording.json is " + inMiB(*size) + ", more than the " + inMiB(kLargestRecording) +
                          " a recording may hold";
        return summary;
    }
    const auto text = readFileIfAny(path);
    if (!text) return summary;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark is skipped, three bytes and only at the very start; rfind with
    // position 0 looks nowhere else.
    const std::string_view body = std::string_view(*text).substr(text->rfind(bom, 0) == 0 ? bom.size() : 0);
    const auto read = readSummaryText(body);
    // The file's id has to be text, as in loadRecording, but its value is not used: the summary
    // keeps the folder's name as its id.
    if (!read || !valueAt(read->fields, "id").is_string()) return summary;
    Recording shown;
    try {
        // A field of the wrong type makes this throw, and the folder is then listed as unreadable
        // instead of ending the whole listing.
        shown = Recording::fromJson(read->fields);
    } catch (const std::exception&) {
        return summary;
    }
    summary.name = shown.name;
    summary.description = shown.description;
    summary.updatedAt = shown.updatedAt;
    summary.steps = read->steps;
    for (const auto& param : shown.params) summary.params.push_back(param.name);
    for (const auto& output : shown.outputs) summary.outputs.push_back(output.name);
    summary.writesTo = shown.saveTo;
    summary.ok = true;
    summary.problem = std::nullopt;
    return summary;
}

// The run folders of a recording, newest name first; a folder that cannot be listed throws.
std::vector<std::string> runFoldersNewestFirst(const std::string& dataFolder, const std::string& recordingId) {
    const fs::path runs = runsFolder(dataFolder, recordingId);
    std::error_code ec;
    // A recording without runs has no such folder, which is an empty list and not a failure. Only
    // the listing below can throw.
    if (!fs::is_directory(runs, ec)) return {};
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runs)) {
        // is_directory follows links, so the second test is what keeps a link to a folder from
        // counting as a run.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(entry.path().filename().string());
    }
    // The order is that of text, in which "9" comes before "10" here. Newest first therefore holds
    // only while run ids sort as text in the order of their times.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// The highest counter tried after the bare base of a free recording id.
constexpr int kLastIdCounter = 499;

// Every step with `stepId` replaced by `replacement` (or left out when there is none); other
// steps with nested lists keep their place with those lists rebuilt the same way.
std::vector<Step> stepsWithout(const std::vector<Step>& steps, const std::string& stepId, const Step* replacement) {
    // Builds a new list and leaves the given one alone. A matching step goes with its nested
    // steps, and the replacement is put in as it is, without a search inside it. The search goes
    // on after a match, so steps that share an id are all replaced or all left out.
    std::vector<Step> out;
    for (const auto& step : steps) {
        if (step.id == stepId) {
            if (replacement) out.push_back(*replacement);
            continue;
        }
        if (step.steps) out.push_back(step.copyWith({.steps = stepsWithout(*step.steps, stepId, replacement)}));
        else out.push_back(step);
    }
    return out;
}

// The removal of a folder with everything in it; a failure is passed on as a sentence.
void deleteFolderTree(const fs::path& folder) {
    std::error_code ec;
    // A folder that is already gone is no error for remove_all, so deleting twice does no harm.
    fs::remove_all(folder, ec);
    if (ec) throw FileError("could not delete " + folder.string() + ": " + ec.message());
}

}  // namespace

std::string tooLargeRecording(std::size_t bytes) {
    return "This recording is " + inMiB(bytes) + ", more than the " + inMiB(kLargestRecording) +
           " a recording may hold, so it was not taken: split it into smaller recordings.";
}

void requireRecordingSize(const Json& recording) {
    // The length is a lower bound, so a refusal here is certain but a pass is not final:
    // saveRecording measures the real text again.
    const std::size_t length = compactLength(recording);
    if (length > kLargestRecording) throw std::invalid_argument(tooLargeRecording(length));
}

bool isRecordingId(std::string_view id) { return name_limits::isOwnName(name_limits::Kind::recording, id); }

void requireRecordingId(std::string_view id) { name_limits::requireOwnName(name_limits::Kind::recording, id); }

Json RecordingSummary::toJson() const {
    Json json{{"id", id}, {"name", name}, {"description", description}, {"updatedAt", updatedAt}, {"steps", steps},
              {"params", toJsonList(params)}, {"outputs", toJsonList(outputs)}};
    // An absent writesTo or problem is left out of the object and not written as null.
    if (writesTo) json["writesTo"] = *writesTo;
    json["ok"] = ok;
    if (problem) json["problem"] = *problem;
    return json;
}

RunStep RunStep::fromJson(const Json& json) {
    RunStep step;
    step.stepId = strictText(json, "stepId");
    step.label = strictText(json, "label");
    step.action = strictText(json, "action");
    step.index = strictWhole(json, "index");
    step.total = strictWhole(json, "total");
    step.screenshot = strictOptText(json, "screenshot");
    step.ok = isTrue(json, "ok");
    step.error = strictOptText(json, "error");
    return step;
}

Json RunStep::toJson() const {
    // A missing screenshot is written as null, while a missing error is left out below.
    Json json{{"stepId", stepId}, {"label", label},  {"action", action},
              {"index", index},   {"total", total},  {"screenshot", screenshot ? Json(*screenshot) : Json(nullptr)},
              {"ok", ok}};
    if (error) json["error"] = *error;
    return json;
}

RunStep RunStep::copyWith(std::optional<std::string> newScreenshot) const {
    RunStep copy = *this;
    // None clears the picture; it does not mean "keep the old one".
    copy.screenshot = std::move(newScreenshot);
    return copy;
}

RunSession RunSession::fromJson(const Json& json) {
    RunSession session;
    session.hosts = textsOf(listOr(json, "hosts"));
    session.cookies = strictWhole(json, "cookies");
    session.error = strictOptText(json, "error");
    return session;
}

Json RunSession::toJson() const {
    Json json{{"hosts", toJsonList(hosts)}, {"cookies", cookies}};
    if (error) json["error"] = *error;
    return json;
}

RunRecord RunRecord::fromJson(const Json& json) {
    RunRecord record;
    record.runId = strictText(json, "runId");
    record.recordingId = strictText(json, "recordingId");
    record.startedAt = strictText(json, "startedAt");
    record.finishedAt = strictText(json, "finishedAt");
    record.ok = isTrue(json, "ok");
    record.failedStepId = strictOptText(json, "failedStepId");
    record.error = strictOptText(json, "error");
    record.stepsRun = strictWhole(json, "stepsRun");
    // A session that is not an object is taken as none, but a wrong type inside one, such as text
    // for its cookies, still throws.
    if (const Json& session = valueAt(json, "session"); session.is_object()) record.session = RunSession::fromJson(session);
    record.data = objectOr(json, "data");
    record.savedTo = strictOptText(json, "savedTo");
    record.output = strictOptText(json, "output");
    record.screenshots = textsOf(listOr(json, "screenshots"));
    // No list and an empty list stay different: without an array progress is none and toJson
    // leaves it out, while [] is read and written back as []. Items that are not objects are
    // dropped.
    if (const Json& progress = valueAt(json, "progress"); progress.is_array()) {
        std::vector<RunStep> steps;
        for (const auto& item : progress) {
            if (item.is_object()) steps.push_back(RunStep::fromJson(item));
        }
        record.progress = std::move(steps);
    }
    return record;
}

Json RunRecord::toJson() const {
    Json json{{"runId", runId}, {"recordingId", recordingId}, {"startedAt", startedAt}, {"finishedAt", finishedAt}, {"ok", ok}};
    if (failedStepId) json["failedStepId"] = *failedStepId;
    if (error) json["error"] = *error;
    json["stepsRun"] = stepsRun;
    if (session) json["session"] = session->toJson();
    // Readers find an object here in every case; data of another type is written as {}.
    json["data"] = data.is_object() ? data : Json::object();
    if (savedTo) json["savedTo"] = *savedTo;
    if (output) json["output"] = *output;
    json["screenshots"] = toJsonList(screenshots);
    if (progress) {
        Json steps = Json::array();
        for (const auto& step : *progress) steps.push_back(step.toJson());
        json["progress"] = std::move(steps);
    }
    return json;
}

RunRecord RunRecord::copyWith(std::optional<std::vector<RunStep>> newProgress) const {
    RunRecord copy = *this;
    // As with a step's picture, none removes the progress from the copy.
    copy.progress = std::move(newProgress);
    return copy;
}

std::vector<std::string> listRecordingIds(const std::string& dataFolder) {
    return layout::entries(layout::recordingsRoot(dataFolder), layout::EntryKind::folders);
}

std::optional<Recording> loadRecording(const std::string& dataFolder, const std::string& id) {
    // A refused id answers none before any path is built from it, so a caller may ask for an id it
    // has not checked.
    if (!isRecordingId(id)) return std::nullopt;
    const auto json = recordingObject(dataFolder, id);
    if (!json) return std::nullopt;
    if (!valueAt(*json, "id").is_string() || !valueAt(*json, "steps").is_array()) return std::nullopt;
    try {
        Recording recording = Recording::fromJson(*json);
        // The folder's name wins over the id in the file, so a recording whose folder was copied
        // or renamed is saved back to the folder it was loaded from.
        recording.id = id;
        return recording;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Recording> loadRecordings(const std::string& dataFolder) {
    std::vector<Recording> out;
    for (const auto& id : listRecordingIds(dataFolder)) {
        // A folder that does not load is left out without a word; summariseRecordings lists it
        // with its problem instead.
        if (auto recording = loadRecording(dataFolder, id)) out.push_back(std::move(*recording));
    }
    return out;
}

std::vector<RecordingSummary> summariseRecordings(const std::string& dataFolder) {
    std::vector<RecordingSummary> out;
    for (const auto& id : listRecordingIds(dataFolder)) out.push_back(summaryOf(dataFolder, id));
    return out;
}

Recording saveRecording(const std::string& dataFolder, const Recording& recording, const Clock& clock) {
    requireRecordingId(recording.id);
    // The caller's recording keeps its old time. The one that is returned matches the file, so
    // that is the one to go on with.
    const Recording saved = recording.copyWith({.version = 1, .updatedAt = toIso(clock.now())});
    std::string text = dumpFile(saved.toJson());
    // Measured on the text as it will be written, and before the folder is made, so a refused
    // recording leaves nothing behind.
    if (text.size() > kLargestRecording) throw std::invalid_argument(tooLargeRecording(text.size()));
    layout::ensureDirectory(layout::recordingDirectory(dataFolder, saved.id));
    writeFileAtomic(layout::recordingFilePath(dataFolder, saved.id), text);
    return saved;
}

Recording newRecording(const std::string& dataFolder, const std::string& name, const Clock& clock) {
    // The id is only looked up and not reserved: two calls with the same name can get the same id
    // until a folder of that name exists.
    return emptyRecording(freeRecordingId(dataFolder, name, clock), name, clock);
}

std::string freeRecordingId(const std::string& dataFolder, const std::string& name, const Clock& clock) {
    // An empty name is blank too, since all_of holds for no characters. The parameter is unsigned
    // char because isspace is undefined for the negative values a plain char can have.
    const bool blank = std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    std::string base = blank ? std::string("recording") : layout::moduleId(name);
    // Room for the longest counter ("_" and the milliseconds), so every choice is a recording's
    // name; identifiers are ASCII, so the cut is between characters.
    constexpr std::size_t kCounterRoom = 16;
    // The cut comes before the look-up, so the name that is checked is the one that is used. The
    // longest counter, "_499", takes 4 of the 16 characters, and present-day milliseconds with
    // their "_" take 14.
    if (base.size() > name_limits::kLongestName - kCounterRoom) base.resize(name_limits::kLongestName - kCounterRoom);
    const auto ids = listRecordingIds(dataFolder);
    const std::set<std::string> taken(ids.begin(), ids.end());
    if (!taken.contains(base)) return base;
    // The bare name counts as the first, so after "report" come "report_2", "report_3" and so on
    // up to "report_499", and then the time in milliseconds.
    for (int counter = 2; counter <= kLastIdCounter; ++counter) {
        std::string candidate = base + "_" + std::to_string(counter);
        if (!taken.contains(candidate)) return candidate;
    }
    return base + "_" + std::to_string(toMillis(clock.now()));
}

// Answers a copy of the first match. A change to it reaches the recording only through
// replaceStep.
std::optional<Step> findStep(const Recording& recording, const std::string& stepId) {
    for (const auto& step : walkSteps(recording.steps)) {
        if (step.id == stepId) return step;
    }
    return std::nullopt;
}

Recording replaceStep(const Recording& recording, const std::string& stepId, const Step& step) {
    // An id that no step has gives the same steps back without an error. The new step may carry
    // another id than the one it replaces.
    return recording.copyWith({.steps = stepsWithout(recording.steps, stepId, &step)});
}

Recording deleteStep(const Recording& recording, const std::string& stepId) {
    return recording.copyWith({.steps = stepsWithout(recording.steps, stepId, nullptr)});
}

std::optional<Json> loadPageSeen(const std::string& dataFolder, const std::string& recordingId) {
    if (!isRecordingId(recordingId)) return std::nullopt;
    return objectIn((fs::path(layout::recordingDirectory(dataFolder, recordingId)) / "page.json").string());
}

void savePageSeen(const std::string& dataFolder, const std::string& recordingId, const std::optional<Json>& page) {
    // Nothing to save returns before the id is checked and leaves an earlier page.json as it was.
    if (!page || !page->is_object()) return;
    requireRecordingId(recordingId);
    const std::string folder = layout::recordingDirectory(dataFolder, recordingId);
    layout::ensureDirectory(folder);
    writeJson(joinPath(folder, "page.json"), *page);
}

std::string writeScreenshot(const std::string& dataFolder, const std::string& recordingId, const std::string& stepId, std::string_view png) {
    requireRecordingId(recordingId);
    const std::string folder = layout::recordingShotsDirectory(dataFolder, recordingId);
    // The file is named after the step, so a new picture of the same step replaces the earlier
    // one.
    const std::string file = layout::safeSegment(stepId) + ".png";
    layout::ensureDirectory(folder);
    writeFileAtomic(joinPath(folder, file), png);
    // screenshotPath joins this text to the recording's folder, so its first part has to agree
    // with the folder that recordingShotsDirectory gives.
    return "screenshots/" + file;
}

namespace {

std::string pendingShotsDirectory(const std::string& dataFolder, const std::string& recordingId) {
    return joinPath(layout::recordingDirectory(dataFolder, recordingId), kPendingShotsFolder);
}

// The steps with every pending picture named in "screenshots"; the file names moved gathered.
std::vector<Step> withKeptShots(const std::vector<Step>& steps, std::set<std::string>& moved) {
    // The slash belongs to the test: without it, a folder whose name merely begins the same would
    // match.
    const std::string pending = std::string(kPendingShotsFolder) + "/";
    std::vector<Step> out;
    out.reserve(steps.size());
    for (const auto& step : steps) {
        Step kept = step;
        if (step.screenshot && step.screenshot->starts_with(pending)) {
            // For a step naming "s1.png" in the pending folder, moved gains "s1.png" and the step
            // then names "screenshots/s1.png". The bare name is what the later move joins to both
            // folders.
            const std::string file = fileNameOf(*step.screenshot);
            moved.insert(file);
            kept = kept.copyWith({.screenshot = "screenshots/" + file});
        }
        // Nested steps add to the same set, so one move covers the pictures of all levels.
        if (step.steps) kept = kept.copyWith({.steps = withKeptShots(*step.steps, moved)});
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace

std::string writePendingScreenshot(const std::string& dataFolder, const std::string& recordingId, const std::string& stepId, std::string_view png) {
    const std::string folder = pendingShotsDirectory(dataFolder, recordingId);
    const std::string file = layout::safeSegment(stepId) + ".png";
    layout::ensureDirectory(folder);
    writeFileAtomic(joinPath(folder, file), png);
    // The pending folder's name in front is how withKeptShots later knows the picture as one still
    // to be moved.
    return std::string(kPendingShotsFolder) + "/" + file;
}

Recording keepPendingScreenshots(const std::string& dataFolder, const Recording& recording) {
    std::set<std::string> moved;
    // This fills moved, so it has to come before the set is moved into the callback below. No file
    // is touched yet; the caller has to save the recording that is returned, since the given one
    // still names the pending places.
    Recording kept = recording.copyWith({.steps = withKeptShots(recording.steps, moved)});
    // The moves wait for the pictures on their way and come before the recording that names
    // them is written.
    whenWritten([pending = pendingShotsDirectory(dataFolder, recording.id), shots = layout::recordingShotsDirectory(dataFolder, recording.id),
                 moved = std::move(moved)] {
        std::error_code ec;
        // Without a pending folder there is nothing to move, so a second call changes no files.
        if (!fs::is_directory(pending, ec)) return;
        if (!moved.empty()) layout::ensureDirectory(shots);
        for (const auto& file : moved) {
            const fs::path from = fs::path(pending) / file;
            // A picture that is not there is passed over and does not fail the others; the step
            // goes on naming it.
            if (!fs::is_regular_file(from, ec)) continue;
            fs::rename(from, fs::path(shots) / file, ec);
            // Throwing here skips the deletion below, so the pictures not yet moved stay in the
            // pending folder.
            if (ec) throw FileError("could not keep the picture " + from.string() + ": " + ec.message());
        }
        // What is left by now are pictures that no step names, and they go with the folder.
        deleteFolderTree(pending);
    });
    return kept;
}

void discardPendingScreenshots(const std::string& dataFolder, const std::string& recordingId) {
    // Waiting behind the earlier writes means that a picture still on its way is deleted too and
    // does not bring the folder back.
    whenWritten([pending = pendingShotsDirectory(dataFolder, recordingId)] {
        std::error_code ec;
        if (fs::is_directory(pending, ec)) deleteFolderTree(pending);
    });
}

std::string screenshotPath(const std::string& dataFolder, const std::string& recordingId, const std::string& relative) {
    requireRecordingId(recordingId);
    // Takes the text that writeScreenshot or writePendingScreenshot returned. It only builds the
    // path and does not look whether the file exists.
    return (fs::path(layout::recordingDirectory(dataFolder, recordingId)) / relative).string();
}

void pruneScreenshots(const std::string& dataFolder, const Recording& recording) {
    requireRecordingId(recording.id);
    std::set<std::string> named;
    for (const auto& step : walkSteps(recording.steps)) {
        // The names are taken now, from the recording as given, though the deletion runs later.
        // Only the file name counts, so a step that still names a pending "s1.png" also keeps the
        // "s1.png" in the screenshots folder.
        if (step.screenshot) named.insert(fileNameOf(*step.screenshot));
    }
    // Listing and deleting wait for the writes before them, so a screenshot just written stays.
    whenWritten([folder = layout::recordingShotsDirectory(dataFolder, recording.id), named = std::move(named)] {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (named.contains(entry.path().filename().string())) continue;
            fs::remove_all(entry.path(), ec);  // an entry that cannot be deleted is passed over
        }
    });
}

std::vector<KeptReading> readingOf(const Recording& recording) {
    std::vector<KeptReading> out;
    for (const auto& step : walkSteps(recording.steps)) {
        // Only an extract step that names both a target and at least one field says what to read
        // and where to put it; an empty value counts as a missing one.
        if (step.action != ActionKind::extract || !step.into || step.into->empty() || !step.fields || step.fields->empty()) continue;
        KeptReading reading;
        reading.into = *step.into;
        reading.fields = *step.fields;
        // An empty keep is left as none, so the two are the same to whoever gets the reading.
        if (step.keep && !step.keep->empty()) reading.keep = step.keep;
        out.push_back(std::move(reading));
    }
    return out;
}

void saveCarriedReading(const std::string& dataFolder, const std::string& recordingId, const std::vector<KeptReading>& readings) {
    // No readings means no write, so an earlier carried-reading.json stays as it is.
    if (readings.empty()) return;
    requireRecordingId(recordingId);
    const std::string folder = layout::recordingDirectory(dataFolder, recordingId);
    layout::ensureDirectory(folder);
    writeJson(joinPath(folder, "carried-reading.json"), listJson(readings));
}

void discardRecording(const std::string& dataFolder, const std::string& recordingId) {
    requireRecordingId(recordingId);
    whenWritten([folder = layout::recordingDirectory(dataFolder, recordingId)] {
        // Only a folder without a recording.json is deleted, such as one that holds just pictures.
        // The test runs after the earlier writes, so a recording saved just before this call
        // counts and keeps its folder.
        if (!isFolder(folder) || existsChecked(fs::path(folder) / "recording.json")) return;
        deleteFolderTree(folder);
    });
}

void removeRecording(const std::string& dataFolder, const std::string& recordingId) {
    // Another id's folder is never set aside for this one.
    requireRecordingId(recordingId);
    // The whole removal reads what earlier writes left, so it runs once they are on disk.
    whenWritten([dataFolder, recordingId] {
        const std::string folder = layout::recordingDirectory(dataFolder, recordingId);
        if (!existsChecked(folder)) return;
        // The readings are taken while the folder is still in place, as loadRecording reads from
        // it. A recording that does not load is set aside all the same, with nothing carried.
        if (const auto recording = loadRecording(dataFolder, recordingId)) {
            if (const auto readings = readingOf(*recording); !readings.empty()) {
                const std::string carried = joinPath(layout::recordingsRoot(dataFolder), ".carried");
                layout::ensureDirectory(carried);
                writeJson(joinPath(carried, layout::safeSegment(recordingId) + ".json"), listJson(readings));
            }
        }
        setAside(folder);
        // The folder is looked for again, so a removal that left it in place ends in an error and
        // not in silence.
        if (existsChecked(folder)) throw FileError("The folder for \"" + recordingId + "\" could not be set aside.");
    });
}

std::string runDirectory(const std::string& dataFolder, const std::string& recordingId, const std::string& runId) {
    requireRecordingId(recordingId);
    const std::string folder = layout::recordingRunDirectory(dataFolder, recordingId, runId);
    // Asking for the path also makes the folder, so a run has one before its run.json is written,
    // and keeps it if that never happens.
    layout::ensureDirectory(folder);
    return folder;
}

void saveRun(const std::string& dataFolder, const RunRecord& record) {
    const std::string folder = runDirectory(dataFolder, record.recordingId, record.runId);
    RunRecord stored = record;
    if (stored.progress) {
        for (auto& step : *stored.progress) {
            // Only the file name is stored, and listRuns puts the run's folder back in front:
            // "/data/runs/7/s1.png" is kept as "s1.png". The stored run thus stays right when the
            // data folder moves. The change is made on a copy, so the caller's record keeps its
            // full paths.
            if (step.screenshot) step.screenshot = fileNameOf(*step.screenshot);
        }
    }
    writeJson((fs::path(folder) / "run.json").string(), stored.toJson());
}

std::vector<RunRecord> listRuns(const std::string& dataFolder, const std::string& recordingId) {
    requireRecordingId(recordingId);
    std::vector<RunRecord> out;
    auto names = runFoldersNewestFirst(dataFolder, recordingId);
    if (names.size() > kRunsKept) names.resize(kRunsKept);
    for (const auto& name : names) {
        const fs::path folder = fs::path(runsFolder(dataFolder, recordingId)) / name;
        const auto json = objectIn((folder / "run.json").string());
        if (!json) continue;
        RunRecord record = RunRecord::fromJson(*json);
        if (record.progress) {
            for (auto& step : *record.progress) {
                // A path that is already absolute is left alone; a bare name becomes a path in
                // this run's folder.
                if (step.screenshot && !fs::path(*step.screenshot).is_absolute())
                    step.screenshot = (folder / *step.screenshot).string();
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

void pruneRuns(const std::string& dataFolder, const std::string& recordingId) {
    requireRecordingId(recordingId);
    std::size_t finished = 0;
    std::size_t dry = 0;
    for (const auto& name : runFoldersNewestFirst(dataFolder, recordingId)) {
        const fs::path folder = fs::path(runsFolder(dataFolder, recordingId)) / name;
        std::error_code ec;
        const bool hasRecord = fs::is_regular_file(folder / "run.json", ec);
        // Runs with and without a run.json are counted apart, so many unfinished ones cannot push
        // out the finished. With a limit of 2 and the folders d, c, b and a, newest first, of
        // which only c has no run.json, d and b fill the finished count, c is the first of the
        // others, and a is deleted.
        std::size_t& kept = hasRecord ? finished : dry;
        if (kept < kRunsKept) {
            ++kept;
            continue;
        }
        fs::remove_all(folder, ec);  // a folder that cannot be deleted is passed over
    }
}

}  // namespace velka::browser
