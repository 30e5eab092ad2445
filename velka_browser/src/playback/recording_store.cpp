#include "playback/recording_store.hpp"

#include "base/numbers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

namespace velka::browser {

namespace fs = std::filesystem;

namespace {

// A number cut to a whole number; absent gives 0, another JSON type throws.
std::int64_t strictWhole(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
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

std::string runsFolder(const std::string& recordingId) {
    return (fs::path(layout::recordingDirectory(recordingId)) / "runs").string();
}

// The run folders of a recording, newest name first; a folder that cannot be listed throws.
std::vector<std::string> runFoldersNewestFirst(const std::string& recordingId) {
    const fs::path runs = runsFolder(recordingId);
    std::error_code ec;
    if (!fs::is_directory(runs, ec)) return {};
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runs)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

}  // namespace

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
    Json json{{"stepId", stepId}, {"label", label},  {"action", action},
              {"index", index},   {"total", total},  {"screenshot", screenshot ? Json(*screenshot) : Json(nullptr)},
              {"ok", ok}};
    if (error) json["error"] = *error;
    return json;
}

RunStep RunStep::copyWith(std::optional<std::string> newScreenshot) const {
    RunStep copy = *this;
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
    if (const Json& session = valueAt(json, "session"); session.is_object()) record.session = RunSession::fromJson(session);
    record.data = objectOr(json, "data");
    record.savedTo = strictOptText(json, "savedTo");
    record.output = strictOptText(json, "output");
    record.screenshots = textsOf(listOr(json, "screenshots"));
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
    copy.progress = std::move(newProgress);
    return copy;
}

std::vector<std::string> listRecordingIds() {
    return layout::entries(layout::recordingsRoot(), layout::EntryKind::folders);
}

std::optional<Recording> loadRecording(const std::string& id) {
    const auto json = objectIn(layout::recordingFilePath(id));
    if (!json) return std::nullopt;
    if (!valueAt(*json, "id").is_string() || !valueAt(*json, "steps").is_array()) return std::nullopt;
    try {
        Recording recording = Recording::fromJson(*json);
        recording.id = id;
        return recording;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Recording> loadRecordings() {
    std::vector<Recording> out;
    for (const auto& id : listRecordingIds()) {
        if (auto recording = loadRecording(id)) out.push_back(std::move(*recording));
    }
    return out;
}

std::string runDirectory(const std::string& recordingId, const std::string& runId) {
    const std::string folder = layout::recordingRunDirectory(recordingId, runId);
    layout::ensureDirectory(folder);
    return folder;
}

void saveRun(const RunRecord& record) {
    const std::string folder = runDirectory(record.recordingId, record.runId);
    RunRecord stored = record;
    if (stored.progress) {
        for (auto& step : *stored.progress) {
            if (step.screenshot) step.screenshot = fileNameOf(*step.screenshot);
        }
    }
    writeJson((fs::path(folder) / "run.json").string(), stored.toJson());
}

std::vector<RunRecord> listRuns(const std::string& recordingId) {
    std::vector<RunRecord> out;
    auto names = runFoldersNewestFirst(recordingId);
    if (names.size() > kRunsKept) names.resize(kRunsKept);
    for (const auto& name : names) {
        const fs::path folder = fs::path(runsFolder(recordingId)) / name;
        const auto json = objectIn((folder / "run.json").string());
        if (!json) continue;
        RunRecord record = RunRecord::fromJson(*json);
        if (record.progress) {
            for (auto& step : *record.progress) {
                if (step.screenshot && !fs::path(*step.screenshot).is_absolute())
                    step.screenshot = (folder / *step.screenshot).string();
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

void pruneRuns(const std::string& recordingId) {
    std::size_t finished = 0;
    std::size_t dry = 0;
    for (const auto& name : runFoldersNewestFirst(recordingId)) {
        const fs::path folder = fs::path(runsFolder(recordingId)) / name;
        std::error_code ec;
        const bool hasRecord = fs::is_regular_file(folder / "run.json", ec);
        std::size_t& kept = hasRecord ? finished : dry;
        if (kept < kRunsKept) {
            ++kept;
            continue;
        }
        fs::remove_all(folder, ec);  // a folder that cannot be deleted is passed over
    }
}

}  // namespace velka::browser
