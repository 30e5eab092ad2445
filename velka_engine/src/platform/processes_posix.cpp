#include "platform/processes.hpp"

#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace velka::platform {

namespace fs = std::filesystem;

namespace {

std::optional<int> pidOf(const std::string& name) {
    if (name.empty() || name.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional<int>(value) : std::nullopt;
}

// Every running process id listed in /proc.
std::vector<int> allProcesses() {
    std::vector<int> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        if (auto pid = pidOf(it->path().filename().string())) out.push_back(*pid);
    }
    return out;
}

// A file of /proc read whole; what was read so far when the process goes away meanwhile
// (a read then fails with ESRCH, which a stream would raise as an exception).
std::string readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return out;
}

// The parent of a process from its stat line (the field after the state, which follows the
// last ")" so a name holding ")" cannot mislead); none when it is gone or a zombie that
// nobody reaped.
std::optional<int> parentOf(int pid) {
    const std::string line = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) return std::nullopt;
    if (line[close + 2] == 'Z') return std::nullopt;
    const auto start = line.find(' ', close + 3);
    if (start == std::string::npos) return std::nullopt;
    int parent = 0;
    for (auto i = start + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) parent = parent * 10 + (line[i] - '0');
    return parent;
}

// This account's processes of which one NUL-separated field of a /proc file ("cmdline",
// "environ") matches; in order of their ids.
template <typename Match>
std::vector<int> ownProcessesWithField(const char* file, Match matches) {
    std::vector<int> out;
    const uid_t me = ::getuid();
    for (int pid : allProcesses()) {
        const std::string folder = "/proc/" + std::to_string(pid);
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != me) continue;
        const std::string fields = readWhole(folder + "/" + file);
        for (std::size_t start = 0; start < fields.size();) {
            auto end = fields.find('\0', start);
            if (end == std::string::npos) end = fields.size();
            if (matches(std::string_view(fields).substr(start, end - start))) {
                out.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<int> processesWithArgument(const std::string& argument) {
    if (argument.empty()) return {};
    return ownProcessesWithField("cmdline", [&](std::string_view field) { return field == argument; });
}

std::vector<int> processesWithVariable(const std::string& name, const std::string& prefix) {
    if (name.empty()) return {};
    const std::string wanted = name + "=" + prefix;
    return ownProcessesWithField("environ", [&](std::string_view field) { return field.starts_with(wanted); });
}

void killWithGroup(int pid) {
    if (pid <= 0 || pid == ::getpid()) return;
    const pid_t group = ::getpgid(pid);
    signalProcessTree(pid, StopSignal::Forced);
    if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
}

std::vector<int> processTree(int pid) {
    if (pid <= 0 || !parentOf(pid)) return {};
    std::multimap<int, int> children;
    for (int other : allProcesses()) {
        if (auto parent = parentOf(other)) children.emplace(*parent, other);
    }
    std::vector<int> out{pid};
    std::set<int> seen{pid};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [from, to] = children.equal_range(out[i]);
        for (auto it = from; it != to; ++it) {
            if (seen.insert(it->second).second) out.push_back(it->second);
        }
    }
    return out;
}

void signalProcessTree(int pid, StopSignal signal) {
    const int number = signal == StopSignal::Gentle ? SIGTERM : SIGKILL;
    // Children first is no safer: a parent that dies first leaves them to be found by their
    // own argument later. The whole tree is read before anything is signalled.
    for (int member : processTree(pid)) ::kill(member, number);
}

int startDetached(const std::string& program, const std::vector<std::string>& arguments,
                  const Environment& environment) {
    const auto found = findProgram(program, environment);
    if (!found) throw DetachedStartError("could not start " + program + ": it was not found");

    // Everything the new process needs is made before the fork: between fork and exec only
    // calls that are safe there are made.
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(found->c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The go-between reports the program's id, then the program reports a failed exec; a
    // successful exec closes the pipe without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw DetachedStartError("could not start " + program + ": " + std::strerror(errno));
    const pid_t between = ::fork();
    if (between < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw DetachedStartError("could not start " + program + ": " + std::strerror(error));
    }
    if (between == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        const int id = grandchild;
        [[maybe_unused]] auto written = ::write(report[1], &id, sizeof id);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
    auto readInt = [&](int& value) {
        ssize_t got = 0;
        char* at = reinterpret_cast<char*>(&value);
        while (got < static_cast<ssize_t>(sizeof value)) {
            const ssize_t n = ::read(report[0], at + got, sizeof value - static_cast<std::size_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += n;
        }
        return true;
    };
    int pid = -1;
    const bool gotPid = readInt(pid);
    int execError = 0;
    const bool failed = gotPid && readInt(execError);
    ::close(report[0]);
    if (!gotPid || pid <= 0) throw DetachedStartError("could not start " + program + ": the system refused a new process");
    if (failed) throw DetachedStartError("could not start " + program + ": " + std::strerror(execError));
    return pid;
}

}  // namespace velka::platform
