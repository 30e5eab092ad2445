#include "platform/child_process.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>

namespace velka::platform {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using namespace asio::experimental::awaitable_operators;

namespace {


// Puts the child at the head of a process group of its own, before it runs the program, so
// killing the group reaches whatever it starts in turn; and has it killed when this engine
// dies, even by a signal it cannot catch, so no child runs on with the secrets it was given.
struct OwnProcessGroup {
    pid_t parent = ::getpid();

    template <typename Launcher>
    bp::error_code on_exec_setup(Launcher&, const std::filesystem::path&, const char* const*) {
        if (::setpgid(0, 0) != 0) return bp::error_code(errno, boost::system::system_category());
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return bp::error_code(errno, boost::system::system_category());
        // The engine may have died before the signal was asked for.
        if (::getppid() != parent) ::_exit(127);
        return {};
    }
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
    const auto lines = environmentLines(environment);
    std::optional<bp::process> child;
    try {
        child.emplace(executor, std::filesystem::path(*found), arguments, bp::process_stdio{run->in, run->out, run->err},
                      bp::process_environment(lines), bp::process_start_dir(folder), OwnProcessGroup{});
    } catch (const std::exception& failure) {
        throw ChildStartError("could not start " + program + ": " + failure.what());
    }
    run->pid = child->id();
    KillUnreaped guard{run.get()};
    // The child makes its group itself before it runs the program; saying so here as well
    // closes the moment in which a kill could miss it (refused once it has run the program,
    // which it did only after making the group).
    ::setpgid(run->pid, run->pid);

    asio::co_spawn(executor, readStream(run, true, options.keep, options.onOutput), reportEscaped);
    asio::co_spawn(executor, readStream(run, false, options.keep, options.onError), reportEscaped);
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
        boost::system::error_code ignored;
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

    ChildOutcome outcome;
    outcome.pid = run->pid;

    asio::steady_timer limit(executor, options.limit);
    auto first = co_await (child->async_wait(kTuple) || limit.async_wait(kTuple));
    bool waited = true;
    if (first.index() == 0) {
        waited = !std::get<0>(std::get<0>(first));
    } else {
        outcome.timedOut = true;
        run->killGroup();
        auto [error, code] = co_await child->async_wait(kTuple);
        waited = !error;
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
    boost::system::error_code ignored;
    run->out.close(ignored);
    run->err.close(ignored);
    run->in.close(ignored);

    outcome.out = lenientUtf8(run->outBytes);
    outcome.err = lenientUtf8(run->errBytes);
    co_return outcome;
}

}  // namespace velka::platform
