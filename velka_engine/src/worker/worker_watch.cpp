// A page watch on the worker: the board's files around each bot turn, the watch's reports
// and messages carried to the board, an earlier watch of the same task replaced, and the end
// sent back as the watch's result.
#include "base/failure.hpp"
#include "base/log.hpp"
#include "running/bot_turns.hpp"
#include "worker/worker_state.hpp"

#include <stdexcept>

namespace velka::worker {

namespace asio = boost::asio;

namespace {

std::vector<mirror::Scope> pushed() { return {std::begin(mirror::kPushedScopes), std::end(mirror::kPushedScopes)}; }

asio::awaitable<void> sendText(std::shared_ptr<WorkerState> state, std::string op, std::string runId,
                               std::string text) {
    Json args = Json::array({runId, text});
    co_await ask(state, op, args);
}

asio::awaitable<std::map<std::string, std::string>> secretsFor(std::shared_ptr<WorkerState> state, std::string runId,
                                                               std::vector<std::string> refs) {
    Json answer;
    try {
        Json args = Json::array({runId, toJsonList(refs)});
        std::string op = "work:secrets";
        answer = co_await ask(state, op, args);
    } catch (...) {
        // The watcher gets nothing and says what it lacks.
    }
    co_return _strings(answer);
}

using Before = std::shared_ptr<std::optional<mirror::Manifest>>;

asio::awaitable<void> beforeTurn(std::shared_ptr<WorkerState> state, std::string folder, Before before) {
    try {
        const auto scopes = _scopesNow(state->seams.browser);
        co_await _pull(state, folder, scopes);
    } catch (...) {
        // The turn works on the copy already here.
    }
    *before = mirror::manifest(folder, pushed(), state->hashes.get());
}

asio::awaitable<void> afterTurn(std::shared_ptr<WorkerState> state, std::string folder, Before before) {
    if (!*before) co_return;
    try {
        auto after = mirror::manifest(folder, pushed(), state->hashes.get());
        auto board = state->board;
        auto earlier = **before;
        co_await mirror::pushChanges(*board, folder, earlier, after);
    } catch (...) {
        // What was not delivered is sent again with the next push.
    }
    before->reset();
}

// What the watcher calls back, each going to the board under the watch's run id. The
// "before" state of the watch's bot turns belongs to this watch alone.
WatchLink linkFor(const std::shared_ptr<WorkerState>& state, const std::string& runId, const std::string& folder) {
    auto before = std::make_shared<std::optional<mirror::Manifest>>();
    auto send = [state, runId](std::string op) {
        return [state, runId, op](std::string text) { return sendText(state, op, runId, std::move(text)); };
    };
    WatchLink link;
    link.onStatus = [state, runId](WatchStatus status) {
        Json args = Json::array({runId, status.toJson()});
        spawn(state, "a watch report", askIgnoring(state, "watch:report", args));
    };
    link.secrets = [state, runId](std::vector<std::string> refs) { return secretsFor(state, runId, std::move(refs)); };
    link.beforeTurn = [state, folder, before] { return beforeTurn(state, folder, before); };
    link.afterTurn = [state, folder, before] { return afterTurn(state, folder, before); };
    link.comment = send("watch:comment");
    link.post = send("watch:post");
    link.recordWork = send("watch:record");
    return link;
}

}  // namespace

TaskResult _resultOf(const WatchEnd& end) {
    if (end.error) return TaskResult::failed(*end.error);
    TaskOutcome outcome;
    outcome.kind = Kind::work;
    outcome.summary = end.summary;
    outcome.used = std::vector<ToolUse>{};
    return TaskResult::succeeded(std::move(outcome));
}

asio::awaitable<void> watchOne(std::shared_ptr<WorkerState> state, Work work) {
    const std::string runId = work.runId;
    const std::string taskId = work.taskId;
    const std::string watcher = work.watch.value_or("");

    // One watch per task: an earlier one here ends before this one starts.
    const auto earlier = state->watches;
    for (const auto& [otherRun, entry] : earlier) {
        if (entry.second != taskId) continue;
        state->watches.erase(otherRun);
        auto stop = entry.first.stop;
        if (!stop) continue;
        try {
            co_await stop();
        } catch (...) {
            // A watch that fails to stop still ends through its own end.
        }
    }
    log("[worker] watching for " + logSafe(taskId) + " (" + logSafe(watcher) + ")");

    std::optional<TaskResult> result;
    std::exception_ptr failure;
    try {
        const std::string folder = _dataFolder(*state);
        std::exception_ptr pullFailure;
        try {
            std::vector<mirror::Scope> scopes{mirror::Scope::config,     mirror::Scope::skills,
                                              mirror::Scope::plugins,    mirror::Scope::scripts,
                                              mirror::Scope::recordings, mirror::Scope::memory,
                                              mirror::Scope::workflows,  mirror::Scope::watchers};
            co_await _pull(state, folder, scopes);
        } catch (...) {
            pullFailure = std::current_exception();
        }
        if (pullFailure)
            warn("[worker] watching from the last copy — the board's files did not arrive: " + failureText(pullFailure));
        co_await _pythonReady(state);
        if (!state->seams.browser.startWatch) throw std::runtime_error("this machine has no browser to watch with");
        WatchWork order{.runId = runId, .taskId = taskId, .botId = work.botId, .watch = watcher, .bot = work.bot};
        WatchLink link = linkFor(state, runId, folder);
        auto starter = state->seams.browser.startWatch;
        WatchHandle handle = co_await starter(order, link);
        state->watches[runId] = {handle, taskId};
        // A worker stopped while this watch was starting stops it now.
        if (state->stopped && handle.stop) spawn(state, "stopping a watch", callStop(handle.stop));
        auto done = handle.done;
        WatchEnd end = co_await done();
        result = _resultOf(end);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) result = TaskResult::failed(failureSentence(failure, "the watch failed"));
    state->watches.erase(runId);
    std::erase(state->watchRunIds, runId);
    sendBack(state, runId, *result, "the watch on " + taskId);
}

}  // namespace velka::worker
