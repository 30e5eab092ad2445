#pragma once
// A bot's chat turn on the board: where the reply is made (on the machine the bot is pinned
// to, or here), the reply of a pinned machine that is not connected, the choice between the
// local model server and the command line, and the time limit of the whole turn. Also the
// bot lookups a turn shares with running a task here (runner, command line, model) and the
// wording of a failure as a result.

#include "model/task_result.hpp"
#include "model/types.hpp"
#include "runners/chat.hpp"
#include "runners/cli_runner.hpp"
#include "store/api_forms.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velka::remote_chat {
class RemoteChat;
}  // namespace velka::remote_chat

namespace velka::bot_turns {

// The bot with this id as the store keeps it; none for an empty id or a bot not on the board.
std::optional<StoredBot> storedBot(const runners::RunnerParts& parts, std::string_view botId);
// How the bot works: `api` for an empty id, `local` for a bot whose runner is "local", else
// `cli` when its command line is installed here. Throws "Claude Code is not installed. …"
// otherwise.
Runner _runnerFor(const runners::RunnerParts& parts, const std::string& botId);
// The bot's command line ("claude-code" when it names none) and the model: the task's own,
// else the bot's, else empty.
cli_runner::CliChoice _cliFor(const runners::RunnerParts& parts, const std::string& botId, const std::optional<std::string>& taskId = std::nullopt);
// The bot's model when it names one.
std::optional<std::string> _modelFor(const runners::RunnerParts& parts, const std::string& botId);
// The bot's role name; empty for an empty id or a bot that is not on the board.
std::string _roleFor(const runners::RunnerParts& parts, const std::string& botId);
// The brief the bot works under: its role's brief and its own, trimmed, the empty ones
// dropped, joined by a blank line (role first); empty for a bot that is not on the board.
std::string briefFor(const runners::RunnerParts& parts, const std::string& botId);
// The outcome with a drafted plug-in server completed; any other outcome unchanged.
TaskOutcome settleOutcome(const runners::RunnerParts& parts, const TaskOutcome& outcome);
// One task of one bot on this machine, through the bot's runner. Never fails: a failure is
// the result's error, worded without its kind.
boost::asio::awaitable<TaskResult> runBotTask(runners::RunnerParts parts, std::string taskId, std::string instruction, std::string botId);


inline constexpr std::string_view kNoReplyInTime =
    "no reply came back within 90 seconds. Ask again — and if it keeps happening, the model or the network is the "
    "place to look.";

// One bot's reply to one message, within the runners' `chatTurn` limits; a bot pinned to
// another machine answers there, through the engine's `elsewhere`, which outlives the turn. Never fails: a failure is the turn's error,
// in its own words.
boost::asio::awaitable<ChatTurn> runChatTurn(runners::RunnerParts parts, remote_chat::RemoteChat& elsewhere, std::string message,
                                             ChatContext context);
// A turn on the local model server here. Throws the server's missing sentence when it is down.
boost::asio::awaitable<ChatOutcome> _chatLocally(runners::RunnerParts parts, std::string message, ChatContext context,
                                                 std::optional<std::string> model);

}  // namespace velka::bot_turns
