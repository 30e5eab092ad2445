/*
 * Finds out what a machine can run and turns stored reports into reasons for not sending work
 * there. A check looks for the command lines as files, then starts short child processes for the
 * sign-in, Python and git, and gathers the answers in one report. Reports are kept per machine id,
 * whether they come from the local check or as JSON from elsewhere, and a newer one replaces the
 * older whole. The questions asked later read only those kept reports and start no process, so
 * they are as fresh as the last report; only whether a sign-in is lent is asked anew.
 */
#include "running/readiness.hpp"

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/text.hpp"
#include "machines/identity.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "platform/user_folders.hpp"
#include "runners/clis.hpp"

#include <filesystem>
#include <map>
#include <system_error>

namespace velka {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The pointer leads into this report's own list, so it holds only while the report lives and its
// list is unchanged. If an id is listed twice, the first entry wins.
const CliReadiness* Readiness::cli(std::string_view id) const {
    for (const auto& [name, state] : clis)
        if (name == id) return &state;
    return nullptr;
}

Json Readiness::toJson() const {
    Json clisJson = Json::object();
    for (const auto& [id, state] : clis) {
        Json entry{{"installed", state.installed}};
        // An unknown sign-in is left out rather than written as false, so that the reader gets
        // "unknown" back; a false would count as a reason not to run there.
        if (state.signedIn) entry["signedIn"] = *state.signedIn;
        clisJson[id] = std::move(entry);
    }
    Json json{{"clis", std::move(clisJson)}, {"python", python}, {"chrome", chrome},
              {"screen", screen},          {"version", version}, {"at", at}};
    if (git) json["git"] = *git;
    if (ollama) json["ollama"] = ollama->toJson();
    return json;
}

Readiness Readiness::fromJson(const Json& json) {
    Readiness report;
    if (const Json* clis = field(json, "clis"); clis && clis->is_object()) {
        for (const auto& [id, value] : clis->items()) {
            // One malformed entry is dropped without losing the others.
            if (!value.is_object()) continue;
            CliReadiness state{.installed = isTrue(value, "installed")};
            if (const Json* signedIn = field(value, "signedIn"); signedIn && signedIn->is_boolean())
                state.signedIn = signedIn->get<bool>();
            report.clis.emplace_back(id, state);
        }
    }
    report.python = isTrue(json, "python");
    report.chrome = isTrue(json, "chrome");
    const Json* screen = field(json, "screen");
    // Unlike Python and Chrome, the screen counts as present unless the report holds a plain
    // false: a missing key, null or the text "false" all read as true.
    report.screen = !(screen && screen->is_boolean() && !screen->get<bool>());
    report.version = textOr(json, "version");
    report.at = textOr(json, "at");
    // Stays none when the key is missing or mistyped, which keeps "not reported" apart from "no
    // git".
    if (const Json* git = field(json, "git"); git && git->is_boolean()) report.git = git->get<bool>();
    if (const Json* ollama = field(json, "ollama"); ollama && ollama->is_object())
        report.ollama = OllamaReadiness::fromJson(*ollama);
    return report;
}

namespace readiness {

namespace {

constexpr auto kDrain = 2s;

// Adds "/" only when the base doesn't already end in a separator of either kind: "/usr/bin" and
// "codex" give "/usr/bin/codex". An empty base gives the rest alone, without a leading slash.
std::string joinPath(std::string base, std::string_view rest) {
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
    return base + std::string(rest);
}

// The error code form keeps a missing or unreadable path from throwing; it simply counts as no
// file. Symbolic links are followed, so a link to a program counts as one.
bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ReadinessProbes ReadinessProbes::withDefaults(std::function<bool()> boardLendsClaudeToken) {
    ReadinessProbes made;
    made.clis = defaultClis();
    // Debian and most other systems name Python 3 "python3" and have no "python".
    made.python = [] { return std::string("python3"); };
    made.chromeBinary = defaultChromeBinary;
    // An empty function is replaced by one that answers no, because calling an empty std::function
    // throws.
    if (boardLendsClaudeToken) made.boardLendsClaudeToken = std::move(boardLendsClaudeToken);
    else made.boardLendsClaudeToken = [] { return false; };
    made.ollama = probeOllama;
    return made;
}

std::vector<std::pair<std::string, std::vector<std::string>>> defaultClis() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string id : {"claude-code", "codex"}) out.emplace_back(id, clis::cliById(id).candidates());
    return out;
}

std::optional<std::string> defaultChromeBinary() {
    std::string localAppData = platform::env("LOCALAPPDATA").value_or("");
    // An unset and an empty variable are treated alike: the folder is then built from the home
    // folder, as in "C:\Users\x/AppData/Local".
    if (localAppData.empty()) localAppData = joinPath(joinPath(platform::homeFolder().value_or(""), "AppData"), "Local");
    const std::string candidates[] = {
        "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
        "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
        joinPath(localAppData, "Google/Chrome/Application/chrome.exe"),
        // Where Linux systems put Chrome or the Chromium the browser work drives.
        "/usr/bin/google-chrome",
        "/usr/bin/google-chrome-stable",
        "/usr/bin/chromium",
        "/usr/bin/chromium-browser",
    };
    for (const auto& candidate : candidates)
        if (isFile(candidate)) return candidate;
    return std::nullopt;
}

// With the fallback extensions, "claude" gives "claude", "claude.exe", "claude.com", "claude.bat"
// and "claude.cmd", while "claude.CMD" gives only itself, since the ending is compared in lower
// case. The plain name comes first, so a file without an extension wins within a folder.
std::vector<std::string> _namesFor(const std::string& name) {
    std::vector<std::string> extensions;
    const std::string pathExt = platform::env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::size_t start = 0;
    for (;;) {
        const auto semicolon = pathExt.find(';', start);
        std::string part = pathExt.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        if (!part.empty()) extensions.push_back(lowerUnicode(part));
        if (semicolon == std::string::npos) break;
        start = semicolon + 1;
    }
    const std::string lower = lowerUnicode(name);
    for (const auto& extension : extensions)
        if (endsWith(lower, extension)) return {name};
    std::vector<std::string> names{name, name + ".exe"};
    // ".exe" already stands second in the list, whatever its place in the variable, so it is
    // skipped here to avoid trying it twice.
    for (const auto& extension : extensions)
        if (extension != ".exe") names.push_back(name + extension);
    return names;
}

std::optional<std::string> whichBinary(const std::vector<std::string>& candidates) {
    // Folders of "PATH" are separated the platform's way (":" here).
    const std::string path = platform::env("PATH").value_or("");
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (;;) {
        const auto colon = path.find(':', start);
        std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty parts are dropped, so "/a::/b" gives "/a" and "/b"; an empty folder would make the
        // candidate a path relative to the current folder.
        if (!folder.empty()) folders.push_back(std::move(folder));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The order of candidates outranks the order of folders: the second candidate is looked for
    // only after the first was missing from every folder.
    for (const auto& candidate : candidates) {
        if (candidate.find('/') != std::string::npos || candidate.find('\\') != std::string::npos) {
            for (const auto& name : _namesFor(candidate))
                if (isFile(name)) return name;
            // A candidate written as a path is never looked up in the folders, even when no such
            // file exists.
            continue;
        }
        for (const auto& folder : folders)
            for (const auto& name : _namesFor(joinPath(folder, candidate)))
                if (isFile(name)) return name;
    }
    return std::nullopt;
}

asio::awaitable<std::optional<ProbeResult>> _run(std::string program, std::vector<std::string> arguments,
                                                std::chrono::milliseconds limit) {
    // Options built before the await: g++ 12 destroys a temporary argument of an awaited
    // coroutine twice.
    platform::ChildOptions options;
    options.limit = limit;
    options.drain = kDrain;
    platform::ChildOutcome outcome;
    try {
        outcome = co_await platform::runChild(std::move(program), std::move(arguments), std::move(options));
    } catch (const platform::ChildStartError&) {
        // Only a failed start becomes none here. Other exceptions pass through the waiting probes
        // up to checkThisMachine, which then keeps the old report.
        co_return std::nullopt;
    }
    if (outcome.timedOut) co_return std::nullopt;
    co_return ProbeResult{.pid = outcome.pid, .exitCode = outcome.exitCode, .out = outcome.out, .err = outcome.err};
}

asio::awaitable<bool> _answers(std::string command, std::chrono::milliseconds limit) {
    // Arguments built before the await: g++ 12 cannot keep a braced list of literals in a
    // coroutine's frame.
    std::vector<std::string> arguments{std::string("--version")};
    const auto result = co_await _run(std::move(command), std::move(arguments), limit);
    // A missing program, a timeout and a non-zero exit code all come out as false; the caller
    // can't tell them apart.
    co_return result && result->exitCode == 0;
}

asio::awaitable<std::optional<bool>> signedIn(std::string program, std::chrono::milliseconds limit) {
    std::vector<std::string> arguments{std::string("auth"), std::string("status")};
    const auto result = co_await _run(std::move(program), std::move(arguments), limit);
    if (!result) co_return std::nullopt;
    // The exit code is not looked at: a readable "loggedIn" of false counts as an answer even if
    // the program ended with an error. Anything unreadable is none, not false.
    const auto json = tryParseJson(result->out);
    if (!json || !json->is_object()) co_return std::nullopt;
    const Json* loggedIn = field(*json, "loggedIn");
    if (!loggedIn || !loggedIn->is_boolean()) co_return std::nullopt;
    co_return loggedIn->get<bool>();
}

MachineReadiness::MachineReadiness(ReadinessProbes probes) : _probes(std::move(probes)) {}

bool MachineReadiness::lendsClaudeToken() const {
    const auto& lends = _probes.boardLendsClaudeToken;
    return lends && lends();
}

asio::awaitable<Readiness> MachineReadiness::checkHere() {
    // A copy: the probes may be replaced while the check waits.
    const ReadinessProbes use = _probes;
    Readiness report;
    // Installed means that a candidate file was found; no command line is started to prove it.
    // Only Claude Code is asked about its sign-in, so the entry for "codex" keeps an unknown one.
    for (const auto& [id, candidates] : use.clis) {
        const auto program = whichBinary(candidates);
        std::optional<bool> signIn;
        if (program && id == "claude-code") {
            // Every argument handed to a coroutine below is a named local moved in: g++ 12
            // destroys a temporary argument of an awaited coroutine twice.
            std::string path = *program;
            signIn = co_await signedIn(std::move(path), use.signInLimit);
            // Kept at once, so this answer stands even if a later probe throws and the report is
            // never recorded.
            _signedIn = signIn;
        }
        report.clis.emplace_back(id, CliReadiness{.installed = program.has_value(), .signedIn = signIn});
    }
    std::string python = use.python ? use.python() : std::string("python3");
    report.python = co_await _answers(std::move(python), use.versionLimit);
    std::string git = "git";
    report.git = co_await _answers(std::move(git), use.versionLimit);
    // Without this probe the report says nothing of Ollama, and cannotRun then raises no objection
    // to a local runner.
    if (use.ollama) report.ollama = co_await use.ollama();
    report.chrome = use.chromeBinary && use.chromeBinary().has_value();
    report.screen = true;
    report.version = "";
    report.at = toIso(systemClock().now());
    co_return report;
}

void MachineReadiness::recordReport(const std::string& machineId, Readiness report) {
    if (machineId.empty()) return;
    _reports[machineId] = std::move(report);
}

void MachineReadiness::recordReportJson(const std::string& machineId, const Json& value) {
    if (!value.is_object()) return;
    recordReport(machineId, Readiness::fromJson(value));
}

// Gives a copy, so a caller's report is unaffected when a newer one arrives.
std::optional<Readiness> MachineReadiness::reportOf(const std::string& machineId) const {
    const auto& kept = _reports;
    const auto found = kept.find(machineId);
    if (found == kept.end()) return std::nullopt;
    return found->second;
}

void MachineReadiness::forgetReports() {
    _reports.clear();
    _signedIn.reset();
}

asio::awaitable<void> MachineReadiness::checkThisMachine() {
    std::optional<Readiness> report;
    try {
        report = co_await checkHere();
    } catch (const std::exception&) {
        // A failed check keeps the machine's previous report.
    }
    // Recording happens only after a complete check, so a half-filled report never replaces a good
    // one.
    if (report) recordReport(machineId(), std::move(*report));
}

std::string MachineReadiness::cannotRun(const std::string& machineId, const std::string& cli, Runner runner) const {
    const auto report = reportOf(machineId);
    // No report means no objection: a machine that has not reported yet is not held back.
    if (!report) return "";
    switch (runner) {
        case Runner::api:
            return "";
        case Runner::local:
            if (report->ollama && !report->ollama->available)
                return "it runs on a local AI and needs Ollama running on " + machineId;
            return "";
        case Runner::cli:
            break;
    }
    // A bot that names no command line is judged by Claude Code. One the report doesn't list
    // raises no objection either.
    const std::string id = cli.empty() ? std::string("claude-code") : cli;
    const CliReadiness* state = report->cli(id);
    if (!state) return "";
    if (!state->installed) return (id == "claude-code" ? std::string("the claude CLI") : id) + " is not installed there";
    // Comparing the optional with false is true only for a known "no"; an unknown sign-in lets the
    // work through. A lent sign-in makes up for a missing one, but for Claude Code alone.
    if (state->signedIn == false) {
        if (id != "claude-code") return id + " there is not signed in";
        if (lendsClaudeToken()) return "";
        return "the claude CLI there is not signed in";
    }
    return "";
}

std::vector<std::string> MachineReadiness::missingOn(const std::string& machineId) const {
    const auto report = reportOf(machineId);
    if (!report) return {};
    std::vector<std::string> missing;
    const CliReadiness* claude = report->cli("claude-code");
    // Stricter than cannotRun: a report that doesn't list Claude Code at all counts here as
    // lacking it. The sign-in is mentioned only when the program is installed, so at most one of
    // the two labels appears.
    if (!claude || !claude->installed) missing.push_back("no claude CLI");
    else if (claude->signedIn == false && !lendsClaudeToken()) missing.push_back("claude CLI not signed in");
    if (!report->python) missing.push_back("no Python");
    if (!report->chrome) missing.push_back("no Chrome");
    return missing;
}

}  // namespace readiness
}  // namespace velka
