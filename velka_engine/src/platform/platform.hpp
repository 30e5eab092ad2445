#pragma once
// The engine's one window onto the operating system. Every "environment" a component reads
// comes from here, so tests can replace it.

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::platform {

using Environment = std::map<std::string, std::string>;

// The process's environment variables at the moment of the call (or the test replacement).
Environment environment();
// One variable of `environment()`; none when it is not set.
std::optional<std::string> env(std::string_view name);
// Replaces what `environment()` gives; pass nullptr to go back to the real one.
void replaceEnvironment(std::function<Environment()> source);

// Takes out of this process's own environment every variable named in `names` and every
// variable whose value holds one of `values` (those shorter than the shortest hidden secret
// are not looked for), so no child started afterwards, by whatever means, inherits them.
void forgetVariables(const std::vector<std::string>& names, const std::vector<std::string>& values);

int processId();
// Whether a process with this id is running (a zombie counts as gone). When the system
// cannot tell (no right to ask, say), the process counts as running.
bool isProcessAlive(int pid);
std::string hostName();
// The path of the running executable; empty when it cannot be told.
std::string executablePath();
// IPv4 addresses of the network interfaces, loopback and link-local left out, in
// interface order; empty when the interfaces cannot be listed.
std::vector<std::string> ipv4Interfaces();
// Replaces what `ipv4Interfaces()` gives; pass nullptr to go back to the real list.
void replaceIpv4Interfaces(std::function<std::vector<std::string>()> source);

// Pushes an open file's written bytes to the disk; false when the system refuses.
bool syncFile(std::FILE* file);

// Creates a new file that only this account can read or write, open for writing; the rights
// hold from the moment it exists. Fails (nullptr, errno set) when the name is taken.
std::FILE* createPrivateFile(const std::string& path);

// What `makeOwnFolder` found.
enum class OwnFolder { made, narrowed, kept };
// Makes the folder (missing parents with the usual rights) so that only this account may
// enter it. One that exists must be a folder of this account's, not a link to one; rights it
// gave other accounts are taken back. Throws std::runtime_error with a sentence otherwise.
OwnFolder makeOwnFolder(const std::string& path);
// Takes back the rights an existing folder (followed through links) gives other accounts;
// true when it gave any. Throws std::runtime_error with a sentence when the system refuses.
bool closeToOthers(const std::string& path);

// Creates a new folder in the system temporary folder, named `prefix` and six random
// characters, that only this account can enter; gives its path, or none (errno set) when it
// cannot be made.
std::optional<std::string> makePrivateTempFolder(std::string_view prefix);

}  // namespace velka::platform
