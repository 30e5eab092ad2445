#pragma once
// What a machine can run: this machine finds out with `checkHere` (coding command lines and
// the Claude Code sign-in, Python, git, the local model server, Chrome), and the board keeps
// every machine's latest report. The run loop asks `cannotRun` before it sends a bot's work
// to a machine; the machines list shows `missingOn`.

#include "base/json.hpp"
#include "model/types.hpp"
#include "runners/ollama.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// One command line's state on a machine.
struct CliReadiness {
    bool installed = false;
    // None: not probed, or the answer could not be read.
    std::optional<bool> signedIn;

    bool operator==(const CliReadiness&) const = default;
};

// One machine's report. Its JSON form is what "machine:report" carries between worker and board.
struct Readiness {
    // Command-line id to its state, in probe order.
    std::vector<std::pair<std::string, CliReadiness>> clis;
    bool python = false;
    bool chrome = false;
    bool screen = true;
    // The engine's version; this machine's check reports it empty.
    std::string version;
    // When the check finished: UTC, ISO-8601.
    std::string at;
    // None only in reports read without it.
    std::optional<bool> git;
    std::optional<OllamaReadiness> ollama;

    // The command line's state, when the report lists it.
    const CliReadiness* cli(std::string_view id) const;

    Json toJson() const;
    // Lenient: never fails; mistyped fields read as their defaults.
    static Readiness fromJson(const Json& json);
    bool operator==(const Readiness&) const = default;
};

namespace readiness {

// What `checkHere` uses; each engine's readiness part keeps its own.
struct ReadinessProbes {
    // Command-line id to the programs to try for it, in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> clis;
    // The Python command.
    std::function<std::string()> python;
    // Chrome's path, or none.
    std::function<std::optional<std::string>()> chromeBinary;
    // Whether the board lends this machine a Claude Code sign-in.
    std::function<bool()> boardLendsClaudeToken;
    std::function<boost::asio::awaitable<OllamaReadiness>()> ollama;
    // How long a tool has to answer "--version", and Claude Code "auth status".
    std::chrono::milliseconds versionLimit{std::chrono::seconds(10)};
    std::chrono::milliseconds signInLimit{std::chrono::seconds(15)};

    // The defaults, with the given answer to whether the board lends a sign-in.
    static ReadinessProbes withDefaults(std::function<bool()> boardLendsClaudeToken = nullptr);
};

// "claude-code" and "codex" with their candidate programs.
std::vector<std::pair<std::string, std::vector<std::string>>> defaultClis();
// The first Chrome (or Chromium) executable of the usual places, else none.
std::optional<std::string> defaultChromeBinary();

// The first candidate that exists as a file: a candidate with "/" or "\" as a path, any
// other in each folder of "PATH"; none when no candidate gives one.
std::optional<std::string> whichBinary(const std::vector<std::string>& candidates);
// The names tried for one candidate: itself, then with ".exe" and the other "PATHEXT"
// extensions, unless it already ends with one.
std::vector<std::string> _namesFor(const std::string& name);

// What one probe run gave; none when it could not start or outlived its limit.
struct ProbeResult {
    int pid = 0;
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the program directly with the arguments; none when it cannot start or outlives the
// limit (then its process group is killed). Output that is not UTF-8 is read leniently.
boost::asio::awaitable<std::optional<ProbeResult>> _run(std::string program, std::vector<std::string> arguments,
                                                       std::chrono::milliseconds limit);
// The command answered "--version" with exit code 0 within 10 seconds.
boost::asio::awaitable<bool> _answers(std::string command, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Asks a Claude Code executable "auth status" (15 seconds): its "loggedIn" when that is a
// boolean, else none.
boost::asio::awaitable<std::optional<bool>> signedIn(std::string program,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(15));

// What one engine knows of what machines can run: the probes of this machine's checks, this
// machine's last answer to the sign-in probe, and every machine's latest report. The start
// that holds or joins a board makes it and hands it to the run loop, the runners and the
// worker; it lives as long as that engine.
class MachineReadiness {
public:
    explicit MachineReadiness(ReadinessProbes probes = ReadinessProbes::withDefaults());
    MachineReadiness(const MachineReadiness&) = delete;
    MachineReadiness& operator=(const MachineReadiness&) = delete;

    // The probes `checkHere` uses (tests change them between checks).
    ReadinessProbes& probes() { return _probes; }

    // Probes this machine one thing after another and sets `claudeSignedInHere`.
    boost::asio::awaitable<Readiness> checkHere();
    // This machine's last answer to the sign-in probe (none before the first).
    std::optional<bool> claudeSignedInHere() const { return _signedIn; }

    // Keeps the report as the machine's latest; an empty machine id is ignored.
    void recordReport(const std::string& machineId, Readiness report);
    // The same for a report as it came over the wire; anything but a JSON object is ignored.
    void recordReportJson(const std::string& machineId, const Json& value);
    // The machine's latest report.
    std::optional<Readiness> reportOf(const std::string& machineId) const;
    // Forgets every report and the sign-in answer (tests).
    void forgetReports();

    // Checks this machine and records the report under its id; a failed check keeps the
    // previous report. The run loop calls it at its start and on its readiness timer.
    boost::asio::awaitable<void> checkThisMachine();

    // Why a bot with this runner and command line cannot run on the machine; empty when it can.
    std::string cannotRun(const std::string& machineId, const std::string& cli, Runner runner) const;
    // Short labels of what the machine lacks, for the machines list.
    std::vector<std::string> missingOn(const std::string& machineId) const;

private:
    bool lendsClaudeToken() const;

    ReadinessProbes _probes;
    std::map<std::string, Readiness> _reports;
    std::optional<bool> _signedIn;
};

}  // namespace readiness
}  // namespace velka
