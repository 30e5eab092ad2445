#pragma once
// A board's data folder for tests of the cached board: a fresh folder made the host's data
// folder, the cache emptied and the folder-migration marker cleared, and the lines the store
// logs and warns collected.

#include "store/board_api.hpp"
#include "store/board_store.hpp"
#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "base/log.hpp"
#include "temp_folder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class BoardFolder {
public:
    BoardFolder() {
        store.emplace(dir.str(), nullptr, std::nullopt, vault);
        _oldLog = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        _oldWarn = setWarnSink([this](std::string_view line) { warned.emplace_back(line); });
    }
    ~BoardFolder() {
        board_api::invalidate(*store);
        store->vault().clearSession();
        setLogSink(_oldLog);
        setWarnSink(_oldWarn);
    }
    BoardFolder(const BoardFolder&) = delete;
    BoardFolder& operator=(const BoardFolder&) = delete;

    std::string operator/(const std::string& name) const { return dir / name; }
    const std::filesystem::path& path() const { return dir.path(); }

    // A fresh load of the board, as the next start of the engine makes it.
    Config& reload() {
        board_api::invalidate(*store);
        return board_api::detail::_config(*store);
    }

    // The folder's store, as the board's operations are handed it.
    Store& board() { return *store; }

    TempFolder dir;
    // The folder's vault, which a test gives every other store it makes of the folder, as a
    // start gives its stores the engine's.
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();
    // The folder's store, without the folder-migration marker.
    std::optional<Store> store;
    std::vector<std::string> logged;
    std::vector<std::string> warned;

private:
    LineSink _oldLog;
    LineSink _oldWarn;
};

}  // namespace velka::testing
