// The board operations on columns, roles, categories, bots and skills.
#include "store/board_api.hpp"

#include "store/board_store.hpp"

#include "store/name_limits.hpp"
#include "base/text.hpp"
#include "model/roles.hpp"

#include <algorithm>
#include <utility>

namespace velka::board_api {

namespace {


// The form names are compared in: trimmed and lower-cased, so " Velka " and "VELKA" both give
// "velka". That is why `withChief` can compare the result with the chief's id.
std::string nameKey(std::string_view name) { return lowerUnicode(trimJs(name)); }

// Refuses bots new to the board whose folder could not be made, or would be another bot's.
// Bots already on the board are not refused again: a board from before this rule still saves.
void requireBotFolders(const Config& board, const std::vector<StoredBot>& bots) {
    // Parallel lists: entry i of both describes `bots[i]`.
    std::vector<std::string> ids;
    std::vector<bool> isNew;
    for (const StoredBot& bot : bots) {
        // Needs the board as it was before the change; once the new list is stored, every bot
        // would count as known.
        const bool known = std::any_of(board.bots.begin(), board.bots.end(), [&](const StoredBot& b) { return b.id == bot.id; });
        if (!known) name_limits::requireFolderName(name_limits::Kind::bot, bot.id);
        ids.push_back(bot.id);
        isNew.push_back(!known);
    }
    // Runs once over the whole list, known bots included, so that a new bot is also held against
    // the folders of the old ones.
    name_limits::requireOwnFolders(name_limits::Kind::bot, ids, isNew);
}

}  // namespace

// ---- columns, roles, categories ----

std::vector<StoredColumn> loadBoard(Store& store) {
    const Config& board = detail::_config(store);
    if (board.columns.empty()) {
        // An empty category list counts as none, so the seed categories supply the columns then
        // too.
        return seedColumns(board.categories && !board.categories->empty() ? *board.categories : seedCategories());
    }
    std::vector<StoredColumn> columns;
    columns.reserve(board.columns.size());
    for (const StoredColumn& column : board.columns) {
        // Callers get a category id on every column, empty where none is stored; the cached column
        // keeps its unset one.
        columns.push_back(column.categoryId ? column : column.copyWith(StoredColumnChanges{.categoryId = std::string()}));
    }
    return columns;
}

void saveBoard(Store& store, std::vector<StoredColumn> columns) {
    detail::_mutate(store, [&columns](Config& board) { board.columns = std::move(columns); }, {Section::core});
}

std::vector<StoredRole> loadRoles(Store& store) {
    const Config& board = detail::_config(store);
    // A table never set and one saved empty look the same to the caller.
    return board.roles ? *board.roles : std::vector<StoredRole>{};
}

void saveRoles(Store& store, std::vector<StoredRole> roles) {
    detail::_mutate(store, [&roles](Config& board) { board.roles = std::move(roles); }, {Section::core});
}

std::vector<Category> loadCategories(Store& store) {
    const Config& board = detail::_config(store);
    return board.categories ? *board.categories : std::vector<Category>{};
}

void saveCategories(Store& store, std::vector<Category> categories) {
    detail::_mutate(store, [&categories](Config& board) { board.categories = std::move(categories); }, {Section::core});
}

// ---- bots ----

std::vector<StoredBot> withChief(const std::vector<StoredBot>& bots) {
    auto chief = std::find_if(bots.begin(), bots.end(), [](const StoredBot& b) { return b.id == kChiefId; });
    if (chief == bots.end()) {
        // Tried only when no bot has the chief's id, so a bot merely named Velka never displaces
        // the real chief.
        chief = std::find_if(bots.begin(), bots.end(), [](const StoredBot& b) { return nameKey(b.name) == kChiefId; });
    }
    const StoredBot& head = chief != bots.end() ? *chief : defaultBots().front();

    std::vector<StoredBot> out;
    out.reserve(bots.size() + 1);
    // The chosen bot keeps its other fields. One with id "b7" and name "velka" comes out under the
    // chief's id.
    out.push_back(head.copyWith(StoredBotChanges{.id = std::string(kChiefId),
                                                 .name = std::string(kChiefName),
                                                 .role = std::string(kChiefRoleName)}));
    for (auto it = bots.begin(); it != bots.end(); ++it) {
        // Skips the chief just added, also when it was found by name under another id, and any
        // further bot with the chief's id.
        if (it == chief || it->id == kChiefId) continue;
        StoredBotChanges changes;
        // "VELKA " becomes "VELKA 2", which no longer matches the key, so the next pass leaves it
        // alone.
        if (nameKey(it->name) == kChiefId) changes.name = trimJs(it->name) + " 2";
        if (it->role == kChiefRoleName) changes.role = std::string("Developer");
        out.push_back(it->copyWith(changes));
    }
    return out;
}

std::vector<StoredBot> loadBots(Store& store) {
    const Config& board = detail::_config(store);
    std::vector<StoredBot> bots;
    bots.reserve(board.bots.size());
    for (const StoredBot& stored : board.bots) {
        // Only an entry lacking both is left out; an id or a name alone is enough to keep it.
        if (stored.id.empty() && stored.name.empty()) continue;
        StoredBot bot = stored;
        if (!bot.categoryId) bot.categoryId = "";
        if (!bot.brief) bot.brief = "";
        if (!bot.machineId) bot.machineId = "";
        // Any other value, an empty one included, is read as "cli". These defaults go into the
        // returned copy, not into the cached board.
        if (bot.runner != "api" && bot.runner != "local") bot.runner = "cli";
        if (!bot.cli || bot.cli->empty()) bot.cli = "claude-code";
        bots.push_back(std::move(bot));
    }
    return bots;
}

void saveBots(Store& store, std::vector<StoredBot> bots) {
    // The chief is settled first, so the folder check sees the ids that will really be stored. A
    // refusal then comes before `_mutate` and leaves the board as it was.
    std::vector<StoredBot> next = withChief(bots);
    requireBotFolders(detail::_config(store), next);
    detail::_mutate(store, [&next](Config& board) { board.bots = std::move(next); }, {Section::core, Section::bots});
}

void createBot(Store& store, StoredBot bot) {
    detail::_mutate(store, 
        [&bot](Config& board) {
            // Works on a copy, so a refusal further down leaves the cached bots untouched.
            std::vector<StoredBot> bots = board.bots;
            auto same = std::find_if(bots.begin(), bots.end(), [&](const StoredBot& b) { return b.id == bot.id; });
            if (same != bots.end()) *same = std::move(bot);
            else bots.push_back(std::move(bot));
            std::vector<StoredBot> next = withChief(bots);
            requireBotFolders(board, next);  // before the board changes
            board.bots = std::move(next);
        },
        {Section::core, Section::bots});
}

void patchBot(Store& store, std::string_view id, const Json& fields) {
    detail::_mutate(store, 
        [id, &fields](Config& board) {
            auto found = std::find_if(board.bots.begin(), board.bots.end(), [id](const StoredBot& b) { return b.id == id; });
            // Leaves only this function: `_mutate` still goes on to its write step for an unknown
            // id.
            if (found == board.bots.end()) return;
            std::vector<StoredBot> bots = board.bots;
            // `found` points into the board's own list, so its position is carried over to the
            // copy.
            bots[static_cast<std::size_t>(found - board.bots.begin())] = StoredBot::patched(*found, fields);
            // Puts back the chief's name and role if the patch changed them; the chief's other
            // patched fields stay.
            board.bots = withChief(bots);
        },
        {Section::core, Section::bots});
}

bool removeBot(Store& store, std::string_view id) {
    if (id == kChiefId) return false;
    bool removed = false;
    detail::_mutate(store, 
        [id, &removed](Config& board) {
            std::vector<StoredBot> rest;
            for (const StoredBot& bot : board.bots) {
                // Drops every bot with this id, should there be several.
                if (bot.id != id) rest.push_back(bot);
            }
            // Same size means nothing matched, so the list stays and the answer is false.
            if (rest.size() == board.bots.size()) return;
            board.bots = withChief(rest);
            removed = true;
        },
        {Section::core, Section::bots});
    return removed;
}

// ---- skills ----

std::vector<StoredSkill> loadSkills(Store& store) { return detail::_config(store).skills; }

void saveSkills(Store& store, std::vector<StoredSkill> skills) {
    // A skill's folder is its only home: two skills in one folder would leave one of them.
    std::vector<std::string> ids;
    for (const StoredSkill& skill : skills) {
        // Unlike bots, skills already on the board are checked again at each save, so one bad id
        // refuses the whole list before anything changes.
        name_limits::requireFolderName(name_limits::Kind::skill, skill.id);
        ids.push_back(skill.id);
    }
    // Every flag is true: each skill counts as new.
    name_limits::requireOwnFolders(name_limits::Kind::skill, ids, std::vector<bool>(ids.size(), true));
    detail::_mutate(store, [&skills](Config& board) { board.skills = std::move(skills); }, {Section::skills});
}

}  // namespace velka::board_api
