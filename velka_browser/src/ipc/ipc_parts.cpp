#include "ipc/ipc_parts.hpp"

#include "base/failure.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "playback/recording_store.hpp"
#include "requests/handlers.hpp"
#include "store/file_writer.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace velka::browser::ipc {

namespace {

// A refusal reads as the person's sentence: only these two kinds are programmers' words here.
constexpr std::array<std::string_view, 2> kRefusalKinds = {"Exception: ", "Bad state: "};

constexpr std::int64_t kDefaultLoopCap = 20;
constexpr std::int64_t kLargestLoopCap = 1000;

}  // namespace

std::string textAt(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

std::optional<std::string> optionalTextAt(const Json& args, std::size_t index) { return handlers::textArg(args, index); }

namespace {

// Argument `index` where it lies, an empty object when it is not one: a recording can be many
// MiB, and a copy would only be read once.
const Json& objectAt(const Json& args, std::size_t index) {
    static const Json kNone = Json::object();
    const bool given = args.is_array() && index < args.size() && args[index].is_object();
    return given ? args[index] : kNone;
}

}  // namespace

Recording recordingAt(const Json& args, std::size_t index) {
    const Json& recording = objectAt(args, index);
    requireRecordingSize(recording);
    return Recording::fromJson(recording);
}

void requireRecordingSizeAt(const Json& args, std::size_t index) { requireRecordingSize(objectAt(args, index)); }

Json refusal(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

Json refusal(std::exception_ptr failure) { return refusal(withoutKind(failureText(failure), kRefusalKinds)); }

boost::asio::awaitable<Json> saveThroughWriter(BrowserBoard board, Recording recording) {
    std::function<Json()> save = [board, recording = std::move(recording)]() -> Json {
        return saveRecording(board.dataFolder(), recording, board.clock).toJson();
    };
    Json saved = co_await readOffTheLoop<Json>(board.store.writer(), std::move(save));
    co_return saved;
}

std::optional<std::string> accountSecretIn(const Recording& recording) {
    for (const Step& step : walkSteps(recording.steps)) {
        for (const auto* source : {&step.text, &step.urlTo, &step.choice, &step.files, &step.file, &step.urls, &step.saveTo,
                                   &step.skipWhen, &step.saveEach}) {
            if (*source && (*source)->secret && accountSecret(*(*source)->secret)) return (*source)->secret;
        }
    }
    return std::nullopt;
}

std::optional<review::PageSeen> reviewPageOf(const std::string& dataFolder, const std::string& recordingId) {
    const std::optional<Json> stored = loadPageSeen(dataFolder, recordingId);
    if (!stored) return std::nullopt;
    const PageSeen seen = PageSeen::fromJson(*stored);
    return review::PageSeen{.shape = seen.shape,
                            .handles = seen.handles.value_or(std::vector<std::string>{}),
                            .wide = seen.wide.value_or(std::vector<std::string>{}),
                            .paths = seen.paths.value_or(std::vector<std::string>{}),
                            .root = seen.root.value_or("")};
}

std::vector<review::CapturedResponse> forReview(const std::vector<CapturedResponse>& responses) {
    std::vector<review::CapturedResponse> out;
    out.reserve(responses.size());
    for (const auto& response : responses)
        out.push_back(review::CapturedResponse{.afterStepId = response.afterStepId, .url = response.url, .body = response.body});
    return out;
}

Json loopThrough(const review::LoopPlan& plan, const std::vector<review::LoopCandidate>& candidates) {
    const auto chosen = std::find_if(candidates.begin(), candidates.end(),
                                     [&plan](const review::LoopCandidate& c) { return c.recordingId == plan.source; });
    if (chosen == candidates.end()) return nullptr;
    const auto field = std::find_if(chosen->fields.begin(), chosen->fields.end(),
                                    [&plan](const review::LoopField& f) { return f.name == plan.field; });
    if (field == chosen->fields.end()) return nullptr;
    const std::int64_t cap = std::clamp<std::int64_t>(plan.cap > 0 ? plan.cap : kDefaultLoopCap, 1, kLargestLoopCap);
    return Json{{"source", chosen->recordingId}, {"name", chosen->recordingName}, {"file", chosen->file}, {"rows", chosen->rows},
                {"field", plan.field},           {"example", field->example},      {"cap", cap}};
}

Json callingParams(const review::Calling& calling, const Recording& recording) {
    Json params = Json::array();
    for (const auto& proposed : calling.params) {
        const bool known = std::any_of(recording.params.begin(), recording.params.end(),
                                       [&proposed](const RecordingParam& p) { return p.name == proposed.name; });
        if (known)
            params.push_back(Json{{"name", proposed.name}, {"description", proposed.description}, {"example", proposed.example}});
    }
    return params;
}

}  // namespace velka::browser::ipc
