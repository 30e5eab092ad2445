/*
 * Runs one script as a Python child process and turns the way it ended into a reply.
 * ScriptRunner::exec carries the whole path: the options are vetted, the script's lock is taken, a
 * run folder is made, and the child runs with its output going into a RunLog and its stop function
 * in `_children`. Afterwards the result file is read back, the run record written, old runs pruned
 * and the reply built from the log's tail. The order matters: refusals come before the run folder
 * exists, and the log is closed before its tail is read. killAll reaches the running children
 * through the same `_children` map.
 */
#include "scripts/scripts_exec.hpp"

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/text.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "scripts/script_lock.hpp"
#include "scripts/script_runs.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <boost/asio/this_coro.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Of a run's output only the log file keeps anything; the child helper holds no more.
constexpr std::size_t kOutputKept = 1;

// The stops of the children of runs in progress, by a number of their own.
using Children = std::map<std::uint64_t, std::function<void()>>;

ExecOutcome refusal(std::string text, bool isError = true) {
    return ExecOutcome{.text = std::move(text), .isError = isError, .result = std::nullopt};
}

// The map is sorted, so the first key not below the prefix decides: for role "mail" the search
// starts at "mail__", and if the key found there does not begin with it, no key does.
bool startsWithRole(const std::map<std::string, std::string>& secrets, const std::string& role) {
    const std::string prefix = role + "__";
    auto it = secrets.lower_bound(prefix);
    return it != secrets.end() && startsWith(it->first, prefix);
}

// The checks before anything is taken or made: a refusal sentence, or none.
std::optional<ExecOutcome> vetted(const ExecOptions& o, const std::string& scriptFolder,
                                  const std::optional<std::string>& entry) {
    const Script& s = o.script;
    if (!entry)
        return refusal("FAILED: " + s.name + " cannot run — its entry " + s.entry + " lies outside " + scriptFolder +
                       ". Nothing was changed.");
    std::error_code ec;
    if (!fs::is_regular_file(*entry, ec))
        return refusal("FAILED: " + s.name + " has no " + s.entry + " in " + scriptFolder + ".");
    if (s.browser && !o.cdpUrl)
        return refusal("FAILED: " + s.name +
                       " works in the board's browser, which only its card can lend it — start the card rather than "
                       "calling it directly. Nothing was changed.");

    std::vector<std::string> missing;
    for (const auto& [name, ref] : s.env)
        if (!o.secrets.contains(name)) missing.push_back(name);
    std::vector<std::string> problems;
    for (const auto& [role, plugin] : s.plugins) {
        // A "__MISSING__" key is no secret: its value is a ready sentence saying why that role's
        // plug-in has no settings. It wins over the general sentence below.
        if (auto it = o.secrets.find("__MISSING__" + role); it != o.secrets.end()) problems.push_back(it->second);
        else if (!startsWithRole(o.secrets, role))
            problems.push_back("the " + plugin + " plugin for " + role +
                               " has no settings that could be read (the vault may be locked)");
    }
    // Plug-in problems are told before missing variables; when both exist, the reply names the
    // problems alone.
    if (!problems.empty())
        return refusal("FAILED: " + s.name + " cannot run — " + joinText(problems, "; ") + ". Nothing was changed.");
    if (!missing.empty())
        return refusal("FAILED: " + s.name + " cannot run — the vault has no value for " + joinText(missing, ", ") +
                       " (or the vault is locked). Nothing was changed.");
    return std::nullopt;
}

// A pid of 0 means the holder is not known, so the sentence then leaves the number out.
std::string busy(const Script& s, const Lock& lock) {
    std::string text = "HALTED: " + s.name + " is busy — another run holds the \"" + s.lock + "\" lock";
    if (lock.pid && *lock.pid != 0) text += " (pid " + std::to_string(*lock.pid) + ")";
    return text + ". Nothing was changed; try again once it finishes.";
}

// A variable name the system can carry: not empty, no "=" and no NUL.
bool carriable(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

// Half a minute gives 30000 ms. Zero or a negative number of minutes becomes 1 ms, so the child
// never gets a limit of nothing or less.
std::chrono::milliseconds limitOf(const Number& minutes) {
    const double ms = std::round(numberValue(minutes) * 60000.0);
    // A limit beyond a few centuries is no limit the timer can hold; ten years is plenty.
    constexpr double kLongest = 10.0 * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(ms, 1.0, kLongest)));
}

// Of a run's output the log keeps the first and the last this many bytes, and a line between
// saying how much was left out: a script that prints without end cannot fill the disk.
constexpr std::size_t kLogHalf = 8 * 1024 * 1024;

// The log file of a run, appended to as output arrives; closed once. The first half goes to
// the file as it comes; what follows is held back, only its last half kept, until closing.
class RunLog {
public:
    explicit RunLog(const std::string& path) : _file(platform::openOwnFileForAppend(path)) {
        if (!_file) throw FileError("could not open " + path + " for writing");
    }
    ~RunLog() { close(); }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // One chunk may be split between the file and the held part: with 10 bytes of the first half
    // still free, a chunk of 100 writes 10 and holds back 90. After close() this does nothing.
    void append(std::string_view bytes) {
        if (!_file) return;
        if (_written < kLogHalf) {
            const std::size_t now = std::min(bytes.size(), kLogHalf - _written);
            std::fwrite(bytes.data(), 1, now, _file);
            _written += now;
            bytes.remove_prefix(now);
        }
        if (bytes.empty()) return;
        _held.append(bytes);
        // Cut only once twice the half is held, so the cutting costs little per byte.
        if (_held.size() >= 2 * kLogHalf) dropAllButTheLastHalf();
    }
    void close() {
        if (!_file) return;
        // Up to twice the half may still be held here, so the last cut has to come before the
        // count is written. For 20 MiB of output in small chunks, 8 are in the file and 12 held;
        // this drops 4 and the line reports 4194304 bytes.
        dropAllButTheLastHalf();
        if (_dropped > 0) {
            const std::string line = "\n[" + std::to_string(_dropped) +
                                     " bytes of output left out here: a run's log keeps its first and its last " +
                                     std::to_string(kLogHalf / (1024 * 1024)) + " MiB]\n";
            std::fwrite(line.data(), 1, line.size(), _file);
        }
        std::fwrite(_held.data(), 1, _held.size(), _file);
        // Swapping with an empty string gives the memory back at once, which clear() need not do.
        std::string().swap(_held);
        std::fclose(_file);
        // The null pointer marks the log as closed, so the destructor's close() after an explicit
        // one finds nothing to do.
        _file = nullptr;
    }

private:
    void dropAllButTheLastHalf() {
        if (_held.size() <= kLogHalf) return;
        const std::size_t cut = _held.size() - kLogHalf;
        _dropped += cut;
        _held.erase(0, cut);
    }

    std::FILE* _file;
    // Bytes handed to the file as the first half; it never passes kLogHalf.
    std::size_t _written = 0;
    // Bytes cut from the front of `_held` so far, summed over all cuts for the line that close()
    // writes.
    std::uint64_t _dropped = 0;
    std::string _held;
};

// The "__MISSING__" entries are left out because their values are sentences for the user, not
// values lent to the script.
std::vector<std::string> lentValues(const std::map<std::string, std::string>& secrets) {
    std::vector<std::string> values;
    for (const auto& [key, value] : secrets)
        if (!startsWith(key, "__MISSING__")) values.push_back(value);
    return values;
}

// A script need not leave a result: an absent, unreadable or malformed file counts as none and
// does not fail the run.
std::optional<ScriptResult> readResult(const std::string& runFolder) {
    try {
        auto json = readJsonObject((fs::path(runFolder) / "result.json").string());
        if (!json) return std::nullopt;
        return ScriptResult::fromJson(*json);
    } catch (...) {
        return std::nullopt;
    }
}

// How the child ended; the exit code stays empty when it could not be started.
struct ChildEnd {
    std::optional<int> exitCode;
    bool timedOut = false;
};

// Runs the child registered in `running` under `id` while it runs.
asio::awaitable<ChildEnd> runChild(const ExecOptions& o, const std::string& scriptFolder, const std::string& entry,
                                   platform::Environment environment, RunLog& log, Children& running,
                                   std::uint64_t id) {

    platform::ChildOptions child;
    child.limit = limitOf(o.script.timeoutMinutes);
    child.environment = std::move(environment);
    child.workingFolder = scriptFolder;
    Json input = Json::object();
    // The child always gets an object under "params": arguments of another kind, such as null,
    // reach it as {}.
    input["params"] = o.arguments.is_object() ? o.arguments : Json::object();
    child.input = dumpCompact(input);
    child.keep = kOutputKept;
    // Both streams go into the one log in order of arrival. The log is held by reference, so it
    // must outlive the child; exec keeps it in the scope that awaits this call.
    child.onOutput = [&log](std::string_view bytes) { log.append(bytes); };
    child.onError = [&log](std::string_view bytes) { log.append(bytes); };
    // The stop function exists only once the child has started, so the entry that killAll uses is
    // made here and not earlier.
    child.onStarted = [&running, id](int, std::function<void()> stop) { running[id] = std::move(stop); };

    ChildEnd end;
    try {
        // Named values only in the awaited call: g++ 12 destroys some temporaries twice there.
        std::string python = o.python;
        std::vector<std::string> arguments(1, entry);
        const auto outcome = co_await platform::runChild(std::move(python), std::move(arguments), std::move(child));
        end.exitCode = outcome.exitCode;
        end.timedOut = outcome.timedOut;
    } catch (const platform::ChildStartError& e) {
        // The failure's sentence may already say what could not be started.
        const std::string prefix = "could not start " + o.python + ": ";
        const std::string reason = e.what();
        // A failed start is not thrown on: its sentence goes into the log, from where the log's
        // tail carries it into the reply, and the run is still recorded, without an exit code.
        log.append("\n" + (startsWith(reason, prefix) ? reason : prefix + reason));
    }
    running.erase(id);
    co_return end;
}

}  // namespace

// Whole values lose their fraction, so 30 and 30.0 both read "30", while 2.5 stays "2.5". The
// bound of 1e15 keeps the cast to a 64-bit integer in range.
std::string minutesText(const Number& minutes) {
    if (const auto* whole = std::get_if<std::int64_t>(&minutes)) return std::to_string(*whole);
    const double value = std::get<double>(minutes);
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<std::int64_t>(value));
    return Json(value).dump();
}

std::optional<std::string> entryFile(const std::string& scriptFolder, const std::string& entry) {
    if (entry.empty()) return std::nullopt;
    auto inside = layout::pathInside(scriptFolder, entry);
    if (!inside) return std::nullopt;
    // The folder itself is no entry.
    if (fs::path(*inside).lexically_normal() == fs::path(scriptFolder).lexically_normal()) return std::nullopt;
    return inside;
}

// Later assignments win: the engine's environment is overlaid by the script's own settings, then
// by the secrets, and last by the names set here, which neither of them can replace. The engine's
// PYTHONPATH has to be read before `engine` is moved from.
platform::Environment scriptEnvironment(const ExecOptions& o, const std::string& runFolder,
                                        platform::Environment engine) {
    const std::string root = (fs::path(o.data) / "scripts").string();
    std::string pythonPath = (fs::path(root) / "lib").string();
    if (auto it = engine.find("PYTHONPATH"); it != engine.end() && !it->second.empty())
        pythonPath += ":" + it->second;  // this system's separator of path lists

    platform::Environment env = std::move(engine);
    env.erase("VELKA_SCRIPT_SECRETS");
    for (const auto& [name, value] : o.script.setEnv)
        if (carriable(name)) env[name] = value;
    for (const auto& [name, value] : o.secrets)
        if (!startsWith(name, "__MISSING__") && carriable(name)) env[name] = value;
    env["VELKA_DATA"] = o.data;
    env["VELKA_SCRIPT_ID"] = o.script.id;
    env["VELKA_RUN_DIR"] = runFolder;
    // Without a browser address the name is erased, so a value from the engine or the script's
    // settings does not pass for one.
    if (o.cdpUrl) env["VELKA_CDP_URL"] = *o.cdpUrl;
    else env.erase("VELKA_CDP_URL");
    env["PYTHONPATH"] = pythonPath;
    env["PYTHONIOENCODING"] = "utf-8";
    env["PYTHONUNBUFFERED"] = "1";
    return env;
}

// The options are taken by value so that they live in the coroutine across every wait; `s` refers
// into them.
asio::awaitable<ExecOutcome> ScriptRunner::exec(ExecOptions o) {
    const Script& s = o.script;
    // The child works in the script's folder, where a path relative to the engine's working folder
    // would lead elsewhere; hence the absolute root.
    const std::string root = fs::absolute(fs::path(o.data) / "scripts").lexically_normal().string();
    const std::string scriptFolder = (fs::path(root) / s.id).string();
    // The script's id names one folder of the root; anything else has no entry to run.
    const bool ownFolder = !s.id.empty() && layout::pathInside(root, s.id) &&
                           fs::path(s.id).filename() == fs::path(s.id) && s.id != "." && s.id != "..";
    const auto entry = ownFolder ? entryFile(scriptFolder, s.entry) : std::nullopt;
    if (auto refused = vetted(o, scriptFolder, entry)) co_return *refused;

    Lock lock = _locks.take(root, s.lock);
    // A busy lock is an ordinary answer and not an error, hence the false. No run folder has been
    // made yet.
    if (!lock.granted()) co_return refusal(busy(s, lock), false);

    std::string runFolder;
    std::optional<ChildEnd> end;
    RunRecord record;
    try {
        runFolder = makeRunFolder((fs::path(scriptFolder) / "runs").string(), systemClock().now());
        const std::string logPath = (fs::path(runFolder) / "log.txt").string();
        {
            RunLog log(logPath);
            record.startedAt = toLocalIso(systemClock().now());
            auto environment = scriptEnvironment(o, runFolder, platform::environment());

            // The hand-over loop runs beside the child when something is lent, and must be stopped
            // whether the child's run returned or threw. A co_await is not allowed inside a catch
            // handler, so the exception is kept, the loop stopped, and the exception thrown again
            // after that.
            std::shared_ptr<HandOverLoop> handOver;
            const auto executor = co_await asio::this_coro::executor;
            if (o.lent) handOver = HandOverLoop::start(executor, o.lent, runFolder);
            std::exception_ptr failure;
            try {
                end = co_await runChild(o, scriptFolder, *entry, std::move(environment), log, _children,
                                        ++_childCounter);
            } catch (...) {
                failure = std::current_exception();
            }
            if (handOver) co_await handOver->stop();
            if (failure) std::rethrow_exception(failure);
            // The held-back end of the output reaches the file here, before _tail reads it for the
            // reply.
            log.close();
        }
    } catch (...) {
        // A Lock does not release itself when destroyed, so the failing path has to do it, or
        // later runs would be refused as busy.
        lock.release();
        throw;
    }
    // The lock covers the child's run and not the bookkeeping below, which works on this run's own
    // folder; another run may already start meanwhile.
    lock.release();

    std::optional<ScriptResult> result = readResult(runFolder);
    const bool timedOut = end && end->timedOut;
    if (timedOut) {
        const std::string summary = "stopped after " + minutesText(s.timeoutMinutes) + " minutes without finishing";
        // A result the script left before it was stopped is kept under the new summary; without
        // one, a failed result is made so that the reply and the record can tell of the timeout.
        if (result) {
            result = result->copyWith(summary);
        } else {
            ScriptResult made;
            made.ok = false;
            made.summary = summary;
            result = made;
        }
    }

    const std::optional<int> exitCode = end ? end->exitCode : std::nullopt;
    record.runId = fs::path(runFolder).filename().string();
    record.scriptId = s.id;
    record.finishedAt = toLocalIso(systemClock().now());
    record.exitCode = exitCode;
    record.timedOut = timedOut;
    // Recorded as given, even when they were no object and the child got {} in their place.
    record.params = o.arguments;
    record.result = result;
    writeRunRecord(runFolder, record);

    // This run's folder is already there and counts among those kept.
    _prune((fs::path(scriptFolder) / "runs").string());

    const ReplyText reply = replyText(s, result, runFolder, exitCode,
                                      _tail((fs::path(runFolder) / "log.txt").string()), lentValues(o.secrets));
    co_return ExecOutcome{.text = reply.text, .isError = reply.failed, .result = result};
}

std::vector<Script> loadScripts(const std::string& scriptsRoot) {
    std::vector<Script> scripts;
    for (const auto& name : layout::entries(scriptsRoot, layout::EntryKind::folders)) {
        // The "lib" folder holds modules shared by the scripts, which scriptEnvironment puts on
        // PYTHONPATH, so it is not a script itself.
        if (name == "lib") continue;
        try {
            scripts.push_back(toScript(name, readJson((fs::path(scriptsRoot) / name / "script.json").string())));
        } catch (...) {
            // A folder without a readable manifest is no script.
        }
    }
    return scripts;
}

void ScriptRunner::killAll() {
    // Works on a copy, because runChild erases its entry when a child ends, and a stop leading
    // there at once would break the loop over the map itself.
    const auto children = _children;
    for (const auto& [id, stop] : children) stop();
}



}  // namespace velka
