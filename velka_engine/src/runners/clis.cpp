/*
 * Keeps a fixed table of coding CLIs and turns a row into an argument list for one run or the path
 * of an executable on this machine. A row carries its candidate list and its argument builder as
 * functions, so callers work from the row and need no switch on the id. A lookup takes the row's
 * candidates in order, tests a path directly or a bare name in the PATH folders, and tries the
 * possible executable endings on each. The table is built once and shared, while the environment
 * and the file system are read again at each lookup, so a tool installed while the process runs is
 * found by the next call.
 */
#include "runners/clis.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"

#include <filesystem>
#include <system_error>

namespace velka::clis {

namespace fs = std::filesystem;

namespace {

// The search path lists folders the way this system's shell does.
constexpr char kSearchPathSeparator = ':';

// An empty folder gives the name alone, with no leading separator: joined("", "codex") is "codex".
std::string joined(const std::string& folder, std::string_view name) {
    return (fs::path(folder) / fs::path(std::string(name))).string();
}

// The system prompt, a rule and the prompt, as the one argument of the tools that take
// both in their argument list.
std::string joinedText(const CliArgs& a) { return a.system + "\n\n---\n\n" + a.prompt; }

// The prompt is left out on purpose: this tool's row says it goes through standard input. Optional
// values are left out together with their flag, because a flag without its value would swallow the
// next argument.
std::vector<std::string> claudeArgs(const CliArgs& a) {
    std::vector<std::string> out{"-p"};
    // One of the two permission settings is passed, not both: plan mode for a run that may only
    // look, otherwise no permission questions.
    if (a.plan) {
        out.insert(out.end(), {"--permission-mode", "plan"});
    } else {
        out.push_back("--dangerously-skip-permissions");
    }
    // In -p mode the stream-json format needs --verbose as well. The format must match
    // Reads::streamJson in the table row, which tells how the output is read.
    out.insert(out.end(), {"--output-format", "stream-json", "--verbose"});
    if (a.mcpConfig) out.insert(out.end(), {"--mcp-config", *a.mcpConfig});
    if (!a.model.empty()) out.insert(out.end(), {"--model", a.model});
    // The flag takes the values that follow it, up to the next flag: allow {"Read", "Edit"} gives
    // --allowed-tools Read Edit. An empty list drops the flag. --json-schema is added further down
    // in every case, so neither this list nor the deny list can run on into an unrelated value.
    if (!a.allow.empty()) {
        out.push_back("--allowed-tools");
        out.insert(out.end(), a.allow.begin(), a.allow.end());
    }
    if (!a.deny.empty()) {
        out.push_back("--disallowed-tools");
        out.insert(out.end(), a.deny.begin(), a.deny.end());
    }
    for (const auto& folder : a.reach) out.insert(out.end(), {"--add-dir", folder});
    // The schema travels as one argument, so it is written compactly.
    out.insert(out.end(), {"--json-schema", dumpCompact(a.schema)});
    // A written file wins over the inline text; exactly one of the two forms is passed, so the
    // system prompt is not appended twice.
    if (a.systemFile) {
        out.insert(out.end(), {"--append-system-prompt-file", *a.systemFile});
    } else {
        out.insert(out.end(), {"--append-system-prompt", a.system});
    }
    return out;
}

// The text goes last as a bare argument, without a flag of its own, and holds the system prompt
// and the prompt together.
std::vector<std::string> codexArgs(const CliArgs& a) {
    std::vector<std::string> out{"exec", "--dangerously-bypass-approvals-and-sandbox",
                                 "--skip-git-repo-check"};
    if (!a.model.empty()) out.insert(out.end(), {"-m", a.model});
    // --cd takes a single folder, so the first entry of reach becomes the working folder.
    if (!a.reach.empty()) out.insert(out.end(), {"--cd", a.reach.front()});
    out.push_back(joinedText(a));
    return out;
}

// Copilot and Cursor Agent take the same form and no model option.
std::vector<std::string> promptOnlyArgs(const CliArgs& a) { return {"-p", joinedText(a)}; }

// With an empty model this is the same list as promptOnlyArgs gives; otherwise -m and the model
// come first.
std::vector<std::string> geminiArgs(const CliArgs& a) {
    std::vector<std::string> out;
    if (!a.model.empty()) out.insert(out.end(), {"-m", a.model});
    out.insert(out.end(), {"-p", joinedText(a)});
    return out;
}

// The order of the rows matters: cliById falls back to the first one, and listClis keeps the
// order. In a row, promptVia and systemVia must agree with the builder in args. If a row said
// stdin_ while its builder also put the prompt in the list, the tool would get the prompt twice;
// the other way round it would get none.
std::vector<CliTool> buildTable() {
    std::vector<CliTool> table;
    table.push_back(CliTool{
        .id = "claude-code",
        .label = "Claude Code",
        .candidates =
            [] {
                // Read inside the lambda, so the home folder is looked up at each candidates()
                // call and not frozen when the table is built. The entries with a slash are tested
                // as they stand; the bare name at the end is what makes binaryFor search PATH.
                const auto home = _homeFolder();
                return std::vector<std::string>{
                    joined(home, ".local/share/mise/installs/claude/latest/claude"),
                    joined(home, ".local/bin/claude"), "claude"};
            },
        .models = {{"claude-opus-5", "Claude Opus 5"}, {"claude-sonnet-5", "Claude Sonnet 5"}},
        .verified = true,
        .reads = Reads::streamJson,
        .promptVia = PromptVia::stdin_,
        .systemVia = SystemVia::file,
        .args = claudeArgs,
    });
    table.push_back(CliTool{
        .id = "codex",
        .label = "Codex",
        .candidates =
            [] {
                const auto home = _homeFolder();
                const auto appData = platform::env("APPDATA");
                // An empty APPDATA counts as unset. With home "/h" and no APPDATA, the npm
                // candidate becomes "/h/AppData/Roaming/npm/codex".
                const std::string roaming =
                    appData && !appData->empty() ? *appData : joined(joined(home, "AppData"), "Roaming");
                return std::vector<std::string>{
                    joined(home, ".local/share/mise/installs/codex/latest/bin/codex"),
                    joined(joined(roaming, "npm"), "codex"), "codex"};
            },
        .models = {{"gpt-5.6-sol", "GPT-5.6 Sol"}, {"gpt-5.6-codex", "GPT-5.6 Codex"}},
        .verified = false,
        .reads = Reads::text,
        .promptVia = PromptVia::argv,
        .systemVia = SystemVia::argv,
        .args = codexArgs,
    });
    // The one model has an empty id, which fits promptOnlyArgs: that builder passes no model
    // option.
    table.push_back(CliTool{
        .id = "copilot",
        .label = "GitHub Copilot CLI",
        .candidates =
            [] {
                return std::vector<std::string>{joined(_homeFolder(), ".local/bin/copilot"),
                                                "copilot"};
            },
        .models = {{"", "Whatever Copilot is signed in to"}},
        .verified = false,
        .reads = Reads::text,
        .promptVia = PromptVia::argv,
        .systemVia = SystemVia::argv,
        .args = promptOnlyArgs,
    });
    table.push_back(CliTool{
        .id = "cursor-agent",
        .label = "Cursor Agent",
        .candidates =
            [] {
                return std::vector<std::string>{joined(_homeFolder(), ".local/bin/cursor-agent"),
                                                "cursor-agent"};
            },
        .models = {{"", "Whatever Cursor is set to"}},
        .verified = false,
        .reads = Reads::text,
        .promptVia = PromptVia::argv,
        .systemVia = SystemVia::argv,
        .args = promptOnlyArgs,
    });
    table.push_back(CliTool{
        .id = "gemini",
        .label = "Gemini CLI",
        .candidates =
            [] {
                return std::vector<std::string>{joined(_homeFolder(), ".local/bin/gemini"),
                                                "gemini"};
            },
        .models = {{"gemini-3-pro", "Gemini 3 Pro"}, {"gemini-3-flash", "Gemini 3 Flash"}},
        .verified = false,
        .reads = Reads::text,
        .promptVia = PromptVia::argv,
        .systemVia = SystemVia::argv,
        .args = geminiArgs,
    });
    return table;
}

// Empty pieces are dropped, so "/a::/b:" split on ':' gives "/a" and "/b", and an empty text gives
// an empty list.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        // Without a further separator the count is npos, which makes substr take the rest of the
        // text; the loop ends after that piece.
        auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 text in a path stays intact.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The endings come back in lower case, which _namesToTry relies on when it compares them with a
// lowered path and with ".exe". The built-in list applies when PATHEXT is unset; a PATHEXT that is
// set but empty gives no endings.
std::vector<std::string> executableEndings() {
    auto variable = platform::env("PATHEXT");
    auto pieces = splitOn(variable ? *variable : ".COM;.EXE;.BAT;.CMD", ';');
    for (auto& p : pieces) p = asciiLower(p);
    return pieces;
}

// A file that this account could start: a regular file (links followed) with an execute
// right. A non-executable file of the right name would only fail later, at the start.
bool isProgram(const std::string& path) {
    // With an error code, a missing file or an unreadable folder is a plain "no" instead of an
    // exception, so the search moves on to the next name.
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & exec) != fs::perms::none;
}

// Returns the name that matched, ending included, so "tool" may come back as "tool.exe".
std::optional<std::string> firstProgram(const std::string& path) {
    for (const auto& name : _namesToTry(path)) {
        if (isProgram(name)) return name;
    }
    return std::nullopt;
}

}  // namespace

CliModel CliModel::fromJson(const Json& json) {
    return CliModel{.id = textOr(json, "id"), .name = textOr(json, "name")};
}

Json CliModel::toJson() const { return Json{{"id", id}, {"name", name}}; }

CliListing CliListing::fromJson(const Json& json) {
    CliListing out;
    out.id = textOr(json, "id");
    out.label = textOr(json, "label");
    for (const auto& m : listOr(json, "models")) {
        // Entries that are not objects are skipped; one bad entry does not lose the rest of the
        // list.
        if (m.is_object()) out.models.push_back(CliModel::fromJson(m));
    }
    out.verified = isTrue(json, "verified");
    out.installed = isTrue(json, "installed");
    return out;
}

Json CliListing::toJson() const {
    // Starts as an explicit array, so a listing without models is written as [] and not as null.
    Json models = Json::array();
    for (const auto& m : this->models) models.push_back(m.toJson());
    return Json{{"id", id},
                {"label", label},
                {"models", std::move(models)},
                {"verified", verified},
                {"installed", installed}};
}

const std::vector<CliTool>& clis() {
    // A function-local static is initialised once even when several threads arrive together. The
    // table is const and lives until the program ends, so references to its rows stay valid.
    static const std::vector<CliTool> table = buildTable();
    return table;
}

// There is no "not found" result. A caller that must tell an unknown id apart has to compare the
// returned row's id with the one it asked for.
const CliTool& cliById(std::string_view id) {
    for (const auto& tool : clis()) {
        if (tool.id == id) return tool;
    }
    return clis().front();
}

std::string _homeFolder() {
    if (auto home = platform::homeFolder()) return *home;
    std::error_code ec;
    auto here = fs::current_path(ec);
    // If even the working folder cannot be read, the result is empty, and the home-based
    // candidates turn into relative paths such as ".local/bin/claude".
    return ec ? std::string() : here.string();
}

// With the built-in endings, "claude" gives claude, claude.exe, claude.com, claude.bat and
// claude.cmd, in that order, while "tool.CMD" gives just itself. The comparison uses a lowered
// copy, but the names keep the case they were given.
std::vector<std::string> _namesToTry(const std::string& path) {
    const auto endings = executableEndings();
    const auto lower = asciiLower(path);
    for (const auto& ending : endings) {
        if (endsWith(lower, ending)) return {path};
    }
    std::vector<std::string> names{path, path + ".exe"};
    for (const auto& ending : endings) {
        // ".exe" already holds the second place, so it is skipped here to avoid testing the same
        // file twice.
        if (ending != ".exe") names.push_back(path + ending);
    }
    return names;
}

// The first match wins, so the order of the candidates is the order of preference. An unknown id
// yields the first row's executable, because the row comes from cliById.
std::optional<std::string> binaryFor(std::string_view id) {
    const auto& tool = cliById(id);
    for (const auto& candidate : tool.candidates()) {
        // Either kind of slash marks a path, which is tested where it points and not looked up in
        // PATH.
        if (candidate.find('/') != std::string::npos || candidate.find('\\') != std::string::npos) {
            if (auto found = firstProgram(candidate)) return found;
            continue;
        }
        auto searchPath = platform::env("PATH");
        if (!searchPath) continue;
        // Folders form the outer loop and endings the inner one: any match in an earlier folder
        // beats a better ending in a later one.
        for (const auto& folder : splitOn(*searchPath, kSearchPathSeparator)) {
            if (auto found = firstProgram(joined(folder, candidate))) return found;
        }
    }
    return std::nullopt;
}

// Runs a full lookup for each row, so a call costs many file checks and its installed flags hold
// for that moment only.
std::vector<CliListing> listClis() {
    std::vector<CliListing> out;
    for (const auto& tool : clis()) {
        out.push_back(CliListing{.id = tool.id,
                                 .label = tool.label,
                                 .models = tool.models,
                                 .verified = tool.verified,
                                 .installed = binaryFor(tool.id).has_value()});
    }
    return out;
}

}  // namespace velka::clis
