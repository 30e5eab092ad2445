#include "platform/platform.hpp"

#include "platform/engine_state.hpp"
#include "platform/freed_memory.hpp"

#include "base/redact.hpp"
#include "base/text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace velka::platform {

namespace {

// How the calling engine sees its machine; none outside every engine (a test's own helpers
// read the process's real one). Looked up because the environment is read from every layer and
// from the writer's threads, which enter the engine with nothing else to carry, and each engine
// in a process may see its own (several engines in one process each have their own machine id).
const MachineView* engineMachine() { return EngineState::present() ? &EngineState::current().machine() : nullptr; }

}  // namespace

Environment processEnvironment() {
    Environment out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

Environment environment() {
    // The view is fixed for the engine's life: no lock is needed to read it.
    const MachineView* machine = engineMachine();
    return machine && machine->environment ? machine->environment() : processEnvironment();
}

std::optional<std::string> env(std::string_view name) {
    const MachineView* machine = engineMachine();
    const auto* source = machine && machine->environment ? &machine->environment : nullptr;
    // One variable is read without copying the whole environment: the run loop asks for the
    // machine's id once per task it looks at.
    if (!source) {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }
    auto all = (*source)();
    auto it = all.find(std::string(name));
    if (it == all.end()) return std::nullopt;
    return it->second;
}

EnvironmentReader environmentReader() {
    return [](const char* name) { return env(name); };
}

bool fillWithSystemRandom(void* bytes, std::size_t size) {
    // getentropy gives at most 256 bytes a call.
    auto* at = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        const std::size_t part = std::min<std::size_t>(size, 256);
        if (::getentropy(at, part) != 0) return false;
        at += part;
        size -= part;
    }
    return true;
}

int processId() { return static_cast<int>(::getpid()); }

void nameThisThread(std::string_view name) {
    char kept[16] = {};
    name.copy(kept, sizeof kept - 1);
    ::pthread_setname_np(::pthread_self(), kept);
}

bool isProcessAlive(int pid) {
    if (pid <= 0) return false;
    // Only "no such process" proves it gone; any other refusal leaves it counted as alive.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie still answers kill(); its state letter in /proc says it is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (stat && std::getline(stat, line)) {
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
    }
    return true;
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    return buf;
}

std::string executablePath() {
    char buf[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return "";
    return std::string(buf, static_cast<std::size_t>(n));
}

namespace {

std::vector<std::string> realIpv4Interfaces() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        std::uint32_t host = ntohl(in->sin_addr.s_addr);
        if ((host >> 24) == 127) continue;              // loopback
        if ((host >> 16) == ((169u << 8) | 254u)) continue;  // link-local
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

std::vector<std::string> ipv4Interfaces() {
    const MachineView* machine = engineMachine();
    return machine && machine->interfaces ? machine->interfaces() : realIpv4Interfaces();
}

const Clock& machineClock() {
    const MachineView* machine = engineMachine();
    return machine && machine->clock ? *machine->clock : systemClock();
}

std::int64_t machineNowMs() { return toMillis(machineClock().now()); }

std::FILE* createPrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::FILE* openOwnFileForAppend(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat status {};
    // One made earlier with the usual rights (by an older version) is narrowed as it is reused.
    if (::fstat(fd, &status) == 0 && (status.st_mode & 077) != 0) (void)::fchmod(fd, status.st_mode & 0600);
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

int makeNewOwnFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

int makeOwnFolders(const std::string& path) {
    if (path.empty()) return ENOENT;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    const auto folder = std::filesystem::path(path).lexically_normal();
    const auto parent = folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path();
    if (!parent.empty() && parent != folder) {
        if (const int error = makeOwnFolders(parent.string()); error != 0) return error;
    }
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    const int error = errno;
    // Another maker may have been quicker; a folder there is all that was asked for.
    if (error == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return 0;
    return error;
}

std::FILE* openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        const int error = known ? 0 : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

void forgetVariables(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    std::vector<std::string> gone;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view line = *entry;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string name(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        bool holds = std::find(names.begin(), names.end(), name) != names.end();
        for (const auto& secret : values)
            if (utf16Length(secret) >= kShortestHidden && value.find(secret) != std::string_view::npos) holds = true;
        if (holds) gone.push_back(name);
    }
    for (const auto& name : gone) ::unsetenv(name.c_str());
}

OwnFolder makeOwnFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) throw std::runtime_error("cannot use the folder " + path + ": " + std::strerror(errno));
        std::error_code ec;
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (::mkdir(path.c_str(), 0700) != 0)
            throw std::runtime_error("cannot make the folder " + path + ": " + std::strerror(errno));
        return OwnFolder::made;
    }
    if (S_ISLNK(info.st_mode))
        throw std::runtime_error("refusing to use " + path + ": it is a link, which another account may have made");
    if (!S_ISDIR(info.st_mode)) throw std::runtime_error("refusing to use " + path + ": it is not a folder");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("refusing to use " + path + ": it belongs to another account");
    if ((info.st_mode & 077) == 0) return OwnFolder::kept;
    if (::chmod(path.c_str(), info.st_mode & 0700) != 0)
        throw std::runtime_error("cannot close " + path + " to other accounts: " + std::strerror(errno));
    return OwnFolder::narrowed;
}

bool closeToOthers(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return false;
    if (::chmod(path.c_str(), info.st_mode & 0700) != 0)
        throw std::runtime_error("cannot close " + path + " to other accounts: " + std::strerror(errno));
    return true;
}

std::optional<std::string> makePrivateTempFolder(std::string_view prefix) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        errno = ec.value();
        return std::nullopt;
    }
    // mkdtemp makes the folder with mode 0700 under a name no other process can have claimed.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return pattern;
}

bool syncFile(std::FILE* file) {
    int fd = ::fileno(file);
    if (fd < 0) return false;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system without sync support (a pipe, some virtual ones) has nothing to push.
        return errno == EINVAL;
    }
    return true;
}

int writeNewFile(const std::string& path, std::string_view bytes, NewFile kind) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (kind == NewFile::ownerOnly ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, kind == NewFile::ownerOnly ? 0600 : 0666);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    while (error == 0 && ::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system without sync support (a pipe, some virtual ones) has nothing to push.
        if (errno != EINVAL) error = errno;
        break;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace velka::platform
