#pragma once
// The board a store keeps in memory, with what is kept beside its tasks. Internal to the
// board operations and the store that owns it.

#include "store/migrate_legacy.hpp"
#include "store/store.hpp"
#include "store/task_index.hpp"
#include "store/task_views.hpp"

#include <optional>

namespace velka::board_api {

struct BoardCache {
    // The task views ask `vault` which secrets have values.
    explicit BoardCache(Vault& vault) : views(vault) {}

    std::optional<Config> board;
    // Kept in step with the board's tasks by the operations on one task; dropped by every
    // other change of the tasks and built again at the next use.
    TaskIndex index;
    TaskViews views;
    std::optional<FolderMigration> folderMigration;
    std::optional<MigrationReport> report;
};

}  // namespace velka::board_api
