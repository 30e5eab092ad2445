#pragma once
// Popup menus of rows (a glyph, a label, and the reason a row cannot be chosen), drawn by the
// application on a layer over the whole window. Showing one returns a future at once: it gives
// the chosen row's value, or none when the menu is dismissed (a click outside it, Escape, or
// the view it was opened from going away). No event loop is nested.

#include <QFuture>
#include <QPoint>
#include <QString>

#include <optional>
#include <tuple>
#include <vector>

class QWidget;

namespace velka::app {

template <typename T>
struct MenuRow {
    T value;
    // One character.
    QString glyph;
    QString label;
    // Why the row cannot be chosen; none for a row that can.
    std::optional<QString> reason;
    bool operator==(const MenuRow&) const = default;
};

// What the layer draws of one row.
struct MenuLine {
    QString glyph;
    QString label;
    std::optional<QString> reason;
};

// The menu's fixed width and each row's height.
inline constexpr int kMenuWidth = 155;
inline constexpr int kMenuRowHeight = 36;

// Shows the lines at `point`, a position in the window of `place`, moved as far as needed to
// stay inside that window; gives the index of the line chosen, or none.
QFuture<std::optional<int>> showMenuLines(QWidget* place, QPoint point, std::vector<MenuLine> lines);

template <typename T>
QFuture<std::optional<T>> showMenuAt(QWidget* place, QPoint point, const std::vector<MenuRow<T>>& rows) {
    std::vector<MenuLine> lines;
    std::vector<T> values;
    for (const auto& row : rows) {
        lines.push_back(MenuLine{row.glyph, row.label, row.reason});
        values.push_back(row.value);
    }
    return showMenuLines(place, point, std::move(lines)).then([values](std::optional<int> index) -> std::optional<T> {
        if (!index || *index < 0 || std::size_t(*index) >= values.size()) return std::nullopt;
        return values[std::size_t(*index)];
    });
}

// Rows that can all be chosen, in the order given.
template <typename T>
std::vector<MenuRow<T>> menuItems(const std::vector<std::tuple<T, QString, QString>>& items) {
    std::vector<MenuRow<T>> rows;
    for (const auto& [value, glyph, label] : items) rows.push_back(MenuRow<T>{value, glyph, label, std::nullopt});
    return rows;
}

// The layer of the menu open in the window of `place`; none when no menu is open there.
QWidget* openMenuLayer(const QWidget* place);

}  // namespace velka::app
