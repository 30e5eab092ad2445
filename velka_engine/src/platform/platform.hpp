#pragma once
// The engine's one window onto the operating system. Every "environment" a component reads
// comes from here, as the calling engine sees it (platform/machine_view.hpp), so a test can
// make an engine that sees another machine.

#include "base/environment.hpp"
#include "platform/machine_view.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::platform {

// The environment variables at the moment of the call, as the calling engine sees them (the
// process's own outside every engine).
Environment environment();
// The process's own environment variables, whatever the calling engine sees.
Environment processEnvironment();
// One variable of `environment()`; none when it is not set.
std::optional<std::string> env(std::string_view name);
// `env` as a reader for the environment's rules (base/environment.hpp).
EnvironmentReader environmentReader();

// Takes out of this process's own environment every variable named in `names` and every
// variable whose value holds one of `values` (those shorter than the shortest hidden secret
// are not looked for), so no child started afterwards, by whatever means, inherits them.
void forgetVariables(const std::vector<std::string>& names, const std::vector<std::string>& values);

// Fills `size` bytes at `bytes` from the system's secure random source; false when it fails.
bool fillWithSystemRandom(void* bytes, std::size_t size);

int processId();
// Names the calling thread as the system shows it (top, /proc, a debugger, a test's report of
// a hang); the first 15 bytes are kept.
void nameThisThread(std::string_view name);
// Whether a process with this id is running (a zombie counts as gone). When the system
// cannot tell (no right to ask, say), the process counts as running.
bool isProcessAlive(int pid);
std::string hostName();
// The path of the running executable; empty when it cannot be told.
std::string executablePath();
// IPv4 addresses of the network interfaces, loopback and link-local left out, in
// interface order, as the calling engine sees them; empty when the interfaces cannot be listed.
std::vector<std::string> ipv4Interfaces();
// The clock of the machine as the calling engine sees it (the system's unless the engine was
// given one), and its time in milliseconds since the epoch. The engine's own parts are handed
// their clock; what reads the time deep inside a recording's playback and a watch's loop,
// which carry no part, reads it here.
const Clock& machineClock();
std::int64_t machineNowMs();

// Raises the limit of files this process may hold open to the most the system allows it: a
// server holds one descriptor per client. Does nothing when the system refuses.
void raiseOpenFileLimit();

// The account this process runs as.
std::uint32_t userId();

// One end of a TCP connection on this machine: an address as text ("127.0.0.1", "::1",
// "::ffff:127.0.0.1") and a port.
struct TcpEnd {
    std::string address;
    std::uint16_t port = 0;
};
// The account that owns the TCP socket of this machine whose own end is `local` and whose
// other end is `remote`, from the system's socket tables; none when no such socket is listed
// (it closed meanwhile) or the tables cannot be read. Asked with a client's end as `local`
// and the server's as `remote`, it tells which account connected.
std::optional<std::uint32_t> tcpSocketOwner(const TcpEnd& local, const TcpEnd& remote);

// Pushes an open file's written bytes to the disk; false when the system refuses.
bool syncFile(std::FILE* file);

// Who may read a file `writeNewFile` makes.
enum class NewFile {
    // The usual rights; a file already under the name is emptied and written over.
    usual,
    // This account alone, from the moment it exists; fails (EEXIST) when the name is taken.
    ownerOnly,
};
// Writes `bytes` as the whole of the file at `path` and pushes them to the disk before
// closing it, straight on the file with no stream buffer (each stream costs the system more
// calls than the write itself). 0, or the errno of the step that failed.
int writeNewFile(const std::string& path, std::string_view bytes, NewFile kind);

// Creates a new file that only this account can read or write, open for writing; the rights
// hold from the moment it exists. Fails (nullptr, errno set) when the name is taken.
std::FILE* createPrivateFile(const std::string& path);

// Opens the file at `path` for appending, creating it when missing; a file it creates is this
// account's alone from the moment it exists, and one already there is narrowed to this account
// (a link in its place is refused). nullptr with errno set when it cannot be opened.
std::FILE* openOwnFileForAppend(const std::string& path);

// Makes the folder at `path` and every missing parent, each made one this account's alone from
// the moment it exists; folders already there stay as they are. 0 (also when the folder was
// there), or the errno of the step that failed (ENOTDIR when something else stands there).
int makeOwnFolders(const std::string& path);
// Makes one new folder this account's alone; EEXIST when the name is taken, else 0 or the errno.
int makeNewOwnFolder(const std::string& path);

// Opens a file for reading only when it is a regular file, without waiting on the way: a named
// pipe or a device where a file is expected (a script or a bot can leave one) would hold the
// reader until something writes to it. nullptr with errno set when it cannot be opened;
// nullptr with errno 0 when it is something other than a regular file.
std::FILE* openRegularFile(const std::string& path);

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
