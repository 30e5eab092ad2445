/*
 * Works out which columns a category shows from one flat list, and rewrites that list when boards
 * change. columnsIn settles whose columns a category sees, and columnsFor, allBoards and boardsFor
 * build on it. replaceBoard and boardsFor return new lists in which the columns they add carry a
 * category id. Nothing is kept between calls except the constant defaults.
 */
#include "model/columns.hpp"

#include <algorithm>

namespace velka {

namespace {

bool isOf(const Column& column, std::string_view categoryId) {
    return column.categoryId && *column.categoryId == categoryId;
}

// An empty id counts the same as none, so both forms belong to the shared board.
bool isUntagged(const Column& column) { return !column.categoryId || column.categoryId->empty(); }

std::vector<Column> columnsOf(const std::vector<Column>& columns, std::string_view categoryId) {
    std::vector<Column> out;
    for (const auto& column : columns)
        if (isOf(column, categoryId)) out.push_back(column);
    return out;
}

Column tagged(const Column& column, std::string_view categoryId) {
    return column.copyWith({.categoryId = std::string(categoryId)});
}

}  // namespace

const std::vector<Column>& defaultColumns() {
    static const std::vector<Column> columns{
        {.id = "backlog", .name = "Draft", .tone = ColumnTone::backlog},
        {.id = "todo", .name = "Start", .tone = ColumnTone::backlog},
        {.id = "progress", .name = "In progress", .tone = ColumnTone::progress},
        {.id = "review", .name = "Test", .tone = ColumnTone::review},
        {.id = "done", .name = "Done", .tone = ColumnTone::done},
    };
    return columns;
}

std::vector<Column> columnsIn(const std::vector<Column>& columns, std::string_view categoryId,
                              const std::vector<Category>& categories) {
    auto own = columnsOf(columns, categoryId);
    if (!own.empty()) return own;
    std::vector<Column> untagged;
    for (const auto& column : columns)
        if (isUntagged(column)) untagged.push_back(column);
    if (!untagged.empty()) return untagged;
    // Skipped for the first category, whose own columns were already looked for above.
    if (!categories.empty() && categories.front().id != categoryId) return columnsOf(columns, categories.front().id);
    return {};
}

std::vector<Column> columnsFor(const std::vector<Column>& columns, std::string_view categoryId,
                               const std::vector<Category>& categories) {
    if (categoryId == "all") return allBoards(columns, categories);
    return columnsIn(columns, categoryId, categories);
}

// With boards backlog, done and then backlog, review, done, the first fills the list; the second
// finds backlog at 0, inserts review at 1 and finds done at 2, giving backlog, review, done. When
// boards share an id, the column of the earliest category is the one kept.
std::vector<Column> allBoards(const std::vector<Column>& columns, const std::vector<Category>& categories) {
    std::vector<Column> out;
    for (const auto& category : categories) {
        // Where the previous column of this board stands; a new column goes right after it.
        std::ptrdiff_t previous = -1;
        for (const auto& column : columnsIn(columns, category.id, categories)) {
            auto found = std::find_if(out.begin(), out.end(), [&](const Column& c) { return c.id == column.id; });
            if (found != out.end()) {
                previous = found - out.begin();
                continue;
            }
            // While previous is -1 no column of this board has been placed or found, so a new
            // leading column goes to the very front.
            out.insert(out.begin() + (previous + 1), column);
            ++previous;
        }
    }
    return out;
}

std::vector<Column> replaceBoard(const std::vector<Column>& columns, std::string_view categoryId,
                                 const std::vector<Column>& newColumns) {
    std::vector<Column> fresh;
    for (const auto& column : newColumns) fresh.push_back(tagged(column, categoryId));

    // The new board goes where the old one's first column stood. With no old board this is the
    // end, so the new columns are appended; an empty newColumns just removes the board.
    auto first = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return isOf(c, categoryId); });
    std::vector<Column> out;
    for (auto it = columns.begin(); it != first; ++it) out.push_back(*it);
    out.insert(out.end(), fresh.begin(), fresh.end());
    for (auto it = first; it != columns.end(); ++it)
        if (!isOf(*it, categoryId)) out.push_back(*it);
    return out;
}

std::optional<std::vector<Column>> boardsFor(const std::vector<Column>& columns,
                                             const std::vector<Category>& categories) {
    auto isGiven = [&](const std::string& id) {
        return std::any_of(categories.begin(), categories.end(), [&](const Category& c) { return c.id == id; });
    };
    std::vector<Column> kept;
    // isUntagged is tested first so that the id is read only when there is one.
    for (const auto& column : columns)
        if (!isUntagged(column) && isGiven(*column.categoryId)) kept.push_back(column);
    bool dropped = kept.size() != columns.size();

    std::string firstId = categories.empty() ? std::string() : categories.front().id;
    // The kept columns are all tagged, so this is the first category's own board or empty; from an
    // empty pattern no board is added.
    auto pattern = columnsIn(kept, firstId, categories);

    std::vector<Column> added;
    for (const auto& category : categories) {
        bool hasBoard = std::any_of(kept.begin(), kept.end(), [&](const Column& c) { return isOf(c, category.id); });
        if (hasBoard) continue;
        for (const auto& column : pattern) added.push_back(tagged(column, category.id));
    }
    if (added.empty() && !dropped) return std::nullopt;
    kept.insert(kept.end(), added.begin(), added.end());
    return kept;
}

}  // namespace velka
