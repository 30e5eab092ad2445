#pragma once
// The steps of a bot's chat turn shared by every runner: preparing the prompt, finishing the
// reply, the turn through the command line, and the reply of a bot whose machine is away. The
// records they pass are in chat_records.
//
// Tests put a prompt and a command-line run of their own in place (the engine's runners'
// `chatSteps`); an empty step is the engine's own.

#include "runners/chat_records.hpp"
#include "runners/cli_notes.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

namespace chat {

// Replacements for the prompt and the command line's chat run; a step left empty is the
// engine's own (`_promptFor`, `cli_runner::runChatViaCli`).
struct ChatSteps {
    // The schema, system text and user text for a message that is not blank.
    std::function<ChatPrompt(const std::string& message, const ChatContext& context)> prompt;
    // The command line's chat run: the reply read as a `ChatOutcome` and its tool calls.
    std::function<boost::asio::awaitable<std::pair<ChatOutcome, std::vector<cli_notes::ToolCall>>>(ChatPrompt prompt,
                                                                                                   bool plan)>
        viaCli;
};
inline constexpr std::string_view kNothingToReplyTo = "There was nothing to reply to.";

// The prompt of one turn. Throws WorkError "There was nothing to reply to." for a message that
// is blank once trimmed.
ChatPrompt prepareChat(const runners::RunnerParts& parts, const std::string& message, const ChatContext& context);
// Saves the reply's memory notes for the answering bot, in order, and gives the reply with the
// tool calls attached as its tool uses (an empty list when there were none).
ChatOutcome finishChat(const runners::RunnerParts& parts, const ChatOutcome& outcome, const ChatContext& context,
                       const std::vector<cli_notes::ToolCall>& calls);
// One turn through the command line; without it (`viaCli` false) the hosted path's
// switched-off sentence. Throws WorkError.
boost::asio::awaitable<ChatOutcome> runChat(runners::RunnerParts parts, std::string message, ChatContext context, std::optional<std::string> model,
                                            bool viaCli);
// The reply of a bot whose machine is not connected: its name, "'s PC (", the machine and
// ") is offline, so I can't answer from there right now. Try again when it is back.".
ChatOutcome offlineReply(std::string_view botName, std::string_view machineId);

}  // namespace chat
}  // namespace velka
