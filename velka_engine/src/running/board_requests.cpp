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
#include "runners/ai.hpp"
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

constexpr std::int64_t kMessagesByDefault = 200;
constexpr std::size_t kShortestSecret = 4;

std::string text(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

bool isTrue(const Json& args, std::size_t index) {
    const auto flag = handlers::arg(args, index, ArgKind::boolean);
    return flag && flag->get<bool>();
}

// The text items of a list argument, in order.
std::vector<std::string> texts(const Json& args, std::size_t index) {
    std::vector<std::string> out;
    for (const auto& item : handlers::listArg(args, index))
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

template <typename T>
Json listOf(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

// A machine cannot admit or forget itself.
bool asksAboutItself(const Session& session, const std::string& machineId) {
    return session.machineId && !session.machineId->empty() && *session.machineId == machineId;
}

// ---- requests answered at once ----

using Answer = Json (*)(const Json& args, const Session& session);

template <Answer Fn>
asio::awaitable<Json> now(const Json& args, const Session& session) {
    co_return Fn(args, session);
}

Json machineName(const Json&, const Session&) { return Json{{"id", machineId()}, {"name", velka::machineName()}}; }

Json connected(const Json&, const Session&) {
    const auto here = addresses();
    Json clients = Json::array();
    for (const auto& machine : connectedMachines())
        clients.push_back(Json{{"id", machine.id}, {"name", machine.name}, {"address", machine.address}});
    return Json{{"server", Json{{"id", machineId()},
                                {"name", velka::machineName()},
                                {"address", here.empty() ? std::string() : here.front()}}},
                {"clients", std::move(clients)}};
}

Json clisList(const Json&, const Session&) { return listOf(clis::listClis()); }

Json stopTask(const BoardRequests& part, const Json& args) {
    part.stopPlayback();
    const auto taskId = handlers::textArg(args, 0);
    return Json{{"stopped", cli_runner::stopRuns(taskId)}};
}

Json templatesLoad(const Json&, const Session&) { return listOf(loadTemplates()); }

Json templatesSettings(const Json& args, const Session&) {
    const auto settings = pluginSettings(text(args, 0));
    return settings ? settings->toJson() : Json(nullptr);
}

Json templatesMatch(const Json& args, const Session&) {
    const auto found = templateFor(text(args, 0), text(args, 1), texts(args, 2));
    return found ? found->toJson() : Json(nullptr);
}

Json messagesBoard(const Json& args, const Session&) {
    handlers::engineRequests()->chosenBoard = text(args, 0);
    return nullptr;
}

Json messagesLoad(const Json& args, const Session& session) {
    std::int64_t count = kMessagesByDefault;
    if (const auto given = handlers::arg(args, 0, ArgKind::number)) {
        // A fraction is cut to its whole part; a count beyond any conversation is every message.
        const double whole = std::trunc(given->get<double>());
        count = whole > 1e15 ? std::int64_t{1'000'000'000'000'000} : static_cast<std::int64_t>(std::max(whole, -1.0));
    }
    return listOf(messages::loadMessages(session, count));
}

Json messagesAppend(const Json& args, const Session& session) {
    const auto message = StoredMessage::fromJson(handlers::mapArg(args, 0));
    return messages::appendMessage(session, message).toJson();
}

Json historyLoad(const Json&, const Session&) { return Json(loadHistory()); }

Json historyAdd(const Json& args, const Session&) {
    addHistory(text(args, 0));
    return nullptr;
}

Json messagesRedact(const Json& args, const Session& session) {
    std::vector<std::string> secrets;
    for (auto& item : texts(args, 0))
        if (utf16Length(trimJs(item)) >= kShortestSecret) secrets.push_back(std::move(item));
    return messages::redactMessages(session, secrets);
}

Json messagesPath(const Json&, const Session& session) { return messages::detail::_messagesRoot(session); }

Json memoryLoad(const Json& args, const Session&) { return listOf(memory::loadMemories(text(args, 0))); }

Json memorySave(const Json& args, const Session&) {
    const auto note = Memory::fromJson(handlers::mapArg(args, 1));
    const auto saved = memory::saveMemory(text(args, 0), note);
    return saved ? saved->toJson() : Json(nullptr);
}

Json memoryForget(const Json& args, const Session&) { return memory::forgetMemory(text(args, 0), text(args, 1)); }

Json sessionsList(const Json&, const Session& session) { return listOf(messages::listSessions(session)); }

Json sessionsCurrent(const Json&, const Session& session) { return _summarise(messages::currentChatSession(session)); }

Json sessionsNew(const Json& args, const Session& session) {
    return _summarise(messages::startSession(session, handlers::textArg(args, 0)));
}

Json sessionsSelect(const Json& args, const Session& session) {
    const auto chosen = messages::selectSession(session, text(args, 0));
    return chosen ? _summarise(*chosen) : Json(nullptr);
}

Json sessionsRename(const Json& args, const Session& session) {
    const auto renamed = messages::renameSession(session, text(args, 0), handlers::textArg(args, 1));
    return renamed ? _summarise(*renamed) : Json(nullptr);
}

Json messagesMentions(const Json& args, const Session&) {
    std::vector<Mentionable> candidates;
    for (const auto& row : _rows(handlers::listArg(args, 1))) {
        const auto field = [&row](const char* key) {
            const auto found = row.find(key);
            return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        candidates.push_back(Mentionable{.id = field("id"), .name = field("name")});
    }
    return Json(messages::parseMentions(text(args, 0), candidates));
}

Json machinesAnswer(BoardRequests& part, const Json& args, const Session& session) {
    const std::string machine = text(args, 0);
    if (asksAboutItself(session, machine)) return false;
    const Json details = handlers::mapArg(args, 2);
    const auto detail = [&details](const char* key) -> std::optional<std::string> {
        const auto found = details.find(key);
        if (found == details.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    return part.answerDoor(machine, isTrue(args, 1), detail("name"), detail("platform"));
}

Json machinesKnown(const Json&, const Session&) { return listOf(knownMachines()); }

Json machinesForget(const Json& args, const Session& session) {
    const std::string machine = text(args, 0);
    if (asksAboutItself(session, machine)) return false;
    return forgetMachine(machine);
}

// ---- requests that wait on other work ----

asio::awaitable<Json> runTests(const Json& args, const Session&) {
    std::string path = text(args, 0);
    std::string tests = text(args, 1);
    std::vector<std::string> packages = texts(args, 2);
    std::exception_ptr failure;
    try {
        const ai::TestRun run = co_await ai::runTests(std::move(path), std::move(tests), std::move(packages));
        co_return run.toJson();
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string said = failureSentence(failure, "the tests could not be run");
    co_return ai::TestRun{.ok = false, .summary = said, .steps = {}}.toJson();
}

asio::awaitable<Json> draftPlugin(const Json& args, const Session&) {
    std::string description = text(args, 0);
    std::exception_ptr failure;
    try {
        const PluginDraft draft = co_await ai::draftPlugin(std::move(description));
        co_return Json{{"ok", true}, {"draft", draft.toJson()}};
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string said = failureSentence(failure, "the server could not be drafted");
    co_return Json{{"ok", false}, {"error", said}};
}

// Never fails: a failure is the result's error.
asio::awaitable<Json> runTask(const Json& args, const Session&) {
    std::string taskId = text(args, 0);
    std::string instruction = text(args, 1);
    std::string botId = text(args, 2);
    const TaskResult result = co_await bot_turns::runBotTask(std::move(taskId), std::move(instruction), std::move(botId));
    co_return result.toJson();
}

asio::awaitable<Json> writePlugin(const Json& args, const Session&) {
    std::string path = text(args, 0);
    std::string code = text(args, 1);
    std::exception_ptr failure;
    try {
        const std::string written = co_await ai::writePlugin(std::move(path), std::move(code));
        co_return Json{{"ok", true}, {"path", written}};
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string said = failureSentence(failure, "the server could not be written");
    co_return Json{{"ok", false}, {"error", said}};
}

asio::awaitable<Json> photosGet(PhotoFetcher* fetcher, std::string address) {
    const std::string photo = co_await fetcher->fetchPhoto(std::move(address));
    co_return Json(photo);
}

// A request answered at once by a handler that keeps the part, and so is no coroutine itself.
asio::awaitable<Json> ready(Json value) { co_return value; }

asio::awaitable<Json> templatesBuild(const Json& args, const Session&) {
    std::string templateId = text(args, 0);
    std::string nickname = text(args, 1);
    TemplateValues values;
    const Json given = handlers::mapArg(args, 2);
    for (const auto& [key, value] : given.items())
        if (value.is_string()) values[key] = value.get<std::string>();
    const BuildResult result = co_await buildPlugin(std::move(templateId), std::move(nickname), std::move(values));
    co_return result.toJson();
}

asio::awaitable<Json> pluginsTools(const Json& args, const Session&) {
    const bool force = isTrue(args, 0);
    const auto tools = co_await plugin_client::listTools(force);
    co_return listOf(tools);
}

asio::awaitable<Json> pluginsCall(const Json& args, const Session&) {
    std::string pluginId = text(args, 0);
    std::string toolName = text(args, 1);
    Json arguments = handlers::mapArg(args, 2);
    const plugin_client::ToolResult result = co_await plugin_client::callTool(std::move(pluginId), std::move(toolName), std::move(arguments));
    co_return result.toJson();
}

asio::awaitable<Json> chatRun(remote_chat::RemoteChat* elsewhere, Json args) {
    std::string message = text(args, 0);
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
    const ChatTurn turn = co_await bot_turns::runChatTurn(*elsewhere, std::move(message), std::move(given));
    co_return turn.toJson();
}

}  // namespace

BoardRequests::BoardRequests(remote_chat::RemoteChat& elsewhere, BrowserHooks browser)
    : _elsewhere(elsewhere), _browser(std::move(browser)) {}

BoardRequests::~BoardRequests() = default;

void BoardRequests::stopPlayback() const {
    if (_browser.stopPlayback) _browser.stopPlayback();
}

PhotoFetcher& BoardRequests::photos() {
    if (!_photos) _photos = PhotoFetcher::open();
    return *_photos;
}

bool BoardRequests::answerDoor(const std::string& machineId, bool allow, std::optional<std::string> name,
                               std::optional<std::string> platform) {
    auto& door = _door;
    const auto found = door.find(machineId);
    if (found == door.end()) return false;
    // Taken off first, so a second answer for the same machine finds nothing.
    auto decide = std::move(found->second);
    door.erase(found);
    if (allow) rememberMachine(machineId, name.value_or(machineId), platform.value_or(""));
    if (decide) decide(allow);
    return true;
}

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
    summary.updatedAt = conversation.messages.empty() ? conversation.startedAt : conversation.messages.back().at;
    summary.messages = static_cast<std::int64_t>(conversation.messages.size());
    summary.current = true;
    return summary.toJson();
}

void BoardRequests::registerHandlers() {
    registerApiHandlers();
    handlers::register_("board:machine-name", now<machineName>);
    handlers::register_("board:connected", now<connected>);
    handlers::register_("clis:list", now<clisList>);
    handlers::register_("ai:stop-task",
                        [this](const Json& args, const Session&) { return ready(stopTask(*this, args)); });
    handlers::register_("ai:draft-plugin", draftPlugin);
    handlers::register_("ai:run-task", runTask);
    handlers::register_("ai:run-tests", runTests);
    handlers::register_("ai:write-plugin", writePlugin);
    handlers::register_("photos:get",
                        [this](const Json& args, const Session&) { return photosGet(&photos(), text(args, 0)); });
    handlers::register_("templates:load", now<templatesLoad>);
    handlers::register_("templates:settings", now<templatesSettings>);
    handlers::register_("templates:match", now<templatesMatch>);
    handlers::register_("templates:build", templatesBuild);
    handlers::register_("messages:board", now<messagesBoard>);
    handlers::register_("messages:load", now<messagesLoad>);
    handlers::register_("messages:append", now<messagesAppend>);
    handlers::register_("history:load", now<historyLoad>);
    handlers::register_("history:add", now<historyAdd>);
    handlers::register_("messages:redact", now<messagesRedact>);
    handlers::register_("messages:path", now<messagesPath>);
    handlers::register_("memory:load", now<memoryLoad>);
    handlers::register_("memory:save", now<memorySave>);
    handlers::register_("memory:forget", now<memoryForget>);
    handlers::register_("sessions:list", now<sessionsList>);
    handlers::register_("sessions:current", now<sessionsCurrent>);
    handlers::register_("sessions:new", now<sessionsNew>);
    handlers::register_("sessions:select", now<sessionsSelect>);
    handlers::register_("sessions:rename", now<sessionsRename>);
    handlers::register_("plugins:tools", pluginsTools);
    handlers::register_("plugins:call", pluginsCall);
    handlers::register_("messages:mentions", now<messagesMentions>);
    handlers::register_("chat:run", [this](const Json& args, const Session&) { return chatRun(&_elsewhere, args); });
    handlers::register_("machines:answer", [this](const Json& args, const Session& session) {
        return ready(machinesAnswer(*this, args, session));
    });
    handlers::register_("machines:known", now<machinesKnown>);
    handlers::register_("machines:forget", now<machinesForget>);
}

}  // namespace velka::board_requests
