#include "host/host_posix.hpp"

#include <climits>
#include <cstdlib>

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

}  // namespace velka::host_posix
