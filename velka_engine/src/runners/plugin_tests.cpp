/*
 * Turns a bot's unit tests into a TestRun by writing them beside the server, running them with
 * Python's unittest and reading the child's exit code and output. `runTests` leads: it checks the
 * paths, writes the test file, prepares the environment and runs through `_runToEnd`. After a
 * failed run `_missingModule` takes a module name from the output, `_declares` decides whether it
 * may be installed, and the run is repeated. The exit code decides between passed and failed; the
 * output supplies the wording of the summary.
 */
#include "runners/plugin_tests.hpp"

#include "runners/ai.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "platform/child_process.hpp"
#include "runners/runners.hpp"
#include "scripts/python_env.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "store/write_plan.hpp"
#include "store/board_store.hpp"

#include <chrono>
#include <filesystem>
#include <set>

namespace velka::ai {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The tests run to their end; this limit only keeps a test that never returns from holding
// the board's run for ever.
constexpr auto kTestLimit = 15min;
// Rounds after the first run, so the tests run at most four times in one request.
constexpr int kInstallRounds = 3;
constexpr std::size_t kFailureTail = 400;

const std::string kOutside = "Refusing to write outside the server directory.";

const Regex& moduleMissing() {
    static const Regex pattern = Regex::constant("ModuleNotFoundError: No module named '([^']+)'");
    return pattern;
}

// A package's name as pip compares it: lower case, "-" and "." as "_".
std::string packageKey(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '-' || c == '.') c = '_';
        out += c;
    }
    return out;
}

// The name of a requirement ("httpx[http2]>=0.27; python_version>'3'" is "httpx").
std::string requirementName(std::string_view spec) {
    const std::string text = trimJs(spec);
    std::size_t end = 0;
    // Stops at the first character a name cannot hold: "httpx[http2]>=0.27" ends at "[", after
    // five characters. A spec that begins with another character gives an empty name.
    while (end < text.size()) {
        const char c = text[end];
        const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_' || c == '.';
        if (!nameChar) break;
        ++end;
    }
    return text.substr(0, end);
}

std::string withOneNewline(std::string_view text) { return trimJsEnd(text) + "\n"; }

}  // namespace

Json TestRun::toJson() const {
    Json out = Json::object();
    out["ok"] = ok;
    out["summary"] = summary;
    out["steps"] = steps;
    return out;
}

std::optional<std::string> _missingModule(std::string_view output) {
    const auto found = moduleMissing().search(output);
    if (!found || !found->groups[1]) return std::nullopt;
    const std::string& whole = *found->groups[1];
    // Without a dot, `find` gives npos and the whole name is kept; "yaml.loader" is cut at 4 to
    // "yaml".
    return whole.substr(0, whole.find('.'));
}

bool _declares(const std::vector<std::string>& packages, std::string_view module) {
    const std::string wanted = packageKey(module);
    // An empty key would equal the empty name of a blank or malformed spec and so pass as
    // declared.
    if (wanted.empty()) return false;
    for (const auto& spec : packages)
        if (packageKey(requirementName(spec)) == wanted) return true;
    return false;
}

asio::awaitable<_Ran> _runToEnd(std::string program, std::vector<std::string> arguments, std::string folder) {
    platform::ChildOptions options;
    options.workingFolder = std::move(folder);
    options.limit = kTestLimit;
    _Ran ran;
    // Stays empty when `runChild` throws; the exit code -1 and the exception's text set in the
    // handler then stand as the result.
    std::optional<platform::ChildOutcome> outcome;
    try {
        outcome = co_await platform::runChild(std::move(program), std::move(arguments), std::move(options));
    } catch (const std::exception& failure) {
        ran.exitCode = -1;
        ran.error = std::string(failure.what());
    }
    if (outcome) {
        // A run stopped by the limit gets -1 whatever code the child left, so it cannot be read as
        // passed.
        ran.exitCode = outcome->timedOut ? -1 : outcome->exitCode;
        // unittest writes its report to standard error, so both streams are needed for the
        // searches in `runTests`.
        ran.output = trimJs(outcome->out + outcome->err);
        if (outcome->timedOut)
            ran.error = "the tests were still running after " + std::to_string(kTestLimit.count()) +
                        " minutes and were stopped";
    }
    co_return ran;
}

asio::awaitable<TestRun> runTests(runners::RunnerParts parts, std::string path, std::string tests, std::vector<std::string> packages) {
    if (trimJs(tests).empty()) co_return TestRun{.ok = false, .summary = "The bot wrote no tests.", .steps = {}};
    persistence::ready(parts.store);
    // The tests are written beside the server and run in its folder, so they are held to the
    // same place as the server itself: inside the plug-ins folder.
    const std::string root = layout::pluginRoot(parts.store.dataRoot());
    // The second test refuses a path that itself holds the plug-ins folder: its parent, where the
    // tests would be written, would lie outside.
    if (!layout::isInside(root, path) || layout::isInside(path, root)) throw WorkError(kOutside);

    const fs::path server(path);
    const std::string folder = server.parent_path().string();
    const std::string stem = server.stem().string();
    const std::string testFile = (server.parent_path() / ("test_" + stem + ".py")).string();
    // The test file is a different name from the server's, so the check above does not cover it.
    if (!layout::isInside(root, testFile)) throw WorkError(kOutside);
    {
        // The test file is the run's own, never part of a change of the board.
        ActAtOnce atOnce;
        layout::ensureDirectory(folder);
        writeFileAtomic(testFile, withOneNewline(tests));
    }

    std::vector<std::string> steps;
    // Without the environment the plain "python" runs the tests, nothing is installed and the
    // repeat loop below is not entered.
    const bool venv = co_await ensureVenv(parts.store.dataRoot(), steps);
    std::string python = "python";
    if (venv) {
        python = venvPython(parts.store.dataRoot());
        std::vector<std::string> wanted = packages;
        // The result is not looked at: if a package failed to install, the test run shows whether
        // it was needed.
        co_await installPackages(parts.store.dataRoot(), std::move(wanted), steps);
    }

    // The tests are named as a module, not a file, so Python finds them only with `folder` as the
    // working folder.
    const std::vector<std::string> arguments{"-m", "unittest", "test_" + stem, "-v"};
    std::string program = python;
    std::vector<std::string> args = arguments;
    std::string where = folder;
    _Ran ran = co_await _runToEnd(std::move(program), std::move(args), std::move(where));

    // A module the run misses is installed only when the bot declared it: a test run must not
    // turn whatever a model imported into a download.
    std::set<std::string> tried(packages.begin(), packages.end());
    // Holds specs as declared: "yaml" was already asked for and is not tried again, while
    // "httpx>=0.27" differs from the reported "httpx", which may still be installed once. The stem
    // keeps the server's own module from being fetched as a package.
    tried.insert(stem);
    for (int round = 0; round < kInstallRounds && ran.exitCode != 0 && venv; ++round) {
        const auto module = _missingModule(ran.output);
        if (!module || module->empty() || tried.count(*module) || !_declares(packages, *module)) break;
        std::vector<std::string> one{*module};
        const bool installed = co_await installPackages(parts.store.dataRoot(), std::move(one), steps);
        if (!installed) break;
        // If the same module is still missing after its installation, the next round stops here
        // instead of repeating it.
        tried.insert(*module);
        program = python;
        args = arguments;
        where = folder;
        ran = co_await _runToEnd(std::move(program), std::move(args), std::move(where));
    }

    if (ran.error) co_return TestRun{.ok = false, .summary = "Could not run the tests: " + *ran.error, .steps = steps};
    static const Regex ranCount = Regex::constant(R"(Ran (\d+) test)");
    const auto counted = ranCount.search(ran.output);
    const std::string count = counted && counted->groups[1] ? *counted->groups[1] : std::string("0");
    if (ran.exitCode == 0) co_return TestRun{.ok = true, .summary = count + " unit test(s) passed.", .steps = steps};

    std::string summary;
    static const Regex failedLine = Regex::constant(R"(FAILED \(([^)]+)\))");
    // Looked at before the FAILED line, because unittest also ends with "FAILED (errors=1)" when
    // an import fails and the module's name says more.
    if (const auto missing = moduleMissing().search(ran.output); missing && missing->groups[1]) {
        summary = "Tests could not run: " + *missing->groups[1] + " is missing and could not be installed.";
    } else if (const auto failed = failedLine.search(ran.output); failed && failed->groups[1]) {
        // "Ran 5 tests" with "FAILED (failures=1, errors=2)" becomes "5 test(s) ran, FAILED
        // (failures=1, errors=2)."
        summary = count + " test(s) ran, FAILED (" + *failed->groups[1] + ").";
    } else {
        std::string output = ran.output;
        // The end is kept because a Python traceback names its error last.
        if (utf16Length(output) > kFailureTail) output = utf16Tail(output, kFailureTail);
        summary = "Tests failed:\n" + output;
    }
    co_return TestRun{.ok = false, .summary = std::move(summary), .steps = std::move(steps)};
}

}  // namespace velka::ai
