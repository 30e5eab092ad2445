/*
 * Fills the function slots that the tool calls go through with lambdas over the board's data
 * folder and the player. The loader lambdas hold their own copy of the folder path, while the run
 * id and play lambdas hold only a reference to the player.
 */
#include "tools/recording_tools.hpp"

#include "playback/player.hpp"
#include "playback/recording_store.hpp"

namespace velka::browser {

boost::asio::awaitable<Json> playForTool(Player* player, PlayOrder order) {
    RunExtras extras;
    extras.onProgress = [](const RunStep&) {};
    // The order's parts become locals of this coroutine, so they live in its frame until the
    // awaited run has ended.
    Recording recording = std::move(order.recording);
    Json arguments = std::move(order.arguments);
    std::string runId = std::move(order.runId);
    const bool dry = order.dry;
    AskPerson noAsk;
    const RunRecord record = co_await player->run(recording, arguments, dry, noAsk, runId, extras);
    co_return record.toJson();
}

RecordingTools storeTools(const BrowserBoard& board) {
    RecordingTools tools;
    tools.load = [folder = board.dataFolder()](const std::string& id) { return loadRecording(folder, id); };
    tools.loadAll = [folder = board.dataFolder()] { return loadRecordings(folder); };
    return tools;
}

RecordingTools recordingTools(const BrowserBoard& board, Player& player) {
    RecordingTools tools = storeTools(board);
    tools.newRunId = [&player] { return player.newRunId(); };
    tools.play = [&player](PlayOrder order) { return playForTool(&player, std::move(order)); };
    return tools;
}

}  // namespace velka::browser
