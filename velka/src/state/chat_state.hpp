#pragma once
// The chat of the category the person looks at: its messages (the board's own message record),
// the current chat session, the lines typed while the board was away, the lines typed in the
// message field and the board items a message may open.

#include "base/json.hpp"
#include "protocol/chat_message.hpp"
#include "state/providers.hpp"

#include <QFuture>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class BoardApi;
}  // namespace velka

namespace velka::app {

// The chat's names for the message record the board keeps and the chat shows.
using ChatAuthor = MessageAuthorType;
using AtTheDoor = Asking;

struct ChatStateChanges;

struct ChatState {
    // Oldest first.
    std::vector<ChatMessage> messages;
    std::optional<SessionSummary> session;
    // The first load finished, or failed, or there is no board.
    bool loaded = false;

    ChatState copyWith(const ChatStateChanges& changes) const;
    bool operator==(const ChatState&) const = default;
};

struct ChatStateChanges {
    std::optional<bool> loaded;
    std::optional<std::vector<ChatMessage>> messages;
    std::optional<SessionSummary> session;
};

// A chat line typed while the board was away.
struct Unsent {
    std::string text;
    // A command the chat panel did not handle itself, for the board to answer.
    bool unknownCommand = false;
    bool operator==(const Unsent&) const = default;
};

// A new message id: "m", the time in milliseconds and a process-wide counter, both in base 36.
std::string newMessageId(std::int64_t nowMillis);

// The messages with every kept secret replaced by "[redacted]"; a message whose text did not
// change is kept as it was. `secrets` are trimmed, and those shorter than 4 are left out;
// gives the kept ones.
std::vector<std::string> secretsToRedact(const std::vector<std::string>& secrets);
std::vector<ChatMessage> redactedMessages(const std::vector<ChatMessage>& messages,
                                          const std::vector<std::string>& kept);

// What `append` may add to a message besides its author and text.
struct AppendExtras {
    std::optional<std::string> action;
    std::optional<AtTheDoor> asking;
};

// Whether a machine at the door is let in.
enum class DoorAnswer { allow, turnAway };

// The chat of the current category on the current board. Its state is emptied and loaded
// again for every new board API or category; only the latest load lands.
class ChatNotifier final : public Notifier<ChatState> {
public:
    // Shows the message at once and stores it on the board without waiting.
    ChatMessage append(std::string author, ChatAuthor type, std::optional<std::string> botId, std::string text,
                       AppendExtras extras = {});
    // A message of the chat itself, from "Velka".
    ChatMessage system(std::string text);
    // Hides the secrets (trimmed, 4 or more) here and in the board's history.
    void redact(const std::vector<std::string>& secrets);
    // Loads the messages and the session again; a failure reaches the caller and changes nothing.
    QFuture<void> refresh();
    QFuture<std::optional<SessionSummary>> selectSession(std::string sessionId);
    QFuture<std::optional<SessionSummary>> renameSession(std::string name);
    QFuture<std::optional<SessionSummary>> startSession(std::optional<std::string> name = std::nullopt);
    QFuture<std::vector<SessionSummary>> listSessions();
    // Settles once the outcome is posted as a system message.
    QFuture<void> answerDoor(AtTheDoor machine, DoorAnswer answer);
    // Forgets which category and session were greeted, then greets when the chat qualifies.
    void greetAgain();

protected:
    ChatState build(Ref& ref) override;

private:
    QFuture<void> load(std::shared_ptr<BoardApi> api, std::string categoryId);
    void tryGreeting();
    void atTheDoor(const Json& payload);
    QFuture<void> storeOnBoard(ChatMessage message);
    // The board's lines, and after them the lines said here that it is still storing.
    std::vector<ChatMessage> withLinesBeingStored(std::vector<ChatMessage> loaded) const;

    std::shared_ptr<BoardApi> _api;
    // Lines said here whose store the board has not answered yet: a reload read before the
    // board held them keeps them rather than dropping them until the next one.
    std::vector<ChatMessage> _storing;
    std::string _categoryId;
    // Kept across builds: the number of the latest load, and every category and session greeted
    // while the application runs (one greeting each: switching away and back greets nobody).
    std::uint64_t _generation = 0;
    std::set<std::string> _greeted;
    std::string greetingKey() const;
};

// The lines typed while the board was away, sent in order when it is back.
class UnsentNotifier final : public Notifier<std::vector<Unsent>> {
public:
    void queue(std::string text, bool unknownCommand);

protected:
    std::vector<Unsent> build(Ref& ref) override;

private:
    QFuture<void> flush();
    bool _flushing = false;
};

// The lines typed in the message field on this board, oldest first.
class TypedHistoryNotifier final : public Notifier<std::vector<std::string>> {
public:
    void add(std::string line);

protected:
    std::vector<std::string> build(Ref& ref) override;

private:
    std::shared_ptr<BoardApi> _api;
    // Lines added while the board's history is still loading; none once it has landed.
    std::optional<std::vector<std::string>> _addedBeforeLoad;
};

extern const NotifierProvider<ChatNotifier> chatProvider;
extern const NotifierProvider<UnsentNotifier> unsentProvider;
extern const NotifierProvider<TypedHistoryNotifier> typedHistoryProvider;
// The board was reached once and the link is not up now.
extern const Provider<bool> boardAwayProvider;
// "task:", "bot:", "role:", "plugin:" and "plugin:template:" keys of what a message may open.
extern const Provider<std::set<std::string>> openableProvider;

}  // namespace velka::app
