#pragma once
// The parts a start makes for a board, made by a test over its data folder: the engine's
// requests (the table, the hub, the sessions let in, the board the clients chose), the store,
// the runners and plug-in sessions, and the door through which the engine's parts read and
// change the board. A test builds the parts it needs rather than a whole engine.

#include "base/clock.hpp"
#include "requests/handlers.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/runners.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "store/credentials.hpp"
#include "store/migrate_legacy.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velka::testing {

struct BoardParts {
    explicit BoardParts(std::string folder, const Clock& clock = systemClock(),
                        const std::shared_ptr<FileWriter>* writer = nullptr,
                        std::optional<FolderMigration> migration = std::nullopt, std::shared_ptr<Vault> vault = nullptr)
        : store(std::move(folder), writer, std::move(migration), std::move(vault)),
          door(store, requests->hub, clock, requests->chosenBoard) {}
    BoardParts(const BoardParts&) = delete;
    BoardParts& operator=(const BoardParts&) = delete;

    // Shared, as the server's client sessions share the engine's.
    std::shared_ptr<handlers::Requests> requests = std::make_shared<handlers::Requests>();
    Store store;
    runners::Runners runners;
    plugin_client::PluginSessions plugins;
    BoardDoor door;

    runners::RunnerParts runnerParts() { return runners::RunnerParts{.store = store, .runners = runners, .plugins = plugins}; }
    handlers::RequestTable& table() { return requests->table; }
    Hub& hub() { return requests->hub; }
    const std::string& dataFolder() const { return store.dataRoot(); }
};

}  // namespace velka::testing
