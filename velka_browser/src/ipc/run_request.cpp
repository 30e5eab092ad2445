// "recordings:run": plays the client's copy of a recording, telling every step's outcome on
// "recordings:progress" and asking the person whenever a step waits for them.
#include "ipc/requests.hpp"

#include "ipc/ipc_parts.hpp"
#include "playback/player.hpp"
#include "requests/handlers.hpp"

#include <optional>
#include <string>
#include <utility>

namespace velka::browser::ipc {

namespace {

// Every run's progress is told under this run id, dry or not: the client tells runs apart by
// recording.
constexpr const char* kProgressRunId = "dry";

// Always asks, also while nobody watches "recordings:needs-person": the client that ran the
// recording is the one that answers.
boost::asio::awaitable<void> askForRecording(Player* player, std::string recordingId, std::string message,
                                             std::optional<std::string> screenshot) {
    co_await player->asks().askPerson(std::move(message), std::move(recordingId), std::move(screenshot));
}

}  // namespace

Reply runOne(const BrowserBoard& board, Player& player, const Json& args, const Session&) {
    Recording recording = recordingAt(args, 0);
    Json arguments = handlers::mapArg(args, 1);
    const auto dry = handlers::arg(args, 2, handlers::ArgKind::boolean);
    const bool dryRun = dry && dry->get<bool>();
    try {
        if (const auto account = accountSecretIn(recording))
            co_return refusal(*account + " holds the key of an AI account, which is never typed into a site, so the recording was "
                                         "not run. Choose the site's own password for that step.");
        std::string runId = player.newRunId();
        const std::string recordingId = recording.id;
        AskPerson ask = [player = &player, recordingId](std::string message, std::optional<std::string> screenshot) {
            return askForRecording(player, recordingId, std::move(message), std::move(screenshot));
        };
        RunExtras extras;
        extras.onProgress = [&hub = board.hub, recordingId](const RunStep& step) {
            hub.publish("recordings:progress",
                                    Json{{"recordingId", recordingId}, {"runId", kProgressRunId}, {"progress", step.toJson()}});
        };
        const RunRecord record =
            co_await player.run(std::move(recording), std::move(arguments), dryRun, std::move(ask), std::move(runId), std::move(extras));
        co_return Json{{"ok", true}, {"record", record.toJson()}};
    } catch (...) {
        co_return refusal(std::current_exception());
    }
}

}  // namespace velka::browser::ipc
