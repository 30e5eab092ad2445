/*
 * Answers named client requests about chats, sessions, memories, templates, plugins, machines and
 * bot runs. registerHandlers enters each name in the request table; when a request arrives, its
 * handler unpacks the positional JSON arguments, calls the module that does the work and turns the
 * result into JSON. Quick handlers are plain functions wrapped as coroutines, while those that
 * wait on runners are coroutines themselves. All of them work on one BoardRequests object, which
 * keeps state between requests: the chosen board, the machines waiting for an answer and the photo
 * fetcher. The table's entries point back at that object, so it must outlive their use.
 */
#include "running/board_requests.hpp"

#include "base/failure.hpp"
#include "base/text.hpp"
#include "history/history.hpp"
#include "history/memory.hpp"
#include "history/photos.hpp"
#include "machines/identity.hpp"
#include "machines/known_machines.hpp"
#include "requests/handlers.hpp"
#include "requests/client_session.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "runners/ai.hpp"
#include "runners/plugin_tests.hpp"
#include "runners/chat.hpp"
#include "runners/cli_runner.hpp"
#include "runners/clis.hpp"
#include "runners/plugin_client.hpp"
#include "runners/template_build.hpp"
#include "running/bot_turns.hpp"
#include "running/remote_chat.hpp"
#include "store/board_api_requests.hpp"
#include "templates/template_requests.hpp"
#include "templates/templates.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace velka::board_requests {

namespace asio = boost::asio;
using handlers::ArgKind;

namespace {

// Used when messages:load names no number.
constexpr std::int64_t kMessagesByDefault = 200;
// Counted in UTF-16 units after trimming. Shorter texts are not redacted, since two or three
// letters would also match inside ordinary words.
constexpr std::size_t kShortestSecret = 4;

// Folds an absent argument into empty text. Handlers that must tell "not given" from "given but
// empty" call handlers::textArg themselves, as stopTask and sessionsNew do.
std::string text(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

// An argument that yields no boolean counts as false, so permission in machinesAnswer and a forced
// refresh in pluginsTools have to be asked for explicitly.
bool isTrue(const Json& args, std::size_t index) {
    const auto flag = handlers::arg(args, index, ArgKind::boolean);
    return flag && flag->get<bool>();
}

// The text items of a list argument, in order.
std::vector<std::string> texts(const Json& args, std::size_t index) {
    std::vector<std::string> out;
    // Items of another type are skipped rather than refused, so positions can shift: ["a", 5, "b"]
    // gives "a" and "b".
    for (const auto& item : handlers::listArg(args, index))
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Works for any element type with a toJson method. An empty vector gives an empty array, not null,
// because the result starts as Json::array().
template <typename T>
Json listOf(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

// A machine cannot admit or forget itself.
bool asksAboutItself(const Session& session, const std::string& machineId) {
    // A session without a machine id, or with an empty one, matches nothing, even when the
    // request's own machine argument is missing and was read as empty text.
    return session.machineId && !session.machineId->empty() && *session.machineId == machineId;
}

// ---- requests answered at once ----

using Answer = Json (*)(BoardRequests& part, const Json& args, const Session& session);

// Gives a plain function the coroutine signature the table needs. The function is a template
// argument, so each now<Fn> is an ordinary function pointer with nothing captured. An awaitable
// starts suspended: Fn runs when the result is first awaited, so args and session must still be
// alive then, and an exception from Fn reaches the awaiting side rather than the caller that made
// the awaitable.
template <Answer Fn>
asio::awaitable<Json> now(BoardRequests& part, const Json& args, const Session& session) {
    co_return Fn(part, args, session);
}

// The namespace must be spelled out in the call: the plain name would find this handler instead of
// the function that gives the machine's name.
Json machineName(BoardRequests&, const Json&, const Session&) { return Json{{"id", machineId()}, {"name", velka::machineName()}}; }

// The server's address is the first of its own addresses, or empty text when it has none. The
// clients are those the shared request state holds as present at this moment.
Json connected(BoardRequests& part, const Json&, const Session&) {
    const auto here = addresses();
    Json clients = Json::array();
    for (const auto& machine : part.requests().present.machines())
        clients.push_back(Json{{"id", machine.id}, {"name", machine.name}, {"address", machine.address}});
    return Json{{"server", Json{{"id", machineId()},
                                {"name", velka::machineName()},
                                {"address", here.empty() ? std::string() : here.front()}}},
                {"clients", std::move(clients)}};
}

Json clisList(BoardRequests&, const Json&, const Session&) { return listOf(clis::listClis()); }

// Playback is stopped before the runs. A missing task id stays an empty optional, so stopRuns can
// tell a request that names no task from one that names a task with empty text.
Json stopTask(BoardRequests& part, const Json& args) {
    part.stopPlayback();
    const auto taskId = handlers::textArg(args, 0);
    return Json{{"stopped", cli_runner::stopRuns(part.runnerParts(), taskId)}};
}

Json templatesLoad(BoardRequests& part, const Json&, const Session&) { return listOf(loadTemplates(part.dataFolder())); }

// Answers null when the store holds no settings for that plugin, the same way templatesMatch
// reports that no template fits.
Json templatesSettings(BoardRequests& part, const Json& args, const Session&) {
    const auto settings = pluginSettings(part.door().store(), text(args, 0));
    return settings ? settings->toJson() : Json(nullptr);
}

Json templatesMatch(BoardRequests& part, const Json& args, const Session&) {
    const auto found = templateFor(part.dataFolder(), text(args, 0), text(args, 1), texts(args, 2));
    return found ? found->toJson() : Json(nullptr);
}

// The choice lives in the request state, not in the session, so the latest call replaces the one
// before it whichever client sent it. A missing argument sets it to empty text.
Json messagesBoard(BoardRequests& part, const Json& args, const Session&) {
    part.requests().chosenBoard = text(args, 0);
    return nullptr;
}

Json messagesLoad(BoardRequests& part, const Json& args, const Session& session) {
    std::int64_t count = kMessagesByDefault;
    if (const auto given = handlers::arg(args, 0, ArgKind::number)) {
        // A fraction is cut to its whole part; a count beyond any conversation is every message.
        const double whole = std::trunc(given->get<double>());
        // Clamped before the cast, because converting a double outside the integer's range is
        // undefined. 2.9 becomes 2, -7.5 is cut to -7 and then raised to -1, and 1e20 becomes
        // 1e15.
        count = whole > 1e15 ? std::int64_t{1'000'000'000'000'000} : static_cast<std::int64_t>(std::max(whole, -1.0));
    }
    return listOf(messages::loadMessages(part.door().chats(), session, count));
}

// Answers with the message as appendMessage returns it, not with the one the client sent, so the
// client should go on with the answer.
Json messagesAppend(BoardRequests& part, const Json& args, const Session& session) {
    const auto message = StoredMessage::fromJson(handlers::mapArg(args, 0));
    return messages::appendMessage(part.door().chats(), session, message).toJson();
}

Json historyLoad(BoardRequests& part, const Json&, const Session&) { return Json(loadHistory(part.dataFolder())); }

Json historyAdd(BoardRequests& part, const Json& args, const Session&) {
    addHistory(part.dataFolder(), text(args, 0));
    return nullptr;
}

Json messagesRedact(BoardRequests& part, const Json& args, const Session& session) {
    std::vector<std::string> secrets;
    // The trimmed length decides, but the text is passed on untrimmed: "  ab  " is dropped for
    // having two units, while " abcd " is kept with its spaces. Items are moved out, which is fine
    // because the loop owns the temporary list.
    for (auto& item : texts(args, 0))
        if (utf16Length(trimJs(item)) >= kShortestSecret) secrets.push_back(std::move(item));
    return messages::redactMessages(part.door().chats(), session, secrets);
}

Json messagesPath(BoardRequests& part, const Json&, const Session& session) { return messages::detail::_messagesRoot(part.door().chats(), session); }

Json memoryLoad(BoardRequests& part, const Json& args, const Session&) { return listOf(memory::loadMemories(part.dataFolder(), text(args, 0))); }

// The first argument is passed on as text and the second is the memory itself as a map. Null tells
// the client that nothing was saved.
Json memorySave(BoardRequests& part, const Json& args, const Session&) {
    const auto note = Memory::fromJson(handlers::mapArg(args, 1));
    const auto saved = memory::saveMemory(part.dataFolder(), text(args, 0), note);
    return saved ? saved->toJson() : Json(nullptr);
}

Json memoryForget(BoardRequests& part, const Json& args, const Session&) { return memory::forgetMemory(part.dataFolder(), text(args, 0), text(args, 1)); }

Json sessionsList(BoardRequests& part, const Json&, const Session& session) { return listOf(messages::listSessions(part.door().chats(), session)); }

Json sessionsCurrent(BoardRequests& part, const Json&, const Session& session) { return _summarise(messages::currentChatSession(part.door().chats(), session)); }

// A missing name is handed on as an empty optional, leaving the choice of a name to startSession.
Json sessionsNew(BoardRequests& part, const Json& args, const Session& session) {
    return _summarise(messages::startSession(part.door().chats(), session, handlers::textArg(args, 0)));
}

// Null means that no conversation was selected; otherwise the client gets the chosen one's
// summary, without its messages.
Json sessionsSelect(BoardRequests& part, const Json& args, const Session& session) {
    const auto chosen = messages::selectSession(part.door().chats(), session, text(args, 0));
    return chosen ? _summarise(*chosen) : Json(nullptr);
}

Json sessionsRename(BoardRequests& part, const Json& args, const Session& session) {
    const auto renamed = messages::renameSession(part.door().chats(), session, text(args, 0), handlers::textArg(args, 1));
    return renamed ? _summarise(*renamed) : Json(nullptr);
}

Json messagesMentions(BoardRequests&, const Json& args, const Session&) {
    std::vector<Mentionable> candidates;
    for (const auto& row : _rows(handlers::listArg(args, 1))) {
        // A missing or non-text field becomes empty text, so the row still yields a candidate.
        // Only rows that are not objects are left out, by _rows.
        const auto field = [&row](const char* key) {
            const auto found = row.find(key);
            return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        candidates.push_back(Mentionable{.id = field("id"), .name = field("name")});
    }
    return Json(messages::parseMentions(text(args, 0), candidates));
}

// False has two causes the client cannot tell apart here: the session asked about its own machine,
// or answerDoor found nobody waiting under that id.
Json machinesAnswer(BoardRequests& part, const Json& args, const Session& session) {
    const std::string machine = text(args, 0);
    if (asksAboutItself(session, machine)) return false;
    const Json details = handlers::mapArg(args, 2);
    // Absent and non-text details stay empty optionals, which lets answerDoor put its own
    // fallbacks in their place.
    const auto detail = [&details](const char* key) -> std::optional<std::string> {
        const auto found = details.find(key);
        if (found == details.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    return part.answerDoor(machine, isTrue(args, 1), detail("name"), detail("platform"));
}

Json machinesKnown(BoardRequests& part, const Json&, const Session&) { return listOf(knownMachines(part.dataFolder())); }

// Refuses the session's own machine with the same check as machinesAnswer, before the known
// machines are touched.
Json machinesForget(BoardRequests& part, const Json& args, const Session& session) {
    const std::string machine = text(args, 0);
    if (asksAboutItself(session, machine)) return false;
    return forgetMachine(part.dataFolder(), machine);
}

// ---- requests that wait on other work ----

asio::awaitable<Json> runTests(BoardRequests& part, const Json& args, const Session&) {
    // The arguments are copied into the coroutine's own frame before the first co_await, because
    // args is only a reference and may be gone once the coroutine has been suspended. The other
    // waiting handlers follow the same order.
    std::string path = text(args, 0);
    std::string tests = text(args, 1);
    std::vector<std::string> packages = texts(args, 2);
    std::exception_ptr failure;
    try {
        const ai::TestRun run = co_await ai::runTests(part.runnerParts(), std::move(path), std::move(tests), std::move(packages));
        co_return run.toJson();
    } catch (...) {
        failure = std::current_exception();
    }
    // A thrown failure is answered in the shape of a normal run, with ok false, the sentence as
    // summary and no steps, so the client reads one kind of result either way.
    const std::string said = failureSentence(failure, "the tests could not be run");
    co_return ai::TestRun{.ok = false, .summary = said, .steps = {}}.toJson();
}

// The client tells the outcomes apart by "ok": true comes with "draft", false with "error". A
// failure while drafting therefore arrives as an answer and not as a failed request.
asio::awaitable<Json> draftPlugin(BoardRequests& part, const Json& args, const Session&) {
    std::string description = text(args, 0);
    std::exception_ptr failure;
    try {
        const PluginDraft draft = co_await ai::draftPlugin(part.runnerParts(), std::move(description));
        co_return Json{{"ok", true}, {"draft", draft.toJson()}};
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string said = failureSentence(failure, "the server could not be drafted");
    co_return Json{{"ok", false}, {"error", said}};
}

// Never fails: a failure is the result's error.
asio::awaitable<Json> runTask(BoardRequests& part, const Json& args, const Session&) {
    std::string taskId = text(args, 0);
    std::string instruction = text(args, 1);
    std::string botId = text(args, 2);
    const TaskResult result = co_await bot_turns::runBotTask(part.runnerParts(), std::move(taskId), std::move(instruction), std::move(botId));
    co_return result.toJson();
}

// Follows the pattern of draftPlugin, with "path" as the fruit of success. The path answered is
// the one ai::writePlugin returns, which need not be read as equal to the one asked for.
asio::awaitable<Json> writePlugin(BoardRequests& part, const Json& args, const Session&) {
    std::string path = text(args, 0);
    std::string code = text(args, 1);
    std::exception_ptr failure;
    try {
        const std::string written = co_await ai::writePlugin(part.runnerParts(), std::move(path), std::move(code));
        co_return Json{{"ok", true}, {"path", written}};
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string said = failureSentence(failure, "the server could not be written");
    co_return Json{{"ok", false}, {"error", said}};
}

// Takes the address by value, so the coroutine frame owns it across the wait. The fetcher is only
// pointed at and belongs to the BoardRequests, which must stay alive until the photo arrives. A
// failed fetch leaves as an exception.
asio::awaitable<Json> photosGet(PhotoFetcher* fetcher, std::string address) {
    const std::string photo = co_await fetcher->fetchPhoto(std::move(address));
    co_return Json(photo);
}

// A request answered at once by a handler that keeps the part, and so is no coroutine itself.
asio::awaitable<Json> ready(Json value) { co_return value; }

// Unlike runTests and draftPlugin, this catches nothing: what buildPlugin reports comes back in
// its result, and an exception goes on to whoever awaits the request.
asio::awaitable<Json> templatesBuild(BoardRequests& part, const Json& args, const Session&) {
    std::string templateId = text(args, 0);
    std::string nickname = text(args, 1);
    TemplateValues values;
    // Kept in a named variable because items() refers to the object it is called on, and the loop
    // would otherwise walk a destroyed temporary. Values that are not text are skipped: {"host":
    // "a", "port": 80} passes on only host.
    const Json given = handlers::mapArg(args, 2);
    for (const auto& [key, value] : given.items())
        if (value.is_string()) values[key] = value.get<std::string>();
    const BuildResult result = co_await buildPlugin(part.runnerParts(), std::move(templateId), std::move(nickname), std::move(values));
    co_return result.toJson();
}

// The flag is read before the wait, and the tools come back as an array, empty when there are
// none. An exception from listTools is not caught here.
asio::awaitable<Json> pluginsTools(BoardRequests& part, const Json& args, const Session&) {
    const bool force = isTrue(args, 0);
    const auto tools = co_await plugin_client::listTools(part.runnerParts(), force);
    co_return listOf(tools);
}

asio::awaitable<Json> pluginsCall(BoardRequests& part, const Json& args, const Session&) {
    std::string pluginId = text(args, 0);
    std::string toolName = text(args, 1);
    Json arguments = handlers::mapArg(args, 2);
    const plugin_client::ToolResult result = co_await plugin_client::callTool(part.runnerParts(), std::move(pluginId), std::move(toolName), std::move(arguments));
    co_return result.toJson();
}

// Owns its copy of the arguments and takes pointers to the two long-lived objects, so nothing here
// depends on the caller's references once the handler has returned.
asio::awaitable<Json> chatRun(BoardRequests* part, remote_chat::RemoteChat* elsewhere, Json args) {
    std::string message = text(args, 0);
    // Optional because the context is built inside the try block but needed after it; still being
    // empty afterwards is what marks the read as failed.
    std::optional<ChatContext> context;
    std::string unread;
    try {
        context = ChatContext::fromJson(handlers::mapArg(args, 1));
    } catch (const std::exception& failure) {
        unread = withoutKind(failure.what());
    }
    // The turn never fails: a context that cannot be read is the turn's error.
    if (!context) co_return ChatTurn::failed(unread.empty() ? std::string("the chat context could not be read") : unread).toJson();
    ChatContext given = std::move(*context);
    const ChatTurn turn = co_await bot_turns::runChatTurn(part->runnerParts(), *elsewhere, std::move(message), std::move(given));
    co_return turn.toJson();
}

}  // namespace

BoardRequests::BoardRequests(BoardDoor& door, handlers::Requests& requests, runners::RunnerParts parts,
                             remote_chat::RemoteChat& elsewhere, BrowserHooks browser)
    : _door(door), _requests(requests), _parts(parts), _elsewhere(elsewhere), _browser(std::move(browser)) {}

const std::string& BoardRequests::dataFolder() const { return _door.store().dataRoot(); }

BoardRequests::~BoardRequests() = default;

// The hook may be unset, in which case there is nothing to stop and the call does nothing.
void BoardRequests::stopPlayback() const {
    if (_browser.stopPlayback) _browser.stopPlayback();
}

// Opened on the first request for a photo and kept, so later requests share one fetcher. It is
// given a pointer to the door's store, which has to outlive it.
PhotoFetcher& BoardRequests::photos() {
    if (!_photos) _photos = PhotoFetcher::open(PhotoFetchOptions{.store = &_door.store()});
    return *_photos;
}

// Settles one waiting machine and says whether there was one. With no name given, the machine is
// remembered under its id, and with no platform under empty text; a refusal remembers nothing.
bool BoardRequests::answerDoor(const std::string& machineId, bool allow, std::optional<std::string> name,
                               std::optional<std::string> platform) {
    auto& waiting = _waiting;
    const auto found = waiting.find(machineId);
    if (found == waiting.end()) return false;
    // Taken off first, so a second answer for the same machine finds nothing.
    auto decide = std::move(found->second);
    // Comes after the move above, since erasing destroys the entry and makes the iterator invalid.
    waiting.erase(found);
    // The machine is recorded before the decision is passed on, so whatever the callback sets
    // going already finds it among the known machines.
    if (allow) rememberMachine(dataFolder(), machineId, name.value_or(machineId), platform.value_or(""));
    if (decide) decide(allow);
    return true;
}

// Keeps the objects of an array in their order, as copies. Anything that is not an array gives an
// empty list, so callers can loop without checking first.
std::vector<Json> _rows(const Json& value) {
    std::vector<Json> out;
    if (!value.is_array()) return out;
    for (const auto& item : value)
        if (item.is_object()) out.push_back(item);
    return out;
}

Json _summarise(const ChatSession& conversation) {
    SessionSummary summary;
    summary.id = conversation.id;
    summary.name = conversation.name;
    summary.startedAt = conversation.startedAt;
    // The time of the last message, which relies on messages being stored oldest first. A
    // conversation without messages falls back to its start, and back() must not be called on an
    // empty list.
    summary.updatedAt = conversation.messages.empty() ? conversation.startedAt : conversation.messages.back().at;
    summary.messages = static_cast<std::int64_t>(conversation.messages.size());
    summary.current = true;
    return summary.toJson();
}

void BoardRequests::registerHandlers() {
    handlers::RequestTable& table = _requests.table;
    // The store's own requests go into the same table, ahead of the ones below.
    registerApiHandlers(table, _door.store());
    using Request = asio::awaitable<Json> (*)(BoardRequests& part, const Json& args, const Session& session);
    // Used only while this function runs, so it may hold the table by reference. The inner lambda
    // stays in the table and therefore copies the function pointer and this. It is not a coroutine
    // itself: it passes its arguments straight to the request, whose frame does not depend on the
    // lambda's captures.
    auto bind = [this, &table](std::string name, Request request) {
        table.register_(std::move(name),
                        [this, request](const Json& args, const Session& session) { return request(*this, args, session); });
    };
    bind("board:machine-name", now<machineName>);
    bind("board:connected", now<connected>);
    bind("clis:list", now<clisList>);
    // Unlike the now handlers, the work here is done during the call and ready only carries the
    // finished value, so an exception is thrown at the call and not when awaited. machines:answer
    // works the same way.
    table.register_("ai:stop-task", [this](const Json& args, const Session&) { return ready(stopTask(*this, args)); });
    bind("ai:draft-plugin", draftPlugin);
    bind("ai:run-task", runTask);
    bind("ai:run-tests", runTests);
    bind("ai:write-plugin", writePlugin);
    // Both the fetcher and the address are worked out during the call, so the coroutine starts
    // with values of its own and does not look at args later.
    table.register_("photos:get", [this](const Json& args, const Session&) { return photosGet(&photos(), text(args, 0)); });
    bind("templates:load", now<templatesLoad>);
    bind("templates:settings", now<templatesSettings>);
    bind("templates:match", now<templatesMatch>);
    bind("templates:build", templatesBuild);
    bind("messages:board", now<messagesBoard>);
    bind("messages:load", now<messagesLoad>);
    bind("messages:append", now<messagesAppend>);
    bind("history:load", now<historyLoad>);
    bind("history:add", now<historyAdd>);
    bind("messages:redact", now<messagesRedact>);
    bind("messages:path", now<messagesPath>);
    bind("memory:load", now<memoryLoad>);
    bind("memory:save", now<memorySave>);
    bind("memory:forget", now<memoryForget>);
    bind("sessions:list", now<sessionsList>);
    bind("sessions:current", now<sessionsCurrent>);
    bind("sessions:new", now<sessionsNew>);
    bind("sessions:select", now<sessionsSelect>);
    bind("sessions:rename", now<sessionsRename>);
    bind("plugins:tools", pluginsTools);
    bind("plugins:call", pluginsCall);
    bind("messages:mentions", now<messagesMentions>);
    // Registered directly because chatRun needs the remote chat as well, which the common handler
    // signature has no place for. Passing args here makes the copy that the coroutine keeps.
    table.register_("chat:run", [this](const Json& args, const Session&) { return chatRun(this, &_elsewhere, args); });
    table.register_("machines:answer", [this](const Json& args, const Session& session) { return ready(machinesAnswer(*this, args, session)); });
    bind("machines:known", now<machinesKnown>);
    bind("machines:forget", now<machinesForget>);
}

}  // namespace velka::board_requests
