#include "scripts/scripts_shim.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "formats/script_format.hpp"
#include "scripts/engine_scripts.hpp"
#include "scripts/scripts_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace scripts_shim {

namespace {

constexpr std::string_view kProtocolVersion = "2024-11-05";
// JSON-RPC's codes: the shim's own failures, a line that cannot be read, a request that is not one.
constexpr int kInternalError = -32603;
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
// A line longer than this is cut and answered as unreadable, so no client can make the shim
// hold its whole input in memory.
constexpr std::size_t kLongestLine = std::size_t{8} << 20;

std::optional<std::string> variable(const Shim& shim, const char* name) {
    auto it = shim.environment.find(name);
    if (it == shim.environment.end()) return std::nullopt;
    return it->second;
}

std::string pythonOf(const Shim& shim) {
    auto chosen = variable(shim, "VELKA_PYTHON");
    return chosen && !chosen->empty() ? *chosen : std::string("python3");
}

std::string dataOf(const Shim& shim) { return variable(shim, "VELKA_DATA").value_or(""); }

// Read anew for every request, so a script added while the shim runs is offered at once.
std::vector<Script> scriptsOf(const Shim& shim) {
    const std::string data = dataOf(shim);
    if (data.empty()) return {};
    return loadScripts((fs::path(data) / "scripts").string());
}

Json toolsList(const Shim& shim) {
    Json tools = Json::array();
    for (const auto& script : scriptsOf(shim))
        tools.push_back(Json{{"name", script.id}, {"description", describe(script)}, {"inputSchema", scriptInputSchema(script)}});
    return Json{{"tools", tools}};
}

asio::awaitable<Json> callTool(const Shim& shim, const Json& params) {
    const std::string name = textOr(params, "name");
    const auto scripts = scriptsOf(shim);
    auto found = std::find_if(scripts.begin(), scripts.end(), [&](const Script& s) { return s.id == name; });
    if (found == scripts.end()) throw ShimFailure("there is no script called " + name);
    const Json* given = field(params, "arguments");
    ExecOptions options;
    options.data = dataOf(shim);
    options.python = pythonOf(shim);
    options.script = *found;
    options.arguments = given && given->is_object() ? *given : Json::object();
    options.secrets = secretsFor(shim, found->id);
    const ExecOutcome outcome = co_await shim.runner->exec(std::move(options));
    Json content = Json::array();
    content.push_back(Json{{"type", "text"}, {"text", outcome.text}});
    co_return Json{{"content", content}, {"isError", outcome.isError}};
}

// Every secret value the shim was handed, so none can reach its log lines.
std::vector<std::string> allSecretValues(const platform::Environment& environment) {
    std::vector<std::string> values;
    auto it = environment.find("VELKA_SCRIPT_SECRETS");
    if (it == environment.end()) return values;
    const auto decoded = tryParseJson(it->second);
    if (!decoded || !decoded->is_object()) return values;
    for (const auto& [id, entry] : decoded->items()) {
        if (!entry.is_object()) continue;
        // A missing role's entry holds why, not a secret.
        for (const auto& [key, value] : entry.items())
            if (value.is_string() && !startsWith(key, "__MISSING__")) values.push_back(value.get<std::string>());
    }
    return values;
}

// Writes all of `bytes` to standard output; a reader that has gone is no failure of ours.
void writeOut(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Standard input line by line: asynchronously from a pipe or a terminal, directly from a file
// (which the event loop cannot watch, and which never makes a read wait).
class InputLines {
public:
    explicit InputLines(asio::any_io_executor executor) : _pipe(executor) {
        const int fd = ::dup(STDIN_FILENO);
        if (fd < 0) {
            _ended = true;
            return;
        }
        boost::system::error_code ec;
        _pipe.assign(fd, ec);
        if (ec) _file = fd;
    }
    ~InputLines() {
        if (_file >= 0) ::close(_file);
    }
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

    // The next line without its line feed; none once the input has ended.
    asio::awaitable<std::optional<std::string>> next() {
        while (_ready.empty()) {
            if (_ended) {
                if (_buffer.empty()) co_return std::nullopt;
                _ready.push_back(std::move(_buffer));
                _buffer.clear();
                break;
            }
            char chunk[65536];
            std::size_t got = 0;
            if (_file >= 0) {
                const ssize_t n = ::read(_file, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _ended = true;
                else got = static_cast<std::size_t>(n);
            } else {
                auto [ec, n] = co_await _pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
                if (ec) _ended = true;
                got = n;
            }
            append(std::string_view(chunk, got));
        }
        std::string line = std::move(_ready.front());
        _ready.pop_front();
        co_return line;
    }

    void close() {
        boost::system::error_code ec;
        _pipe.close(ec);
    }

private:
    void append(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            if (_dropRest) {
                if (end == std::string_view::npos) return;
                bytes.remove_prefix(end + 1);
                _dropRest = false;
                continue;
            }
            if (end == std::string_view::npos) {
                _buffer.append(bytes);
                if (_buffer.size() > kLongestLine) {
                    // The cut line is given on its own (it does not read as JSON) and the rest
                    // of it is dropped as it comes.
                    _buffer.resize(kLongestLine);
                    _ready.push_back(std::move(_buffer));
                    _buffer.clear();
                    _dropRest = true;
                }
                return;
            }
            _buffer.append(bytes.substr(0, end));
            if (_buffer.size() > kLongestLine) _buffer.resize(kLongestLine);
            _ready.push_back(std::move(_buffer));
            _buffer.clear();
            bytes.remove_prefix(end + 1);
        }
    }

    asio::posix::stream_descriptor _pipe;
    int _file = -1;
    bool _ended = false;
    bool _dropRest = false;
    std::string _buffer;
    std::deque<std::string> _ready;
};

}  // namespace

std::map<std::string, std::string> secretsFor(const Shim& shim, std::string_view scriptId) {
    std::map<std::string, std::string> out;
    const auto decoded = tryParseJson(variable(shim, "VELKA_SCRIPT_SECRETS").value_or("{}"));
    if (!decoded || !decoded->is_object()) return out;
    const Json* entry = field(*decoded, scriptId);
    if (!entry || !entry->is_object()) return out;
    for (const auto& [key, value] : entry->items())
        if (value.is_string()) out[key] = value.get<std::string>();
    return out;
}

std::string sayLine(const Json& message) {
    Json line = Json{{"jsonrpc", "2.0"}};
    for (const auto& [key, value] : message.items()) line[key] = value;
    return dumpCompact(line) + "\n";
}

asio::awaitable<Json> handle(const Shim& shim, std::string method, Json params) {
    if (method == "initialize")
        co_return Json{{"protocolVersion", kProtocolVersion},
                       {"capabilities", {{"tools", Json::object()}}},
                       {"serverInfo", {{"name", "scripts"}, {"version", "0.1.0"}}}};
    if (method == "ping") co_return Json::object();
    if (method == "tools/list") co_return toolsList(shim);
    if (method == "tools/call") {
        Json result = co_await callTool(shim, params);
        co_return result;
    }
    throw ShimFailure("there is no such method as " + method);
}

InputLine readLine(std::string_view raw) {
    InputLine out;
    const std::string line = trimJs(raw);
    if (line.empty()) return out;
    // A line the shim cannot read is answered and serving goes on: one bad line from a client
    // must not take every script tool away from the run.
    auto unreadable = [&out](int code, std::string message) {
        out.kind = InputLine::Kind::error;
        out.id = nullptr;
        out.code = code;
        out.message = std::move(message);
        return out;
    };
    if (!isValidUtf8(line)) return unreadable(kParseError, "the line is not valid UTF-8");
    const auto decoded = tryParseJson(line);
    if (!decoded) return unreadable(kParseError, "the line is not JSON");
    if (!decoded->is_object()) return unreadable(kInvalidRequest, "the line is not a JSON-RPC request object");
    const Json* method = field(*decoded, "method");
    const Json* id = field(*decoded, "id");
    // Notifications (no id) and requests whose id is not a number get no answer.
    if (!method || !method->is_string() || !id || !id->is_number()) return out;
    out.kind = InputLine::Kind::request;
    out.id = *id;
    out.method = method->get<std::string>();
    const Json* params = field(*decoded, "params");
    out.params = params && params->is_object() ? *params : Json::object();
    return out;
}

namespace {

// The requests in progress, and a wake-up for whoever waits for them all to answer.
struct InFlight {
    std::size_t count = 0;
    std::shared_ptr<asio::steady_timer> drained;
};

asio::awaitable<void> answer(const Shim* shim, InputLine request, std::shared_ptr<InFlight> inFlight) {
    Json message;
    try {
        Json result = co_await handle(*shim, request.method, request.params);
        message = Json{{"id", request.id}, {"result", std::move(result)}};
    } catch (const std::exception& failure) {
        message = Json{{"id", request.id}, {"error", {{"code", kInternalError}, {"message", failure.what()}}}};
    }
    shim->write(sayLine(message));
    if (--inFlight->count == 0 && inFlight->drained) inFlight->drained->cancel();
}

}  // namespace

asio::awaitable<void> serve(Shim shim, std::function<asio::awaitable<std::optional<std::string>>()> nextLine) {
    auto executor = co_await asio::this_coro::executor;
    auto inFlight = std::make_shared<InFlight>();
    // Every script this shim started ends with it, however serving ends.
    struct EndScripts {
        ScriptRunner& runner;
        ~EndScripts() { runner.killAll(); }
    } endScripts{*shim.runner};

    while (true) {
        std::optional<std::string> line = co_await nextLine();
        if (!line) break;
        InputLine read = readLine(*line);
        if (read.kind == InputLine::Kind::nothing) continue;
        if (read.kind == InputLine::Kind::error) {
            warn("[scripts] " + read.message + "; it was answered with an error");
            shim.write(sayLine(Json{{"id", nullptr}, {"error", {{"code", read.code}, {"message", read.message}}}}));
            continue;
        }
        ++inFlight->count;
        asio::co_spawn(executor, answer(&shim, std::move(read), inFlight), [](std::exception_ptr) {});
    }
    // The input ended: every started request answers before the shim ends.
    while (inFlight->count > 0) {
        inFlight->drained = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        auto timer = inFlight->drained;
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return;
}

}  // namespace scripts_shim

asio::awaitable<void> serveScriptsPlugin(std::shared_ptr<EngineScripts> scripts) {
    using namespace scripts_shim;
    auto executor = co_await asio::this_coro::executor;
    const platform::Environment environment = platform::environment();
    const auto secrets = allSecretValues(environment);
    // Standard output carries the protocol alone: the shim's own lines go to standard error,
    // with every secret value it was handed blanked out.
    auto toErrors = [secrets](std::string_view line) {
        const std::string safe = redactValues(line, secrets) + "\n";
        const char* at = safe.data();
        std::size_t left = safe.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    };
    setLogSink(toErrors);
    setWarnSink(toErrors);

    ScriptRunner& runner = scripts->runner;
    Shim shim{.environment = environment, .write = [](std::string_view line) { writeOut(line); }, .runner = &runner};
    auto input = std::make_shared<InputLines>(executor);

    // A stop signal ends the scripts and the serving at once, without waiting for answers.
    auto signals = std::make_shared<asio::signal_set>(executor);
    boost::system::error_code ec;
    signals->add(SIGTERM, ec);
    signals->add(SIGINT, ec);
    signals->async_wait([input, runner = &runner](const boost::system::error_code& error, int) {
        if (error) return;
        runner->killAll();
        std::_Exit(0);
    });

    std::function<asio::awaitable<std::optional<std::string>>()> nextLine = [input]() { return input->next(); };
    co_await serve(std::move(shim), std::move(nextLine));
    signals->cancel(ec);
    input->close();
    runner.killAll();
}

}  // namespace velka
