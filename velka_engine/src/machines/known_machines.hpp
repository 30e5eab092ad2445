#pragma once
// The machines a holding engine lets in besides itself: ".machines.json" in the data folder.

#include "base/clock.hpp"
#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

struct KnownMachine {
    std::string id;  // never empty
    std::string name;
    std::string platform;
    std::string at;  // when it was added, ISO-8601 in UTC

    // None for an entry the list skips: not an object, or an "id" that is not text or is empty.
    static std::optional<KnownMachine> fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const KnownMachine&) const = default;
};

// The list in the order the machines were added, read afresh at every call. Never fails: a
// missing or unreadable file, or one that is not a JSON array, reads as an empty list.
std::vector<KnownMachine> knownMachines(const std::string& dataFolder);

// False for an empty id.
bool isKnownMachine(const std::string& dataFolder, std::string_view id);

// Adds the machine with the time now; false (and nothing written) for an empty id or one
// already known. A failed write throws with the file system's message.
bool rememberMachine(const std::string& dataFolder, std::string_view id, std::string_view name, std::string_view platform,
                     const Clock& clock = systemClock());

// Removes every entry with that id; false (file untouched) when there was none.
bool forgetMachine(const std::string& dataFolder, std::string_view id);

}  // namespace velka
