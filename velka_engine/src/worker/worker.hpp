#pragma once
// The worker: what an engine that joins a board does for it. It takes the board's work
// orders, watch orders, stops, chat turns and installs meant for this machine, works on its
// own copy of the board's files (pulled before each piece of work, its changes pushed after),
// borrows the secrets each piece of work needs, reports what this machine can run, relays a
// recording's call for the person, and answers every piece of work with its result.
//
// Everything runs on the engine's one event loop; the worker's state changes only between
// awaits.

#include "base/json.hpp"
#include "machines/mirror.hpp"
#include "model/task_result.hpp"
#include "model/work.hpp"
#include "running/readiness.hpp"
#include "running/watch_link.hpp"
#include "runners/runners.hpp"
#include "worker/worker_timings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka {

class BoardClient;
class Hub;
class ScriptPython;
class Store;
struct ChatWork;
struct ChatResult;

namespace worker {

// What the worker calls to do the work itself; an empty one is the engine's own.
struct WorkerSeams {
    // This machine's readiness.
    std::function<boost::asio::awaitable<Readiness>()> check;
    // Prepares the scripts' Python: whether it is ready, and what went wrong.
    std::function<boost::asio::awaitable<std::pair<bool, std::string>>()> python;
    // One bot's task by its runner; throws on failure.
    std::function<boost::asio::awaitable<TaskOutcome>(Work work)> runTask;
    // One chat turn; throws on failure.
    std::function<boost::asio::awaitable<ChatResult>(ChatWork work)> runChat;
    // Installs a command line or the local model server, sending each progress line.
    std::function<boost::asio::awaitable<void>(std::string tool, std::function<void(const std::string&)> say)> install;
    // What the host lent of its browser: each empty when it lent none (then a watch cannot start
    // here, no playback is stopped and no recording keeps the recordings from being pulled).
    BrowserHooks browser;
};

struct WorkerState;

// A started worker: what its start gives back to the engine that joined the board. Copies
// name the same worker.
class Worker {
public:
    explicit Worker(std::shared_ptr<WorkerState> state) : _state(std::move(state)) {}

    // Ends its subscriptions, timers and watches; safe to call twice.
    void stop();
    // The run ids of the watches received and not yet ended, as the next report names them.
    std::vector<std::string> watchRunIds() const;
    // Whether any piece of work still holds secrets it was lent.
    bool lending() const;

private:
    std::shared_ptr<WorkerState> _state;
};

// Starts the worker for the connected board, doing the work through `seams` (the engine's own
// where one is empty) and reporting on `timings`. The board client stays the joining engine's;
// the worker keeps it alive while it needs it.
Worker startWorker(boost::asio::any_io_executor executor, std::shared_ptr<BoardClient> board,
                   runners::RunnerParts parts, Hub& hub, ScriptPython& python, WorkerSeams seams = {},
                   WorkerTimings timings = {});

// ---- parts ----

// The scopes pulled before a run: config, skills, plugins, scripts, recordings, memory,
// workflows, watchers, without recordings while one is being recorded here.
std::vector<mirror::Scope> _scopesNow(const BrowserHooks& browser);
// The text entries of an object (other values left out); anything else gives none.
std::map<std::string, std::string> _strings(const Json& value);
// The vault references of this copy's plug-ins, plug-in by plug-in.
std::vector<std::string> pluginRefs(Store& store);
// The command line and model a bot runs with: its own command line, "claude-code" when it
// names none.
struct CliPick {
    std::string cli;
    std::string model;
    bool operator==(const CliPick&) const = default;
};
CliPick _cliOf(const WorkerBot& bot);
// The work's outcome as a result, or its failure worded for the person.
TaskResult _resultOf(const WatchEnd& end);

}  // namespace worker
}  // namespace velka
