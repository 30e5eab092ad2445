#pragma once
// Running another program as a child process from the event loop: an argument vector, never
// a shell line; its own process group, so a time limit or a stop ends everything it started;
// output read as it comes and decoded leniently. Nothing here blocks the loop: whether the
// program started, its exit and its output are all awaited as events.

#include "platform/platform.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka::platform {

// The program could not be started (not found, not a program, no such working folder). The
// sentence names the program and the reason.
class ChildStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChildOptions {
    // How long the child may run; when it passes, the child's whole process group is killed.
    std::chrono::milliseconds limit{std::chrono::seconds(60)};
    // After the child ended or was killed, how long its output may still take to end (a
    // grandchild can hold the pipes open); what was read by then is the output.
    std::chrono::milliseconds drain{std::chrono::seconds(2)};
    // The child's whole environment; none gives it this process's (`environment()`).
    std::optional<Environment> environment;
    // The child's working folder; empty keeps this process's.
    std::string workingFolder;
    // Written to standard input, which is then closed; with none it is closed at once, so the
    // child never waits for input (unless `onInput` keeps it open).
    std::optional<std::string> input;
    // For a child spoken to while it runs (a server on its standard streams): without `input`,
    // standard input stays open and this is called once, before `onStarted`, with a writer.
    // The writer queues bytes and sends them in order without blocking the loop; once the
    // child has closed its input or the run has ended, what is written is dropped.
    std::function<void(std::function<void(std::string)> write)> onInput;
    // Bytes kept of each output stream; beyond it the oldest are dropped, so the outcome holds
    // the tail (what messages show).
    std::size_t keep = std::size_t{16} << 20;
    // Each piece of standard output or standard error as it is read, while the child runs.
    // Raw bytes: a UTF-8 sequence may be split between pieces (a line never is).
    std::function<void(std::string_view)> onOutput;
    std::function<void(std::string_view)> onError;
    // Called once the child runs, with its process id and a stop that kills its process group.
    // The stop may be kept and called at any time; once the run has ended it does nothing.
    std::function<void(int pid, std::function<void()> stop)> onStarted;
};

struct ChildOutcome {
    int pid = 0;
    // The exit status, or 128 and the signal's number when a signal ended the child.
    int exitCode = -1;
    // The limit passed and the process group was killed.
    bool timedOut = false;
    // The stop handed to `onStarted` killed it.
    bool stopped = false;
    // The kept tails of standard output and standard error, malformed UTF-8 replaced by U+FFFD.
    std::string out;
    std::string err;
};

// Starts `program` with `arguments` and waits for it under the options' limit. A program
// without "/" is looked up in the PATH of the environment it is given. Fails with
// ChildStartError when it cannot be started; every other ending is an outcome.
boost::asio::awaitable<ChildOutcome> runChild(std::string program, std::vector<std::string> arguments,
                                              ChildOptions options = {});

// The first folder of the "PATH" in `environment` (split at ":", empty parts skipped) that
// holds an executable file named `program`; a program with "/" only when it is one itself.
std::optional<std::string> findProgram(std::string_view program, const Environment& environment);

}  // namespace velka::platform
