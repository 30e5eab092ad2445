/*
 * Applies the shared folder rules to what the platform's environment reader supplies.
 */
#include "platform/user_folders.hpp"

#include "base/environment.hpp"
#include "platform/platform.hpp"

namespace velka::platform {

// The `velka::` matters: unqualified lookup finds this namespace's own parameterless function
// first.
std::optional<std::string> homeFolder() { return velka::homeFolder(environmentReader()); }

std::optional<std::string> userDataFolder() { return velka::userDataFolder(environmentReader()); }

std::optional<std::string> userCacheFolder() { return velka::userCacheFolder(environmentReader()); }

}  // namespace velka::platform
