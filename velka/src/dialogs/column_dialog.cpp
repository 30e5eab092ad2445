/*
 * Turns a typed column name into one board's whole column list, or into a sentence refusing it.
 * The check runs as the naming dialog's refusal and again on the name that comes back, both times
 * over the list the dialog was opened with. Only the second run needs a real time, because only
 * its list leaves the dialog.
 */
#include "dialogs/column_dialog.hpp"

#include "base/text.hpp"
#include "dialogs/name_rules.hpp"
#include "dialogs/naming_dialog.hpp"

#include <chrono>

namespace velka::app {

ColumnCheck checkColumn(const std::string& typed, const std::optional<Column>& editing, const std::vector<Column>& columns,
                        std::int64_t nowMs) {
    const std::string name = trimJs(typed);
    if (name.empty()) return {.error = "Give the column a name."};
    if (nameTakenInList(columns, editing, name)) return {.error = "There is already a column with that name."};
    std::vector<Column> list = columns;
    if (!editing) {
        // The id comes from the time and not from the name, so a later renaming never makes the
        // two disagree. The category is not set here.
        list.push_back(Column{.id = "column-" + std::to_string(nowMs), .name = name, .tone = ColumnTone::progress});
        return {.columns = std::move(list)};
    }
    // Only the entry with the edited id is replaced, in place, so the order of the columns stays.
    for (auto& column : list)
        if (column.id == editing->id) column = editing->copyWith({.name = name});
    return {.columns = std::move(list)};
}

std::string columnHoldsHint(std::int64_t tasks) {
    if (tasks == 0) return "Nothing is in this column.";
    return std::to_string(tasks) +
           " task(s) are in this column. Deleting it from the list moves them to the first column rather than taking "
           "them with it.";
}

QFuture<std::optional<std::vector<Column>>> showColumnDialog(QWidget* context, std::vector<Column> columns,
                                                             std::optional<Column> column,
                                                             std::function<std::int64_t(const std::string&)> count,
                                                             const Clock& clock) {
    // Zero stands in for the time: the list made here, with its "column-0", is dropped and only
    // the error is read.
    auto refusal = [columns, column](const std::string& typed) { return checkColumn(typed, column, columns, 0).error; };
    auto named = showNamingDialog(
        context, {.title = column ? QStringLiteral("Edit ") + QString::fromStdString(column->name)
                                  : QStringLiteral("New column"),
                  .fieldLabel = QStringLiteral("Column name"),
                  .placeholder = QStringLiteral("e.g. In progress"),
                  .hint = column ? QString::fromStdString(columnHoldsHint(count ? count(column->id) : 0)) : QString(),
                  .name = column ? QString::fromStdString(column->name) : QString(),
                  .refusal = refusal});
    return named.then([columns, column, &clock](std::optional<std::string> typed) -> std::optional<std::vector<Column>> {
        if (!typed) return std::nullopt;
        // Read when the name comes back, not when the dialog opens. A clock at 1700000000.5
        // seconds gives 1700000000500, hence the id "column-1700000000500".
        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        return checkColumn(*typed, column, columns, nowMs).columns;
    });
}

}  // namespace velka::app
