#include "host/host_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velka::host_posix {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

EnvironmentReader processEnvironment() {
    return [](const char* name) { return env(name); };
}

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "localhost";
    return buffer;
}

ChosenFile readChosenFile(const std::string& path, std::int64_t atMost) {
    using Kind = ChosenFile::Kind;
    // The name first, so that a pipe or a device is not even opened.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return {};
    if (!S_ISREG(named.st_mode)) return {.kind = Kind::notAFile};
    // Without waiting, in case the name was given to a pipe since; what was opened is what
    // counts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return {.kind = S_ISREG(opened.st_mode) ? Kind::unreadable : Kind::notAFile};
    }
    ChosenFile file{.kind = Kind::read, .bytes = {}, .size = opened.st_size};
    if (opened.st_size > atMost) {
        ::close(fd);
        file.kind = Kind::tooLarge;
        return file;
    }
    // The file may grow while it is read: one byte past the limit is enough to know.
    const auto cap = static_cast<std::size_t>(atMost) + 1;
    file.bytes.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(opened.st_size) + 1));
    std::size_t got = 0;
    while (got < cap) {
        if (got == file.bytes.size()) file.bytes.resize(std::min(cap, file.bytes.size() * 2 + 4096));
        const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    file.bytes.resize(got);
    file.size = std::max<std::int64_t>(file.size, static_cast<std::int64_t>(got));
    if (static_cast<std::int64_t>(got) > atMost) {
        file.kind = Kind::tooLarge;
        std::string().swap(file.bytes);
    }
    return file;
}

}  // namespace velka::host_posix
