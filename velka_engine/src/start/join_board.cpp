/*
 * Joins this machine to a board held elsewhere and puts it to work there. The start finds the
 * board's address, prepares a local folder and store, settles which token to present, and opens a
 * client whose callbacks report connection states and refusals into one shared `Joining`. Three
 * loads then prove that the board answers: each runs as its own coroutine while the start sleeps
 * on a timer that either the load's end or a refusal cancels. Only after them is a new token
 * remembered and the worker started, which goes on running after the start's coroutine has
 * returned.
 */
#include "start/join_board.hpp"

#include "requests/handlers.hpp"
#include "running/board_door.hpp"
#include "start/hold_board.hpp"
#include "store/board_store.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "client/remote_board.hpp"
#include "machines/connection.hpp"
#include "machines/find_board.hpp"
#include "machines/identity.hpp"
#include "net/as_tuple.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "requests/handlers.hpp"
#include "store/board_api.hpp"
#include "store/board_store.hpp"
#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "store/layout.hpp"
#include "worker/worker.hpp"
#include "running/readiness.hpp"
#include "scripts/engine_scripts.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A board that lets the machine in within this time brings no waiting lines.
constexpr auto kWaitingNotice = 900ms;

// The worker's preparation of the scripts' Python, on the scripts the start made.
asio::awaitable<std::pair<bool, std::string>> scriptPythonReady(std::shared_ptr<EngineScripts> scripts,
                                                                std::string dataFolder) {
    const EnvironmentCheck check = co_await scripts->python.ensure(std::move(dataFolder));
    co_return std::pair<bool, std::string>{check.ok, check.message};
}

// What one start of joining keeps while it runs.
struct Joining {
    explicit Joining(asio::any_io_executor executor) : waitingTimer(executor), wake(executor) {}

    DaemonOptions options;
    // The engine's requests, whose hub tells the worker how the link to the board goes.
    std::shared_ptr<handlers::Requests> requests;
    std::string address;
    std::string token;
    std::string lastSaid;
    asio::steady_timer waitingTimer;
    // Moves on at each stop, so a notice can tell whether it is still the current one. Cancelling
    // the timer is not enough alone: a wait that has already expired, with its completion queued,
    // still ends without an error.
    std::uint64_t waitingGeneration = 0;
    // Fires once, the first time the board refuses this machine.
    bool refused = false;
    // What the board said the first time it refused this machine.
    std::string refusal;
    // Wakes the start when a load ends or the board refuses.
    asio::steady_timer wake;

    // A line, only when it differs from the last one said.
    void say(const std::string& line) {
        // Compares with the last line only: repeated attempts to reach the same address give one
        // line, but the same words are said again once another line has come between.
        if (line == lastSaid) return;
        lastSaid = line;
        log(line);
    }

    void stopWaitingNotice() {
        ++waitingGeneration;
        waitingTimer.cancel();
    }
};

// Holds `joining` by value, because it runs detached and may outlive the callback that spawned it.
asio::awaitable<void> waitingNotice(std::shared_ptr<Joining> joining, std::uint64_t generation) {
    auto [error] = co_await joining->waitingTimer.async_wait(kTuple);
    // For example, a notice spawned with generation 1 stays silent if the board connects
    // meanwhile, since the stop has made the generation 2.
    if (error || joining->waitingGeneration != generation) co_return;
    joining->say("waiting for " + joining->options.boardToJoin + " to let this machine in");
    log("  accept " + machineName() + " there, or add it to that list of machines");
}

void onState(const std::shared_ptr<Joining>& joining, ConnectionState state) {
    joining->requests->hub.publish("board:connection", Json{{"state", connectionStateName(state)}});
    switch (state) {
        case ConnectionState::connecting: joining->say("reaching " + joining->address); break;
        case ConnectionState::connected:
            joining->stopWaitingNotice();
            joining->say("joined the board at " + joining->address);
            break;
        case ConnectionState::waiting: {
            // Each waiting state starts the delay afresh and retires the notice before it, so at
            // most one is current. A board that accepts after 300 ms moves the generation on
            // before the 900 ms are over, and nothing is said.
            joining->stopWaitingNotice();
            joining->waitingTimer.expires_after(kWaitingNotice);
            asio::co_spawn(joining->waitingTimer.get_executor(), waitingNotice(joining, joining->waitingGeneration),
                           asio::detached);
            break;
        }
        case ConnectionState::lost: joining->say("lost the connection — trying again"); break;
    }
}

// Every refusal is warned about, with advice chosen by what was tried: a token that was given, an
// address that wants one, or neither. Only the first refusal is recorded and wakes the start.
void onRefused(const std::shared_ptr<Joining>& joining, const std::string& text) {
    joining->stopWaitingNotice();
    const std::string name = machineName();
    // The reason is the board's own text, so it is escaped before it reaches the log.
    const std::string refusal = joining->options.boardToJoin + " did not let this machine in: " + logSafe(text);
    warn(refusal);
    if (!joining->token.empty())
        warn("  the machine token was not accepted. Make one for " + name + " on the API (velka-api machine add " +
             name + ") and pass it with --token, or set VELKA_MACHINE_TOKEN.");
    else if (detail::_asksForToken(joining->address))
        warn("  that board wants a machine token: pass --token <token>, or set VELKA_MACHINE_TOKEN.");
    else
        warn("  add " + name +
             " to that board: accept it in the chat on the computer holding it, or if that computer has no screen, "
             "start it with --allow " +
             name + ".");
    if (joining->refused) return;
    joining->refused = true;
    joining->refusal = refusal;
    // Cancelling ends the wait in `loadOrRefusal`, which then finds `refused` set; the flag and
    // the text must therefore be in place first.
    joining->wake.cancel();
}

// One load's outcome.
struct Load {
    bool done = false;
    Json value;
    std::optional<std::string> failure;
};

asio::awaitable<void> runLoad(std::shared_ptr<BoardClient> board, std::string op, std::shared_ptr<Load> load,
                              std::shared_ptr<Joining> joining) {
    // The coroutine is detached, so an exception leaving it would reach nobody and the waiting
    // start would never be woken. The failure is kept as text and thrown again by `loadOrRefusal`.
    try {
        load->value = co_await board->invoke(op, Json::array());
    } catch (const std::exception& error) {
        load->failure = error.what();
    }
    // Set on success and failure alike, and before the cancel, because the woken loop tests it.
    load->done = true;
    joining->wake.cancel();
}

// The load's answer, or a leave with 4 when the board refuses first.
asio::awaitable<Json> loadOrRefusal(std::shared_ptr<BoardClient> board, std::string op,
                                    std::shared_ptr<Joining> joining) {
    auto load = std::make_shared<Load>();
    asio::co_spawn(joining->wake.get_executor(), runLoad(board, op, load, joining), asio::detached);
    while (!load->done && !joining->refused) {
        // This expiry never comes, so only a cancel ends the wait. The loop tests the flags again
        // after each wake, and on the engine's single-threaded event loop no handler can run
        // between that test and the wait, so a wake is not missed.
        joining->wake.expires_at(asio::steady_timer::time_point::max());
        co_await joining->wake.async_wait(kTuple);
    }
    // Tested before the load's own failure, so a refusal that also broke the load is reported as a
    // refusal.
    if (joining->refused) detail::_leave(StartEnding::refused, joining->refusal);
    if (load->failure) throw std::runtime_error(*load->failure);
    co_return load->value;
}

// Items without a name are skipped, so the result can be shorter than the list: three columns, one
// of them nameless, are reported as 3 columns with two names.
std::vector<std::string> namesOf(const Json& list) {
    std::vector<std::string> names;
    if (!list.is_array()) return names;
    for (const auto& item : list)
        if (item.is_object())
            if (auto name = optText(item, "name")) names.push_back(*name);
    return names;
}

}  // namespace

std::string detail::_workerFolder() {
    const auto cache = platform::userCacheFolder();
    if (!cache) throw std::runtime_error("cannot find a folder for this worker's copy of the board: HOME is not set; pass --data <dir>");
    return (fs::path(*cache) / "velka" / ("worker-" + layout::safeSegment(machineId()))).lexically_normal().string();
}

bool detail::_asksForToken(std::string_view address) { return address.find("/api/workers") != std::string_view::npos; }

asio::awaitable<void> detail::_joinBoard(DaemonOptions options, std::shared_ptr<DaemonStarted> started) {
    auto executor = co_await asio::this_coro::executor;
    auto joining = std::make_shared<Joining>(executor);
    joining->options = options;
    joining->requests = started->requests;

    try {
        joining->address = co_await findBoard(options.boardToJoin);
    } catch (const BoardNotFound& failure) {
        warn(failure.what());
        detail::_leave(StartEnding::boardNotFound, failure.what());
    }

    // A folder given by option wins; otherwise the worker gets one under the user's cache, named
    // by machine id.
    const std::string folder = !options.dataDir.empty() ? options.dataDir : detail::_workerFolder();
    if (options.dataDir.empty()) {
        // A name anyone can guess: made by this account alone, or refused.
        platform::makeOwnFolder(folder);
    } else {
        // Made for this account alone, as the board's own data folder is.
        if (const int error = platform::makeOwnFolders(folder); error != 0)
            throw std::runtime_error("cannot make the folder " + folder + ": " + std::strerror(error));
    }
    // What an earlier start in this engine made for its board goes before the board it stood on.
    started->held.reset();
    // The held parts are built over the door and the browser, so they had to go first.
    started->browser.reset();
    started->door.reset();
    if (!started->vault) started->vault = std::make_shared<Vault>();
    // No migration marker is passed, unlike when a board is held, so an old single-file board in
    // this folder is not imported.
    started->store = std::make_shared<Store>(folder, &started->writer, std::nullopt, started->vault);

    const std::string connectionFile = folder + "/.connection.json";
    std::error_code error;
    // Noted before this start may write the file itself. With the error code, a failed look counts
    // as no file instead of throwing.
    const bool hadFile = fs::exists(connectionFile, error);
    const Connection connection = readConnection(platform::environmentReader(), folder);
    // The option comes first, then the token of a remembered membership. An empty token means none
    // is presented, and steers the advice given on a refusal.
    joining->token = !options.machineToken.empty()           ? options.machineToken
                     : connection.mode == BoardMode::member ? connection.token
                                                            : std::string();
    // The join key, wherever it came from, is not handed on to the children of runs.
    platform::forgetVariables({}, {joining->token});
    detail::_makeRunners(*started, options);
    // This machine's copy of the board, through which its runs and the host's browser reach it.
    started->makeDoorAndBrowser();

    RemoteOptions remote;
    remote.address = joining->address;
    remote.machineId = machineId();
    remote.name = machineName();
    remote.platform = "win32";
    remote.token = joining->token;
    // The callbacks share ownership of `joining`, which holds no pointer back to the client, so
    // the two do not keep each other alive.
    remote.onState = [joining](ConnectionState state) { onState(joining, state); };
    remote.onRefused = [joining](std::string text) { onRefused(joining, text); };
    auto board = std::make_shared<RemoteBoard>(executor, std::move(remote));
    // Kept in `started` because the client must outlive this coroutine.
    started->boardClient = board;

    // The loads run one after another, and a refusal during any of them ends the start.
    const Json columns = co_await loadOrRefusal(board, "board:load", joining);
    const Json bots = co_await loadOrRefusal(board, "bots:load", joining);
    const Json tasks = co_await loadOrRefusal(board, "tasks:load", joining);

    log("board at " + joining->address);
    const auto columnNames = namesOf(columns);
    log("  " + std::to_string(columns.is_array() ? columns.size() : 0) + " columns: " + joinText(columnNames));
    const auto botNames = namesOf(bots);
    log("  " + std::to_string(bots.is_array() ? bots.size() : 0) +
        " bots: " + (botNames.empty() ? std::string("none") : joinText(botNames)));
    log("  " + std::to_string(tasks.is_array() ? tasks.size() : 0) + " tasks");

    // A check ends here, before a token is written or a worker started.
    if (options.checkOnly) {
        started->boardClient.reset();
        co_await board->close();
        detail::_leave(StartEnding::done);
    }

    // Reached only once the loads have succeeded, so a refused token is not remembered. A token
    // equal to the one read is not written again, and an existing connection file whose mode is
    // not member is left alone.
    if (!joining->token.empty() && joining->token != connection.token && (!hadFile || connection.mode == BoardMode::member)) {
        Connection remembered;
        remembered.mode = BoardMode::member;
        remembered.address = joining->address;
        // The name and worker settings already read are carried over, since the whole connection
        // is written anew; without a name, the one asked for is used.
        remembered.boardName = connection.boardName ? connection.boardName : std::optional<std::string>(options.boardToJoin);
        remembered.worker = connection.worker;
        remembered.token = joining->token;
        writeConnection(folder, remembered);
        log("remembered the machine token in " + connectionFile);
    }

    board->subscribe({"board:changed"}, [](const std::string&, const Json& payload) {
        if (auto op = payload.is_object() ? optText(payload, "op") : std::nullopt)
            log("the board changed: " + logSafe(*op));
    });

    // The worker reports this machine as the engine's readiness part checks it.
    worker::WorkerSeams seams;
    // The seams capture the parts they need and not `started`, which itself keeps the worker's
    // handle through `stopWorker`.
    seams.check = [machines = started->readiness] { return machines->checkHere(); };
    seams.browser = started->browserHooks();
    seams.python = [scripts = started->scripts, folder] { return scriptPythonReady(scripts, folder); };
    // The worker starts here, as the capture is initialised, not when the function is called. The
    // function owns the handle, and is mutable because stopping changes it.
    started->stopWorker = [working = worker::startWorker(executor, board, started->runnerParts(), started->requests->hub,
                                                         started->scripts->python, std::move(seams),
                                                         options.workerTimings)]() mutable {
        working.stop();
    };

    log("working for the board. This machine holds no board of its own.");
}

}  // namespace velka
