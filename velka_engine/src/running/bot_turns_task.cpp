// A bot's task run on this machine: which runner, command line, model, role and brief it
// works with, and the drafted plug-in server of its outcome completed. Every lookup reads
// the store afresh, so a bot changed during a run is seen by the lookups after the change.
#include "running/bot_turns.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "runners/ai.hpp"
#include "runners/ollama.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"

namespace velka::bot_turns {

namespace asio = boost::asio;

namespace {

// A role fits a bot when either has no category, they share one, or the role is for all.
bool fits(const StoredRole& role, const std::string& botCategory) {
    return botCategory.empty() || role.categoryId.empty() || role.categoryId == botCategory ||
           role.categoryId == "all";
}

}  // namespace

std::string _roleFor(const runners::RunnerParts& parts, const std::string& botId) {
    const auto bot = storedBot(parts, botId);
    return bot ? bot->role : std::string();
}

std::string briefFor(const runners::RunnerParts& parts, const std::string& botId) {
    const auto bot = storedBot(parts, botId);
    if (!bot) return {};
    const std::string category = bot->categoryId.value_or("");
    std::string roleBrief;
    for (const auto& role : board_api::loadRoles(parts.store))
        if (role.name == bot->role && fits(role, category)) {
            roleBrief = role.brief;
            break;
        }
    std::vector<std::string> briefs;
    for (const auto& text : {trimJs(roleBrief), trimJs(bot->brief.value_or(""))})
        if (!text.empty()) briefs.push_back(text);
    return joinText(briefs, "\n\n");
}

TaskOutcome settleOutcome(const runners::RunnerParts& parts, const TaskOutcome& outcome) {
    if (outcome.kind != Kind::plugin || !outcome.server) return outcome;
    return outcome.copyWith({.server = ai::resolveDraft(parts, *outcome.server)});
}

asio::awaitable<TaskResult> runBotTask(runners::RunnerParts parts, std::string taskId, std::string instruction, std::string botId) {
    std::exception_ptr failure;
    try {
        const auto secretNames = board_api::taskSecretNames(parts.store, taskId);
        const Runner runner = _runnerFor(parts, botId);
        TaskOutcome outcome;
        switch (runner) {
        case Runner::local: {
            const bool available = co_await ollamaAvailable();
            if (!available) throw std::runtime_error(ollamaMissing());
            log("[runner] running " + taskId + " on the local model");
            std::string role = _roleFor(parts, botId);
            std::string brief = briefFor(parts, botId);
            std::string model = _cliFor(parts, botId, taskId).model;
            outcome = co_await runTaskViaOllama(parts, instruction, botId, std::move(role), std::move(brief),
                                                std::move(model));
            break;
        }
        case Runner::cli: {
            // The same words whichever command line the bot uses.
            log("[runner] running " + taskId + " through Claude Code");
            std::string role = _roleFor(parts, botId);
            std::string brief = briefFor(parts, botId);
            cli_runner::CliChoice choice = _cliFor(parts, botId, taskId);
            outcome = co_await cli_runner::runTaskViaCli(parts, instruction, botId, std::move(role), std::move(brief),
                                                         std::move(choice), taskId);
            break;
        }
        case Runner::api:
            outcome = ai::runTask(parts, instruction, botId, _roleFor(parts, botId), secretNames);
            break;
        }
        co_return TaskResult::succeeded(settleOutcome(parts, outcome));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return TaskResult::failed(failureSentence(failure, "the run failed"));
}

}  // namespace velka::bot_turns
