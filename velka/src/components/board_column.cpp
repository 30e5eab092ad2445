#include "components/board_column.hpp"

#include "components/task_card.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velka::app {

namespace {

QColor mixed(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()),
                  channel(from.alpha(), to.alpha()));
}

}  // namespace

// ---- the header ----

BoardColumnHeader::BoardColumnHeader(QString name, QWidget* parent) : QWidget(parent), _name(std::move(name)) {
    installViewAccessibility();
    setObjectName(QStringLiteral("columnHeader"));
    setAccessibleName(_name);
    setToolTip(_name);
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
    painter.setPen(ThemeColors{}.board.header);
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
    const BoardColors colors = ThemeColors{}.board;
    _lane = colors.lane;
    _border = colors.laneBorder;

    _list = new QScrollArea(this);
    _list->setObjectName(QStringLiteral("cardList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setWidgetResizable(false);
    _list->setStyleSheet(QStringLiteral("QScrollArea#cardList, QWidget#cardHolder { background: transparent; }"));
    _list->viewport()->setAutoFillBackground(false);
    _list->viewport()->installEventFilter(this);
    _list->verticalScrollBar()->installEventFilter(this);
    _holder = new QWidget;
    _holder->setObjectName(QStringLiteral("cardHolder"));
    _holder->setAutoFillBackground(false);
    // A card that measures again asks its holder to lay out (a layout request).
    _holder->installEventFilter(this);
    _list->setWidget(_holder);

    connect(&_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertCards(first, last); });
    connect(&_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeCards(first, last); });
    connect(&_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int before) {
                moveCards(first, last, before);
            });
    connect(&_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top, const QModelIndex& bottom) { changeCards(top.row(), bottom.row()); });
    connect(&_model, &QAbstractItemModel::modelReset, this, [this] { resetCards(); });
    placeList();
}

TaskCard* BoardColumn::makeCard(const Task& task) {
    auto* card = new TaskCard(task, _holder);
    const CardFacts facts = _factsOf(task);
    card->setBot(facts.bot);
    card->setCardHidden(facts.hidden);
    card->setRunning(facts.running);
    card->setLiveLine(facts.liveLine);
    _wire(*card);
    return card;
}

void BoardColumn::insertCards(int first, int last) {
    for (int row = first; row <= last; ++row) {
        auto* card = makeCard(_model.at(row));
        _cards.insert(_cards.begin() + row, card);
        card->show();
    }
    layoutCards();
}

void BoardColumn::removeCards(int first, int last) {
    for (int row = last; row >= first; --row) {
        TaskCard* card = _cards[std::size_t(row)];
        _cards.erase(_cards.begin() + row);
        // A card being dragged is still inside its drag: it goes once the drag returns.
        card->hide();
        card->deleteLater();
    }
    layoutCards();
}

void BoardColumn::moveCards(int first, int last, int before) {
    std::vector<TaskCard*> moving(_cards.begin() + first, _cards.begin() + last + 1);
    _cards.erase(_cards.begin() + first, _cards.begin() + last + 1);
    const int to = before > last ? before - int(moving.size()) : before;
    _cards.insert(_cards.begin() + to, moving.begin(), moving.end());
    layoutCards();
}

void BoardColumn::layoutCards() {
    // One below the other, 11 between neighbours; a hidden card has no height, but the gaps on
    // both sides of it stay.
    const double z = ZoomedPanel::zoomOf(this);
    const int gap = int(std::lround(kCardGap * z));
    // The card takes the whole inside of the column; the list's bar stands in its right padding.
    const int width = std::min(inside().width(), _list->viewport()->width());
    int y = 0;
    for (std::size_t i = 0; i < _cards.size(); ++i) {
        if (i > 0) y += gap;
        TaskCard* card = _cards[i];
        const int height = card->heightForWidth(width);
        card->setGeometry(0, y, width, height);
        y += height;
    }
    _holder->resize(width, y);
}

void BoardColumn::changeCards(int first, int last) {
    for (int row = first; row <= last; ++row) {
        TaskCard* card = _cards[std::size_t(row)];
        const Task& task = _model.at(row);
        card->setTask(task);
        const CardFacts facts = _factsOf(task);
        card->setBot(facts.bot);
        card->setCardHidden(facts.hidden);
        card->setRunning(facts.running);
        card->setLiveLine(facts.liveLine);
    }
}

void BoardColumn::resetCards() {
    if (!_cards.empty()) removeCards(0, int(_cards.size()) - 1);
    if (_model.rowCount() > 0) insertCards(0, _model.rowCount() - 1);
}

void BoardColumn::refreshCards() {
    for (std::size_t row = 0; row < _cards.size(); ++row) {
        const CardFacts facts = _factsOf(_model.at(int(row)));
        TaskCard* card = _cards[row];
        card->setBot(facts.bot);
        card->setCardHidden(facts.hidden);
        card->setRunning(facts.running);
        card->setLiveLine(facts.liveLine);
    }
}

void BoardColumn::setHovered(bool hovered) {
    if (hovered == _hovered) return;
    _hovered = hovered;
    const BoardColors colors = ThemeColors{}.board;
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
    if (watched == _holder && event->type() == QEvent::LayoutRequest) layoutCards();
    if (watched == _list->viewport() && event->type() == QEvent::Resize) layoutCards();
    return QWidget::eventFilter(watched, event);
}

void BoardColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = kRadius * ZoomedPanel::zoomOf(this);
    QPainterPath box;
    box.addRoundedRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0), radius, radius);
    painter.fillPath(box, _lane);
    painter.setPen(QPen(_border, 1));
    painter.drawPath(box);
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
