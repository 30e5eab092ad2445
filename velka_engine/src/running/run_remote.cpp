/*
 * Sends a run to another machine and brings its answer back. Each run gets a fresh id, an entry in
 * `sent` and a published work order; the sending coroutine then sleeps until the entry's `finish`
 * is called. What the worker asks or answers names the run id, and is acted on when `sent` holds
 * that id for the machine of the asking session. The worker's answer and the time limit both end a
 * run through `finish`, so whichever comes first decides the result. Once the entry is gone, later
 * requests under that id get nothing.
 */
#include "running/run_remote.hpp"

#include "running/run_task.hpp"

#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "requests/handlers.hpp"
#include "running/bot_turns.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "scripts/scripts_exec.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

// The "cli:set-token" request stores the sign-in under this same text, so the two must change
// together.
constexpr std::string_view kClaudeToken = "cli.claude-code.token";

// A run waiting for its worker; the waiting coroutine owns it.
struct Pending {
    // Both timers run on the executor of the coroutine that waits.
    explicit Pending(asio::any_io_executor executor) : wake(executor), limit(executor) {}
    // Cancelled when the result is in.
    asio::steady_timer wake;
    // Ends the run as failed when it expires. Once a result is in it is cancelled, and its handler
    // then sees an error and leaves the run alone.
    asio::steady_timer limit;
    // Empty until the first `finish`; once it is set, later calls change nothing.
    std::optional<TaskResult> result;
};

// Matches from the start and needs the dot: "script.mail.key" passes, "scripts.key" and
// "cli.claude-code.token" do not.
const Regex& lendablePattern() {
    static const Regex pattern = Regex::constant("^(mcp|script)\\.");
    return pattern;
}


// Built outside the coroutine, whose frame g++ 12 cannot be trusted with a temporary record.
void publishWork(const runners::RunnerParts& parts, Hub& hub, const std::string& runId, const std::string& machine,
                 const Task& task, const Bot& bot, const std::string& instruction) {
    // `watch` is left empty because this order carries a task's run, and the instruction is the
    // brief as the board's machine wrote it.
    const Work work{.runId = runId,
                    .machineId = machine,
                    .taskId = task.id,
                    .botId = bot.id,
                    .instruction = instruction,
                    .bot = _workerBot(parts, task, bot),
                    .watch = std::nullopt};
    hub.publish("board:work", work.toJson());
}

// Makes the `finish` of a sent run. It holds the waiting state weakly because the coroutine owns
// it: when that coroutine has gone, a late call only clears the entry.
std::function<void(TaskResult)> finisher(PartRef<RemoteRuns> runs, std::weak_ptr<Pending> weak, std::string runId) {
    return [runs = std::move(runs), weak = std::move(weak), runId = std::move(runId)](TaskResult result) {
        // This destroys the function stored in the entry, so callers copy `finish` out of the
        // entry and call the copy.
        if (RemoteRuns* alive = runs.get()) alive->sent.erase(runId);
        auto state = weak.lock();
        if (!state || state->result) return;
        // The result goes in before the timers are cancelled, because the waiter looks for it when
        // it wakes.
        state->result = std::move(result);
        state->limit.cancel();
        state->wake.cancel();
    };
}

// An absent argument becomes a null value, which leaves `TaskResult::fromJson` to decide whether
// the answer reads.
Json secondArg(const Json& args) { return handlers::arg(args, 1, handlers::ArgKind::notNull).value_or(Json()); }

}  // namespace

WorkerBot _workerBot(const runners::RunnerParts& parts, const Task& task, const Bot& bot) {
    WorkerBot out;
    out.role = bot.role;
    out.runner = std::string(nameOf(bot.runner));
    out.cli = bot.cli;
    // An empty model text on the task counts as no choice, so the bot's model is used.
    out.model = task.model && !task.model->empty() ? *task.model : bot.model;
    out.brief = bot_turns::briefFor(parts, bot.id);
    return out;
}

// The parameters are taken by value because the coroutine runs on after its caller's own objects
// may have changed or gone.
asio::awaitable<TaskResult> RemoteRuns::elsewhere(std::string machine, Bot bot, Task task, std::string instruction) {
    const std::string runId = _host.door().freshId("r");
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    // A timer that never expires by itself serves as the wake-up signal: cancelling it ends the
    // wait.
    pending->wake.expires_at(asio::steady_timer::time_point::max());
    pending->limit.expires_after(workLimit());
    // The handler keeps the run id, not the entry, and looks it up again when it fires, since the
    // run may have ended by then.
    pending->limit.async_wait([self = ref(), runId, machine](const boost::system::error_code& error) {
        RemoteRuns* runs = self.get();
        if (error || !runs) return;
        const auto& remote = runs->sent;
        const auto found = remote.find(runId);
        if (found == remote.end() || !found->second.finish) return;
        // Copied first, because calling it erases the entry that holds the original.
        const auto finish = found->second.finish;
        finish(TaskResult::failed(machine + " did not finish it within 25 minutes"));
    });
    // The entry goes in before the order goes out, so an answer that comes at once finds its run.
    sent[runId] =
        Remote{.machineId = machine, .taskId = task.id, .botId = bot.id, .finish = finisher(ref(), pending, runId)};
    // Nothing else goes to the worker: it fetches the files and asks for the secrets itself.
    publishWork(_host.runnerParts(), _host.door().hub(), runId, machine, task, bot, instruction);

    // The result is checked before waiting: a cancel that came before the wait began would wake
    // nobody. `as_tuple` makes the cancel a returned error code instead of an exception.
    if (!pending->result) co_await pending->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    // `finish` has usually erased the entry already; this covers a wait that ended without it.
    sent.erase(runId);
    if (!pending->result) co_return TaskResult::failed("the run on " + machine + " was cut short");
    co_return std::move(*pending->result);
}

BoardDoor& RemoteRuns::door() { return _host.door(); }

runners::RunnerParts RemoteRuns::runnerParts() { return _host.runnerParts(); }

// Gives null for an unknown run, for a session without a machine id and for another machine. The
// pointer leads into `sent`, so it is good only until that entry is erased.
const Remote* RemoteRuns::sentTo(const std::string& runId, const Session& session) const {
    const auto found = sent.find(runId);
    if (found == sent.end()) return nullptr;
    const std::string asking = session.machineId.value_or("");
    if (!asking.empty() && asking == found->second.machineId) return &found->second;
    if (!asking.empty())
        warn("[runner] " + logSafe(asking) + " answered for " + logSafe(runId) + ", which was sent to " +
             found->second.machineId + " — ignored");
    return nullptr;
}

std::vector<std::string> _lendableFor(BoardDoor& door, const Remote& run) {
    // A worker is lent what its run can use and nothing more: the references of the board's
    // plug-ins and scripts (every run is offered all of them), and the Claude Code sign-in
    // only for a bot that runs Claude Code. Task secrets and references no plug-in or
    // script holds any more stay on the board.
    std::vector<std::string> refs = board_api::pluginSecretRefs(door.store());
    // Scripts that cannot be read cost the run only their own references; those of the plug-ins
    // are already in the list.
    try {
        for (const auto& script : loadScripts(layout::scriptsRoot(door.store().dataRoot())))
            for (const auto& [name, ref] : script.env) refs.push_back(ref);
    } catch (const std::exception& e) {
        warn(std::string("[runner] the scripts could not be read: ") + e.what());
    }
    // The filter runs before the sign-in is added, since a reference starting with "cli." would
    // not pass it.
    std::erase_if(refs, [](const std::string& ref) { return !lendablePattern().test(ref); });
    // The bot is read again by id, so one removed since the run began gets no sign-in. An empty
    // `cli` counts as Claude Code.
    if (const auto bot = door.bot(run.botId);
        bot && bot->runner != Runner::local && (bot->cli.empty() || bot->cli == "claude-code"))
        refs.emplace_back(kClaudeToken);
    return refs;
}

// A session that may not ask gets a plain answer, not an error: false from "work:done", an empty
// object from "work:secrets".
void _registerWorkRequests(handlers::RequestTable& table, PartRef<RemoteRuns> runs) {
    table.register_("work:done", [runs](const Json& args, const Session& session) -> asio::awaitable<Json> {
        const std::string runId = handlers::textArg(args, 0).value_or("");
        const Remote* run = runs.required().sentTo(runId, session);
        std::optional<TaskResult> result;
        try {
            result = TaskResult::fromJson(secondArg(args));
        } catch (const std::exception&) {
            // An outcome that does not read is no answer.
        }
        // An answer that does not read leaves the run waiting, so the worker can answer again
        // until the limit.
        if (!run || !result) co_return false;
        // Only an outcome is settled; a result that carries just an error passes on as it came.
        if (result->outcome)
            result = TaskResult::succeeded(bot_turns::settleOutcome(runs.required().runnerParts(), *result->outcome));
        const auto finish = run->finish;
        if (finish) finish(std::move(*result));
        co_return true;
    });
    table.register_("work:secrets", [runs](const Json& args, const Session& session) -> asio::awaitable<Json> {
        Json lent = Json::object();
        const std::string runId = handlers::textArg(args, 0).value_or("");
        const Remote* run = runs.required().sentTo(runId, session);
        if (!run) co_return lent;
        RemoteRuns& alive = runs.required();
        // Worked out anew for each request, so a plug-in or script removed during the run is no
        // longer lent for.
        const auto allowed = _lendableFor(alive.door(), *run);
        Vault& vault = alive.door().store().vault();
        std::vector<std::string> names;
        for (const auto& item : handlers::listArg(args, 1)) {
            if (!item.is_string()) continue;
            const auto& ref = item.get_ref<const std::string&>();
            // A reference that may not be lent is left out without an error, and one asked for
            // twice is lent once.
            if (std::find(allowed.begin(), allowed.end(), ref) == allowed.end() || lent.contains(ref)) continue;
            if (auto value = vault.get(ref)) {
                lent[ref] = *value;
                names.push_back(ref);
            }
        }
        // Which secrets went where is kept; their values never are.
        if (!names.empty())
            log("[runner] lent " + logSafe(joinText(names)) + " to " + run->machineId + " for " + runId);
        co_return lent;
    });
}

void _registerNeedsPerson(handlers::RequestTable& table, PartRef<RemoteRuns> runs) {
    table.register_("work:needs-person", [runs](const Json& args, const Session& session) -> asio::awaitable<Json> {
        const Remote* run = runs.required().sentTo(handlers::textArg(args, 0).value_or(""), session);
        if (!run) co_return false;
        const std::string text = handlers::textArg(args, 1).value_or("");
        BoardDoor& door = runs.required().door();
        // When the task is gone the message still goes out, on the "work" board, and only the
        // comment is left out. Without the bot nothing is posted, as the message needs its author.
        const auto task = door.task(run->taskId);
        const auto bot = door.bot(run->botId);
        if (!bot) co_return false;
        door.postAs(*bot, task ? BoardDoor::boardOf(*task) : std::string("work"), "@" + door.userName() + " " + text);
        if (task) door.comment(task->id, text, bot->name);
        co_return true;
    });
}

}  // namespace velka::run_loop
