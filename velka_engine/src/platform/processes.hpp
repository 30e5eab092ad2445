#pragma once
// Other programs seen from outside: finding this account's processes by an argument of their
// command line, stopping a process with everything it started, and starting a program that
// outlives this one. The controlled browser is found, stopped and started through these.

#include "platform/platform.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace velka::platform {

// Ids of this account's processes whose command line holds `argument` as one whole argument,
// in rising order. A command line that merely contains it inside a longer argument does not
// count, so a program started for another folder whose path begins with ours is never taken
// for ours. Empty when the process list cannot be read.
std::vector<int> processesWithArgument(const std::string& argument);

// The process and every process below it (by parent links), the process itself first.
// Empty when it is not running.
std::vector<int> processTree(int pid);

// Ids of this account's processes whose environment, as they were started with it, sets the
// variable `name` to a value beginning with `prefix`, in rising order. Empty when the process
// list cannot be read.
std::vector<int> processesWithVariable(const std::string& name, const std::string& prefix);

// Kills the process, everything below it and its whole process group (unless that group is
// this process's own) with SIGKILL; whatever is gone already is passed over.
void killWithGroup(int pid);

enum class StopSignal { Gentle, Forced };

// Asks the process and everything below it to end: SIGTERM when gentle, SIGKILL when forced.
// Processes that are gone or refuse are passed over.
void signalProcessTree(int pid, StopSignal signal);

// The program could not be started; the sentence names it and the reason.
class DetachedStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts `program` (looked up in the PATH of `environment` when it has no "/") with
// `arguments` and exactly `environment`, in a session of its own, its standard streams on
// the null device, and not as a child of this process: it is nobody's to wait for and goes
// on after this process ends. Gives its process id; fails with DetachedStartError.
int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const Environment& environment);

}  // namespace velka::platform
