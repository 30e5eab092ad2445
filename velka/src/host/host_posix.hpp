#pragma once
// What the host reads of the operating system. The rules over what it reads (the person's
// folders, the machine's id and name) are the environment's own, in base/environment.hpp.

#include "base/environment.hpp"

#include <cstdint>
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

// What reading a file the person chose gave.
struct ChosenFile {
    enum class Kind {
        // `bytes` holds the whole file.
        read,
        // The file holds more than was asked for: `bytes` is empty, `size` tells how much.
        tooLarge,
        // Not a regular file (a named pipe, a device, a folder): it was never read.
        notAFile,
        // It could not be opened or read.
        unreadable,
    };
    Kind kind = Kind::unreadable;
    std::string bytes;
    // The file's size in bytes; at least what was read.
    std::int64_t size = 0;
};

// Reads the regular file at `path` (links followed) when it holds at most `atMost` bytes,
// never taking more than `atMost` + 1 bytes from it. Anything but a regular file is refused
// before a byte is read, and opening it never waits: a named pipe nobody writes to would
// hold the caller until somebody did, and one that writes without end would fill memory.
ChosenFile readChosenFile(const std::string& path, std::int64_t atMost);

}  // namespace velka::host_posix
