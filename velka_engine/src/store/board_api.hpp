#pragma once
// The board of this process, cached in memory: loaded from the data folder the first time an
// operation needs it, changed in place by the board operations and written back one section
// of the data folder at a time. Also the operations on columns, the person using the board,
// roles, categories, bots and skills.
//
// Everything here is synchronous and runs on the engine's one event loop; the operations
// publish no events (their callers do). While an import of an old single-file board is held
// back, changes stay in memory and nothing is written.

#include "store/credentials.hpp"
#include "base/json.hpp"
#include "store/migrate_legacy.hpp"
#include "store/store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class Store;
}  // namespace velka

namespace velka::board_api {

// ---- the cached board ----

// The parts of the data folder a change can touch, in the order they are written.
enum class Section { core, tasks, plugins, skills, bots };

namespace detail {
// The cached board, loaded at the first call (and after `invalidate`). Every call first makes
// the data folder ready. A failure of the file system while loading is raised.
Config& _config(Store& store);
}  // namespace detail

// Drops the cached board (and, while the folder-migration marker is set, the migration
// report, so the next load tries the import again). Nothing is written.
void invalidate(Store& store);

namespace detail {
// Applies `change` to the cached board, then writes the listed sections in their order;
// writes nothing while the import of an old board is held back.
void _mutate(Store& store, const std::function<void(Config&)>& change, const std::vector<Section>& sections);
// The same with its own write in place of the sections (one task's file, for example).
void _mutateRecords(Store& store, const std::function<void(Config&)>& change, const std::function<void(Config&)>& write);
}  // namespace detail

// The folder-migration marker the store was given: while set, the first load imports an old
// single-file board.
const std::optional<FolderMigration>& folderMigration(Store& store);
// What the last import left; none until an import ran, and after `invalidate`.
const std::optional<MigrationReport>& migrationReport(Store& store);
namespace detail {
// The marker is set and the last import is held back.
bool _migrationDeferred(Store& store);
}  // namespace detail

// The category clean-up of the first load: every role, bot, task and column gets a category,
// the old column names become the current ones, and each category has its board of columns.
// Whether it changed anything that calls for writing the board.
bool normaliseCategories(Config& board);

// Whether a vault exists here that stays locked, so its secrets cannot be read until the
// person gives the passphrase.
bool credentialsSealedElsewhere(Store& store);

// ---- columns, roles, categories ----

// The columns; the seed columns of the board's categories (not stored) when it has none.
std::vector<StoredColumn> loadBoard(Store& store);
void saveBoard(Store& store, std::vector<StoredColumn> columns);
// Empty when the board has no role table of its own.
std::vector<StoredRole> loadRoles(Store& store);
void saveRoles(Store& store, std::vector<StoredRole> roles);
// Empty when the board has set none.
std::vector<Category> loadCategories(Store& store);
void saveCategories(Store& store, std::vector<Category> categories);

// ---- the person ----

// The stored name, trimmed; else one made from the account's login name; else empty.
std::string loadUserName(Store& store);
void saveUserName(Store& store, std::string_view name);
std::string loadUserAvatar(Store& store);
void saveUserAvatar(Store& store, std::string_view avatar);
// A detail not given stays as it was.
void saveUserDetails(Store& store, std::optional<std::string> email, std::optional<std::string> lastName);

// Limits of the person's details, in UTF-16 units.
inline constexpr std::size_t kNameLimit = 40;
inline constexpr std::size_t kAvatarLimit = 40;
inline constexpr std::size_t kLastNameLimit = 60;
inline constexpr std::size_t kEmailLimit = 200;
// The largest photo kept, in bytes.
inline constexpr std::size_t kPhotoLimit = 6 * 1024 * 1024;

// Stores the image of a "data:image/...;base64," address (PNG, JPEG, WebP or GIF, 1 byte to
// 6 MiB) as the person's photo and makes "photo" their avatar; false for anything else.
// Throws FileError when the file cannot be written.
bool saveUserPhoto(Store& store, std::string_view dataAddress);
// The photo as a data address; empty when there is none or it cannot be read.
std::string loadUserPhoto(Store& store);
// Deletes the photo; the avatar choice stays. Never throws.
void clearUserPhoto(Store& store);

namespace detail {
// A name made from the account's login name ("jane.doe" gives "Jane Doe"); empty for the
// usual administrator and machine accounts and for names that are not a person's.
std::string _accountName();
// Trimmed, then cut to its first `limit` UTF-16 units.
std::string _clip(std::string_view text, std::size_t limit);
}  // namespace detail

// ---- bots ----

std::vector<StoredBot> loadBots(Store& store);
void saveBots(Store& store, std::vector<StoredBot> bots);
// Replaces the bot with the same id where it stands, or appends it.
void createBot(Store& store, StoredBot bot);
// Puts the fields of `fields` (a JSON object) over the bot's JSON; the id stays.
void patchBot(Store& store, std::string_view id, const Json& fields);
// False for the chief of staff (nothing is written) and for an id no bot has.
bool removeBot(Store& store, std::string_view id);
// The chief of staff first (the bot "velka", else a bot named Velka, else the default
// chief), with its id, name and role; no other bot takes the chief's id, name or role.
std::vector<StoredBot> withChief(const std::vector<StoredBot>& bots);

// ---- skills ----

std::vector<StoredSkill> loadSkills(Store& store);
void saveSkills(Store& store, std::vector<StoredSkill> skills);

}  // namespace velka::board_api
