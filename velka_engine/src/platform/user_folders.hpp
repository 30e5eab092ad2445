#pragma once
// The person's own folders as this engine's environment names them (the home folder and the
// per-user base folders of data and caches), by the environment's one rule
// (base/environment.hpp) that the desktop application follows too.

#include <optional>
#include <string>

namespace velka::platform {

// "HOME", else "USERPROFILE" (where a Windows host sets it), each only when set and not empty;
// none without either.
std::optional<std::string> homeFolder();
// "XDG_DATA_HOME" when it holds an absolute path once trimmed, else ".local/share" in the
// home folder; none without either.
std::optional<std::string> userDataFolder();
// "XDG_CACHE_HOME" when it holds an absolute path once trimmed, else ".cache" in the home
// folder; none without either.
std::optional<std::string> userCacheFolder();

}  // namespace velka::platform
