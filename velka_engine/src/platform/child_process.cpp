#include "platform/child_process.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
// Boost.Process 1.81 built against std::filesystem leaves out headers it uses.
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>
#include <boost/process/v2.hpp>
// Its header-only form leaves the environment's setup out; it is compiled here, once.
#include <boost/process/v2/impl/environment.ipp>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace velka::platform {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {


// Left out of the race checker's instrumentation: the child's side of a start (see
// `becomeProgram`) must not enter the checker's bookkeeping.
#define VELKA_UNCHECKED __attribute__((no_sanitize("thread"), noinline))

// What a child needs from its fork to its program, all made before the fork.
struct Launch {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* folder = nullptr;
    // The child's ends of standard input, output and error.
    int in = -1;
    int out = -1;
    int err = -1;
    // Where the child writes the error number of a start that failed; its exec closes it.
    int report = -1;
    pid_t parent = 0;
};

// The child's side of a start, from the fork to the program. The child is a copy of a process
// with many threads, of which only this one goes on: a lock another thread held at the fork
// stays held in the copy for ever (the allocator's, or the race checker's, on which the copy
// then spins a whole core without end). So the child makes system calls and nothing else: no
// allocation, no lock, no library call the race checker watches. It puts itself at the head of
// a process group of its own before it runs the program, so killing the group reaches whatever
// it starts in turn, and has itself killed when this engine dies, even by a signal it cannot
// catch, so no child runs on with the secrets it was given.
[[noreturn]] VELKA_UNCHECKED void becomeProgram(const Launch& launch) {
    int error = 0;
    if (::syscall(SYS_dup3, launch.in, STDIN_FILENO, 0) < 0 || ::syscall(SYS_dup3, launch.out, STDOUT_FILENO, 0) < 0 ||
        ::syscall(SYS_dup3, launch.err, STDERR_FILENO, 0) < 0 || ::syscall(SYS_chdir, launch.folder) < 0 ||
        ::syscall(SYS_setpgid, 0, 0) < 0 || ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) < 0) {
        error = errno;
    } else if (::syscall(SYS_getppid) != launch.parent) {
        // The engine died before the signal was asked for.
        ::syscall(SYS_exit_group, 127);
    } else {
        // Nothing of this process but the three streams goes on into the program (the report
        // stays open until the exec itself).
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
            ::syscall(SYS_close_range, 3U, static_cast<unsigned>(launch.report - 1), 0U);
            ::syscall(SYS_close_range, static_cast<unsigned>(launch.report + 1), ~0U, 0U);
        }
        ::syscall(SYS_execve, launch.program, launch.argv, launch.envp);
        error = errno;
    }
    ::syscall(SYS_write, launch.report, &error, sizeof error);
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Forks; the child becomes the program and never comes back. The child's id, or -1.
VELKA_UNCHECKED pid_t forkInto(const Launch& launch) {
    const pid_t pid = ::fork();
    if (pid == 0) becomeProgram(launch);
    return pid;
}

// A descriptor this side holds until it hands it on; closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }
    void close() {
        if (_fd >= 0) ::close(std::exchange(_fd, -1));
    }

private:
    int _fd;
};

std::system_error systemError(int error) { return std::system_error(error, std::generic_category()); }

// A pipe whose ends close on exec and are numbered above the standard streams, which the
// child moves its own ends onto.
std::pair<Descriptor, Descriptor> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw systemError(errno);
    std::pair<Descriptor, Descriptor> pipe{Descriptor(ends[0]), Descriptor(ends[1])};
    for (Descriptor* end : {&pipe.first, &pipe.second}) {
        if (end->get() > STDERR_FILENO) continue;
        const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw systemError(errno);
        *end = Descriptor(moved);
    }
    return pipe;
}

// A started child: its id and the read end of its start's report.
struct Started {
    int pid = 0;
    Descriptor report;
};

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What one run shares with its readers and with the stop handed out: it outlives the run
// when a reader or a kept stop is still around.
struct Run {
    explicit Run(asio::any_io_executor executor) : out(executor), err(executor), in(executor), drained(executor) {}

    asio::readable_pipe out;
    asio::readable_pipe err;
    asio::writable_pipe in;
    // Cancelled when both streams have ended.
    asio::steady_timer drained;
    int openStreams = 2;
    int pid = 0;
    // The child was reaped: its process group may be gone and its id reused.
    bool reaped = false;
    // The run has given its outcome; late reads are dropped.
    bool finished = false;
    bool stopped = false;
    std::string outBytes;
    std::string errBytes;
    // Bytes waiting for standard input, for a child spoken to while it runs.
    std::deque<std::string> toWrite;
    bool writing = false;
    bool inputGone = false;

    void killGroup() {
        if (pid > 0 && !reaped) ::kill(-pid, SIGKILL);
    }
};

// Starts `program` as a child with its streams on the run's pipes. Everything the child needs
// is made here, before the fork. Fails with the system's error when no child could be made.
Started startChild(Run& run, const std::string& program, const std::vector<std::string>& arguments,
                   std::vector<std::string> environmentLines, const std::string& folder) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& line : environmentLines) envp.push_back(line.data());
    envp.push_back(nullptr);

    auto [inRead, inWrite] = makePipe();
    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();
    auto [reportRead, reportWrite] = makePipe();
    const Launch launch{.program = program.c_str(),
                        .argv = argv.data(),
                        .envp = envp.data(),
                        .folder = folder.c_str(),
                        .in = inRead.get(),
                        .out = outWrite.get(),
                        .err = errWrite.get(),
                        .report = reportWrite.get(),
                        .parent = ::getpid()};
    const pid_t pid = forkInto(launch);
    if (pid < 0) throw systemError(errno);
    // The child's ends close here as they go; this side keeps its own.
    run.in.assign(inWrite.release());
    run.out.assign(outRead.release());
    run.err.assign(errRead.release());
    return Started{.pid = pid, .report = std::move(reportRead)};
}

void keepTail(std::string& kept, std::string_view piece, std::size_t keep) {
    kept.append(piece);
    if (kept.size() > keep) kept.erase(0, kept.size() - keep);
}

// Reads one stream to its end, keeping its tail and handing each piece on.
asio::awaitable<void> readStream(std::shared_ptr<Run> run, bool isOut, std::size_t keep,
                                 std::function<void(std::string_view)> onPiece) {
    auto& pipe = isOut ? run->out : run->err;
    auto& kept = isOut ? run->outBytes : run->errBytes;
    char buffer[16384];
    for (;;) {
        auto [error, count] = co_await pipe.async_read_some(asio::buffer(buffer), kTuple);
        if (run->finished) co_return;
        if (count > 0) {
            std::string_view piece(buffer, count);
            keepTail(kept, piece, keep);
            if (onPiece) onPiece(piece);
        }
        if (error) break;
    }
    if (--run->openStreams == 0) run->drained.cancel();
}

// Writes the input and closes standard input; a child that does not read it is no failure.
asio::awaitable<void> writeInput(std::shared_ptr<Run> run, std::string input) {
    co_await asio::async_write(run->in, asio::buffer(input), kTuple);
    boost::system::error_code ignored;
    run->in.close(ignored);
}

// Sends what waits for standard input, one piece after another; a refused write (the child
// closed its input or is gone) drops the rest and everything written later.
asio::awaitable<void> writeQueued(std::shared_ptr<Run> run) {
    while (!run->toWrite.empty() && !run->inputGone && !run->finished) {
        std::string piece = std::move(run->toWrite.front());
        run->toWrite.pop_front();
        auto [error, written] = co_await asio::async_write(run->in, asio::buffer(piece), kTuple);
        if (error) {
            run->inputGone = true;
            run->toWrite.clear();
        }
    }
    run->writing = false;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> environmentLines(const Environment& environment) {
    std::vector<std::string> lines;
    lines.reserve(environment.size());
    for (const auto& [name, value] : environment) lines.push_back(name + "=" + value);
    return lines;
}

void reportEscaped(std::exception_ptr failure) {
    if (failure) warn("[child] " + failureText(failure));
}

// Kills the group when the run ends before the child was reaped (the waiting coroutine
// destroyed with its loop), so no child outlives the run that owned it.
struct KillUnreaped {
    Run* run;
    ~KillUnreaped() {
        if (!run->reaped) run->killGroup();
    }
};

// A child that closes its input early must give this process an error to ignore, not the
// signal that ends it.
void ignoreBrokenPipes() {
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view program, const Environment& environment) {
    const std::string name(program);
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    const auto path = environment.find("PATH");
    if (path == environment.end()) return std::nullopt;
    const std::string& folders = path->second;
    std::size_t start = 0;
    for (;;) {
        const auto colon = folders.find(':', start);
        const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

asio::awaitable<ChildOutcome> runChild(std::string program, std::vector<std::string> arguments, ChildOptions options) {
    auto executor = co_await asio::this_coro::executor;
    const Environment environment = options.environment ? *options.environment : platform::environment();
    const auto found = findProgram(program, environment);
    if (!found) throw ChildStartError("could not start " + program + ": it was not found");

    std::string folder = options.workingFolder;
    if (folder.empty()) {
        std::error_code ignored;
        folder = std::filesystem::current_path(ignored).string();
    }
    std::error_code folderError;
    if (!std::filesystem::is_directory(folder, folderError))
        throw ChildStartError("could not start " + program + ": the folder " + folder + " does not exist");

    ignoreBrokenPipes();
    auto run = std::make_shared<Run>(executor);
    Started started;
    try {
        started = startChild(*run, *found, arguments, environmentLines(environment), folder);
    } catch (const std::exception& failure) {
        throw ChildStartError("could not start " + program + ": " + failure.what());
    }
    run->pid = started.pid;
    std::optional<bp::process> child;
    KillUnreaped guard{run.get()};
    // The child makes its group itself before it runs the program; saying so here as well
    // closes the moment in which a kill could miss it (refused once it has run the program,
    // which it did only after making the group).
    ::setpgid(run->pid, run->pid);
    try {
        child.emplace(executor, started.pid);
    } catch (const std::exception& failure) {
        throw ChildStartError("could not start " + program + ": " + failure.what());
    }

    // The streams are read once the run is told it started, so its first output never reaches
    // a caller that has not yet been handed the stop.
    bool reading = false;
    auto startReading = [&] {
        if (std::exchange(reading, true)) return;
        asio::co_spawn(executor, readStream(run, true, options.keep, options.onOutput), reportEscaped);
        asio::co_spawn(executor, readStream(run, false, options.keep, options.onError), reportEscaped);
    };

    ChildOutcome outcome;
    outcome.pid = run->pid;
    asio::steady_timer limit(executor, options.limit);

    // The program runs once the start's report closes without a word; a start that failed
    // writes why. Awaited like any other event, under the run's limit: the loop never waits
    // for a child to reach its program.
    asio::readable_pipe report(executor, started.report.release());
    int startError = 0;
    auto reported = co_await (asio::async_read(report, asio::buffer(&startError, sizeof startError), kTuple) ||
                              limit.async_wait(kTuple));
    boost::system::error_code ignored;
    report.close(ignored);
    if (reported.index() == 0 && std::get<1>(std::get<0>(reported)) == sizeof startError) {
        startReading();
        co_await child->async_wait(kTuple);
        run->reaped = true;
        run->finished = true;
        throw ChildStartError("could not start " + program + ": " + std::strerror(startError));
    }

    bool waited = true;
    if (reported.index() == 1) {
        startReading();
        outcome.timedOut = true;
        run->killGroup();
        auto [error, code] = co_await child->async_wait(kTuple);
        waited = !error;
    } else {
        if (options.input) {
            asio::co_spawn(executor, writeInput(run, std::move(*options.input)), reportEscaped);
        } else if (options.onInput) {
            std::weak_ptr<Run> weak = run;
            options.onInput([weak, executor](std::string bytes) {
                auto live = weak.lock();
                if (!live || live->finished || live->inputGone || bytes.empty()) return;
                live->toWrite.push_back(std::move(bytes));
                if (live->writing) return;
                live->writing = true;
                asio::co_spawn(executor, writeQueued(live), reportEscaped);
            });
        } else {
            run->in.close(ignored);
        }
        if (options.onStarted) {
            std::weak_ptr<Run> weak = run;
            options.onStarted(run->pid, [weak] {
                auto live = weak.lock();
                if (!live || live->reaped) return;
                live->stopped = true;
                live->killGroup();
            });
        }
        startReading();

        auto first = co_await (child->async_wait(kTuple) || limit.async_wait(kTuple));
        if (first.index() == 0) {
            waited = !std::get<0>(std::get<0>(first));
        } else {
            outcome.timedOut = true;
            run->killGroup();
            auto [error, code] = co_await child->async_wait(kTuple);
            waited = !error;
        }
    }
    run->reaped = true;
    // The wait's own code folds a signal into a plain number; the status tells them apart.
    outcome.exitCode = waited ? exitCodeOf(child->native_exit_code()) : -1;
    outcome.stopped = run->stopped && !outcome.timedOut;

    if (run->openStreams > 0) {
        run->drained.expires_after(options.drain);
        co_await run->drained.async_wait(kTuple);
    }
    run->finished = true;
    run->out.close(ignored);
    run->err.close(ignored);
    run->in.close(ignored);

    outcome.out = lenientUtf8(run->outBytes);
    outcome.err = lenientUtf8(run->errBytes);
    co_return outcome;
}

}  // namespace velka::platform
