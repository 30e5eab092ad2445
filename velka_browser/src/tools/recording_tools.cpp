#include "tools/recording_tools.hpp"

#include "playback/player.hpp"
#include "playback/recording_store.hpp"

namespace velka::browser {

boost::asio::awaitable<Json> playForTool(Player* player, PlayOrder order) {
    RunExtras extras;
    extras.onProgress = [](const RunStep&) {};
    Recording recording = std::move(order.recording);
    Json arguments = std::move(order.arguments);
    std::string runId = std::move(order.runId);
    const bool dry = order.dry;
    AskPerson noAsk;
    const RunRecord record = co_await player->run(recording, arguments, dry, noAsk, runId, extras);
    co_return record.toJson();
}

RecordingTools storeTools() {
    RecordingTools tools;
    tools.load = [](const std::string& id) { return loadRecording(id); };
    tools.loadAll = [] { return loadRecordings(); };
    return tools;
}

RecordingTools recordingTools(Player& player) {
    RecordingTools tools = storeTools();
    tools.newRunId = [&player] { return player.newRunId(); };
    tools.play = [&player](PlayOrder order) { return playForTool(&player, std::move(order)); };
    return tools;
}

}  // namespace velka::browser
