#include "store/board_api.hpp"

#include "store/board_cache.hpp"
#include "store/board_store.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "platform/freed_memory.hpp"
#include "store/persistence.hpp"
#include "store/board_tasks.hpp"
#include "store/rename_the_chief.hpp"
#include "store/task_index.hpp"
#include "store/task_views.hpp"
#include "store/write_plan.hpp"

#include <algorithm>
#include <utility>

namespace velka::board_api {

namespace {

using Cache = BoardCache;

void writeSection(Store& store, Section section, const Config& board) {
    switch (section) {
        case Section::core: persistence::writeCore(store, board); return;
        case Section::tasks: persistence::writeTasks(store, board); return;
        case Section::plugins: persistence::writePlugin(store, board); return;
        case Section::skills: persistence::writeSkills(store, board); return;
        case Section::bots: persistence::writeBotFolders(store, board); return;
    }
}

// Writes the whole board after a clean-up of the first load, the core file last: the core
// file is what tells the next load whether the clean-ups are still to be done, so a write cut
// short leaves them to be done again rather than leaving tasks behind.
void writeEverythingCoreLast(Store& store, const Config& board) {
    layout::ensureLayout(store.dataRoot());
    persistence::writeTasks(store, board);
    persistence::writePlugin(store, board);
    persistence::writeSkills(store, board);
    persistence::writeBotFolders(store, board);
    persistence::writeCore(store, board);
}

// The board of a folder without a core file: the seed, with the tasks, plug-ins and skills the
// folder already holds (a core file lost or removed by hand, or a folder made by copying
// only some of a board). Writing the seed alone would delete those task files and set the
// plug-ins and skills aside.
Config seedKeepingWhatIsThere(Store& store) {
    Config board = persistence::seedConfig();
    board.tasks = persistence::readTasks(store);
    board.plugins = persistence::readPlugins(store);
    board.skills = persistence::readSkills(store);
    if (board.tasks.empty() && board.plugins.empty() && board.skills.empty()) return board;
    normaliseCategories(board);
    log("no velka.json in " + store.dataRoot() + ": started a new board with the " +
        std::to_string(board.tasks.size()) + " task(s), " + std::to_string(board.skills.size()) + " skill(s) and " +
        std::to_string(board.plugins.size()) + " plug-in(s) already there");
    return board;
}

Config& load(Store& store) {
    Cache& c = store.cache();
    c.index.forget();
    c.views.forget();
    layout::adoptOldPluginsFolder(store.dataRoot());

    if (c.folderMigration) {
        if (std::optional<LegacyImport> imported = c.folderMigration->importLegacy(store)) {
            c.report = imported->report;
            c.board = std::move(imported->board);
            if (detail::_migrationDeferred(store)) {
                layout::ensureLayout(store.dataRoot());
                persistence::writeBotFolders(store, *c.board);
            } else {
                persistence::writeAll(store, *c.board);
            }
            return *c.board;
        }
    }

    if (!persistence::configExists(store)) {
        c.board = seedKeepingWhatIsThere(store);
        persistence::writeAll(store, *c.board);
        return *c.board;
    }

    Config board = persistence::assemble(store);
    if (board.columns.empty()) {
        board.columns = seedColumns(board.categories && !board.categories->empty() ? *board.categories
                                                                                   : seedCategories());
    }
    layout::ensureLayout(store.dataRoot());
    const bool renamed = renameTheChief(store.dataRoot(), board);
    persistence::writeBotFolders(store, board);
    const bool normalised = normaliseCategories(board);
    if (renamed || normalised) writeEverythingCoreLast(store, board);
    c.board = std::move(board);
    return *c.board;
}

}  // namespace

Config& detail::_config(Store& store) {
    persistence::ready(store);
    Cache& c = store.cache();
    if (c.board) return *c.board;
    // Loading reads the whole folder and may migrate it: start-up work, done where it runs
    // and on disk before anything else, even inside a request. A request reloads only after
    // the writer has settled (see `invalidate`'s callers), so what it reads is what was answered.
    ActAtOnce atOnce;
    Config& board = load(store);
    // Every file was parsed as JSON on the way in: that memory is free again, and the
    // process's size should be the board's, not the load's.
    platform::releaseFreedMemory();
    return board;
}

void invalidate(Store& store) {
    Cache& c = store.cache();
    c.board.reset();
    c.index.forget();
    c.views.forget();
    if (c.folderMigration) c.report.reset();
}

void detail::_mutateRecords(Store& store, const std::function<void(Config&)>& change, const std::function<void(Config&)>& write) {
    Config& board = detail::_config(store);
    change(board);
    persistence::ready(store);
    if (detail::_migrationDeferred(store)) {
        warn("not saving: the folder migration is held back until the credentials can be read on this machine");
        return;
    }
    write(board);
}

TaskIndex& detail::_taskIndex(Store& store) {
    Config& board = detail::_config(store);
    TaskIndex& index = store.cache().index;
    if (!index.covers(board.tasks)) index.rebuild(board.tasks);
    return index;
}

TaskViews& detail::_taskViews(Store& store) {
    detail::_config(store);
    return store.cache().views;
}

void detail::_mutate(Store& store, const std::function<void(Config&)>& change, const std::vector<Section>& sections) {
    // A change of the whole task list moves any task anywhere: what is kept beside the tasks
    // is built again at its next use.
    if (std::find(sections.begin(), sections.end(), Section::tasks) != sections.end()) {
        store.cache().index.forget();
        store.cache().views.forget();
    }
    detail::_mutateRecords(store, change, [&store, &sections](Config& board) {
        for (Section section : sections) writeSection(store, section, board);
    });
}

const std::optional<FolderMigration>& folderMigration(Store& store) { return store.cache().folderMigration; }

const std::optional<MigrationReport>& migrationReport(Store& store) { return store.cache().report; }

bool detail::_migrationDeferred(Store& store) {
    const Cache& c = store.cache();
    return c.folderMigration && c.report && c.report->deferred;
}

bool credentialsSealedElsewhere(Store& store) {
    persistence::ready(store);
    return store.vault().sealedElsewhere();
}


// ---- the category clean-up ----

namespace {

bool untagged(const StoredColumn& column) { return !column.categoryId || column.categoryId->empty(); }

// The names the columns of older boards had, and the names they have now.
std::optional<std::string> currentColumnName(const StoredColumn& column) {
    if (column.id == "backlog" && column.name == "Backlog") return "Draft";
    if (column.id == "todo" && column.name == "To do") return "Start";
    if (column.id == "review" && column.name == "Review") return "Test";
    return std::nullopt;
}

}  // namespace

bool normaliseCategories(Config& board) {
    bool changed = false;
    if (!board.categories || board.categories->empty()) {
        board.categories = std::vector<Category>{{"work", "Work"}, {"personal", "Personal"}};
        changed = true;
    }
    const std::vector<Category>& categories = *board.categories;
    const std::string fallback = categories.front().id;

    if (board.roles) {
        for (StoredRole& role : *board.roles) {
            if (!role.categoryId.empty()) continue;
            role.categoryId = role.id == "chief-of-staff" ? "all" : fallback;
            changed = true;
        }
    }
    // A bot without a category gets one here; that alone does not call for a write, and the
    // core file takes it with the next write.
    for (StoredBot& bot : board.bots) {
        if (bot.categoryId && !bot.categoryId->empty()) continue;
        bot = bot.copyWith(StoredBotChanges{.categoryId = bot.id == "velka" ? std::string("all") : fallback});
    }
    for (TaskRecord& task : board.tasks) {
        if (!task.categoryId.empty()) continue;
        task = task.copyWith(TaskRecordChanges{.categoryId = fallback});
        changed = true;
    }

    std::vector<StoredColumn> loose;
    std::vector<StoredColumn> tagged;
    for (const StoredColumn& column : board.columns) (untagged(column) ? loose : tagged).push_back(column);
    if (!loose.empty()) {
        std::vector<StoredColumn> columns = tagged;
        for (const Category& category : categories) {
            const bool hasOwn = std::any_of(tagged.begin(), tagged.end(),
                                            [&](const StoredColumn& c) { return c.categoryId == category.id; });
            if (hasOwn) continue;
            for (const StoredColumn& column : loose) {
                columns.push_back(column.copyWith(StoredColumnChanges{.categoryId = category.id}));
            }
        }
        board.columns = std::move(columns);
        changed = true;
    }

    for (StoredColumn& column : board.columns) {
        if (auto name = currentColumnName(column)) {
            column = column.copyWith(StoredColumnChanges{.name = *name});
            changed = true;
        }
    }

    Boards boards = boardsForCategories(board.columns, categories);
    if (boards.changed) {
        board.columns = std::move(boards.columns);
        changed = true;
    }
    return changed;
}

}  // namespace velka::board_api
