#pragma once
// What the environment says, as pure rules over a reader of its variables: the person's own
// folders (the home folder and the per-user base folders) and this machine's id and name. The
// engine and the desktop application both ask here, each with its own reader of the process's
// environment, so they follow one rule.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velka {

// Where environment variables are read from: the process's own, or a table in tests. None
// when the variable is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The variable when it is set and not empty; none otherwise, or when there is no reader.
std::optional<std::string> setAndNotEmpty(const EnvironmentReader& env, const char* name);

// ---- the person's folders ----

// "HOME", else "USERPROFILE" (where a Windows host sets it), each only when set and not empty;
// none without either.
std::optional<std::string> homeFolder(const EnvironmentReader& env);
// A base folder variable ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
// "XDG_RUNTIME_DIR"), trimmed: only an absolute path counts, as the base directory rules say.
// A relative one names no folder of the person's: resolved, it would move with whatever
// folder the process was started in.
std::optional<std::string> baseFolder(const EnvironmentReader& env, const char* name);
// "XDG_DATA_HOME", else ".local/share" in the home folder; none without either.
std::optional<std::string> userDataFolder(const EnvironmentReader& env);
// "XDG_CACHE_HOME", else ".cache" in the home folder; none without either.
std::optional<std::string> userCacheFolder(const EnvironmentReader& env);
// "XDG_CONFIG_HOME", else ".config" in the home folder; none without either.
std::optional<std::string> userConfigFolder(const EnvironmentReader& env);

// ---- this machine ----

// "VELKA_MACHINE_ID" when set and not empty, else the host name, else "localhost". Never empty.
std::string machineIdFrom(const EnvironmentReader& env, std::string_view hostName);
// "VELKA_MACHINE_NAME" when set and not empty, else `machineIdFrom`.
std::string machineNameFrom(const EnvironmentReader& env, std::string_view hostName);

}  // namespace velka
