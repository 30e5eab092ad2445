/*
 * Joins the browser's parts to an engine that is starting. The maker stored by wireBrowser builds
 * one BrowserParts for a board, and its hooks let the engine stop playback, ask about a recording
 * and start watches. A watch crosses here both ways: its work and callbacks are turned into the
 * watcher host's types going in, and its handle and end are turned back coming out. The host in
 * turn reaches scripts, bot turns and runs through callbacks made from the same reach. Later parts
 * are given references to earlier ones, so the order in which they are built matters.
 */
#include "wiring/wire_browser.hpp"

#include "ipc/ipc.hpp"
#include "playback/chrome.hpp"
#include "playback/player.hpp"
#include "recorder/recorder.hpp"
#include "runners/cli_runner.hpp"
#include "runners/scripts_tools.hpp"
#include "running/watch_link.hpp"
#include "running/bot_turns.hpp"
#include "scripts/python_env.hpp"
#include "scripts/scripts_exec.hpp"
#include "start/hold_board.hpp"
#include "running/board_door.hpp"
#include "scripts/engine_scripts.hpp"
#include "store/board_store.hpp"
#include "requests/handlers.hpp"
#include "watcher_host/watcher_host.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace velka::browser {

namespace asio = boost::asio;

namespace {

std::optional<Script> scriptById(const runners::RunnerParts& runners, const std::string& id) {
    for (auto& script : listScripts(runners))
        if (script.id == id) return std::move(script);
    return std::nullopt;
}

asio::awaitable<watcher_host::ScriptOutcome> runWatchScript(BrowserReach reach, Script script, Json arguments,
                                                            std::optional<std::string> cdpUrl, LeasePtr lease) {
    const std::string& folder = reach.door.store().dataRoot();
    ExecOptions options;
    options.data = folder;
    options.python = boardPython(folder);
    // Only this one script's secrets, under its own id.
    const auto secrets = velka::scriptSecrets(reach.runners, std::vector<Script>{script});
    if (!secrets.empty()) options.secrets = secrets.front().second;
    // Moved only now, since the secrets above were looked up with a copy of the script.
    options.script = std::move(script);
    options.arguments = std::move(arguments);
    options.cdpUrl = std::move(cdpUrl);
    if (lease) options.lent = std::make_shared<LentChrome>(std::move(lease));
    const ExecOutcome outcome = co_await reach.scripts.runner.exec(std::move(options));
    co_return watcher_host::ScriptOutcome{.isError = outcome.isError, .text = outcome.text, .result = outcome.result};
}

// Both arguments are taken by value because the coroutine outlives the call that made it, and they
// must last across the wait. A failed turn leaves as the exception turnReply throws.
asio::awaitable<std::string> takeWatchTurn(runners::RunnerParts runners, watcher_host::TurnRequest request) {
    const TaskResult result =
        co_await bot_turns::runBotTask(runners, request.work.taskId, request.text, request.work.botId);
    co_return turnReply(result);
}

// The callable is held by value so that it, and the captures it uses, live until the end arrives.
asio::awaitable<velka::WatchEnd> engineEnd(std::function<asio::awaitable<watcher_host::WatchEnd>()> end) {
    const watcher_host::WatchEnd ended = co_await end();
    co_return engineEndOf(ended);
}

// What the reach lends the browser's parts outlives them: the host makes them once the board's
// door is made, and they go before it.
watcher_host::WatchServices watchServices(BrowserReach reach, Player& player, const recorder::Recorder& recorder) {
    watcher_host::WatchServices services;
    const runners::RunnerParts runners = reach.runners;
    services.findScript = [runners](const std::string& id) { return scriptById(runners, id); };
    services.runScript = [reach](Script script, Json arguments, std::optional<std::string> cdpUrl, LeasePtr lease) {
        return runWatchScript(reach, std::move(script), std::move(arguments), std::move(cdpUrl), std::move(lease));
    };
    services.scriptRefs = [runners] { return scriptRefs(runners); };
    services.takeTurn = [runners](watcher_host::TurnRequest request) { return takeWatchTurn(runners, std::move(request)); };
    services.stopRuns = [runners](const std::string& taskId) { return cli_runner::stopRuns(runners, taskId); };
    // Captured by reference, like the player below, so both must outlive the watcher host;
    // BrowserParts declares them before it.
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

BrowserBoard boardOf(const BrowserReach& reach, ControlledChrome& chrome) {
    return BrowserBoard{.store = reach.door.store(), .hub = reach.requests.hub, .clock = reach.door.clock(),
                        .runners = reach.runners, .chrome = chrome};
}

// The browser's parts on the board of one start, in the order they depend on one another: the
// copier of sign-ins, the recorder, the player, the recording operations and the watcher host.
class BrowserParts final : public BoardBrowser {
public:
    // Members are built in the order of their declarations, not of this list. Later ones receive
    // references to parts above them, so moving a declaration up could hand out a part that does
    // not exist yet; destruction goes in reverse, with the watches first.
    BrowserParts(BrowserReach reach, ControlledChrome& chrome)
        : seeder(chrome),
          recorder(boardOf(reach, chrome)),
          player(boardOf(reach, chrome), copyingThrough(seeder)),
          operations(boardOf(reach, chrome), reach.requests.table, player, seeder, recorder),
          watches(boardOf(reach, chrome), watchServices(reach, player, recorder), player) {}

    // The hooks capture this object, so they may be called only while it lives.
    BrowserHooks hooks() override {
        return BrowserHooks{.stopPlayback = [this] { player.stopPlayback(); },
                            .recordingHere = [this] { return recorder.recordingState().recording; },
                            .startWatch = [this](velka::WatchWork work, velka::WatchLink link) {
                                return _startWatch(watches, std::move(work), std::move(link));
                            }};
    }

    void registerRecordings(asio::any_io_executor loop) override { operations.register_(std::move(loop)); }

    Seeder seeder;
    recorder::Recorder recorder;
    Player player;
    ipc::RecordingOperations operations;
    watcher_host::WatcherHost watches;
};

}  // namespace

void wireBrowser(DaemonStarted& started) {
    // The host plugs the browser into the engine it is starting: the start makes the parts for
    // its board once the board's door is made, and keeps them as long as that board.
    started.browserMaker = [](BrowserReach reach) -> std::unique_ptr<BoardBrowser> {
        return std::make_unique<BrowserParts>(reach, ControlledChrome::ofThisEngine());
    };
}

// No clockwork is passed, so the watch gets the host's defaults: naps of their full length and a
// generator of its own. A watcher that cannot be loaded throws here, before a handle exists.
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
    // Each call of `done` awaits the same stored end, so asking twice gives the same answer; `end`
    // is captured by copy because `handle` is gone by then.
    co_return velka::WatchHandle{.stop = handle.stop, .done = [end = handle.end] { return engineEnd(end); }};
}

// An error wins over a summary. A stopped watch keeps its summary and has no error; one ended by a
// repeated lockout has an empty summary and the error text.
velka::WatchEnd engineEndOf(const watcher_host::WatchEnd& end) {
    if (end.error) return velka::WatchEnd{.summary = "", .error = end.error};
    return velka::WatchEnd{.summary = end.summary.value_or(""), .error = std::nullopt};
}

// A failure is thrown with the first text that is not empty: the outcome's, then the result's,
// then fixed words. A failed outcome with an empty error and a result error of "timed out" throws
// "timed out"; with neither it throws "the turn failed".
std::string turnReply(const TaskResult& result) {
    if (result.outcome && !result.outcome->failed) return result.outcome->summary;
    std::string error = result.outcome ? result.outcome->error : std::string();
    if (error.empty()) error = result.error.value_or("");
    if (error.empty()) error = "the turn failed";
    throw std::runtime_error(error);
}

// Translates the lease's record into the script side's type; an empty answer stays empty.
std::optional<WaitingAbove> LentChrome::waitingAbove() {
    const auto above = _lease->waitingAbove();
    if (!above) return std::nullopt;
    return WaitingAbove{.label = above->label, .priority = above->priority};
}

asio::awaitable<bool> LentChrome::handOver() { co_return co_await _lease->handOver(); }

}  // namespace velka::browser
