#pragma once
// The state of one started worker and the pieces its runs, chat turns, installs and watches
// share. Only the worker's own files include this.

#include "client/board_client.hpp"
#include "protocol/hub.hpp"
#include "running/remote_chat.hpp"
#include "store/board_store.hpp"
#include "worker/worker.hpp"
#include "worker/worker_loans.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velka::worker {

struct WorkerState {
    WorkerState(boost::asio::any_io_executor executor, runners::RunnerParts parts, Hub& hub, ScriptPython& python,
                WorkerSeams seams, WorkerTimings timings)
        : executor(executor),
          parts(parts),
          hub(hub),
          python(python),
          seams(std::move(seams)),
          timings(timings),
          loans(parts.store.vault()),
          first(executor),
          periodic(executor) {}

    boost::asio::any_io_executor executor;
    // This machine's copy of the board and its runners, the hub its engine announces on, and
    // the preparation of the scripts' Python: the start's, which outlive the worker's work.
    runners::RunnerParts parts;
    Hub& hub;
    ScriptPython& python;
    WorkerSeams seams;
    WorkerTimings timings;
    // The secrets each piece of work in progress was lent.
    worker_loans::Loans loans;
    // This copy's file hashes, remembered from one pull or push to the next.
    std::shared_ptr<mirror::HashCache> hashes = std::make_shared<mirror::HashCache>();
    std::shared_ptr<BoardClient> board;
    std::string machine;
    // Run id to task id, in the order the runs started.
    std::vector<std::pair<std::string, std::string>> running;
    // Run id to the watch's handle and its task id.
    std::map<std::string, std::pair<WatchHandle, std::string>> watches;
    // Watches received and not yet ended, in order of arrival.
    std::vector<std::string> watchRunIds;
    // Ended in order by the stop function.
    std::vector<std::function<void()>> ends;
    boost::asio::steady_timer first;
    boost::asio::steady_timer periodic;
    // The report pending after the last reconnection; a new reconnection replaces it.
    std::shared_ptr<boost::asio::steady_timer> reconnect;
    bool stopped = false;
};

// Runs the work on the worker's loop; a failure that escapes it is warned with `what`.
void spawn(const std::shared_ptr<WorkerState>& state, std::string what, boost::asio::awaitable<void> work);
// The board's answer to one request.
boost::asio::awaitable<Json> ask(std::shared_ptr<WorkerState> state, std::string op, Json args);
// One request whose answer and failure do not matter.
boost::asio::awaitable<void> askIgnoring(std::shared_ptr<WorkerState> state, std::string op, Json args);
// Sends "work:done" without waiting; a failure is warned with the label.
void sendBack(const std::shared_ptr<WorkerState>& state, const std::string& runId, const TaskResult& result,
              const std::string& label);
// Prepares the scripts' Python; warns when it is not ready.
boost::asio::awaitable<bool> _pythonReady(std::shared_ptr<WorkerState> state);
// Brings the scopes over from the board; drops the cached board when anything changed.
boost::asio::awaitable<mirror::Pulled> _pull(std::shared_ptr<WorkerState> state, std::string folder,
                                             std::vector<mirror::Scope> scopes);
// The data folder, made ready for the store and the vault.
std::string _dataFolder(const WorkerState& state);

boost::asio::awaitable<void> runOne(std::shared_ptr<WorkerState> state, Work work);
boost::asio::awaitable<void> chatOne(std::shared_ptr<WorkerState> state, ChatWork work);
boost::asio::awaitable<void> installOne(std::shared_ptr<WorkerState> state, std::string installId, std::string tool);
boost::asio::awaitable<void> watchOne(std::shared_ptr<WorkerState> state, Work work);

}  // namespace velka::worker
