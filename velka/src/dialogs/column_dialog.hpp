#pragma once
// The column dialog: adds a column to one category's board or gives one a new name. It makes
// no request: it closes with that board's whole new column list, which its opener saves.

#include "base/clock.hpp"
#include "model/types.hpp"

#include <QFuture>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

// The list a name saves as, or the sentence refusing it.
struct ColumnCheck {
    std::optional<std::vector<Column>> columns;
    std::string error;
};

// The save rules in their order: a name, not another column's of the board ignoring case. A new
// column comes last as "column-" and `nowMs`, in progress and of no category; an edited one
// keeps its id, tone, category and place.
ColumnCheck checkColumn(const std::string& typed, const std::optional<Column>& editing, const std::vector<Column>& columns,
                        std::int64_t nowMs);

// What the hint under an edited column says of the tasks in it.
std::string columnHoldsHint(std::int64_t tasks);

// `count` gives how many tasks are in a column; `clock`, which outlives the dialog, times a new
// column's id.
QFuture<std::optional<std::vector<Column>>> showColumnDialog(QWidget* context, std::vector<Column> columns,
                                                             std::optional<Column> column,
                                                             std::function<std::int64_t(const std::string&)> count,
                                                             const Clock& clock = systemClock());

}  // namespace velka::app
