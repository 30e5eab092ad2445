#include "running/remote_chat.hpp"

#include "store/board_store.hpp"

#include "base/text.hpp"
#include "requests/handlers.hpp"
#include "requests/client_session.hpp"
#include "running/board_door.hpp"
#include "store/credentials.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <stdexcept>

namespace velka {

namespace asio = boost::asio;

namespace {

// A key that is there, null included, must hold a text; an absent one reads as none.
std::optional<std::string> presentText(const Json& json, std::string_view key) {
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find(key);
    if (found == json.end()) return std::nullopt;
    if (!found->is_string()) throwWrongType(key, "a text", *found);
    return found->get<std::string>();
}

}  // namespace

Json ChatWork::toJson() const {
    Json json{{"runId", runId}, {"machineId", machineId}, {"message", message}, {"context", context.toJson()}};
    if (model) json["model"] = *model;
    json["viaCli"] = viaCli;
    if (!runner.empty()) json["runner"] = runner;
    return json;
}

ChatWork ChatWork::fromJson(const Json& json) {
    const Json* context = field(json, "context");
    return ChatWork{.runId = presentText(json, "runId").value_or(""),
                    .machineId = presentText(json, "machineId").value_or(""),
                    .message = presentText(json, "message").value_or(""),
                    .context = ChatContext::fromJson(context && context->is_object() ? *context : Json::object()),
                    .model = presentText(json, "model"),
                    .viaCli = isTrue(json, "viaCli"),
                    .runner = textOr(json, "runner")};
}

Json ChatResult::toJson() const {
    if (outcome) return Json{{"ok", true}, {"outcome", outcome->toJson()}};
    return Json{{"ok", false}, {"error", error.value_or("failed")}};
}

std::optional<ChatResult> ChatResult::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    if (!isTrue(json, "ok")) return ChatResult{.outcome = std::nullopt, .error = textOr(json, "error", "failed")};
    const Json* outcome = field(json, "outcome");
    if (!outcome || !outcome->is_object()) return std::nullopt;
    return ChatResult{.outcome = ChatOutcome::fromJson(*outcome), .error = std::nullopt};
}

namespace remote_chat {

namespace {

}  // namespace

// One turn waiting for its worker; the waiting coroutine owns it.
struct RemoteChat::Waiting {
    explicit Waiting(asio::any_io_executor executor) : wake(executor) {}
    std::string machineId;
    // Cancelled when the answer is in.
    asio::steady_timer wake;
    std::optional<ChatResult> result;
};

// The turn under that run id, when it was sent to the asking machine and still waits. A turn
// whose limit has passed is over even before its waiting side wakes to say so: an answer
// then finds nothing, so the answer and the limit never both take effect.
std::shared_ptr<RemoteChat::Waiting> RemoteChat::sentTo(const std::string& runId, const Session& session) const {
    const auto found = _pending.find(runId);
    if (found == _pending.end()) return nullptr;
    auto waiting = found->second.lock();
    if (!waiting || waiting->result || waiting->machineId != session.machineId.value_or("")) return nullptr;
    if (waiting->wake.expiry() <= asio::steady_timer::clock_type::now()) return nullptr;
    return waiting;
}

namespace {

// Only a plug-in's secrets and the command line's sign-in are ever lent to a worker.
bool lendable(std::string_view ref) { return startsWith(ref, "mcp.") || ref == "cli.claude-code.token"; }

// Publishes the order; built outside the coroutine, whose frame g++ 12 cannot be trusted
// with a temporary record.
void publishChatWork(Hub& hub, const std::string& runId, const std::string& machineId, std::string message, ChatContext context,
                 std::optional<std::string> model, bool viaCli, std::string runner) {
    const ChatWork work{.runId = runId,
                        .machineId = machineId,
                        .message = std::move(message),
                        .context = std::move(context),
                        .model = std::move(model),
                        .viaCli = viaCli,
                        .runner = std::move(runner)};
    hub.publish("board:chat-work", work.toJson());
}

}  // namespace

bool RemoteChat::machineOnline(std::string_view machineId) const {
    for (const auto& machine : _requests.present.machines())
        if (machine.id == machineId) return true;
    return false;
}

asio::awaitable<ChatOutcome> RemoteChat::chatElsewhere(std::string machineId, std::string message,
                                                       ChatContext context, std::optional<std::string> model,
                                                       bool viaCli, std::chrono::milliseconds limit,
                                                       std::string runner) {
    const auto runId = _door.freshId("c");
    auto waiting = std::make_shared<Waiting>(co_await asio::this_coro::executor);
    waiting->machineId = machineId;
    waiting->wake.expires_after(limit);
    _pending[runId] = waiting;
    struct Forget {
        std::map<std::string, std::weak_ptr<Waiting>>& pending;
        std::string runId;
        ~Forget() { pending.erase(runId); }
    } forget{_pending, runId};

    publishChatWork(_door.hub(), runId, machineId, std::move(message), std::move(context), std::move(model), viaCli, std::move(runner));
    if (!waiting->result) co_await waiting->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!waiting->result) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        throw std::runtime_error(machineId + " did not answer within " + std::to_string(seconds) + " seconds");
    }
    if (!waiting->result->outcome)
        throw std::runtime_error("on " + machineId + ": " + waiting->result->error.value_or("failed"));
    co_return std::move(*waiting->result->outcome);
}

namespace {

// Answered at once by a handler that keeps its part, and so is no coroutine itself.
asio::awaitable<Json> ready(Json value) { co_return value; }

}  // namespace

Json RemoteChat::done(const Json& args, const Session& session) {
    const auto runId = handlers::textArg(args, 0).value_or("");
    auto waiting = sentTo(runId, session);
    std::optional<ChatResult> result;
    try {
        result = ChatResult::fromJson(args.is_array() && args.size() > 1 ? args[1] : Json());
    } catch (const std::exception&) {
        // An outcome that does not read is no answer.
    }
    if (!waiting || !result) return false;
    waiting->result = std::move(result);
    _pending.erase(runId);
    waiting->wake.cancel();
    return true;
}

Json RemoteChat::secrets(const Json& args, const Session& session) const {
    Json lent = Json::object();
    if (!sentTo(handlers::textArg(args, 0).value_or(""), session)) return lent;
    for (const auto& item : handlers::listArg(args, 1)) {
        if (!item.is_string()) continue;
        const auto ref = item.get<std::string>();
        if (!lendable(ref)) continue;
        if (auto value = _door.store().vault().get(ref)) lent[ref] = *value;
    }
    return lent;
}

void RemoteChat::registerHandlers() {
    _requests.table.register_("chat:done",
                              [this](const Json& args, const Session& session) { return ready(done(args, session)); });
    _requests.table.register_("chat:secrets",
                              [this](const Json& args, const Session& session) { return ready(secrets(args, session)); });
}

std::vector<std::string> RemoteChat::pendingIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, waiting] : _pending)
        if (!waiting.expired()) ids.push_back(id);
    return ids;
}

}  // namespace remote_chat
}  // namespace velka
