#include "store/data_lock.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/numbers.hpp"
#include "platform/platform.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace velka {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTries = 3;
// A claimer that finds a lock it cannot read yet waits for it in steps; a file that stays
// unreadable turns stale after two seconds, so this bound is only reached by a file that
// keeps being made anew.
constexpr int kMaxWaits = 60;
constexpr auto kWait = 100ms;
constexpr auto kFreshFor = 2s;


std::optional<Holder> holderOf(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    auto json = tryParseJson(*bytes);
    if (!json) return std::nullopt;
    return Holder::fromJson(*json);
}

std::optional<Holder> readHolder(const std::string& path) { return holderOf(readFileIfAny(path)); }

bool sameHost(const std::string& a, const std::string& b) {
    return lowerUnicode(a) == lowerUnicode(b);
}

// The lock names this very process: its pid, on this machine (a lock written without a host
// is taken to be this machine's).
bool isOwn(const Holder& holder) {
    return holder.pid == platform::processId() && (holder.host.empty() || sameHost(holder.host, platform::hostName()));
}

// Whether the holder's process still runs. One on another machine cannot be checked from
// here and counts as running, as does one whose state the system cannot tell.
bool alive(const Holder& holder) {
    if (holder.pid <= 0) return false;
    if (!holder.host.empty() && !sameHost(holder.host, platform::hostName())) return true;
    if (holder.pid > INT_MAX) return false;  // no process can have such an id
    return platform::isProcessAlive(static_cast<int>(holder.pid));
}

bool freshlyMade(const std::string& path) {
    std::error_code ec;
    auto modified = fs::last_write_time(path, ec);
    if (ec) return false;
    return fs::file_time_type::clock::now() - modified < kFreshFor;
}

// `impossible`: the folder itself cannot take a file (missing and not makeable, read-only,
// not a folder), so no process can hold a lock there and nothing can be saved either.
enum class Created { yes, taken, impossible };

// Creates the lock exclusively and writes the holder into it.
Created createLock(const std::string& path, const std::string& bytes) {
    std::FILE* f = platform::createPrivateFile(path);
    if (!f) {
        const int error = errno;
        // Another claimer's lock; it may be gone again by now, which the caller sees next.
        if (error == EEXIST) return Created::taken;
        if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == EROFS)
            return Created::impossible;
        throw FileError("could not create " + path + ": " + std::strerror(error));
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    const int error = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A lock this process made but could not fill would hold the folder for nobody.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw FileError("could not write " + path + ": " + std::strerror(error));
    }
    return Created::yes;
}

// Deletes a lock judged stale, unless it changed since it was read. Claimers that delete go
// one at a time through a second exclusive file, so none deletes a lock another has just
// made in the stale one's place.
enum class Takeover { tried, busy };

// Returns `busy` when another claimer is taking over right now: that is a wait, not a try,
// so a crowd of claimers cannot use up its tries while one of them clears the lock.
Takeover removeStale(const std::string& path, const std::optional<std::string>& seen) {
    const std::string guard = path + ".takeover";
    std::FILE* g = platform::createPrivateFile(guard);
    if (!g) {
        // Left behind by a claimer that died half-way: clear it for the next try.
        if (!freshlyMade(guard)) {
            std::error_code ignored;
            fs::remove(guard, ignored);
        } else {
            std::this_thread::sleep_for(kWait);
        }
        return Takeover::busy;
    }
    std::fclose(g);
    const auto now = readFileIfAny(path);
    const bool unchanged = now && seen && *now == *seen;
    if (unchanged && (holderOf(now) || !freshlyMade(path))) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    std::error_code ignored;
    fs::remove(guard, ignored);
    return Takeover::tried;
}

Claim refusal(Holder holder) { return Claim{.ok = false, .holder = std::move(holder)}; }

}  // namespace

Json Serving::toJson() const {
    Json out = Json::object();
    out["host"] = host;
    out["port"] = port;
    return out;
}

std::optional<Holder> Holder::fromJson(const Json& json) {
    const Json* pid = field(json, "pid");
    if (!pid || !pid->is_number()) return std::nullopt;
    Holder h;
    h.pid = jsonTruncated(*pid).value_or(0);
    h.role = textOr(json, "role", "something");
    h.host = textOr(json, "host");
    h.at = textOr(json, "at");
    const Json* serving = field(json, "serving");
    if (serving && serving->is_object()) {
        const Json* port = field(*serving, "port");
        if (port && port->is_number()) {
            h.serving = Serving{.host = textOr(*serving, "host", "127.0.0.1"), .port = jsonTruncated(*port).value_or(0)};
        }
    }
    return h;
}

Json Holder::toJson() const {
    Json out = Json::object();
    out["pid"] = pid;
    out["role"] = role;
    out["host"] = host;
    out["at"] = at;
    if (serving) out["serving"] = serving->toJson();
    return out;
}

Claim claimDataDirectory(const std::string& folder, const Clock& clock) {
    try {
        layout::ensureDirectory(folder);
    } catch (const FileError&) {
        // Creating the lock below tells a folder that cannot be made apart from one that can.
    }
    const std::string path = layout::lockPath(folder);
    const Holder me{
        .pid = platform::processId(), .role = "the server", .host = platform::hostName(), .at = toIso(clock.now())};
    const std::string bytes = dumpFile(me.toJson());

    int tries = 0;
    for (int waits = 0; tries < kTries && waits <= kMaxWaits;) {
        const Created created = createLock(path, bytes);
        // A folder without room for a lock has no holder to refuse: the start goes on and
        // warns that nothing will be saved.
        if (created == Created::yes || created == Created::impossible) return Claim{.ok = true};
        const auto seen = readFileIfAny(path);
        if (!seen && waits < kMaxWaits) {
            // Removed between our create and our read: another claimer is taking it over.
            ++waits;
            continue;
        }
        if (auto holder = holderOf(seen)) {
            if (alive(*holder)) {
                if (isOwn(*holder)) return Claim{.ok = true};
                return refusal(*holder);
            }
        } else if (seen && freshlyMade(path)) {
            // Another claimer has made the file and not yet written it.
            std::this_thread::sleep_for(kWait);
            ++waits;
            continue;
        }
        if (removeStale(path, seen) == Takeover::busy) {
            ++waits;
            continue;
        }
        ++tries;
    }
    // Only a holder that still runs keeps the folder; a dead one is never a reason to refuse.
    if (auto holder = readHolder(path); holder && alive(*holder)) return refusal(*holder);
    // Still unreadable: another process may be starting to hold the folder, so it is not
    // taken as free.
    throw FileError(path + " cannot be read; another process may be opening this folder, so try again");
}

std::optional<Holder> deadHolder(const std::string& folder) {
    try {
        auto holder = readHolder(layout::lockPath(folder));
        if (!holder || holder->pid <= 0 || holder->pid > INT_MAX || isOwn(*holder)) return std::nullopt;
        if (!holder->host.empty() && !sameHost(holder->host, platform::hostName())) return std::nullopt;
        if (alive(*holder)) return std::nullopt;
        return holder;
    } catch (...) {
        return std::nullopt;
    }
}

void releaseDataDirectory(const std::string& folder) {
    try {
        const std::string path = layout::lockPath(folder);
        auto holder = readHolder(path);
        if (holder && !isOwn(*holder)) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    } catch (...) {
        // Releasing never fails the engine's stop.
    }
}

void noteServing(const std::string& folder, const std::optional<Serving>& serving) {
    try {
        const std::string path = layout::lockPath(folder);
        auto holder = readHolder(path);
        if (!holder || !isOwn(*holder)) return;
        Holder noted = *holder;
        noted.serving = serving;
        writeFileAtomic(path, dumpFile(noted.toJson()));
    } catch (...) {
        // The note is a courtesy to readers of the lock; the hold goes on without it.
    }
}

std::string describeHolder(const Holder& holder) {
    std::string out = holder.role + " (process " + std::to_string(holder.pid) + ")";
    if (!holder.at.empty()) out += " since " + holder.at;
    return out;
}

}  // namespace velka
