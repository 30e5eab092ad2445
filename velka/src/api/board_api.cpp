/*
 * Passes named requests and topic subscriptions on to the client it was made over, and hands out
 * the operation groups. Each group is built with a reference back to this object and sends its
 * requests through it, so a group must not be used after the BoardApi is gone. The groups are
 * created without a lock, so the accessors belong on one thread.
 */
#include "api/board_api.hpp"

#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "api/talk_ops.hpp"

namespace velka {

BoardApi::BoardApi(AppBoardClient& client) : _client(client) {}

// Defined here because the header only declares the group types, and destroying their unique_ptrs
// needs the complete ones.
BoardApi::~BoardApi() = default;

QFuture<Json> BoardApi::call(std::string op, Json args) const { return _client.invoke(std::move(op), std::move(args)); }

EndSubscription BoardApi::on(std::string topic, std::function<void(const Json& payload)> handler) const {
    // The subscription covers a single topic, so the topic name tells the handler nothing and is
    // dropped.
    return _client.subscribe({std::move(topic)}, [handler = std::move(handler)](const std::string&, const Json& payload) {
        handler(payload);
    });
}

template <typename Group>
Group& BoardApi::made(std::unique_ptr<Group>& group) {
    // The first call builds the group and later calls return the same one, so references to it
    // stay valid as long as this object.
    if (!group) group = std::make_unique<Group>(*this);
    return *group;
}

BoardOps& BoardApi::board() { return made(_board); }
TaskOps& BoardApi::tasks() { return made(_tasks); }
BotOps& BoardApi::bots() { return made(_bots); }
RoleOps& BoardApi::roles() { return made(_roles); }
CategoryOps& BoardApi::categories() { return made(_categories); }
ProviderOps& BoardApi::providers() { return made(_providers); }
PluginOps& BoardApi::plugins() { return made(_plugins); }
SkillOps& BoardApi::skills() { return made(_skills); }
MessageOps& BoardApi::messages() { return made(_messages); }
SessionOps& BoardApi::sessions() { return made(_sessions); }
HistoryOps& BoardApi::history() { return made(_history); }
ChatOps& BoardApi::chat() { return made(_chat); }
RunOps& BoardApi::runs() { return made(_runs); }
AskOps& BoardApi::asks() { return made(_asks); }
VaultOps& BoardApi::vault() { return made(_vault); }
MachineOps& BoardApi::machines() { return made(_machines); }
ScriptOps& BoardApi::scripts() { return made(_scripts); }
WorkflowOps& BoardApi::workflows() { return made(_workflows); }
TemplateOps& BoardApi::templates() { return made(_templates); }
RecordingOps& BoardApi::recordings() { return made(_recordings); }
PhotoOps& BoardApi::photos() { return made(_photos); }
WatcherOps& BoardApi::watchers() { return made(_watchers); }
WorkOps& BoardApi::work() { return made(_work); }
CliOps& BoardApi::clis() { return made(_clis); }
SetupOps& BoardApi::setup() { return made(_setup); }

}  // namespace velka
