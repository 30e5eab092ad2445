/*
 * Produces a bot's reply to one chat message and bounds how long the wait may last. runChatTurn
 * finds the stored bot, settles the case of a pinned machine that is away, then spawns work around
 * answer and waits on a timer. answer picks the path: another machine, the local model server or
 * the command line. The spawned work and the waiting turn share one TurnWork, so whichever ends
 * first leaves the other valid state. The lookups read the board's bots afresh at each call and
 * keep nothing between calls.
 */
#include "running/bot_turns.hpp"

#include "base/by_id.hpp"
#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/identity.hpp"
#include "runners/engine_runners.hpp"
#include "runners/ollama.hpp"
#include "running/remote_chat.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <memory>
#include <stdexcept>

namespace velka::bot_turns {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoCli =
    "Claude Code is not installed. API access is switched off for this board — everything runs through Claude "
    "Code. Turn it back on in velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild.";

// The work of a turn, spawned so that the limit can give up on it without stopping it; a
// result that comes after the limit is dropped with this state.
struct TurnWork {
    // The timer gets no expiry here; runChatTurn sets it before the work is spawned.
    explicit TurnWork(asio::any_io_executor executor) : done(executor) {}
    asio::steady_timer done;
    // Once `ended` is true, exactly one of outcome and failure is set.
    std::optional<ChatOutcome> outcome;
    std::exception_ptr failure;
    // Tells a finished turn from a spent limit, since the timer's wait completes in both cases.
    bool ended = false;
};

// Holds the state by value, so it lives on after runChatTurn has given up. Everything thrown is
// caught and stored, because the detached spawn would drop the exception and the waiter would
// learn nothing of it.
asio::awaitable<void> work(std::shared_ptr<TurnWork> state, asio::awaitable<ChatOutcome> turn) {
    try {
        state->outcome = co_await std::move(turn);
    } catch (...) {
        state->failure = std::current_exception();
    }
    // Set before the cancel, so the woken waiter finds the flag already true.
    state->ended = true;
    state->done.cancel();
}

// Where and how the turn is answered; runs under the turn's limit.
asio::awaitable<ChatOutcome> answer(runners::RunnerParts parts, remote_chat::RemoteChat* elsewhere, std::string message, ChatContext context,
                                    std::optional<StoredBot> bot) {
    std::string machine = bot && bot->machineId ? *bot->machineId : std::string();
    // The chief answers on this machine even when it is pinned to another; a bot pinned to this
    // very machine is treated as unpinned. runChatTurn applies the same conditions and the two
    // must stay in step.
    if (bot && bot->id == context.chief.id) machine.clear();
    if (machine == machineId()) machine.clear();
    // Copied because context is moved into the call below while the id is still needed.
    const std::string botId = context.bot.id;
    // One return after the await of whichever path applies.
    // Arguments of awaited calls are named first: g++ 12 can destroy a temporary of an awaited
    // full expression twice.
    auto model = _modelFor(parts, botId);
    ChatOutcome outcome;
    if (!machine.empty()) {
        // The stored runner text goes along unresolved. _runnerFor is not asked on this path, so a
        // bot pinned elsewhere needs no command line installed here.
        std::string runnerText = bot && bot->runner ? *bot->runner : std::string();
        std::string there = machine;
        const auto limit = parts.runners.chatTurn.elsewhere;
        outcome = co_await elsewhere->chatElsewhere(std::move(there), std::move(message), std::move(context),
                                                    std::move(model), true, limit, std::move(runnerText));
    } else {
        const auto runner = _runnerFor(parts, botId);
        if (runner == Runner::local)
            outcome = co_await _chatLocally(parts, std::move(message), std::move(context), std::move(model));
        else
            outcome = co_await chat::runChat(parts, std::move(message), std::move(context), std::move(model),
                                             runner == Runner::cli);
    }
    co_return outcome;
}

}  // namespace

// Returns a copy, because the found pointer refers into a list that ends with this call.
std::optional<StoredBot> storedBot(const runners::RunnerParts& parts, std::string_view botId) {
    if (botId.empty()) return std::nullopt;
    const auto bots = board_api::loadBots(parts.store);
    if (const StoredBot* found = findById(bots, botId)) return *found;
    return std::nullopt;
}

cli_runner::CliChoice _cliFor(const runners::RunnerParts& parts, const std::string& botId, const std::optional<std::string>& taskId) {
    const auto bot = storedBot(parts, botId);
    cli_runner::CliChoice choice;
    if (bot && bot->cli && !bot->cli->empty()) choice.cli = *bot->cli;
    std::optional<std::string> taskModel;
    // A task without a model, or with an empty one, falls through to the bot's model.
    if (taskId)
        if (auto task = board_api::loadTask(parts.store, *taskId)) taskModel = task->model;
    if (taskModel && !taskModel->empty())
        choice.model = *taskModel;
    else if (bot)
        choice.model = bot->model;
    return choice;
}

std::optional<std::string> _modelFor(const runners::RunnerParts& parts, const std::string& botId) {
    const auto bot = storedBot(parts, botId);
    if (!bot || bot->model.empty()) return std::nullopt;
    return bot->model;
}

// The local runner is tested before the command line, so a local bot works where none is
// installed. An id that matches no bot still reaches the command line test, with the default
// choice.
Runner _runnerFor(const runners::RunnerParts& parts, const std::string& botId) {
    if (botId.empty()) return Runner::api;
    const auto bot = storedBot(parts, botId);
    if (bot && bot->runner == "local") return Runner::local;
    if (cli_runner::cliAvailable(_cliFor(parts, botId).cli)) return Runner::cli;
    throw std::runtime_error(std::string(kNoCli));
}

asio::awaitable<ChatOutcome> _chatLocally(runners::RunnerParts parts, std::string message, ChatContext context, std::optional<std::string> model) {
    const bool available = co_await ollamaAvailable();
    if (!available) throw std::runtime_error(ollamaMissing());
    std::string chosen = model.value_or("");
    auto outcome = co_await runChatViaOllama(parts, std::move(message), std::move(context), std::move(chosen));
    co_return outcome;
}

asio::awaitable<ChatTurn> runChatTurn(runners::RunnerParts parts, remote_chat::RemoteChat& elsewhere, std::string message, ChatContext context) {
    std::exception_ptr failure;
    try {
        const auto bot = storedBot(parts, context.bot.id);
        const std::string machine = bot && bot->machineId ? *bot->machineId : std::string();
        // A non-empty machine implies that the bot was found, which is why bot can be dereferenced
        // after the first test.
        const bool here = machine.empty() || bot->id == context.chief.id || machine == machineId();
        // A pinned machine that is away gets the bot's word for it at once, not an error.
        if (!here && !elsewhere.machineOnline(machine)) co_return ChatTurn::of(chat::offlineReply(bot->name, machine));

        auto executor = co_await asio::this_coro::executor;
        auto state = std::make_shared<TurnWork>(executor);
        state->done.expires_after(parts.runners.chatTurn.turn);
        // answer does not start until work awaits it. When the limit passes, the work is not
        // stopped and keeps using `elsewhere`, which therefore has to outlive the work too.
        asio::co_spawn(executor, work(state, answer(parts, &elsewhere, std::move(message), std::move(context), bot)), asio::detached);
        // The spawned work may have ended already (co_spawn can run it at once).
        if (!state->ended) co_await state->done.async_wait(asio::as_tuple(asio::use_awaitable));
        // The wait reports expiry and cancellation as a value instead of throwing, so the flag
        // decides. A reply that ended just as the limit passed is still used.
        if (!state->ended) throw std::runtime_error(std::string(kNoReplyInTime));
        // Rethrown so that a failure of the spawned work is worded by the same handler as one
        // raised here.
        if (state->failure) std::rethrow_exception(state->failure);
        co_return ChatTurn::of(std::move(*state->outcome));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ChatTurn::failed(failureSentence(failure, "the turn failed"));
}

}  // namespace velka::bot_turns
