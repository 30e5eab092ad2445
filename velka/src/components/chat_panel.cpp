#include "components/chat_panel.hpp"

#include "theme/theme.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velka::app {

namespace {

bool sameBots(const std::vector<Bot>& a, const std::vector<Bot>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Bot& x, const Bot& y) { return x.id == y.id; });
}

}  // namespace

ChatPanel::ChatPanel(OpenAction open, SettingsAction settings, DoorAction door, PhotoSupply photos, QWidget* parent)
    : QWidget(parent), _open(std::move(open)), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("chatPanel"));
    setAttribute(Qt::WA_StyledBackground);
    const ThemeColors colors;
    setStyleSheet(QStringLiteral("#chatPanel { background: %1; border-top: 1px solid %2; }")
                      .arg(sheetColor(colors.empty), sheetColor(colors.outline)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);
    _list = new MessageList(_model, MessageListActions{[this](const Opens& target) { if (_open) _open(target); },
                                                       std::move(door), std::move(photos)});
    layout->addWidget(_list, 1);

    _composer = new QWidget;
    _composer->setObjectName(QStringLiteral("composer"));
    _composer->setAttribute(Qt::WA_StyledBackground);
    _composer->setStyleSheet(QStringLiteral("#composer { background: %1; border-top: 1px solid %2; }")
                                 .arg(sheetColor(colors.background), sheetColor(colors.outline)));
    auto* column = new QVBoxLayout(_composer);
    column->setContentsMargins(18, 12, 18, 14);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    _field = new ComposeField;
    _field->setKeyHandler([this](QKeyEvent* event) { return onKey(event); });
    row->addWidget(_field, 1, Qt::AlignBottom);
    // The dictation's button stands here once the chat can dictate; its place is kept.
    _micPlace = new QWidget;
    _micPlace->setObjectName(QStringLiteral("micPlace"));
    _micPlace->setFixedSize(40, 40);
    row->addWidget(_micPlace, 0, Qt::AlignBottom);
    _sendButton = new QPushButton(QStringLiteral("Send"));
    _sendButton->setObjectName(QStringLiteral("send"));
    _sendButton->setAccessibleName(QStringLiteral("Send"));
    _sendButton->setFixedHeight(40);
    _sendButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(_sendButton, 0, Qt::AlignBottom);
    column->addLayout(row);
    layout->addWidget(_composer);

    _popup = new MentionPopup(this);
    connect(_popup, &MentionPopup::chosen, this, [this](const Bot& bot) { complete(bot); });
    connect(_sendButton, &QPushButton::clicked, this, [this] { send(); });
    connect(_field, &QTextEdit::textChanged, this, [this] {
        if (!_panelEdit) edited();
        draftChanged();
    });
    connect(_field, &QTextEdit::cursorPositionChanged, this, [this] { draftChanged(); });
    _list->installEventFilter(this);
    showHint();
    styleSend();
    // The person can type at once, once the panel is on screen and no dialog stands over it.
    QTimer::singleShot(kFocusAfterMs, this, [this] {
        if (isVisible() && !QApplication::activeModalWidget()) _field->setFocus();
    });
}

void ChatPanel::setFacts(MessageListFacts facts) {
    const bool botsDiffer = facts.shownBots != _shownBots;
    _shownBots = facts.shownBots;
    _list->setFacts(std::move(facts));
    if (!botsDiffer) return;
    showHint();
    draftChanged();
}

void ChatPanel::showHint() {
    _field->setPlaceholderText(_shownBots.empty()
                                   ? QStringLiteral("Add a bot to start talking to your team")
                                   : QStringLiteral("Message the team \u2014 @") + QString::fromStdString(_shownBots.front().name) +
                                         QStringLiteral(" to address a bot"));
}

void ChatPanel::styleSend() {
    const bool ready = !_field->draft().trimmed().isEmpty();
    _sendButton->setEnabled(ready);
    const ThemeColors colors;
    const ChatColors& chat = colors.chat;
    _sendButton->setStyleSheet(
        ready ? QStringLiteral("QPushButton#send { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 0 16px; font-size: 12px; font-weight: 600; }")
                    .arg(sheetColor(colors.onSurface), sheetColor(chat.sendFill), sheetColor(chat.sendBorder))
              : QStringLiteral("QPushButton#send { color: %1; background: transparent; border: 1px solid %2; border-radius: 8px; padding: 0 16px; font-size: 12px; font-weight: 600; }")
                    .arg(sheetColor(chat.sendOffText), sheetColor(chat.sendOffBorder)));
}

void ChatPanel::setDraft(const QString& text) {
    _panelEdit = true;
    _field->showText(text);
    _panelEdit = false;
    styleSend();
}

void ChatPanel::edited() {
    // The person's own edit: a recalled line is theirs now, and the Send button follows it.
    _place.reset();
    styleSend();
}

void ChatPanel::draftChanged() {
    auto found = mentionSuggestions(_field->draft(), _shownBots);
    if (sameBots(found, _suggestions)) return;
    showSuggestions(std::move(found));
}

void ChatPanel::showSuggestions(std::vector<Bot> bots) {
    _suggestions = std::move(bots);
    _popup->setBots(_suggestions);
    placePopup();
}

void ChatPanel::placePopup() {
    if (_suggestions.empty()) return;
    _popup->adjustSize();
    const QRect area = _list->geometry();
    _popup->move(area.left() + 18, area.bottom() + 1 - 6 - _popup->height());
    _popup->raise();
}

void ChatPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePopup();
}

bool ChatPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placePopup();
    return QWidget::eventFilter(watched, event);
}

bool ChatPanel::onKey(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (key == Qt::Key_Up && _suggestions.empty() && _sending.history && !_sending.history().empty() &&
        _field->caretOnFirstLine()) {
        historyUp();
        return true;
    }
    if (key == Qt::Key_Down && _suggestions.empty() && _place && _field->caretOnLastLine()) {
        historyDown();
        return true;
    }
    if (key == Qt::Key_Tab && !_suggestions.empty()) {
        complete(_suggestions.front());
        return true;
    }
    if (enter) {
        if (event->modifiers() & Qt::ShiftModifier) return false;
        // Holding Enter sends once.
        if (event->isAutoRepeat()) return true;
        if (_suggestions.size() == 1) complete(_suggestions.front());
        else send();
        return true;
    }
    if (key == Qt::Key_Escape) {
        bool did = false;
        if (!_suggestions.empty()) {
            showSuggestions({});
            did = true;
        }
        if (_place) {
            recall(std::nullopt);
            did = true;
        }
        return did;
    }
    return false;
}

void ChatPanel::historyUp() {
    const auto lines = _sending.history();
    const int last = int(lines.size()) - 1;
    if (!_place) {
        _savedDraft = _field->draft();
        recall(last);
    } else {
        recall(std::clamp(*_place - 1, 0, last));
    }
}

void ChatPanel::historyDown() {
    const auto count = _sending.history ? int(_sending.history().size()) : 0;
    if (*_place + 1 < count) recall(*_place + 1);
    else recall(std::nullopt);
}

void ChatPanel::recall(std::optional<int> place) {
    _place = place;
    QString text = _savedDraft;
    if (place) {
        const auto lines = _sending.history ? _sending.history() : std::vector<std::string>{};
        text = *place >= 0 && *place < int(lines.size()) ? QString::fromStdString(lines[std::size_t(*place)]) : QString();
    }
    setDraft(text);
    _place = place;
    showSuggestions({});
}

void ChatPanel::complete(const Bot& bot) {
    const QString draft = _field->draft();
    const auto tail = mentionTail(draft);
    if (tail) setDraft(draft.left(tail->start) + QStringLiteral("@") + QString::fromStdString(bot.name) + QStringLiteral(" "));
    showSuggestions({});
    _field->setFocus();
}

void ChatPanel::send() {
    const QString line = _field->draft().trimmed();
    if (line.isEmpty()) return;
    const std::string text = line.toStdString();
    if (_sending.remember) _sending.remember(text);
    _list->setPinFlag();
    setDraft(QString());
    _place.reset();
    _savedDraft.clear();
    showSuggestions({});
    if (_sending.send) _sending.send(text);
}

}  // namespace velka::app
