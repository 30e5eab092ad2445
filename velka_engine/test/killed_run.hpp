#pragma once
// Runs a piece of work in a child process traced by the test, and kills the child with
// SIGKILL as it enters its n-th system call that changes files: a crash at an exact point of
// a sequence of file operations, the same point every time the same work runs.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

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

// The filter that stops the child, before the kernel carries it out, at each system call that
// changes what is on disk: writes, renames, deletions, new folders and files opened for
// writing. Writes to standard output and error count too: they are the same in every run of
// the same work. Only those calls reach the tracer, so a busy machine's slow
// switches between tracer and child are paid a few thousand times per run, not once for every
// call the child makes.
inline std::vector<sock_filter> fileChangeFilter() {
    std::vector<sock_filter> program;
    auto load = [&](std::uint32_t offset) { program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
    const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_filter trace = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    load(offsetof(seccomp_data, arch));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back(allow);
    load(offsetof(seccomp_data, nr));
    for (long nr : {SYS_write,   SYS_pwrite64, SYS_writev,    SYS_pwritev,   SYS_rename,    SYS_renameat,
                    SYS_renameat2, SYS_unlink, SYS_unlinkat,  SYS_mkdir,     SYS_mkdirat,   SYS_rmdir,
                    SYS_truncate, SYS_ftruncate, SYS_fsync,   SYS_fdatasync, SYS_link,      SYS_linkat,
                    SYS_symlink,  SYS_symlinkat, SYS_chmod,   SYS_fchmod,    SYS_fchmodat,  SYS_creat}) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        program.push_back(trace);
    }
    // open and openat count only with a flag that writes; the flags' low word is enough.
    const std::uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    for (auto [nr, flags] : {std::pair{SYS_open, 1}, std::pair{SYS_openat, 2}}) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4));
        load(offsetof(seccomp_data, args) + 8 * flags);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, writing, 0, 1));
        program.push_back(trace);
        program.push_back(allow);
        // The next check needs the call's number again.
        load(offsetof(seccomp_data, nr));
    }
    program.push_back(allow);
    return program;
}

}  // namespace detail

// Runs `work` in a child; with `killAt` above 0 the child is killed as it enters that call
// (counting from 1, over all its threads), with 0 it runs to its end. The child exits 0 when
// `work` returns and 3 when it throws. Throws std::runtime_error when the child cannot be traced.
inline KilledRun runKilledAt(const std::function<void()>& work, long killAt) {
    const std::vector<sock_filter> program = detail::fileChangeFilter();
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot start the child");
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
            ::_exit(4);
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
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));

    KilledRun run;
    std::set<pid_t> known{child};
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    for (;;) {
        const pid_t stopped = ::waitpid(-1, &status, __WALL);
        if (stopped < 0) throw std::runtime_error("lost the traced child");
        if (stopped == child && WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            return run;
        }
        if (stopped == child && WIFSIGNALED(status)) return run;
        if (!WIFSTOPPED(status)) continue;  // one of its threads ended
        long deliver = 0;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_SECCOMP) {
            ++run.calls;
            if (killAt > 0 && run.calls == killAt) {
                ::kill(child, SIGKILL);
                while (::waitpid(child, &status, __WALL) == child && !WIFSIGNALED(status) && !WIFEXITED(status)) {
                }
                run.killed = true;
                return run;
            }
        } else if (event == 0 && !known.count(stopped)) {
            // A new thread's first stop, attached by the clone option: not a signal to hand on.
            known.insert(stopped);
        } else if (event == 0 && WSTOPSIG(status) != SIGTRAP) {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, stopped, nullptr, reinterpret_cast<void*>(deliver));
    }
}

}  // namespace velka::testing
