/*
 * Runs plug-ins as child processes and speaks JSON-RPC with them, one message per line over their
 * standard input and output. A session owns one process: a request registers itself under a
 * number, writes its line and sleeps on a timer until the matching answer, the process's exit or
 * the time limit wakes it. Above that, a cache keeps a session per plug-in id, replaces one whose
 * process has ended and closes one left idle. Tool calls turn most failures into a result with
 * text, and tool lists are gathered from the plug-ins side by side and reused for a while. The
 * shared maps have no locks, so this code relies on running on a single event loop.
 */
#include "runners/plugin_client.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "platform/child_process.hpp"
#include "runners/runners.hpp"
#include "scripts/python_env.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/board_store.hpp"
#include "store/layout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <filesystem>

namespace velka::plugin_client {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A process spoken to for as long as it is cached has no limit of its own; its requests do.
constexpr auto kSessionLifetime = std::chrono::hours(24 * 365);
// Raw bytes of standard error kept: enough for 2000 characters of any script.
constexpr std::size_t kStderrBytes = kStderrTail * 4;

// Completion handler for the spawned coroutines. Boost.Asio passes a null pointer when the
// coroutine ended normally, so only a real exception is logged.
void reportEscaped(std::exception_ptr failure) {
    if (failure) warn("[plugins] " + logSafe(failureText(failure)));
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// a plain `char` can hold for non-ASCII bytes.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// ---- records ----

Json PluginTool::toJson() const {
    return Json{{"name", name},
                {"serverId", serverId},
                {"toolName", toolName},
                {"description", description},
                {"inputSchema", inputSchema}};
}

Json ToolResult::toJson() const { return Json{{"ok", ok}, {"text", text}}; }

// ---- the session ----

struct PluginSession::Pending {
    explicit Pending(asio::any_io_executor executor) : wake(executor) {}
    // Cancelled when the answer is in.
    asio::steady_timer wake;
    // Set before `wake` is cancelled. Still empty after waking, it tells `send` that the limit
    // passed or the caller was cancelled.
    std::optional<RpcReply> reply;
};

// The child's two handles, filled once it runs: a writer to its input and a stop that kills
// its process group.
struct PluginSession::Child {
    // Empty until the child's input is handed over; `_write` checks for that.
    std::function<void(std::string)> write;
    // Empty until the child has started; `close` does nothing before then.
    std::function<void()> stop;
};

namespace {

// How a start ends: the child runs, or the reason it could not.
struct Starting {
    // Shared by `start`, which waits on it, and `runProcess`, which sets `running` or `failure`
    // first and then cancels `wake`.
    explicit Starting(asio::any_io_executor executor) : wake(executor) {}
    asio::steady_timer wake;
    bool running = false;
    std::optional<std::string> failure;
};

}  // namespace

PluginSession::PluginSession(Token, asio::any_io_executor executor)
    : _executor(std::move(executor)), _child(std::make_shared<Child>()) {}

// Letting go of the last handle stops the process, which works because `runProcess` holds the
// session only weakly.
PluginSession::~PluginSession() { close(); }

namespace {

// Lives as long as the child does. It reaches the session through a weak pointer, since a strong
// one would keep the session alive until the process ended and the destructor could not be what
// ends it. The parameters are taken by value because the coroutine outlives the call that spawned
// it.
asio::awaitable<void> runProcess(std::weak_ptr<PluginSession> weak, Launch launch,
                                 platform::Environment environment, std::shared_ptr<Starting> starting,
                                 std::function<void(std::weak_ptr<PluginSession>, std::string_view)> onOut,
                                 std::function<void(std::weak_ptr<PluginSession>, std::string_view)> onErr,
                                 std::function<void(std::weak_ptr<PluginSession>, int)> onExit,
                                 std::function<void(std::function<void(std::string)>)> keepWriter,
                                 std::function<void(std::function<void()>)> keepStop) {
    platform::ChildOptions options;
    options.limit = std::chrono::duration_cast<std::chrono::milliseconds>(kSessionLifetime);
    options.environment = std::move(environment);
    // The session keeps its own bounded tails; the run's own copies stay small.
    options.keep = 4096;
    options.onOutput = [weak, onOut](std::string_view piece) { onOut(weak, piece); };
    options.onError = [weak, onErr](std::string_view piece) { onErr(weak, piece); };
    options.onInput = [keepWriter](std::function<void(std::string)> write) { keepWriter(std::move(write)); };
    options.onStarted = [starting, keepStop](int, std::function<void()> stop) {
        // The stop handle is stored before the start is announced, so a session returned by
        // `start` can already be closed.
        keepStop(std::move(stop));
        starting->running = true;
        starting->wake.cancel();
    };
    platform::ChildOutcome outcome;
    std::optional<std::string> failure;
    try {
        outcome = co_await platform::runChild(launch.command, launch.args, std::move(options));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        // Before the child ran, the start failed; after, the session ends as at an exit.
        if (!starting->running) {
            starting->failure = std::move(failure);
            starting->wake.cancel();
            co_return;
        }
        // The child had run, so the error is reported as an exit: `_exit` then words it as "the
        // server exited with code -1".
        outcome.exitCode = -1;
    }
    onExit(weak, outcome.exitCode);
}

}  // namespace

// Spawns the process and returns once it runs; the JSON-RPC handshake is left to `initialize`.
// Throws PluginError when the program is not found or cannot be started, and operation_aborted
// when the wait was cancelled.
asio::awaitable<std::shared_ptr<PluginSession>> PluginSession::start(Launch launch, platform::Environment variables) {
    auto executor = co_await asio::this_coro::executor;
    auto environment = platform::environment();
    // The plug-in's own variables are laid over the engine's, so on a shared name the plug-in's
    // value wins.
    for (auto& [name, value] : variables) environment[name] = value;
    if (!platform::findProgram(launch.command, environment))
        throw PluginError(launch.command + " is not installed or not on PATH");

    auto session = std::make_shared<PluginSession>(Token{}, executor);
    auto starting = std::make_shared<Starting>(executor);
    // A timer that does not expire serves as a signal, with `cancel` as the wake-up. Cancelling
    // wakes nobody who is not yet waiting, so the flags must be checked before the wait below.
    starting->wake.expires_at(asio::steady_timer::time_point::max());
    // The handle callbacks hold the child record weakly, so the process's coroutine does not keep
    // it alive once the session has gone.
    std::weak_ptr<Child> child = session->_child;
    asio::co_spawn(
        executor,
        runProcess(
            session, launch, std::move(environment), starting,
            [](std::weak_ptr<PluginSession> weak, std::string_view piece) {
                if (auto live = weak.lock()) live->_output(piece);
            },
            [](std::weak_ptr<PluginSession> weak, std::string_view piece) {
                if (auto live = weak.lock()) live->_error(piece);
            },
            [](std::weak_ptr<PluginSession> weak, int code) {
                if (auto live = weak.lock()) live->_exit(code);
            },
            [child](std::function<void(std::string)> write) {
                if (auto live = child.lock()) live->write = std::move(write);
            },
            [child](std::function<void()> stop) {
                if (auto live = child.lock()) live->stop = std::move(stop);
            }),
        reportEscaped);
    // The spawned start may already have run to its first wait (co_spawn can begin at once).
    if (!starting->running && !starting->failure) co_await starting->wake.async_wait(kTuple);
    // The flags decide, not the wait's error code, because a successful start also ends the wait
    // by cancelling it.
    if (starting->failure) throw PluginError(*starting->failure);
    // Neither flag is set, so the wait was ended from outside: the caller was cancelled.
    if (!starting->running) throw boost::system::system_error(asio::error::operation_aborted);
    co_return session;
}

// `_error` cuts by bytes and may leave half a character at the front, hence the lenient decoding
// before the tail is cut to its length in characters.
std::string PluginSession::stderrTail() const { return utf16Tail(lenientUtf8(_stderrBytes), kStderrTail); }

// The newline ends the message for the reader. Compact JSON escapes line breaks inside strings, so
// a message cannot split into two lines.
void PluginSession::_write(const Json& message) {
    // A write that cannot be made is dropped: the request ends by its limit or the exit.
    if (_child->write) _child->write(dumpCompact(message) + "\n");
}

// Carries no "id", which in JSON-RPC means that no answer is expected, so nothing is registered in
// `_pending`.
void PluginSession::notify(const std::string& method, const Json& params) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = params;
    _write(message);
}

// One request and its answer. The timer in `Pending` is both the time limit and the wake-up:
// `receive` and `_failAll` store a reply and cancel it. An error from the plug-in or its exit
// comes back in `message`; a time-out throws PluginError, and cancellation throws
// operation_aborted.
asio::awaitable<RpcReply> PluginSession::send(std::string method, Json params, std::chrono::milliseconds limit) {
    // After the process has ended no answer can come, so the reason is returned at once instead of
    // waiting out the limit.
    if (_failure) co_return RpcReply{.result = std::nullopt, .message = _failure};
    // Keeps the session alive across the wait, even if the cache drops it meanwhile.
    auto self = shared_from_this();
    const std::int64_t id = _nextId++;
    auto pending = std::make_shared<Pending>(_executor);
    const auto deadline = Clock::now() + limit;
    pending->wake.expires_at(deadline);
    // Registered before the write, so the answer finds its request. The map holds it weakly; this
    // coroutine is the owner.
    _pending[id] = pending;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method;
    message["params"] = std::move(params);
    _write(message);
    auto [error] = co_await pending->wake.async_wait(kTuple);
    // Checked before the error code, because an arriving answer cancels the timer and so sets
    // `error` as well. Whoever stored the reply has already removed the id from the map.
    if (pending->reply) co_return std::move(*pending->reply);
    // An answer that comes after this finds no entry and is ignored by `receive`.
    _pending.erase(id);
    // Woken early without an answer: the caller itself was cancelled.
    if (error && Clock::now() < deadline) throw boost::system::system_error(asio::error::operation_aborted);
    // Rounds to the nearest second: 1499 ms reads as 1s and 1500 ms as 2s.
    const auto seconds = (limit.count() + 500) / 1000;
    std::string sentence = method + " timed out after " + std::to_string(seconds) + "s";
    // What the plug-in last wrote to standard error often explains the silence, so up to 300
    // characters of it join the message.
    const auto tail = trimJs(stderrTail());
    if (!tail.empty()) sentence += ": " + utf16Tail(tail, 300);
    throw PluginError(sentence);
}

namespace {

// Built outside the coroutines: g++ 12 cannot keep a braced list of literals in a coroutine frame.
Json initializeParams() {
    return Json{{"protocolVersion", "2024-11-05"},
                {"capabilities", Json::object()},
                {"clientInfo", Json{{"name", "velka"}, {"version", "0.1.0"}}}};
}

Json callParams(const std::string& toolName, Json arguments) {
    return Json{{"name", toolName}, {"arguments", std::move(arguments)}};
}

}  // namespace

// The handshake that comes before tool requests. The "initialized" notification goes out only
// after a good reply; an error reply or a time-out throws PluginError, and `open` then closes the
// session.
asio::awaitable<void> PluginSession::initialize(std::chrono::milliseconds limit) {
    // Arguments of awaited calls are named first: g++ 12 can destroy a temporary of an awaited
    // full expression twice.
    std::string method = "initialize";
    Json params = initializeParams();
    auto reply = co_await send(std::move(method), std::move(params), limit);
    if (reply.message) throw PluginError(*reply.message);
    notify("notifications/initialized", Json::object());
}

// Flattens the answer's content list into one text. A text item gives its text and another type a
// marker, so a text "done" followed by an "image" item becomes "done", a line break and "[image]".
// An error reply becomes a result with `ok` false, while a time-out still throws from `send`.
asio::awaitable<ToolResult> PluginSession::call(std::string toolName, Json arguments, std::chrono::milliseconds limit) {
    std::string method = "tools/call";
    Json params = callParams(toolName, std::move(arguments));
    auto reply = co_await send(std::move(method), std::move(params), limit);
    if (reply.message) co_return ToolResult{.ok = false, .text = *reply.message};
    // `receive` keeps only object results, so anything else arrives here as no result and is read
    // as an empty object.
    const Json result = reply.result.value_or(Json::object());
    std::string joined;
    bool first = true;
    for (const auto& item : listOr(result, "content")) {
        if (!item.is_object()) continue;
        const Json* type = field(item, "type");
        // An item whose type is absent or not a string is shown as "[content]".
        std::string piece;
        if (type && type->is_string() && *type == "text")
            piece = textOr(item, "text");
        else
            piece = "[" + (type && type->is_string() ? type->get<std::string>() : std::string("content")) + "]";
        if (!first) joined += "\n";
        joined += piece;
        first = false;
    }
    joined = trimJs(joined);
    // The tool's own failure is told by "isError", separately from a JSON-RPC error. The text is
    // never left empty.
    co_return ToolResult{.ok = !isTrue(result, "isError"),
                         .text = joined.empty() ? std::string("(the tool returned nothing)") : joined};
}

// Unlike `call`, an error reply throws here, since there is no list to return. Entries that are
// not objects are left out.
asio::awaitable<std::vector<Json>> PluginSession::listTools(std::chrono::milliseconds limit) {
    std::string method = "tools/list";
    Json params = Json::object();
    auto reply = co_await send(std::move(method), std::move(params), limit);
    if (reply.message) throw PluginError(*reply.message);
    std::vector<Json> tools;
    if (reply.result)
        for (const auto& tool : listOr(*reply.result, "tools"))
            if (tool.is_object()) tools.push_back(tool);
    co_return tools;
}

// Does nothing before the child has started. Requests still waiting are not answered here; they
// end through `_exit` when the process has gone, or by their limits.
void PluginSession::close() {
    if (_child && _child->stop) _child->stop();
}

// Cuts the stream into lines, since a piece may hold part of a line or several. With `{"id":1` and
// then `}` plus a line break and `{"id"`, the first piece waits in `_partial`, the second
// completes `{"id":1}` for `receive`, and `{"id"` waits in turn.
void PluginSession::_output(std::string_view piece) {
    while (!piece.empty()) {
        const auto end = piece.find('\n');
        const auto part = piece.substr(0, end);
        if (!_skipping) {
            // Checked before appending, so `_partial` never grows past `kMaxLineBytes`; a line of
            // exactly that length is still kept.
            if (_partial.size() + part.size() > kMaxLineBytes) {
                // Too long to be a reply worth holding: drop it to its end.
                _partial.clear();
                // `clear` alone would keep the large buffer allocated.
                _partial.shrink_to_fit();
                _skipping = true;
            } else {
                _partial.append(part);
            }
        }
        // No line end yet: both the partial line and the skipping state carry over to the next
        // piece.
        if (end == std::string_view::npos) return;
        if (!_skipping) {
            std::string line = std::move(_partial);
            _partial.clear();
            // Decoded only as a whole line, so a character split between two pieces has been
            // joined again.
            receive(lenientUtf8(line));
        }
        // The line break also ends an overlong line, so the next line is read normally.
        _skipping = false;
        piece.remove_prefix(end + 1);
    }
}

// Keeps only the newest `kStderrBytes`, dropping from the front, so a talkative plug-in cannot
// grow the buffer without bound.
void PluginSession::_error(std::string_view piece) {
    _stderrBytes.append(piece);
    if (_stderrBytes.size() > kStderrBytes) _stderrBytes.erase(0, _stderrBytes.size() - kStderrBytes);
}

// Matches one line to the request waiting for it. Blank lines, text that is not JSON, messages
// without a numeric id and ids nobody waits for are ignored, so stray output does not end the
// session.
void PluginSession::receive(std::string_view text) {
    try {
        const auto line = trimJs(text);
        if (line.empty()) return;
        const auto message = tryParseJson(line);
        if (!message || !message->is_object()) return;
        const Json* idValue = field(*message, "id");
        if (!idValue || !idValue->is_number()) return;
        // Some writers send whole numbers as floats; an id of 3.0 still matches request 3.
        const auto id = idValue->is_number_float() ? static_cast<std::int64_t>(idValue->get<double>())
                                                   : idValue->get<std::int64_t>();
        const auto found = _pending.find(id);
        if (found == _pending.end()) return;
        // Empty when the coroutine that sent the request has already gone.
        auto pending = found->second.lock();
        _pending.erase(found);
        if (!pending || pending->reply) return;
        RpcReply reply;
        if (const Json* result = field(*message, "result"); result && result->is_object()) reply.result = *result;
        // An error object gives its "message", or "the call failed" when that is not a string. An
        // error that is a string is used as it stands, and any other value is written out as JSON.
        if (const Json* error = field(*message, "error")) {
            if (error->is_object()) {
                const Json* said = field(*error, "message");
                reply.message = said && said->is_string() ? said->get<std::string>() : std::string("the call failed");
            } else if (error->is_string()) {
                reply.message = error->get<std::string>();
            } else {
                reply.message = dumpCompact(*error);
            }
        }
        // The reply must be in place before the cancel, because `send` looks for it on waking.
        pending->reply = std::move(reply);
        pending->wake.cancel();
    } catch (...) {
        // A line that cannot be handled is ignored like one that cannot be read.
    }
}

// Setting `_failure` makes later `send` calls return at once and `sessionFor` open a new session.
// Requests already waiting are woken with the same text.
void PluginSession::_exit(int code) {
    _exited = true;
    _failure = code == 0 ? std::string("the server exited") : "the server exited with code " + std::to_string(code);
    _failAll();
}

// Empties the map first and walks a local copy, so the loop does not depend on what happens to
// `_pending` meanwhile. Each request gets the exit text as its message, which `call` turns into a
// failed result.
void PluginSession::_failAll() {
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto& [id, weak] : pending) {
        auto waiting = weak.lock();
        if (!waiting || waiting->reply) continue;
        waiting->reply = RpcReply{.result = std::nullopt, .message = _failure};
        waiting->wake.cancel();
    }
}

// ---- starting a plug-in ----

std::vector<std::string> _commandWords(std::string_view command) {
    // Splits at blanks, with double quotes holding a word together: `"my app" run -v` gives `my
    // app`, `run` and `-v`. Quotes group only at the start of a word, so `--x="a b"` becomes
    // `--x="a` and `b`. Backslashes have no special meaning.
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < command.size()) {
        if (isBlank(static_cast<unsigned char>(command[at]))) {
            ++at;
            continue;
        }
        std::string word;
        // Without a closing quote the word simply runs to the next blank. An empty pair `""` takes
        // that path too and ends as an empty word, which is kept.
        const auto close = command[at] == '"' ? command.find('"', at + 1) : std::string_view::npos;
        if (close != std::string_view::npos && close > at + 1) {
            word = std::string(command.substr(at, close - at + 1));
            at = close + 1;
        } else {
            const auto start = at;
            while (at < command.size() && !isBlank(static_cast<unsigned char>(command[at]))) ++at;
            word = std::string(command.substr(start, at - start));
        }
        // One quote is removed from each end. The second check for an empty word matters for a
        // lone `"`, which the first removal has already used up.
        if (!word.empty() && word.front() == '"') word.erase(0, 1);
        if (!word.empty() && word.back() == '"') word.pop_back();
        words.push_back(std::move(word));
    }
    return words;
}

// Windows batch files need the command interpreter; anything else is started directly. For `a.cmd`
// with the argument `x y`, the last argument is `""a.cmd" "x y""`: "/s" makes cmd strip the
// outermost pair and keep the inner ones. The `true` at the end makes `open` use the time limit
// for shell starts.
Launch _throughShell(const std::string& program, const std::vector<std::string>& args) {
    const auto lower = lowerAscii(program);
    if (!endsWith(lower, ".cmd") && !endsWith(lower, ".bat")) return Launch{program, args, false};
    const auto quoted = [](const std::string& word) { return "\"" + replaceAll(word, "\"", "\"\"") + "\""; };
    std::string line = quoted(program);
    for (const auto& arg : args) line += " " + quoted(arg);
    const auto comSpec = platform::env("ComSpec");
    return Launch{comSpec && !comSpec->empty() ? *comSpec : std::string("cmd.exe"),
                  {"/d", "/s", "/c", "\"" + line + "\""},
                  true};
}

// A name with a slash or backslash is taken as a path and must be a regular file, with no search
// along "PATH". The `error_code` form makes a failed check read as not found instead of throwing.
std::optional<std::string> resolveCommand(std::string_view name) {
    const std::string program(name);
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
        std::error_code ignored;
        if (fs::is_regular_file(program, ignored)) return program;
        return std::nullopt;
    }
    // Here the program is looked up along "PATH" with ":" between folders; the Windows
    // extensions do not apply.
    return platform::findProgram(program, platform::environment());
}

// Decides how a plug-in is run. Its own file under the data root comes first and is run with the
// board's Python; if that Python is not found the result is empty, and the listed command is not
// tried. Otherwise the command of the first plug-in with this id is split and its program looked
// up.
std::optional<Launch> launchCommand(Store& store, std::string_view pluginId) {
    const auto file = layout::pluginFile(store.dataRoot(), pluginId);
    std::error_code ignored;
    if (fs::is_regular_file(file, ignored)) {
        auto python = resolveCommand(boardPython(store.dataRoot()));
        if (!python) return std::nullopt;
        return Launch{*python, {file}, false};
    }
    for (const auto& plugin : board_api::loadPlugins(store)) {
        if (plugin.id != pluginId) continue;
        const auto words = _commandWords(trimJs(plugin.command));
        // A command starting with `""` yields an empty first word, which cannot name a program.
        if (words.empty() || words.front().empty()) return std::nullopt;
        auto program = resolveCommand(words.front());
        if (!program) return std::nullopt;
        return _throughShell(*program, std::vector<std::string>(words.begin() + 1, words.end()));
    }
    return std::nullopt;
}

// ---- the sessions of one engine ----

PluginSessions::~PluginSessions() { shutdown(); }

// Starts a plug-in and completes its handshake without touching the cache; `sessionFor` does the
// storing. Throws when there is no command, the start fails or the handshake fails.
asio::awaitable<std::shared_ptr<PluginSession>> PluginSessions::open(Store& store, std::string pluginId) {
    auto launch = launchCommand(store, pluginId);
    if (!launch) throw PluginError(pluginId + " has no command to run");
    platform::Environment variables;
    for (const auto& [name, value] : board_api::revealPluginEnv(store, pluginId)) variables[name] = value;
    // A copy, because `launch` is read again below to choose the time limit.
    Launch starting = *launch;
    auto session = co_await PluginSession::start(std::move(starting), std::move(variables));
    std::exception_ptr failure;
    try {
        const auto limit = launch->throughShell ? limits.initializeThroughShell : limits.initialize;
        co_await session->initialize(limit);
    } catch (...) {
        failure = std::current_exception();
    }
    // The process is running but unusable, so it is stopped before the error reaches the caller.
    if (failure) {
        session->close();
        std::rethrow_exception(failure);
    }
    co_return session;
}

namespace {

// The timer belongs to its `closeWhenIdle` coroutine. Cancelling ends a wait still in progress;
// resetting the pointer covers a timer that has already fired but whose coroutine has not resumed,
// as it will no longer find itself in the cache.
void cancelIdle(std::weak_ptr<asio::steady_timer>& idle) {
    if (auto timer = idle.lock()) timer->cancel();
    idle.reset();
}

}  // namespace

// The entry leaves the map before the process is stopped, so the next `sessionFor` opens a fresh
// session. A request still waiting holds the session itself.
void PluginSessions::drop(const std::string& pluginId) {
    auto found = _sessions.find(pluginId);
    if (found == _sessions.end()) return;
    auto cached = std::move(found->second);
    _sessions.erase(found);
    cancelIdle(cached.idle);
    if (cached.session) cached.session->close();
}

// Drops the session only while the cache still holds this one.
void PluginSessions::dropIf(const std::string& pluginId, const std::shared_ptr<PluginSession>& session) {
    // Another caller may have replaced the entry during an await, and its session must be left
    // alone.
    auto found = _sessions.find(pluginId);
    if (found != _sessions.end() && found->second.session == session) drop(pluginId);
}

asio::awaitable<void> PluginSessions::closeWhenIdle(std::string pluginId, std::shared_ptr<asio::steady_timer> timer) {
    // A cancelled wait (the session was used again, or these sessions are going) touches nothing.
    auto [error] = co_await timer->async_wait(kTuple);
    if (error) co_return;
    auto found = _sessions.find(pluginId);
    // Compares the timer itself, so a wait from an earlier use cannot close a session that has
    // since been used again.
    if (found != _sessions.end() && found->second.idle.lock() == timer) drop(pluginId);
}

// Starts the idle period over after a use. If the entry was dropped meanwhile, nothing is left to
// time.
void PluginSessions::release(const std::string& pluginId, const asio::any_io_executor& executor) {
    auto found = _sessions.find(pluginId);
    if (found == _sessions.end()) return;
    cancelIdle(found->second.idle);
    auto timer = std::make_shared<asio::steady_timer>(executor, limits.idle);
    found->second.idle = timer;
    asio::co_spawn(executor, closeWhenIdle(pluginId, timer), reportEscaped);
}

// Returns the cached session while its process lives, stopping the idle countdown so it is not
// closed during use. Otherwise the dead entry is dropped and a new session opened. The caller ends
// its use with `release`, which starts the countdown again.
asio::awaitable<std::shared_ptr<PluginSession>> PluginSessions::sessionFor(Store& store, std::string pluginId) {
    auto found = _sessions.find(pluginId);
    if (found != _sessions.end() && found->second.session && !found->second.session->exited() &&
        !found->second.session->failure()) {
        cancelIdle(found->second.idle);
        co_return found->second.session;
    }
    drop(pluginId);
    std::string opening = pluginId;
    auto session = co_await open(store, std::move(opening));
    auto& slot = _sessions[pluginId];
    // The slot may have been filled by another caller during the await; that entry's timer must
    // not act on the session stored now.
    cancelIdle(slot.idle);
    slot.session = session;
    co_return session;
}

// Ordinary failures, such as no command, a failed start or a time-out, come back as a result with
// `ok` false and the reason as text. Cancellation is the exception and is thrown on.
asio::awaitable<ToolResult> PluginSessions::callTool(Store& store, std::string pluginId, std::string toolName, Json arguments) {
    if (pluginId == "recordings") co_return ToolResult{.ok = false, .text = "this machine has no recordings to run"};
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<PluginSession> session;
    std::string failure;
    try {
        session = co_await sessionFor(store, pluginId);
        auto result = co_await session->call(std::move(toolName), std::move(arguments), limits.call);
        // The process may have ended while the call waited, in which case `call` returned the exit
        // text; such a session is dropped instead of being kept for reuse.
        if (session->exited() || session->failure())
            dropIf(pluginId, session);
        else
            release(pluginId, executor);
        co_return result;
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted) throw;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // No session means that opening it failed. With one, only that very session is dropped.
    if (session)
        dropIf(pluginId, session);
    else
        drop(pluginId);
    co_return ToolResult{.ok = false, .text = failure};
}

// Every tool of one plug-in, or a warning and none.
asio::awaitable<std::vector<PluginTool>> PluginSessions::toolsOf(Store& store, std::string pluginId) {
    auto executor = co_await asio::this_coro::executor;
    std::exception_ptr failure;
    std::shared_ptr<PluginSession> session;
    try {
        session = co_await sessionFor(store, pluginId);
        auto listed = co_await session->listTools(limits.list);
        release(pluginId, executor);
        std::vector<PluginTool> tools;
        for (const auto& entry : listed) {
            const Json* name = field(entry, "name");
            if (!name || !name->is_string()) continue;
            const auto toolName = name->get<std::string>();
            const Json* schema = field(entry, "inputSchema");
            // The name joins both parts, so tool `read` of plug-in `files` is `files__read`. The
            // parts are also kept apart, so the joined name need not be split to make a call.
            PluginTool tool{.name = pluginId + "__" + toolName,
                            .serverId = pluginId,
                            .toolName = toolName,
                            .description = strictText(entry, "description")};
            if (schema && schema->is_object()) tool.inputSchema = *schema;
            tools.push_back(std::move(tool));
        }
        co_return tools;
    } catch (...) {
        // Exceptions stop here, so one failing plug-in costs only its own tools and `gatherOne`
        // still reaches its countdown.
        failure = std::current_exception();
    }
    warn(logSafe(pluginId + ": could not list tools — " + failureText(failure, "the plug-in failed")));
    if (session)
        dropIf(pluginId, session);
    else
        drop(pluginId);
    co_return std::vector<PluginTool>{};
}

// Shared by `listTools` and its spawned coroutines; `left` counts those unfinished, and the last
// one cancels `done`.
struct PluginSessions::Gathering {
    explicit Gathering(asio::any_io_executor executor) : done(executor) {}
    asio::steady_timer done;
    std::size_t left = 0;
    std::vector<std::vector<PluginTool>> lists;
};

asio::awaitable<void> PluginSessions::gatherOne(Store& store, std::shared_ptr<Gathering> gathering, std::size_t index,
                                                std::string pluginId) {
    // Each list goes to its own index, so the combined order follows the board's plug-ins and not
    // which one answered first.
    gathering->lists[index] = co_await toolsOf(store, std::move(pluginId));
    if (--gathering->left == 0) gathering->done.cancel();
}

// Asks the plug-ins at the same time, so slow ones overlap instead of adding up. `force` skips the
// cached list but still stores the new one.
asio::awaitable<std::vector<PluginTool>> PluginSessions::listTools(Store& store, bool force) {
    if (!force && _toolCache && Clock::now() - _toolCache->made < limits.reuse) co_return _toolCache->tools;
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::string> ids;
    // Plug-ins with no usable command are left out. If reading the board fails, the ids found so
    // far are still asked.
    try {
        for (const auto& plugin : board_api::loadPlugins(store))
            if (launchCommand(store, plugin.id)) ids.push_back(plugin.id);
    } catch (const std::exception& error) {
        warn(logSafe(std::string("[plugins] could not read the board's plug-ins — ") + error.what()));
    }
    auto gathering = std::make_shared<Gathering>(executor);
    // Set in full before the first spawn. Counted up one at a time, a listing that finished early
    // could bring it to zero and signal the end while others had yet to start.
    gathering->left = ids.size();
    gathering->lists.resize(ids.size());
    gathering->done.expires_at(asio::steady_timer::time_point::max());
    // Each spawned listing uses this object and `store` by reference, so both must outlive it.
    for (std::size_t i = 0; i < ids.size(); ++i) asio::co_spawn(executor, gatherOne(store, gathering, i, ids[i]), reportEscaped);
    // With no plug-ins, or with the listings already finished, nobody is left to cancel the timer
    // and this wait would not end.
    if (gathering->left > 0) co_await gathering->done.async_wait(kTuple);
    std::vector<PluginTool> tools;
    for (auto& list : gathering->lists)
        for (auto& tool : list) tools.push_back(std::move(tool));
    // The age counts from the end of the gathering. A plug-in that failed stays absent until
    // `limits.reuse` passes, a forced listing is made or `invalidateTools` is called.
    _toolCache = ToolCache{Clock::now(), tools};
    co_return tools;
}

// The ids are copied first because `drop` erases from the map being walked.
void PluginSessions::shutdown() {
    std::vector<std::string> ids;
    for (const auto& [id, cached] : _sessions) ids.push_back(id);
    for (const auto& id : ids) drop(id);
}

// Closes the sessions as well, so the next use starts each plug-in again with its current command
// and variables.
void PluginSessions::invalidateTools() {
    _toolCache.reset();
    shutdown();
}

std::vector<std::string> PluginSessions::cachedIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, cached] : _sessions) ids.push_back(id);
    return ids;
}

// Null when there is no entry. The session is returned as stored, without the check for an ended
// process that `sessionFor` makes.
std::shared_ptr<PluginSession> PluginSessions::cached(std::string_view pluginId) const {
    auto found = _sessions.find(pluginId);
    return found == _sessions.end() ? nullptr : found->second.session;
}

// ---- on the board handed down ----

asio::awaitable<std::shared_ptr<PluginSession>> openPlugin(runners::RunnerParts parts, std::string pluginId) {
    // The session is not cached, so no idle timer closes it; it lasts until the caller closes it
    // or lets go of the last handle.
    return parts.plugins.open(parts.store, std::move(pluginId));
}

asio::awaitable<ToolResult> callTool(runners::RunnerParts parts, std::string pluginId, std::string toolName,
                                     Json arguments) {
    return parts.plugins.callTool(parts.store, std::move(pluginId), std::move(toolName), std::move(arguments));
}

asio::awaitable<std::vector<PluginTool>> listTools(runners::RunnerParts parts, bool force) {
    return parts.plugins.listTools(parts.store, force);
}

}  // namespace velka::plugin_client
