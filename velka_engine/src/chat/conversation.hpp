#pragma once
// The board's chat in the engine: the chat requests, the choice of the bots that answer a
// line, each bot's turn (one running turn per board and bot, later lines queued), the
// greeting of a new conversation and which bots are composing. Conversation state lives in
// memory only and is forgotten at a restart.

#include "base/json.hpp"
#include "history/messages.hpp"
#include "model/types.hpp"
#include "requests/session.hpp"
#include "runners/chat_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::conversation {

// The frame of one chat turn handed to every chat action.
struct Here {
    std::string boardId;
    std::string categoryId;
    std::vector<Column> columns;
    std::string startColumnId;
    std::string doneColumnId;
};

// What one chat action did; every part optional.
struct Done {
    std::optional<std::string> line;
    std::optional<std::string> taskId;
    std::optional<std::string> announce;
    std::optional<Opens> opens;
};

// Where a turn is answered and how its actions are carried out. Either left empty takes the
// engine's own: the board's chat-turn runner, and the actions as far as they are built.
struct ConversationSeams {
    std::function<boost::asio::awaitable<ChatTurn>(std::string text, ChatContext context)> turn;
    std::function<boost::asio::awaitable<Done>(Here here, Bot bot, Json fields,
                                               std::optional<std::string> previousTaskId, bool fromPerson)>
        apply;
};
void setSeams(ConversationSeams seams);

inline constexpr std::string_view kNoProvider =
    "I have no AI provider to talk to. Either add a key under Settings ▸ AI Providers, or sign in on the board's "
    "machine with `ant auth login` — I will use that. Then mention me again.";
inline constexpr std::string_view kCouldNotReply = "I could not reply: ";
inline constexpr std::string_view kDoneSeeBelow = "Done — see below.";
inline constexpr std::string_view kNothingToSay = "I had nothing to say to that. Ask me again, or put it another way.";
// A chain of bot-to-bot mentions since the person's line ends at this hand-off.
inline constexpr int kMentionChainCap = 5;

// The caller's board: the session's board id when set, else the first category's id.
std::string _boardOfCaller(const Session& session);
// The board id, "/" and the id of the board's current chat session.
std::string _conversationKey(std::string_view boardId);
// The turn's frame: the board's columns, its start and done columns.
Here _hereFor(std::string_view boardId);

struct SayOptions {
    bool quiet = false;
    std::optional<Bot> to;
    bool unknownCommand = false;
};
// Stores the person's line and starts the turns of the bots that answer it; returns once they
// are started.
void say(boost::asio::any_io_executor executor, std::string boardId, std::string text, SayOptions options = {});
// Greets a conversation that has nothing but notices yet, once per conversation.
void greet(std::string_view boardId);
// Marks the bot as composing (or not) on the board and publishes "board:thinking".
void _setThinking(std::string_view boardId, std::string_view botId, bool on);
// The bots composing on the board now.
std::vector<std::string> thinking(std::string_view boardId);

// Starts one bot's turn on the line, or queues the line while that bot's turn on the board
// runs. `handoffs` counts the bot-to-bot mentions since the person's line.
void _botReplies(boost::asio::any_io_executor executor, std::string boardId, Bot bot, std::string text,
                 bool fromPerson = true, int handoffs = 0);

// "chat:say", "chat:thinking", "chat:greet", "asks:pending", "asks:answer", "sessions:start".
void registerConversationHandlers();
// Forgets the queues, the composing bots, the greetings, the asks and the draftings (tests).
void forgetAll();

}  // namespace velka::conversation
