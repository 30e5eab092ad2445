#pragma once
// The data folder's ".lock": the one thing that keeps two engines from holding one board.
// A JSON note naming the holder, which every claimer reads before it takes the folder.

#include "base/clock.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velka {

struct Serving {
    std::string host;
    std::int64_t port = 0;

    Json toJson() const;
    bool operator==(const Serving&) const = default;
};

struct Holder {
    std::int64_t pid = 0;
    std::string role;
    std::string host;
    std::string at;
    std::optional<Serving> serving;

    // A lock file's JSON: an object whose "pid" is a number, else none.
    static std::optional<Holder> fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Holder&) const = default;
};

struct Claim {
    bool ok = false;
    std::optional<Holder> holder;  // the live holder that refused the claim

    bool operator==(const Claim&) const = default;
};

// Claims the data folder for this process. A refusal carries the holder; a file-system
// failure (a folder that cannot be made or written) is thrown as FileError.
Claim claimDataDirectory(const std::string& dataFolder, const Clock& clock = systemClock());
// The holder ".lock" names when it is a process of this machine, other than this one, that
// no longer runs: an engine that died without its stop. None otherwise. Never throws.
std::optional<Holder> deadHolder(const std::string& dataFolder);
// Removes ".lock" unless another process holds it. Never throws.
void releaseDataDirectory(const std::string& dataFolder);
// Notes (or, given none, clears) where this process serves, in the lock it holds. Never throws.
void noteServing(const std::string& dataFolder, const std::optional<Serving>& serving);
// "the server (process 4242) since 2026-01-05T09:00:00.000Z"
std::string describeHolder(const Holder& holder);

}  // namespace velka
