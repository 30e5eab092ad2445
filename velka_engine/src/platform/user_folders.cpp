#include "platform/user_folders.hpp"

#include "base/text.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <string_view>

namespace velka::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> nonEmpty(std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// A relative value names no folder of the person's: resolved, it would move with whatever
// folder the process was started in.
std::optional<std::string> baseFolder(std::string_view variable, const fs::path& belowHome) {
    const std::string given = trimJs(env(variable).value_or(""));
    if (!given.empty() && fs::path(given).is_absolute()) return given;
    const auto home = homeFolder();
    if (!home) return std::nullopt;
    return (fs::path(*home) / belowHome).string();
}

}  // namespace

std::optional<std::string> homeFolder() {
    if (auto home = nonEmpty("HOME")) return home;
    return nonEmpty("USERPROFILE");
}

std::optional<std::string> userDataFolder() { return baseFolder("XDG_DATA_HOME", fs::path(".local") / "share"); }

std::optional<std::string> userCacheFolder() { return baseFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace velka::platform
