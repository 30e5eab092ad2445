#pragma once
// The board's store: its data folder, the writer its changes are committed through while the
// board serves, the board cached in memory and the record of where each task's file is. The
// holding or joining start makes one as it names the data folder and keeps it for the
// engine's life; a test makes one for the folder it works in.

#include "store/migrate_legacy.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velka {

class FileWriter;
class Vault;

namespace board_api {
struct BoardCache;
}  // namespace board_api

namespace persistence {
class TaskFiles;
}  // namespace persistence

class Store {
public:
    // `writer` is where the start keeps the writer it starts once the board serves and clears
    // before it stops it: while it holds none (or none is given), files are written where the
    // change is made. `folderMigration`, when given, makes the first load import an old
    // single-file board. `vault` is the start's, kept across the stores it makes so an
    // unlocked vault stays open when the store is made again for the same folder; a store
    // given none (a test's) makes its own.
    explicit Store(std::string dataRoot, const std::shared_ptr<FileWriter>* writer = nullptr,
                   std::optional<FolderMigration> folderMigration = std::nullopt,
                   std::shared_ptr<Vault> vault = nullptr);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& dataRoot() const { return _dataRoot; }
    FileWriter* writer() const { return _writer ? _writer->get() : nullptr; }
    board_api::BoardCache& cache() { return *_cache; }
    persistence::TaskFiles& taskFiles() { return *_taskFiles; }
    Vault& vault() const { return *_vault; }

private:
    std::string _dataRoot;
    const std::shared_ptr<FileWriter>* _writer;
    // Before the cache: its task views ask the vault.
    std::shared_ptr<Vault> _vault;
    std::unique_ptr<board_api::BoardCache> _cache;
    std::unique_ptr<persistence::TaskFiles> _taskFiles;
};

}  // namespace velka
