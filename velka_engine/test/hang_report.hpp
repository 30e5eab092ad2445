#pragma once
// A test's own deadline, well inside the runner's limit, that says where the test stands when it
// passes: every thread of the process (what the system says it waits in, the share of a core it
// used in the last second and the calls it is in), each child the process started (and whether
// it ever reached its program), and what the test's probes answer (an engine's event loop, say).
// Then it ends the children that never reached their program, which would otherwise spin on,
// and the test, so a hang fails at once and says where, on a machine with no debugger: it reads
// /proc, asks each thread for its calls with a signal, and names them with addr2line when the
// machine has it (binutils comes with the compiler).

#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace velka::testing {

namespace hang_report_detail {

namespace fs = std::filesystem;

// Where a thread asked for its calls writes them, from its own signal handler.
struct Slot {
    std::atomic<long> tid{0};
    std::atomic<bool> ready{false};
    void* frames[48] = {};
    int count = 0;
};
inline Slot g_slots[256];

inline int callsSignal() { return SIGRTMIN + 6; }

inline void onCallsSignal(int) {
    const long tid = ::syscall(SYS_gettid);
    for (auto& slot : g_slots) {
        if (slot.tid.load(std::memory_order_acquire) != tid) continue;
        slot.count = ::backtrace(slot.frames, 48);
        slot.ready.store(true, std::memory_order_release);
        return;
    }
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string firstLine(const fs::path& path) {
    std::string text = readText(path);
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

// One process's or thread's line of /proc: its name, state, parent and the CPU it has used.
struct Stat {
    std::string name;
    char state = '?';
    long parent = 0;
    long ticks = 0;
};

inline std::optional<Stat> readStat(const fs::path& path) {
    const std::string line = firstLine(path);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    if (rest.size() < 13) return std::nullopt;
    stat.state = rest[0].empty() ? '?' : rest[0][0];
    stat.parent = std::atol(rest[1].c_str());
    stat.ticks = std::atol(rest[11].c_str()) + std::atol(rest[12].c_str());
    return stat;
}

inline std::string stateName(char state) {
    switch (state) {
        case 'R': return "running";
        case 'S': return "sleeping";
        case 'D': return "in an uninterruptible wait";
        case 'Z': return "ended, not yet reaped";
        case 'T': return "stopped";
        default: return std::string("in state ") + state;
    }
}

// "read(19 → pipe:[4242], also held by child 4300)" for the system call a thread waits in,
// from /proc's own words; `holders` names the children that hold each open file too.
inline std::string systemCall(const fs::path& task, const std::map<std::string, std::vector<long>>& holders) {
    const std::string line = firstLine(task / "syscall");
    if (line.empty() || line == "running") return line;
    std::istringstream fields(line);
    long number = -1;
    std::string first;
    fields >> number >> first;
    if (number < 0) return "";
    static const std::map<long, std::string> kNames{
        {SYS_read, "read"},           {SYS_write, "write"},       {SYS_poll, "poll"},
        {SYS_futex, "futex"},         {SYS_epoll_wait, "epoll_wait"}, {SYS_epoll_pwait, "epoll_pwait"},
        {SYS_wait4, "wait4"},         {SYS_nanosleep, "nanosleep"}, {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_select, "select"},       {SYS_ppoll, "ppoll"},       {SYS_recvfrom, "recvfrom"},
        {SYS_accept4, "accept4"},     {SYS_connect, "connect"},   {SYS_sched_yield, "sched_yield"},
    };
    const auto named = kNames.find(number);
    std::string text = named != kNames.end() ? named->second : "system call " + std::to_string(number);
    if (number == SYS_read || number == SYS_write || number == SYS_recvfrom) {
        const long fd = std::strtol(first.c_str(), nullptr, 16);
        std::error_code unreadable;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), unreadable);
        text += "(" + std::to_string(fd);
        if (!unreadable) {
            text += " → " + target.string();
            if (auto held = holders.find(target.string()); held != holders.end())
                for (long child : held->second) text += ", also held by child " + std::to_string(child);
        }
        text += ")";
    }
    return text;
}

// "object+0x1f2 (symbol)" for an address, and the object and offset addr2line is given.
struct Place {
    std::string object;
    std::uintptr_t offset = 0;
    std::string symbol;
};

inline Place placeOf(void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return Place{};
    Place place;
    place.object = info.dli_fname;
    place.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_sname) place.symbol = info.dli_sname;
    return place;
}

// What addr2line says of each offset of one object ("function at file:line"), within a minute;
// empty when it cannot be run.
inline std::map<std::uintptr_t, std::string> namesIn(const std::string& object, const std::vector<std::uintptr_t>& offsets) {
    std::map<std::uintptr_t, std::string> names;
    if (offsets.empty()) return names;
    int out[2];
    if (::pipe(out) != 0) return names;
    std::vector<std::string> words{"addr2line", "-a", "-C", "-f", "-i", "-e", object};
    for (auto offset : offsets) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%zx", static_cast<std::size_t>(offset));
        words.push_back(hex);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    // posix_spawn: its child runs no code of this process between the fork and the program.
    const int failed = ::posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (failed == 0 && std::chrono::steady_clock::now() < until) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) continue;
        char buffer[4096];
        const auto got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (failed == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // "0x…" starts each address's answer: function and place lines, innermost first.
    std::istringstream lines(said);
    std::optional<std::uintptr_t> current;
    std::vector<std::string> parts;
    auto flush = [&] {
        if (!current || parts.empty()) return;
        std::string text;
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (!text.empty()) text += ", inlined in ";
            text += parts[i] + " at " + parts[i + 1];
        }
        names[*current] = text;
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0x", 0) == 0) {
            flush();
            current = static_cast<std::uintptr_t>(std::strtoull(line.c_str(), nullptr, 16));
            parts.clear();
        } else {
            parts.push_back(line);
        }
    }
    flush();
    return names;
}

}  // namespace hang_report_detail

class HangWatch {
public:
    // Watches from now until it goes; reports and ends the test when `deadline` passes first.
    explicit HangWatch(std::chrono::seconds deadline) : _deadline(deadline) {
        // The unwinder is loaded now rather than inside a signal handler.
        void* warm[2];
        ::backtrace(warm, 2);
        struct sigaction action {};
        action.sa_handler = hang_report_detail::onCallsSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(hang_report_detail::callsSignal(), &action, &_before);
        _thread = std::thread([this] { watch(); });
    }

    ~HangWatch() {
        {
            std::lock_guard lock(_mutex);
            _over = true;
        }
        _wake.notify_all();
        _thread.join();
        ::sigaction(hang_report_detail::callsSignal(), &_before, nullptr);
    }

    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // Names a thread in the report ("the holding engine's event loop").
    void name(long tid, std::string what) {
        std::lock_guard lock(_mutex);
        _names[tid] = std::move(what);
    }

    // A line of the report: what `ask` answers within five seconds, asked on a thread of its own.
    void probe(std::string what, std::function<std::string()> ask) {
        std::lock_guard lock(_mutex);
        _probes.emplace_back(std::move(what), std::move(ask));
    }

private:
    void watch() {
        std::unique_lock lock(_mutex);
        if (_wake.wait_for(lock, _deadline, [this] { return _over; })) return;
        auto names = _names;
        auto probes = _probes;
        lock.unlock();
        report(names, probes);
        std::_Exit(1);
    }

    void report(const std::map<long, std::string>& names,
                const std::vector<std::pair<std::string, std::function<std::string()>>>& probes) {
        using namespace hang_report_detail;
        const long self = ::getpid();
        const double perSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::string text = "[hang report] the test did not finish within " + std::to_string(_deadline.count()) +
                           " s; where it stands:\n";

        // The CPU each thread and child used over one second.
        auto children = [self] {
            std::vector<long> found;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/proc", error)) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const auto stat = readStat(entry.path() / "stat");
                if (stat && stat->parent == self) found.push_back(std::atol(name.c_str()));
            }
            return found;
        };
        auto ticksOf = [](const fs::path& stat) { return readStat(stat).value_or(Stat{}).ticks; };
        std::map<std::string, long> before;
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/self/task", error)) before[task.path()] = ticksOf(task.path() / "stat");
        for (long child : children()) {
            const fs::path path = "/proc/" + std::to_string(child);
            before[path] = ticksOf(path / "stat");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto share = [&](const fs::path& path) {
            const auto was = before.find(path);
            if (was == before.end()) return std::string("an unknown share of a core");
            const long used = ticksOf(path / "stat") - was->second;
            return std::to_string(static_cast<int>(100.0 * static_cast<double>(used) / perSecond)) + "% of a core";
        };

        // Each thread's calls, asked of it by a signal.
        std::vector<long> tids;
        for (const auto& task : fs::directory_iterator("/proc/self/task", error))
            tids.push_back(std::atol(task.path().filename().c_str()));
        const long watcher = ::syscall(SYS_gettid);
        std::map<long, std::vector<void*>> calls;
        for (std::size_t i = 0; i < tids.size() && i < std::size(g_slots); ++i) {
            if (tids[i] == watcher) continue;
            Slot& slot = g_slots[i];
            slot.tid.store(tids[i], std::memory_order_release);
            ::syscall(SYS_tgkill, self, tids[i], callsSignal());
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (std::size_t i = 0; i < tids.size() && i < std::size(g_slots); ++i) {
            Slot& slot = g_slots[i];
            if (!slot.ready.load(std::memory_order_acquire)) continue;
            calls[tids[i]] = std::vector<void*>(slot.frames, slot.frames + slot.count);
        }

        // The calls' names, object by object.
        std::map<std::string, std::vector<std::uintptr_t>> offsets;
        for (const auto& [tid, frames] : calls)
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // A return address lies after its call: one byte back names the call's line.
                const Place place = placeOf(static_cast<char*>(frames[i]) - (i == 0 ? 0 : 1));
                if (!place.object.empty()) offsets[place.object].push_back(place.offset);
            }
        std::map<std::string, std::map<std::uintptr_t, std::string>> named;
        for (const auto& [object, list] : offsets) named[object] = namesIn(object, list);

        // The files each child holds open, to name who holds the other end of a pipe.
        std::map<std::string, std::vector<long>> holders;
        for (long child : children())
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
                std::error_code unreadable;
                const auto target = fs::read_symlink(fd.path(), unreadable);
                if (unreadable || target.string().rfind("pipe:", 0) != 0) continue;
                auto& held = holders[target.string()];
                if (held.empty() || held.back() != child) held.push_back(child);
            }

        for (long tid : tids) {
            const fs::path task = "/proc/self/task/" + std::to_string(tid);
            const auto stat = readStat(task / "stat");
            text += "thread " + std::to_string(tid) + " \"" + (stat ? stat->name : std::string("?")) + "\"";
            if (auto found = names.find(tid); found != names.end()) text += " (" + found->second + ")";
            if (tid == watcher) text += " (this report)";
            text += ": " + stateName(stat ? stat->state : '?');
            const std::string waits = firstLine(task / "wchan");
            if (!waits.empty() && waits != "0") text += " in " + waits;
            if (const std::string call = systemCall(task, holders); !call.empty()) text += ", " + call;
            text += ", " + share(task) + " in the last second\n";
            if (tid == watcher) continue;
            const auto found = calls.find(tid);
            if (found == calls.end()) {
                // The race checker holds a signal back from a thread inside some calls (a read, a
                // lock's wait) until the call returns; a thread running its own code without
                // making calls does not take one either.
                text += "    (no answer for its calls within 3 s)\n";
                continue;
            }
            std::vector<std::string> frames;
            for (std::size_t i = 0; i < found->second.size(); ++i) {
                const Place place = placeOf(static_cast<char*>(found->second[i]) - (i == 0 ? 0 : 1));
                std::string where = place.object.empty() ? std::string("?") : fs::path(place.object).filename().string();
                char offset[32];
                std::snprintf(offset, sizeof offset, "+0x%zx", static_cast<std::size_t>(place.offset));
                where += offset;
                const auto& inObject = named[place.object];
                if (auto name = inObject.find(place.offset); name != inObject.end() && name->second.rfind("??", 0) != 0)
                    where = name->second;
                else if (!place.symbol.empty())
                    where += " " + place.symbol;
                frames.push_back(where);
            }
            // The calls that took the signal come after the handler and the signal's delivery.
            std::size_t first = 0;
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (frames[i].find("onCallsSignal") != std::string::npos) first = i + 1;
            for (const char* delivery : {"CallUserSignalHandler", "sighandler", "sigaction", "restore_rt"})
                while (first < frames.size() && frames[first].find(delivery) != std::string::npos) ++first;
            for (std::size_t i = first; i < frames.size(); ++i)
                text += "    #" + std::to_string(i - first) + " " + frames[i] + "\n";
        }

        // The children: one still a copy of this process never reached its program.
        std::vector<long> copies;
        const auto self_exe = fs::read_symlink("/proc/self/exe", error);
        for (long child : children()) {
            const fs::path path = "/proc/" + std::to_string(child);
            const auto stat = readStat(path / "stat");
            std::error_code unreadable;
            const bool copy = fs::read_symlink(path / "exe", unreadable) == self_exe && !unreadable;
            text += "child " + std::to_string(child) + " \"" + (stat ? stat->name : std::string("?")) + "\": " +
                    stateName(stat ? stat->state : '?') + ", " + share(path) + " in the last second";
            if (copy) {
                copies.push_back(child);
                text += "; still a copy of this process: it never reached the program it was started for";
            } else {
                std::string line = readText(path / "cmdline");
                for (auto& c : line)
                    if (c == '\0') c = ' ';
                text += ": " + line;
            }
            text += "\n";
        }

        // What the test's probes answer.
        for (const auto& [what, ask] : probes) {
            auto answer = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
            std::thread([answer, ask] {
                std::string said;
                try {
                    said = ask();
                } catch (const std::exception& failure) {
                    said = std::string("failed: ") + failure.what();
                }
                std::lock_guard lock(answer->first);
                answer->second = std::move(said);
            }).detach();
            std::optional<std::string> said;
            for (int i = 0; i < 100 && !said; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::lock_guard lock(answer->first);
                said = answer->second;
            }
            text += what + ": " + (said ? *said : std::string("no answer within five seconds")) + "\n";
        }

        for (long copy : copies) ::kill(static_cast<pid_t>(copy), SIGKILL);
        text += "[hang report] ended " + std::to_string(copies.size()) +
                " children that never reached their program, and the test.\n";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    std::chrono::seconds _deadline;
    struct sigaction _before {};
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _over = false;
    std::map<long, std::string> _names;
    std::vector<std::pair<std::string, std::function<std::string()>>> _probes;
    std::thread _thread;
};

}  // namespace velka::testing
