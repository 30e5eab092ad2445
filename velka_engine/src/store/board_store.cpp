/*
 * Makes a store around its vault, board cache and record of task files, and later tears them down.
 */
#include "store/board_store.hpp"

#include "store/board_cache.hpp"
#include "store/credentials.hpp"
#include "store/task_files_record.hpp"

#include <utility>

namespace velka {

Store::Store(std::string dataRoot, const std::shared_ptr<FileWriter>* writer,
             std::optional<FolderMigration> folderMigration, std::shared_ptr<Vault> vault)
    : _dataRoot(std::move(dataRoot)),
      _writer(writer),
      _vault(vault ? std::move(vault) : std::make_shared<Vault>()),
      _cache(std::make_unique<board_api::BoardCache>(*_vault)),
      _taskFiles(std::make_unique<persistence::TaskFiles>()) {
    _cache->folderMigration = std::move(folderMigration);
}

// Defaulted here, since unique_ptr can delete BoardCache and TaskFiles only where both types are
// complete.
Store::~Store() = default;

}  // namespace velka
