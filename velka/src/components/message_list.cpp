#include "components/message_list.hpp"

#include "components/zoomed_panel.hpp"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

MessageList::MessageList(MessageListModel& model, MessageListActions actions, QWidget* parent)
    : QWidget(parent), _model(model), _actions(std::move(actions)), _pages(new QStackedLayout(this)),
      _scroll(new QScrollArea), _content(new QWidget), _messages(new QVBoxLayout), _thinking(new QVBoxLayout),
      _thinkingRows(_thinking), _empty(new EmptyChat), _nothing(new QWidget) {
    setObjectName(QStringLiteral("messageList"));
    _scroll->setObjectName(QStringLiteral("messageScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content->setObjectName(QStringLiteral("messageRows"));
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);
    _messages->setSpacing(6);
    _thinking->setSpacing(6);
    column->addLayout(_messages);
    column->addLayout(_thinking);
    column->addStretch(1);
    _scroll->setWidget(_content);
    // The row limit follows the list's own width, which a scroll bar coming or going changes
    // without resizing the list.
    _scroll->viewport()->installEventFilter(this);
    _pages->addWidget(_nothing);
    _pages->addWidget(_empty);
    _pages->addWidget(_scroll);

    _pinAgain.setSingleShot(true);
    _pinAgain.setInterval(kPinAgainMs);
    connect(&_pinAgain, &QTimer::timeout, this, &MessageList::pin);
    watchScroll();

    connect(&_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(&_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(&_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { remakeRows(first.row(), last.row()); });
    // A move is rare (a message is never reordered by the chat); the rows are made again.
    connect(&_model, &QAbstractItemModel::rowsMoved, this, [this] { rebuild(); });
    connect(&_model, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    rebuild();
}

void MessageList::watchScroll() {
    auto* bar = _scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        _atBottom = std::max(0, bar->maximum() - value) < kAtBottom;
        if (_restoring) return;
        // Any other move of the list is where the person reads now.
        keepPlace(nullptr);
        // Within a screen of the top, the rows above are made before the person gets there.
        if (_built > 0 && value < _scroll->viewport()->height()) makeEarlier();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        // Rows made, changed or removed move the content: the person stays on the message
        // they read, or at the end they read, however many turns the rows take to settle.
        if (_keepRow || _keepEnd) {
            restorePlace();
            return;
        }
        // Content that grows under a person reading the end is not a scroll of theirs.
        if (bar->value() >= max) _atBottom = true;
        // Rows too few to scroll leave no way up to the earlier ones: they are made now.
        if (max == 0 && _built > 0 && isVisible()) QMetaObject::invokeMethod(this, &MessageList::makeEarlier, Qt::QueuedConnection);
    });
}

int MessageList::rowCount() const { return _messages->count(); }

QWidget* MessageList::rowWidget(int row) const {
    if (row < _built) return nullptr;
    auto* item = _messages->itemAt(row - _built);
    return item ? item->widget() : nullptr;
}

QList<ThinkingRow*> MessageList::thinkingRows() const {
    QList<ThinkingRow*> rows;
    for (int i = 0; i < _thinking->count(); ++i)
        if (auto* row = qobject_cast<ThinkingRow*>(_thinking->itemAt(i)->widget())) rows << row;
    return rows;
}

bool MessageList::showsEmpty() const { return _pages->currentWidget() == _empty; }

int MessageList::rowWidthLimit() const {
    // (W − 36) × 0.78 with W the list's width in the panel's own units, shown at its zoom.
    return int((_scroll->viewport()->width() - ZoomedPanel::scaled(this, 36)) * 0.78);
}

void MessageList::setFacts(MessageListFacts facts) {
    if (facts == _facts) return;
    const bool rowsDiffer = facts.shownBots != _facts.shownBots || facts.openable != _facts.openable ||
                            facts.person != _facts.person;
    const bool thinkingDiffers = facts.thinking != _facts.thinking;
    _facts = std::move(facts);
    _empty->setFirstBot(_facts.shownBots.empty() ? QStringLiteral("Andi") : QString::fromStdString(_facts.shownBots.front().name));
    // The rows the person reads stay: each is told what changed for it (an Open button that
    // comes or goes, a bot shown or not any more), and the message they read keeps its place.
    if (rowsDiffer) {
        keepReadingPlace();
        for (int i = 0; i < _messages->count(); ++i)
            if (auto* row = qobject_cast<MessageRow*>(_messages->itemAt(i)->widget())) row->present(rowInputs(_built + i));
    }
    if (thinkingDiffers) rebuildThinking();
    showEmptyOrList();
}

void MessageList::setPhotos(PhotoSupply photos) {
    if (photos.cache == _actions.photos.cache && !photos.source == !_actions.photos.source && !photos.source) return;
    _actions.photos = std::move(photos);
    // Rows keep their pictures; those not shown yet are asked for from the board reached now.
    for (int i = 0; i < _messages->count(); ++i)
        if (auto* row = qobject_cast<MessageRow*>(_messages->itemAt(i)->widget())) row->setPhotos(_actions.photos);
}

MessageRowInputs MessageList::rowInputs(int row) const {
    const ChatMessage& message = _model.at(row);
    MessageRowInputs inputs;
    if (message.botId)
        for (const auto& bot : _facts.shownBots)
            if (bot.id == *message.botId) inputs.bot = bot;
    inputs.shownBots = _facts.shownBots;
    inputs.person = _facts.person;
    inputs.photos = _actions.photos;
    if (message.opens && _facts.openable.count(message.opens->key()) && _actions.open)
        inputs.open = [open = _actions.open, target = *message.opens] { open(target); };
    if (message.asking && _actions.door)
        inputs.door = [door = _actions.door, machine = *message.asking](bool allow) { door(machine, allow); };
    return inputs;
}

QWidget* MessageList::makeRow(int row) {
    const ChatMessage& message = _model.at(row);
    if (message.authorType == ChatAuthor::system) return new SystemLine(QString::fromStdString(message.text));
    auto* made = new MessageRow(message, rowInputs(row));
    made->setWidthLimit(rowWidthLimit());
    return made;
}

void MessageList::insertRows(int first, int last) {
    const int count = last - first + 1;
    if (first < _built) {
        // Above the rows made: they are made when the person scrolls up to them.
        _built += count;
    } else if (count > kBatch) {
        // A whole chat arriving at once: only its end is made.
        rebuild();
        return;
    } else {
        for (int row = first; row <= last; ++row) _messages->insertWidget(row - _built, makeRow(row));
    }
    showEmptyOrList();
}

void MessageList::removeRows(int first, int last) {
    keepReadingPlace();
    const int before = _built;
    for (int row = last; row >= std::max(first, before); --row) {
        if (auto* item = _messages->takeAt(row - before)) {
            delete item->widget();
            delete item;
        }
    }
    _built = before - std::max(0, std::min(last + 1, before) - first);
    showEmptyOrList();
}

void MessageList::remakeRows(int first, int last) {
    // A changed message (a redacted secret, say) is drawn again in its place.
    keepReadingPlace();
    for (int row = std::max(first, _built); row <= last; ++row) {
        auto* item = _messages->takeAt(row - _built);
        if (!item) continue;
        delete item->widget();
        delete item;
        _messages->insertWidget(row - _built, makeRow(row));
    }
}

void MessageList::keepReadingPlace() {
    // A place already kept stands until the list is moved; at the end the end is kept.
    if (_keepRow || _keepEnd || _pinAgain.isActive()) return;
    auto* bar = _scroll->verticalScrollBar();
    if (bar->maximum() <= 0) return;
    if (_atBottom && bar->value() >= bar->maximum()) {
        _keepEnd = true;
        return;
    }
    const int row = firstVisibleRow();
    if (row < 0) return;
    keepPlace(rowWidget(row));
}

void MessageList::keepPlace(QWidget* row) {
    if (_keepRow) _keepRow->removeEventFilter(this);
    _keepRow = row;
    _keepEnd = false;
    if (!row) return;
    _keepOffset = row->y() - _scroll->verticalScrollBar()->value();
    // The row is laid out anew in turns, some of which move it without changing the list's
    // length: each move of it brings the list back to it.
    row->installEventFilter(this);
}

void MessageList::restorePlace() {
    auto* bar = _scroll->verticalScrollBar();
    _restoring = true;
    bar->setValue(_keepRow ? std::clamp(_keepRow->y() - _keepOffset, 0, bar->maximum()) : bar->maximum());
    _restoring = false;
}

bool MessageList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _keepRow && event->type() == QEvent::Move) restorePlace();
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) applyWidthLimit();
    return QWidget::eventFilter(watched, event);
}

int MessageList::firstVisibleRow() const {
    const int top = _scroll->verticalScrollBar()->value();
    for (int i = 0; i < _messages->count(); ++i) {
        QWidget* row = _messages->itemAt(i)->widget();
        if (row && row->isVisible() && row->geometry().bottom() >= top) return _built + i;
    }
    return -1;
}

void MessageList::makeEarlier() {
    if (_built <= 0) return;
    const int from = std::max(0, _built - kBatch);
    auto* bar = _scroll->verticalScrollBar();
    if (bar->maximum() > 0 && _messages->count() > 0) keepPlace(_messages->itemAt(0)->widget());
    for (int row = _built - 1; row >= from; --row) _messages->insertWidget(0, makeRow(row));
    _built = from;
}

void MessageList::rebuild() {
    while (auto* item = _messages->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    keepPlace(nullptr);
    _built = std::max(0, _model.rowCount() - kBatch);
    for (int row = _built; row < _model.rowCount(); ++row) _messages->addWidget(makeRow(row));
    rebuildThinking();
    showEmptyOrList();
}

void MessageList::rebuildThinking() {
    // Kept by bot: a bot still replying keeps its row and its dots their beat.
    std::vector<std::string> keys;
    for (const auto& bot : _facts.thinking) keys.push_back(bot.id);
    _thinkingRows.show(
        keys,
        [this](std::size_t i) {
            auto* row = new ThinkingRow(_facts.thinking[i]);
            row->setWidthLimit(rowWidthLimit());
            return row;
        },
        [](ThinkingRow&, std::size_t) {});
}

void MessageList::showEmptyOrList() {
    if (_model.rowCount() > 0 || !_facts.thinking.empty()) _pages->setCurrentWidget(_scroll);
    else _pages->setCurrentWidget(_facts.loaded ? static_cast<QWidget*>(_empty) : _nothing);
}

void MessageList::applyWidthLimit() {
    const int limit = rowWidthLimit();
    for (int i = 0; i < _messages->count(); ++i)
        if (auto* row = qobject_cast<MessageRow*>(_messages->itemAt(i)->widget())) row->setWidthLimit(limit);
    for (auto* row : thinkingRows()) row->setWidthLimit(limit);
}

void MessageList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidthLimit();
}

void MessageList::follow(bool forced) {
    const bool counts = forced && _firstLoad;
    if (counts) _firstLoad = false;
    const bool jump = counts || _pinned || _atBottom;
    _pinned = false;
    if (!jump) return;
    // After the next frame: the rows just made are laid out by then.
    QMetaObject::invokeMethod(this, &MessageList::pin, Qt::QueuedConnection);
    _pinAgain.start();
}

void MessageList::pin() {
    if (!isVisible()) return;
    keepPlace(nullptr);
    if (auto* layout = _content->layout()) layout->activate();
    auto* bar = _scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    _atBottom = true;
    Q_EMIT pinned();
}

}  // namespace velka::app
