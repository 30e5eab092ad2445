#include "components/board_column.hpp"

#include "components/kept_scroll_bar.hpp"
#include "components/layouts.hpp"
#include "components/plain_text.hpp"
#include "components/task_card.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/colour_mix.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velka::app {

// ---- the header ----

BoardColumnHeader::BoardColumnHeader(QString name, QWidget* parent) : QWidget(parent), _name(std::move(name)) {
    installViewAccessibility();
    setObjectName(QStringLiteral("columnHeader"));
    setAccessibleName(_name);
    setToolTip(plainToolTip(_name));
}

QFont BoardColumnHeader::textFont() const {
    QFont chosen = font();
    chosen.setPixelSize(std::max(1, int(std::lround(kTextSize * ZoomedPanel::zoomOf(this)))));
    chosen.setWeight(QFont::DemiBold);
    return chosen;
}

QString BoardColumnHeader::shownName() const {
    const double pad = kPadding * ZoomedPanel::zoomOf(this);
    return QFontMetricsF(textFont()).elidedText(_name, Qt::ElideRight, std::max(0.0, width() - 2 * pad));
}

void BoardColumnHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(textFont());
    painter.setPen(themeColors().board.header);
    const double pad = kPadding * ZoomedPanel::zoomOf(this);
    painter.drawText(QRectF(pad, 0, std::max(0.0, width() - 2 * pad), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     shownName());
}

// ---- the drop column ----

BoardColumn::BoardColumn(Column column, FactsOf factsOf, WireCard wire, QWidget* parent)
    : QWidget(parent), _column(std::move(column)), _factsOf(std::move(factsOf)), _wire(std::move(wire)), _model(this) {
    installViewAccessibility();
    setObjectName(QStringLiteral("dropColumn"));
    setAccessibleName(QString::fromStdString(_column.name));
    setAcceptDrops(true);
    // Its box covers all of it, corners included: the board is not drawn under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const BoardColors colors = themeColors().board;
    _lane = colors.lane;
    _border = colors.laneBorder;

    _list = new QScrollArea(this);
    // A board shows a bar in every column and redraws them all in each frame, while one column at
    // most scrolls, and then only its handle moves: each bar keeps its drawn parts.
    _list->setVerticalScrollBar(new KeptScrollBar(Qt::Vertical, _list));
    _list->verticalScrollBar()->installEventFilter(this);
    _holder = handLaidScroll(_list, QStringLiteral("cardList"), QStringLiteral("cardHolder"), Qt::Vertical, this);

    connect(&_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertCards(first, last); });
    connect(&_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeCards(first, last); });
    // Laid out once the model has dropped the rows too.
    connect(&_model, &QAbstractItemModel::rowsRemoved, this, [this] { layoutCards(); });
    connect(&_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int before) {
                moveCards(first, last, before);
            });
    connect(&_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top, const QModelIndex& bottom) { changeCards(top.row(), bottom.row()); });
    connect(&_model, &QAbstractItemModel::modelReset, this, [this] { resetCards(); });
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeCards(); });
    placeList();
}

namespace {

std::optional<Bot> botOf(const CardFacts& facts) {
    return facts.bot ? std::optional<Bot>(*facts.bot) : std::nullopt;
}

void giveFacts(TaskCard& card, const CardFacts& facts) {
    card.setBot(botOf(facts));
    card.setCardHidden(facts.hidden);
    card.setRunning(facts.running);
    card.setLiveLine(facts.liveLine);
}

}  // namespace

std::vector<TaskCard*> BoardColumn::cards() const {
    std::vector<TaskCard*> made;
    for (const auto& row : _rows)
        if (row.card) made.push_back(row.card);
    return made;
}

TaskCard* BoardColumn::makeCard(int index, TaskCard* shown) {
    Row& row = _rows[std::size_t(index)];
    TaskCard* card = shown;
    if (!card && !_spare.empty()) {
        card = _spare.back();
        _spare.pop_back();
    }
    if (card) {
        // A card scrolled out of view shows the row scrolled in: no card is built while scrolling.
        card->shareFonts(_fonts);
        card->showAnother(_model.at(index), botOf(row.facts), row.facts.hidden, row.facts.running, row.facts.liveLine);
    } else {
        card = new TaskCard(_model.at(index), _holder);
        card->shareFonts(_fonts);
        giveFacts(*card, row.facts);
        _wire(*card);
    }
    if (!shown) card->show();
    row.card = card;
    return card;
}

void BoardColumn::putAway(TaskCard* card) {
    // The focus of a card put away stays with its column: handed on along the focus chain, it
    // would scroll the list to whichever card stands next there, away from the person's place.
    if (card->hasFocus()) setFocus(Qt::OtherFocusReason);
    card->hide();
    // A card being dragged is still inside its drag: it goes once the drag returns.
    if (card->dragging() || _spare.size() >= kSpareCards) {
        card->deleteLater();
        return;
    }
    _spare.push_back(card);
}

void BoardColumn::insertCards(int first, int last) {
    for (int index = first; index <= last; ++index) {
        Row row;
        row.facts = _factsOf(_model.at(index));
        _rows.insert(_rows.begin() + index, std::move(row));
    }
    layoutCards();
}

void BoardColumn::removeCards(int first, int last) {
    std::vector<Row> gone(std::make_move_iterator(_rows.begin() + first), std::make_move_iterator(_rows.begin() + last + 1));
    _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
    putAwayCardsOf(gone);
}

void BoardColumn::putAwayCardsOf(std::vector<Row>& gone) {
    // The rows are gone before their cards are put away: putting a card away may move the focus
    // or scroll the list and place the cards from there, and a row still listed without its card
    // would be given a new one that no row owns once the row goes.
    for (Row& row : gone)
        if (TaskCard* card = std::exchange(row.card, nullptr)) putAway(card);
}

void BoardColumn::moveCards(int first, int last, int before) {
    std::vector<Row> moving(std::make_move_iterator(_rows.begin() + first), std::make_move_iterator(_rows.begin() + last + 1));
    _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
    const int to = before > last ? before - int(moving.size()) : before;
    _rows.insert(_rows.begin() + to, std::make_move_iterator(moving.begin()), std::make_move_iterator(moving.end()));
    layoutCards();
}

int BoardColumn::measure(int index, int width) {
    Row& row = _rows[std::size_t(index)];
    if (row.facts.hidden) return 0;
    if (row.shownHeight >= 0 && row.measuredWidth == width) return row.shownHeight;
    if (!_fonts || !_fonts->fits(_measuredZoom, _holder->font())) _fonts = CardFonts::make(_measuredZoom, _holder->font());
    // Measured from the record alone: only the rows in view have cards.
    row.shownHeight = TaskCard::heightFor(_model.at(index), row.facts.running, row.facts.liveLine, width, *_fonts);
    row.measuredWidth = width;
    return row.shownHeight;
}

int BoardColumn::cardWidth() const {
    const int padding = int(std::lround(kPadRight * ZoomedPanel::zoomOf(this)));
    const int bar = _list->verticalScrollBar()->sizeHint().width();
    return std::max(0, inside().width() - std::max(0, bar - std::max(0, padding - 2)));
}

void BoardColumn::layoutCards() {
    if (_rows.size() != std::size_t(_model.rowCount())) return;
    // Not measured before it is shown: until then its width is not the one it will have.
    if (!isVisible()) return;
    // One below the other, 11 between neighbours. A hidden card takes no room and no gap: a
    // column filtered to one bot shows that bot's cards from its top, however many stood above.
    const double z = ZoomedPanel::zoomOf(this);
    const int gap = int(std::lround(kCardGap * z));
    const int width = cardWidth();
    if (z != _measuredZoom) {
        for (auto& row : _rows) row.shownHeight = -1;
        _measuredZoom = z;
    }
    int y = 0;
    bool above = false;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        Row& row = _rows[i];
        if (row.facts.hidden) {
            row.y = y;
            row.height = 0;
            continue;
        }
        if (above) y += gap;
        row.y = y;
        row.height = measure(int(i), width);
        y += row.height;
        above = true;
    }
    _holder->resize(width, y);
    placeCards();
}

void BoardColumn::placeCards() {
    if (_rows.size() != std::size_t(_model.rowCount()) || !isVisible()) return;
    // A card put away on the way may move the focus and scroll the list, which asks for the
    // cards to be placed again from inside this pass: that pass runs once this one is done.
    if (_placing) {
        _placeAgain = true;
        return;
    }
    _placing = true;
    do {
        _placeAgain = false;
        placeCardsNearView();
    } while (_placeAgain && _rows.size() == std::size_t(_model.rowCount()));
    _placing = false;
}

void BoardColumn::placeCardsNearView() {
    // Cards are made for the rows in view and a screen above and below it.
    const int top = _list->verticalScrollBar()->value();
    const int room = std::max(1, _list->viewport()->height());
    const int from = top - room, to = top + 2 * room;
    const int width = _holder->width();
    auto nearView = [from, to](const Row& row) { return row.y + row.height >= from && row.y <= to; };
    // Rows that come into view take the cards of rows the filter hid, still shown, before
    // those put away or new ones: showing a card put away costs far more than giving a shown
    // card another task. A hidden card the person holds (a drag) is kept.
    std::size_t wanted = 0;
    for (const Row& row : _rows)
        if (!row.card && !row.facts.hidden && nearView(row)) ++wanted;
    for (std::size_t i = 0; i < _rows.size() && _leaving.size() < wanted; ++i) {
        Row& row = _rows[i];
        if (row.card && row.facts.hidden && !row.card->dragging() && !row.card->hasFocus()) release(row);
    }
    for (Row& row : _rows)
        if (row.card && !row.card->dragging() && !nearView(row)) release(row);
    // Taken in the order they were let go, from the top: the rows first in view take the cards
    // that stood in view, which keep the pictures they drew (a card below the view never drew one).
    std::reverse(_leaving.begin(), _leaving.end());
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        Row& row = _rows[i];
        if (!nearView(row)) continue;
        // A hidden row keeps the card it has, told it is hidden, and is given none.
        if (!row.card && row.facts.hidden) continue;
        if (!row.card) {
            TaskCard* shown = nullptr;
            if (!_leaving.empty()) {
                shown = _leaving.back();
                _leaving.pop_back();
            }
            makeCard(int(i), shown);
        }
        row.card->setGeometry(0, row.y, width, row.height);
    }
    putAwayLeaving();
}

void BoardColumn::release(Row& row) {
    TaskCard* card = row.card;
    row.card = nullptr;
    // The card under the pointer is put away at once, so the pointer finds what is under it.
    if (card->underMouse() || card->hasFocus()) putAway(card);
    else _leaving.push_back(card);
}

void BoardColumn::putAwayLeaving() {
    for (auto* card : _leaving) putAway(card);
    _leaving.clear();
}

void BoardColumn::changeCards(int first, int last) {
    for (int index = first; index <= last; ++index) {
        Row& row = _rows[std::size_t(index)];
        row.facts = _factsOf(_model.at(index));
        row.shownHeight = -1;
        if (row.card) {
            row.card->setTask(_model.at(index));
            giveFacts(*row.card, row.facts);
        }
    }
    layoutCards();
}

void BoardColumn::resetCards() {
    std::vector<Row> gone = std::exchange(_rows, {});
    putAwayCardsOf(gone);
    if (_model.rowCount() > 0) insertCards(0, _model.rowCount() - 1);
    else layoutCards();
}

void BoardColumn::refreshCards() {
    bool moved = false;
    std::vector<std::size_t> toldLater;
    for (std::size_t index = 0; index < _rows.size(); ++index) {
        Row& row = _rows[index];
        CardFacts facts = _factsOf(_model.at(int(index)));
        if (facts == row.facts) continue;
        // What changes a card's height: whether it shows, runs, and its watching line.
        if (facts.running != row.facts.running || facts.liveLine != row.facts.liveLine) row.shownHeight = -1;
        moved = moved || facts.hidden != row.facts.hidden || row.shownHeight < 0;
        row.facts = std::move(facts);
        if (!row.card) continue;
        // A card the filter hides may go to a row it uncovers, which shows another task on it:
        // told it is hidden only once the rows in view have taken the cards they need.
        if (row.facts.hidden) toldLater.push_back(index);
        else giveFacts(*row.card, row.facts);
    }
    if (moved) layoutCards();
    for (const std::size_t index : toldLater)
        if (Row& row = _rows[index]; row.card) giveFacts(*row.card, row.facts);
}

void BoardColumn::setHovered(bool hovered) {
    if (hovered == _hovered) return;
    _hovered = hovered;
    const BoardColors colors = themeColors().board;
    const QColor laneFrom = _lane, borderFrom = _border;
    const QColor laneTo = hovered ? colors.laneHovered : colors.lane;
    const QColor borderTo = hovered ? colors.laneBorderHovered : colors.laneBorder;
    if (_highlight) _highlight->stop();
    else _highlight = new QVariantAnimation(this);
    _highlight->disconnect(this);
    _highlight->setStartValue(0.0);
    _highlight->setEndValue(1.0);
    _highlight->setDuration(kHighlightMs);
    connect(_highlight, &QVariantAnimation::valueChanged, this,
            [this, laneFrom, borderFrom, laneTo, borderTo](const QVariant& value) {
                const double t = value.toDouble();
                _lane = mixed(laneFrom, laneTo, t);
                _border = mixed(borderFrom, borderTo, t);
                update();
            });
    _highlight->start();
}

QRect BoardColumn::inside() const {
    const double z = ZoomedPanel::zoomOf(this);
    // The padding stands inside the one-pixel border.
    const int left = int(std::lround(kPadLeft * z)) + 1;
    const int top = int(std::lround(kPadTop * z)) + 1;
    const int right = int(std::lround(kPadRight * z)) + 1;
    const int bottom = int(std::lround(kPadBottom * z)) + 1;
    return QRect(left, top, std::max(0, width() - left - right), std::max(0, height() - top - bottom));
}

void BoardColumn::placeList() {
    const int padding = int(std::lround(kPadRight * ZoomedPanel::zoomOf(this)));
    _list->setGeometry(inside().adjusted(0, 0, std::max(0, padding - 2), 0));
    layoutCards();
}

bool BoardColumn::event(QEvent* event) {
    if (event->type() == ZoomedPanel::zoomChangeEvent()) {
        placeList();
        update();
    }
    return QWidget::event(event);
}

bool BoardColumn::eventFilter(QObject* watched, QEvent* event) {
    // A wheel turned while a card is dragged does not move the list under it.
    if (_scrollHeld && event->type() == QEvent::Wheel) return true;
    if (watched == _list->viewport() && event->type() == QEvent::Resize) layoutCards();
    return QWidget::eventFilter(watched, event);
}

void BoardColumn::paintEvent(QPaintEvent*) {
    // The box is drawn once per size and colour: a column stands still while its cards move.
    const double radius = kRadius * ZoomedPanel::zoomOf(this);
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2-%3-%4-%5-%6")
                            .arg(width())
                            .arg(height())
                            .arg(_lane.rgba(), 0, 16)
                            .arg(_border.rgba(), 0, 16)
                            .arg(radius)
                            .arg(ratio);
    if (key != _boxKey || _box.isNull()) {
        _box = QPixmap((QSizeF(size()) * ratio).toSize());
        _box.setDevicePixelRatio(ratio);
        // On the board's own background, which stands behind every column: an opaque picture
        // is copied, not blended.
        _box.fill(themeColors().background);
        QPainter onto(&_box);
        onto.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0), radius, radius);
        onto.fillPath(box, _lane);
        onto.setPen(QPen(_border, 1));
        onto.drawPath(box);
        onto.end();
        _boxKey = key;
        _boxInside = _box.toImage().pixelColor(_box.width() / 2, _box.height() / 2);
    }
    // Inside its border and clear of its rounded corners the box is one colour: that part is
    // filled, and only the edges are copied from the picture. A column is as tall as the board
    // and is drawn again whenever its cards change.
    const int corner = int(std::ceil(radius)) + 2;
    const QRect inside(2, corner, width() - 4, height() - 2 * corner);
    QPainter painter(this);
    if (inside.width() <= 0 || inside.height() <= 0) return painter.drawPixmap(0, 0, _box);
    painter.fillRect(inside, _boxInside);
    const QRect edges[] = {
        QRect(0, 0, width(), inside.top()),
        QRect(0, inside.bottom() + 1, width(), height() - inside.bottom() - 1),
        QRect(0, inside.top(), inside.left(), inside.height()),
        QRect(inside.right() + 1, inside.top(), width() - inside.right() - 1, inside.height()),
    };
    for (const QRect& edge : edges)
        painter.drawPixmap(QRectF(edge), _box, QRectF(QPointF(edge.topLeft()) * ratio, QSizeF(edge.size()) * ratio));
}

void BoardColumn::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutCards();
}

void BoardColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeList();
}

void BoardColumn::dragEnterEvent(QDragEnterEvent* event) {
    // Any dragged card is taken; a drop on its own column moves nothing.
    event->acceptProposedAction();
    Q_EMIT dragEntered();
}

void BoardColumn::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void BoardColumn::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    Q_EMIT dragLeft();
}

void BoardColumn::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    Q_EMIT dropped(event->mimeData() ? event->mimeData()->text() : QString());
}

}  // namespace velka::app
