#pragma once
// Category boards within the one flat list of columns a board stores. A column belongs to
// the board of its category; a column with no category belongs to the older single board,
// which every category without a board of its own shares. None of these changes its input.

#include "model/types.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velka {

// Draft, Start, In progress, Test and Done, of no category: a board's columns while it has none,
// and the pattern each category's first board is made from.
const std::vector<Column>& defaultColumns();

// The board of one category: its own columns, else the untagged ones, else the first
// category's board lent to it.
std::vector<Column> columnsIn(const std::vector<Column>& columns, std::string_view categoryId,
                              const std::vector<Category>& categories);
// For "all" every board merged; otherwise columnsIn.
std::vector<Column> columnsFor(const std::vector<Column>& columns, std::string_view categoryId,
                               const std::vector<Category>& categories);
// Every category's board merged into one list: each column id once, each board's order kept.
std::vector<Column> allBoards(const std::vector<Column>& columns, const std::vector<Category>& categories);
// The full list with one category's board replaced by `newColumns` (tagged with the category).
std::vector<Column> replaceBoard(const std::vector<Column>& columns, std::string_view categoryId,
                                 const std::vector<Column>& newColumns);
// The full list in which every given category has a board (copied from the first one's),
// columns of no given category dropped; none when nothing would change.
std::optional<std::vector<Column>> boardsFor(const std::vector<Column>& columns,
                                             const std::vector<Category>& categories);

}  // namespace velka
