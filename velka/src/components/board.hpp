#pragma once
// The board view of the category shown: its columns side by side, each with its task cards. A
// card dropped on another column moves its task; a right click on a card opens its menu. The
// view is given what it shows (the columns, the bots, the filter, the runs, and each column's
// tasks through the column's model) and changes nothing itself: a move, a stop, an archive and
// opening a task are asked through its signals, and the shell's wiring carries them out.

#include "components/board_column.hpp"
#include "flows/runs_now.hpp"
#include "model/types.hpp"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace velka::app {

class TaskCard;

// Why a task cannot be archived, none when it can: asked as its menu opens.
using ArchiveRefusal = std::function<std::optional<std::string>(const Task&)>;

// How wide the columns stand, in the panel's units.
struct BoardWidths {
    double column = 0;
    // The columns did not fit and were raised to the least width: the content scrolls sideways.
    bool raised = false;
    double content = 0;
    bool operator==(const BoardWidths&) const = default;
};

inline constexpr double kBoardGap = 17;
inline constexpr double kLeastColumn = 100;

// (W − (n + 1) × 17) / n, at least 100; the content is n columns with 17 around each.
BoardWidths boardWidths(double available, int columns);

// Whether `a` stands above `b` in a column: the larger number first, a number without digits last.
bool standsAbove(const Task& a, const Task& b);

// The facts of a task's card from what the board watches.
struct CardInputs {
    std::map<std::string, std::shared_ptr<const Bot>> bots;
    std::string filter = "all";
    RunsNow runs;
};
// The card's bot, whether it is hidden under the filter, running, and its watching line.
CardFacts cardFactsOf(const Task& task, const CardInputs& inputs);
// The menu counts only a run as running, never a watching line.
bool runningForMenu(const Task& task, const RunsNow& runs);

class Board final : public QWidget {
    Q_OBJECT

public:
    explicit Board(QWidget* parent = nullptr);

    // The columns in view, in their order: the columns are made anew only when these change.
    void setColumns(const std::vector<Column>& columns);
    // The bots shown: a card whose bot is not among them shows the unassigned tile.
    void setBots(const std::vector<Bot>& bots);
    // "all" or a bot id: the cards of other bots are hidden.
    void setFilter(const std::string& filter);
    void setRuns(const RunsNow& runs);
    void setArchiveRefusal(ArchiveRefusal refusal) { _archiveRefusal = std::move(refusal); }

    // The column a dragged card is over, none when none.
    const std::optional<std::string>& hoveredColumn() const { return _hovered; }
    bool dragging() const { return _dragging; }
    const std::vector<BoardColumn*>& columns() const { return _columns; }
    const std::vector<BoardColumnHeader*>& headers() const { return _headers; }
    QScrollArea* scroller() const { return _scroller; }
    BoardWidths widths() const { return _widths; }
    BoardColumn* columnOf(const std::string& columnId) const;
    // The card of the task, none when no column shows it.
    TaskCard* cardOf(const std::string& taskId) const;

Q_SIGNALS:
    // The columns were made anew, each with an empty model: their tasks are to be fed to them.
    void columnsMade();
    // Open the task in its dialog over `from`, the view it was asked from.
    void openAsked(QWidget* from, const velka::Task& task);
    // A card dropped on a column; its own column included, where the move sends nothing.
    void moveAsked(const QString& taskId, const QString& columnId);
    void stopAsked(const velka::Task& task);
    void archiveAsked(const velka::Task& task);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void refreshCards();
    void wireCard(TaskCard& card);
    void setHovered(std::optional<std::string> columnId);
    void setDragging(bool dragging);
    void endDrag();
    void menu(Task task, QPoint onScreen);
    void act(const Task& task, int action);

    ArchiveRefusal _archiveRefusal;
    CardInputs _inputs;
    std::vector<Column> _shownColumns;
    std::optional<std::string> _hovered;
    bool _dragging = false;
    BoardWidths _widths;
    QScrollArea* _scroller = nullptr;
    QWidget* _content = nullptr;
    std::vector<BoardColumn*> _columns;
    std::vector<BoardColumnHeader*> _headers;
};

}  // namespace velka::app
