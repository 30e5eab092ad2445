/*
 * Makes the board's Python virtual environment and fills it with packages, by running Python and
 * pip as child processes. Each child goes through `_run`, which turns exit codes, timeouts and
 * exceptions into a `Said`. There are two ways in: `ensurePackages` probes for the named packages,
 * installs the missing ones and notes them in requirements.txt, while `ScriptPython::ensure` runs
 * `_build`, which installs the whole requirements.txt when its hash differs from the marker's.
 * Callers of `ScriptPython::ensure` that overlap share one preparation and its result.
 */
#include "scripts/python_env.hpp"

#include "base/failure.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "platform/child_process.hpp"
#include "platform/crypto.hpp"
#include "platform/platform.hpp"
#include "scripts/engine_scripts.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <set>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kEnvOutputKept = 4000;
// Raw bytes kept of a child's output: enough for the last 4000 characters however they are
// encoded.
constexpr std::size_t kBytesKept = 4 * kEnvOutputKept;

// Limits of the children this file starts. The environment's own preparation has the
// board's limits; the quick probes and the plug-ins' installs have limits of this system's
// choosing, so a stuck child never holds a caller for ever.
constexpr auto kProbeLimit = 30s;
constexpr auto kVenvLimit = 300s;
constexpr auto kInstallLimit = 1800s;

// Drops the oldest bytes: 15990 kept plus a piece of 100 makes 16090, so the first 90 go. The cut
// may split a multi-byte character, so the bytes are decoded only through `lastCharacters`.
void keepTail(std::string& bytes) {
    if (bytes.size() > kBytesKept) bytes.erase(0, bytes.size() - kBytesKept);
}

std::string lastCharacters(const std::string& bytes) { return utf16Tail(lenientUtf8(bytes), kEnvOutputKept); }

// With the error code, a path that cannot be examined counts as absent instead of throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The command's own arguments followed by more (built outside coroutines: g++ 12 cannot keep
// an initializer list in a coroutine frame).
std::vector<std::string> with(std::vector<std::string> first, const std::string& a) {
    first.push_back(a);
    return first;
}
std::vector<std::string> venvArguments(const std::string& dataFolder, std::vector<std::string> first) {
    // The candidate's own arguments must stay in front, since Python takes what follows "-m venv"
    // as the module's arguments.
    first.insert(first.end(), {"-m", "venv", venvDirectory(dataFolder)});
    return first;
}
// Every specification after "--", so none is read as an option.
std::vector<std::string> pipInstall(const std::vector<std::string>& specs) {
    std::vector<std::string> args{"-m", "pip", "install", "--quiet", "--"};
    args.insert(args.end(), specs.begin(), specs.end());
    return args;
}
std::vector<std::string> requirementsInstall(const std::string& file) {
    return {"-m", "pip", "install", "--disable-pip-version-check", "-r", file};
}
// Exit code 0 means the module was found. For a name without dots, `find_spec` looks it up without
// running the module's code. `dumpCompact` supplies the quotes and escapes that make the name a
// string literal in the Python line.
std::vector<std::string> importProbe(const std::string& module) {
    return {"-c", "import importlib.util,sys; sys.exit(0 if importlib.util.find_spec(" + dumpCompact(Json(module)) +
                      ") else 1)"};
}

// The candidates tried for a Python 3, in order. This system has no "py" launcher; "python3"
// is the name Python 3 goes by here, "python" a fallback.
std::vector<PythonCommand> candidates() { return {{"python3", {}}, {"python", {}}}; }
// The Python tried when no candidate answered.
constexpr const char* kFallbackPython = "python3";

}  // namespace

std::string venvDirectory(const std::string& dataFolder) { return (fs::path(layout::pluginRoot(dataFolder)) / ".venv").string(); }
// The environment's Python lives in "bin" on this system.
std::string venvPython(const std::string& dataFolder) { return (fs::path(venvDirectory(dataFolder)) / "bin" / "python").string(); }
std::string requirementsFile(const std::string& dataFolder) { return (fs::path(layout::pluginRoot(dataFolder)) / "requirements.txt").string(); }
// Kept inside the environment's folder, so deleting the environment also forgets what was
// installed, and the next `_build` installs again.
std::string _marker(const std::string& dataFolder) { return (fs::path(venvDirectory(dataFolder)) / ".requirements.sha256").string(); }

// A non-blank VELKA_PYTHON wins and is not checked for existence; then comes the environment's
// Python if it is there, then the fallback name. The installs and probes below do not ask here:
// they use `venvPython` directly, so packages go into the environment whatever the variable says.
std::string boardPython(const std::string& dataFolder) {
    if (auto chosen = platform::env("VELKA_PYTHON")) {
        std::string trimmed = trimJs(*chosen);
        if (!trimmed.empty()) return trimmed;
    }
    if (exists(venvPython(dataFolder))) return venvPython(dataFolder);
    return kFallbackPython;
}

// Trims before cutting, so blank lines at the end of a child's output do not use up the count.
std::string _tail(std::string_view text, std::size_t count) { return utf16Tail(trimJs(text), count); }

// Cuts the specification at its first version sign, bracket or blank: "requests[socks]>=2.31" and
// "requests >=2.31" both give "requests". The result is empty when nothing stands before such a
// sign.
std::string _bareName(std::string_view spec) {
    // Blanks before the name are no part of it.
    const std::string text = trimJsStart(spec);
    std::size_t end = 0;
    while (end < text.size() && std::string_view("<>=!~[").find(text[end]) == std::string_view::npos &&
           !isJsWhiteSpace(static_cast<unsigned char>(text[end])))
        ++end;
    return trimJs(text.substr(0, end));
}

// Lowercases the name and turns each run of "-", "_" and "." into one "-", so different spellings
// of a package compare equal: "Foo__Bar.baz" becomes "foo-bar-baz". Meant for comparing only; the
// specifications themselves are passed on and recorded as given.
std::string _canonical(std::string_view bareName) {
    std::string out;
    bool inRun = false;
    for (char c : lowerUnicode(bareName)) {
        if (c == '-' || c == '_' || c == '.') {
            if (!inRun) out += '-';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

bool isRequirementSpec(std::string_view spec) {
    // A name (letters and digits, with ".", "_" and "-" inside), optional extras, and optional
    // version conditions joined by ",". Nothing that pip would read as an option, an address,
    // a file or an environment marker.
    static const Regex form = Regex::constant(
        R"(^[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)"
        R"((?:[ \t]*\[[ \t]*[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?(?:[ \t]*,[ \t]*[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)*[ \t]*\])?)"
        R"((?:[ \t]*(?:===|~=|==|!=|<=|>=|<|>)[ \t]*[A-Za-z0-9.*+!_-]+(?:[ \t]*,[ \t]*(?:===|~=|==|!=|<=|>=|<|>)[ \t]*[A-Za-z0-9.*+!_-]+)*)?$)");
    // "requests[socks] >=2.31, <3" passes; "-r other.txt" fails at its first character and "pkg @
    // address" at the "@". An empty text fails too, because the name needs at least one character.
    // The limit of 200 counts bytes after trimming.
    const std::string trimmed = trimJs(spec);
    return trimmed.size() <= 200 && form.fullMatch(trimmed);
}

// Runs one child to its end or its limit and never lets a standard exception out, so callers need
// only look at `ok`. `output` holds both streams in the order their pieces arrive, `error` only
// the error stream. The buffers are shared pointers because the callbacks hold them as well as
// this coroutine.
asio::awaitable<Said> _run(std::string program, std::vector<std::string> args, std::chrono::seconds limit) {
    auto both = std::make_shared<std::string>();
    auto error = std::make_shared<std::string>();
    platform::ChildOptions options;
    options.limit = limit;
    options.keep = kBytesKept;
    options.onOutput = [both](std::string_view piece) {
        both->append(piece);
        keepTail(*both);
    };
    options.onError = [both, error](std::string_view piece) {
        both->append(piece);
        keepTail(*both);
        error->append(piece);
        keepTail(*error);
    };
    Said said;
    try {
        const auto outcome = co_await platform::runChild(std::move(program), std::move(args), std::move(options));
        std::string output = lastCharacters(*both);
        // Cutting again after the note is added keeps the note and drops the oldest text instead.
        // Only `output` carries the note, so a caller that reports `error` does not show it.
        if (outcome.timedOut) output = utf16Tail(output + "\n(gave up: took too long)", kEnvOutputKept);
        said.ok = !outcome.timedOut && outcome.exitCode == 0;
        said.output = std::move(output);
        said.error = lastCharacters(*error);
    } catch (const std::exception& e) {
        // The reason goes into both texts, as some callers report `output` and others `error`.
        said.ok = false;
        said.output = e.what();
        said.error = e.what();
    }
    co_return said;
}

asio::awaitable<std::optional<PythonCommand>> basePython() {
    for (const auto& candidate : candidates()) {
        std::string command = candidate.command;
        std::vector<std::string> args = with(candidate.args, "--version");
        const Said said = co_await _run(std::move(command), std::move(args), kProbeLimit);
        // A zero exit code is not enough, as "python" may be a Python 2. The search covers both
        // streams, because older Pythons print their version on the error stream.
        if (said.ok && said.output.find("Python 3") != std::string::npos) co_return candidate;
    }
    co_return std::nullopt;
}

// Completes with true at once when the environment's Python exists, without starting a child.
// `log` is a reference used after each wait, so the caller must keep it alive until this
// completes.
asio::awaitable<bool> ensureVenv(std::string dataFolder, InstallLog& log) {
    if (exists(venvPython(dataFolder))) co_return true;
    try {
        layout::ensureDirectory(layout::pluginRoot(dataFolder));
    } catch (const std::exception& e) {
        log.push_back("Could not create a virtual environment: " + _tail(e.what(), 200));
        co_return false;
    }
    // Each awaited call gets named values only: g++ 12 destroys some temporaries of a
    // co_await's full expression twice.
    const std::optional<PythonCommand> found = co_await basePython();
    // With no candidate found the fallback is still run, so that its own failure text reaches the
    // log. `_build` stops at that point instead.
    std::string command = found ? found->command : std::string(kFallbackPython);
    std::vector<std::string> args = venvArguments(dataFolder, found ? found->args : std::vector<std::string>{});
    const Said said = co_await _run(std::move(command), std::move(args), kVenvLimit);
    // The interpreter must also be there, since every later step starts it by that path.
    if (said.ok && exists(venvPython(dataFolder))) {
        log.push_back("Created a virtual environment for the servers.");
        co_return true;
    }
    const std::string reason = _tail(said.error, 200);
    log.push_back("Could not create a virtual environment: " + (reason.empty() ? "unknown error" : reason));
    co_return false;
}

// Blank specifications are dropped, and a list with nothing left succeeds without running pip. One
// refused specification stops the whole list before pip starts. The rest go to pip in a single
// call, so they succeed or fail together. The environment must exist already; `ensurePackages`
// sees to that.
asio::awaitable<bool> installPackages(std::string dataFolder, std::vector<std::string> given, InstallLog& log) {
    std::vector<std::string> specs;
    for (const auto& spec : given)
        if (auto trimmed = trimJs(spec); !trimmed.empty()) specs.push_back(trimmed);
    if (specs.empty()) co_return true;
    // What pip is told to install comes from outside (a model, a template): only package
    // names with versions go through, and after "--" so none can be read as an option.
    for (const auto& spec : specs) {
        if (isRequirementSpec(spec)) continue;
        log.push_back("Could not install " + joinText(specs, ", ") + ": " + spec +
                      " is not a package name with an optional version.");
        co_return false;
    }
    std::string python = venvPython(dataFolder);
    std::vector<std::string> args = pipInstall(specs);
    const Said said = co_await _run(std::move(python), std::move(args), kInstallLimit);
    if (!said.ok) {
        log.push_back("Could not install " + joinText(specs, ", ") + ": " + _tail(said.error, 200));
        co_return false;
    }
    log.push_back("Installed " + joinText(specs, ", ") + ".");
    // Comes after a successful install only. A failure to record goes into the log and leaves the
    // result true, since the packages are in place.
    recordRequirements(dataFolder, specs, log);
    co_return true;
}

// Adds the installed specifications to requirements.txt if the file exists; it is never created
// here. Packages are compared by canonical name alone: with "Foo_Bar==1.0" in the file,
// "foo-bar>=2" counts as listed and the old line stays unchanged.
void recordRequirements(const std::string& dataFolder, const std::vector<std::string>& specs, InstallLog& log) {
    try {
        const std::string path = requirementsFile(dataFolder);
        if (!exists(path)) return;
        const std::string text = readTextFile(path);
        std::set<std::string> required;
        std::size_t start = 0;
        // `<=` lets the last line through when it has no newline: `end` becomes the text's size,
        // and `start` then passes it and ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            line = trimJs(line);
            if (!line.empty()) required.insert(_canonical(_bareName(line)));
            start = end + 1;
        }
        std::vector<std::string> added;
        for (const auto& spec : specs) {
            std::string trimmed = trimJs(spec);
            if (trimmed.empty()) continue;
            // The insert also remembers the new name, so two specifications of one package in the
            // same call add only the first.
            if (!required.insert(_canonical(_bareName(trimmed))).second) continue;
            added.push_back(std::move(trimmed));
        }
        if (added.empty()) return;
        // Trimming the end puts the first addition on its own line whether or not the file ended
        // with a newline. The new text has a new hash, so the next `_build` runs pip over the
        // whole file once more.
        writeFileAtomic(path, trimJsEnd(text) + "\n" + joinText(added, "\n") + "\n");
        log.push_back("Added " + joinText(added, ", ") + " to requirements.txt.");
    } catch (const std::exception& e) {
        log.push_back(std::string("Could not update requirements.txt: ") + e.what());
    }
}

// Asks the environment's Python for a module named after the package, with "-" turned into "_":
// "typing-extensions>=4" looks for "typing_extensions". The version condition is not compared. A
// specification without a name counts as present, so it is never sent to pip.
asio::awaitable<bool> havePackage(std::string dataFolder, std::string spec) {
    const std::string bare = _bareName(spec);
    if (bare.empty()) co_return true;
    const std::string module = replaceAll(bare, "-", "_");
    std::string python = venvPython(dataFolder);
    std::vector<std::string> args = importProbe(module);
    const Said said = co_await _run(std::move(python), std::move(args), kProbeLimit);
    co_return said.ok;
}

// Probes the packages one after another, each in its own child, then installs all the missing ones
// together. When nothing is missing the message stays empty, even if the environment was made just
// now.
asio::awaitable<EnvironmentCheck> ensurePackages(std::string dataFolder, std::vector<std::string> specs) {
    InstallLog log;
    if (!co_await ensureVenv(dataFolder, log)) co_return EnvironmentCheck{.ok = false, .message = joinText(log, " ")};
    std::vector<std::string> missing;
    for (const auto& spec : specs)
        if (!co_await havePackage(dataFolder, spec)) missing.push_back(spec);
    if (missing.empty()) co_return EnvironmentCheck{.ok = true, .message = ""};
    const bool ok = co_await installPackages(dataFolder, missing, log);
    co_return EnvironmentCheck{.ok = ok, .message = joinText(log, " ")};
}

namespace {

// Trims the newline that `_build` writes after the hash, which would otherwise spoil the
// comparison. A marker that cannot be read raises nothing here.
std::string markerText(const std::string& dataFolder) {
    try {
        return trimJs(readTextFile(_marker(dataFolder)));
    } catch (...) {
        return "";
    }
}

// Makes the environment if its Python is absent, then installs requirements.txt if it changed.
// Child failures come back as a check with a message, while file errors are thrown and turned into
// a check by the completion in `ScriptPython::ensure`. Without a requirements.txt the bare
// environment is enough.
asio::awaitable<EnvironmentCheck> _build(std::string dataFolder) {
    if (!exists(venvPython(dataFolder))) {
        const auto python = co_await basePython();
        if (!python)
            co_return EnvironmentCheck{
                .ok = false,
                .message = "no Python 3 found on this machine — install it (winget install Python.Python.3.12)"};
        layout::ensureDirectory(layout::pluginRoot(dataFolder));
        log("[python] making the scripts' environment in " + venvDirectory(dataFolder));
        std::string command = python->command;
        std::vector<std::string> args = venvArguments(dataFolder, python->args);
        const Said said = co_await _run(std::move(command), std::move(args), kVenvLimit);
        if (!said.ok || !exists(venvPython(dataFolder)))
            co_return EnvironmentCheck{.ok = false, .message = "could not make the environment: " + _tail(said.output, 300)};
    }
    const std::string requirements = requirementsFile(dataFolder);
    if (exists(requirements)) {
        // The hash covers the whole text, so even an edited comment leads to another pip run.
        const std::string hash = crypto::sha256Hex(readTextFile(requirements));
        if (hash != markerText(dataFolder)) {
            log("[python] installing the board's Python packages (requirements.txt changed or never installed)");
            std::string python = venvPython(dataFolder);
            std::vector<std::string> args = requirementsInstall(requirements);
            const Said said = co_await _run(std::move(python), std::move(args), kInstallLimit);
            if (!said.ok) {
                warn("[python] the install failed: " + _tail(said.output, 600));
                co_return EnvironmentCheck{.ok = false, .message = "pip install failed: " + _tail(said.output, 300)};
            }
            // Written only after pip has succeeded, so a failed or interrupted install is tried
            // again by the next preparation.
            writeFileAtomic(_marker(dataFolder), hash + "\n");
            log("[python] the board's Python packages are installed");
        }
    }
    co_return EnvironmentCheck{.ok = true, .message = ""};
}

}  // namespace

// A preparation, shared by every caller that comes while it runs.
struct ScriptPython::Preparation {
    // The timer never expires by itself, so a waiter wakes only when it is cancelled.
    explicit Preparation(asio::any_io_executor ex) : ended(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer ended;  // cancelled when the preparation ends
    bool done = false;
    // Holds the result only once `done` is true.
    EnvironmentCheck check;
};

// The slot for the current preparation, empty when none runs. It is an object of its own so that
// the completion can hold it weakly.
struct ScriptPython::UnderWay {
    std::shared_ptr<Preparation> preparation;
};

ScriptPython::ScriptPython() : _underWay(std::make_shared<UnderWay>()) {}

// Joins the preparation under way or starts one, and completes with its result. Nothing is
// remembered between preparations: a call after the end runs `_build` again, which is quick when
// the environment exists and the hash matches, and which retries after a failure.
asio::awaitable<EnvironmentCheck> ScriptPython::ensure(std::string dataFolder) {
    auto preparation = _underWay->preparation;
    if (!preparation) {
        const auto executor = co_await asio::this_coro::executor;
        preparation = std::make_shared<Preparation>(executor);
        _underWay->preparation = preparation;
        // The owner may be gone before the build ends. The weak pointer then finds no slot to
        // clear, while waiting callers still get their result through the shared preparation.
        std::weak_ptr<UnderWay> underWay = _underWay;
        asio::co_spawn(executor, _build(dataFolder), [preparation, underWay](std::exception_ptr failure, EnvironmentCheck check) {
            // A file that could not be read or written fails the preparation, not its callers.
            if (failure)
                check = EnvironmentCheck{.ok = false,
                                         .message = failureText(failure, "the environment could not be prepared.")};
            // The result and `done` must be set before the cancel, or a woken caller would wait
            // again on a timer that nothing cancels any more. The slot is emptied as well, so
            // later callers start afresh.
            preparation->check = std::move(check);
            preparation->done = true;
            if (auto still = underWay.lock(); still && still->preparation == preparation) still->preparation.reset();
            preparation->ended.cancel();
        });
    }
    // Every caller waits on the same timer, which only the end of the preparation cancels.
    while (!preparation->done) co_await preparation->ended.async_wait(asio::as_tuple(asio::use_awaitable));
    // A caller that arrives here after the end skips the wait, because cancelling wakes only those
    // already waiting.
    co_return preparation->check;
}


}  // namespace velka
