// The recording operations that put a question about a recording to a model, and the looks at
// files they rest on: what a recording takes as arguments, what it reads back, how a reading
// splits, what a file holds, which file a recording could work through and how it is called.
#include "ipc/requests.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "ipc/ipc_parts.hpp"
#include "playback/paths.hpp"
#include "playback/recording_store.hpp"
#include "playback/rows.hpp"
#include "recorder/recorder.hpp"
#include "requests/handlers.hpp"
#include "review/calling.hpp"
#include "review/extract_proposal.hpp"
#include "review/field_split.hpp"
#include "review/loop_plan.hpp"
#include "review/param_proposal.hpp"
#include "runners/plugin_client.hpp"
#include "tools/recording_tools.hpp"
#include "store/board_store.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser::ipc {

namespace {

constexpr const char* kNothingToSplit =
    "That reading did not take in a block with anything inside it, so there is nothing to split. Highlight the whole "
    "panel while recording and this can work out what is in it.";

// Argument `index` when it is a number, cut to a whole number; -1 otherwise. Any whole number
// counts, as the client wrote it: a parsed 0 is unsigned, and is the first field all the same.
std::int64_t fieldIndexAt(const Json& args, std::size_t index) {
    const auto given = handlers::arg(args, index, handlers::ArgKind::number);
    if (!given) return -1;
    // Numbers past int64 clamp, so they stay past any step's fields.
    return jsonTruncated(*given).value_or(-1);
}

// The other recordings that have written a file with at least one row, in listing order; one
// whose file cannot be looked at is passed over. Run on the store's writer: it reads every
// recording and their files.
std::vector<review::LoopCandidate> loopCandidates(const BrowserBoard& board, const std::string& ownId) {
    const RecordingTools stored = storeTools(board);
    std::vector<review::LoopCandidate> out;
    for (const auto& id : listRecordingIds(board.dataFolder())) {
        if (id == ownId) continue;
        const auto other = loadRecording(board.dataFolder(), id);
        if (!other || !other->saveTo || other->saveTo->empty()) continue;
        const auto file = paths::newestMatching(paths::writtenBy(board.dataFolder(), id, *other->saveTo));
        if (!file) continue;
        try {
            const FilePeek look = peek(board.dataFolder(), *file, std::nullopt, stored.loadAll);
            if (look.rows < 1) continue;
            review::LoopCandidate candidate{.recordingId = id, .recordingName = other->name, .file = *file, .rows = look.rows};
            for (const auto& field : look.fields) candidate.fields.push_back(review::LoopField{field.name, field.example});
            out.push_back(std::move(candidate));
        } catch (const std::exception&) {
            // Not a file of rows after all.
        }
    }
    return out;
}

std::string nothingReadSentence(const std::string& reason) {
    return "Nothing on that page could be read back" + (trimJs(reason).empty() ? std::string(".") : ": " + reason) +
           " Nothing has been changed — try recording it again with the page fully loaded, or say what to read in different "
           "words.";
}

}  // namespace

Reply proposeParams(const BrowserBoard& board, const Json& args, const Session&) {
    try {
        Recording recording = recordingAt(args, 0);
        const review::ParamProposal proposal = co_await review::proposeParams(std::move(recording), review::commandLine(board.runners));
        co_return Json{{"ok", true}, {"proposal", proposal.toJson()}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

Reply proposeExtract(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session&) {
    Recording recording = recordingAt(args, 0);
    std::string words = textAt(args, 1);
    try {
        std::string text;
        std::string shape;
        if (const auto page = loadPageSeen(board.dataFolder(), recording.id)) {
            text = textOr(*page, "text");
            shape = textOr(*page, "shape");
        } else {
            text = co_await recorder.pageText();
        }
        std::vector<review::CapturedResponse> captured = forReview(recorder.capturedResponses());
        const review::ProposedExtract proposal = co_await review::proposeExtract(
            std::move(recording), std::move(words), std::move(text), std::move(captured), std::move(shape),
            review::commandLine(board.runners));
        if (proposal.fields.empty()) co_return refusal(nothingReadSentence(proposal.reason));
        co_return Json{{"ok", true}, {"proposal", proposal.toJson()}, {"missing", toJsonList(proposal.missing)}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

Reply splitField(const BrowserBoard& board, const Json& args, const Session&) {
    try {
        const Recording recording = recordingAt(args, 0);
        const std::string stepId = textAt(args, 1);
        const std::int64_t index = fieldIndexAt(args, 2);
        const std::optional<Step> step = findStep(recording, stepId);
        std::optional<ExtractField> chosen;
        if (step && step->fields && index >= 0 && index < static_cast<std::int64_t>(step->fields->size()))
            chosen = (*step->fields)[static_cast<std::size_t>(index)];
        if (!chosen || !chosen->shape || chosen->shape->empty()) co_return refusal(std::string(kNothingToSplit));
        std::string sample = chosen->sample.value_or("");
        std::string shape = *chosen->shape;
        const review::FieldSplit split = co_await review::proposeFields(std::move(sample), std::move(shape), review::commandLine(board.runners));
        Recording changed = review::applyFieldSplit(recording, stepId, index, split);
        Json saved = co_await saveThroughWriter(board, std::move(changed));
        board.runners.plugins.invalidateTools();
        co_return Json{{"ok", true}, {"recording", std::move(saved)}, {"reason", split.reason}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

Reply peekFile(const BrowserBoard& board, const Json& args, const Session&) {
    const Json given = handlers::mapArg(args, 0);
    const std::optional<std::string> from = strictOptText(given, "fromRecording");
    try {
        const RecordingTools stored = storeTools(board);
        const bool fromRecording = from && !from->empty();
        const std::string file =
            fromRecording ? newestFrom(board.dataFolder(), *from, stored.load).value_or("") : trimJs(textOr(given, "file"));
        if (file.empty())
            co_return refusal(std::string(fromRecording ? "That recording has not written a file yet. Run it once first."
                                                        : "No file was named."));
        const FilePeek look = peek(board.dataFolder(), file, optText(given, "pick"), stored.loadAll);
        Json out{{"ok", true}};
        // A range-for keeps only the range alive, not the value `items()` was asked of: the
        // peek's JSON needs a name of its own to outlive the loop.
        const Json peeked = look.toJson();
        for (const auto& [key, value] : peeked.items()) out[key] = value;
        co_return out;
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

Reply planLoop(const BrowserBoard& board, const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    std::string words = textAt(args, 1);
    try {
        std::function<std::vector<review::LoopCandidate>()> gather = [board, id = recording.id] { return loopCandidates(board, id); };
        std::vector<review::LoopCandidate> candidates = co_await readOffTheLoop<std::vector<review::LoopCandidate>>(board.store.writer(), std::move(gather));
        const review::LoopPlan plan = co_await review::proposeLoop(std::move(words), candidates, review::commandLine(board.runners));
        co_return Json{{"ok", true},
                       {"into", trimJs(plan.into)},
                       {"filesTo", trimJs(plan.filesTo)},
                       {"saveTo", trimJs(plan.saveTo)},
                       {"skipWhen", trimJs(plan.skipWhen)},
                       {"skipBy", trimJs(plan.skipBy)},
                       {"through", loopThrough(plan, candidates)},
                       {"reason", plan.reason}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

Reply planCalling(const BrowserBoard& board, const Json& args, const Session&) {
    const Recording recording = recordingAt(args, 0);
    std::string words = textAt(args, 1);
    try {
        std::vector<review::CallingArgument> arguments;
        for (const auto& param : recording.params) arguments.emplace_back(param.name, std::string(jsonText(param.type)));
        const review::Calling calling = co_await review::proposeCalling(std::move(words), std::move(arguments), review::commandLine(board.runners));
        co_return Json{{"ok", true}, {"description", trimJs(calling.description)}, {"params", callingParams(calling, recording)},
                       {"reason", calling.reason}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

}  // namespace velka::browser::ipc
