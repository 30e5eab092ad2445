#pragma once
// The board's run status as the application reads it: which tasks run now, which wait, which are
// held back and what the watching ones say. Plain values, so a view can be given them without
// the state that holds them.

#include "base/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// One task being worked on now.
struct RunNow {
    std::string taskId;
    std::string botId;
    // Whole minutes it has run; 0 when not given.
    long long minutes = 0;
    // Empty when not given.
    std::string machineId;

    static RunNow fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RunNow&) const = default;
};

// One task held back, usually for a machine that is offline.
struct HeldNow {
    std::string taskId;
    std::string machineId;
    // Empty when none.
    std::string reason;

    static HeldNow fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const HeldNow&) const = default;
};

struct RunsNowChanges;

// The board's run status as the application reads it: leniently, skipping elements of the
// wrong kind, so an older or odd board still shows what it can.
struct RunsNow {
    std::vector<RunNow> runs;
    std::vector<std::string> waiting;
    std::vector<HeldNow> held;
    // The live line of each task that watches a page.
    std::map<std::string, std::string> watching;

    // "runs" (or, when that is not a list, the older single "running" object, whose machine
    // id reads as ""), "waiting", "held" and "watching".
    static RunsNow fromJson(const Json& json);
    Json toJson() const;
    RunsNow copyWith(const RunsNowChanges& changes) const;
    std::vector<std::string> runningTasks() const;
    bool operator==(const RunsNow&) const = default;
};

struct RunsNowChanges {
    std::optional<std::vector<RunNow>> runs;
    std::optional<std::vector<std::string>> waiting;
    std::optional<std::vector<HeldNow>> held;
    std::optional<std::map<std::string, std::string>> watching;
};

}  // namespace velka::app
