/*
 * Keeps the list of known machines in one JSON file and holds nothing in memory between calls. The
 * lookups and both changes go through knownMachines, which reads the file again; a change then
 * rewrites the whole array through _write, and only when an entry was really added or removed.
 */
#include "machines/known_machines.hpp"

#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <algorithm>

namespace velka {

namespace {


void _write(const std::string& dataFolder, const std::vector<KnownMachine>& list) {
    layout::ensureDirectory(dataFolder);
    Json array = Json::array();
    for (const auto& machine : list) array.push_back(machine.toJson());
    writeJson(layout::machinesPath(dataFolder), array);
}

}  // namespace

// Only the id decides whether an entry counts; one without a name, platform or time is still kept.
std::optional<KnownMachine> KnownMachine::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = nonEmptyText(json, "id");
    if (!id) return std::nullopt;
    return KnownMachine{.id = *id,
                        .name = textOr(json, "name"),
                        .platform = textOr(json, "platform"),
                        .at = textOr(json, "at")};
}

Json KnownMachine::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["platform"] = platform;
    out["at"] = at;
    return out;
}

std::vector<KnownMachine> knownMachines(const std::string& dataFolder) {
    std::vector<KnownMachine> list;
    const std::string path = layout::machinesPath(dataFolder);
    Json stored;
    try {
        stored = readJson(path);
    } catch (...) {
        // The list is still empty here, so after a failed read isKnownMachine answers false for
        // any id.
        return list;
    }
    if (!stored.is_array()) return list;
    for (const auto& element : stored) {
        // Entries skipped here also vanish from the file at the next change, since _write saves
        // just this list.
        if (auto machine = KnownMachine::fromJson(element)) list.push_back(std::move(*machine));
    }
    return list;
}

bool isKnownMachine(const std::string& dataFolder, std::string_view id) {
    if (id.empty()) return false;
    auto list = knownMachines(dataFolder);
    return std::any_of(list.begin(), list.end(), [id](const KnownMachine& m) { return m.id == id; });
}

bool rememberMachine(const std::string& dataFolder, std::string_view id, std::string_view name, std::string_view platform, const Clock& clock) {
    if (id.empty()) return false;
    auto list = knownMachines(dataFolder);
    // A known id keeps its first entry: a new name or platform given with it is not stored.
    if (std::any_of(list.begin(), list.end(), [id](const KnownMachine& m) { return m.id == id; })) return false;
    list.push_back(KnownMachine{.id = std::string(id),
                                .name = std::string(name),
                                .platform = std::string(platform),
                                .at = toIso(clock.now())});
    _write(dataFolder, list);
    return true;
}

bool forgetMachine(const std::string& dataFolder, std::string_view id) {
    auto list = knownMachines(dataFolder);
    auto removed = std::erase_if(list, [id](const KnownMachine& m) { return m.id == id; });
    if (removed == 0) return false;
    _write(dataFolder, list);
    return true;
}

}  // namespace velka
