#pragma once
// The board's chat in the engine: the chat requests, the choice of the bots that answer a
// line, each bot's turn (one running turn per board and bot, later lines queued), the
// greeting of a new conversation and which bots are composing. Conversation state lives in
// memory only and is forgotten at a restart.

#include "base/json.hpp"
#include "chat/conversation_asks.hpp"
#include "chat/conversation_drafting.hpp"
#include "history/messages.hpp"
#include "model/types.hpp"
#include "requests/session.hpp"
#include "runners/chat_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class BoardDoor;
namespace handlers {
class RequestTable;
}  // namespace handlers
}  // namespace velka

namespace velka::run_loop {
class RunLoop;
}  // namespace velka::run_loop

namespace velka::remote_chat {
class RemoteChat;
}

namespace velka::conversation {

class Conversation;

// The frame of one chat turn handed to every chat action.
struct Here {
    // The conversation part the turn belongs to: its asks, its draftings, its later turns.
    Conversation* conversation = nullptr;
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
// engine's own: the board's chat-turn runner (through the conversation's `elsewhere` for a
// bot pinned to another machine), and the actions as far as they are built. Given to the
// conversation when it is made.
struct ConversationSeams {
    std::function<boost::asio::awaitable<ChatTurn>(std::string text, ChatContext context)> turn;
    std::function<boost::asio::awaitable<Done>(Here here, Bot bot, Json fields,
                                               std::optional<std::string> previousTaskId, bool fromPerson)>
        apply;
};

inline constexpr std::string_view kNoProvider =
    "I have no AI provider to talk to. Either add a key under Settings ▸ AI Providers, or sign in on the board's "
    "machine with `ant auth login` — I will use that. Then mention me again.";
inline constexpr std::string_view kCouldNotReply = "I could not reply: ";
inline constexpr std::string_view kDoneSeeBelow = "Done — see below.";
inline constexpr std::string_view kNothingToSay = "I had nothing to say to that. Ask me again, or put it another way.";
// A chain of bot-to-bot mentions since the person's line ends at this hand-off.
inline constexpr int kMentionChainCap = 5;

// The caller's board: the session's board id when set, else the first category's id.
std::string _boardOfCaller(BoardDoor& door, const Session& session);
// The board id, "/" and the id of the board's current chat session.
std::string _conversationKey(BoardDoor& door, std::string_view boardId);

struct SayOptions {
    bool quiet = false;
    std::optional<Bot> to;
    bool unknownCommand = false;
};

// The board's chat in one engine: which bots are composing and which lines wait for them,
// the greetings given, the open asks and the draftings, and the seams its turns go through.
// The holding start makes it with its seams and registers its requests; everything it keeps
// is in memory and goes with it.
class Conversation {
public:
    // `door` is the board it reads and posts to, `elsewhere` carries the turns of bots pinned to
    // other machines, and `runs` is the board's run loop that the chat's actions start, stop
    // and file tasks through; each outlives the conversation.
    Conversation(BoardDoor& door, remote_chat::RemoteChat& elsewhere, run_loop::RunLoop& runs,
                 ConversationSeams seams = {});
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // The turn's frame: the board's columns, its start and done columns, and this conversation.
    Here hereFor(std::string_view boardId);

    // Stores the person's line and starts the turns of the bots that answer it; returns once
    // they are started.
    void say(boost::asio::any_io_executor executor, std::string boardId, std::string text, SayOptions options = {});
    // Greets a conversation that has nothing but notices yet, once per conversation.
    void greet(std::string_view boardId);
    // Marks the bot as composing (or not) on the board and publishes "board:thinking".
    void setThinking(std::string_view boardId, std::string_view botId, bool on);
    // The bots composing on the board now.
    std::vector<std::string> thinking(std::string_view boardId) const;

    // Starts one bot's turn on the line, or queues the line while that bot's turn on the
    // board runs. `handoffs` counts the bot-to-bot mentions since the person's line.
    void botReplies(boost::asio::any_io_executor executor, std::string boardId, Bot bot, std::string text,
                     bool fromPerson = true, int handoffs = 0);

    // "chat:say", "chat:thinking", "chat:greet", "asks:pending", "asks:answer",
    // "sessions:start", in `table`; each handler keeps this conversation, which must outlive
    // the table.
    void registerHandlers(handlers::RequestTable& table);
    // Forgets the queues, the composing bots, the greetings, the asks and the draftings (tests).
    void forgetAll();

    asks::Asks& asks() { return _asks; }
    drafting::Drafts& drafts() { return _drafts; }
    run_loop::RunLoop& runs() { return _runs; }
    BoardDoor& door() { return _door; }

private:
    struct Queued {
        Bot bot;
        std::string text;
        bool fromPerson = true;
        int handoffs = 0;
    };

    boost::asio::awaitable<ChatTurn> turnOf(std::string text, ChatContext context);
    boost::asio::awaitable<Done> applyOf(Here here, Bot bot, Json fields, std::optional<std::string> previous,
                                         bool fromPerson);
    ChatContext contextFor(const std::string& boardId, const Bot& bot, const std::string& text, const Here& here,
                           const std::vector<Bot>& bots) const;
    boost::asio::awaitable<void> carryOut(boost::asio::any_io_executor executor, std::string boardId, Bot bot,
                                          Here here, ChatOutcome outcome, std::vector<Bot> bots, bool fromPerson,
                                          int handoffs);
    boost::asio::awaitable<void> runTurn(boost::asio::any_io_executor executor, std::string boardId, Bot bot,
                                         std::string text, bool fromPerson, int handoffs);

    BoardDoor& _door;
    remote_chat::RemoteChat& _elsewhere;
    run_loop::RunLoop& _runs;
    ConversationSeams _seams;
    std::set<std::string, std::less<>> _busy;
    std::map<std::string, std::deque<Queued>, std::less<>> _queued;
    std::map<std::string, std::vector<std::string>, std::less<>> _writing;
    std::set<std::string, std::less<>> _greeted;
    drafting::Drafts _drafts;
    // Last: its open asks' timers are cancelled first when the conversation goes.
    asks::Asks _asks;
};

}  // namespace velka::conversation
