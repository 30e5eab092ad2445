#pragma once
// What the host reads of the operating system.

#include <functional>
#include <optional>
#include <string>

namespace velka::host_posix {

// One environment variable; none when it is not set.
std::optional<std::string> env(const char* name);
// The machine's host name; "localhost" when the system gives none (as the engine does).
std::string hostName();

// Where environment variables are read from: `env` in the application, a table in tests.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
// The variable when it is set and not empty; none otherwise, or when there is no reader.
std::optional<std::string> setAndNotEmpty(const EnvironmentReader& env, const char* name);
// A base folder variable ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"): only an
// absolute path counts, as the base directory rules say.
std::optional<std::string> baseFolder(const EnvironmentReader& env, const char* name);

}  // namespace velka::host_posix
