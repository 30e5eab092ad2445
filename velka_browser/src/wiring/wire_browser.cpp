#include "wiring/wire_browser.hpp"

#include "ipc/ipc.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "recorder/recorder.hpp"
#include "runners/cli_runner.hpp"
#include "runners/scripts_tools.hpp"
#include "running/watch_link.hpp"
#include "running/bot_turns.hpp"
#include "scripts/python_env.hpp"
#include "scripts/scripts_exec.hpp"
#include "start/hold_board.hpp"
#include "store/data_root.hpp"
#include "watcher_host/watcher_host.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace velka::browser {

namespace asio = boost::asio;

namespace {

std::optional<Script> scriptById(const std::string& id) {
    for (auto& script : listScripts())
        if (script.id == id) return std::move(script);
    return std::nullopt;
}

asio::awaitable<watcher_host::ScriptOutcome> runWatchScript(Script script, Json arguments, std::optional<std::string> cdpUrl,
                                                            LeasePtr lease) {
    ExecOptions options;
    options.data = dataDirectory();
    options.python = boardPython();
    // Only this one script's secrets, under its own id.
    const auto secrets = scriptSecrets({script});
    if (!secrets.empty()) options.secrets = secrets.front().second;
    options.script = std::move(script);
    options.arguments = std::move(arguments);
    options.cdpUrl = std::move(cdpUrl);
    if (lease) options.lent = std::make_shared<LentChrome>(std::move(lease));
    const ExecOutcome outcome = co_await execScript(std::move(options));
    co_return watcher_host::ScriptOutcome{.isError = outcome.isError, .text = outcome.text, .result = outcome.result};
}

asio::awaitable<std::string> takeWatchTurn(watcher_host::TurnRequest request) {
    const TaskResult result = co_await bot_turns::runBotTask(request.work.taskId, request.text, request.work.botId);
    co_return turnReply(result);
}

asio::awaitable<velka::WatchEnd> engineEnd(std::function<asio::awaitable<watcher_host::WatchEnd>()> end) {
    const watcher_host::WatchEnd ended = co_await end();
    co_return engineEndOf(ended);
}

watcher_host::WatchServices watchServices(Player& player, const recorder::Recorder& recorder) {
    watcher_host::WatchServices services;
    services.findScript = scriptById;
    services.runScript = [](Script script, Json arguments, std::optional<std::string> cdpUrl, LeasePtr lease) {
        return runWatchScript(std::move(script), std::move(arguments), std::move(cdpUrl), std::move(lease));
    };
    services.scriptRefs = [] { return scriptRefs(); };
    services.takeTurn = [](watcher_host::TurnRequest request) { return takeWatchTurn(std::move(request)); };
    services.stopRuns = [](const std::string& taskId) { return cli_runner::stopRuns(taskId); };
    services.recordingHere = [&recorder] { return recorder.recordingState().recording; };
    services.stopPlayback = [&player] { player.stopPlayback(); };
    return services;
}

// The player's services with its runs' copies of sign-ins made by `seeder`.
PlayerServices copyingThrough(Seeder& seeder) {
    PlayerServices services;
    services.seedForRun = seedingBy(seeder);
    return services;
}

// The browser's parts an engine was wired with, made once for that engine and ended with it;
// the hooks it was given reach them through the pointer they captured.
struct BrowserParts {
    explicit BrowserParts(const Clock& clock)
        : player(copyingThrough(seeder)),
          operations(player, seeder, recorder),
          watches(watchServices(player, recorder), clock, player) {}
    Seeder seeder;
    recorder::Recorder recorder;
    Player player;
    ipc::RecordingOperations operations;
    watcher_host::WatcherHost watches;
};

}  // namespace

void wireBrowser(DaemonStarted& started) {
    // The host plugs the browser into the engine it is starting: what the start puts up keeps
    // the parts, for as long as the engine lives.
    if (!started.browserParts) started.browserParts = std::make_shared<BrowserParts>(nowClock());
    auto* parts = static_cast<BrowserParts*>(started.browserParts.get());
    started.registerRecordings = [parts](asio::any_io_executor loop) { parts->operations.register_(std::move(loop)); };
    started.browser = BrowserHooks{.stopPlayback = [parts] { parts->player.stopPlayback(); },
                                   .recordingHere = [parts] { return parts->recorder.recordingState().recording; },
                                   .startWatch = [parts](velka::WatchWork work, velka::WatchLink link) {
                                       return _startWatch(parts->watches, std::move(work), std::move(link));
                                   }};
}

asio::awaitable<velka::WatchHandle> _startWatch(watcher_host::WatcherHost& host, velka::WatchWork work, velka::WatchLink link) {
    watcher_host::WatchWork hostWork{.taskId = work.taskId, .botId = work.botId, .watcherId = work.watch};
    watcher_host::WatchLink hostLink{.status = std::move(link.onStatus),
                                     .secrets = std::move(link.secrets),
                                     .beforeTurn = std::move(link.beforeTurn),
                                     .afterTurn = std::move(link.afterTurn),
                                     .comment = std::move(link.comment),
                                     .post = std::move(link.post),
                                     .keep = std::move(link.recordWork)};
    const watcher_host::WatchHandle handle = co_await host.startWatch(std::move(hostWork), std::move(hostLink));
    co_return velka::WatchHandle{.stop = handle.stop, .done = [end = handle.end] { return engineEnd(end); }};
}

velka::WatchEnd engineEndOf(const watcher_host::WatchEnd& end) {
    if (end.error) return velka::WatchEnd{.summary = "", .error = end.error};
    return velka::WatchEnd{.summary = end.summary.value_or(""), .error = std::nullopt};
}

std::string turnReply(const TaskResult& result) {
    if (result.outcome && !result.outcome->failed) return result.outcome->summary;
    std::string error = result.outcome ? result.outcome->error : std::string();
    if (error.empty()) error = result.error.value_or("");
    if (error.empty()) error = "the turn failed";
    throw std::runtime_error(error);
}

std::optional<WaitingAbove> LentChrome::waitingAbove() {
    const auto above = _lease->waitingAbove();
    if (!above) return std::nullopt;
    return WaitingAbove{.label = above->label, .priority = above->priority};
}

asio::awaitable<bool> LentChrome::handOver() { co_return co_await _lease->handOver(); }

}  // namespace velka::browser
