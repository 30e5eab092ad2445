#pragma once
// The lock that keeps runs of scripts naming the same lock apart, within this process and
// across processes: a file in the scripts root's ".locks" folder holding the holder's process
// id in decimal, nothing else.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velka {

// The answer of `_takeLock`: granted with a `release`, or refused naming the holder.
struct Lock {
    std::function<void()> release;  // gives the lock up; empty when the lock was refused
    std::optional<std::int64_t> pid;  // the holder's process id when refused (0: not known)

    bool granted() const { return static_cast<bool>(release); }
};

// The script locks one engine holds: their names, so that a second run in this process that
// names a held lock is refused before the file is looked at. Its granted locks must be
// released while it lives.
class ScriptLocks {
public:
    ScriptLocks() = default;
    ScriptLocks(const ScriptLocks&) = delete;
    ScriptLocks& operator=(const ScriptLocks&) = delete;

    // Takes the lock `name` under `scriptsRoot`. A lock file left by a process that is gone
    // (or holding no number) is taken over. Throws FileError when ".locks" cannot be made.
    Lock take(const std::string& scriptsRoot, const std::string& name);

private:
    Lock granted(const std::string& name, const std::string& path, const std::string& bytes);

    std::set<std::string> _mine;
};

// The lock file's name: every character outside A-Z, a-z, 0-9, "_" and "-" turned into "_",
// then ".lock".
std::string lockFileName(std::string_view name);

}  // namespace velka
