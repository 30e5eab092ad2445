/*
 * Installs command-line tools by running a plan of child processes and reporting their progress as
 * readable lines. runInstall looks at the machine, has planInstall turn that into steps or a
 * sentence for a person, and runs the steps in order; a step that fails throws, so later ones do
 * not run. In runStep the child races a watchdog, and both share a StepWatch: output renews its
 * time stamp, and the watchdog stops a child that is silent or running too long. Output reaches
 * the Report through Lines, which joins pieces into lines and thins out progress bars.
 */
#include "worker/installers.hpp"

#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "running/readiness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <cstdlib>
#include <variant>

namespace velka::installers {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {


// Named in full because a running process does not see the PATH changes made by an installer it
// has started.
const std::string kWindowsNpm = "C:\\Program Files\\nodejs\\npm.cmd";
const std::string kNodeDownload = "https://nodejs.org/en/download";
const std::string kOllamaDownload = "https://ollama.com/download";

std::string localAppData() {
    if (auto local = platform::env("LOCALAPPDATA"); local && !local->empty()) return *local;
    return platform::homeFolder().value_or("") + "\\AppData\\Local";
}

// "-e" makes winget match the id exactly, and the silent and accept options keep it from waiting
// on a prompt.
InstallStep wingetStep(std::string title, std::string id) {
    return InstallStep{.title = std::move(title),
                       .program = "winget",
                       .args = {"install", "--id", std::move(id), "-e", "--silent", "--accept-source-agreements",
                                "--accept-package-agreements"}};
}

// A command line published on npm: installed by its fixed package name, never by a script
// fetched and run.
InstallPlan npmPlan(const std::string& name, const std::string& package, const InstallHere& here) {
    const std::string title = "Installing " + name;
    if (here.npm) return InstallPlan{.steps = {{.title = title, .program = *here.npm, .args = {"install", "-g", package}}}};
    // npm does not exist yet when this plan is made, so the second step carries the fixed path;
    // runInstall replaces that step if it finds npm after the first.
    if (here.os == "windows")
        return InstallPlan{.steps = {wingetStep("Installing Node.js", "OpenJS.NodeJS.LTS"),
                                     {.title = title, .program = kWindowsNpm, .args = {"install", "-g", package}}}};
    if (here.os == "macos")
        return InstallPlan{.person = name + " needs Node.js. Install it from " + kNodeDownload + " (or Homebrew), then try again."};
    return InstallPlan{.person = name + " needs Node.js. Install it with your package manager (for example: sudo apt-get "
                                       "install nodejs npm), then try again."};
}

bool isBarCharacter(char c) {
    return c == ' ' || c == '\t' || c == '#' || c == '=' || c == '>' || c == '-' || c == '[' || c == ']' || c == '.';
}

// The percentage of a progress bar: bar characters, one to three digits with an optional
// decimal part, optional blanks, then "%".
std::optional<double> barPercentage(std::string_view line) {
    // For "###  45.2%" the scan skips the bar, takes 45 and then .2, and gives 45.2. "Downloading
    // 45%" gives none, because a letter comes before the digits.
    std::size_t at = 0;
    while (at < line.size() && isBarCharacter(line[at])) ++at;
    const std::size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    const std::size_t whole = at - digits;
    if (whole < 1 || whole > 3) return std::nullopt;
    // A dot belongs to the number only when a digit follows it, so "45.%" gives none.
    if (at + 1 < line.size() && line[at] == '.' && std::isdigit(static_cast<unsigned char>(line[at + 1]))) {
        ++at;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    }
    // Marks the end of the number, so the blanks before "%" stay out of the text that is
    // converted.
    const std::size_t number = at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '%') return std::nullopt;
    return std::strtod(std::string(line.substr(digits, number - digits)).c_str(), nullptr);
}

// Only bar characters, digits, "%", "/" and ASCII letters.
bool onlyBar(std::string_view line) {
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // The explicit 0x80 test keeps the answer independent of the locale, in which isalnum may
        // accept higher bytes.
        if (!(isBarCharacter(c) || std::isspace(u) || std::isalnum(u) || c == '%' || c == '/') || u >= 0x80) return false;
    }
    return true;
}

// Called as each step starts, so it can find an Ollama that the step before has just installed
// outside this process's PATH. When nothing is found the bare name stays, and starting it decides.
std::string resolve(const std::string& program) {
    if (program != "ollama") return program;
    const auto found = readiness::whichBinary({"ollama", "/usr/local/bin/ollama", "/usr/bin/ollama",
                                               "/opt/homebrew/bin/ollama",
                                               localAppData() + "\\Programs\\Ollama\\ollama.exe"});
    return found.value_or(program);
}


// What a step's run shares with its watchdog.
struct StepWatch {
    Clock::time_point start = Clock::now();
    // Must stay declared after start, since members are initialised in order; silence is thus
    // counted from the start of the step until the first output.
    Clock::time_point lastOutput = start;
    // Empty until the child has started, so it is tested before each call.
    std::function<void()> stop;
    // Set before the child is stopped; runStep reads it afterwards to tell a stopped step from one
    // that failed by itself.
    std::optional<std::string> reason;
};

// Never completes on its own: once it has stopped the step it waits for the step to end.
asio::awaitable<void> watchdog(std::shared_ptr<StepWatch> watch, std::string title, InstallLimits limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        // Once a reason is set the timer has nothing left to check, so it waits a year; the wait
        // normally ends when the child's end cancels it.
        timer.expires_after(watch->reason ? std::chrono::hours(24 * 365) : limit.period);
        auto [error] = co_await timer.async_wait(kTuple);
        if (error) co_return;
        if (watch->reason) continue;
        const auto now = Clock::now();
        // Checked once per period, so a stop can come up to one period after the limit. Silence is
        // tested first and gives the reason when both limits have passed.
        if (now - watch->lastOutput > limit.silence)
            watch->reason = title + " printed nothing for 15 minutes and was stopped";
        else if (now - watch->start > limit.total)
            watch->reason = title + " took more than 3 hours and was stopped";
        if (watch->reason && watch->stop) watch->stop();
    }
}

// The child's outcome, or why it could not start. Never fails, so that awaiting it against
// the watchdog ends the watchdog in either case.
asio::awaitable<std::variant<platform::ChildOutcome, std::string>> runOrSay(std::string program,
                                                                            std::vector<std::string> args,
                                                                            platform::ChildOptions options) {
    std::variant<platform::ChildOutcome, std::string> result;
    try {
        auto run = platform::runChild(std::move(program), std::move(args), std::move(options));
        result = co_await std::move(run);
    } catch (const platform::ChildStartError& error) {
        // The "||" in runStep waits for the first success, so an exception here would leave it
        // waiting on the watchdog; a text counts as success.
        result = std::string(error.what());
    }
    co_return result;
}

asio::awaitable<void> runStep(InstallStep step, Report report, InstallLimits limit) {
    auto watch = std::make_shared<StepWatch>();
    auto lines = std::make_shared<Lines>(report);
    platform::ChildOptions options;
    // The watchdog ends the step; this only keeps a lost watchdog from leaving it forever.
    options.limit = limit.total + 2 * limit.period;
    options.drain = limit.drain;
    // Each piece counts as a sign of life, even one without a line break or one that Lines then
    // drops.
    options.onOutput = [watch, lines](std::string_view piece) {
        watch->lastOutput = Clock::now();
        lines->add(piece);
    };
    options.onError = [watch, lines](std::string_view piece) {
        watch->lastOutput = Clock::now();
        lines->add(piece, true);
    };
    options.onStarted = [watch](int, std::function<void()> stop) { watch->stop = std::move(stop); };

    std::string program = resolve(step.program);
    auto args = step.args;
    auto run = runOrSay(std::move(program), std::move(args), std::move(options));
    auto guard = watchdog(watch, step.title, limit);
    auto ended = co_await (std::move(run) || std::move(guard));
    // The operators flatten the alternatives: the outcome, why it could not start, or the
    // watchdog's (which never ends first).
    if (auto* failure = std::get_if<std::string>(&ended)) throw InstallFailed(step.title + " could not start: " + *failure);
    // The child may end without a final line break, so its last words are reported before any
    // failure is thrown.
    lines->flush();
    // Tested before the exit code, because a stopped child has an outcome too and the watchdog's
    // reason explains it better.
    if (watch->reason) throw InstallFailed(*watch->reason);
    const auto& outcome = std::get<platform::ChildOutcome>(ended);
    if (outcome.exitCode != 0)
        throw InstallFailed(step.title + " did not finish (exit " + std::to_string(outcome.exitCode) + ")");
}

}  // namespace

// For reading only: arguments are joined by blanks without quotes, so the text is no command line
// to run.
std::string InstallStep::toString() const {
    std::string text = title + ": " + program;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

// Pieces may break anywhere: "ab\ncd" followed by "ef\n" gives "ab" and "cdef". Each stream keeps
// its own unfinished line, so half lines of the two do not mix.
void Lines::add(std::string_view piece, bool fromError) {
    auto& pending = fromError ? _pendingError : _pending;
    pending.append(piece);
    std::size_t from = 0;
    while (true) {
        // A lone "\r" ends a line too, as progress bars redraw with it; "\r\n" yields an extra
        // empty line, which _one drops.
        const auto end = pending.find_first_of("\r\n", from);
        if (end == std::string::npos) break;
        _one(std::string_view(pending).substr(from, end - from));
        from = end + 1;
    }
    // Erased once after the loop; what remains is the unfinished line that the next piece
    // continues.
    pending.erase(0, from);
}

void Lines::flush() {
    for (auto* pending : {&_pending, &_pendingError}) {
        if (!pending->empty()) _one(*pending);
        pending->clear();
    }
}

void Lines::_one(std::string_view raw) {
    const std::string line = trimJs(lenientUtf8(raw));
    if (line.empty()) return;
    // Without this test "45% done" would be taken for a bar, since barPercentage ignores what
    // follows the "%".
    const bool barLike = line.find_first_of("#=[") != std::string::npos;
    if (barLike) {
        if (const auto percentage = barPercentage(line)) {
            const long whole = std::lround(*percentage);
            // After 40 is reported, 44 is dropped and 45 shown. 100 is shown even after 98, but
            // not twice in a row.
            if (whole >= _last + 5 || (whole == 100 && _last != 100)) {
                _report("Downloading… " + std::to_string(whole) + "%");
                _last = whole;
            }
            // Returns for a percentage that was not reported as well, or the raw bar would go out
            // as text below.
            return;
        }
    }
    // Drops bars without a readable percentage, such as "[====>  ]"; "[1/4] Fetching" has no run
    // of "##" or "===" and is reported.
    if (onlyBar(line) && (line.find("##") != std::string::npos || line.find("===") != std::string::npos)) return;
    _report(line);
}

InstallHere lookHere() {
#if defined(_WIN32)
    const std::string os = "windows";
#elif defined(__APPLE__)
    const std::string os = "macos";
#else
    const std::string os = "linux";
#endif
    // npm is looked up anew at each call, which lets runInstall call this again after Node.js is
    // installed.
    return InstallHere{.os = os,
                       .npm = readiness::whichBinary({"npm", kWindowsNpm, localAppData() + "\\Programs\\nodejs\\npm.cmd"})};
}

// Runs nothing and depends only on its arguments. An unknown tool gets a sentence too, which
// runInstall throws as InstallNeedsPerson.
InstallPlan planInstall(std::string_view tool, const InstallHere& here) {
    if (tool == "claude-code") return npmPlan("Claude Code", "@anthropic-ai/claude-code", here);
    if (tool == "codex") return npmPlan("Codex", "@openai/codex", here);
    if (tool == "ollama") {
        if (here.os == "windows")
            return InstallPlan{.steps = {wingetStep("Installing Ollama", "Ollama.Ollama"),
                                         {.title = "Pulling the qwen3:4b model", .program = "ollama", .args = {"pull", "qwen3:4b"}}}};
        if (here.os == "macos")
            return InstallPlan{.person = "Download Ollama from " + kOllamaDownload + ", open it once, then try again."};
        // The publisher's own instructions for this platform; nothing here fetches a script to run.
        return InstallPlan{.person = "Install Ollama from " + kOllamaDownload + "/linux, then try again."};
    }
    return InstallPlan{.person = "choose claude-code, codex or ollama"};
}

asio::awaitable<void> runInstall(std::string tool, Report report, InstallLimits limits) {
    const auto here = lookHere();
    const auto plan = planInstall(tool, here);
    if (!plan.person.empty()) throw InstallNeedsPerson(plan.person);
    // A command line planned without npm installs Node.js first; the npm that brought is
    // the one to use next.
    const bool nodeFirst = !here.npm && (tool == "codex" || tool == "claude-code");
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        auto step = plan.steps[i];
        if (i == 1 && nodeFirst) {
            const auto again = planInstall(tool, lookHere());
            // A plan of one step means npm has now been found. Otherwise the new plan again starts
            // with Node.js, and the step with the fixed path is kept.
            if (again.person.empty() && again.steps.size() == 1) step = again.steps[0];
        }
        report("== " + step.title);
        if (step.elevated) report("Your password is asked for in a window on that PC.");
        co_await runStep(step, report, limits);
    }
    // Reached only when each step has ended with exit code 0, since runStep throws otherwise.
    report("== Done");
}

}  // namespace velka::installers
