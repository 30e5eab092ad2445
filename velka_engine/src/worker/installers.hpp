#pragma once
// Installing a coding-assistant command line or the local model server on this machine when
// the board asks: a plan for the machine (`planInstall`), each step run as a child process
// under a watchdog, and the children's output turned into short progress lines (`Lines`).
// Nothing downloaded is piped into a shell: the command lines come from npm by their fixed
// package names, the model server from the platform's package manager by its fixed id, and
// where neither can be used the person is told what to do.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka::installers {

struct InstallStep {
    std::string title;  // shown to the person ("Installing Codex")
    std::string program;
    std::vector<std::string> args;
    bool elevated = false;  // needs an administrator's password

    // The title, ": ", the program and the arguments, each after one blank.
    std::string toString() const;
    bool operator==(const InstallStep&) const = default;
};

// A plan with a `person` sentence cannot be carried out here: the sentence says what to do,
// and there are no steps.
struct InstallPlan {
    std::vector<InstallStep> steps;
    std::string person;
    bool operator==(const InstallPlan&) const = default;
};

struct InstallHere {
    std::string os;                  // "windows", "macos" or the system's own name ("linux")
    std::optional<std::string> npm;  // the Node.js package manager, when found
};

class InstallNeedsPerson : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InstallFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Report = std::function<void(const std::string& line)>;

// Turns a child's output into progress lines: bars become "Downloading… N%" in steps of at
// least 5 (and 100 once), lines made only of bar characters are dropped, the rest is passed
// on trimmed.
class Lines {
public:
    explicit Lines(Report report) : _report(std::move(report)) {}
    // Raw bytes; lines end at every carriage return and line feed, and each is read as UTF-8
    // with malformed sequences replaced. Standard error keeps its own unfinished line, so a
    // line cut between two pieces of one stream is never joined to the other stream's.
    void add(std::string_view piece, bool fromError = false);
    // The end of output: unfinished lines are passed on.
    void flush();

private:
    void _one(std::string_view line);

    Report _report;
    std::string _pending;
    std::string _pendingError;
    long _last = -1;
};

InstallHere lookHere();
InstallPlan planInstall(std::string_view tool, const InstallHere& here);

// The watchdog's clock; tests shorten it (the sentences keep saying 15 minutes and 3 hours).
struct InstallLimits {
    std::chrono::milliseconds period{std::chrono::seconds(30)};
    std::chrono::milliseconds silence{std::chrono::minutes(15)};
    std::chrono::milliseconds total{std::chrono::hours(3)};
    std::chrono::milliseconds drain{std::chrono::seconds(5)};
    bool operator==(const InstallLimits&) const = default;
};

// Carries out the plan for `tool` here, reporting as it goes, each step watched with `limits`;
// fails with InstallNeedsPerson or InstallFailed.
boost::asio::awaitable<void> runInstall(std::string tool, Report report, InstallLimits limits = {});

}  // namespace velka::installers
