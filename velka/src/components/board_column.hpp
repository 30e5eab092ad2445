#pragma once
// One column of the board: its header, and the drop column that holds the column's cards in a
// list that scrolls. The cards follow the column's task model row by row (a task added, gone,
// moved or changed touches its own card only), which those who made the board feed; what else a
// card shows comes from the board.

#include "components/accessible_view.hpp"
#include "model/types.hpp"
#include "models/task_list_model.hpp"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVariantAnimation;

namespace velka::app {

class TaskCard;
struct CardFonts;

// What the board gives a card beside its task. The bot is the board's own record, shared, so
// the facts of thousands of rows are cheap to make and compare.
struct CardFacts {
    std::shared_ptr<const Bot> bot;
    bool hidden = false;
    bool running = false;
    std::optional<std::string> liveLine;
    bool operator==(const CardFacts&) const = default;
};

// The column's name above its drop column: one line, cut with an ellipsis.
class BoardColumnHeader final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    static constexpr double kHeight = 34;
    static constexpr double kPadding = 11;
    static constexpr double kTextSize = 11;

    explicit BoardColumnHeader(QString name, QWidget* parent = nullptr);
    const QString& name() const { return _name; }
    // The name as it fits now.
    QString shownName() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::ColumnHeader; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    QString _name;
};

class BoardColumn final : public QWidget, public AccessibleView {
    Q_OBJECT

public:
    static constexpr double kRadius = 12;
    static constexpr double kPadLeft = 11, kPadTop = 11, kPadRight = 11, kPadBottom = 8;
    static constexpr double kCardGap = 11;
    static constexpr int kHighlightMs = 120;
    // At most this many cards out of view are kept for reuse.
    static constexpr std::size_t kSpareCards = 256;

    using FactsOf = std::function<CardFacts(const Task&)>;
    // Called once for each card the column makes, to connect it.
    using WireCard = std::function<void(TaskCard&)>;

    BoardColumn(Column column, FactsOf factsOf, WireCard wire, QWidget* parent = nullptr);

    const Column& column() const { return _column; }
    TaskListModel& model() { return _model; }

    // The cards made now, in the model's order, hidden ones too: only rows in view and a
    // screen above and below it have cards.
    std::vector<TaskCard*> cards() const;
    // Gives every card its facts again.
    void refreshCards();

    // A dragged card is over this column: its look changes over 120 ms.
    void setHovered(bool hovered);
    bool hovered() const { return _hovered; }
    QColor laneColour() const { return _lane; }
    QColor borderColour() const { return _border; }
    // While a card is dragged the list keeps still.
    void setScrollHeld(bool held) { _scrollHeld = held; }
    bool scrollHeld() const { return _scrollHeld; }
    QScrollArea* list() const { return _list; }
    // The inside of the column in pixels: its width less the padding and the border.
    QRect inside() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::List; }

Q_SIGNALS:
    void dragEntered();
    void dragLeft();
    void dropped(const QString& taskId);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // One row of the model: where it stands, its height, and its card while it has one.
    struct Row {
        CardFacts facts;
        int y = 0;
        int height = 0;
        // The height when shown, at the width measured; -1 when it must be measured again.
        int shownHeight = -1;
        int measuredWidth = -1;
        TaskCard* card = nullptr;
    };

    // Shows the row's task on `shown`, a card still shown for a row gone out of view, or on a
    // card put away or made.
    TaskCard* makeCard(int index, TaskCard* shown = nullptr);
    // Puts away the cards of rows taken out of the list.
    void putAwayCardsOf(std::vector<Row>& gone);
    void putAway(TaskCard* card);
    // Takes the row's card for a row that comes into view, still shown: hiding and showing a
    // widget costs far more than giving it another task. What no row takes is put away.
    void release(Row& row);
    void putAwayLeaving();
    int measure(int index, int width);
    // The width of the cards: the inside of the column, less what of the list's bar does not
    // fit in its right padding, whether the bar shows or not, so the bar coming measures nothing again.
    int cardWidth() const;
    void placeCards();
    void placeCardsNearView();
    void insertCards(int first, int last);
    void removeCards(int first, int last);
    void moveCards(int first, int last, int before);
    void changeCards(int first, int last);
    void resetCards();
    void placeList();
    void layoutCards();

    Column _column;
    FactsOf _factsOf;
    WireCard _wire;
    TaskListModel _model;
    std::vector<Row> _rows;
    // Cards gone out of view, kept to show the rows that come into view next.
    std::vector<TaskCard*> _spare;
    // Cards of rows gone out of view or hidden, still shown, for the rows that come into view.
    std::vector<TaskCard*> _leaving;
    double _measuredZoom = 0;
    std::shared_ptr<const CardFonts> _fonts;
    QScrollArea* _list = nullptr;
    QWidget* _holder = nullptr;
    bool _hovered = false;
    bool _scrollHeld = false;
    // Placing the cards now, and asked to place them again once done.
    bool _placing = false;
    bool _placeAgain = false;
    QColor _lane;
    QColor _border;
    QPointer<QVariantAnimation> _highlight;
    // The column's box as last drawn, and what it was drawn at.
    QPixmap _box;
    QString _boxKey;
    // The colour inside the box's border, clear of its corners.
    QColor _boxInside;
};

}  // namespace velka::app
