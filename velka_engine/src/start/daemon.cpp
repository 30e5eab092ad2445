/*
 * Turns environment variables and command-line arguments into checked options, starts one of three
 * modes from them, and takes down what was started. daemonMain and daemonStart differ in where the
 * options come from; both hand a reader function to runEngineStart, which calls it and passes the
 * result to startChosenMode. Code that wants to end the start throws Leave, which runEngineStart
 * catches, running stopDaemon before it reports the ending. The parts made on the way live in one
 * shared DaemonStarted, whose empty fields tell stopDaemon which steps to skip.
 */
#include "start/daemon.hpp"

#include "client/board_client.hpp"
#include "server/tunnel.hpp"

#include "store/board_store.hpp"
#include "store/data_lock.hpp"
#include "store/file_writer.hpp"
#include "start/hold_board.hpp"
#include "requests/handlers.hpp"
#include "running/board_door.hpp"
#include "start/join_board.hpp"
#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "platform/platform.hpp"
#include "scripts/engine_scripts.hpp"
#include "scripts/scripts_exec.hpp"
#include "scripts/scripts_shim.hpp"
#include "server/server.hpp"
#include "running/scheduler.hpp"
#include "running/run_loop.hpp"
#include "running/readiness.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/runners.hpp"
#include "base/text.hpp"

#include <boost/asio/this_coro.hpp>

#include <cassert>
#include <exception>
#include <filesystem>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The extern declaration in daemon.hpp gives this constant external linkage; without it, a const
// at namespace scope would be private to its source file.
const std::string_view kUsage =
    "usage: velka-server --data <dir> [--port <n>] [--host <addr>] [--check]\n"
    "       velka-server --data <dir> --allow <machine>   let that machine join\n"
    "       velka-server --data <dir> --relay wss://host/tunnel --relay-token <secret>\n"
    "                                                     reach a relay the board cannot be reached from\n"
    "       velka-server --client <name|address> [--check]\n"
    "       velka-server --client wss://host/api/workers --token <machine token>\n"
    "                                                     work for a board the cloud API holds\n"
    "       velka-server --scripts-plugin                 the scripts shim, on stdio";

namespace {

constexpr std::string_view kNoDataDirectory =
    "no data directory: pass --data <dir> or set VELKA_DATA, or pass --client <name> to join a board "
    "another machine holds.";
constexpr std::string_view kRelayNeedsSecret =
    "--relay needs the relay's secret: pass --relay-token <secret> or set VELKA_RELAY_TOKEN.";

// The pieces of "VELKA_ALLOW", split at every ",", each trimmed.
std::vector<std::string> splitAllowList(std::string_view list) {
    // The result has one more entry than the text has commas, and empty pieces are kept: "a, b,"
    // gives "a", "b" and "". checkOptions drops the empty ones later.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto comma = list.find(',', start);
        out.push_back(trimJs(list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                               : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Absolute, with "." and ".." and repeated separators resolved; a trailing separator dropped
// so that the last component is the folder's own name.
std::string absoluteFolder(const std::string& folder) {
    // The error_code overload keeps a failed lookup from throwing; the folder is then normalised
    // as it was given, possibly still relative.
    std::error_code error;
    fs::path path = fs::absolute(fs::path(folder), error);
    if (error) path = fs::path(folder);
    // This works on the text alone, so symbolic links are not followed and the folder need not
    // exist. "/srv/old/../board/" becomes "/srv/board/", and the loop below then cuts the last
    // separator, while a lone "/" is kept.
    path = path.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// `value` accepts both "--port 80" and "--port=80"; `nextOnly` accepts just the separate form, so
// "-d=x" matches no option and is ignored.
enum class Takes { nothing, value, nextOnly };

// A new option needs both a row in the table and a branch in readOptions: with the row alone it
// would be recognised, and its value consumed, without any effect.
struct OptionForm {
    std::string_view name;
    Takes takes;
};

// Which argument forms are options, and whether they take a value.
constexpr OptionForm kOptionForms[] = {
    {"--data", Takes::value},        {"-d", Takes::nextOnly},     {"--check", Takes::nothing},
    {"--port", Takes::value},        {"--host", Takes::value},    {"--allow", Takes::value},
    {"--client", Takes::value},      {"-c", Takes::nextOnly},     {"--relay", Takes::value},
    {"--relay-token", Takes::value}, {"--token", Takes::value},   {"--scripts-plugin", Takes::nothing},
    {"--help", Takes::nothing},      {"-h", Takes::nothing},
};

}  // namespace

// The exception passes through any awaiting coroutines up to runEngineStart. Called from
// readOptions or checkOptions outside a start, it reaches their caller instead.
void detail::_leave(StartEnding ending, std::string sentence) { throw Leave(StartEnd{ending, std::move(sentence)}); }

// The requests exist from construction, so a host can reach them before the start; the other
// shared parts begin null.
DaemonStarted::DaemonStarted(const Clock& clock)
    : clock(clock), requests(std::make_shared<handlers::Requests>()) {}

// Defined here because the header only forward-declares types held by unique_ptr, whose deletion
// needs the complete type. Members go in reverse order of declaration, so the browser is destroyed
// before the door it refers to.
DaemonStarted::~DaemonStarted() = default;

runners::RunnerParts DaemonStarted::runnerParts() {
    // _makeRunners has to have run first, and the store has to be set; plugins come from
    // startChosenMode unless already in place.
    assert(store && runners && plugins && "the runners reach the board once the start has made its parts");
    return runners::RunnerParts{.store = *store, .runners = *runners, .plugins = *plugins};
}

void DaemonStarted::makeDoorAndBrowser() {
    assert(store && requests && scripts && "the door is made once the start has made its store and requests");
    // The door comes first because BrowserReach holds a reference to it. When a browserMaker is
    // set, runnerParts is called too, so the runners and plugins must also exist by then.
    door = std::make_unique<BoardDoor>(*store, requests->hub, clock, requests->chosenBoard);
    if (browserMaker)
        browser = browserMaker(
            BrowserReach{.door = *door, .requests = *requests, .runners = runnerParts(), .scripts = *scripts});
}

BrowserHooks DaemonStarted::browserHooks() const { return browser ? browser->hooks() : BrowserHooks{}; }

void detail::_makeRunners(DaemonStarted& started, const DaemonOptions& options,
                          std::function<bool()> boardLendsClaudeToken) {
    // One per engine: a later start in the same engine keeps what the machines reported.
    if (!started.readiness)
        started.readiness = std::make_shared<readiness::MachineReadiness>(
            readiness::ReadinessProbes::withDefaults(std::move(boardLendsClaudeToken)));
    else if (boardLendsClaudeToken)
        started.readiness->probes() = readiness::ReadinessProbes::withDefaults(std::move(boardLendsClaudeToken));
    // Runners already in place are kept along with the limits they were made with. The hook shares
    // ownership of the readiness part, so it stays valid for as long as the hook does, and it asks
    // anew at each call.
    if (!started.runners)
        started.runners = std::make_shared<runners::Runners>(
            runners::RunnerHooks{.claudeSignedInHere = [readiness = started.readiness] {
                return readiness->claudeSignedInHere();
            }},
            options.chatTurnLimits);
}

DaemonOptions readOptions(const std::vector<std::string>& arguments) {
    DaemonOptions options;
    // Variables are read first and arguments afterwards, so an argument replaces the variable's
    // value; the allow list is the exception, where arguments add to it.
    const auto environment = platform::environment();
    auto variable = [&environment](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };

    options.dataDir = variable("VELKA_DATA").value_or("");
    // A port variable that is not a whole number falls back to the default, whereas an unreadable
    // --port below leaves the port as it stood.
    if (auto port = variable("VELKA_PORT")) options.port = wholeFromText(*port).value_or(kDefaultPort);
    // An empty host would bind every interface: it counts as not given.
    if (auto host = variable("VELKA_HOST"); host && !host->empty()) options.host = *host;
    options.boardToJoin = variable("VELKA_BOARD").value_or("");
    options.relayAddress = variable("VELKA_RELAY").value_or("");
    options.relaySecret = variable("VELKA_RELAY_TOKEN").value_or("");
    options.machineToken = variable("VELKA_MACHINE_TOKEN").value_or("");
    if (auto allow = variable("VELKA_ALLOW")) options.allowedMachines = splitAllowList(*allow);

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string_view name = argument;
        std::optional<std::string> value;
        const OptionForm* form = nullptr;
        for (const auto& candidate : kOptionForms) {
            if (argument == candidate.name) {
                form = &candidate;
                break;
            }
            // The "=" check keeps options with a common beginning apart: "--relay-token=x" starts
            // with "--relay", but the next character is "-", so that row is passed over.
            if (candidate.takes == Takes::value && argument.size() > candidate.name.size() &&
                startsWith(argument, candidate.name) && argument[candidate.name.size()] == '=') {
                form = &candidate;
                // "--host=" gives an empty value that still counts as present, so the following
                // argument is not taken in its place.
                value = argument.substr(candidate.name.size() + 1);
                break;
            }
        }
        if (!form) continue;  // not ours: ignored without a message
        // For "--port=80" the argument still carries its value, so the branches below compare the
        // table's name, "--port".
        name = form->name;
        // Advancing the index here keeps the value from being read as an option itself. An option
        // that ends the line without a value gets empty text.
        if (form->takes != Takes::nothing && !value && i + 1 < arguments.size()) value = arguments[++i];
        const std::string given = value.value_or("");

        if (name == "--help" || name == "-h") {
            log(kUsage);
            // Leaves at once: later arguments are not read and the options are not checked, so
            // help works without a data folder.
            detail::_leave(StartEnding::done);
        } else if (name == "--data" || name == "-d") {
            options.dataDir = given;
        } else if (name == "--check") {
            options.checkOnly = true;
        } else if (name == "--port") {
            if (auto port = wholeFromText(given)) options.port = *port;
        } else if (name == "--host") {
            // A missing or empty value leaves the host as it was.
            if (!given.empty()) options.host = given;
        } else if (name == "--allow") {
            // Each use adds one id as given, without splitting at commas.
            options.allowedMachines.push_back(given);
        } else if (name == "--client" || name == "-c") {
            options.boardToJoin = given;
        } else if (name == "--relay") {
            options.relayAddress = given;
        } else if (name == "--relay-token") {
            options.relaySecret = given;
        } else if (name == "--token") {
            options.machineToken = given;
        } else if (name == "--scripts-plugin") {
            options.scriptsShim = true;
        }
    }

    // Checked only after both sources are read, so one can complete the other, such as VELKA_RELAY
    // with --relay-token.
    return checkOptions(std::move(options));
}

DaemonOptions checkOptions(DaemonOptions options) {
    // Any one of the three is enough, since each selects a mode in startChosenMode.
    if (options.dataDir.empty() && options.boardToJoin.empty() && !options.scriptsShim) {
        warn(kNoDataDirectory);
        detail::_leave(StartEnding::badOptions, std::string(kNoDataDirectory));
    }
    if (!options.relayAddress.empty() && options.relaySecret.empty()) {
        warn(kRelayNeedsSecret);
        detail::_leave(StartEnding::badOptions, std::string(kRelayNeedsSecret));
    }

    // An empty folder stays empty, because that is how "none given" is told.
    if (!options.dataDir.empty()) options.dataDir = absoluteFolder(options.dataDir);
    std::erase_if(options.allowedMachines, [](const std::string& id) { return id.empty(); });
    options.machineToken = trimJs(options.machineToken);
    return options;
}

// Taking the pointer by value keeps the parts alive while the coroutine is suspended. Handles to
// be closed are moved out of their fields before the wait, so a second call meanwhile finds them
// empty.
asio::awaitable<void> stopDaemon(std::shared_ptr<DaemonStarted> given) {
    auto& started = *given;
    // The scripts this process started (the scripts shim's calls) end with it, also when a
    // stop signal ends the process before the shim's own watch of the signal is served.
    if (started.scripts) started.scripts->runner.killAll();
    if (started.stopWorker) {
        // A moved-from std::function has an unspecified state, so the field is cleared explicitly
        // before the call.
        auto stop = std::move(started.stopWorker);
        started.stopWorker = nullptr;
        stop();
    }
    if (started.held) {
        // Runs and scheduled work are stopped before the first wait below, while the store and
        // writer are still in place.
        started.held->runLoop.stopRunner();
        started.held->scheduler.stop();
    }
    if (started.tunnel) {
        auto tunnel = std::move(started.tunnel);
        started.tunnel.reset();
        co_await tunnel->close();
    }
    if (started.server) {
        auto server = std::move(started.server);
        started.server.reset();
        co_await server->close();
    }
    // No request reaches the plug-ins now: their children end before the engine does.
    if (started.plugins) started.plugins->shutdown();
    // After the server, so every request it answered finds its files written; what was
    // committed is carried out before the threads are joined.
    if (started.writer) {
        auto writer = std::move(started.writer);
        started.writer.reset();
        writer->stop();
    }
    if (started.boardClient) {
        auto board = std::move(started.boardClient);
        started.boardClient.reset();
        co_await board->close();
    }
    // Comes after the writer has stopped, so the folder is not given up while its files are being
    // written. The serving note is withdrawn while the lock is still held, since another process
    // may own the folder once it is released. lockHeld requires a store.
    if (started.lockHeld) {
        noteServing(started.store->dataRoot(), std::nullopt);
        releaseDataDirectory(started.store->dataRoot());
        started.lockHeld = false;
    }
    co_return;
}

namespace {

asio::awaitable<void> startChosenMode(DaemonOptions options, std::shared_ptr<DaemonStarted> started) {
    // The relay's secret and the board's join key are this engine's alone: no child it
    // starts (the coding command lines run with every permission) inherits them.
    platform::forgetVariables({"VELKA_RELAY_TOKEN", "VELKA_MACHINE_TOKEN"}, {options.relaySecret, options.machineToken});
    // Parts from a host or an earlier start are reused; stopDaemon leaves both pointers set.
    if (!started->scripts) started->scripts = std::make_shared<EngineScripts>();
    if (!started->plugins) started->plugins = std::make_shared<plugin_client::PluginSessions>();
    // The shim takes precedence over joining, and joining over holding: "--data /srv/b --client
    // desk" joins. Serving the shim lasts until it ends, so it then leaves as done, while the
    // other two return once started.
    if (options.scriptsShim) {
        co_await serveScriptsPlugin(started->scripts);
        detail::_leave(StartEnding::done);
    } else if (!options.boardToJoin.empty()) {
        co_await detail::_joinBoard(options, started);
    } else {
        co_await detail::_holdBoard(options, started);
    }
}

// Runs a start with the options `read` gives; unless it goes on, takes down what it put up
// and then tells `end` how it ended.
asio::awaitable<void> runEngineStart(std::function<DaemonOptions()> read, std::shared_ptr<DaemonStarted> started,
                                     std::function<void(const StartEnd&)> end) {
    // The ending is stored and handled after the try block because C++ does not allow co_await
    // inside a catch handler.
    std::optional<StartEnd> ending;
    try {
        // Reading happens inside the try, so bad options and --help end the start through the same
        // path as later failures.
        DaemonOptions options = read();
        co_await startChosenMode(std::move(options), started);
    } catch (const Leave& leave) {
        ending = leave.end();
    } catch (...) {
        ending = StartEnd{StartEnding::failed, failureText(std::current_exception(), "the engine could not start.")};
    }
    // A start that goes on returns here without calling `end`; its parts stay up until the owner
    // calls stopDaemon.
    if (!ending) co_return;

    // Takedown comes before `end`, which in daemonMain calls the `exit` function and may not
    // return.
    co_await stopDaemon(started);
    // Only a failure is warned here; checkOptions has already warned of bad options.
    if (ending->ending == StartEnding::failed) warn(ending->sentence);
    end(*ending);
}

}  // namespace

asio::awaitable<void> daemonStart(DaemonOptions options, std::shared_ptr<DaemonStarted> started,
                                  std::function<void(const StartEnd&)> end) {
    // The check is deferred into the coroutine, so bad options are reported through `end` rather
    // than thrown at the caller.
    return runEngineStart([options = std::move(options)] { return checkOptions(options); }, std::move(started),
                          std::move(end));
}

asio::awaitable<void> daemonMain(std::vector<std::string> arguments, std::shared_ptr<DaemonStarted> started,
                                 std::function<void(int)> exit,
                                 std::function<void(DaemonOptions&, DaemonStarted&)> prepare) {
    // `started` is copied into the reader because the original is moved away below. `prepare` runs
    // after the options are checked, so it is skipped for --help or bad options, and what it
    // changes goes on without another check.
    auto read = [arguments = std::move(arguments), prepare = std::move(prepare), started] {
        DaemonOptions options = readOptions(arguments);
        if (prepare) prepare(options, *started);
        return options;
    };
    return runEngineStart(std::move(read), std::move(started),
                          [exit = std::move(exit)](const StartEnd& end) { exit(end.exitCode()); });
}

}  // namespace velka
