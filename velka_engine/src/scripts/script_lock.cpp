#include "scripts/script_lock.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

namespace velka {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTries = 2;
// A takeover guard older than this was left by a claimer that died half-way.
constexpr auto kGuardStaleAfter = 2s;

std::int64_t pidIn(const std::optional<std::string>& bytes) {
    if (!bytes) return 0;
    return wholeFromText(trimJs(*bytes)).value_or(0);
}

enum class Created { yes, taken };

// Creates the lock file already holding this process's id: the id is written to a private
// temporary file that is then linked under the lock's name, which fails when the name is
// taken. So no other claimer ever reads a lock file that is still empty and takes it for
// stale while its maker is about to fill it.
Created createHolding(const std::string& path, const std::string& bytes) {
    // Every engine of the process may claim locks: the names stay apart across them.
    static std::atomic<int> counter = 0;
    const fs::path lock(path);
    const std::string temporary = (lock.parent_path() / ("." + lock.filename().string() + "." +
                                                         std::to_string(platform::processId()) + "." +
                                                         std::to_string(++counter) + ".tmp"))
                                      .string();
    removeQuietly(temporary);  // a crashed process of the same id may have left one
    if (std::FILE* t = platform::createPrivateFile(temporary)) {
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), t) == bytes.size();
        if (std::fclose(t) != 0 || !ok) {
            removeQuietly(temporary);
            throw FileError("could not write " + temporary);
        }
    } else {
        throw FileError("could not create " + temporary);
    }
    std::error_code ec;
    fs::create_hard_link(temporary, path, ec);
    removeQuietly(temporary);
    if (!ec) return Created::yes;
    if (ec == std::errc::file_exists) return Created::taken;

    // A file system without hard links: create exclusively and write at once.
    std::FILE* f = platform::createPrivateFile(path);
    if (!f) return Created::taken;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        removeQuietly(path);
        throw FileError("could not write " + path);
    }
    return Created::yes;
}

bool olderThan(const std::string& path, std::chrono::seconds age) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return true;
    return fs::file_time_type::clock::now() - modified >= age;
}

// Deletes a lock judged stale, unless it changed since it was read. Claimers that delete go
// one at a time through a second exclusive file, so none deletes a lock another claimer has
// just made in the stale one's place.
void removeStale(const std::string& path, const std::optional<std::string>& seen) {
    const std::string guard = path + ".takeover";
    std::FILE* g = platform::createPrivateFile(guard);
    // A guard left by a claimer that died half-way is cleared; a fresh one means another
    // claimer is taking over right now, and will hold the lock next.
    if (!g && olderThan(guard, kGuardStaleAfter)) {
        removeQuietly(guard);
        g = platform::createPrivateFile(guard);
    }
    if (!g) return;
    std::fclose(g);
    if (readFileIfAny(path) == seen) removeQuietly(path);
    removeQuietly(guard);
}

Lock refused(std::int64_t pid) { return Lock{.release = nullptr, .pid = pid}; }

}  // namespace

std::string lockFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 5);
    for (char c : name) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        out += kept ? c : '_';
    }
    return out + ".lock";
}

Lock ScriptLocks::granted(const std::string& name, const std::string& path, const std::string& bytes) {
    _mine.insert(name);
    return Lock{.release =
                    [mine = &_mine, name, path, bytes, done = false]() mutable {
                        if (done) return;
                        done = true;
                        mine->erase(name);
                        // Only a file that still names this process is ours to delete.
                        if (readFileIfAny(path) == bytes) removeQuietly(path);
                    },
                .pid = std::nullopt};
}

Lock ScriptLocks::take(const std::string& scriptsRoot, const std::string& name) {
    const std::int64_t me = platform::processId();
    if (_mine.contains(name)) return refused(me);

    const std::string folder = (fs::path(scriptsRoot) / ".locks").string();
    layout::ensureDirectory(folder);
    const std::string path = (fs::path(folder) / lockFileName(name)).string();
    const std::string bytes = std::to_string(me);

    for (int tries = 0; tries < kTries; ++tries) {
        if (createHolding(path, bytes) == Created::yes) return granted(name, path, bytes);
        const auto seen = readFileIfAny(path);
        if (!seen) continue;  // gone since: the next try may create it
        const std::int64_t holder = pidIn(seen);
        if (holder != 0 && holder != me && holder <= INT32_MAX &&
            platform::isProcessAlive(static_cast<int>(holder)))
            return refused(holder);
        removeStale(path, seen);
    }
    return refused(0);
}

}  // namespace velka
