#pragma once
// The typed face of one board client: one group of operations per area of the board, each
// operation one named request whose answer is read into the application's records. It keeps
// no state, caches nothing and never retries: an operation waits for its one request.

#include "api/app_board_client.hpp"
#include "base/json.hpp"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace velka {

class BoardOps;
class TaskOps;
class BotOps;
class RoleOps;
class CategoryOps;
class ProviderOps;
class PluginOps;
class SkillOps;
class MessageOps;
class SessionOps;
class HistoryOps;
class ChatOps;
class RunOps;
class AskOps;
class VaultOps;
class MachineOps;
class ScriptOps;
class WorkflowOps;
class TemplateOps;
class RecordingOps;
class PhotoOps;
class WatcherOps;
class WorkOps;
class CliOps;
class SetupOps;

class BoardApi {
public:
    // Lives no longer than the client.
    explicit BoardApi(AppBoardClient& client);
    BoardApi(const BoardApi&) = delete;
    BoardApi& operator=(const BoardApi&) = delete;
    ~BoardApi();

    // The client this API was made over (the flows ask it to retry at once).
    AppBoardClient& client() const { return _client; }

    // The request's answer unchanged, or its failure.
    QFuture<Json> call(std::string op, Json args = Json::array()) const;
    // The handler hears each event of the topic with its payload alone, on the Qt thread,
    // until the returned function is called.
    EndSubscription on(std::string topic, std::function<void(const Json& payload)> handler) const;

    // The groups, each made on first use.
    BoardOps& board();
    TaskOps& tasks();
    BotOps& bots();
    RoleOps& roles();
    CategoryOps& categories();
    ProviderOps& providers();
    PluginOps& plugins();
    SkillOps& skills();
    MessageOps& messages();
    SessionOps& sessions();
    HistoryOps& history();
    ChatOps& chat();
    RunOps& runs();
    AskOps& asks();
    VaultOps& vault();
    MachineOps& machines();
    ScriptOps& scripts();
    WorkflowOps& workflows();
    TemplateOps& templates();
    RecordingOps& recordings();
    PhotoOps& photos();
    WatcherOps& watchers();
    WorkOps& work();
    CliOps& clis();
    SetupOps& setup();

    // The request's answer read on the Qt thread; a reader's failure fails the operation.
    template <typename Reader>
    auto read(std::string op, Json args, Reader reader) const {
        using Result = std::invoke_result_t<Reader, const Json&>;
        // The continuation takes the future itself. A failed request has no answer, and
        // `result` rethrows its failure; an answer is read where it lies, without a copy
        // (`takeResult` would reset the promise's state under its feet).
        return call(std::move(op), std::move(args)).then([reader = std::move(reader)](QFuture<Json> answer) -> Result {
            if (answer.resultCount() == 0) return reader(answer.result());
            return reader(*answer.constBegin());
        });
    }

private:
    template <typename Group>
    Group& made(std::unique_ptr<Group>& group);

    AppBoardClient& _client;
    std::unique_ptr<BoardOps> _board;
    std::unique_ptr<TaskOps> _tasks;
    std::unique_ptr<BotOps> _bots;
    std::unique_ptr<RoleOps> _roles;
    std::unique_ptr<CategoryOps> _categories;
    std::unique_ptr<ProviderOps> _providers;
    std::unique_ptr<PluginOps> _plugins;
    std::unique_ptr<SkillOps> _skills;
    std::unique_ptr<MessageOps> _messages;
    std::unique_ptr<SessionOps> _sessions;
    std::unique_ptr<HistoryOps> _history;
    std::unique_ptr<ChatOps> _chat;
    std::unique_ptr<RunOps> _runs;
    std::unique_ptr<AskOps> _asks;
    std::unique_ptr<VaultOps> _vault;
    std::unique_ptr<MachineOps> _machines;
    std::unique_ptr<ScriptOps> _scripts;
    std::unique_ptr<WorkflowOps> _workflows;
    std::unique_ptr<TemplateOps> _templates;
    std::unique_ptr<RecordingOps> _recordings;
    std::unique_ptr<PhotoOps> _photos;
    std::unique_ptr<WatcherOps> _watchers;
    std::unique_ptr<WorkOps> _work;
    std::unique_ptr<CliOps> _clis;
    std::unique_ptr<SetupOps> _setup;
};

}  // namespace velka
