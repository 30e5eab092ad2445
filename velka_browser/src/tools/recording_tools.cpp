#include "tools/recording_tools.hpp"

#include "playback/player.hpp"
#include "playback/recording_store.hpp"

namespace velka::browser {

boost::asio::awaitable<Json> playForTool(PlayOrder order) {
    RunExtras extras;
    extras.onProgress = [](const RunStep&) {};
    Recording recording = std::move(order.recording);
    Json arguments = std::move(order.arguments);
    std::string runId = std::move(order.runId);
    const bool dry = order.dry;
    AskPerson noAsk;
    const RunRecord record = co_await runRecording(recording, arguments, dry, noAsk, runId, extras);
    co_return record.toJson();
}

RecordingTools recordingTools() {
    RecordingTools tools;
    tools.load = [](const std::string& id) { return loadRecording(id); };
    tools.loadAll = [] { return loadRecordings(); };
    tools.newRunId = [] { return newRunId(); };
    tools.play = [](PlayOrder order) { return playForTool(std::move(order)); };
    return tools;
}

}  // namespace velka::browser
