#pragma once
// Bringing older forms of a data folder into the current one: the data folder of the former
// product (fennorake) and the stray files of older layouts (the old single-file board of
// version 4 or lower has an import of its own, in migrate_legacy.hpp).
//
// Every step can be run again after a crash at any point: each writes its new form whole
// before it removes the old one, and the step that tells a later start there is nothing more
// to do comes last.

#include "base/clock.hpp"

#include <string>

namespace velka {

// ---- the former product's data folder ----

// What a move of the former product's folder did.
struct RenameReport {
    // False when there was nothing to move.
    bool moved = false;
    bool operator==(const RenameReport&) const = default;
};

// "fennorake.json" exists in the data folder and "velka.json" does not.
bool needsRenameFromFennorake(const std::string& dataFolder);

// Brings the former product's folder across: its script modules and Python files, its
// recordings, the marker ".migrated-from-fennorake", and last its board file, which becomes
// "velka.json". Throws FileError when the board file cannot be renamed.
RenameReport migrateFromFennorake(const std::string& dataFolder, const Clock& clock = systemClock());

// ---- stray files of older layouts ----

// Sets aside "task-board.json", "board.json", "columns.json", "bots.json",
// "ai-providers.json", "mcp-servers.json" and "skills.json" in the data folder, when there.
void absorbSingleFiles(const std::string& dataFolder);

}  // namespace velka
