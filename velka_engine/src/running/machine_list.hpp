#pragma once
// The machines list: this machine, the known machines and the other connected ones, each
// with whether it is online and ready to run Claude Code, as a run loop's readiness knows it.

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::run_loop {

class RunLoop;

// One machine as the machines list shows it.
struct MachineEntry {
    std::string id;
    std::string name;
    std::string platform;
    // It holds the board.
    bool board = false;
    // It is this machine, or a connected one.
    bool online = false;
    // The time of its latest readiness report; empty without one.
    std::string lastSeen;
    // It has a report and lacks nothing of Claude Code.
    bool ready = false;
    std::vector<std::string> missing;

    Json toJson() const;
    bool operator==(const MachineEntry&) const = default;
};

// This machine first, then the known machines, then the other connected ones, as the loop's
// readiness knows them.
std::vector<MachineEntry> machineList(const RunLoop& loop);
// The machines for a sentence: "name (id)", or the id alone when the name is the id.
std::string machineNames(const RunLoop& loop);
// The machine whose id, else whose name, equals the text (trimmed, any case).
std::optional<MachineEntry> machineNamed(const RunLoop& loop, std::string_view text);

}  // namespace velka::run_loop
