// The recording operations on the stored recordings: listing, loading, checking, saving and
// removing them, their runs, their secrets and screenshots, and the edits a client has
// accepted. Every one that reads, decodes or writes recordings does so on the store's writer,
// off the event loop: a recording can be many MiB, and the board keeps answering meanwhile.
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
#include "store/board_store.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace velka::browser::ipc {

namespace fs = std::filesystem;

namespace {

// The data URL of the screenshot at `relative` inside the recording's folder; the empty text
// when the path, links resolved, leads anywhere else or the file cannot be read. The folder it
// must stay in is the recordings folder itself, links resolved, and under it the recording's
// own name: a recording's folder that is a link (out of the board, or to another recording's
// folder) holds none of this recording's screenshots.
std::string screenshotInside(const std::string& dataFolder, const std::string& recordingId, const std::string& relative) {
    const std::string path = screenshotPath(dataFolder, recordingId, relative);
    std::error_code error;
    const fs::path root = fs::weakly_canonical(layout::recordingsRoot(dataFolder), error);
    if (error) return "";
    const fs::path own = root / recordingId;
    const fs::path real = fs::weakly_canonical(path, error);
    if (error) return "";
    const fs::path within = real.lexically_relative(own);
    if (within.empty() || within == "." || *within.begin() == ".." || within.is_absolute()) return "";
    if (!fs::is_regular_file(real, error)) return "";
    return screenshotDataUrl(real.string());
}

Json listWork(const BrowserBoard& board, const Json&) {
    Json out = Json::array();
    for (const auto& summary : summariseRecordings(board.dataFolder())) out.push_back(summary.toJson());
    return out;
}

Json loadWork(const BrowserBoard& board, const Json& args) {
    const std::string id = textAt(args, 0);
    requireRecordingId(id);
    const auto recording = loadRecording(board.dataFolder(), id);
    return recording ? recording->toJson() : Json(nullptr);
}

// Only the recordings the checked one reads from are loaded: no other takes part in the check.
Json checkWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    std::set<std::string> named;
    for (const Step& step : walkSteps(recording.steps)) {
        if (step.action == ActionKind::load && step.fromRecording && *step.fromRecording != recording.id)
            named.insert(*step.fromRecording);
    }
    std::vector<Recording> others;
    for (const auto& id : named) {
        if (auto stored = loadRecording(board.dataFolder(), id)) others.push_back(std::move(*stored));
    }
    Json out = Json::array();
    for (const auto& problem : checkHandoff(recording, others)) out.push_back(problem.toJson());
    return out;
}

Json saveWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    const Recording saved = saveRecording(board.dataFolder(), recording, board.clock);
    pruneScreenshots(board.dataFolder(), saved);
    return saved.toJson();
}

Json runsWork(const BrowserBoard& board, const Json& args) {
    Json out = Json::array();
    for (const auto& run : listRuns(board.dataFolder(), textAt(args, 0))) out.push_back(run.toJson());
    return out;
}

Json screenshotWork(const BrowserBoard& board, const Json& args) { return screenshotInside(board.dataFolder(), textAt(args, 0), textAt(args, 1)); }

// The step's text becomes the vault reference when a step has the id; the recording as sent,
// not saved, otherwise.
Json setSecretWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    const std::string stepId = textAt(args, 1);
    const std::optional<Step> step = findStep(recording, stepId);
    if (!step) return recording.toJson();
    const Step secret = step->copyWith(StepChanges{.text = ValueSource{.value = "", .param = std::nullopt, .secret = textAt(args, 2)}});
    return saveRecording(board.dataFolder(), browser::replaceStep(recording, stepId, secret), board.clock).toJson();
}

Json applyParamsWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    const review::ParamProposal proposal = review::ParamProposal::fromJson(handlers::mapArg(args, 1));
    return saveRecording(board.dataFolder(), review::applyParams(recording, proposal), board.clock).toJson();
}

Json applyExtractWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    const review::ProposedExtract proposal = review::ProposedExtract::fromJson(handlers::mapArg(args, 1));
    const std::optional<review::PageSeen> page = reviewPageOf(board.dataFolder(), recording.id);
    return saveRecording(board.dataFolder(), review::applyExtract(recording, proposal, page, board.clock), board.clock).toJson();
}

Json deleteStepWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    return saveRecording(board.dataFolder(), browser::deleteStep(recording, textAt(args, 1)), board.clock).toJson();
}

Json replaceStepWork(const BrowserBoard& board, const Json& args) {
    const Recording recording = recordingAt(args, 0);
    const Step step = Step::fromJson(handlers::mapArg(args, 2));
    return saveRecording(board.dataFolder(), browser::replaceStep(recording, textAt(args, 1), step), board.clock).toJson();
}

// The sentence refusing a vault reference as a step's password; none when it may be used.
std::optional<std::string> refusedSecret(Vault& kept, const std::string& ref) {
    if (accountSecret(ref))
        return ref + " holds the key of an AI account, which is never typed into a site: choose the site's own password.";
    if (kept.isLocked()) return std::string("The vault is locked: unlock it, then choose the password again.");
    if (ref.empty() || !kept.has(ref)) return "The vault holds nothing under " + ref + ": keep the password there first.";
    return std::nullopt;
}

}  // namespace

Reply listRecordings(const BrowserBoard& board, const Json& args, const Session&) {
    Json answer = co_await offTheLoop<listWork>(board, args);
    co_return answer;
}

Reply loadOne(const BrowserBoard& board, const Json& args, const Session&) {
    Json answer = co_await offTheLoop<loadWork>(board, args);
    co_return answer;
}

Reply checkOne(const BrowserBoard& board, const Json& args, const Session&) {
    Json answer = co_await recordingOffTheLoop<checkWork>(board, args);
    co_return answer;
}

Reply saveOne(const BrowserBoard& board, const Json& args, const Session&) {
    Json saved = co_await recordingOffTheLoop<saveWork>(board, args);
    board.runners.plugins.invalidateTools();
    co_return saved;
}

Reply removeOne(const BrowserBoard& board, const Json& args, const Session&) {
    try {
        const std::string id = textAt(args, 0);
        std::function<Json()> change = [&board, &id]() -> Json {
            removeRecording(board.dataFolder(), id);
            return nullptr;
        };
        co_await committed(board.store.writer(), std::move(change));
        board.runners.plugins.invalidateTools();
    } catch (...) {
        co_return refusal(std::current_exception());
    }
    co_return Json{{"ok", true}};
}

Reply runsOf(const BrowserBoard& board, const Json& args, const Session&) {
    Json answer = co_await offTheLoop<runsWork>(board, args);
    co_return answer;
}

Reply vaultRefs(const BrowserBoard& board, const Json&, const Session&) {
    // An AI account's key is never offered as a site's password.
    Json out = Json::array();
    for (const auto& ref : board.store.vault().refs())
        if (!accountSecret(ref)) out.push_back(ref);
    co_return out;
}

Reply setSecret(const BrowserBoard& board, const Json& args, const Session&) {
    // The vault is the loop's: the reference is judged here, the recording on the writer.
    if (const auto refused = refusedSecret(board.store.vault(), textAt(args, 2))) throw std::runtime_error(*refused);
    Json answer = co_await recordingOffTheLoop<setSecretWork>(board, args);
    co_return answer;
}

Reply screenshot(const BrowserBoard& board, const Json& args, const Session&) {
    // Read by the writer, after the writes before it, so the loop never waits for the disk.
    Json url = co_await offTheLoop<screenshotWork>(board, args);
    co_return url;
}

Reply applyParams(const BrowserBoard& board, const Json& args, const Session&) {
    Json saved = co_await recordingOffTheLoop<applyParamsWork>(board, args);
    co_return saved;
}

Reply applyExtract(const BrowserBoard& board, const Json& args, const Session&) {
    Json saved = co_await recordingOffTheLoop<applyExtractWork>(board, args);
    board.runners.plugins.invalidateTools();
    co_return saved;
}

Reply deleteStep(const BrowserBoard& board, const Json& args, const Session&) {
    Json saved = co_await recordingOffTheLoop<deleteStepWork>(board, args);
    co_return saved;
}

Reply replaceStep(const BrowserBoard& board, const Json& args, const Session&) {
    Json saved = co_await recordingOffTheLoop<replaceStepWork>(board, args);
    co_return saved;
}

}  // namespace velka::browser::ipc
