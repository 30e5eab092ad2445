#include "host/host_posix.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace velka::host_posix {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "localhost";
    return buffer;
}

std::optional<std::string> setAndNotEmpty(const EnvironmentReader& env, const char* name) {
    auto value = env ? env(name) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> baseFolder(const EnvironmentReader& env, const char* name) {
    auto value = setAndNotEmpty(env, name);
    if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
    return value;
}

}  // namespace velka::host_posix
