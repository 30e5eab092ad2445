#pragma once
// Importing the old single-file board of version 4 or lower into the folder layout: its
// secrets move into the vault and the old file is kept aside without them. Like every step
// of bringing a data folder up to date, it can be run again after a crash at any point.

#include "store/store.hpp"

#include <optional>

namespace velka {

class Store;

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
