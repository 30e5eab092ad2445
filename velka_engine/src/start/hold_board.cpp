#include "start/hold_board.hpp"

#include "runners/script_requests.hpp"

#include "store/board_api.hpp"
#include "store/board_api_requests.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/data_lock.hpp"
#include "store/board_store.hpp"
#include "store/data_root.hpp"
#include "store/file_writer.hpp"
#include "machines/identity.hpp"
#include "server/tunnel.hpp"
#include "requests/handlers.hpp"
#include "machines/join_key.hpp"
#include "store/json_files.hpp"
#include "machines/known_machines.hpp"
#include "machines/mirror.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/numbers.hpp"
#include "platform/platform.hpp"
#include "store/migrate.hpp"
#include "store/migrate_legacy.hpp"
#include "server/server.hpp"
#include "server/waiting_room.hpp"
#include "running/board_requests.hpp"
#include "running/remote_chat.hpp"
#include "chat/conversation.hpp"
#include "running/board_door.hpp"
#include "running/readiness.hpp"
#include "running/scheduler.hpp"
#include "store/credentials.hpp"
#include "model/categories.hpp"
#include "running/run_loop.hpp"
#include "running/outcomes.hpp"
#include "runners/cli_runner.hpp"

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace velka {

namespace {

// What the board holds, on standard output.
void reportBoard(Store& store, const handlers::RequestTable& table) {
    const std::string& folder = store.dataRoot();
    log("board at " + folder);
    const auto columns = board_api::loadBoard(store);
    for (const auto& category : board_api::loadCategories(store)) {
        std::vector<std::string> names;
        for (const auto& column : columns)
            if (column.categoryId == category.id) names.push_back(column.name);
        log("  " + category.name + ": " + std::to_string(names.size()) + " columns: " + joinText(names));
    }
    std::vector<std::string> bots;
    for (const auto& bot : board_api::loadBots(store)) bots.push_back(bot.name);
    log("  " + std::to_string(bots.size()) + " bots: " + (bots.empty() ? std::string("none") : joinText(bots)));
    log("  " + std::to_string(board_api::taskIds(store).size()) + " tasks");
    log("  " + std::to_string(table.names().size()) + " operations it can answer");
    std::vector<std::string> ids;
    for (const auto& machine : knownMachines(folder)) ids.push_back(machine.id);
    log("  " + std::to_string(ids.size()) + " machines may join: " +
        (ids.empty() ? std::string("none yet — pass --allow") : joinText(ids)));
    if (board_api::credentialsSealedElsewhere(store)) log("  the vault is locked and will ask for its passphrase");
}

// The scheduler reads and changes the board through the board's door; its word in the chat
// comes from the chief of staff, as a bot. The door outlives the scheduler's ticks.
boost::asio::awaitable<void> patchTask(BoardDoor& door, std::string taskId, Json fields) {
    door.patch(taskId, fields);
    co_return;
}

boost::asio::awaitable<void> postFromChief(BoardDoor& door, std::string categoryId, std::string text) {
    const auto chief = door.chief();
    door.post(categoryId, chief ? chief->name : std::string(kChiefName), MessageAuthorType::bot,
              chief ? chief->id : std::string("velka"), std::move(text));
    co_return;
}

scheduler::SchedulerSources boardSources(BoardDoor& door) {
    scheduler::SchedulerSources sources;
    sources.tasks = [&door] { return door.scheduledTaskList(); };
    sources.bots = [&door] { return door.bots(); };
    sources.columns = [&door](std::optional<std::string> categoryId) {
        if (categoryId) return door.columns(*categoryId);
        return door.columns(firstCategory(door.categories()).id);
    };
    sources.patch = [&door](std::string taskId, Json fields) {
        return patchTask(door, std::move(taskId), std::move(fields));
    };
    sources.notice = [&door](std::string categoryId, std::string text) {
        return postFromChief(door, std::move(categoryId), std::move(text));
    };
    return sources;
}

// The data folder holds the vault, the conversations and the input history: no other account
// may enter it. A new one is made so; one that was open to others is closed, and said so.
void keepToThisAccount(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        try {
            platform::makeOwnFolder(folder);
        } catch (const std::exception&) {
            // The claim and the writable check that follow say what a folder that cannot be
            // made means for the start.
        }
        return;
    }
    try {
        if (platform::closeToOthers(folder))
            log("closed " + folder + " to other accounts: it holds the board's secrets and conversations");
    } catch (const std::exception& failure) {
        warn(failure.what());
    }
}

// What the runs of the engine that held this board before, and died without its stop, left:
// children still at work with the secrets they were given, and the private plug-in lists.
void clearLeftovers(int enginePid) {
    const auto cleared = cli_runner::clearLeftoversOf(enginePid);
    if (cleared.processes == 0 && cleared.folders == 0) return;
    log("cleared what the engine before (process " + std::to_string(enginePid) + ") left: " +
        std::to_string(cleared.processes) + " processes of its runs, " + std::to_string(cleared.folders) +
        " private folders");
}

// The folder's last component names the board to its clients.
std::string boardNameOf(const std::string& folder) { return std::filesystem::path(folder).filename().string(); }

}  // namespace

bool detail::_here(std::string_view address) {
    const std::string plain = plainAddress(address);
    return plain == "127.0.0.1" || plain == "::1" || plain == "localhost";
}

namespace {

bool decide(const std::string& dataFolder, const std::optional<std::string>& key, const Hello& hello,
            bool overLoopback) {
    // A machine id is only what the client says it is, so a machine on the list must also
    // say the board's join key; this machine itself is trusted only over the loopback.
    const bool self = overLoopback && hello.machineId == machineId();
    const bool listed = !self && isKnownMachine(dataFolder, hello.machineId);
    const bool letIn = self || (listed && key && joinKeyMatches(*key, hello.token));
    // The name and id are the client's own words: escaped, they cannot forge a line.
    const std::string name = logSafe(hello.name);
    const std::string id = logSafe(hello.machineId);
    if (letIn) log(name + " joined");
    else if (!listed)
        log(name + " was refused: " + id + " is not on this board's list. Start this with --allow " + id +
            " to let it in.");
    // A listed machine is told apart, so the person is not sent to allow it once more.
    else if (key)
        log(name + " was refused: " + id + " is on this board's list but did not give the key in " + layout::joinKeyPath(dataFolder) +
            ".");
    else
        log(name + " was refused: " + id +
            " is on this board's list but the board could not keep a join key, so only this machine can join.");
    return letIn;
}

}  // namespace

boost::asio::awaitable<bool> admit(std::string dataFolder, std::optional<std::string> joinKey, Hello hello,
                                   std::string address) {
    co_return decide(dataFolder, joinKey, hello, detail::_here(address));
}

boost::asio::awaitable<bool> admitRelayed(std::string dataFolder, std::optional<std::string> joinKey, Hello hello,
                                          std::string address) {
    (void)address;
    co_return decide(dataFolder, joinKey, hello, false);
}

HeldBoard::HeldBoard(DaemonStarted& started)
    : remoteChat(*started.door, *started.requests),
      runLoop(*started.door, *started.requests, started.runnerParts(), started.runSeams),
      boardRequests(*started.door, *started.requests, started.runnerParts(), remoteChat, started.browserHooks()),
      conversation(*started.door, remoteChat, runLoop),
      scheduler(started.requests->hub, started.clock) {}

boost::asio::awaitable<void> detail::_holdBoard(DaemonOptions options, std::shared_ptr<DaemonStarted> started) {
    const std::string folder = options.dataDir;
    // What an earlier start in this engine made for its board goes before the board it stood on.
    started->held.reset();
    started->browser.reset();
    started->door.reset();
    // The board's store: its folder, the writer it commits through once the board serves, and
    // the marker that makes its first load import an old single-file board.
    if (!started->vault) started->vault = std::make_shared<Vault>();
    started->store = std::make_shared<Store>(folder, &started->writer, FolderMigration{}, started->vault);
    Store& store = *started->store;

    if (needsRenameFromFennorake(folder)) migrateFromFennorake(folder);

    keepToThisAccount(folder);
    // Read before the claim takes its place: the engine that held this board and died.
    const auto earlier = deadHolder(folder);
    Claim claim = claimDataDirectory(folder);
    if (!claim.ok) {
        const std::string held = folder + " is already open in " +
                                 (claim.holder ? describeHolder(*claim.holder) : std::string("another process")) + ".";
        warn(held);
        detail::_leave(StartEnding::folderHeld, held);
    }
    started->lockHeld = true;

    if (earlier) clearLeftovers(static_cast<int>(earlier->pid));
    detail::_makeRunners(*started, options, [vault = started->vault] { return vault->has("cli.claude-code.token"); });

    const bool writable = dataDirectoryWritable(folder);
    if (!writable) warn("cannot write to " + folder + " — nothing will be saved");

    started->joinKey.reset();
    try {
        started->joinKey = ensureJoinKey(folder);
        log("machines join with the key in " + layout::joinKeyPath(folder));
    } catch (const FileError& failure) {
        warn(std::string(failure.what()) + " — only this machine can join");
    }

    handlers::RequestTable& table = started->requests->table;
    table.reset();
    // The board's parts, made afresh for the board of this start and in the order they depend
    // on one another; their requests are registered in that order.
    started->makeDoorAndBrowser();
    started->held = std::make_unique<HeldBoard>(*started);
    HeldBoard& parts = *started->held;
    parts.boardRequests.registerHandlers();
    parts.remoteChat.registerHandlers();
    parts.runLoop.registerHandlers();
    registerScriptHandlers(table, started->runnerParts());
    mirror::registerMirrorHandlers(table, store);
    parts.conversation.registerHandlers(table);
    if (started->browser) {
        const auto loop = co_await boost::asio::this_coro::executor;
        started->browser->registerRecordings(loop);
    }

    for (const auto& id : options.allowedMachines) {
        bool added = rememberMachine(folder, id, id, "");
        log(id + (added ? " may join this board" : " was already allowed"));
    }

    if (!writable) {
        // A new board is kept in memory before it is saved, so a folder that cannot be written
        // still has a board to serve; the failure to save it is said here, once.
        try {
            board_api::loadBoard(store);
        } catch (const FileError& failure) {
            warn(failure.what());
        }
    }
    reportBoard(store, table);

    if (options.checkOnly) {
        releaseDataDirectory(folder);
        started->lockHeld = false;
        detail::_leave(StartEnding::done);
    }

    // From here on the board's files are written off the event loop.
    started->writer = std::shared_ptr<FileWriter>(FileWriter::start());

    parts.scheduler.start(co_await boost::asio::this_coro::executor, boardSources(*started->door));
    // What this machine can run comes from its readiness checks; seams a caller already gave
    // (a test's, a stand-in runner's) are kept.
    auto& runs = parts.runLoop;
    auto& seams = runs.seams();
    const auto machines = started->readiness;
    if (!seams.cannotRun)
        seams.cannotRun = [machines](const std::string& machineId, const std::string& cli, Runner runner) {
            return machines->cannotRun(machineId, cli, runner);
        };
    if (!seams.checkHere) seams.checkHere = [machines] { return machines->checkThisMachine(); };
    if (!seams.readiness) seams.readiness = machines;
    if (!seams.startWatch) seams.startWatch = started->browserHooks().startWatch;
    run_loop::fillOutcomeSeams(runs);
    runs.startRunner(co_await boost::asio::this_coro::executor);

    ServerOptions serving;
    serving.requests = started->requests;
    serving.port = options.port;
    serving.host = options.host;
    serving.boardName = boardNameOf(folder);
    const std::optional<std::string> joinKey = started->joinKey;
    serving.admission = [folder, joinKey](Hello hello, std::string address) {
        return admit(folder, joinKey, std::move(hello), std::move(address));
    };
    auto relayed = [folder, joinKey](Hello hello, std::string address) {
        return admitRelayed(folder, joinKey, std::move(hello), std::move(address));
    };
    // Another account's process on the loopback is, like a relayed client, never this machine.
    serving.otherAccountAdmission = relayed;
    serving.helloLimit = helloLimitSetting();
    auto server = co_await serve(std::move(serving));
    started->server = std::shared_ptr<RunningServer>(std::move(server));
    const auto& running = *started->server;

    noteServing(folder, Serving{.host = running.host(), .port = running.port()});

    log("listening on ws://" + running.host() + ":" + std::to_string(running.port()));
    if (running.host() == "127.0.0.1")
        log("  loopback only — reach it from another machine through an SSH channel, or pass --host to bind wider");

    if (!options.relayAddress.empty()) {
        if (!isKnownMachine(folder, "velka-relay"))
            warn("the relay will be refused: start this with --allow velka-relay to let it in");
        TunnelOptions relay{.requests = started->requests,
                            .relayAddress = options.relayAddress,
                            .relaySecret = options.relaySecret,
                            .boardName = boardNameOf(folder),
                            .admission = relayed,
                            .firstDelay = std::chrono::seconds(1),
                            .longestDelay = std::chrono::seconds(30)};
        auto executor = co_await boost::asio::this_coro::executor;
        auto tunnel = Tunnel::make(executor, std::move(relay));
        started->tunnel = tunnel;
        tunnel->start();
    }
}

}  // namespace velka
