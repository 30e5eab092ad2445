#pragma once
// Running the unit tests a bot wrote for its plug-in server, in the plug-ins' Python
// environment, installing only the packages the bot declared.

#include "base/json.hpp"
#include "runners/runners.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::ai {

// The result of a plug-in's unit tests: whether they passed, a sentence on how they went and
// the lines the preparation of the Python environment reported.
struct TestRun {
    bool ok = false;
    std::string summary;
    std::vector<std::string> steps;

    // {"ok", "summary", "steps"}
    Json toJson() const;
    bool operator==(const TestRun&) const = default;
};

// One finished child: its exit code (-1 when it could not run), its standard output directly
// followed by its standard error, trimmed, and why it could not run.
struct _Ran {
    int exitCode = -1;
    std::string output;
    std::optional<std::string> error;
};

// Runs the unit tests a bot wrote for the server at `path`: writes them as "test_<stem>.py"
// beside it, prepares the plug-ins' Python environment with the declared packages and runs
// them, installing a module a run reports missing only when it was declared. Refuses (throws
// WorkError) a server path outside the plug-ins folder, as `writePlugin` does; every other
// outcome is a TestRun.
boost::asio::awaitable<TestRun> runTests(runners::RunnerParts parts, std::string path, std::string tests, std::vector<std::string> packages);

// Runs the program with its arguments in `folder` to its end.
boost::asio::awaitable<_Ran> _runToEnd(std::string program, std::vector<std::string> arguments, std::string folder);

// The top-level module a failed run says is missing ("yaml" of "yaml.loader"), or none.
std::optional<std::string> _missingModule(std::string_view output);
// Whether `module` is one of the declared packages (by the package's name, without version,
// extras or markers; "-" and "_" and letter case alike).
bool _declares(const std::vector<std::string>& packages, std::string_view module);

}  // namespace velka::ai
