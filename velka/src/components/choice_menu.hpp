#pragma once
// A menu of taller entries opened below the control that offers it (the avatars, the models,
// the machines to install on): each entry an optional square picture, a label, an optional
// smaller text after it and an optional check mark. Drawn on a layer over the window, so it
// shows in the window's own picture; gives the chosen entry's index, or none when dismissed
// (a click outside, Escape, or the control going away). No event loop is nested.

#include <QFuture>
#include <QPixmap>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace velka::app {

struct ChoiceEntry {
    QString label;
    // Smaller text after the label and a middle dot between blanks; none when empty.
    QString detail;
    // Drawn square before the label, with rounded corners; none when null.
    QPixmap picture;
    bool checked = false;
};

inline constexpr int kChoiceRowHeight = 48;

// Opens the entries under `anchor`, at least as wide as it; moved to stay inside the window.
QFuture<std::optional<int>> showChoiceMenu(QWidget* anchor, std::vector<ChoiceEntry> entries, int pictureSize = 26);

// The layer of the choice menu open in the window of `place`; none when none is open there.
QWidget* openChoiceMenu(const QWidget* place);

}  // namespace velka::app
