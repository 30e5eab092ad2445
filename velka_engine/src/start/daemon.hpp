#pragma once
// The engine's start from its command line: reading the options, choosing what to do
// (serve the scripts shim, join a board, or hold the board of a data folder), and taking
// down whatever the start put up.

#include "start/start_options.hpp"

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

class BoardClient;
class FileWriter;
class RunningServer;
class Store;
class Tunnel;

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
// Gives the runners what the start owns: this machine's last probe of its own Claude Code
// sign-in, so a run lends the board's token only while this machine is not signed in.
void _connectRunners();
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

// Reads the options and starts the chosen mode; returns once it has started (or, for the
// scripts shim, ended). Every exit goes through stopDaemon before `exit` is called with the code.
boost::asio::awaitable<void> daemonMain(std::vector<std::string> arguments, std::function<void(int)> exit);
// The same, where `end` hears how a start that does not go on ended.
boost::asio::awaitable<void> daemonStart(std::vector<std::string> arguments, std::function<void(const StartEnd&)> end);
// The same with the options given (checked by `checkOptions`) instead of read from the command
// line and the environment.
boost::asio::awaitable<void> daemonStart(DaemonOptions options, std::function<void(const StartEnd&)> end);

// Takes down whatever the start put up, in a fixed order. Safe when nothing was started, and
// safe to call twice.
boost::asio::awaitable<void> stopDaemon();

// What the engine's start has put up, set by each piece as it starts and cleared only by
// stopDaemon. Each engine has its own (see start/engine.hpp).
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
    // Writes the board's files off the event loop while it serves; stopped after the server.
    std::shared_ptr<FileWriter> writer;
    // The client of the board this engine joined; closed after the server.
    std::shared_ptr<BoardClient> boardClient;
    // This process claimed the data folder's lock.
    bool lockHeld = false;
};

// The current engine's.
DaemonStarted& daemonStarted();

}  // namespace velka
