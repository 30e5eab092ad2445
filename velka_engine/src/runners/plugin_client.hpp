#pragma once
// The engine's client of the board's plug-ins: Model Context Protocol servers started as child
// processes and spoken to over their standard streams (JSON-RPC 2.0, one JSON object per line,
// protocol "2024-11-05"). It decides how a plug-in starts here, keeps at most one session per
// plug-in (closed a minute after its last use), lists the tools of every plug-in (the list is
// reused for a minute) and calls one tool. `callTool` and `listTools` never fail.
//
// A plug-in is outside input: its replies are read line by line as they come, each line and
// the standard-error tail bounded, and every request waits under its time limit, so a server
// that floods, stalls or dies costs one sentence and its killed process group.

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka::plugin_client {

// A tool a plug-in offers, under the name models see: the plug-in id, "__" and the tool name.
struct PluginTool {
    std::string name;
    std::string serverId;
    std::string toolName;
    std::string description;
    // {"type": "object"} when the plug-in gives no object.
    Json inputSchema = Json{{"type", "object"}};

    // "name", "serverId", "toolName", "description", "inputSchema", in this order.
    Json toJson() const;
    bool operator==(const PluginTool&) const = default;
};

// The result of one tool call: the tool's text, or the sentence saying why the call failed.
struct ToolResult {
    bool ok = false;
    std::string text;

    // {"ok", "text"}.
    Json toJson() const;
    bool operator==(const ToolResult&) const = default;
};

// How to start a plug-in: a program and its arguments; `throughShell` when the program is the
// Windows command interpreter running a ".cmd" or ".bat" file.
struct Launch {
    std::string command;
    std::vector<std::string> args;
    bool throughShell = false;
    bool operator==(const Launch&) const = default;
};

// The answer to one request: a failure when `message` is set (the sentence to report).
struct RpcReply {
    std::optional<Json> result;
    std::optional<std::string> message;
};

// A failure of this client itself (no command, a time limit, a closed session): its sentence
// is reported as it stands.
class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The time limits; one set per engine, shortened only by tests.
struct Limits {
    std::chrono::milliseconds initialize{std::chrono::seconds(8)};
    std::chrono::milliseconds initializeThroughShell{std::chrono::seconds(45)};
    std::chrono::milliseconds list{std::chrono::seconds(8)};
    std::chrono::milliseconds call{std::chrono::seconds(120)};
    // A session unused this long is closed.
    std::chrono::milliseconds idle{std::chrono::seconds(60)};
    // The tool list is reused this long.
    std::chrono::milliseconds reuse{std::chrono::seconds(60)};
};
// Characters of standard error kept.
inline constexpr std::size_t kStderrTail = 2000;
// The longest reply line read; a longer one is skipped to its end (its request then ends by
// its time limit) so a flooding server cannot grow the engine's memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{32} << 20;

// One running plug-in process and its conversation. Owned through shared pointers by the
// cache and by the calls in progress; `close` (or the last owner letting go) kills it.
class PluginSession : public std::enable_shared_from_this<PluginSession> {
public:
    // Starts the process with the environment plus `variables`, not through a shell, in the
    // engine's working folder. Fails with the program and " is not installed or not on PATH"
    // when there is no such program, or the system's reason for another failure to start.
    static boost::asio::awaitable<std::shared_ptr<PluginSession>> start(Launch launch,
                                                                          platform::Environment variables);

    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession();

    // "initialize" with the client's identity, then "notifications/initialized". Throws the
    // server's message or the time limit's sentence.
    boost::asio::awaitable<void> initialize(std::chrono::milliseconds limit);
    void notify(const std::string& method, const Json& params);
    // Sends a request and waits for its answer. A session that has failed answers at once
    // with its failure. Throws PluginError when the limit passes.
    boost::asio::awaitable<RpcReply> send(std::string method, Json params, std::chrono::milliseconds limit);
    // "tools/call"; the server's error answer is a result with `ok` false. Throws PluginError
    // when the limit passes.
    boost::asio::awaitable<ToolResult> call(std::string toolName, Json arguments, std::chrono::milliseconds limit);
    // "tools/list", first page only: the tools' JSON objects. Throws the server's message.
    boost::asio::awaitable<std::vector<Json>> listTools(std::chrono::milliseconds limit);
    // Kills the process group; its pending requests are answered through the exit.
    void close();

    bool exited() const { return _exited; }
    const std::optional<std::string>& failure() const { return _failure; }
    // The last 2000 characters written to standard error.
    std::string stderrTail() const;
    std::int64_t nextId() const { return _nextId; }

    // Hands one line of the server's output to the waiting request it answers.
    void receive(std::string_view line);

    struct Token {};
    PluginSession(Token, boost::asio::any_io_executor executor);

private:
    struct Pending;
    struct Child;
    void _write(const Json& message);
    void _output(std::string_view piece);
    void _error(std::string_view piece);
    void _exit(int code);
    void _failAll();

    boost::asio::any_io_executor _executor;
    std::shared_ptr<Child> _child;
    std::int64_t _nextId = 1;
    // Owned by the requests waiting; held weakly so a session outliving its loop holds no timer.
    std::map<std::int64_t, std::weak_ptr<Pending>> _pending;
    // The raw tail of standard error, decoded when read.
    std::string _stderrBytes;
    std::optional<std::string> _failure;
    bool _exited = false;
    // The part of a reply line read so far, and whether the line is being skipped for size.
    std::string _partial;
    bool _skipping = false;
};

// How the plug-in starts here: its generated server file with the board's Python, else its
// stored command split into words with the first resolved; none when it cannot start here.
std::optional<Launch> launchCommand(Store& store, std::string_view pluginId);
// The full path of a program: a name with "/" or "\" when that file exists, else the first
// executable of that name along "PATH"; none when there is none.
std::optional<std::string> resolveCommand(std::string_view name);
// The words of a stored command: runs between double quotes, or runs of non-blanks, with a
// double quote at either end of a word removed.
std::vector<std::string> _commandWords(std::string_view command);
// A ".cmd" or ".bat" program through the command interpreter ("ComSpec", else "cmd.exe") with
// "/d", "/s", "/c" and one quoted line; any other program as it is.
Launch _throughShell(const std::string& program, const std::vector<std::string>& args);

// One engine's plug-ins in use: their time limits, the session kept for each plug-in (closed
// once idle for `limits.idle`) and the tool list reused for `limits.reuse`. Its sessions and
// timers hold only this engine's plug-ins; it closes them all when it goes. The start makes
// them and keeps them, and closes the sessions as it stops. What starts a plug-in reads the
// board's store it is given.
class PluginSessions {
public:
    PluginSessions() = default;
    ~PluginSessions();
    PluginSessions(const PluginSessions&) = delete;
    PluginSessions& operator=(const PluginSessions&) = delete;

    Limits limits;

    // Starts the plug-in and initialises it (8 s; 45 s through the command interpreter).
    // Throws PluginError "<id> has no command to run" when it cannot start here.
    boost::asio::awaitable<std::shared_ptr<PluginSession>> open(Store& store, std::string pluginId);
    // Calls one tool of one plug-in. Never fails: every failure is a result with `ok` false.
    // A call that fails on its own account (time limit, start, initialisation) kills the
    // session, and the next call starts the plug-in again.
    boost::asio::awaitable<ToolResult> callTool(Store& store, std::string pluginId, std::string toolName, Json arguments);
    // Every tool of every plug-in that can start here, asked of all at once; a plug-in whose
    // listing fails is left out with a warning. Reused unless `force`. Never fails.
    boost::asio::awaitable<std::vector<PluginTool>> listTools(Store& store, bool force = false);
    // Forgets the cached tool list and closes every session.
    void invalidateTools();
    // Closes every cached session.
    void shutdown();

    // For tests: the ids with a cached session, and that session.
    std::vector<std::string> cachedIds() const;
    std::shared_ptr<PluginSession> cached(std::string_view pluginId) const;

private:
    struct Cached {
        std::shared_ptr<PluginSession> session;
        // Owned by the waiting idle timer's coroutine; none while the session is in use.
        std::weak_ptr<boost::asio::steady_timer> idle;
    };
    struct ToolCache {
        std::chrono::steady_clock::time_point made;
        std::vector<PluginTool> tools;
    };
    struct Gathering;

    void drop(const std::string& pluginId);
    void dropIf(const std::string& pluginId, const std::shared_ptr<PluginSession>& session);
    void release(const std::string& pluginId, const boost::asio::any_io_executor& executor);
    boost::asio::awaitable<std::shared_ptr<PluginSession>> sessionFor(Store& store, std::string pluginId);
    boost::asio::awaitable<void> closeWhenIdle(std::string pluginId, std::shared_ptr<boost::asio::steady_timer> timer);
    boost::asio::awaitable<std::vector<PluginTool>> toolsOf(Store& store, std::string pluginId);
    boost::asio::awaitable<void> gatherOne(Store& store, std::shared_ptr<Gathering> gathering, std::size_t index,
                                           std::string pluginId);

    std::map<std::string, Cached, std::less<>> _sessions;
    std::optional<ToolCache> _toolCache;
};

// The operations of the engine's plug-in sessions, on the board of the store handed down.
boost::asio::awaitable<std::shared_ptr<PluginSession>> openPlugin(runners::RunnerParts parts, std::string pluginId);
boost::asio::awaitable<ToolResult> callTool(runners::RunnerParts parts, std::string pluginId, std::string toolName,
                                            Json arguments);
boost::asio::awaitable<std::vector<PluginTool>> listTools(runners::RunnerParts parts, bool force = false);

}  // namespace velka::plugin_client
