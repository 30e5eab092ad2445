/*
 * Shows chat changes at once and brings them in line with the board afterwards. A change of board
 * or category rebuilds the chat state and queues a load; later board announcements go through a
 * refresh, and a greeting is tried once messages and bots are both in. New lines enter the state
 * first, then go to the board, and are remembered until stored so that a reload does not drop
 * them. Lines queued while the board was away are sent in order on its return. Code resuming after
 * a wait checks that its notifier still lives before touching the state.
 */
#include "state/chat_state.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "api/talk_ops.hpp"
#include "base/base36.hpp"
#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>

#include <algorithm>
#include <atomic>

namespace velka::app {

namespace {

// The process-wide part of message ids: two messages made in one millisecond still differ.
std::atomic<std::int64_t> messageCounter{0};

// The chief of staff, who speaks for the chat itself.
constexpr std::string_view kChiefName = "Velka";
constexpr std::string_view kChiefId = "velka";

std::vector<ChatMessage> chatMessagesOf(const std::vector<Json>& answer) {
    std::vector<ChatMessage> messages;
    messages.reserve(answer.size());
    for (const auto& json : answer) messages.push_back(ChatMessage::fromJson(json));
    return messages;
}

// The session of a "sessions:current" or "sessions:new" answer; an empty object is none.
std::optional<SessionSummary> sessionOf(const Json& answer) {
    // An answer that is not an object also counts as no session, so callers need not check its
    // shape first.
    if (!answer.is_object() || answer.empty()) return std::nullopt;
    return SessionSummary::fromJson(answer);
}

}  // namespace

ChatState ChatState::copyWith(const ChatStateChanges& changes) const {
    ChatState copy = *this;
    if (changes.loaded) copy.loaded = *changes.loaded;
    if (changes.messages) copy.messages = *changes.messages;
    if (changes.session) copy.session = *changes.session;
    return copy;
}

// The count is raised before it is read, so the first id of a run carries 1. With nowMillis 36,
// whose base 36 form is "10", that id is "m101".
std::string newMessageId(std::int64_t nowMillis) {
    const std::int64_t count = ++messageCounter;
    return "m" + base36(nowMillis) + base36(count);
}

// The length is measured after trimming, in UTF-16 units, so padding does not lift a short value
// over the limit. Values below it are left out and the others keep their order.
std::vector<std::string> secretsToRedact(const std::vector<std::string>& secrets) {
    std::vector<std::string> kept;
    for (const auto& secret : secrets) {
        std::string trimmed = trimJs(secret);
        if (utf16Length(trimmed) >= kShortestHidden) kept.push_back(std::move(trimmed));
    }
    return kept;
}

// Returns as many messages as it was given, in the same order; a message whose text holds none of
// the values is copied unchanged.
std::vector<ChatMessage> redactedMessages(const std::vector<ChatMessage>& messages,
                                          const std::vector<std::string>& kept) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        std::string hidden = redactValues(message.text, kept);
        out.push_back(hidden == message.text ? message : message.copyWith(std::move(hidden)));
    }
    return out;
}

// ---- the chat ----

ChatState ChatNotifier::build(Ref& ref) {
    // Both are watched, so a new connection or another category runs build again and the chat
    // starts over from an empty list.
    _api = ref.watch(boardApiProvider);
    _categoryId = ref.watch(currentBoardProvider);
    // An event that is still loading or has failed may carry an older value, so it is passed over
    // before the family is looked at.
    ref.listen(boardChangesProvider, [this](const AsyncValue<BoardChange>& change) {
        if (!change.value || change.isLoading() || change.hasError()) return;
        if (change.value->family != "messages" && change.value->family != "sessions") return;
        // The change listener has nobody to tell of a failure: it stays in the future.
        refresh();
    });
    // The bots may arrive after the messages. Trying here as well as after a load lets whichever
    // comes last set off the greeting.
    ref.listen(botsProvider, [this](const AsyncValue<std::vector<Bot>>& bots) {
        if (bots.hasValue()) tryGreeting();
    });
    // Without a board nothing will be loaded, so the empty chat counts as loaded at once instead
    // of waiting for an answer.
    if (!_api) return ChatState{{}, std::nullopt, true};
    auto end = _api->on("board:asking", [this](const Json& payload) { atTheDoor(payload); });
    // Ends the subscription along with this build. Otherwise a rebuild would add a second handler,
    // and one machine asking would be announced twice.
    ref.onDispose(std::move(end));
    // Starts once the new state is in place.
    QMetaObject::invokeMethod(
        this, [this, api = _api, categoryId = _categoryId, built = ref] {
            // A rebuild or disposal may come before this queued call runs; the old board and
            // category are then not loaded.
            if (built.mounted()) load(api, categoryId);
        },
        Qt::QueuedConnection);
    return ChatState{{}, std::nullopt, false};
}

// The newest load wins. If category A is loading as generation 1 and a switch to B starts
// generation 2, A's answer finds 2 instead of 1 and is dropped, even when it arrives last. The
// same check covers a replaced board and a destroyed notifier.
QFuture<void> ChatNotifier::load(std::shared_ptr<BoardApi> api, std::string categoryId) {
    QPointer<ChatNotifier> self(this);
    const auto generation = ++_generation;
    const auto current = [&] { return self && self->_generation == generation && self->_api == api; };
    try {
        // The board answers this window's later requests in that category.
        co_await api->messages().board(categoryId);
        // Both requests are made only after the category has been set, and before either answer is
        // awaited.
        auto messages = api->messages().load();
        auto session = api->sessions().current();
        const auto loaded = co_await messages;
        const auto reply = co_await session;
        if (!current()) co_return;
        setState(ChatState{withLinesBeingStored(chatMessagesOf(loaded)), sessionOf(reply), true});
    } catch (...) {
        // A failed load still ends the waiting, keeping whatever messages the state holds. It
        // returns before the greeting, since it is not known whether the chat is really empty.
        if (current()) setState(state().copyWith({.loaded = true}));
        co_return;
    }
    tryGreeting();
}

// Reads the generation without raising it: a load begun meanwhile makes this answer stale, while a
// refresh does not cancel a load under way. A failure leaves the state as it was.
QFuture<void> ChatNotifier::refresh() {
    auto api = _api;
    if (!api) co_return;
    QPointer<ChatNotifier> self(this);
    const auto generation = _generation;
    auto messages = api->messages().load();
    auto session = api->sessions().current();
    const auto loaded = co_await messages;
    const auto reply = co_await session;
    if (!self || self->_generation != generation || self->_api != api) co_return;
    auto next = state();
    next.messages = withLinesBeingStored(chatMessagesOf(loaded));
    // Unlike load, an answer without a session keeps the one already shown.
    if (auto read = sessionOf(reply)) next.session = std::move(read);
    next.loaded = true;
    setState(std::move(next));
    tryGreeting();
}

// May be called at any moment; it does nothing until the board, the loaded chat and the bots are
// all there. System lines do not count as conversation: a chat holding just those is still
// greeted, while one line from a user or a bot prevents it.
void ChatNotifier::tryGreeting() {
    if (!_api || !state().loaded) return;
    if (!scope().read(botsProvider).hasValue()) return;
    for (const auto& message : state().messages)
        if (message.authorType != ChatAuthor::system) return;
    // Marked before sending: a second load finishing before the answer greets nobody again.
    if (!_greeted.insert(greetingKey()).second) return;
    _api->chat().greet();
}

// Category "home" with session "s1" gives "home/s1", and "home/" while there is no session, so
// another session in the same category can be greeted in its turn.
std::string ChatNotifier::greetingKey() const {
    return _categoryId + "/" + (state().session ? state().session->id : "");
}

// Forgets the mark of the current category and session only. The other conditions still hold, so a
// chat with conversation in it stays without a greeting.
void ChatNotifier::greetAgain() {
    _greeted.erase(greetingKey());
    tryGreeting();
}

ChatMessage ChatNotifier::append(std::string author, ChatAuthor type, std::optional<std::string> botId,
                                 std::string text, AppendExtras extras) {
    // One reading of the clock serves both the id and the time, so the two agree.
    const Instant now = systemClock().now();
    ChatMessage message;
    message.id = newMessageId(toMillis(now));
    message.at = toIso(now);
    message.author = std::move(author);
    message.authorType = type;
    message.botId = std::move(botId);
    message.text = std::move(text);
    message.action = std::move(extras.action);
    message.asking = std::move(extras.asking);
    auto next = state();
    next.messages.push_back(message);
    setState(std::move(next));
    // Comes after the line is in the state, so showing it does not wait for the board. Without a
    // board the line lives in the state alone.
    if (_api) storeOnBoard(message);
    return message;
}

// Bears the chief's name but the system type and no bot id, which is why such a line does not hold
// back a greeting.
ChatMessage ChatNotifier::system(std::string text) {
    return append(std::string(kChiefName), ChatAuthor::system, std::nullopt, std::move(text));
}

// A board answer may have been made before a new line was stored. With m1 and m2 loaded and m2 and
// m3 being stored, m2 is found by its id and m3 is added at the end, giving m1, m2, m3.
std::vector<ChatMessage> ChatNotifier::withLinesBeingStored(std::vector<ChatMessage> loaded) const {
    for (const auto& line : _storing)
        if (std::none_of(loaded.begin(), loaded.end(), [&line](const ChatMessage& held) { return held.id == line.id; }))
            loaded.push_back(line);
    return loaded;
}

// Takes the message by value because it is needed after the wait. The line leaves the list on
// success and on failure alike; after a failure, a later reload shows it only if the board has it.
// The error is thrown on into the future.
QFuture<void> ChatNotifier::storeOnBoard(ChatMessage message) {
    auto api = _api;
    QPointer<ChatNotifier> self(this);
    _storing.push_back(message);
    try {
        co_await api->messages().append(message.toJson());
    } catch (...) {
        if (self) std::erase_if(self->_storing, [&message](const ChatMessage& line) { return line.id == message.id; });
        throw;
    }
    if (self) std::erase_if(self->_storing, [&message](const ChatMessage& line) { return line.id == message.id; });
    // Only a user's line is followed by a fresh look at the session; an answer without one leaves
    // the session shown as it is.
    if (message.authorType != ChatAuthor::user) co_return;
    const auto reply = co_await api->sessions().current();
    if (!self || self->_api != api) co_return;
    if (auto session = sessionOf(reply)) setState(state().copyWith({.session = std::move(session)}));
}

// A payload that is not an object, does not read or has no id is ignored, as there would be
// nothing to answer. The machine travels in the message's asking field, and the line has the bot
// type, so it counts as conversation for the greeting.
void ChatNotifier::atTheDoor(const Json& payload) {
    if (!payload.is_object()) return;
    AtTheDoor machine;
    try {
        machine = AtTheDoor::fromJson(payload);
    } catch (const TypeError&) {
        return;
    }
    if (machine.id.empty()) return;
    append(std::string(kChiefName), ChatAuthor::bot, std::string(kChiefId),
           machine.name +
               " wants to join this board. Letting it in gives it the bots, the tasks, the files and the credentials \u2014 everything here.",
           AppendExtras{.asking = machine});
}

// A request that throws and one the board answers with false end in the same line, saying the
// machine is no longer waiting. The outcome is reported only after the board has replied.
QFuture<void> ChatNotifier::answerDoor(AtTheDoor machine, DoorAnswer answer) {
    QPointer<ChatNotifier> self(this);
    const std::string gone = machine.name + " is not waiting any more, so there was nothing to answer.";
    auto api = _api;
    if (!api) {
        system(gone);
        co_return;
    }
    const bool allow = answer == DoorAnswer::allow;
    bool answered = false;
    try {
        answered = co_await api->machines().answer(machine.id, allow ? Admission::allow : Admission::turnAway,
                                                   machine.name, machine.platform);
    } catch (...) {
        answered = false;
    }
    if (!self) co_return;
    if (!answered) system(gone);
    else if (allow) system(machine.name + " is on the board now. You can take that back under Settings, in Machines.");
    else system(machine.name + " was turned away.");
}

void ChatNotifier::redact(const std::vector<std::string>& secrets) {
    const auto kept = secretsToRedact(secrets);
    if (kept.empty()) return;
    // The board's copy and the one on screen are handled separately; the state changes without
    // waiting for the board's answer.
    if (_api) _api->messages().redact(kept);
    setState(state().copyWith({.messages = redactedMessages(state().messages, kept)}));
}

QFuture<std::optional<SessionSummary>> ChatNotifier::selectSession(std::string sessionId) {
    auto api = _api;
    if (!api) co_return std::nullopt;
    QPointer<ChatNotifier> self(this);
    const auto reply = co_await api->sessions().select(std::move(sessionId));
    if (!reply) co_return std::nullopt;
    // The refresh is awaited, so the caller gets the summary after the chat has been read again.
    // The summary comes from the local reply and does not need the notifier to be alive.
    if (self) co_await self->refresh();
    co_return SessionSummary::fromJson(*reply);
}

QFuture<std::optional<SessionSummary>> ChatNotifier::renameSession(std::string name) {
    auto api = _api;
    if (!api) co_return std::nullopt;
    QPointer<ChatNotifier> self(this);
    const auto reply = co_await api->sessions().rename(std::move(name));
    if (!reply) co_return std::nullopt;
    auto session = SessionSummary::fromJson(*reply);
    // A rename changes no messages, so only the session is replaced. If the board has changed
    // meanwhile, the caller still gets the summary but the state is left alone.
    if (self && self->_api == api) setState(state().copyWith({.session = session}));
    co_return session;
}

QFuture<std::optional<SessionSummary>> ChatNotifier::startSession(std::optional<std::string> name) {
    auto api = _api;
    if (!api) co_return std::nullopt;
    QPointer<ChatNotifier> self(this);
    const auto reply = co_await api->sessions().start(std::move(name));
    const auto session = sessionOf(reply);
    if (!self || self->_api != api) co_return session;
    // Clears the messages without a reload, and keeps the former session if the answer names none.
    // With a new session id the greeting key is new too, so the empty chat can be greeted straight
    // away.
    setState(ChatState{{}, session ? session : state().session, true});
    tryGreeting();
    co_return session;
}

QFuture<std::vector<SessionSummary>> ChatNotifier::listSessions() {
    auto api = _api;
    if (!api) co_return std::vector<SessionSummary>{};
    const auto reply = co_await api->sessions().list();
    std::vector<SessionSummary> sessions;
    for (const auto& json : reply) sessions.push_back(SessionSummary::fromJson(json));
    co_return sessions;
}

const NotifierProvider<ChatNotifier> chatProvider("chat");

// ---- lines typed while the board was away ----

std::vector<Unsent> UnsentNotifier::build(Ref& ref) {
    ref.listen(boardAwayProvider, [this](const bool& away) {
        if (!away) flush();
    });
    return {};
}

void UnsentNotifier::queue(std::string text, bool unknownCommand) {
    auto next = state();
    next.push_back(Unsent{std::move(text), unknownCommand});
    setState(std::move(next));
}

// Takes the whole queue out of the state and sends it line by line, so lines queued meanwhile
// gather separately. If a is sent, b fails because the link went, and d was queued during the
// wait, then a, b, c becomes b, c, d. The flag keeps a second flush from sending alongside this
// one.
QFuture<void> UnsentNotifier::flush() {
    auto api = scope().read(boardApiProvider);
    if (_flushing || !api || state().empty()) co_return;
    QPointer<UnsentNotifier> self(this);
    _flushing = true;
    std::vector<Unsent> lines = state();
    setState({});
    std::size_t next = 0;
    for (; next < lines.size(); ++next) {
        const auto& line = lines[next];
        std::exception_ptr failure;
        try {
            co_await api->chat().say(line.text, line.unknownCommand ? ChatLine::unknownCommand : ChatLine::ordinary);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (!failure) continue;
        // The link went again: this line and the ones after it wait, in their places, for the
        // board's next return.
        if (scope().read(connectionStatusProvider).state != ConnectionState::connected) break;
        // The link still stands, so the failure concerns this line alone: it is reported in the
        // chat, not queued again, and the next line is tried.
        scope().notifier(chatProvider).system("Could not send " + inQuotes(line.text) + ": " + failureText(failure));
    }
    if (next < lines.size()) {
        std::vector<Unsent> waiting(lines.begin() + std::ptrdiff_t(next), lines.end());
        for (auto& later : state()) waiting.push_back(later);
        setState(std::move(waiting));
    }
    _flushing = false;
}

const NotifierProvider<UnsentNotifier> unsentProvider("unsent");

// ---- the typed history ----

std::vector<std::string> TypedHistoryNotifier::build(Ref& ref) {
    _api = ref.watch(boardApiProvider);
    _addedBeforeLoad.reset();
    if (!_api) return {};
    // Holds a list only while the history is on its way; being empty of one tells add that there
    // is nothing left to merge.
    _addedBeforeLoad.emplace();
    QPointer<TypedHistoryNotifier> self(this);
    auto api = _api;
    // Taking the future rather than its value lets this run after a failed load too, where
    // result() throws. Running in this object's context keeps the state changes on its thread.
    _api->history().load().then(this, [self, api](QFuture<std::vector<std::string>> loaded) {
        if (!self || self->_api != api) return;
        auto lines = self->state();
        try {
            lines = loaded.result();
            // A line sent while the history was on its way is kept after the board's lines.
            for (auto& line : *self->_addedBeforeLoad)
                if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
        } catch (...) {
            // The history is a convenience: without it the field starts with this run's lines.
        }
        self->_addedBeforeLoad.reset();
        self->setState(std::move(lines));
    });
    return {};
}

// Only a direct repeat is dropped, both here and for the board; a, b, a keeps all three.
void TypedHistoryNotifier::add(std::string line) {
    if (!state().empty() && state().back() == line) return;
    auto next = state();
    next.push_back(line);
    setState(std::move(next));
    if (_addedBeforeLoad) _addedBeforeLoad->push_back(line);
    if (_api) _api->history().add(std::move(line));
}

const NotifierProvider<TypedHistoryNotifier> typedHistoryProvider("typedHistory");

// ---- derived ----

const Provider<bool> boardAwayProvider("boardAway", Lifetime::keepAlive, [](Ref& ref) {
    const bool reached = ref.watch(reachedOnceProvider);
    // Before the board has been reached once this is false whatever the link's state, so a first
    // connection does not count as being away.
    return reached && ref.watch(connectionStatusProvider).state != ConnectionState::connected;
});

const Provider<std::set<std::string>> openableProvider("openable", Lifetime::autoDispose, [](Ref& ref) {
    std::set<std::string> keys;
    const auto add = [&keys](std::string_view prefix, const auto& records) {
        for (const auto& record : records) keys.insert(std::string(prefix) + record.id);
    };
    // A board's tasks may be many thousands and one changes every few seconds: a change of named
    // tasks that leaves each of them on the board, or off it, as it was leaves the keys as they
    // are; any other builds them again.
    ref.listen(tasksProvider, [ref](const AsyncValue<std::vector<Task>>& tasks) {
        if (!ref.mounted()) return;
        const Node* source = ref.scope().existing(tasksProvider);
        const auto* touched = source ? source->touched() : nullptr;
        if (touched && tasks.value) {
            const auto& held = static_cast<FunctionNode<std::set<std::string>>*>(ref.context())->value();
            const bool same = std::all_of(touched->begin(), touched->end(), [&](const std::string& id) {
                // A renamed task is on the board and in the keys, so nothing changes; a deleted
                // one is in the keys but off the board, and the set is built again.
                const bool onBoard = std::any_of(tasks.value->begin(), tasks.value->end(),
                                                 [&id](const Task& task) { return task.id == id; });
                return onBoard == (held.count("task:" + id) > 0);
            });
            if (same) return;
        }
        ref.invalidateSelf();
    });
    // Read without watching: a watch would rebuild the keys at any change of the tasks and defeat
    // the listener above.
    if (const auto& tasks = ref.scope().container(tasksProvider).state().value) add("task:", *tasks);
    // A list not loaded yet counts as empty; being watched, it brings its keys in when it arrives.
    add("bot:", ref.watch(botsProvider).valueOr({}));
    add("role:", ref.watch(rolesProvider).valueOr({}));
    add("plugin:", ref.watch(pluginsProvider).valueOr({}));
    add("plugin:template:", ref.watch(templatesProvider).valueOr({}));
    return keys;
});

}  // namespace velka::app
