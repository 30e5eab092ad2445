#pragma once
// What the host reads of the operating system. The rules over what it reads (the person's
// folders, the machine's id and name) are the environment's own, in base/environment.hpp.

#include "base/environment.hpp"

#include <optional>
#include <string>

namespace velka::host_posix {

// Where environment variables are read from: `env` in the application, a table in tests.
using EnvironmentReader = velka::EnvironmentReader;

// One environment variable; none when it is not set.
std::optional<std::string> env(const char* name);
// The process's environment as a reader for the environment's rules.
EnvironmentReader processEnvironment();
// The machine's host name; "localhost" when the system gives none (as the engine does).
std::string hostName();

}  // namespace velka::host_posix
