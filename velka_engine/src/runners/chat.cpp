#include "runners/chat.hpp"

#include "base/text.hpp"
#include "history/memory.hpp"
#include "runners/runners.hpp"
#include "runners/tool_loop.hpp"

namespace velka {

namespace chat {

namespace {

ChatSteps& steps() {
    static ChatSteps current;
    return current;
}

}  // namespace

void useChatSteps(ChatSteps next) { steps() = std::move(next); }

ChatPrompt prepareChat(const std::string& message, const ChatContext& context) {
    const auto trimmed = trimJs(message);
    if (trimmed.empty()) throw WorkError(std::string(kNothingToReplyTo));
    if (!steps().prompt) throw WorkError("this engine has no chat prompt to answer with yet.");
    return steps().prompt(trimmed, context);
}

ChatOutcome finishChat(const ChatOutcome& outcome, const ChatContext& context,
                       const std::vector<cli_notes::ToolCall>& calls) {
    for (const auto& note : outcome.remember) memory::saveMemory(context.bot.id, note);
    std::vector<ToolUse> uses;
    uses.reserve(calls.size());
    for (const auto& call : calls) uses.push_back(tool_loop::toolUseOf(call));
    return outcome.copyWith(std::move(uses));
}

boost::asio::awaitable<ChatOutcome> runChat(std::string message, ChatContext context, std::optional<std::string> model,
                                            bool viaCli) {
    // The command line's chat run picks its own model.
    (void)model;
    // A blank message is refused before the runner is considered, and the hosted path before
    // any prompt is built.
    if (trimJs(message).empty()) throw WorkError(std::string(kNothingToReplyTo));
    if (!viaCli) throw WorkError(std::string(runners::kApiSwitchedOff));
    auto prompt = prepareChat(message, context);
    if (!steps().viaCli) throw WorkError("this engine cannot answer a chat through a command line yet.");
    auto answered = co_await steps().viaCli(std::move(prompt), context.bot.plan);
    co_return finishChat(answered.first, context, answered.second);
}

ChatOutcome offlineReply(std::string_view botName, std::string_view machineId) {
    ChatOutcome outcome;
    outcome.reply = std::string(botName) + "'s PC (" + std::string(machineId) +
                    ") is offline, so I can't answer from there right now. Try again when it is back.";
    return outcome;
}

}  // namespace chat
}  // namespace velka
