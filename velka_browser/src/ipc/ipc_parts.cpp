#include "ipc/ipc_parts.hpp"

#include "base/failure.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "playback/recording_store.hpp"
#include "requests/handlers.hpp"
#include "store/file_writer.hpp"

#include <array>
#include <string_view>

namespace velka::browser::ipc {

namespace {

// A refusal reads as the person's sentence: only these two kinds are programmers' words here.
constexpr std::array<std::string_view, 2> kRefusalKinds = {"Exception: ", "Bad state: "};

}  // namespace

std::string textAt(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

std::optional<std::string> optionalTextAt(const Json& args, std::size_t index) { return handlers::textArg(args, index); }

Recording recordingAt(const Json& args, std::size_t index) { return Recording::fromJson(handlers::mapArg(args, index)); }

Json refusal(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

Json refusal(std::exception_ptr failure) { return refusal(withoutKind(failureText(failure), kRefusalKinds)); }

boost::asio::awaitable<Json> saveThroughWriter(Recording recording) {
    std::function<Json()> change = [&recording]() -> Json { return saveRecording(recording, nowClock()).toJson(); };
    co_return co_await committed(std::move(change));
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

std::optional<review::PageSeen> reviewPageOf(const std::string& recordingId) {
    const std::optional<Json> stored = loadPageSeen(recordingId);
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

}  // namespace velka::browser::ipc
