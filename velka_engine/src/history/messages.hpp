#pragma once
// Conversations: the board's chat kept per conversation board (the category whose chat it
// is) as one JSON file per conversation in "messages/<board>/", with ".current" naming the
// current one; starting, selecting, renaming, listing, appending, reading and redacting them,
// and finding the bots a chat line mentions.

#include "base/clock.hpp"
#include "requests/session.hpp"
#include "base/json.hpp"
#include "protocol/chat_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The store keeps chat messages in the form the application reads them.
using StoredMessage = ChatMessage;

// One conversation; `id` is always its file name less ".json".
struct ChatSession {
    std::string id;
    std::string name;
    std::string startedAt;
    std::vector<StoredMessage> messages;  // oldest first

    Json toJson() const;
    // `startedAt` is kept.
    ChatSession copyWith(std::optional<std::string> newId, std::optional<std::string> newName,
                         std::optional<std::vector<StoredMessage>> newMessages) const;
    bool operator==(const ChatSession&) const = default;
};

// A bot a chat line may mention as "@" and its name.
struct Mentionable {
    std::string id;
    std::string name;
    bool operator==(const Mentionable&) const = default;
};

}  // namespace velka

namespace velka::messages {

// The title of a conversation before its first line from the person.
inline constexpr std::string_view kNewConversation = "New conversation";

// Where the board's conversations are kept: the data folder, the board the clients chose last
// through "messages:board" (the engine's `Requests::chosenBoard`, read at each call; none or
// empty: "work") and the clock that stamps a new conversation (none: the system's). What it
// points to outlives it.
struct ChatFolder {
    std::string dataFolder;
    const std::string* chosenBoard = nullptr;
    const Clock* clock = nullptr;
};

// The operations below work on the board the session names, else on the one the clients
// chose last, else on "work".

// The board's current conversation, made when there is none.
ChatSession currentChatSession(const ChatFolder& chats, const Session& session);
// A new conversation, made current. No name gives "New conversation".
ChatSession startSession(const ChatFolder& chats, const Session& session, std::optional<std::string> name);
// The conversation, made current; none when it does not exist or cannot be read.
std::optional<ChatSession> selectSession(const ChatFolder& chats, const Session& session, std::string_view id);
// The renamed conversation (the current one when `id` is none); none when there is no
// such conversation. A blank name changes nothing.
std::optional<ChatSession> renameSession(const ChatFolder& chats, const Session& session, std::string_view name,
                                         std::optional<std::string> id = std::nullopt);
// The board's conversations, most recently updated first.
std::vector<SessionSummary> listSessions(const ChatFolder& chats, const Session& session);
// Appends to the current conversation (the person's first line names a new one) and gives
// the message back.
StoredMessage appendMessage(const ChatFolder& chats, const Session& session, const StoredMessage& message);
// The last `count` messages of the current conversation; a negative count gives none.
std::vector<StoredMessage> loadMessages(const ChatFolder& chats, const Session& session, std::int64_t count);
// Replaces every secret of 4 or more characters (longest first) with "[redacted]" in the
// messages of every board, and everywhere else a chat line left it: conversation titles
// and their file names and pointers, copies set aside in the conversation folders, and
// the input history. Gives the number of messages changed.
std::int64_t redactMessages(const ChatFolder& chats, const Session& session, const std::vector<std::string>& secrets);
// The ids of the bots whose "@name" the text holds, longest name first.
std::vector<std::string> parseMentions(std::string_view text, const std::vector<Mentionable>& mentionables);

// A conversation id from a name: the slug rule, "conversation" when nothing is left.
std::string slugify(std::string_view name);

namespace detail {
// The folder of the session's board.
std::string _messagesRoot(const ChatFolder& chats, const Session& session);
// A conversation's title from its first line: mentions dropped, the first 8 words, at
// most 60 characters; "New conversation" when nothing is left.
std::string _titleFrom(std::string_view text);
}  // namespace detail

}  // namespace velka::messages
