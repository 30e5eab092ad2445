#pragma once
// The engine's start from its command line: reading the options, choosing what to do
// (serve the scripts shim, join a board, or hold the board of a data folder), and taking
// down whatever the start put up.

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
class FileWriter;
class RunningServer;
class Store;
class Tunnel;
class Vault;
namespace scheduler {
class Scheduler;
}
namespace readiness {
class MachineReadiness;
}
namespace conversation {
class Conversation;
}
namespace run_loop {
class RunLoop;
}
namespace board_requests {
class BoardRequests;
}
namespace remote_chat {
class RemoteChat;
}
namespace runners {
class Runners;
}
namespace plugin_client {
class PluginSessions;
}
struct EngineScripts;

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

// Registers the recording operations in the request table, given the event loop the board is
// served on (what they start goes there).
using RecordingHandlersHook = std::function<void(boost::asio::any_io_executor loop)>;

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

// What the engine's start has put up, set by each piece as it starts and cleared only by
// stopDaemon. The owner of the start (the engine, or the process's main) keeps it.
struct DaemonStarted {
    // Stops a joined board's worker.
    std::function<void()> stopWorker;
    // The board's server while it serves.
    std::shared_ptr<RunningServer> server;
    // The relay tunnel while the board is served through a relay; closed before the server.
    std::shared_ptr<Tunnel> tunnel;
    // The board's store, made as the start names the data folder. Kept after the stop, as the
    // folder was, so what runs after it still finds the board; and outlives the writer, so a
    // writer left running finishes its work while the board is still there.
    std::shared_ptr<Store> store;
    // The board's secrets, given to every store the start makes: an unlocked vault stays open
    // when a later start in the same engine makes the store again.
    std::shared_ptr<Vault> vault;
    // Writes the board's files off the event loop while it serves; stopped after the server.
    std::shared_ptr<FileWriter> writer;
    // The client of the board this engine joined; closed after the server.
    std::shared_ptr<BoardClient> boardClient;
    // Decides when the held board's tasks come due; stopped before the server.
    std::shared_ptr<scheduler::Scheduler> scheduler;
    // What this engine knows of what machines can run; made by `_makeRunners`.
    std::shared_ptr<readiness::MachineReadiness> readiness;
    // The engine's runs of bots and command lines; made by `_makeRunners`, once, so a later
    // start keeps the runs in progress.
    std::shared_ptr<runners::Runners> runners;
    // The board scripts' runs and their Python; made as a start begins, so its stop ends
    // every script it started.
    std::shared_ptr<EngineScripts> scripts;
    // The plug-ins' sessions; made as a start begins, closed by its stop once the server is.
    std::shared_ptr<plugin_client::PluginSessions> plugins;
    // The held board's chat turns waiting on other machines; its requests keep it.
    std::shared_ptr<remote_chat::RemoteChat> remoteChat;
    // The held board's own requests, given the browser the host lent; its requests keep it.
    std::shared_ptr<board_requests::BoardRequests> boardRequests;
    // The held board's run loop: its runs, watches and holds; its requests, the chat and its
    // timers keep it. Seams given before the start (a stand-in runner's) are kept.
    std::shared_ptr<run_loop::RunLoop> runLoop;
    // The held board's chat: its turns, asks and draftings; its requests keep it.
    std::shared_ptr<conversation::Conversation> conversation;
    // This process claimed the data folder's lock.
    bool lockHeld = false;
    // The key of the board held now; none when it could not be kept (a folder that cannot be
    // written), and then only this machine itself can join.
    std::optional<std::string> joinKey;
    // What a host that wires its browser lends the engine before its start (a plain start has
    // none): the browser's hooks, handed to the board's requests, the run loop and the worker,
    // and the registrar of the recording operations, without which a held board answers none.
    BrowserHooks browser;
    RecordingHandlersHook registerRecordings;
    // The browser's parts the host wired (the player, the recorder, the watcher host), which the
    // hooks above reach; only the host that made them knows their kind.
    std::shared_ptr<void> browserParts;
};

}  // namespace velka
