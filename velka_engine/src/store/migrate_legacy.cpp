// Importing the old single-file board of version 4 or lower into the folder layout.
#include "store/migrate_legacy.hpp"

#include "store/board_store.hpp"
#include "store/migrate.hpp"

#include "store/credentials.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "store/persistence.hpp"
#include "store/secure_store.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

namespace velka {

namespace fs = std::filesystem;

namespace {

// ---- the old single-file board ----

// The elements of a list under `key` that are objects; anything but a list has none.
std::vector<const Json*> objectsOf(const Json& board, std::string_view key) {
    std::vector<const Json*> out;
    for (const Json& item : listOr(board, key)) {
        if (item.is_object()) out.push_back(&item);
    }
    return out;
}

// A secret as the old file kept it: readable when it is non-empty text. A value sealed for
// the user of the machine that wrote it ({"enc": ...}) is handed to the local unsealing,
// which this system does not have, so it is unreadable here like every other value.
std::optional<std::string> legacySecret(const Json& value) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        if (!text.empty()) return text;
        return std::nullopt;
    }
    if (value.is_object()) {
        auto enc = value.find("enc");
        if (enc != value.end() && enc->is_string()) {
            auto opened = secure_store::unsealLocally(enc->get<std::string>());
            if (opened && !opened->empty()) return opened;
        }
    }
    return std::nullopt;
}

// The secrets an import moves into the vault, reference to value, in the order met.
class SecretsToMove {
public:
    void put(std::string ref, std::string value) {
        auto it = std::find_if(_list.begin(), _list.end(), [&](const auto& entry) { return entry.first == ref; });
        if (it != _list.end()) it->second = std::move(value);
        else _list.emplace_back(std::move(ref), std::move(value));
    }
    const SecretList& list() const { return _list; }

private:
    SecretList _list;
};

struct ImportReading {
    Config board;
    SecretsToMove secrets;
    int unreadable = 0;
    std::vector<std::string> merged;
};

// Takes the secret of `value` under `ref` when it can be read; counts it otherwise.
bool takeSecret(ImportReading& reading, const Json& value, const std::string& ref) {
    if (auto secret = legacySecret(value)) {
        reading.secrets.put(ref, std::move(*secret));
        return true;
    }
    ++reading.unreadable;
    return false;
}

ImportReading readOldBoard(const Json& old) {
    ImportReading r;
    for (const Json* item : objectsOf(old, "columns")) r.board.columns.push_back(StoredColumn::fromJson(*item));
    for (const Json* item : objectsOf(old, "bots")) r.board.bots.push_back(StoredBot::fromJson(*item));
    for (const Json* item : objectsOf(old, "providers")) {
        ProviderRecord provider{.id = textOr(*item, "id"), .baseUrl = textOr(*item, "baseUrl")};
        if (auto credential = item->find("credential"); credential != item->end()) {
            const std::string ref = credentials::providerRef(provider.id);
            if (takeSecret(r, *credential, ref)) provider.credentialRef = ref;
        }
        r.board.providers.push_back(std::move(provider));
    }
    for (const Json* item : objectsOf(old, "tasks")) {
        TaskRecord task;
        task.id = textOr(*item, "id");
        task.number = textOr(*item, "number");
        task.title = textOr(*item, "title");
        task.body = textOr(*item, "body");
        task.botId = optText(*item, "botId");
        task.columnId = textOr(*item, "columnId", "backlog");
        task.comments = commentsFrom(field(*item, "comments") ? *field(*item, "comments") : Json());
        for (const auto& [name, value] : objectOr(*item, "secrets").items()) {
            const std::string ref = "task." + task.id + "." + name;
            if (takeSecret(r, value, ref)) task.secretRefs.set(name, ref);
        }
        r.board.tasks.push_back(std::move(task));
    }
    for (const Json* item : objectsOf(old, "mcp")) {
        const std::string idAsRead = textOr(*item, "id");
        PluginRecord plugin{
            .id = layout::moduleId(idAsRead),
            .name = "",
            .transport = textOr(*item, "transport") == "http" ? "http" : "stdio",
            .command = textOr(*item, "command"),
            .url = textOr(*item, "url"),
            .envName = textOr(*item, "envName"),
        };
        plugin.name = textOr(*item, "name", plugin.id);
        for (const auto& [variable, value] : objectOr(*item, "env").items()) {
            const std::string ref = credentials::pluginRef(plugin.id, variable);
            if (takeSecret(r, value, ref)) plugin.envRefs.set(variable, ref);
        }
        auto first = std::find_if(r.board.plugins.begin(), r.board.plugins.end(),
                                  [&](const PluginRecord& p) { return p.id == plugin.id; });
        if (first == r.board.plugins.end()) {
            r.board.plugins.push_back(std::move(plugin));
            continue;
        }
        r.merged.push_back(idAsRead);
        if (first->command.empty() && !plugin.command.empty()) first->command = plugin.command;
        if (first->envName.empty() && !plugin.envName.empty()) first->envName = plugin.envName;
        for (const auto& [variable, ref] : plugin.envRefs) first->envRefs.set(variable, ref);
    }
    for (const Json* item : objectsOf(old, "skills")) {
        const std::string idAsRead = textOr(*item, "id");
        r.board.skills.push_back(StoredSkill{
            .id = layout::safeSegment(idAsRead),
            .name = textOr(*item, "name", idAsRead),
            .description = textOr(*item, "description"),
            .when = {},
            .body = textOr(*item, "body"),
        });
    }
    return r;
}

// The old file without the secret values an import has moved into the vault.
Json withoutMovedSecrets(Json old) {
    auto scrub = [](Json& holder, std::string_view key) {
        auto map = holder.find(key);
        if (map == holder.end() || !map->is_object()) return;
        std::vector<std::string> moved;
        for (const auto& [name, value] : map->items()) {
            if (legacySecret(value)) moved.push_back(name);
        }
        for (const std::string& name : moved) map->erase(name);
    };
    auto each = [&old](std::string_view key, const std::function<void(Json&)>& visit) {
        auto list = old.find(key);
        if (list == old.end() || !list->is_array()) return;
        for (Json& item : *list) {
            if (item.is_object()) visit(item);
        }
    };
    each("providers", [](Json& provider) {
        auto credential = provider.find("credential");
        if (credential != provider.end() && legacySecret(*credential)) provider.erase(credential);
    });
    each("tasks", [&](Json& task) { scrub(task, "secrets"); });
    each("mcp", [&](Json& plugin) { scrub(plugin, "env"); });
    return old;
}

// Keeps the old file, less its moved secrets, beside the board under a set-aside name. A
// copy with exactly this content left by an import cut short is taken as already kept.
void keepOldFileAside(const std::string& path, const std::string& text) {
    std::string candidate = path + ".removed";
    for (int counter = 2;; ++counter) {
        if (!existsChecked(candidate)) {
            writeFileAtomic(candidate, text);
            return;
        }
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(candidate, ec)) && readTextFile(candidate) == text) return;
        candidate = path + ".removed." + std::to_string(counter);
    }
}

// The old file's "version": a number, else 0.
bool isOldVersion(const Json& old) {
    const Json* version = field(old, "version");
    if (version == nullptr || !version->is_number()) return true;
    return version->get<double>() <= 4;
}

}  // namespace

std::optional<LegacyImport> migrate::importLegacy(Store& store) {
    persistence::ready(store);
    const std::string path = layout::configPath(store.dataRoot());
    if (!existsChecked(path)) return std::nullopt;
    std::optional<Json> old;
    try {
        old = readJsonObject(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!old || !isOldVersion(*old)) return std::nullopt;
    auto isList = [&](std::string_view key) {
        const Json* value = field(*old, key);
        return value != nullptr && value->is_array();
    };
    if (!isList("tasks") && !isList("mcp") && !isList("skills")) return std::nullopt;

    ImportReading reading = readOldBoard(*old);
    if (reading.unreadable > 0) {
        warn("holding back the folder migration: " + std::to_string(reading.unreadable) + " secret(s) in " + path +
             " were sealed on another machine and cannot be read here. Run the app on that machine to complete the "
             "move, or clear those credentials first. The board is usable in the meantime but changes will not be "
             "saved.");
        return LegacyImport{std::move(reading.board), MigrationReport{true}};
    }
    const SecretList& secrets = reading.secrets.list();
    if (!secrets.empty() && !store.vault().setMany(secrets)) {
        warn("holding back the folder migration until the credential vault is unlocked");
        return LegacyImport{std::move(reading.board), MigrationReport{true}};
    }

    // The old file is the core file itself. Until the new core file replaces it, a later load
    // imports it again, so the parts with files of their own are written first, then the old
    // file is kept aside without the secrets that are in the vault now, and the new core file
    // comes last, in one rename, taking the clear secrets with the old file.
    const Config& board = reading.board;
    layout::ensureLayout(store.dataRoot());
    persistence::writeTasks(store, board);
    persistence::writePlugin(store, board);
    persistence::writeSkills(store, board);
    persistence::writeBotFolders(store, board);
    keepOldFileAside(path, dumpFile(withoutMovedSecrets(*old)));
    persistence::writeCore(store, board);

    std::string line = "migrated to the folder layout: " + std::to_string(secrets.size()) +
                       " secret(s) moved into .credentials, 0 unreadable here";
    if (!reading.merged.empty()) {
        line += ", merged ";
        for (std::size_t i = 0; i < reading.merged.size(); ++i) line += (i ? ", " : "") + reading.merged[i];
    }
    log(line);
    return LegacyImport{std::move(reading.board), MigrationReport{false}};
}

std::optional<LegacyImport> FolderMigration::importLegacy(Store& store) const {
    absorbSingleFiles(store.dataRoot());
    return migrate::importLegacy(store);
}

}  // namespace velka
