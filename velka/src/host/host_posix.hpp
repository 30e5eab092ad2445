#pragma once
// What the host reads of the operating system.

#include <optional>
#include <string>

namespace velka::host_posix {

// One environment variable; none when it is not set.
std::optional<std::string> env(const char* name);
// The machine's host name; "localhost" when the system gives none (as the engine does).
std::string hostName();

}  // namespace velka::host_posix
