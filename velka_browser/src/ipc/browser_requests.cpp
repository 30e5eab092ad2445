// The recording operations that look after the controlled browser, drive the recorder and
// answer the person's "done" to a run that waits for them.
#include "ipc/requests.hpp"

#include "ipc/ipc_parts.hpp"
#include "playback/chrome.hpp"
#include "playback/player.hpp"
#include "playback/recording_store.hpp"
#include "playback/seed.hpp"
#include "recorder/recorder.hpp"
#include "requests/handlers.hpp"
#include "store/board_store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser::ipc {

Reply chromeState(const BrowserBoard& board, const Json&, const Session&) {
    const ChromeState now = co_await board.chrome.state();
    co_return now.toJson();
}

Reply personalProfiles(const BrowserBoard&, const Json&, const Session&) {
    Json out = Json::array();
    for (const auto& profile : browser::personalProfiles()) out.push_back(profile.toJson());
    co_return out;
}

Reply seedCookies(const BrowserBoard&, Seeder& seeder, const Json& args, const Session&) {
    const Json given = handlers::mapArg(args, 0);
    SeedRequest request;
    request.profile = optText(given, "profile");
    if (const Json* domains = field(given, "domains"); domains && domains->is_array()) request.domains = textsOf(*domains);
    const SeedResult result = co_await seeder.seedCookies(std::move(request));
    co_return result.toJson();
}

Reply chromeProbe(const BrowserBoard&, const Json& args, const Session&) {
    const std::string folder = textAt(args, 0);
    const std::optional<std::string> lockFile = optionalTextAt(args, 1);
    const bool locked = lockFile ? lockHeld(folder, *lockFile) : lockHeld(folder);
    co_return Json{{"locked", locked}};
}

Reply chromeRestart(const BrowserBoard& board, const Json&, const Session&) {
    co_await board.chrome.restart();
    const ChromeState now = co_await board.chrome.state();
    co_return now.toJson();
}

Reply recordStart(const BrowserBoard& board, recorder::Recorder& recorder, const Json& args, const Session&) {
    std::string name = textAt(args, 0);
    std::string address = textAt(args, 1);
    std::string readBack = textAt(args, 2);
    const std::string again = textAt(args, 3);
    // A recording that does not load is recorded anew under a free id. It is read on the
    // store's writer: a large one would hold up the event loop.
    std::function<std::optional<Recording>()> load = [folder = board.dataFolder(), again] {
        return again.empty() ? std::nullopt : loadRecording(folder, again);
    };
    std::optional<Recording> previous = co_await readOffTheLoop<std::optional<Recording>>(board.store.writer(), std::move(load));
    RecorderListener heardNothing = [](const RecorderEvent&) {};
    const RecordingState started =
        co_await recorder.start(std::move(name), std::move(address), std::move(heardNothing), std::move(previous), std::move(readBack));
    co_return started.toJson();
}

Reply recordState(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) { co_return recorder.recordingState().toJson(); }

Reply recordPause(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    const RecordingState now = co_await recorder.pause();
    co_return now.toJson();
}

Reply recordResume(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    const RecordingState now = co_await recorder.resume();
    co_return now.toJson();
}

Reply recordStop(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    const Recording saved = co_await recorder.stop();
    co_return saved.toJson();
}

Reply recordCancel(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    co_await recorder.cancel();
    co_return nullptr;
}

Reply recordOne(const BrowserBoard&, recorder::Recorder& recorder, const Json& args, const Session&) {
    std::string address = textAt(args, 0);
    const Step step = co_await recorder.recordOneStep(std::move(address));
    co_return step.toJson();
}

Reply pageText(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    std::string text = co_await recorder.pageText();
    co_return Json(std::move(text));
}

Reply responses(const BrowserBoard&, recorder::Recorder& recorder, const Json&, const Session&) {
    Json out = Json::array();
    for (const auto& response : recorder.capturedResponses()) out.push_back(response.toJson());
    co_return out;
}

Reply personDone(const BrowserBoard&, Player& player, const Json& args, const Session&) {
    player.asks().personDone(optionalTextAt(args, 0));
    co_return nullptr;
}

}  // namespace velka::browser::ipc
