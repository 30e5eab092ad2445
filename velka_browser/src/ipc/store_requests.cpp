// The recording operations on the stored recordings: listing, loading, checking, saving and
// removing them, their runs, their secrets and screenshots, and the edits a client has
// accepted. Every one that changes files does so through the store's writer.
#include "ipc/requests.hpp"

#include "ipc/ipc_parts.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "playback/recording_store.hpp"
#include "requests/handlers.hpp"
#include "review/apply_extract.hpp"
#include "review/apply_params.hpp"
#include "runners/plugin_client.hpp"
#include "store/credentials.hpp"
#include "store/file_writer.hpp"
#include "store/layout.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace velka::browser::ipc {

namespace {

// The data URL of the screenshot at `relative` inside the recording's folder; the empty text
// when the path, links resolved, leads anywhere else or the file cannot be read.
std::string screenshotInside(const std::string& recordingId, const std::string& relative) {
    const std::string folder = layout::recordingDirectory(recordingId);
    const std::string path = screenshotPath(recordingId, relative);
    std::error_code error;
    if (!layout::isInside(folder, path) || !std::filesystem::is_regular_file(path, error)) return "";
    return screenshotDataUrl(path);
}

// The sentence refusing a vault reference as a step's password; none when it may be used.
std::optional<std::string> refusedSecret(const std::string& ref) {
    if (accountSecret(ref))
        return ref + " holds the key of an AI account, which is never typed into a site: choose the site's own password.";
    Vault& kept = vault();
    if (kept.isLocked()) return std::string("The vault is locked: unlock it, then choose the password again.");
    if (ref.empty() || !kept.has(ref)) return "The vault holds nothing under " + ref + ": keep the password there first.";
    return std::nullopt;
}

}  // namespace

Reply listRecordings(const Json&, const Session&) {
    Json out = Json::array();
    for (const auto& summary : summariseRecordings()) out.push_back(summary.toJson());
    co_return out;
}

Reply loadOne(const Json& args, const Session&) {
    const auto recording = loadRecording(textAt(args, 0));
    co_return recording ? recording->toJson() : Json(nullptr);
}

Reply checkOne(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    std::vector<Recording> others;
    for (auto& stored : loadRecordings())
        if (stored.id != recording.id) others.push_back(std::move(stored));
    Json out = Json::array();
    for (const auto& problem : checkHandoff(recording, others)) out.push_back(problem.toJson());
    co_return out;
}

Reply saveOne(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    std::function<Json()> change = [&recording]() -> Json {
        const Recording saved = saveRecording(recording, nowClock());
        pruneScreenshots(saved);
        return saved.toJson();
    };
    Json saved = co_await committed(std::move(change));
    plugin_client::invalidateTools();
    co_return saved;
}

Reply removeOne(const Json& args, const Session&) {
    try {
        const std::string id = textAt(args, 0);
        std::function<Json()> change = [&id]() -> Json {
            removeRecording(id);
            return nullptr;
        };
        co_await committed(std::move(change));
        plugin_client::invalidateTools();
    } catch (...) {
        co_return refusal(std::current_exception());
    }
    co_return Json{{"ok", true}};
}

Reply runsOf(const Json& args, const Session&) {
    Json out = Json::array();
    for (const auto& run : listRuns(textAt(args, 0))) out.push_back(run.toJson());
    co_return out;
}

Reply vaultRefs(const Json&, const Session&) {
    // An AI account's key is never offered as a site's password.
    Json out = Json::array();
    for (const auto& ref : vault().refs())
        if (!accountSecret(ref)) out.push_back(ref);
    co_return out;
}

Reply setSecret(const Json& args, const Session&) {
    Recording recording = recordingAt(args, 0);
    const std::string stepId = textAt(args, 1);
    const std::string ref = textAt(args, 2);
    if (const auto refused = refusedSecret(ref)) throw std::runtime_error(*refused);
    const std::optional<Step> step = findStep(recording, stepId);
    if (!step) co_return recording.toJson();
    const Step secret = step->copyWith(StepChanges{.text = ValueSource{.value = "", .param = std::nullopt, .secret = ref}});
    Recording changed = browser::replaceStep(recording, stepId, secret);
    Json saved = co_await saveThroughWriter(std::move(changed));
    co_return saved;
}

Reply screenshot(const Json& args, const Session&) {
    // Read by the writer, after the writes before it, so the loop never waits for the disk.
    std::function<std::string()> read = [id = textAt(args, 0), relative = textAt(args, 1)] {
        return screenshotInside(id, relative);
    };
    std::string url = co_await readOffTheLoop(std::move(read));
    co_return Json(std::move(url));
}

Reply applyParams(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    const review::ParamProposal proposal = review::ParamProposal::fromJson(handlers::mapArg(args, 1));
    Recording changed = review::applyParams(recording, proposal);
    Json saved = co_await saveThroughWriter(std::move(changed));
    co_return saved;
}

Reply applyExtract(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    const review::ProposedExtract proposal = review::ProposedExtract::fromJson(handlers::mapArg(args, 1));
    const std::optional<review::PageSeen> page = reviewPageOf(recording.id);
    Recording changed = review::applyExtract(recording, proposal, page, nowClock());
    Json saved = co_await saveThroughWriter(std::move(changed));
    plugin_client::invalidateTools();
    co_return saved;
}

Reply deleteStep(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    Recording changed = browser::deleteStep(recording, textAt(args, 1));
    Json saved = co_await saveThroughWriter(std::move(changed));
    co_return saved;
}

Reply replaceStep(const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    const Step step = Step::fromJson(handlers::mapArg(args, 2));
    Recording changed = browser::replaceStep(recording, textAt(args, 1), step);
    Json saved = co_await saveThroughWriter(std::move(changed));
    co_return saved;
}

}  // namespace velka::browser::ipc
