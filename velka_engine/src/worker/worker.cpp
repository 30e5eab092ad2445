// The worker's start and stop, its subscriptions and timers, runs, chat turns, installs, the
// relay of a call for the person and the readiness reports.
#include "worker/worker.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "client/board_client.hpp"
#include "machines/identity.hpp"
#include "requests/handlers.hpp"
#include "runners/ai.hpp"
#include "runners/chat.hpp"
#include "runners/cli_runner.hpp"
#include "runners/ollama.hpp"
#include "runners/scripts_tools.hpp"
#include "running/bot_turns.hpp"
#include "running/board_requests.hpp"
#include "worker/installers.hpp"
#include "running/remote_chat.hpp"
#include "worker/worker_state.hpp"
#include "worker/worker_loans.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "store/board_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace velka::worker {

namespace asio = boost::asio;

namespace {

// Added to the references asked for in both runOne and chatOne, whichever runner the bot uses.
constexpr std::string_view kClaudeToken = "cli.claude-code.token";

// Declared ahead because the two timer coroutines below call it before its definition.
asio::awaitable<void> report(std::shared_ptr<WorkerState> state);

// A report whenever the timer fires, then again each period, until the worker stops.
asio::awaitable<void> reportEvery(std::shared_ptr<WorkerState> state) {
    while (!state->stopped) {
        // The timer is set again only once the previous report has finished, so this loop's own
        // reports do not overlap and a slow check lengthens the gap between them.
        state->periodic.expires_after(state->timings.periodic);
        // With as_tuple a cancelled wait comes back as an error value instead of an exception, so
        // Worker::stop ends this loop quietly.
        auto [error] = co_await state->periodic.async_wait(asio::as_tuple(asio::use_awaitable));
        // The flag is tested as well as the error because a cancel does not reach a wait that has
        // already expired and is queued to resume.
        if (error || state->stopped) co_return;
        co_await report(state);
    }
}

// The timer comes as a shared pointer so that it lives as long as the wait on it, even after
// onConnection has put a newer timer in `state->reconnect`.
asio::awaitable<void> reportAfter(std::shared_ptr<WorkerState> state, std::shared_ptr<asio::steady_timer> timer,
                                  std::chrono::milliseconds delay) {
    timer->expires_after(delay);
    auto [error] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (error || state->stopped) co_return;
    co_await report(state);
}

asio::awaitable<void> report(std::shared_ptr<WorkerState> state) {
    try {
        // The joining start gives the check; without one there is nothing to report.
        if (!state->seams.check) co_return;
        Readiness here = co_await state->seams.check();
        // The watch ids are read after the check has returned, so a watch that arrived while the
        // check was running is named in this report too.
        Json args = Json::array({here.toJson(), toJsonList(state->watchRunIds)});
        std::string op = "machine:report";
        co_await state->board->invoke(op, args);
    } catch (...) {
        // A report that cannot be made or sent is simply not made; the next one follows.
    }
}

// After a reconnection: a report now and another once the link has settled.
void onConnection(const std::shared_ptr<WorkerState>& state, const Json& payload) {
    if (!payload.is_object() || textOr(payload, "state") != "connected") return;
    spawn(state, "a readiness report", report(state));
    // A fresh timer, so the report pending from an earlier reconnection cannot fire as well.
    if (state->reconnect) state->reconnect->cancel();
    auto timer = std::make_shared<asio::steady_timer>(state->executor);
    state->reconnect = timer;
    spawn(state, "a readiness report", reportAfter(state, timer, state->timings.afterReconnect));
}

// The call is not matched to one run: the same message goes out once for each entry in `running`,
// so two runs in progress give two calls. With no run in progress nothing is sent.
void onNeedsPerson(const std::shared_ptr<WorkerState>& state, const Json& payload) {
    if (state->running.empty()) return;
    std::string message;
    if (payload.is_object())
        if (auto text = optText(payload, "message")) message = *text;
    for (const auto& [runId, taskId] : state->running) {
        Json args = Json::array({runId, "On " + state->machine + ": " + message});
        spawn(state, "a call for the person", askIgnoring(state, "work:needs-person", args));
    }
}

// Handles both work topics. An order that cannot be read, or that names another machine, is
// dropped without an answer; a stop is looked up first among the watches and then among the runs;
// any other order becomes a watch or a run in its own coroutine.
void onWork(const std::shared_ptr<WorkerState>& state, const std::string& topic, const Json& payload) {
    std::optional<Work> work;
    try {
        work = Work::fromJson(payload);
    } catch (const std::exception&) {
        return;
    }
    if (!work || work->machineId != state->machine) return;
    if (topic == "board:work-stop") {
        if (auto found = state->watches.find(work->runId); found != state->watches.end()) {
            log("[worker] stopping the watch on " + logSafe(work->taskId) + " — the board asked");
            // The callback is copied out of the map entry, so the spawned stop does not depend on
            // that entry staying in `watches`.
            auto stop = found->second.first.stop;
            if (stop) spawn(state, "stopping a watch", callStop(stop));
            return;
        }
        // A stop for a run that is not in progress here, for example one that has just ended, must
        // go no further: stopping playback is not tied to a run id and would hit whatever is
        // playing now.
        const bool running = std::any_of(state->running.begin(), state->running.end(),
                                         [&](const auto& entry) { return entry.first == work->runId; });
        if (!running) return;
        log("[worker] stopping " + logSafe(work->taskId) + " — the board asked");
        if (state->seams.browser.stopPlayback) state->seams.browser.stopPlayback();
        // Runs are listed by run id but stopped by task id, the id runOne hands to the
        // command-line runner. The entry stays in `running`; runOne takes it out when its runner
        // returns or throws, and then sends the result as usual.
        cli_runner::stopRuns(state->parts, work->taskId);
        return;
    }
    if (topic != "board:work") return;
    if (work->watch) {
        // The id is noted before the work is moved into the coroutine, which leaves `work`
        // unusable here, and a report made from now on names the watch.
        state->watchRunIds.push_back(work->runId);
        spawn(state, "a watch", watchOne(state, std::move(*work)));
        return;
    }
    spawn(state, "a run", runOne(state, std::move(*work)));
}

void onChatWork(const std::shared_ptr<WorkerState>& state, const Json& payload) {
    // The machine is checked on the raw payload first, so an unreadable turn meant for another
    // machine causes no warning here.
    if (!payload.is_object() || textOr(payload, "machineId") != state->machine) return;
    std::optional<ChatWork> work;
    try {
        work = ChatWork::fromJson(payload);
    } catch (const std::exception& e) {
        warn(std::string("[worker] a chat turn arrived that could not be read: ") + e.what());
        return;
    }
    if (work->machineId != state->machine) return;
    log("[worker] answering " + logSafe(work->context.bot.name) + "'s chat for the board");
    spawn(state, "a chat turn", chatOne(state, std::move(*work)));
}

void onInstall(const std::shared_ptr<WorkerState>& state, const Json& payload) {
    if (!payload.is_object() || textOr(payload, "machineId") != state->machine) return;
    const std::string installId = textOr(payload, "installId");
    // Progress lines and the final answer are all addressed by this id, so an order without one
    // could not be answered and is dropped.
    if (installId.empty()) return;
    spawn(state, "an install", installOne(state, installId, textOr(payload, "ai")));
}

}  // namespace

// ---- shared with the other pieces of the worker ----

void spawn(const std::shared_ptr<WorkerState>& state, std::string what, asio::awaitable<void> work) {
    // The coroutine runs detached. Its completion handler receives whatever it threw and turns it
    // into a warning, so one failed piece of work does not disturb the others. Coroutines passed
    // here should take their arguments by value, since the caller does not wait for them.
    asio::co_spawn(state->executor, std::move(work), [what = std::move(what)](std::exception_ptr failure) {
        if (failure) warn("[worker] " + what + " failed: " + failureText(failure));
    });
}

// Sends one request and lets a failure reach the caller. The operation and arguments are taken by
// value so that they live in this coroutine while the request is pending.
asio::awaitable<Json> ask(std::shared_ptr<WorkerState> state, std::string op, Json args) {
    // The local copy keeps the client alive for the whole of the wait.
    auto board = state->board;
    Json answer = co_await board->invoke(op, args);
    co_return answer;
}

// Like ask, for messages whose loss is acceptable: a call for the person, an install's progress
// line or the notice that an install failed.
asio::awaitable<void> askIgnoring(std::shared_ptr<WorkerState> state, std::string op, Json args) {
    try {
        auto board = state->board;
        co_await board->invoke(op, args);
    } catch (...) {
        // The board's answer to these is not needed; a failure changes nothing here.
    }
}

// Uses the host's check when one was given, otherwise the engine's own on this data folder. An
// environment that is not ready gives a warning and false, not an exception, so the caller decides
// whether to go on.
asio::awaitable<bool> _pythonReady(std::shared_ptr<WorkerState> state) {
    std::pair<bool, std::string> ready;
    if (state->seams.python) {
        ready = co_await state->seams.python();
    } else {
        const EnvironmentCheck check = co_await state->python.ensure(state->parts.store.dataRoot());
        ready = {check.ok, check.message};
    }
    if (!ready.first) warn("[worker] the scripts' Python is not ready: " + ready.second);
    co_return ready.first;
}

asio::awaitable<mirror::Pulled> _pull(std::shared_ptr<WorkerState> state, std::string folder,
                                      std::vector<mirror::Scope> scopes) {
    auto board = state->board;
    const mirror::Pulled pulled = co_await mirror::pull(*board, folder, scopes, state->hashes);
    // The store is invalidated only when the pull changed something on disk; with 0 fetched and 0
    // removed that step is skipped.
    if (pulled.fetched > 0 || pulled.removed > 0) board_api::invalidate(state->parts.store);
    co_return pulled;
}

std::string _dataFolder(const WorkerState& state) {
    // The store is made ready before its path is handed out, so callers get the folder from here
    // and do not read dataRoot themselves.
    persistence::ready(state.parts.store);
    return state.parts.store.dataRoot();
}

namespace {

// The result with sentences added at the end of its summary, or of its error.
TaskResult withNotes(const TaskResult& result, const std::vector<std::string>& notes) {
    std::string added;
    // Each note brings its own line break and full stop, and one more break goes in front of them
    // all: the summary "Done" with the notes "a" and "b" becomes "Done", an empty line, "a." and
    // "b.".
    for (const auto& note : notes) added += "\n" + note + ".";
    if (result.outcome) return TaskResult::succeeded(result.outcome->copyWith({.summary = result.outcome->summary + "\n" + added}));
    return TaskResult::failed(result.error.value_or("failed") + "\n" + added);
}

// Delivers a run's result once; a failure is logged under `label` and not tried again.
asio::awaitable<void> sendResult(std::shared_ptr<WorkerState> state, std::string runId, Json result, std::string label) {
    std::exception_ptr failure;
    try {
        Json args = Json::array({runId, result});
        std::string op = "work:done";
        co_await ask(state, op, args);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) warn("[worker] could not report " + logSafe(label) + ": " + failureText(failure));
}

asio::awaitable<void> prepare(std::shared_ptr<WorkerState> state) {
    try {
        const std::string folder = _dataFolder(*state);
        std::vector<mirror::Scope> scopes{mirror::Scope::plugins};
        co_await _pull(state, folder, scopes);
    } catch (...) {
        // The plug-ins come again before the first piece of work.
    }
    const bool ready = co_await _pythonReady(state);
    // The report spawned at the start does not wait for this preparation, so a further one goes
    // out when Python has turned out ready.
    if (ready && !state->stopped) co_await report(state);
}

}  // namespace

void sendBack(const std::shared_ptr<WorkerState>& state, const std::string& runId, const TaskResult& result,
              const std::string& label) {
    // The result is turned into JSON before the coroutine starts, so the references passed in need
    // not outlive this call.
    spawn(state, "a result", sendResult(state, runId, result.toJson(), label));
}

// ---- one run ----

asio::awaitable<void> runOne(std::shared_ptr<WorkerState> state, Work work) {
    log("[worker] running " + logSafe(work.taskId) + " for the board");
    // From here until the entry is erased below, the run can be stopped by onWork, receives calls
    // for the person, and makes chatOne treat the machine as busy. Failures in between are caught
    // so that the erasing and the return of the loan are reached.
    state->running.emplace_back(work.runId, work.taskId);
    // The prefix keeps a run's loan apart from a chat turn's, which uses "chat ", should the two
    // ever carry the same id.
    const std::string loanKey = "run " + work.runId;
    std::optional<TaskResult> result;
    // Stays empty when the run fails before the manifest is taken; nothing is then pushed back.
    std::optional<mirror::Manifest> before;
    std::string folder;
    std::exception_ptr failure;
    try {
        folder = _dataFolder(*state);
        // A failed pull is caught on its own so that the run still goes ahead with the files
        // already here.
        std::exception_ptr pullFailure;
        try {
            const auto scopes = _scopesNow(state->seams.browser);
            co_await _pull(state, folder, scopes);
        } catch (...) {
            pullFailure = std::current_exception();
        }
        if (pullFailure)
            warn("[worker] working from the last copy — the board's files did not arrive: " + failureText(pullFailure));
        // Taken after the pull and before the runner starts, so the comparison at the end shows
        // what changed during the run and does not count the files that were just pulled.
        before = mirror::manifest(folder, {std::begin(mirror::kPushedScopes), std::end(mirror::kPushedScopes)},
                                  state->hashes.get());
        // The answer is not used: a run goes on without the scripts' Python, and _pythonReady has
        // already logged the reason.
        co_await _pythonReady(state);

        // Read after the pull, so the references are those of the plug-ins and scripts as they
        // stand now.
        std::vector<std::string> refs = pluginRefs(state->parts.store);
        for (auto& ref : scriptRefs(state->parts)) refs.push_back(std::move(ref));
        refs.emplace_back(kClaudeToken);
        Json answer;
        try {
            Json args = Json::array({work.runId, toJsonList(refs)});
            std::string op = "work:secrets";
            answer = co_await ask(state, op, args);
        } catch (...) {
            // No answer: nothing is lent, and tools that need a secret say so in the run.
        }
        // When the request failed, `answer` is still null and _strings gives an empty map; an
        // empty loan is then recorded under the key and returned like any other.
        const auto lent = _strings(answer);
        state->loans.lend(loanKey, SecretMap(lent.begin(), lent.end()));

        TaskOutcome outcome;
        // The host's own runner comes first. Otherwise the bot's runner decides: "local" and "api"
        // have their own paths, and every other name goes to a command line.
        if (state->seams.runTask) {
            outcome = co_await state->seams.runTask(work);
        } else if (work.bot.runner == "local") {
            outcome = co_await runTaskViaOllama(state->parts, work.instruction, work.botId, work.bot.role,
                                                work.bot.brief.value_or(""), work.bot.model);
        } else if (work.bot.runner == "api") {
            outcome = ai::runTask(state->parts, work.instruction, work.botId, work.bot.role);
        } else {
            const CliPick pick = _cliOf(work.bot);
            cli_runner::CliChoice choice;
            choice.cli = pick.cli;
            choice.model = pick.model;
            // The task id goes along so that cli_runner::stopRuns, called by onWork with the same
            // id, can find this run.
            outcome = co_await runTaskViaCli(state->parts, work.instruction, work.botId, work.bot.role, work.bot.brief.value_or(""),
                                             choice, work.taskId);
        }
        result = TaskResult::succeeded(std::move(outcome));
    } catch (...) {
        failure = std::current_exception();
    }
    // Either the try block set the result or this line does, so `result` holds a value in
    // everything that follows.
    if (failure) result = TaskResult::failed(failureSentence(failure, "the run failed"));

    // The run leaves the list and its loan goes back before the push, which needs neither. A stop
    // that arrives during the push finds no run and is ignored.
    std::erase_if(state->running, [&](const auto& entry) { return entry.first == work.runId; });
    state->loans.giveBack(loanKey);
    if (before) {
        std::exception_ptr pushFailure;
        try {
            // The second manifest covers the same scopes as the first; pushChanges works from the
            // difference between the two.
            auto after = mirror::manifest(folder, {std::begin(mirror::kPushedScopes), std::end(mirror::kPushedScopes)},
                                          state->hashes.get());
            auto board = state->board;
            const mirror::Pushed pushed = co_await mirror::pushChanges(*board, folder, *before, after);
            // What could not travel is said with the result, so the board's work history and
            // the task's conversation tell it too.
            if (!pushed.refused.empty()) result = withNotes(*result, pushed.refused);
        } catch (...) {
            pushFailure = std::current_exception();
        }
        if (pushFailure)
            warn("[worker] could not send the run's memories and records back: " + failureText(pushFailure));
    }
    // Sent after the push, so the notes on refused files can be part of the result. A failed push
    // is only logged and does not hold the result back.
    sendBack(state, work.runId, *result, work.taskId);
}

// ---- one chat turn ----

asio::awaitable<void> chatOne(std::shared_ptr<WorkerState> state, ChatWork work) {
    const std::string loanKey = "chat " + work.runId;
    std::optional<ChatResult> result;
    std::optional<mirror::Manifest> before;
    std::string folder;
    std::exception_ptr failure;
    try {
        folder = _dataFolder(*state);
        // Worked out once and used for both decisions below, because a run may start while the
        // pull is awaited. A busy machine leaves memory out of the pull, since work in progress
        // may have written to it, and asks for no secrets of its own.
        const bool busy = !state->running.empty() || !state->watches.empty();
        std::vector<mirror::Scope> scopes{mirror::Scope::config, mirror::Scope::skills, mirror::Scope::plugins};
        if (!busy) scopes.push_back(mirror::Scope::memory);
        std::exception_ptr pullFailure;
        try {
            co_await _pull(state, folder, scopes);
        } catch (...) {
            pullFailure = std::current_exception();
        }
        if (pullFailure)
            warn("[worker] answering from the last copy — the board's files did not arrive: " + failureText(pullFailure));
        // Only memory is compared and sent back after a chat turn, even though configuration,
        // skills and plug-ins are pulled for it.
        before = mirror::manifest(folder, {mirror::Scope::memory}, state->hashes.get());
        if (!busy) {
            // Unlike a run, a chat turn does not ask for the scripts' references.
            std::vector<std::string> refs = pluginRefs(state->parts.store);
            refs.emplace_back(kClaudeToken);
            Json answer;
            try {
                Json args = Json::array({work.runId, toJsonList(refs)});
                std::string op = "chat:secrets";
                answer = co_await ask(state, op, args);
            } catch (...) {
                // No answer: nothing is lent.
            }
            const auto lent = _strings(answer);
            state->loans.lend(loanKey, SecretMap(lent.begin(), lent.end()));
        }
        // The host's function returns a whole ChatResult, while the engine's own two return an
        // outcome that is wrapped here.
        if (state->seams.runChat) {
            result = co_await state->seams.runChat(work);
        } else if (work.runner == "local") {
            ChatOutcome outcome = co_await runChatViaOllama(state->parts, work.message, work.context, work.model.value_or(""));
            result = ChatResult{.outcome = std::move(outcome)};
        } else {
            ChatOutcome outcome = co_await chat::runChat(state->parts, work.message, work.context, work.model, work.viaCli);
            result = ChatResult{.outcome = std::move(outcome)};
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed turn becomes a result with an error, so the board is still sent an answer.
    if (failure) result = ChatResult{.error = failureSentence(failure, "the chat turn failed")};

    // Only this turn's own loan goes back: a run that started meanwhile keeps its secrets.
    state->loans.giveBack(loanKey);
    // Memory is pushed before the reply is sent; if the push fails, that is logged and the reply
    // goes out all the same.
    if (before) {
        std::exception_ptr pushFailure;
        try {
            auto after = mirror::manifest(folder, {mirror::Scope::memory}, state->hashes.get());
            auto board = state->board;
            co_await mirror::pushChanges(*board, folder, *before, after);
        } catch (...) {
            pushFailure = std::current_exception();
        }
        if (pushFailure) warn("[worker] could not send the chat's memories back: " + failureText(pushFailure));
    }
    std::exception_ptr sendFailure;
    try {
        Json args = Json::array({work.runId, result->toJson()});
        std::string op = "chat:done";
        co_await ask(state, op, args);
    } catch (...) {
        sendFailure = std::current_exception();
    }
    if (sendFailure) warn("[worker] could not send the chat reply back: " + failureText(sendFailure));
}

// ---- one install ----

asio::awaitable<void> installOne(std::shared_ptr<WorkerState> state, std::string installId, std::string tool) {
    log("[worker] installing " + logSafe(tool) + " — the board asked");
    // Each line goes out in its own coroutine, so the installer does not wait for the board and a
    // lost line does not stop the install. The state and id are captured by value because the
    // callback is handed on to the installer.
    auto say = [state, installId](const std::string& line) {
        Json args = Json::array({installId, line});
        spawn(state, "an install's progress", askIgnoring(state, "install:progress", args));
    };
    // The failure is kept and dealt with after the handler, because C++ does not allow co_await
    // inside a catch block.
    std::exception_ptr failure;
    try {
        if (state->seams.install) co_await state->seams.install(tool, say);
        else co_await installers::runInstall(tool, say);
        Json args = Json::array({installId, true, ""});
        std::string op = "install:done";
        co_await ask(state, op, args);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string text = failureText(failure, "the install failed");
        log("[worker] installing " + logSafe(tool) + " did not finish: " + logSafe(text));
        Json args = Json::array({installId, false, withoutKind(text)});
        std::string op = "install:done";
        co_await askIgnoring(state, op, args);
    }
    // Made after success and failure alike, so the board hears what this machine can run now
    // without waiting for the periodic report.
    co_await report(state);
}

// ---- start and stop ----

Worker startWorker(asio::any_io_executor executor, std::shared_ptr<BoardClient> board, runners::RunnerParts parts,
                   Hub& hub, ScriptPython& python, WorkerSeams seams, WorkerTimings timings) {
    auto state = std::make_shared<WorkerState>(executor, parts, hub, python, std::move(seams), timings);
    state->board = std::move(board);
    state->machine = machineId();
    // The subscriptions below are kept in `state->ends`, so callbacks that owned the state would
    // keep it alive in a circle. They hold this weak pointer, lock it for each event, and drop
    // events that come after the stop.
    std::weak_ptr<WorkerState> weak = state;

    state->ends.push_back(state->board->subscribe({"board:work", "board:work-stop"},
                                                  [weak](const std::string& topic, const Json& payload) {
                                                      if (auto s = weak.lock(); s && !s->stopped) onWork(s, topic, payload);
                                                  }));
    // This call comes from the engine's own hub, not from the board. The subscription is held in a
    // local until `ends` is filled below, so that the order of ending can differ from the order of
    // subscribing.
    Unsubscribe needsPerson = state->hub.subscribe({std::string(kNeedsPersonTopic)}, [weak](const Event& event) {
        if (auto s = weak.lock(); s && !s->stopped) onNeedsPerson(s, event.payload);
    });
    EndSubscription chats = state->board->subscribe({"board:chat-work"}, [weak](const std::string&, const Json& payload) {
        if (auto s = weak.lock(); s && !s->stopped) onChatWork(s, payload);
    });
    spawn(state, "a readiness report", report(state));
    EndSubscription installs = state->board->subscribe({"board:install"}, [weak](const std::string&, const Json& payload) {
        if (auto s = weak.lock(); s && !s->stopped) onInstall(s, payload);
    });
    // Ended in the order they are kept: work, installs, the call for the person, chats, the link.
    state->ends.push_back(std::move(installs));
    state->ends.push_back(std::move(needsPerson));
    state->ends.push_back(std::move(chats));

    spawn(state, "the worker's preparation", prepare(state));

    // The timer is a member of the state, so this pointer shares ownership of the state while
    // pointing at `first`; the state cannot go away while the wait is pending.
    spawn(state, "a readiness report",
          reportAfter(state, std::shared_ptr<asio::steady_timer>(state, &state->first), state->timings.firstReport));
    // Its first report comes a full period from now; until then the one spawned above and the one
    // on `firstReport` serve.
    spawn(state, "the readiness reports", reportEvery(state));
    state->ends.push_back(state->hub.subscribe({"board:connection"}, [weak](const Event& event) {
        if (auto s = weak.lock(); s && !s->stopped) onConnection(s, event.payload);
    }));

    return Worker(state);
}

void Worker::stop() {
    // A copy of the pointer keeps the state alive through this function, whatever the callbacks
    // below let go of.
    auto state = _state;
    if (state->stopped) return;
    // Set before anything is ended or cancelled, so that callbacks and timer waits resuming
    // afterwards see it and return. Runs and chat turns in progress are not cut short here: they
    // finish, return their loans and send their results.
    state->stopped = true;
    for (auto& end : state->ends)
        if (end) end();
    state->ends.clear();
    state->first.cancel();
    if (state->reconnect) state->reconnect->cancel();
    state->periodic.cancel();
    // A copy is walked so that a stop which changes `watches` cannot upset the loop.
    const auto watches = state->watches;
    for (const auto& [runId, entry] : watches)
        if (entry.first.stop) spawn(state, "stopping a watch", callStop(entry.first.stop));
}

std::vector<std::string> Worker::watchRunIds() const { return _state->watchRunIds; }

// A loan counts even when it holds no secrets, as after a request for them that failed.
bool Worker::lending() const { return _state->loans.any(); }

// ---- parts ----

std::vector<mirror::Scope> _scopesNow(const BrowserHooks& browser) {
    using mirror::Scope;
    // The full list is built first and recordings are then taken out if the hook is set and says
    // one is being made; without a hook the list stays whole.
    std::vector<Scope> scopes{Scope::config,  Scope::skills,    Scope::plugins, Scope::scripts,
                              Scope::recordings, Scope::memory, Scope::workflows, Scope::watchers};
    if (browser.recordingHere && browser.recordingHere()) std::erase(scopes, Scope::recordings);
    return scopes;
}

// For example {"a": "x", "b": 3} gives only "a". Null, which is what a failed request for secrets
// leaves behind, gives an empty map.
std::map<std::string, std::string> _strings(const Json& value) {
    std::map<std::string, std::string> out;
    if (!value.is_object()) return out;
    for (const auto& [key, item] : value.items())
        if (item.is_string()) out[key] = item.get<std::string>();
    return out;
}

CliPick _cliOf(const WorkerBot& bot) {
    // Only the command line has a fallback; the model is passed on as it stands. An empty `cli`
    // with the model "m" gives "claude-code" and "m".
    return CliPick{.cli = bot.cli.empty() ? std::string("claude-code") : bot.cli, .model = bot.model};
}

// Reads this machine's copy, so runOne and chatOne call it after their pull.
std::vector<std::string> pluginRefs(Store& store) { return board_api::pluginSecretRefs(store); }

}  // namespace velka::worker
