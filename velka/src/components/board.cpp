/*
 * Lays a category's columns side by side in a horizontal scroller and passes on what their cards
 * ask for as signals. Bots, filter and runs are stored in `_inputs`, and a refresh makes the cards
 * take their facts from there again. A new list of columns rebuilds headers and columns, places
 * them and only then emits columnsMade, so cards come after the widths. A drag sets `_dragging`
 * and `_hovered`, and endDrag clears both. Geometry is set in place(), which runs again on
 * rebuild, resize and zoom change.
 */
#include "components/board.hpp"

#include "components/layouts.hpp"
#include "components/task_card.hpp"
#include "components/task_menu.hpp"
#include "components/zoomed_panel.hpp"
#include "flows/task_digits.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velka::app {

BoardWidths boardWidths(double available, int columns) {
    if (columns <= 0) return {};
    BoardWidths widths;
    // There is one gap more than there are columns, as both outer edges have one. Were the gap 10,
    // three columns in 940 would get (940 - 40) / 3 = 300 each. Below the least width the column
    // is raised to it, and the content becomes wider than what is available.
    widths.column = (available - (columns + 1) * kBoardGap) / columns;
    if (widths.column < kLeastColumn) {
        widths.column = kLeastColumn;
        widths.raised = true;
    }
    widths.content = columns * widths.column + (columns + 1) * kBoardGap;
    return widths;
}

// Higher numbers stand first, and a number without digits counts as 0. Equal numbers stand above
// each other in neither direction, as a sort's comparison requires.
bool standsAbove(const Task& a, const Task& b) {
    return taskDigits(a.number).value_or(0) > taskDigits(b.number).value_or(0);
}

CardFacts cardFactsOf(const Task& task, const CardInputs& inputs) {
    CardFacts facts;
    if (task.botId) {
        const auto found = inputs.bots.find(*task.botId);
        if (found != inputs.bots.end()) facts.bot = found->second;
    }
    // A task without a bot is hidden under every bot filter.
    facts.hidden = inputs.filter != "all" && task.botId.value_or("") != inputs.filter;
    const auto watching = inputs.runs.watching.find(task.id);
    if (watching != inputs.runs.watching.end()) facts.liveLine = watching->second;
    // A live line that is not empty counts as running even when no run names the task. The menu
    // asks runningForMenu alone, so card and menu can differ.
    facts.running = runningForMenu(task, inputs.runs) || (facts.liveLine && !facts.liveLine->empty());
    return facts;
}

bool runningForMenu(const Task& task, const RunsNow& runs) {
    for (const auto& run : runs.runs)
        if (run.taskId == task.id) return true;
    return false;
}

Board::Board(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("board"));
    setAccessibleName(QStringLiteral("Board"));
    // It covers all it stands on: nothing under it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _scroller = new QScrollArea(this);
    _content = handLaidScroll(_scroller, QStringLiteral("boardScroller"), QStringLiteral("boardContent"), Qt::Horizontal,
                              this);
}

void Board::setBots(const std::vector<Bot>& bots) {
    _inputs.bots.clear();
    // Shared copies, so facts already handed to a card keep their bot when the map is cleared.
    // With a repeated id, emplace keeps the first bot.
    for (const auto& bot : bots) _inputs.bots.emplace(bot.id, std::make_shared<const Bot>(bot));
    refreshCards();
}

void Board::setFilter(const std::string& filter) {
    if (filter == _inputs.filter) return;
    _inputs.filter = filter;
    refreshCards();
}

void Board::setRuns(const RunsNow& runs) {
    _inputs.runs = runs;
    refreshCards();
}

BoardColumn* Board::columnOf(const std::string& columnId) const {
    for (auto* column : _columns)
        if (column->column().id == columnId) return column;
    return nullptr;
}

TaskCard* Board::cardOf(const std::string& taskId) const {
    for (auto* column : _columns)
        for (auto* card : column->cards())
            if (card->taskId() == taskId) return card;
    return nullptr;
}

void Board::setColumns(const std::vector<Column>& columns) {
    // An unchanged list keeps the columns and their cards, and columnsMade is not emitted.
    if (columns == _shownColumns && _columns.size() == columns.size()) return;
    _shownColumns = columns;
    // Deleted later, so a column survives if a handler of its own signal leads here; hidden now,
    // so it does not show until then.
    for (QWidget* gone : _columns) {
        gone->hide();
        gone->deleteLater();
    }
    for (QWidget* gone : _headers) {
        gone->hide();
        gone->deleteLater();
    }
    _columns.clear();
    _headers.clear();
    if (_hovered && !columnOf(*_hovered)) _hovered.reset();
    for (const auto& shown : columns) {
        auto* header = new BoardColumnHeader(QString::fromStdString(shown.name), _content);
        // Both callbacks go through the board when called, so a refreshed card sees the current
        // `_inputs` without the column being told of them.
        auto* column = new BoardColumn(
            shown, [this](const Task& task) { return cardFactsOf(task, _inputs); },
            [this](TaskCard& card) { wireCard(card); }, _content);
        const std::string id = shown.id;
        connect(column, &BoardColumn::dragEntered, this, [this, id] { setHovered(id); });
        connect(column, &BoardColumn::dragLeft, this, [this, id] {
            // When the next column was entered before this one was left, the hover already belongs
            // to the other and must stay.
            if (_hovered == id) setHovered(std::nullopt);
        });
        connect(column, &BoardColumn::dropped, this, [this, id](const QString& taskId) {
            // The drag ends before the move is announced, so a receiver that sets new columns does
            // not build them with scrolling held.
            endDrag();
            Q_EMIT moveAsked(taskId, QString::fromStdString(id));
        });
        // Columns made in the middle of a drag take over its hold.
        column->setScrollHeld(_dragging);
        header->show();
        column->show();
        _headers.push_back(header);
        _columns.push_back(column);
    }
    place();
    // Fed once they have their width, so no card is measured at a width it never has.
    Q_EMIT columnsMade();
}

void Board::place() {
    const double z = ZoomedPanel::zoomOf(this);
    _scroller->setGeometry(rect());
    const int n = int(_columns.size());
    if (n == 0) {
        // A category without columns shows an empty board.
        _widths = {};
        _scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _content->resize(0, 0);
        return;
    }
    // Widths are worked out without zoom and multiplied by it when placed: 1200 pixels at zoom 1.5
    // are 800 here.
    _widths = boardWidths(width() / z, n);
    const auto policy = _widths.raised ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    // Set only on a change: the bar can resize the viewport, which brings place() back through
    // eventFilter.
    if (_scroller->horizontalScrollBarPolicy() != policy) _scroller->setHorizontalScrollBarPolicy(policy);
    // Read after the policy is set, because a visible bar takes height from the viewport.
    const QSize room = _scroller->viewport()->size();
    // Columns that fit fill the view exactly, with no bar for a rounding.
    const int contentWidth = _widths.raised ? int(std::ceil(_widths.content * z)) : room.width();
    _content->resize(contentWidth, room.height());
    const double header = BoardColumnHeader::kHeight * z;
    const double bodyHeight = std::max(0.0, room.height() - header - kBoardGap * z);
    for (int i = 0; i < n; ++i) {
        const double left = (kBoardGap + i * (_widths.column + kBoardGap)) * z;
        const int x = int(std::lround(left));
        // The width is the difference of two rounded edges, so rounding does not add up from
        // column to column. A left edge of 10.4 and a width of 100.4 give x = 10, a right edge of
        // 111 and w = 101.
        const int w = int(std::lround(left + _widths.column * z)) - x;
        _headers[std::size_t(i)]->setGeometry(x, 0, w, int(std::lround(header)));
        _columns[std::size_t(i)]->setGeometry(x, int(std::lround(header)), w, int(std::lround(bodyHeight)));
    }
}

void Board::refreshCards() {
    for (auto* column : _columns) column->refreshCards();
}

void Board::wireCard(TaskCard& card) {
    // A guarded pointer, so the open request names the board itself if the card is gone.
    QPointer<TaskCard> held = &card;
    connect(&card, &TaskCard::openRequested, this, [this, held](const Task& task) {
        Q_EMIT openAsked(held ? static_cast<QWidget*>(held.data()) : this, task);
    });
    connect(&card, &TaskCard::menuRequested, this, [this](const Task& task, QPoint at) { menu(task, at); });
    connect(&card, &TaskCard::stopRequested, this, [this](const Task& task) { Q_EMIT stopAsked(task); });
    connect(&card, &TaskCard::dragStarted, this, [this] { setDragging(true); });
    // After a drop and after a cancelled drag alike.
    connect(&card, &TaskCard::dragEnded, this, [this] { endDrag(); });
}

void Board::setHovered(std::optional<std::string> columnId) {
    // Stored first, since the loop compares every column with it; none clears the mark everywhere.
    _hovered = std::move(columnId);
    for (auto* column : _columns) column->setHovered(_hovered && column->column().id == *_hovered);
}

void Board::setDragging(bool dragging) {
    _dragging = dragging;
    for (auto* column : _columns) column->setScrollHeld(dragging);
}

void Board::endDrag() {
    setHovered(std::nullopt);
    setDragging(false);
}

// The task is taken by value because the choice arrives after this call has returned.
void Board::menu(Task task, QPoint onScreen) {
    const bool running = runningForMenu(task, _inputs.runs);
    std::optional<QString> reason;
    // The reason stays unset when no refusal check is installed or when the check returns none.
    if (_archiveRefusal)
        if (auto refused = _archiveRefusal(task)) reason = QString::fromStdString(*refused);
    QPointer<Board> self = this;
    const QPoint inWindow = window()->mapFromGlobal(onScreen);
    showTaskMenu(this, inWindow, running, reason).then(this, [self, task](std::optional<TaskAction> chosen) {
        // By the time of the answer the board may be gone or hidden, or the menu closed without a
        // choice; then nothing is done.
        if (!self || !self->isVisible() || !chosen) return;
        self->act(task, int(*chosen));
    });
}

void Board::act(const Task& task, int action) {
    switch (TaskAction(action)) {
    case TaskAction::open:
        // Opened from the menu, the request names the board as its origin, not the card.
        Q_EMIT openAsked(this, task);
        return;
    case TaskAction::stop:
        Q_EMIT stopAsked(task);
        return;
    case TaskAction::archive:
        Q_EMIT archiveAsked(task);
        return;
    }
}

bool Board::event(QEvent* event) {
    if (event->type() == ZoomedPanel::zoomChangeEvent()) place();
    return QWidget::event(event);
}

bool Board::eventFilter(QObject* watched, QEvent* event) {
    // The bar coming or going changes the room the columns stand in.
    if (watched == _scroller->viewport() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void Board::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // WA_OpaquePaintEvent makes Qt skip clearing the background, so the whole rectangle has to be
    // filled here.
    painter.fillRect(rect(), themeColors().background);
}

void Board::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

}  // namespace velka::app
