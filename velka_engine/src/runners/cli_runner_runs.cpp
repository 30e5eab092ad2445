// The four kinds of work a coding-assistant command line is given: a bot's task, a chat
// turn, sifting rows and drafting an answer of a fixed shape; with the system prompt of a
// task run and the schema in the form the command line takes it.
#include "runners/cli_runner.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "history/memory.hpp"
#include "history/work_history.hpp"
#include "platform/user_folders.hpp"
#include "runners/runners.hpp"
#include "runners/skill_matching.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/board_store.hpp"

#include <filesystem>

namespace velka::cli_runner {

namespace fs = std::filesystem;

namespace {

// Deletes a run's scratch folder on every way out of the run.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string label) : _path(_scratch(label)) {}
    ~ScratchFolder() { _discard(_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

constexpr std::string_view kNoServers =
    "Never start a server, listener or anything else that accepts connections — no http.server, nc -l or the like — "
    "and never leave a process running in the background when you finish. Never use sudo. To move files between "
    "machines, use the plugins you have (SSH, file shares); if they cannot do it, say so and stop.";
constexpr std::string_view kStayInside =
    "Stay inside what the task asks for. The clones are shared — one checkout that other bots read and write — so "
    "unless the task asks you to change, install, build or run something there, leave the repository exactly as you "
    "found it. Tools that reach a live system, such as a production database or a server over SSH, are for tasks "
    "that name one: if you think the answer needs one and the task did not say so, finish what was asked and say "
    "that in your report rather than going and getting it. When a task does name one, keep to reading, and say in "
    "the report what you touched.";
constexpr std::string_view kProcedures =
    "The board has written procedures for work like this, and the ones that apply to this task follow. Where one of "
    "them covers what this task asks for, follow it exactly, including how it says to deliver the result. It is the "
    "board's own way of doing this and it overrides your judgement about how the job should be done — if a procedure "
    "says the board makes something from your answer, then answering IS the work, and doing it yourself is not a "
    "shortcut but a different and wrong outcome.";
constexpr std::string_view kAnswerKinds =
    "When you are done, give your answer through the structured output tool. Set `kind` to \"bot\" when the task "
    "asks for a new teammate, \"plugin\" when it asks for a connection to a service, \"skill\" when it asks for a "
    "written procedure, \"tasks\" when the task was to work out what work should follow and your answer is that "
    "list, and \"work\" for anything you simply carried out. Fill in exactly the field your kind names and leave the "
    "others null — the board builds the teammate, the server, the skill or the tasks from it, so a task that asks "
    "for one and comes back as \"work\" has not been done. Put anything worth keeping in `remember`.";
constexpr std::string_view kNoFiling =
    "You still cannot file a task yourself, and the board still does not read your report for instructions. Work "
    "that should follow goes in `tasks` with kind \"tasks\", and the board files it in the order you give — each one "
    "waiting on the one before it, so the chain runs on its own. Describing the follow-up work in your report "
    "instead leaves it undone: nobody is woken by a finished task to go and read it.";
constexpr std::string_view kReport =
    "Also finish your visible reply with a line reading exactly ## Report, and after it what you did and what came "
    "of it, for someone who did not watch. Nothing above that line is read. Include it even when the answer is one "
    "sentence.\n\nIf it runs longer than about three sentences, lay it out rather than writing one block of prose: a "
    "plain sentence first saying what the answer is, then the detail as a bulleted list, or a numbered one where the "
    "order matters. Start each point with the thing it is about in **bold**. Put __underline__ round the single "
    "thing that must not be missed, once at most. Rows go in a markdown table. Bold, underline, bullets, numbers and "
    "tables are the only marks that are drawn — headings, links, code fences and backticks appear as the characters "
    "themselves, so do not use them. A short answer stays a short sentence: laying out three points that were "
    "really one line reads as padding.";
constexpr std::string_view kMemoryBlock =
    "After the report, if you learned something worth having on the next task — how this codebase is laid out, what "
    "a command here is called, something the person told you — end with a fenced block labelled MEMORY holding a "
    "JSON array of notes, each {\"id\",\"about\",\"kind\",\"body\"} where kind is \"work\" or \"user\". Reuse an id "
    "to correct a note you wrote before. Omit the block when a run genuinely taught you nothing.";
constexpr std::string_view kMemoryOnly =
    "The MEMORY block is the only way to remember anything. Do not write notes to a file, do not keep a CLAUDE.md, "
    "and do not edit one: the board stores your memory for you and hands it back on your next task. A note written "
    "any other way is simply lost.";

std::vector<ToolUse> toolUses(const std::vector<cli_notes::ToolCall>& calls) {
    std::vector<ToolUse> uses;
    uses.reserve(calls.size());
    for (const auto& call : calls) uses.push_back(cli_notes::toolUseOf(call));
    return uses;
}

// A note of a plain answer's memory block, when it has the shape of one.
std::optional<Memory> noteOf(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto id = nonEmptyText(item, "id");
    const auto body = nonEmptyText(item, "body");
    if (!id || !body) return std::nullopt;
    const Json* about = field(item, "about");
    const Json* kind = field(item, "kind");
    return Memory{.id = *id,
                  .about = about && about->is_string() ? about->get<std::string>() : std::string(),
                  .kind = kind && kind->is_string() && kind->get_ref<const std::string&>() == "user" ? "user" : "work",
                  .body = *body};
}

// Only the last component of a file's name, and never one that names a folder.
std::optional<std::string> plainName(const std::string& name) {
    const auto last = fs::path(name).filename().string();
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

}  // namespace

Json jsonSchema(const Json& schema) {
    Json copy = schema;
    if (copy.is_object()) copy.erase("$schema");
    return copy;
}

std::vector<std::string> _chatTools(const runners::RunnerParts& parts) {
    std::vector<std::string> names;
    for (const auto& plugin : board_api::loadPlugins(parts.store)) names.push_back("mcp__" + plugin.id);
    return names;
}

std::string systemPrompt(const runners::RunnerParts& parts, std::string_view botId, std::string_view role, std::string_view prompt,
                         std::string_view repositories, std::string_view brief) {
    std::vector<std::string> paragraphs;
    if (!role.empty())
        paragraphs.push_back(
            "You are the " + std::string(role) +
            " on a board of bots. You have been given one task to carry out. Do the work — read, change, run and "
            "check whatever the task takes. The board's projects are at " +
            std::string(repositories) +
            ", one folder per repository; work there, not in the directory you started in, which is scratch space and "
            "is deleted when you finish. A task that starts something new gets a folder of its own there, named for "
            "the project, made a git repository with `git init` and committed when the work is done, so it is under "
            "version control from its first file.");
    if (auto trimmed = trimJs(brief); !trimmed.empty()) paragraphs.push_back(std::move(trimmed));
    paragraphs.emplace_back(kNoServers);
    paragraphs.emplace_back(kStayInside);
    if (!botId.empty()) {
        if (auto memories = memory::describeMemories(parts.store.dataRoot(), botId, prompt); !memories.empty())
            paragraphs.push_back(std::move(memories));
        if (auto work = work_history::describeWork(parts.store.dataRoot(), botId, prompt, false); !work.empty())
            paragraphs.push_back(std::move(work));
    }
    const auto skills = skill_matching::chooseSkills(board_api::loadSkills(parts.store), prompt, role);
    if (!skills.chosen.empty()) {
        paragraphs.emplace_back(kProcedures);
        for (const auto& skill : skills.chosen)
            paragraphs.push_back("--- " + skill.name + " ---\n" + skill.description + "\n\n" + skill.body);
    }
    paragraphs.emplace_back(kAnswerKinds);
    paragraphs.emplace_back(kNoFiling);
    paragraphs.emplace_back(kReport);
    paragraphs.emplace_back(kMemoryBlock);
    paragraphs.emplace_back(kMemoryOnly);
    return joinText(paragraphs, "\n\n");
}

boost::asio::awaitable<TaskOutcome> runTaskViaCli(runners::RunnerParts parts, std::string prompt, std::string botId, std::string role,
                                                  std::string brief, CliChoice choice, std::string taskId) {
    const std::string task = trimJs(prompt);
    if (task.empty()) throw WorkError(std::string(runners::kNothingToActOn));
    const std::string repositories = _repositories(parts);
    const ScratchFolder scratch("run");
    if (!_outsideHome(scratch.path()))
        warn("[cli] runs are standing at " + scratch.path() +
             ", inside the home directory, so every CLAUDE.md above it is being read into them. Point TMPDIR "
             "somewhere outside " +
             platform::homeFolder().value_or("") + ".");

    Invocation invocation;
    invocation.prompt = task;
    invocation.system = systemPrompt(parts, botId, role, task, repositories, brief);
    invocation.model = choice.model;
    invocation.cwd = scratch.path();
    invocation.reach = {repositories};
    invocation.cli = choice.cli;
    invocation.schema = jsonSchema(outcomeSchema());
    invocation.withScripts = true;
    invocation.taskId = taskId;
    invocation.botId = botId;
    invocation.limit = kTaskLimit;
    invocation.onTimeout = std::string(kTaskTimedOut);
    std::string folder = scratch.path();
    const cli_notes::CliEvents events = co_await invoke(parts, std::move(invocation), std::move(folder));

    if (events.structured && events.structured->is_object()) {
        const TaskOutcome answer = TaskOutcome::fromJson(*events.structured);
        std::string summary = cli_notes::reportOnly(trimJs(answer.summary));
        if (summary.empty()) summary = cli_notes::reportOnly(trimJs(events.text));
        if (summary.empty()) throw WorkError(std::string(kCameBackEmpty));
        if (!botId.empty())
            for (const auto& note : answer.remember) memory::saveMemory(parts.store.dataRoot(), botId, note);
        co_return answer.copyWith({.summary = std::move(summary), .used = toolUses(events.calls)});
    }

    const auto split = cli_notes::splitNotes(events.text);
    std::string summary = cli_notes::reportOnly(split.report);
    if (summary.empty()) throw WorkError(std::string(kCameBackEmpty));
    if (!botId.empty())
        for (const auto& item : split.notes)
            if (auto note = noteOf(item)) memory::saveMemory(parts.store.dataRoot(), botId, *note);
    TaskOutcome outcome;
    outcome.kind = Kind::work;
    outcome.summary = std::move(summary);
    outcome.used = toolUses(events.calls);
    co_return outcome;
}

boost::asio::awaitable<tool_loop::LoopResult<Json>> structured(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                                               std::vector<std::string> allowed, std::string label,
                                                               std::string onTimeout, std::chrono::milliseconds limit,
                                                               StructuredExtras extras) {
    const ScratchFolder scratch(label);
    for (const auto& file : extras.files)
        if (auto name = plainName(file.name))
            writeFileAtomic((fs::path(scratch.path()) / *name).string(), file.bytes);

    Invocation invocation;
    invocation.prompt = std::move(prompt);
    invocation.system = std::move(system);
    invocation.model = std::string(kStructuredModel);
    invocation.cwd = scratch.path();
    invocation.tools = std::move(allowed);
    invocation.deny = std::move(extras.deny);
    invocation.reach = std::move(extras.reach);
    invocation.schema = jsonSchema(schema);
    invocation.withScripts = false;
    invocation.plan = extras.plan;
    invocation.limit = limit;
    invocation.onTimeout = std::move(onTimeout);
    std::string folder = scratch.path();
    cli_notes::CliEvents events = co_await invoke(parts, std::move(invocation), std::move(folder));

    std::optional<Json> answer = events.structured;
    if (!answer) answer = tryParseJson(trimJs(events.text));
    if (!answer || !answer->is_object()) throw WorkError(std::string(kUnreadableAnswer));
    co_return tool_loop::LoopResult<Json>{std::move(*answer), std::move(events.calls)};
}

boost::asio::awaitable<tool_loop::LoopResult<ChatOutcome>> runChatViaCli(runners::RunnerParts parts, Json schema, std::string system,
                                                                         std::string prompt, bool plan) {
    auto allowed = _chatTools(parts);
    StructuredExtras extras;
    extras.plan = plan;
    if (plan) {
        allowed.insert(allowed.end(), {"Read", "Glob", "Grep"});
        extras.reach = {layout::reposRoot(parts.store.dataRoot())};
    }
    std::string label = "chat";
    std::string onTimeout(kChatTimedOut);
    auto answered = co_await structured(parts, std::move(schema), std::move(system), std::move(prompt), std::move(allowed),
                                        std::move(label), std::move(onTimeout), kChatLimit, std::move(extras));
    ChatOutcome reply = ChatOutcome::fromJson(answered.value);
    co_return tool_loop::LoopResult<ChatOutcome>{std::move(reply), std::move(answered.calls)};
}

boost::asio::awaitable<Json> siftViaCli(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                        std::vector<RunFile> files) {
    std::vector<std::string> allowed{"StructuredOutput", "Read"};
    StructuredExtras extras;
    extras.deny = std::vector<std::string>{"Write", "Edit", "NotebookEdit", "Bash", "Glob", "Grep", "WebFetch",
                                           "WebSearch"};
    extras.files = std::move(files);
    std::string label = "sift";
    std::string onTimeout(kSiftTimedOut);
    auto answered = co_await structured(parts, std::move(schema), std::move(system), std::move(prompt), std::move(allowed),
                                        std::move(label), std::move(onTimeout), kSiftLimit, std::move(extras));
    co_return std::move(answered.value);
}

boost::asio::awaitable<Json> draftViaCli(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                         std::optional<std::string> onTimeout) {
    std::vector<std::string> allowed{"StructuredOutput"};
    StructuredExtras extras;
    extras.deny = std::vector<std::string>{"Write", "Edit", "NotebookEdit", "Bash", "Read", "Glob", "Grep"};
    std::string label = "draft";
    std::string sentence = onTimeout.value_or(std::string(kDraftTimedOut));
    auto answered = co_await structured(parts, std::move(schema), std::move(system), std::move(prompt), std::move(allowed),
                                        std::move(label), std::move(sentence), kDraftLimit, std::move(extras));
    co_return std::move(answered.value);
}

}  // namespace velka::cli_runner
