/*
 * Builds the list of machines from three sources and finds one in it by id or name. machineList
 * gathers this machine, the remembered ones and the connected ones without repeating an id, and
 * entryFor adds presence and readiness to each. The naming and lookup functions rebuild that list
 * on each call, so they reflect the state at that moment.
 */
#include "running/machine_list.hpp"

#include "base/text.hpp"
#include "machines/identity.hpp"
#include "machines/known_machines.hpp"
#include "requests/client_session.hpp"
#include "running/board_door.hpp"
#include "running/readiness.hpp"
#include "running/run_loop.hpp"
#include "store/board_store.hpp"

#include <algorithm>

namespace velka::run_loop {

namespace {

// The platform this engine names for itself, as its hello to a board does.
constexpr std::string_view kThisPlatform = "win32";

MachineEntry entryFor(const RunLoop& loop, std::string id, std::string name, std::string platform, bool holdsBoard) {
    MachineEntry entry{.id = std::move(id), .name = std::move(name), .platform = std::move(platform)};
    entry.board = holdsBoard;
    entry.online = _online(loop.requests().present, entry.id);
    const auto& machines = loop.seams().readiness;
    // Without a readiness seam there is no report, so lastSeen and missing stay empty and ready
    // stays false.
    const auto report = machines ? machines->reportOf(entry.id) : std::nullopt;
    entry.lastSeen = report ? report->at : std::string();
    if (machines) entry.missing = machines->missingOn(entry.id);
    // An empty missing list is not enough: a report must exist. With a report, a missing {"git"}
    // still counts as ready, while a label containing "claude" does not; the match is
    // case-sensitive.
    entry.ready = report.has_value() && std::none_of(entry.missing.begin(), entry.missing.end(),
                                                     [](const std::string& label) { return label.find("claude") != std::string::npos; });
    return entry;
}

}  // namespace

Json MachineEntry::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["platform"] = platform;
    out["board"] = board;
    out["online"] = online;
    out["lastSeen"] = lastSeen;
    out["ready"] = ready;
    out["missing"] = toJsonList(missing);
    return out;
}

std::vector<MachineEntry> machineList(const RunLoop& loop) {
    struct Seen {
        std::string id;
        std::string name;
        std::string platform;
    };
    // This machine must stay at index 0, because the last loop marks that entry as the board's
    // holder.
    std::vector<Seen> seen{{machineId(), machineName(), std::string(kThisPlatform)}};
    auto known = [&seen](const std::string& id) {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == id; });
    };
    // The first source to name an id wins, so a remembered machine that is also connected keeps
    // its remembered name and platform.
    for (const auto& machine : knownMachines(loop.door().store().dataRoot()))
        if (!known(machine.id)) seen.push_back({machine.id, machine.name, machine.platform});
    for (const auto& machine : loop.requests().present.machines())
        if (!known(machine.id)) seen.push_back({machine.id, machine.name, machine.platform});
    std::vector<MachineEntry> out;
    out.reserve(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        out.push_back(entryFor(loop, seen[i].id, seen[i].name, seen[i].platform, i == 0));
    return out;
}

std::string machineNames(const RunLoop& loop) {
    std::vector<std::string> parts;
    for (const auto& entry : machineList(loop))
        parts.push_back(entry.name == entry.id ? entry.id : entry.name + " (" + entry.id + ")");
    return joinText(parts, ", ");
}

std::optional<MachineEntry> machineNamed(const RunLoop& loop, std::string_view text) {
    const std::string wanted = lowerUnicode(trimJs(text));
    if (wanted.empty()) return std::nullopt;
    const auto entries = machineList(loop);
    // Ids are tried over the whole list before names, so a machine named like another's id cannot
    // hide it. Among equal names the first in list order is returned.
    for (const auto& entry : entries)
        if (lowerUnicode(entry.id) == wanted) return entry;
    for (const auto& entry : entries)
        if (lowerUnicode(entry.name) == wanted) return entry;
    return std::nullopt;
}

}  // namespace velka::run_loop
