#pragma once
// The Python that runs the board's plug-in servers and scripts: choosing it, finding a
// Python 3 on the machine, the one virtual environment in the plug-in root, installing
// packages into it, the board's requirements file, and keeping the environment in step with
// that file.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// A way to start Python: the command and the arguments put before Python's own.
struct PythonCommand {
    std::string command;
    std::vector<std::string> args;
    bool operator==(const PythonCommand&) const = default;
};

// The result of preparing an environment.
struct EnvironmentCheck {
    bool ok = false;
    std::string message;  // what went wrong, or the lines of an install log
    bool operator==(const EnvironmentCheck&) const = default;
};

// The result of one child run.
struct Said {
    bool ok = false;     // exit code 0
    std::string output;  // standard output and standard error as they came, the last 4000 characters
    std::string error;   // standard error alone (or the start failure), its last 4000 characters
};

// The lines the operations below append to.
using InstallLog = std::vector<std::string>;

std::string venvDirectory(const std::string& dataFolder);     // the plug-in root's ".venv"
std::string venvPython(const std::string& dataFolder);        // the environment's Python
std::string requirementsFile(const std::string& dataFolder);  // the plug-in root's "requirements.txt"
std::string _marker(const std::string& dataFolder);           // ".requirements.sha256" in the environment

// "VELKA_PYTHON" trimmed when not empty; else the environment's Python when it exists; else
// the machine's "python3".
std::string boardPython(const std::string& dataFolder);
// The first candidate that answers as Python 3, or none.
boost::asio::awaitable<std::optional<PythonCommand>> basePython();

// Makes sure the environment exists; true when it does.
boost::asio::awaitable<bool> ensureVenv(std::string dataFolder, InstallLog& log);
// Installs the specifications into the environment and records them; true on success. Only
// specifications of the name-and-version form are installed (see `isRequirementSpec`).
boost::asio::awaitable<bool> installPackages(std::string dataFolder, std::vector<std::string> specs, InstallLog& log);
// Adds the specifications not yet required to the requirements file, when there is one.
void recordRequirements(const std::string& dataFolder, const std::vector<std::string>& specs, InstallLog& log);
// Whether the environment can import the package.
boost::asio::awaitable<bool> havePackage(std::string dataFolder, std::string spec);
// Installs the missing ones among the specifications.
boost::asio::awaitable<EnvironmentCheck> ensurePackages(std::string dataFolder, std::vector<std::string> specs);
// The scripts' Python of one engine: the preparation under way, shared by every caller that
// comes while it runs.
class ScriptPython {
public:
    ScriptPython();
    ScriptPython(const ScriptPython&) = delete;
    ScriptPython& operator=(const ScriptPython&) = delete;

    // Makes the environment and installs the requirements file when it changed since it was
    // last installed. Callers that come while a preparation runs share its result.
    boost::asio::awaitable<EnvironmentCheck> ensure(std::string dataFolder);

private:
    struct Preparation;
    struct UnderWay;
    // Shared with the preparation's end, which lets go of it only while these are still here.
    std::shared_ptr<UnderWay> _underWay;
};


// Whether a specification names a package, with optional extras and version conditions
// ("requests", "Pillow[jpeg] >=10,<11"), and nothing else: no option, address or path.
bool isRequirementSpec(std::string_view spec);
// The text before the first "<", ">", "=", "!", "~", "[" or white space, trimmed.
std::string _bareName(std::string_view spec);
// The bare name lower-cased, every run of "-", "_" and "." made one "-".
std::string _canonical(std::string_view bareName);
// The text trimmed, then its last `count` characters.
std::string _tail(std::string_view text, std::size_t count);

// One child run: its output as it came, cut to the last 4000 characters; killed after
// `limit`, when the output ends with "(gave up: took too long)".
boost::asio::awaitable<Said> _run(std::string program, std::vector<std::string> args, std::chrono::seconds limit);

}  // namespace velka
