/*
 * Runs a coding assistant's command line as a child process and returns what it said as CliEvents.
 * invoke finds the program, writes the files it needs, builds its arguments and environment, and
 * keeps the run listed in RunsInProgress while the child lives, so that stopRuns can reach it. A
 * timeout, a failed exit and a reported error all become a WorkError. Scratch folder names and the
 * variable "VELKA_RUN" both carry the engine's process id, and clearLeftoversOf goes by that id to
 * clear up after another engine.
 */
#include "runners/cli_runner.hpp"

#include "base/base36.hpp"
#include "base/log.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "platform/processes.hpp"
#include "platform/user_folders.hpp"
#include "runners/clis.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

namespace velka::cli_runner {

namespace fs = std::filesystem;

namespace {

// The detail of a failed exit shows at most this many characters of standard error.
constexpr std::size_t kErrorTail = 400;

// The labels of the scratch folders the runs make ("velka-" and the label begin their names).
constexpr std::string_view kScratchLabels[] = {"plugins", "run", "sift", "draft"};

// ---- files of a run ----

std::string randomSuffix() {
    // One generator per thread, so that callers on different threads need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // Both ends are included: 0 to 35 covers the 26 letters and 10 digits.
    std::uniform_int_distribution<int> pick(0, 35);
    for (int i = 0; i < 10; ++i) out.push_back(kDigits[pick(generator)]);
    return out;
}

// Removes a folder when the run is over, whichever way it ends.
class FolderGuard {
public:
    FolderGuard() = default;
    explicit FolderGuard(std::string folder) : _folder(std::move(folder)) {}
    // The source is left with an empty name, so exactly one guard removes the folder.
    FolderGuard(FolderGuard&& other) noexcept : _folder(std::exchange(other._folder, {})) {}
    FolderGuard& operator=(FolderGuard&& other) noexcept {
        // The folder held before passes to the other guard and is removed when that one is
        // destroyed; for a temporary this is at the end of the assignment.
        std::swap(_folder, other._folder);
        return *this;
    }
    ~FolderGuard() {
        // An empty name marks a guard that owns nothing, either never filled or moved from.
        if (!_folder.empty()) _discard(_folder);
    }

private:
    std::string _folder;
};

// Writes a new file that only this account may read; a file already there is an error.
void writePrivateFile(const std::string& path, std::string_view bytes) {
    std::FILE* file = platform::createPrivateFile(path);
    if (!file) throw FileError("could not create " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, and the result of closing counts, because
    // buffered bytes may only reach the disk then.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw FileError("could not write " + path);
}

struct PluginList {
    // The folder holding "plugin.json"; owned by the run and removed when it ends.
    FolderGuard folder;
    // Stays empty when there is no server to offer; no folder is made in that case.
    std::optional<std::string> path;
    // Every value handed to the servers, so what the run shows can be cleared of them.
    std::vector<std::string> secrets;
};

// Gathers every string at any depth. Iterating an object gives its values, so key names are not
// collected, and neither are numbers or booleans.
void collectTexts(const Json& value, std::vector<std::string>& into) {
    if (value.is_string()) {
        into.push_back(value.get<std::string>());
    } else if (value.is_structured()) {
        for (const auto& item : value) collectTexts(item, into);
    }
}

// The plug-in list holds the plug-ins' and scripts' secrets in the clear. It is written in a
// private folder of its own, never in the child's working folder, where the model could read
// it back or leave it behind.
PluginList writePluginList(const runners::RunnerParts& parts, bool withScripts) {
    PluginList out;
    Json servers = Json::object();
    for (const auto& plugin : board_api::loadPlugins(parts.store)) {
        auto launch = runners::launchCommand(parts, plugin.id);
        // A plug-in without a launch command is left out of the list, and its secrets are never
        // revealed.
        if (!launch) continue;
        Json env = Json::object();
        for (const auto& [name, value] : board_api::revealPluginEnv(parts.store, plugin.id)) {
            env[name] = value;
            out.secrets.push_back(value);
        }
        servers[plugin.id] = Json{{"command", launch->command}, {"args", toJsonList(launch->args)}, {"env", env}};
    }
    const auto scripts = withScripts ? runners::loadScripts(parts) : std::vector<Script>{};
    if (!scripts.empty()) {
        if (auto shim = shimCommand(parts)) {
            persistence::ready(parts.store);
            const auto secrets = runners::scriptSecrets(parts, scripts);
            collectTexts(secrets, out.secrets);
            // The name "scripts" belongs to the shim: a plug-in with the same id gives way to it,
            // though its values stay among the secrets to be redacted.
            servers.erase("scripts");
            servers["scripts"] = Json{{"command", shim->command},
                                      {"args", toJsonList(shim->args)},
                                      {"env",
                                       {{"VELKA_DATA", parts.store.dataRoot()},
                                        {"VELKA_PYTHON", boardPython(parts.store.dataRoot())},
                                        {"VELKA_SCRIPT_SECRETS", dumpCompact(secrets)}}}};
        } else {
            warn("[cli] no scripts shim is configured, so this run has no scripts tools (shimSource)");
        }
    }
    if (servers.empty()) return out;
    const auto folder = _scratch("plugins");
    // The guard takes the folder before the file is written, so a failed write still removes it.
    out.folder = FolderGuard(folder);
    const auto path = (fs::path(folder) / "plugin.json").string();
    writePrivateFile(path, dumpFile(Json{{"mcpServers", servers}}));
    out.path = path;
    return out;
}

std::string notInstalled(std::string_view label) {
    return "This bot runs through " + std::string(label) +
           ", which is not installed on this machine. Install it, pick another CLI, or set the bot to the API.";
}

}  // namespace

std::string withoutWhiteSpace(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ECMAScript white space, multi-byte ones included, are dropped.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character tells its length. A stray continuation byte counts
        // as one byte, and substr shortens a character that is cut off at the end of the text.
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        const auto piece = text.substr(i, length);
        // Trimming a single character leaves nothing exactly when it is white space, so "ab \n cd"
        // comes out as "abcd".
        if (trimJs(piece).empty()) {
            i += length;
            continue;
        }
        out.append(piece);
        i += length;
    }
    return out;
}

CliChoice CliChoice::fromJson(const Json& json) {
    auto cli = textOr(json, "cli");
    // A missing or empty "cli" means "claude-code", while an empty model is kept as it is.
    return CliChoice{.cli = cli.empty() ? std::string("claude-code") : cli, .model = textOr(json, "model")};
}

Json CliChoice::toJson() const { return Json{{"cli", cli}, {"model", model}}; }

std::optional<ShimCommand> shimCommand(const runners::RunnerParts& parts) {
    // When a source is set its answer is final: if it gives no command, the engine's own program
    // is not tried instead.
    if (const auto& source = parts.runners.shimSource) return source();
    return _shimFor(platform::executablePath());
}

std::optional<ShimCommand> _shimFor(const std::string& executable) {
    if (executable.empty()) return std::nullopt;
    std::error_code ec;
    auto resolved = fs::canonical(executable, ec);
    const auto path = ec ? fs::path(executable) : resolved;
    // The name is checked after links are resolved, so a link called "velka" to a file of another
    // name gives no shim. If resolving fails, the path is judged as it was given.
    if (!startsWith(path.filename().string(), "velka")) return std::nullopt;
    return ShimCommand{.command = path.string(), .args = {"--scripts-plugin"}, .env = {}};
}

std::string _runId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> pick(0, (1u << 30) - 1);
    const std::string random = base36(pick(generator));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The process id must come first, because clearLeftoversOf finds the children of an engine by
    // this prefix. The random part has at most six digits, as 2^30 - 1 is below 36^6.
    return std::to_string(platform::processId()) + "-" + std::to_string(ms) + "-" + random;
}

// Starts from the engine's own environment and adds to it, so whatever the engine was started with
// reaches the child too.
std::map<std::string, std::string> _childEnvironment(const runners::RunnerParts& parts, const Invocation& invocation, std::string_view toolId,
                                                     std::string_view runId) {
    auto env = platform::environment();
    if (invocation.withScripts) {
        // Milliseconds: the start of a plug-in server, and one tool call.
        env["MCP_TIMEOUT"] = "60000";
        // Twenty minutes for one call, against one minute for the start.
        env["MCP_TOOL_TIMEOUT"] = "1200000";
    }
    // The stored token is lent to "claude-code" alone, and only when the sign-in check does not
    // answer true.
    if (toolId == "claude-code" && runners::claudeSignedInHere(parts) != true) {
        if (auto token = parts.store.vault().lentValue()) {
            auto compact = withoutWhiteSpace(*token);
            // A token of nothing but white space is not set, which leaves any inherited value in
            // place.
            if (!compact.empty()) env["CLAUDE_CODE_OAUTH_TOKEN"] = compact;
        }
    }
    // Set last, so that it replaces a value the engine may itself have inherited.
    env["VELKA_RUN"] = std::string(runId);
    return env;
}

// The parameters are taken by value because a coroutine outlives the call that starts it;
// references could dangle once it is suspended. The run folder belongs to the caller and is not
// removed here.
boost::asio::awaitable<cli_notes::CliEvents> invoke(runners::RunnerParts parts, Invocation invocation, std::string runFolder) {
    const auto& tool = clis::cliById(invocation.cli ? *invocation.cli : std::string("claude-code"));
    const auto executable = clis::binaryFor(tool.id);
    // Checked before any file is written, so a missing program leaves nothing to clear up.
    if (!executable) throw WorkError(notInstalled(tool.label));

    // Must stay alive until the child has ended: its guard holds the folder that the child reads
    // "plugin.json" from.
    auto plugins = writePluginList(parts, invocation.withScripts);
    std::optional<std::string> systemFile;
    if (tool.systemVia == clis::SystemVia::file) {
        systemFile = (fs::path(runFolder) / "system-prompt.txt").string();
        writeFileAtomic(*systemFile, invocation.system, FileAccess::ownerOnly);
    }
    const auto arguments = tool.args(clis::CliArgs{
        .prompt = invocation.prompt,
        .model = invocation.model,
        .system = invocation.system,
        .systemFile = systemFile,
        .mcpConfig = plugins.path,
        .allow = invocation.tools.value_or(std::vector<std::string>{}),
        .deny = invocation.deny.value_or(std::vector<std::string>{}),
        .reach = invocation.reach,
        .schema = invocation.schema,
        .plan = invocation.plan,
    });

    const auto runId = _runId();
    auto env = _childEnvironment(parts, invocation, tool.id, runId);
    // Only the list of values is moved out; plugins keeps its guard, and with it the folder.
    auto secrets = std::move(plugins.secrets);
    // The token is redacted too, whether it was lent above or came with the engine's environment.
    if (auto token = env.find("CLAUDE_CODE_OAUTH_TOKEN"); token != env.end()) secrets.push_back(token->second);

    auto& runs = parts.runners.cliRuns;
    const auto serial = runs.nextSerial();
    platform::ChildOptions options;
    options.limit = invocation.limit;
    options.environment = std::move(env);
    options.workingFolder = invocation.cwd;
    if (tool.promptVia == clis::PromptVia::stdin_) options.input = invocation.prompt;
    // The run is listed once the child has started and there is something to stop. The ids are
    // copied into the handler, while the list itself is held by reference.
    options.onStarted = [&runs, serial, taskId = invocation.taskId.value_or(""),
                         botId = invocation.botId.value_or("")](int, std::function<void()> stop) {
        runs.add(serial, taskId, botId, systemClock().now(), std::move(stop));
    };

    platform::ChildOutcome outcome;
    try {
        outcome = co_await platform::runChild(*executable, arguments, std::move(options));
    } catch (...) {
        // The run has to leave the list on this path as well, or active would go on reporting it
        // and stop would call into a child that is gone.
        runs.remove(serial);
        throw;
    }
    runs.remove(serial);

    // Tested before the exit code, so that a child ended by its time limit is reported with the
    // caller's timeout message and not as a failed exit.
    if (outcome.timedOut) throw WorkError(invocation.onTimeout);
    if (outcome.exitCode != 0) {
        // The detail is looked for in three places: the error in the JSON events, then standard
        // error, then a fixed sentence, so the message never ends without a reason.
        auto detail = cli_notes::readEvents(outcome.out).error;
        if (detail.empty()) {
            const auto err = trimJs(outcome.err);
            // The end is kept rather than the beginning: of 1000 units the last 400 are shown.
            detail = utf16Length(err) > kErrorTail ? utf16Tail(err, kErrorTail) : err;
        }
        if (detail.empty()) detail = "It said nothing.";
        throw WorkError(tool.label + " exited " + std::to_string(outcome.exitCode) + ". " +
                        redactValues(detail, secrets));
    }
    cli_notes::CliEvents events;
    if (tool.reads == clis::Reads::streamJson) {
        events = cli_notes::readEvents(outcome.out);
    } else {
        events.text = trimJs(outcome.out);
    }
    // A run can exit with 0 and still report an error in its result event. Tools that answer in
    // plain text leave this empty.
    if (!events.error.empty()) {
        throw WorkError(tool.label + " did not finish: " + redactValues(events.error, secrets));
    }
    co_return events;
}

void RunsInProgress::add(std::uint64_t serial, std::string taskId, std::string botId, Instant started,
                         std::function<void()> stop) {
    _handles.push_back(Handle{.serial = serial,
                              .taskId = std::move(taskId),
                              .botId = std::move(botId),
                              .started = started,
                              .stop = std::move(stop)});
}

void RunsInProgress::remove(std::uint64_t serial) {
    // Does nothing for a serial that is not listed, which is the normal case after stop has
    // already taken the run out.
    std::erase_if(_handles, [serial](const Handle& h) { return h.serial == serial; });
}

std::vector<ActiveRun> RunsInProgress::active() const {
    std::vector<ActiveRun> out;
    for (const auto& h : _handles) {
        // Runs without a task are not reported here, yet a stop without a task id still reaches
        // them.
        if (!h.taskId.empty()) out.push_back(ActiveRun{.taskId = h.taskId, .botId = h.botId, .since = h.started});
    }
    return out;
}

// Without a task id every run is stopped. With runs for the tasks "a", "b" and "a", stopping "a"
// returns 2 and leaves "b" listed.
int RunsInProgress::stop(std::optional<std::string> taskId) {
    std::vector<Handle> chosen;
    for (auto it = _handles.begin(); it != _handles.end();) {
        if (!taskId || it->taskId == *taskId) {
            // The handles leave the list before any of them is called, because a stop may end a
            // run whose remove would then change the list in the middle of the loop.
            chosen.push_back(std::move(*it));
            it = _handles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& h : chosen) {
        try {
            if (h.stop) h.stop();
        } catch (...) {
            // A run that cannot be stopped any more has ended by itself.
        }
    }
    // Counts the runs chosen, including those whose stop threw.
    return static_cast<int>(chosen.size());
}

std::vector<ActiveRun> activeRuns(const runners::RunnerParts& parts) { return parts.runners.cliRuns.active(); }

int stopRuns(const runners::RunnerParts& parts, std::optional<std::string> taskId) { return parts.runners.cliRuns.stop(std::move(taskId)); }

// Uses the same lookup as invoke, so a yes here means that invoke would get past its check for the
// program at that moment.
bool cliAvailable(std::string_view id) { return clis::binaryFor(id).has_value(); }

std::string _scratch(std::string_view label) {
    const auto base = fs::temp_directory_path();
    // Each attempt draws a new suffix, and the bound keeps the loop from running on for ever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The engine's id in the name tells a later start whose folder it was.
        const auto folder = base / ("velka-" + std::string(label) + "-" + std::to_string(platform::processId()) + "-" +
                                    randomSuffix());
        std::error_code ec;
        // Made exclusively, and closed to everyone else before anything is put in it.
        if (!fs::create_directory(folder, ec)) {
            // False without an error code means that the folder already exists; it may belong to
            // another run, so a new name is tried instead of sharing it.
            if (ec) throw FileError("could not make a folder in " + base.string() + ": " + ec.message());
            continue;
        }
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            // A folder that could not be closed to others is removed before the error is thrown,
            // since the caller never learns its name.
            _discard(folder.string());
            throw FileError("could not make " + folder.string() + " private: " + ec.message());
        }
        return folder.string();
    }
    throw FileError("could not make a new folder in " + base.string());
}

Leftovers clearLeftoversOf(int enginePid) {
    Leftovers cleared;
    // Refuses the engine's own id, which would kill its own live runs, and ids of zero or below,
    // which name no single process.
    if (enginePid <= 0 || enginePid == platform::processId()) return cleared;
    // Every run id begins with the id of the engine that made it, and the children of a run
    // (and theirs) carry it in "VELKA_RUN".
    for (int pid : platform::processesWithVariable("VELKA_RUN", std::to_string(enginePid) + "-")) {
        // Processes go before folders, so that they do not keep writing into a folder while it is
        // being removed.
        platform::killWithGroup(pid);
        ++cleared.processes;
    }
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    // Without a temporary folder there is nothing more to look through, but the processes already
    // ended are still counted.
    if (ec) return cleared;
    // The dashes on both sides keep ids apart: 421 does not match a folder made by engine 4211.
    const std::string mark = "-" + std::to_string(enginePid) + "-";
    // The paths are gathered first and removed after the walk, because it is unspecified whether a
    // directory iterator notices changes made while it runs.
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Goes by the fixed labels, so a label newly passed to _scratch must also be added to
        // kScratchLabels, or its folders stay behind.
        const bool ours = std::any_of(std::begin(kScratchLabels), std::end(kScratchLabels), [&](std::string_view label) {
            return name.starts_with("velka-" + std::string(label) + mark);
        });
        if (!ours) continue;
        std::error_code kind;
        // Links are tested for first, since is_directory follows them and would accept a link to a
        // folder elsewhere.
        if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
        folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
        std::error_code removing;
        // On failure remove_all returns the largest value of its type, so the count alone would
        // look like success; a folder that is already gone gives 0 and is not counted.
        if (fs::remove_all(folder, removing) > 0 && !removing) ++cleared.folders;
    }
    return cleared;
}

// Errors are dropped, because this is called from a destructor and just before another error is
// thrown. A folder that no longer exists is no error.
void _discard(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

std::string _repositories(const runners::RunnerParts& parts) {
    persistence::ready(parts.store);
    const auto folder = layout::reposRoot(parts.store.dataRoot());
    // Makes sure the folder exists before its path is handed out, so callers need not create it.
    layout::ensureDirectory(folder);
    return folder;
}

bool _outsideHome(const std::string& path) {
    const auto home = platform::homeFolder().value_or("");
    // When the home folder is unknown, every path counts as outside it.
    if (home.empty()) return true;
    return !layout::isInside(home, path);
}

}  // namespace velka::cli_runner
