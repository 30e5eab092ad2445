#pragma once
// Runs sent to another machine: the work order "board:work", the 25-minute limit, and the
// board's side of what the worker asks while it runs ("work:secrets", "work:needs-person")
// and answers at the end ("work:done"). Only the machine a run was sent to is listened to.

#include "model/task_result.hpp"
#include "model/types.hpp"
#include "model/work.hpp"
#include "requests/session.hpp"
#include "runners/runners.hpp"
#include "running/part_ref.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velka {
class BoardDoor;
namespace handlers {
class RequestTable;
}  // namespace handlers
}  // namespace velka

namespace velka::run_loop {

class RunHost;

// A run sent to another machine and not finished yet; `finish` ends it with a result (a
// second call does nothing).
struct Remote {
    std::string machineId;
    std::string taskId;
    std::string botId;
    std::function<void(TaskResult)> finish;
};

// The runs of one run loop sent to other machines, tasks' and watches' alike, by run id.
class RemoteRuns {
public:
    explicit RemoteRuns(RunHost& host) : _host(host), _self(std::make_shared<RemoteRuns* const>(this)) {}
    RemoteRuns(const RemoteRuns&) = delete;
    RemoteRuns& operator=(const RemoteRuns&) = delete;

    // A hold on these runs for what calls back after a run has moved on.
    PartRef<RemoteRuns> ref() const { return PartRef<RemoteRuns>(_self); }
    // The board the runs read and change, and what the runners reach of the engine.
    BoardDoor& door();
    runners::RunnerParts runnerParts();

    // Run id to a run sent to another machine.
    std::map<std::string, Remote> sent;

    // Publishes the work order "board:work" for the machine and gives the result it answers
    // with "work:done", or the sentence of whatever ended the run first (25 minutes without an
    // answer, the machine going offline, a stop). Completes exactly once.
    boost::asio::awaitable<TaskResult> elsewhere(std::string machineId, Bot bot, Task task, std::string instruction);
    // How long a machine has to answer a work order (25 minutes; tests shorten it).
    std::chrono::milliseconds& workLimit() { return _workLimitMs; }
    // The run sent under that id, when the session is the machine it was sent to; a session
    // of another machine is refused with a warning naming both.
    const Remote* sentTo(const std::string& runId, const Session& session) const;

private:
    RunHost& _host;
    std::chrono::milliseconds _workLimitMs{std::chrono::seconds(1500)};
    // What every `PartRef` of these runs points through; gone with them.
    std::shared_ptr<RemoteRuns* const> _self;
};

// The bot as the worker needs it: its role, runner, command line, the task's model (else the
// bot's) and the brief it works under.
WorkerBot _workerBot(const runners::RunnerParts& parts, const Task& task, const Bot& bot);
// The vault references a run sent elsewhere may borrow: the board's plug-ins' and scripts'
// references ("mcp." and "script." only) and, for a bot that runs Claude Code, its sign-in.
std::vector<std::string> _lendableFor(BoardDoor& door, const Remote& run);

// Registers "work:done" and "work:secrets"; and "work:needs-person". Each reaches the runs
// only while they last.
void _registerWorkRequests(handlers::RequestTable& table, PartRef<RemoteRuns> runs);
void _registerNeedsPerson(handlers::RequestTable& table, PartRef<RemoteRuns> runs);

}  // namespace velka::run_loop
