// Drafting a plug-in server from a description through Claude Code.
#include "runners/ai.hpp"

#include "base/text.hpp"
#include "runners/cli_runner.hpp"
#include "runners/runners.hpp"
#include "store/layout.hpp"
#include "store/board_store.hpp"

namespace velka::ai {

namespace asio = boost::asio;

std::string _draftPrompt(const runners::RunnerParts& parts, std::string_view description) {
    const std::string root = layout::pluginRoot(parts.store.dataRoot());
    // The plug-ins folder goes into the text twice, as the place of saving and inside the path
    // pattern, so with a root of "/data/plugins" the id "disk_usage" should come back in `command`
    // as "/data/plugins/disk_usage.py".
    return "Write an MCP server for this:\n\n" + std::string(description) + "\n\nIt will be saved in " + root +
           ". Choose the id yourself and build the file path as " + root +
           "/<id>.py — use that exact path in `command`. The id must be a valid Python module name (underscores, "
           "never hyphens), because the tests import it as <id>.";
}

// `parts` and `description` are taken by value so that the coroutine owns them across the
// `co_await`, even when the caller's own are gone.
asio::awaitable<PluginDraft> draftPlugin(runners::RunnerParts parts, std::string description) {
    const std::string trimmed = trimJs(description);
    if (trimmed.empty()) throw WorkError("Describe what the server should do first.");
    Json schema = draftSchema();
    std::string system(writerInstructions());
    // The answer's reader is `PluginDraft::fromJson` below.
    std::string prompt = _draftPrompt(parts, trimmed);
    const Json answer = co_await cli_runner::draftViaCli(parts, std::move(schema), std::move(system), std::move(prompt));
    const PluginDraft draft = PluginDraft::fromJson(answer);
    // The model's id and path are not final: `resolveDraft` makes the id safe and sets the file
    // and command to match.
    co_return resolveDraft(parts, draft);
}

}  // namespace velka::ai
