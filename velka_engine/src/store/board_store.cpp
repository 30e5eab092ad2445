#include "store/board_store.hpp"

#include "platform/engine_state.hpp"
#include "store/board_cache.hpp"
#include "store/credentials.hpp"
#include "store/task_files_record.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velka {

namespace {

// The stores made on one engine's threads, oldest first. Held weakly: each store is owned by
// what made it (the start, a test), and the engine only finds it.
struct StoresOfThisEngine {
    // The writer's threads look the store up while the loop may make another.
    std::mutex mutex;
    std::vector<std::weak_ptr<Store*>> made;
};

// The one lookup of the board's state: the board operations are called from the requests,
// the run loop and the chat without being given their store yet, and the writer's threads
// enter the engine with nothing else to carry it.
StoresOfThisEngine& storesOfThisEngine() { return EngineState::current().slot<StoresOfThisEngine>(); }

}  // namespace

Store::Store(std::string dataRoot, const std::shared_ptr<FileWriter>* writer,
             std::optional<FolderMigration> folderMigration, std::shared_ptr<Vault> vault)
    : _dataRoot(std::move(dataRoot)),
      _writer(writer),
      _vault(vault ? std::move(vault) : std::make_shared<Vault>()),
      _cache(std::make_unique<board_api::BoardCache>(*_vault)),
      _taskFiles(std::make_unique<persistence::TaskFiles>()),
      _listed(std::make_shared<Store*>(this)) {
    _cache->folderMigration = std::move(folderMigration);
    // Found by the parts of the engine not yet handed their store (see `current`).
    auto& stores = storesOfThisEngine();
    std::lock_guard lock(stores.mutex);
    std::erase_if(stores.made, [](const std::weak_ptr<Store*>& listed) { return listed.expired(); });
    stores.made.push_back(_listed);
}

Store::~Store() = default;

Store* Store::current() {
    if (!EngineState::present()) return nullptr;
    auto& stores = storesOfThisEngine();
    std::lock_guard lock(stores.mutex);
    for (auto it = stores.made.rbegin(); it != stores.made.rend(); ++it) {
        if (std::shared_ptr<Store*> listed = it->lock()) return *listed;
    }
    return nullptr;
}

Store& Store::required() {
    if (Store* store = current()) return *store;
    throw std::logic_error("the data directory was read before a host set it; make the board's Store during startup");
}

}  // namespace velka
