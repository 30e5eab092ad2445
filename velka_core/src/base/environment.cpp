/*
 * Answers questions about folders and machine names from an EnvironmentReader alone, so nothing
 * here touches the process environment directly. Lookups pass through setAndNotEmpty, which makes
 * an empty variable the same as an unset one. The per-user folders add the path checks of
 * baseFolder and fall back to a place below the home folder; the machine's id falls back to the
 * host name.
 */
#include "base/environment.hpp"

#include "base/text.hpp"

#include <filesystem>

namespace velka {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> baseOrBelowHome(const EnvironmentReader& env, const char* variable,
                                           const fs::path& belowHome) {
    // A relative or blank value counts as not given, so the home folder decides then: with
    // HOME=/home/u and no XDG_CACHE_HOME, the cache is /home/u/.cache.
    if (auto base = baseFolder(env, variable)) return base;
    const auto home = homeFolder(env);
    if (!home) return std::nullopt;
    return (fs::path(*home) / belowHome).string();
}

}  // namespace

std::optional<std::string> setAndNotEmpty(const EnvironmentReader& env, const char* name) {
    // An empty std::function throws when called, so it is tested before it is asked.
    auto value = env ? env(name) : std::nullopt;
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> homeFolder(const EnvironmentReader& env) {
    if (auto home = setAndNotEmpty(env, "HOME")) return home;
    return setAndNotEmpty(env, "USERPROFILE");
}

std::optional<std::string> baseFolder(const EnvironmentReader& env, const char* name) {
    const auto value = setAndNotEmpty(env, name);
    if (!value) return std::nullopt;
    std::string given = trimJs(*value);
    if (given.empty() || !fs::path(given).is_absolute()) return std::nullopt;
    return given;
}

std::optional<std::string> userDataFolder(const EnvironmentReader& env) {
    return baseOrBelowHome(env, "XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<std::string> userCacheFolder(const EnvironmentReader& env) {
    return baseOrBelowHome(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::string> userConfigFolder(const EnvironmentReader& env) {
    return baseOrBelowHome(env, "XDG_CONFIG_HOME", ".config");
}

std::string machineIdFrom(const EnvironmentReader& env, std::string_view hostName) {
    if (auto id = setAndNotEmpty(env, "VELKA_MACHINE_ID")) return *id;
    return hostName.empty() ? std::string("localhost") : std::string(hostName);
}

std::string machineNameFrom(const EnvironmentReader& env, std::string_view hostName) {
    if (auto name = setAndNotEmpty(env, "VELKA_MACHINE_NAME")) return *name;
    return machineIdFrom(env, hostName);
}

}  // namespace velka
