/*
 * Runs one chat turn: `runChat` refuses a blank message or the switched-off path, has
 * `prepareChat` build the schema and texts, awaits the command line with them and hands the answer
 * and its tool calls to `finishChat`. The prompt and the command-line run can each be replaced
 * through `parts.runners.chatSteps`; a step left empty falls through to the engine's own.
 * `offlineReply` stands apart and makes its reply without running a model.
 */
#include "runners/chat.hpp"

#include "base/text.hpp"
#include "history/memory.hpp"
#include "runners/chat_prompt.hpp"
#include "runners/cli_runner.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "runners/tool_loop.hpp"
#include "store/board_store.hpp"

namespace velka {

namespace chat {

namespace {



}  // namespace

ChatPrompt prepareChat(const runners::RunnerParts& parts, const std::string& message, const ChatContext& context) {
    const auto trimmed = trimJs(message);
    if (trimmed.empty()) throw WorkError(std::string(kNothingToReplyTo));
    // A replacement prompt gets the trimmed text, just as `_promptFor` does, so neither is handed
    // a blank message.
    if (parts.runners.chatSteps.prompt) return parts.runners.chatSteps.prompt(trimmed, context);
    return _promptFor(parts, trimmed, context);
}

ChatOutcome finishChat(const runners::RunnerParts& parts, const ChatOutcome& outcome, const ChatContext& context,
                       const std::vector<cli_notes::ToolCall>& calls) {
    // Notes are saved before the reply is handed back, so an exception from a save ends the turn
    // without a reply.
    for (const auto& note : outcome.remember) memory::saveMemory(parts.store.dataRoot(), context.bot.id, note);
    std::vector<ToolUse> uses;
    uses.reserve(calls.size());
    for (const auto& call : calls) uses.push_back(tool_loop::toolUseOf(call));
    return outcome.copyWith(std::move(uses));
}

boost::asio::awaitable<ChatOutcome> runChat(runners::RunnerParts parts, std::string message, ChatContext context, std::optional<std::string> model,
                                            bool viaCli) {
    // The command line's chat run picks its own model.
    (void)model;
    // A blank message is refused before the runner is considered, and the hosted path before
    // any prompt is built.
    if (trimJs(message).empty()) throw WorkError(std::string(kNothingToReplyTo));
    if (!viaCli) throw WorkError(std::string(runners::kApiSwitchedOff));
    auto prompt = prepareChat(parts, message, context);
    const bool plan = context.bot.plan;
    if (parts.runners.chatSteps.viaCli) {
        auto answered = co_await parts.runners.chatSteps.viaCli(std::move(prompt), plan);
        co_return finishChat(parts, answered.first, context, answered.second);
    }
    // The parts of `prompt` are moved out here, so it must not be read afterwards. This run gives
    // a struct with `value` and `calls`, where the replacement step gives a pair.
    auto answered = co_await cli_runner::runChatViaCli(parts, std::move(prompt.schema), std::move(prompt.system),
                                                       std::move(prompt.user), plan);
    co_return finishChat(parts, answered.value, context, answered.calls);
}

ChatOutcome offlineReply(std::string_view botName, std::string_view machineId) {
    ChatOutcome outcome;
    outcome.reply = std::string(botName) + "'s PC (" + std::string(machineId) +
                    ") is offline, so I can't answer from there right now. Try again when it is back.";
    return outcome;
}

}  // namespace chat
}  // namespace velka
