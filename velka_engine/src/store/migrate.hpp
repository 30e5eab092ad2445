#pragma once
// Bringing older forms of a data folder into the current one: the data folder of the former
// product (fennorake), the stray files of older layouts, and the old single-file board of
// version 4 or lower, whose secrets move into the vault.
//
// Every step can be run again after a crash at any point: each writes its new form whole
// before it removes the old one, and the step that tells a later start there is nothing more
// to do comes last.

#include "base/clock.hpp"
#include "store/store.hpp"

#include <optional>
#include <string>

namespace velka {

class Store;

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

// ---- the old single-file board ----

// The outcome of the last import of an old single-file board.
struct MigrationReport {
    // The import is held back: some of its secrets cannot be read or stored on this machine,
    // and the board must not be saved until it completes.
    bool deferred = false;
    bool operator==(const MigrationReport&) const = default;
};

// An imported board and the report its import leaves.
struct LegacyImport {
    Config board;
    MigrationReport report;
};

namespace migrate {
// Imports the core file when it is an old single-file board (version 4 or lower holding a
// list of tasks, plug-ins or skills): its secrets go into the vault and the board is written
// in the folder layout, the old file kept aside without them. None when there is nothing to
// import. When the secrets cannot all be read or stored here, nothing is written and the
// board comes back with the report deferred.
std::optional<LegacyImport> importLegacy(Store& store);
}  // namespace migrate

// The marker that allows the cached board to import an old single-file board at its first
// load; the engine's start sets it when it holds a board.
struct FolderMigration {
    // Sets the stray files of older layouts aside, then imports the old board.
    std::optional<LegacyImport> importLegacy(Store& store) const;
    bool operator==(const FolderMigration&) const = default;
};

}  // namespace velka
