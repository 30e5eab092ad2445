#pragma once
// Every run of a coding-assistant command line goes through `invoke`: it finds the tool,
// writes the run's plug-in list and system prompt, builds the argument list, starts the tool
// as a child process with its own environment, hands it the prompt, waits for it under a
// time limit and reads what it said. Runs in progress are registered so that the run status
// can list them and a stop can kill them. Also the small shared operations of the runs: the
// scratch folder, the home-folder test, the repositories folder and whether a tool is here.

#include "base/iso_time.hpp"
#include "base/json.hpp"
#include "model/outcome.hpp"
#include "runners/chat.hpp"
#include "runners/cli_notes.hpp"
#include "runners/tool_loop.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::cli_runner {

// One run request.
struct Invocation {
    // Look-only run.
    bool plan = false;
    std::string prompt;
    std::string system;
    // Empty for the tool's own default.
    std::string model;
    // The child's working folder.
    std::string cwd;
    // Names the model may use and must not use; none means none.
    std::optional<std::vector<std::string>> tools;
    std::optional<std::vector<std::string>> deny;
    // Extra folders the run may use.
    std::vector<std::string> reach;
    // The tool's id; none means "claude-code".
    std::optional<std::string> cli;
    // The answer's schema, already without its "$schema" key.
    Json schema = Json::object();
    // Offer the board's scripts through the scripts shim, with the plug-in time limits.
    bool withScripts = false;
    std::optional<std::string> taskId;
    std::optional<std::string> botId;
    std::chrono::milliseconds limit{std::chrono::seconds(1200)};
    // The sentence reported, unchanged, when the limit passes.
    std::string onTimeout;
};

// How to start the scripts shim.
struct ShimCommand {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool operator==(const ShimCommand&) const = default;
};

// A run in progress as the run status lists it.
struct ActiveRun {
    std::string taskId;
    std::string botId;
    Instant since;
    bool operator==(const ActiveRun&) const = default;
};

// The command-line runs of one engine in progress, registered from the moment their child
// starts until it ends, so that the run status can list them and a stop can kill them.
class RunsInProgress {
public:
    RunsInProgress() = default;
    RunsInProgress(const RunsInProgress&) = delete;
    RunsInProgress& operator=(const RunsInProgress&) = delete;

    // A number no other run of this engine has.
    std::uint64_t nextSerial() { return ++_serial; }
    // Registers the run `serial` whose child has started; `stop` kills it.
    void add(std::uint64_t serial, std::string taskId, std::string botId, Instant started, std::function<void()> stop);
    void remove(std::uint64_t serial);
    // The registered runs that have a task, in registration order.
    std::vector<ActiveRun> active() const;
    // Kills every registered run (none given) or every run of the task; gives how many.
    int stop(std::optional<std::string> taskId);

private:
    struct Handle {
        std::uint64_t serial = 0;
        std::string taskId;
        std::string botId;
        Instant started;
        std::function<void()> stop;
    };
    std::vector<Handle> _handles;
    std::uint64_t _serial = 0;
};

// Which tool and model run a bot's work.
struct CliChoice {
    std::string cli = "claude-code";
    // Empty for the tool's own default.
    std::string model;

    // Lenient: a missing or empty "cli" gives "claude-code", a missing model none.
    static CliChoice fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CliChoice&) const = default;
};

// Runs the tool and gives what it said, registered in this engine's runs in progress while it
// runs. `runFolder` is where the run's own files go (callers pass the same folder as `cwd`).
// Fails with WorkError for a tool that is not installed, a time-out, a non-zero exit and a
// run that did not finish; a failure to start the child or to write its files passes
// unchanged.
boost::asio::awaitable<cli_notes::CliEvents> invoke(runners::RunnerParts parts, Invocation invocation, std::string runFolder);

// This engine's runs in progress that have a task, in registration order.
std::vector<ActiveRun> activeRuns(const runners::RunnerParts& parts);
// Kills every run of this engine in progress (none given) or every run of the task; gives how
// many.
int stopRuns(const runners::RunnerParts& parts, std::optional<std::string> taskId = std::nullopt);
// Whether the tool's executable can be found here.
bool cliAvailable(std::string_view id);

// How to start the scripts shim; none when this engine has none to offer. A host that runs
// the engine inside another program gives its own through the engine's runners
// (`Runners::shimSource`); else `_shimFor` of this executable.
std::optional<ShimCommand> shimCommand(const runners::RunnerParts& parts);
// The executable itself with "--scripts-plugin" when its file name begins with "velka".
std::optional<ShimCommand> _shimFor(const std::string& executable);
// Builds the run's environment from the process's: the plug-in time limits for runs with
// scripts, the lent sign-in token for Claude Code while it is not signed in here, the run id.
std::map<std::string, std::string> _childEnvironment(const runners::RunnerParts& parts, const Invocation& invocation, std::string_view toolId,
                                                     std::string_view runId);
// The process id, the time in milliseconds and a random base-36 number, joined by "-".
std::string _runId();

// A new private folder (only this account may enter it) in the system's temporary folder,
// named "velka-", the label, "-", this engine's process id, "-" and unique characters.
std::string _scratch(std::string_view label);

// What the runs of an engine that died without its stop had left and was cleared away.
struct Leftovers {
    std::size_t processes = 0;
    std::size_t folders = 0;
};
// Kills the children still running under the run ids of the engine with that process id (with
// everything in their process groups) and removes its private folders in the temporary
// folder: a killed engine's runs leave the plug-ins' secrets there in the clear.
Leftovers clearLeftoversOf(int enginePid);
// Deletes the folder and everything in it, ignoring every failure.
void _discard(const std::string& folder);
// The board's repositories folder, created when missing.
std::string _repositories(const runners::RunnerParts& parts);
// True when there is no home folder, or the path is neither it nor inside it.
bool _outsideHome(const std::string& path);

// ---- the runs: a bot's task, a chat turn, sifting and drafting ----

// The time limits of the runs and the sentences reported when they pass.
inline constexpr std::chrono::seconds kTaskLimit{1200};
inline constexpr std::string_view kTaskTimedOut =
    "the run passed 20 minutes without finishing and was stopped. Narrow the task and try again.";
inline constexpr std::chrono::seconds kChatLimit{90};
inline constexpr std::string_view kChatTimedOut =
    "the reply took longer than 90 seconds and was given up on. Ask again, or put it more plainly.";
inline constexpr std::chrono::seconds kSiftLimit{300};
inline constexpr std::string_view kSiftTimedOut =
    "deciding which rows to keep took longer than five minutes and was given up on. Fewer rows at a time, or "
    "simpler words for what to keep.";
inline constexpr std::chrono::seconds kDraftLimit{300};
inline constexpr std::string_view kDraftTimedOut =
    "writing it took longer than five minutes and was given up on. Describe the server more narrowly and try again.";
inline constexpr std::string_view kCameBackEmpty =
    "the run came back empty — nothing was said and nothing remembered. Run it again.";
inline constexpr std::string_view kUnreadableAnswer =
    "Claude Code answered with nothing that could be read back. Try again.";
// The model every structured run uses, whatever command line the bot works through.
inline constexpr std::string_view kStructuredModel = "claude-opus-5";

// A file handed to a structured run; only the last component of its name is used.
struct RunFile {
    std::string name;
    std::string bytes;
    bool operator==(const RunFile&) const = default;
};

// What a structured run may also be given.
struct StructuredExtras {
    std::optional<std::vector<std::string>> deny;
    std::vector<RunFile> files;
    bool plan = false;
    std::vector<std::string> reach;
};

// A bot's task: the outcome, with its memory notes saved for the bot and the run's tool
// calls as its tool uses. Throws WorkError (nothing to act on, an empty answer, the tool's
// failures) or whatever `invoke` lets through.
boost::asio::awaitable<TaskOutcome> runTaskViaCli(runners::RunnerParts parts, std::string prompt, std::string botId, std::string role,
                                                  std::string brief, CliChoice choice, std::string taskId);
// A chat turn: the reply read as a `ChatOutcome` and the turn's tool calls.
boost::asio::awaitable<tool_loop::LoopResult<ChatOutcome>> runChatViaCli(runners::RunnerParts parts, Json schema, std::string system,
                                                                         std::string prompt, bool plan);
// Sifting rows: the answer object, which the caller reads as its verdicts.
boost::asio::awaitable<Json> siftViaCli(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                        std::vector<RunFile> files);
// A drafted answer of a fixed shape: the answer object, which the caller reads.
boost::asio::awaitable<Json> draftViaCli(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                         std::optional<std::string> onTimeout = std::nullopt);
// One structured run through Claude Code with the fixed model and no scripts: the answer
// object and the tool calls. The caller reads the object; a reader's failure is its own.
// Throws WorkError "Claude Code answered with nothing that could be read back. Try again."
// when the answer is not a JSON object.
boost::asio::awaitable<tool_loop::LoopResult<Json>> structured(runners::RunnerParts parts, Json schema, std::string system, std::string prompt,
                                                               std::vector<std::string> allowed, std::string label,
                                                               std::string onTimeout, std::chrono::milliseconds limit,
                                                               StructuredExtras extras = {});

// The system prompt of a task run.
std::string systemPrompt(const runners::RunnerParts& parts, std::string_view botId, std::string_view role, std::string_view prompt,
                         std::string_view repositories, std::string_view brief);
// The schema without its top-level "$schema" entry.
Json jsonSchema(const Json& schema);
// "mcp__" and each plug-in's id, in the board's order.
std::vector<std::string> _chatTools(const runners::RunnerParts& parts);
// Every white-space character removed, multi-byte ones included (a token pasted across lines).
std::string withoutWhiteSpace(std::string_view text);

}  // namespace velka::cli_runner
