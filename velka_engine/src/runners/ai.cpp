/*
 * Builds the text a model is given for a board task, tidies the answer that comes back and writes
 * a returned plug-in server to disk. taskPrompt gathers the bot's background, the skills and the
 * credential names into a system and a user text. finishTask refuses answers that say nothing and,
 * for a plug-in, replaces the draft's id, path and command with the board's own. writePlugin takes
 * a path and a source, has compileError check the source with the board's Python, and only then
 * commits the file, keeping an earlier one under a backup name.
 */
#include "runners/ai.hpp"

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "history/memory.hpp"
#include "history/work_history.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "runners/runners.hpp"
#include "runners/skill_matching.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "store/write_plan.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace velka::ai {

namespace fs = std::filesystem;

namespace {

// Quoted character for character: the models are given exactly these words.
const std::string_view kWriterInstructions = R"TEXT(You write MCP (Model Context Protocol) servers in Python.

Return a complete, runnable single-file server using the official `mcp` Python
package, version 2.x. That API is:

    from mcp.server.mcpserver import MCPServer

    server = MCPServer("<name>")

    @server.tool()
    def do_something(argument: str) -> str:
        """What this tool is for."""
        ...

    if __name__ == "__main__":
        server.run()

`FastMCP` was renamed to `MCPServer` in mcp 2.0 and
`from mcp.server.fastmcp import FastMCP` now raises ModuleNotFoundError — do
not use it. `server.run()` defaults to the stdio transport.

Rules:
- Read every credential from an environment variable with os.environ. Never
  put a literal key, token or password in the code, not even as a placeholder.
- Give each tool a docstring: it is what the model sees to decide when to call it.
- Type-annotate tool parameters and return values; FastMCP builds the schema
  from them.
- Use only the Python standard library plus `mcp` and `httpx`.
- Handle a failing HTTP call by returning a readable error string, not by
  raising, so the caller sees what went wrong.
- Pick focused tools that match what the service is actually useful for. Do not
  invent endpoints you are unsure of; prefer fewer, correct ones.
- `command` must be exactly: python <filePath>
  where <filePath> is the path given in the request.
- `notes` should mention the pip install line and anything you were unsure
  about, such as an API shape you could not verify.
- `tests` must be a runnable unittest file covering the tools' behaviour with
  every network call stubbed, so it passes offline with no credentials set.)TEXT";

// The two line breaks at the start belong to the text: taskInstructions joins the halves with no
// separator of its own.
const std::string_view kTaskInstructionsTail = R"TEXT(

You are working through a task on a board. First decide what the task needs:

- a plugin, when it asks for a connection to a service; fill in `server`
  and leave `skill` null.
- a skill, when it asks for a procedure a bot should follow; fill in `skill`
  and leave `server` null.
- a bot, when the task asks for a new teammate; fill in `bot` and leave the
  others null.
- `work`, when the task is something to do rather than something to build:
  check a log, query a database, send a mail, fetch a report. Leave both
  `server` and `skill` null.

Set `kind` to match, and fill in exactly the one field it names, or neither
for `work`.

The team's plugins are available to you as tools. When the task is work,
do it with them: read the actual logs, send the actual mail, and report what
came back. Do not write a procedure describing what someone else should do,
and never say you sent or checked something unless a tool told you so. If a
tool fails, say that plainly in the summary rather than reporting success.)TEXT";

// The openings below start with their own blank line, so a part that comes out empty can be
// dropped without leaving a gap in the prompt.
constexpr std::string_view kCredentialsOpening =
    "\n\nThese credentials are already available and will be set in the server's environment "
    "for you:\n";
constexpr std::string_view kCredentialsClosing =
    "\n\nRead them with os.environ. Do not invent other variable names for them, and never "
    "write a literal value.";
constexpr std::string_view kSkillsOpening =
    "\n\nThe team's skills. Follow one when the task refers to it or it plainly applies; you "
    "already have them, so do not go looking for the files. The ones that fit this task are "
    "written out in full; for any other, say you would follow it rather than guessing at what "
    "it says.\n\n";
constexpr std::string_view kServerFileOpening = "\n\nAny server file will be saved in ";
constexpr std::string_view kServerFileClosing =
    " as <id>.py. The id must be a valid Python module name — lowercase with underscores, never "
    "hyphens — because the unit tests import the server as <id>.";

// Only the names go into the prompt, one "- NAME" line each; this function is never handed the
// values. With no names the whole paragraph is left out, opening and closing included.
std::string credentialsPart(const std::vector<std::string>& secretNames) {
    if (secretNames.empty()) return {};
    std::vector<std::string> lines;
    for (const auto& name : secretNames) lines.push_back("- " + name);
    return std::string(kCredentialsOpening) + joinText(lines, "\n") + std::string(kCredentialsClosing);
}

// Joins the bot's memories and its earlier work, in that order. A piece that is empty is dropped
// together with its separator, and a run without a bot has no background at all.
std::string backgroundPart(const runners::RunnerParts& parts, std::string_view botId, std::string_view prompt) {
    if (botId.empty()) return {};
    std::vector<std::string> pieces;
    if (auto memories = memory::describeMemories(parts.store.dataRoot(), botId, prompt); !memories.empty())
        pieces.push_back(memories);
    if (auto work = work_history::describeWork(parts.store.dataRoot(), botId, prompt, false); !work.empty())
        pieces.push_back(work);
    if (pieces.empty()) return {};
    return "\n\n" + joinText(pieces, "\n\n");
}

// Lists the skills in the order of `choice.all`: the chosen ones with their body, the others with
// name and description only. The opening text tells the model about this difference, so the two
// must change together. The ids of the chosen skills are logged, which shows afterwards what a run
// was given.
std::string skillsPart(const runners::RunnerParts& parts, std::string_view prompt, std::string_view role) {
    const auto skills = board_api::loadSkills(parts.store);
    const auto choice = skill_matching::chooseSkills(skills, prompt, role);
    if (skills.empty()) return {};
    std::vector<std::string> ids;
    for (const auto& s : choice.chosen) ids.push_back(s.id);
    log("[runner] skills for this run: " + (ids.empty() ? std::string("none matched") : joinText(ids, ", ")) +
        " (of " + std::to_string(skills.size()) + " offered)");
    std::vector<std::string> entries;
    for (const auto& skill : choice.all) {
        // Matched by comparing whole skills rather than ids, so an entry in `all` counts as chosen
        // only when its content is equal too.
        const bool chosen = std::any_of(choice.chosen.begin(), choice.chosen.end(),
                                        [&](const StoredSkill& c) { return c == skill; });
        if (chosen) {
            entries.push_back("--- " + skill.name + " ---\n" + skill.description + "\n\n" + skill.body);
        } else {
            entries.push_back("--- " + skill.name + " (name only) ---\n" + skill.description);
        }
    }
    return std::string(kSkillsOpening) + joinText(entries, "\n\n");
}

// The role is named only along with a briefing: when the briefing is blank the whole part is
// dropped, whatever the role is.
std::string briefPart(std::string_view brief, std::string_view role) {
    const auto trimmed = trimJs(brief);
    if (trimmed.empty()) return {};
    const std::string who = role.empty() ? std::string("a bot on the board") : std::string(role);
    return "\n\nYou are working as " + who + ". Your briefing:\n\n" + trimmed;
}

// One run of word characters with only other characters around it.
const Regex& singleWord() {
    static const Regex pattern = Regex::constant("^\\W*\\w+\\W*$");
    return pattern;
}

}  // namespace

std::string_view writerInstructions() { return kWriterInstructions; }

std::string taskInstructions() {
    return std::string(kWriterInstructions) + std::string(kTaskInstructionsTail);
}

// Ends by throwing on every path. The prompt is built and dropped so that a blank task is reported
// as such before the switched-off notice. The static_assert stops the build if the hosted path is
// enabled while this body still only throws.
TaskOutcome runTask(const runners::RunnerParts& parts, std::string_view prompt, std::string_view botId, std::string_view role,
                    const std::vector<std::string>& secretNames) {
    taskPrompt(parts, prompt, botId, role, "", secretNames);
    static_assert(!runners::apiEnabled, "the hosted-model path has nothing behind it");
    throw WorkError(std::string(runners::kApiSwitchedOff));
}

// The system text holds what frames the run: instructions, briefing, background and skills, in
// that order. The user text holds the task itself, then the credential names and the folder for
// server files. Background and skills are looked up with the trimmed task, not the raw prompt.
TaskPrompt taskPrompt(const runners::RunnerParts& parts, std::string_view prompt, std::string_view botId, std::string_view role,
                      std::string_view brief, const std::vector<std::string>& secretNames) {
    const auto task = trimJs(prompt);
    // Refused before memories or skills are read, so a blank prompt costs no file access and logs
    // nothing.
    if (task.empty()) throw WorkError(std::string(runners::kNothingToActOn));
    const auto background = backgroundPart(parts, botId, task);
    const auto skills = skillsPart(parts, task, role);
    persistence::ready(parts.store);
    TaskPrompt out;
    out.system = taskInstructions() + briefPart(brief, role) + background + skills;
    out.user = task + credentialsPart(secretNames) + std::string(kServerFileOpening) + layout::pluginRoot(parts.store.dataRoot()) +
               std::string(kServerFileClosing);
    return out;
}

// Turns a model's answer into the outcome to keep. The draft is settled only when `kind` names it;
// a server or skill that comes with another kind passes through as it was. `used` is built from
// the recorded calls and replaces whatever the answer held there.
TaskOutcome finishTask(const runners::RunnerParts& parts, const TaskOutcome& answer, std::string_view botId,
                       const std::vector<cli_notes::ToolCall>& calls) {
    std::optional<PluginDraft> server = answer.server;
    if (answer.kind == Kind::plugin && server) server = resolveDraft(parts, *server);
    std::optional<SkillOutcome> skill = answer.skill;
    if (answer.kind == Kind::skill && skill) skill->id = safeId(skill->id);
    // Saving before the checks below leaves nothing behind on a refusal, because they throw only
    // when there was nothing to remember.
    if (!botId.empty()) {
        for (const auto& note : answer.remember) memory::saveMemory(parts.store.dataRoot(), botId, note);
    }
    const auto summary = trimJs(answer.summary);
    // A remembered note is enough of a result by itself, so an answer with notes may have an empty
    // or one-word summary.
    if (answer.remember.empty()) {
        if (summary.empty()) {
            throw WorkError("the run came back empty — no summary and nothing remembered. Run it again.");
        }
        // "Done." is refused here, while "Mail sent" passes because it has two words.
        if (singleWord().test(summary)) {
            throw WorkError("the run came back with only \"" + summary +
                            "\" and nothing else — no account of what it did and nothing remembered. "
                            "Run it again.");
        }
    }
    std::vector<ToolUse> used;
    for (const auto& call : calls) used.push_back(cli_notes::toolUseOf(call));
    TaskOutcome out = answer;
    out.server = server;
    out.skill = skill;
    out.used = std::move(used);
    return out;
}

// Lowers the text and turns each run of characters other than a-z and 0-9 into one underscore,
// then drops an underscore at either end. "My Server-2!" first becomes "my_server_2_" and then
// "my_server_2". An id made here comes out unchanged when it is passed through again, so applying
// it twice does no harm.
std::string safeId(std::string_view text) {
    const auto lower = lowerUnicode(text);
    std::string out;
    bool inRun = false;
    // Goes byte by byte, so a letter outside ASCII is several bytes but still one run: "Café Bot"
    // gives "caf_bot".
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
            inRun = false;
        } else if (!inRun) {
            out.push_back('_');
            inRun = true;
        }
    }
    // Runs are already collapsed, so there is at most one underscore to remove at each end. Text
    // with no usable character, such as "!!!", is empty after this and becomes "item".
    if (!out.empty() && out.front() == '_') out.erase(0, 1);
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? std::string("item") : out;
}

std::string _serverHome(const runners::RunnerParts& parts, std::string_view id) {
    persistence::ready(parts.store);
    return (fs::path(layout::pluginRoot(parts.store.dataRoot())) / layout::moduleId(id)).string();
}

// The module id is used twice, as the folder and as the file name, so each server has a folder of
// its own under the plug-ins root.
std::string serverFile(const runners::RunnerParts& parts, std::string_view id) {
    return (fs::path(_serverHome(parts, id)) / (layout::moduleId(id) + ".py")).string();
}

// Keeps the draft but does not rely on the model for where things go: its own path and command are
// overwritten. The path is made from the cleaned id, not from the one in the draft, and the
// command names the same Python that compileError checks with.
PluginDraft resolveDraft(const runners::RunnerParts& parts, const PluginDraft& draft) {
    PluginDraft out = draft;
    out.id = safeId(draft.id);
    out.filePath = serverFile(parts, out.id);
    out.command = boardPython(parts.store.dataRoot()) + " " + out.filePath;
    return out;
}

// ---- writing a plug-in server ----

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The compile check runs to its end; this limit only keeps a stuck Python from holding the
// build for ever.
constexpr auto kCompileLimit = 60s;

// Used to tell file names apart: the number goes into the check file's name and into the backup's
// name.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(systemClock().now().time_since_epoch()).count();
}

// The last three lines of the check's error, joined by blanks.
std::string compileReason(std::string_view error) {
    std::vector<std::string> lines;
    const std::string text = trimJs(error);
    std::size_t at = 0;
    // The test is `<=` so that the piece after the last line break is taken too. Empty text gives
    // one empty line, which leads to the fixed wording at the end.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    // Five lines start at index 2, leaving the third to the fifth. The comparison comes first
    // because the sizes are unsigned, and 2 - 3 would wrap to a huge number.
    const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += ' ';
        joined += lines[i];
    }
    joined = trimJs(joined);
    return joined.empty() ? "it does not compile" : joined;
}

// Removes the check's private folder with everything Python made in it (the compiled twin,
// "__pycache__"); a failure to remove is of no consequence.
void removeCheckFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The reason given when the check itself cannot be made: a source that was never checked is
// never reported as compiling.
std::string uncheckedReason(std::string_view why) {
    return "the compile check could not run (" + std::string(why) + ")";
}

// Writes the source to a new file only this account can read; false when it cannot.
bool writeCheckFile(const fs::path& file, const std::string& source) {
    std::FILE* out = platform::createPrivateFile(file.string());
    if (!out) return false;
    const bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(out) == 0 && written;
}

// Inside the plug-ins folder once links are resolved; the folder itself is not inside.
bool insidePluginRoot(const std::string& root, const std::string& path) {
    // Two paths that each lie inside the other are the same folder, and the second test rules that
    // case out.
    return layout::isInside(root, path) && !layout::isInside(path, root);
}

}  // namespace

// Gives nothing when the source compiles, otherwise a text saying why it does not or why it could
// not be checked. The arguments are taken by value because the coroutine suspends while the child
// runs, and references could outlive what they point to.
asio::awaitable<std::optional<std::string>> compileError(runners::RunnerParts parts, std::string source) {
    // The check works in a folder of its own that only this account can enter, so no other
    // user can read the source or swap the file between writing and compiling, and removing
    // the folder removes everything Python made beside it.
    const std::optional<std::string> made = platform::makePrivateTempFolder("velka-check-");
    if (!made) co_return uncheckedReason("no private temporary folder could be made");
    const fs::path folder = *made;
    const fs::path file = folder / ("velka-check-" + std::to_string(nowMillis()) + ".py");
    std::optional<std::string> reason;
    if (!writeCheckFile(file, source)) {
        reason = uncheckedReason("the source could not be written to a temporary file");
    } else {
        // The board's Python, as plug-ins and scripts run it.
        std::string python = velka::boardPython(parts.store.dataRoot());
        // py_compile only compiles the file; the model's code is not run here.
        std::vector<std::string> args{"-m", "py_compile", file.string()};
        platform::ChildOptions options;
        options.limit = kCompileLimit;
        options.keep = 64 * 1024;
        // With -m, Python also looks for modules in the working folder, and this one holds nothing
        // but the check file.
        options.workingFolder = folder.string();
        try {
            const platform::ChildOutcome outcome =
                co_await platform::runChild(std::move(python), std::move(args), std::move(options));
            // Asked before the exit code, because the exit code of a child that ran out of time
            // says nothing about the source.
            if (outcome.timedOut)
                reason = uncheckedReason("Python took longer than " + std::to_string(kCompileLimit.count()) + " seconds");
            else if (outcome.exitCode != 0)
                reason = compileReason(outcome.err);
        } catch (const std::exception& failure) {
            // A child that cannot be started or awaited becomes a reason as well, so control still
            // reaches the removal of the folder below.
            reason = uncheckedReason(failure.what());
        }
    }
    removeCheckFolder(folder);
    co_return reason;
}

// Writes a checked server file and gives back the path it was handed. A path outside the plug-ins
// root or a source that fails the check ends in a WorkError before anything at `path` is touched,
// so the earlier file stays in place.
asio::awaitable<std::string> writePlugin(runners::RunnerParts parts, std::string path, std::string source) {
    persistence::ready(parts.store);
    const std::string root = layout::pluginRoot(parts.store.dataRoot());
    // Asked before the check so that a path that will be refused does not cost a Python run.
    if (!insidePluginRoot(root, path)) throw WorkError("Refusing to write outside the server directory.");
    if (auto reason = co_await compileError(parts, source)) {
        throw WorkError("The server that came back is not valid Python, so it was not written: " + *reason + ". " +
                        std::to_string(utf16Length(source)) +
                        " characters were returned, which usually means the reply was cut short. Run the task again.");
    }
    // The check awaited a child: the folder may have been swapped for a link meanwhile.
    if (!insidePluginRoot(root, path)) throw WorkError("Refusing to write outside the server directory.");
    // Whatever blanks the reply ended with, the file ends in exactly one line break.
    const std::string body = trimJsEnd(source) + "\n";
    std::error_code ec;
    std::optional<std::string> backup;
    // symlink_status looks at the link itself, so even a link whose target is gone counts as
    // present and is kept.
    if (fs::exists(fs::symlink_status(path, ec))) {
        // For weather.py the backup is named like weather.py.1234.bak, with the present
        // milliseconds as the number, so later backups get names of their own. Only the name is
        // settled here; the rename is left to the commit below.
        backup = path + "." + std::to_string(nowMillis()) + ".bak";
        log("kept the previous " + fs::path(path).filename().string() + " as " + fs::path(*backup).filename().string());
    }
    // The lambda may refer to this coroutine's locals because they stay alive while it is
    // suspended on the commit.
    co_await committed(parts.store.writer(), [&]() -> Json {
        layout::ensureDirectory(fs::path(path).parent_path().string());
        if (backup) {
            // The rename has to come before the write below; the other way round it would move the
            // new file to the backup name. The callback holds copies of both paths, so it does not
            // depend on how long the enclosing lambda lives.
            whenWritten([path, to = *backup] {
                std::error_code renameError;
                fs::rename(path, to, renameError);
                // Raised rather than passed over, because the write replaces `path` and the
                // previous source would then be lost.
                if (renameError) throw FileError("could not keep " + path + " as " + to + ": " + renameError.message());
            });
        }
        writeFileAtomic(path, body);
        return nullptr;
    });
    co_return path;
}

}  // namespace velka::ai
