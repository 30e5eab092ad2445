#pragma once
// What the runners outside the command lines share: the hosted-model path (switched off),
// the task prompt and the finishing of a model's answer for the local model server, with
// the writer's instructions that open every plug-in draft, and the ids and file places of
// plug-in servers written by bots.

#include "base/json.hpp"
#include "model/outcome.hpp"
#include "runners/cli_notes.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::ai {

// The two texts of a task for a model.
struct TaskPrompt {
    std::string system;
    std::string user;
    bool operator==(const TaskPrompt&) const = default;
};

// The system text of a plug-in draft.
std::string_view writerInstructions();
// The system text of a task: the writer's instructions and what to make of the task.
std::string taskInstructions();

// The hosted-model path: builds the task prompt (so an empty prompt fails as `taskPrompt`
// does), then always fails with the switched-off sentence. Throws WorkError.
TaskOutcome runTask(const runners::RunnerParts& parts, std::string_view prompt, std::string_view botId, std::string_view role,
                    const std::vector<std::string>& secretNames = {});

// The task for a model: instructions, briefing, the bot's memories and earlier work, and
// the board's skills in the system text; the task and where a server file goes in the user
// text. Throws WorkError for a blank prompt.
TaskPrompt taskPrompt(const runners::RunnerParts& parts, std::string_view prompt, std::string_view botId, std::string_view role,
                      std::string_view brief = "", const std::vector<std::string>& secretNames = {});

// A model's answer settled: a drafted server resolved, a skill's id made safe, the notes
// saved for the bot, the run's tool calls attached. Throws WorkError for an answer that says
// nothing (an empty or one-word summary and no notes).
TaskOutcome finishTask(const runners::RunnerParts& parts, const TaskOutcome& answer, std::string_view botId,
                       const std::vector<cli_notes::ToolCall>& calls);

// Lower-case letters, digits and single underscores; "item" when nothing is left.
std::string safeId(std::string_view text);
// The plug-ins folder, the module id as a folder, and the module id with ".py" inside it.
std::string serverFile(const runners::RunnerParts& parts, std::string_view id);
std::string _serverHome(const runners::RunnerParts& parts, std::string_view id);
// The draft with its id made safe, its file under the plug-ins folder and its command
// running that file with the board's Python.
PluginDraft resolveDraft(const runners::RunnerParts& parts, const PluginDraft& draft);

// ---- writing a plug-in server ----

// Why the Python source does not compile (the last lines of the check's error), or none when
// it compiles. The check fails closed: when it cannot be made (no private temporary folder,
// the file not written, no Python, Python too slow) the answer is a reason beginning "the
// compile check could not run", never none. Nothing it made is left behind.
boost::asio::awaitable<std::optional<std::string>> compileError(runners::RunnerParts parts, std::string source);
// Writes a server's code to `path`, which must lie inside the plug-ins folder once links are
// resolved: refuses code that does not compile, keeps an existing file as a ".bak" beside it
// and gives the path written. Throws WorkError.
boost::asio::awaitable<std::string> writePlugin(runners::RunnerParts parts, std::string path, std::string source);

// ---- drafting a plug-in server ----

// What Claude Code is asked when it drafts a server from a description.
std::string _draftPrompt(const runners::RunnerParts& parts, std::string_view description);
// A server drafted from the description through Claude Code, resolved into the plug-ins
// folder. Throws WorkError for a blank description; the run's own failures pass through.
boost::asio::awaitable<PluginDraft> draftPlugin(runners::RunnerParts parts, std::string description);

}  // namespace velka::ai
