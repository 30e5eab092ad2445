#pragma once
// The engine's start from its command line: reading the options, choosing what to do
// (serve the scripts shim, join a board, or hold the board of a data folder), and taking
// down whatever the start put up.

#include "base/clock.hpp"
#include "runners/runners.hpp"
#include "running/run_loop.hpp"
#include "running/watch_link.hpp"
#include "start/start_options.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

struct DaemonStarted;

class BoardClient;
class BoardDoor;
class FileWriter;
class RunningServer;
class Store;
class Tunnel;
class Vault;
namespace handlers {
class RequestTable;
struct Requests;
}  // namespace handlers
namespace readiness {
class MachineReadiness;
}
namespace runners {
class Runners;
}
namespace plugin_client {
class PluginSessions;
}
struct EngineScripts;
struct HeldBoard;

// Carries how the start ends from anywhere in it to daemonMain; never shown to anybody.
class Leave : public std::exception {
public:
    explicit Leave(StartEnd end) : _end(std::move(end)) {}
    const StartEnd& end() const { return _end; }
    int code() const { return _end.exitCode(); }
    const char* what() const noexcept override { return "leaving with an exit code"; }

private:
    StartEnd _end;
};

namespace detail {
// Ends the start that way; `sentence` says why (the caller has warned it).
[[noreturn]] void _leave(StartEnding ending, std::string sentence = {});
// Makes the engine's readiness part (its probes told whether the board lends a Claude Code
// sign-in) and the runners, given this machine's last probe of its own sign-in, so a run
// lends the board's token only while this machine is not signed in, and the chat turn's limits.
void _makeRunners(DaemonStarted& started, const DaemonOptions& options,
                  std::function<bool()> boardLendsClaudeToken = nullptr);
}  // namespace detail

// The usage text, written with `log` for "--help".
extern const std::string_view kUsage;

// The options from the environment, then the command line, checked as `checkOptions` does.
// Leaves with 0 after writing the usage text for "--help".
DaemonOptions readOptions(const std::vector<std::string>& arguments);
// The options as the start takes them: the data folder made absolute, empty machine ids
// dropped, the machine token trimmed. Leaves with 2 (after a line on standard error) when
// there is nothing to do or a relay has no secret.
DaemonOptions checkOptions(DaemonOptions options);

struct DaemonStarted;

// What a host's browser is given of the board an engine holds or joins: the board (its store,
// its hub, its clock), the engine's requests, what the runners reach and the board's scripts.
// Each outlives the browser.
struct BrowserReach {
    BoardDoor& door;
    handlers::Requests& requests;
    runners::RunnerParts runners;
    EngineScripts& scripts;
};

// A host's browser on the board of one start (the desktop application's, velka-server's): the
// hooks through which the engine reaches it, and the registrar of the recording operations.
class BoardBrowser {
public:
    virtual ~BoardBrowser() = default;
    // Stopping playback, whether a recording is running, starting a watch.
    virtual BrowserHooks hooks() = 0;
    // Registers the recording operations in the request table, given the event loop the board
    // is served on (what they start goes there).
    virtual void registerRecordings(boost::asio::any_io_executor loop) = 0;
};

// Makes the host's browser for the board a start holds or joins, once its parts are made.
using BrowserMaker = std::function<std::unique_ptr<BoardBrowser>(BrowserReach reach)>;

// Reads the options and starts the chosen mode; returns once it has started (or, for the
// scripts shim, ended). `prepare`, when given, runs before the start with the options read and
// what the start will put up (a program built on the engine puts its own parts in place there,
// lends its browser, and may adjust the options). Every exit goes through stopDaemon before
// `exit` is called with the code.
boost::asio::awaitable<void> daemonMain(std::vector<std::string> arguments, std::shared_ptr<DaemonStarted> started,
                                        std::function<void(int)> exit,
                                        std::function<void(DaemonOptions&, DaemonStarted&)> prepare = {});
// The same with the options given (checked by `checkOptions`) instead of read from the command
// line and the environment, where `end` hears how a start that does not go on ended.
boost::asio::awaitable<void> daemonStart(DaemonOptions options, std::shared_ptr<DaemonStarted> started,
                                         std::function<void(const StartEnd&)> end);

// Takes down whatever the start put up, in a fixed order. Safe when nothing was started, and
// safe to call twice.
boost::asio::awaitable<void> stopDaemon(std::shared_ptr<DaemonStarted> started);

// What the engine's start has put up, in the order it is made: what a host gives before the
// start, the engine's own parts (made by its first start and kept by a later one), and the
// board of this start with its parts. The owner of the start (the engine, or the process's
// main) keeps it; stopDaemon takes it down in a fixed order.
struct DaemonStarted {
    // Every part of the engine reads the time from `clock`, which outlives what the start puts up.
    explicit DaemonStarted(const Clock& clock = systemClock());
    ~DaemonStarted();
    DaemonStarted(const DaemonStarted&) = delete;
    DaemonStarted& operator=(const DaemonStarted&) = delete;

    const Clock& clock;

    // ---- given by a host before the start ----

    // Makes the host's browser for the board; none: a board without a browser, which answers
    // no recording operations.
    BrowserMaker browserMaker;
    // What a host or test puts in place of the run loop's own (a stand-in runner); kept by
    // every run loop a start makes.
    run_loop::Seams runSeams;

    // ---- the engine's own, kept across its starts ----

    // The engine's requests: its request table, its hub, the sessions let in, the board the
    // clients chose. The server's and the relay tunnel's client sessions share it.
    std::shared_ptr<handlers::Requests> requests;
    // The board's secrets, given to every store the start makes: an unlocked vault stays open
    // when a later start in the same engine makes the store again.
    std::shared_ptr<Vault> vault;
    // What this engine knows of what machines can run, and the engine's runs of bots and
    // command lines: made by `_makeRunners` once, so a later start keeps the runs in progress.
    std::shared_ptr<readiness::MachineReadiness> readiness;
    std::shared_ptr<runners::Runners> runners;
    // The board scripts' runs and their Python, and the plug-ins' sessions; made as the first
    // start begins, so its stop ends every script it started and closes the sessions.
    std::shared_ptr<EngineScripts> scripts;
    std::shared_ptr<plugin_client::PluginSessions> plugins;

    // ---- the board of this start ----

    // The board's store, made as the start names the data folder. Kept after the stop, as the
    // folder was, so what runs after it still finds the board; and declared before the writer,
    // so it outlives it and a writer left running finishes its work while the board is there.
    std::shared_ptr<Store> store;
    // Writes the board's files off the event loop while it serves; stopped after the server.
    std::shared_ptr<FileWriter> writer;
    // The door through which the engine's parts read and change the board of the store.
    std::unique_ptr<BoardDoor> door;
    // The host's browser on this board, made once the door is.
    std::unique_ptr<BoardBrowser> browser;
    // The held board's parts (its chat turns sent elsewhere, run loop, requests, chat and
    // scheduler); none while this engine holds no board.
    std::unique_ptr<HeldBoard> held;
    // The client of the board this engine joined; closed after the server.
    std::shared_ptr<BoardClient> boardClient;
    // Stops a joined board's worker.
    std::function<void()> stopWorker;
    // The board's server while it serves, and the relay tunnel while the board is served through
    // a relay (closed before the server).
    std::shared_ptr<RunningServer> server;
    std::shared_ptr<Tunnel> tunnel;
    // This process claimed the data folder's lock.
    bool lockHeld = false;
    // The key of the board held now; none when it could not be kept (a folder that cannot be
    // written), and then only this machine itself can join.
    std::optional<std::string> joinKey;

    // What the runners reach of the engine, on the store of this start.
    runners::RunnerParts runnerParts();
    // Makes the board door over this start's store and, when the engine carries the browser,
    // the browser's part reaching the board through it: holding a board and joining one alike.
    void makeDoorAndBrowser();
    // The browser's hooks; all empty without a browser.
    BrowserHooks browserHooks() const;
};

}  // namespace velka
