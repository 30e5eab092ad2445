#pragma once
// Runs a piece of work in a child process traced by the test, and kills the child with
// SIGKILL as it enters its n-th system call that changes files: a crash at an exact point of
// a sequence of file operations, the same point every time the same work runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace velka::testing {

struct KilledRun {
    // The child was killed at the call asked for; false when it ended first.
    bool killed = false;
    // The calls that change files that the child entered (the last one not carried out when
    // killed).
    long calls = 0;
    // The child's exit code when it ended by itself; -1 otherwise.
    int exitCode = -1;
};

namespace detail {

// System calls that change what is on disk: writes, renames, deletions, new folders and
// files opened for writing. Writes to standard output and error count too: they are the
// same in every run of the same work.
inline bool changesFiles(const __ptrace_syscall_info& info) {
    const auto nr = static_cast<long>(info.entry.nr);
    switch (nr) {
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_rename:
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_unlink:
        case SYS_unlinkat:
        case SYS_mkdir:
        case SYS_mkdirat:
        case SYS_rmdir:
        case SYS_truncate:
        case SYS_ftruncate:
        case SYS_fsync:
        case SYS_fdatasync:
        case SYS_link:
        case SYS_linkat:
        case SYS_symlink:
        case SYS_symlinkat:
        case SYS_chmod:
        case SYS_fchmod:
        case SYS_fchmodat:
        case SYS_creat:
            return true;
        case SYS_open: return (info.entry.args[1] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
        case SYS_openat: return (info.entry.args[2] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
        default: return false;
    }
}

}  // namespace detail

// Runs `work` in a child; with `killAt` above 0 the child is killed as it enters that call
// (counting from 1), with 0 it runs to its end. The child exits 0 when `work` returns and 3
// when it throws. Throws std::runtime_error when the child cannot be traced.
inline KilledRun runKilledAt(const std::function<void()>& work, long killAt) {
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot start the child");
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        int code = 0;
        try {
            work();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        throw std::runtime_error("the child could not be traced");
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));

    KilledRun run;
    int pending = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pending)));
        pending = 0;
        if (::waitpid(child, &status, 0) != child) throw std::runtime_error("lost the traced child");
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            return run;
        }
        if (WIFSIGNALED(status)) return run;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A signal for the child itself: hand it on.
            pending = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !detail::changesFiles(info)) continue;
        ++run.calls;
        if (killAt > 0 && run.calls == killAt) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.killed = true;
            return run;
        }
    }
}

}  // namespace velka::testing
