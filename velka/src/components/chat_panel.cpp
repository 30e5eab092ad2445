/*
 * Runs the chat's lower half: the draft, its mentions and history, dictation, and the slash
 * commands. Edits reach the panel through the field's signals and keys through onKey; changes the
 * panel makes itself go through setDraft, whose _panelEdit flag keeps them from counting as the
 * person's typing. Dictation is a small state machine held in _dictating, from which showDictation
 * derives the microphone button and the note. The commands do not touch the panel: chatCommands
 * returns a hook that works on the Scope and the callbacks it was given.
 */
#include "components/chat_panel.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "base/failure.hpp"
#include "components/plain_text.hpp"
#include "components/spinner.hpp"
#include "components/zoom_looks.hpp"
#include "components/zoomed_panel.hpp"
#include "speech/insert.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"
#include "theme/colour_mix.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <exception>

namespace velka::app {

namespace {

// Compares ids and their order, and the lengths too, as std::equal has both ends. This is what
// spares the popup a rebuild on each caret move.
bool sameBots(const std::vector<Bot>& a, const std::vector<Bot>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Bot& x, const Bot& y) { return x.id == y.id; });
}

}  // namespace

ChatPanel::ChatPanel(OpenAction open, SettingsAction settings, DoorAction door, PhotoSupply photos, QWidget* parent)
    : QWidget(parent), _open(std::move(open)), _settings(std::move(settings)) {
    setObjectName(QStringLiteral("chatPanel"));
    // A QWidget subclass does not paint a style sheet's background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    const ThemeColors& colors = themeColors();
    setStyleSheet(QStringLiteral("#chatPanel { background: %1; border-top: 1px solid %2; }")
                      .arg(sheetColor(colors.empty), sheetColor(colors.outline)));
    auto* layout = new QVBoxLayout(this);
    // One pixel at the top keeps the list off the panel's border.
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
    _note = new DictationNote;
    _note->hide();
    column->addWidget(_note);
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    _field = new ComposeField;
    _field->setKeyHandler([this](QKeyEvent* event) { return onKey(event); });
    row->addWidget(_field, 1, Qt::AlignBottom);
    _mic = new MicButton;
    row->addWidget(_mic, 0, Qt::AlignBottom);
    _sendButton = new QPushButton(QStringLiteral("Send"));
    _sendButton->setObjectName(QStringLiteral("send"));
    _sendButton->setAccessibleName(QStringLiteral("Send"));
    setZoomedFixedSize(_sendButton, -1, 40);
    _sendButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(_sendButton, 0, Qt::AlignBottom);
    column->addLayout(row);
    layout->addWidget(_composer);

    // The popup is a child of the panel but in no layout, so that it can float over the list;
    // placePopup has to position it.
    _popup = new MentionPopup(this);
    connect(_popup, &MentionPopup::chosen, this, [this](const Bot& bot) { complete(bot); });
    connect(_sendButton, &QPushButton::clicked, this, [this] { send(); });
    connect(_mic, &QAbstractButton::clicked, this, [this] { toggleDictation(); });
    _noticeTimer.setSingleShot(true);
    connect(&_noticeTimer, &QTimer::timeout, this, [this] {
        if (_notice) _notice->hide();
    });
    // Needs the button and the note to exist. With no dictation set yet, the button starts out
    // disabled.
    showDictation();
    // Both kinds of change refresh the suggestions, but only the person's own ends a history
    // recall.
    connect(_field, &QTextEdit::textChanged, this, [this] {
        if (!_panelEdit) edited();
        draftChanged();
    });
    connect(_field, &QTextEdit::cursorPositionChanged, this, [this] { draftChanged(); });
    // The list can change size while the panel does not, for instance when the field grows by a
    // line, so resizeEvent alone would leave the popup behind.
    _list->installEventFilter(this);
    showHint();
    styleSend();
    // The panel is laid out in its own units and shown at the zoom of the panel around it.
    followZoom(this);
    // The person can type at once, once the panel is on screen and no dialog stands over it.
    QTimer::singleShot(kFocusAfterMs, this, [this] {
        if (isVisible() && !QApplication::activeModalWidget()) _field->setFocus();
    });
}

// The bots are compared and copied before the facts are moved into the list. When they are
// unchanged, the hint and the suggestions need no work.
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

// A draft of blanks counts as empty, by the same trimmed test that send() applies.
void ChatPanel::styleSend() {
    const bool ready = !_field->draft().trimmed().isEmpty();
    _sendButton->setEnabled(ready);
    const ThemeColors& colors = themeColors();
    const ChatColors& chat = colors.chat;
    setZoomedSheet(_sendButton,
        ready ? QStringLiteral("QPushButton#send { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 0 16px; font-size: 12px; font-weight: 600; }")
                    .arg(sheetColor(colors.onSurface), sheetColor(chat.sendFill), sheetColor(chat.sendBorder))
              : QStringLiteral("QPushButton#send { color: %1; background: transparent; border: 1px solid %2; border-radius: 8px; padding: 0 16px; font-size: 12px; font-weight: 600; }")
                    .arg(sheetColor(chat.sendOffText), sheetColor(chat.sendOffBorder)));
}

// The field emits textChanged while showText runs, so the flag has to be up around that call. As
// edited() is then skipped, the Send button is restyled here. draftChanged still runs, which is
// why callers that want no popup clear the suggestions afterwards.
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

// Looks at the draft's end, not at the caret. It also runs on caret moves, so a popup closed with
// Escape returns on the next move or edit if the mention still matches.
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

// Sets the popup just above the lower edge of the list. With the list at 0, 0 and 500 high, a
// popup 80 high and the 18 and 6 unscaled, it lands at 18, 414.
void ChatPanel::placePopup() {
    if (_suggestions.empty()) return;
    _popup->adjustSize();
    const QRect area = _list->geometry();
    _popup->move(area.left() + int(ZoomedPanel::scaled(this, 18)),
                 area.bottom() + 1 - int(ZoomedPanel::scaled(this, 6)) - _popup->height());
    _popup->raise();
}

void ChatPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePopup();
}

bool ChatPanel::eventFilter(QObject* watched, QEvent* event) {
    // The event is only watched: the base class's answer lets it go on to the list.
    if (watched == _list && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placePopup();
    return QWidget::eventFilter(watched, event);
}

// True means that the key is used up; false lets the field treat it as typing. The arrows reach
// the history only when no suggestions are open and the caret has no line left to move to in that
// direction.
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
        // Declined, so the field puts in a line break.
        if (event->modifiers() & Qt::ShiftModifier) return false;
        // Holding Enter sends once.
        if (event->isAutoRepeat()) return true;
        // One remaining bot is completed; with several, or none, Enter sends the draft as it is.
        if (_suggestions.size() == 1) complete(_suggestions.front());
        else send();
        return true;
    }
    if (key == Qt::Key_Escape) {
        // One press can both close the popup and leave the history. With neither to undo, the key
        // is passed on.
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

// The first press saves the draft and shows the newest line; later ones go back and stop at the
// oldest. With three lines the places are 2, 1, 0, 0. onKey has made sure that the history exists
// and is not empty.
void ChatPanel::historyUp() {
    const auto lines = _sending.history();
    const int last = int(lines.size()) - 1;
    if (!_place) {
        _savedDraft = _field->draft();
        recall(last);
    } else {
        // The upper bound matters if the history has become shorter since the last press.
        recall(std::clamp(*_place - 1, 0, last));
    }
}

// Needs _place to be set, which onKey checks. With three lines, place 1 moves to 2, and from 2 the
// saved draft comes back.
void ChatPanel::historyDown() {
    const auto count = _sending.history ? int(_sending.history().size()) : 0;
    if (*_place + 1 < count) recall(*_place + 1);
    else recall(std::nullopt);
}

// Shows the line at `place`, or the saved draft for none. A place outside the history shows an
// empty text. setDraft does not reset _place, as it does not count as the person's edit.
void ChatPanel::recall(std::optional<int> place) {
    _place = place;
    QString text = _savedDraft;
    if (place) {
        const auto lines = _sending.history ? _sending.history() : std::vector<std::string>{};
        text = *place >= 0 && *place < int(lines.size()) ? QString::fromStdString(lines[std::size_t(*place)]) : QString();
    }
    setDraft(text);
    _place = place;
    // A recalled line may itself end in a mention, which setDraft has just looked up; the popup is
    // closed so that the arrows keep moving through the history.
    showSuggestions({});
}

// Replaces the mention from its "@" to the end of the draft: "tell @an" with the bot Anna becomes
// "tell @Anna ". With no mention there, the text is left alone and only the popup closes.
void ChatPanel::complete(const Bot& bot) {
    const QString draft = _field->draft();
    const auto tail = mentionTail(draft);
    // `bot` may be an element of _suggestions, which setDraft can replace through draftChanged. It
    // must not be read after this call.
    if (tail) setDraft(draft.left(tail->start) + QStringLiteral("@") + QString::fromStdString(bot.name) + QStringLiteral(" "));
    // The added space does not always end the matching, since "Anna " still fits a bot called
    // "Anna Lee"; hence the explicit close.
    showSuggestions({});
    _field->setFocus();
}

// Takes its own copy of the text, clears the draft, the recall and the popup, and calls the sender
// last, so that the sender meets a panel already reset. Blank drafts are dropped.
void ChatPanel::send() {
    const QString line = _field->draft().trimmed();
    if (line.isEmpty()) return;
    const std::string text = line.toStdString();
    if (_sending.remember) _sending.remember(text);
    _list->setPinFlag();
    setDraft(QString());
    // setDraft does not end a recall by itself, so the place and the saved draft are cleared by
    // hand.
    _place.reset();
    _savedDraft.clear();
    showSuggestions({});
    if (_sending.send) _sending.send(text);
}

// ---- dictation ----

ChatPanel::~ChatPanel() {
    // A dictation under way ends with the panel; what it heard is not wanted any more.
    if (_dictation && _dictating != Dictating::idle) _dictation->stop();
    // The notice is a child of the window and would outlive the panel. If the window has already
    // deleted it, the QPointer is null.
    if (_notice) delete _notice.data();
}

// The old object's signals are cut before it is let go, so that it can no longer write into the
// note. Null is allowed and leaves the microphone disabled.
void ChatPanel::setDictation(std::shared_ptr<Dictation> dictation) {
    disconnect(_progress);
    disconnect(_availability);
    _dictation = std::move(dictation);
    if (_dictation) {
        _progress = connect(_dictation.get(), &Dictation::progress, this, [this](const QString& text) {
            _preparingNote = text;
            showDictation();
        });
        _availability = connect(_dictation.get(), &Dictation::availabilityChanged, this, [this] { showDictation(); });
    }
    showDictation();
}

// An empty text means that there is nothing to say, and showDictation then hides the note.
QString ChatPanel::dictationNote() const {
    switch (_dictating) {
    case Dictating::idle:
    case Dictating::listening:
        return {};
    case Dictating::preparing:
        // The dictation's own progress text is preferred; the fixed one stands in until there is
        // some.
        return _preparingNote.isEmpty() ? QStringLiteral("getting ready to listen") : _preparingNote;
    case Dictating::transcribing:
        return QStringLiteral("working out what was said");
    }
    return {};
}

void ChatPanel::setDictating(Dictating state) {
    _dictating = state;
    showDictation();
}

// Rebuilds the button and the note from the current fields, so whatever changes _dictating,
// _dictation or _preparingNote has to call it afterwards.
void ChatPanel::showDictation() {
    _mic->showState(_dictating, _dictation && _dictation->available());
    const QString note = dictationNote();
    _note->setText(note);
    _note->setVisible(!note.isEmpty());
}

// A press moves idle to preparing and listening to transcribing, and takes preparing back to idle.
// While transcribing it does nothing. The two remaining steps, to listening and back to idle,
// belong to the coroutines.
void ChatPanel::toggleDictation() {
    if (!_dictation) return;
    switch (_dictating) {
    case Dictating::idle:
        // Set before the start, which may finish before it returns: startDictation goes on to
        // listening only from preparing.
        setDictating(Dictating::preparing);
        startDictation(this, _dictation);
        return;
    case Dictating::preparing:
        // A press while it gets ready cancels; whatever the stop answers is not wanted.
        setDictating(Dictating::idle);
        _dictation->stop();
        return;
    case Dictating::listening:
        // Set first for the same reason: stopDictation ends by going to idle, and that must be the
        // last word.
        setDictating(Dictating::transcribing);
        stopDictation(this, _dictation);
        return;
    case Dictating::transcribing:
        return;
    }
}

// The panel can be destroyed during the wait, so it is held by a QPointer and tested after it; the
// shared pointer keeps the dictation alive meanwhile.
QFuture<void> ChatPanel::startDictation(QPointer<ChatPanel> panel, std::shared_ptr<Dictation> dictation) {
    std::exception_ptr failure;
    try {
        QFuture<void> starting = dictation->start();
        co_await starting;
    } catch (...) {
        // Kept for after the handler, so that one test of the panel serves both success and
        // failure.
        failure = std::current_exception();
    }
    if (!panel) co_return;
    if (failure) {
        panel->setDictating(Dictating::idle);
        panel->toast(plainError(QString::fromStdString(failureText(failure))));
        co_return;
    }
    // A press meanwhile cancelled: it stays idle.
    if (panel->_dictating == Dictating::preparing) panel->setDictating(Dictating::listening);
}

// Goes back to idle whatever the outcome, then does one of three things: inserts the text, says
// that nothing was heard, or leaves the failure's notice standing.
QFuture<void> ChatPanel::stopDictation(QPointer<ChatPanel> panel, std::shared_ptr<Dictation> dictation) {
    QString text;
    bool failed = false;
    try {
        QFuture<QString> stopping = dictation->stop();
        text = co_await stopping;
    } catch (...) {
        // Without this flag the empty text after a failure would replace its notice with "Nothing
        // was heard."
        failed = true;
        if (panel) panel->toast(plainError(QString::fromStdString(failureText(std::current_exception()))));
    }
    if (!panel) co_return;
    panel->setDictating(Dictating::idle);
    if (!text.trimmed().isEmpty()) panel->insertSpokenText(text);
    else if (!failed) panel->toast(QStringLiteral("Nothing was heard."));
}

// The selection's bounds are read before setDraft, which replaces the text and sends the caret to
// the end. The caret is then put where insertSpoken wants it, held within the new text.
void ChatPanel::insertSpokenText(const QString& text) {
    const QTextCursor cursor = _field->textCursor();
    const Inserted inserted = insertSpoken(_field->draft(), cursor.selectionStart(), cursor.selectionEnd(), text);
    setDraft(inserted.text);
    QTextCursor caret = _field->textCursor();
    caret.setPosition(int(std::clamp<qsizetype>(inserted.caret, 0, inserted.text.size())));
    _field->setTextCursor(caret);
    // Speech counts as the person's own change, so a recalled line stops being one, although
    // setDraft does not see to that.
    _place.reset();
    _field->setFocus();
}

// One label is reused for as long as the panel stays in the same window. It belongs to the window,
// so it can lie over everything there and not just over the chat.
void ChatPanel::toast(const QString& text) {
    QWidget* place = window();
    if (!place) return;
    // The label is made anew when the panel has moved to another window, or when the old window
    // took the label with it.
    if (!_notice || _notice->parentWidget() != place) {
        if (_notice) delete _notice.data();
        // A notice may carry a board's failure, which names its bots and tasks: shown as written.
        _notice = plainLabel({}, place);
        _notice->setObjectName(QStringLiteral("chatNotice"));
        const DictationColors colors = ThemeColors().dictation;
        _notice->setStyleSheet(QStringLiteral("QLabel#chatNotice { color: %1; background: %2; border: 1px solid %3; "
                                              "border-radius: 8px; padding: 8px 14px; font-size: 12px; }")
                                   .arg(sheetColor(colors.noticeText), sheetColor(colors.noticeFill),
                                        sheetColor(colors.noticeBorder)));
        _notice->setAccessibleName(QStringLiteral("Notice"));
    }
    // A notice already showing makes way for the new one.
    _notice->hide();
    _notice->setText(text);
    // One line when it fits the window; wrapped within it otherwise.
    const int widest = std::max(120, place->width() - 48);
    // Undoes the wrapping and the fixed width of an earlier long notice, which would otherwise
    // distort the measuring of this one.
    _notice->setWordWrap(false);
    _notice->setMinimumWidth(0);
    _notice->setMaximumWidth(QWIDGETSIZE_MAX);
    _notice->adjustSize();
    if (_notice->width() > widest) {
        _notice->setWordWrap(true);
        _notice->setFixedWidth(widest);
        // A wrapped label's height depends on its width, so it is asked for at the width just
        // fixed.
        _notice->resize(widest, _notice->heightForWidth(widest));
    }
    // Centred, 24 above the window's lower edge: a notice of 200 by 40 in a window of 800 by 600
    // goes to 300, 536.
    _notice->move((place->width() - _notice->width()) / 2, place->height() - _notice->height() - 24);
    _notice->show();
    _notice->raise();
    // Starting again restarts the count, so a new notice gets its full time even if the one before
    // was about to go.
    _noticeTimer.start(kNoticeMs);
}

// Removes one leading kind and no more: "Bad state: no microphone" becomes "no microphone". Text
// without such a start comes back unchanged.
QString plainError(const QString& error) {
    for (const QString& kind : {QStringLiteral("Bad state: "), QStringLiteral("Exception: "), QStringLiteral("StateError: ")})
        if (error.startsWith(kind)) return error.mid(kind.size());
    return error;
}

MicButton::MicButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("mic"));
    setZoomedFixedSize(this, 40, 40);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Dictate"));
    _animation = new QVariantAnimation(this);
    // Forwards then backwards, each way eased in and out.
    _animation->setStartValue(0.0);
    _animation->setEndValue(2.0);
    _animation->setDuration(2 * kPulseMs);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double way = value.toDouble();
        // Folds the run from 0 to 2 into a rise and a fall: 0.5 and 1.5 both give 0.5, and 1 gives
        // the peak. The joins are smooth because the value is the same on both sides.
        _pulse = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(way <= 1 ? way : 2 - way);
        update();
    });
    _ring = new Spinner(26, ThemeColors().dictation.ring, this);
    // Its own name: the shell's busy spinner is looked for by the name every spinner starts with.
    _ring->setObjectName(QStringLiteral("micRing"));
    // Half of what 40 leaves beside 26; resizeEvent works it out again for other sizes.
    _ring->move(7, 7);
    // The ring lies over the button, and a press must get through it to cancel the preparing.
    _ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    _ring->hide();
    keepPulse();
}

void MicButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // The ring keeps to the button at any zoom: 26 of its 40, in the middle.
    const int ring = int(std::lround(width() * 26.0 / 40.0));
    _ring->setFixedSize(ring, ring);
    _ring->move((width() - ring) / 2, (height() - ring) / 2);
}

// Asks whether the ring was hidden, not whether it is on screen, so the answer holds in a window
// not yet shown.
bool MicButton::ringShown() const { return !_ring->isHidden(); }

// Takes the whole state at once. The button stays enabled while preparing and listening, as a
// press then cancels or stops; only transcribing, or no dictation, disables it.
void MicButton::showState(Dictating state, bool available) {
    const bool changed = state != _state;
    _state = state;
    _available = available;
    setEnabled(available && state != Dictating::transcribing);
    QString tip;
    switch (state) {
    case Dictating::idle: tip = QStringLiteral("dictate \u2014 tap to talk, tap again to stop"); break;
    case Dictating::preparing: tip = QStringLiteral("getting ready \u2014 tap to cancel"); break;
    case Dictating::listening: tip = QStringLiteral("listening \u2014 tap to stop"); break;
    case Dictating::transcribing: tip = QStringLiteral("working out what was said"); break;
    }
    // No tooltip where dictation cannot be offered.
    if (!available) tip.clear();
    setToolTip(tip);
    setAccessibleDescription(tip);
    _ring->setVisible(state == Dictating::preparing || state == Dictating::transcribing);
    // A change of availability alone leaves a running pulse undisturbed.
    if (changed) keepPulse();
    update();
}

void MicButton::keepPulse() {
    if (_state == Dictating::listening) {
        if (_animation->state() != QAbstractAnimation::Running) _animation->start();
        return;
    }
    _animation->stop();
    // The next listening then starts from the resting look and not from the middle of a beat.
    _pulse = 0;
}

namespace {

// A microphone in a 17 px square at no zoom: a capsule, the cradle under it and its stand.
void paintMicrophone(QPainter& painter, QPointF centre, const QColor& colour, bool filled, double zoom) {
    // The shapes are laid out on a grid of 24 units. At zoom 1 a unit is about 0.71 pixels, and
    // the grid's middle, 12, 12, falls on `centre`.
    const double s = 17.0 * zoom / 24.0;
    painter.save();
    painter.translate(centre.x() - 12 * s, centre.y() - 12 * s);
    painter.scale(s, s);
    QPen pen(colour, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    painter.drawRoundedRect(QRectF(9, 2, 6, 12), 3, 3);
    painter.setBrush(Qt::NoBrush);
    QPainterPath cradle;
    cradle.moveTo(5, 10);
    // Starts at the left, 5, 10, and runs through the bottom, 12, 17, to the right, 19, 10. The
    // stand begins at that lowest point.
    cradle.arcTo(QRectF(5, 3, 14, 14), 180, 180);
    painter.drawPath(cradle);
    painter.drawLine(QPointF(12, 17), QPointF(12, 21));
    painter.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
    painter.restore();
}

}  // namespace

void MicButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DictationColors colors = ThemeColors().dictation;
    QColor fill = colors.restFill;
    QColor border = colors.restBorder;
    QColor icon = _available ? colors.restIcon : colors.offIcon;
    const bool listening = _state == Dictating::listening;
    if (listening) {
        fill = colors.red;
        // The fill's opacity swings between 0.2 and 0.4; the same pulse drives the border and the
        // icon, so all three move together.
        fill.setAlphaF(float(0.2 + 0.2 * _pulse));
        border = mixed(colors.darkRed, colors.red, _pulse);
        icon = mixed(colors.lightRed, colors.brightIcon, _pulse);
    }
    // Half a pixel inwards, so that the one-pixel border falls on whole pixels and is not cut at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const double zoom = ZoomedPanel::zoomOf(this);
    painter.drawRoundedRect(box, 10 * zoom, 10 * zoom);
    paintMicrophone(painter, box.center(), icon, listening, zoom);
}

DictationNote::DictationNote(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dictationNote"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DictationNote::setText(const QString& text) {
    _text = text;
    setAccessibleName(text);
    update();
}

// Must use the font size and indent of paintEvent. The 19 holds the dots, which end at 12, and a
// gap of 7.
QSize DictationNote::sizeHint() const {
    const double zoom = ZoomedPanel::zoomOf(this);
    QFont small = font();
    // The floor of 1 is there because Qt does not accept a pixel size of zero.
    small.setPixelSize(std::max(1, int(std::lround(11 * zoom))));
    return {int(std::ceil(19 * zoom)) + QFontMetrics(small).horizontalAdvance(_text),
            std::max(int(std::ceil(13 * zoom)), QFontMetrics(small).height())};
}

void DictationNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grey = ThemeColors().dictation.note;
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey);
    const double zoom = ZoomedPanel::zoomOf(this);
    const double middle = height() / 2.0;
    // Three dots of radius 1.5 with their centres at 2.5, 6.5 and 10.5 before zoom.
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QPointF((2.5 + dot * 4.0) * zoom, middle), 1.5 * zoom, 1.5 * zoom);
    QFont small = font();
    small.setPixelSize(std::max(1, int(std::lround(11 * zoom))));
    painter.setFont(small);
    painter.setPen(grey);
    const int indent = int(std::ceil(19 * zoom));
    const QRect place(indent, 0, width() - indent, height());
    // A text wider than the room beside the dots ends in an ellipsis.
    painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(small).elidedText(_text, Qt::ElideRight, place.width()));
}

// ---- the chat's commands ----

namespace {

// Goes through QString so that letters beyond ASCII are lowered as well.
std::string lowered(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// A plug-in's name without its leading "mcp-"-like word, its hyphens read as spaces.
std::string spokenPluginName(const std::string& name) {
    // Cannot cross a hyphen, so only the first word goes: "mcp-note-book" is read as "note book",
    // and a name without hyphens stays whole.
    static const QRegularExpression leading(QStringLiteral("^[A-Za-z0-9]+-"));
    QString rest = QString::fromStdString(name);
    rest.remove(leading);
    rest.replace(QLatin1Char('-'), QLatin1Char(' '));
    return rest.toLower().toStdString();
}

// Without a callback the result is a finished future, so callers can await it either way.
QFuture<void> settled(const std::function<QFuture<void>(std::optional<UpdateKind>)>& settings, std::optional<UpdateKind> kind) {
    return settings ? settings(kind) : QtFuture::makeReadyFuture();
}

// Tries the commands in turn. A recognised one gives handled even when it failed or was cancelled,
// having said so in the chat where there is something to say; anything else gives notHandled. The
// actions and the text are taken by value because the coroutine goes on using them after its
// caller has returned, while the scope must outlive the run.
QFuture<CommandAnswer> runChatCommand(Scope& scope, ChatCommandActions actions, std::string text) {
    const CommandLine read = readCommandLine(QString::fromStdString(text));
    const QString command = read.command;
    const std::string arg = read.argument.toStdString();
    auto refocus = [&actions] {
        if (actions.refocus) actions.refocus();
    };
    if (command == QStringLiteral("/clear") || command == QStringLiteral("/new")) {
        // Plain /clear passes no name at all, which is not the same as an empty one.
        std::optional<std::string> name;
        if (!arg.empty()) name = arg;
        QFuture<std::optional<SessionSummary>> starting = scope.notifier(chatProvider).startSession(std::move(name));
        const std::optional<SessionSummary> session = co_await starting;
        std::string said = "Could not start a new session.";
        if (session)
            said = "Started a new session: " + session->name +
                   ". The previous one is kept as its own file \u2014 /session to go back to it.";
        scope.notifier(chatProvider).system(said);
        co_return CommandAnswer::handled;
    }
    if (command == QStringLiteral("/rename")) {
        if (arg.empty()) {
            scope.notifier(chatProvider).system("Give it a name: /rename what this is about");
            co_return CommandAnswer::handled;
        }
        QFuture<std::optional<SessionSummary>> renaming = scope.notifier(chatProvider).renameSession(arg);
        const std::optional<SessionSummary> session = co_await renaming;
        std::string said = "Could not rename this session.";
        if (session) said = "This session is now \"" + session->name + "\", saved as " + session->id + ".json.";
        scope.notifier(chatProvider).system(said);
        co_return CommandAnswer::handled;
    }
    if (command == QStringLiteral("/session") || command == QStringLiteral("/sessions")) {
        std::optional<SessionsPick> pick;
        if (actions.sessions) {
            QFuture<std::optional<SessionsPick>> shown = actions.sessions();
            pick = co_await shown;
        }
        // Comes before the pick is looked at, so the focus returns after a cancelled dialog too.
        refocus();
        if (!pick) co_return CommandAnswer::handled;
        // A pick without a chosen session is the wish for a new one.
        if (pick->chosen) {
            QFuture<std::optional<SessionSummary>> selecting = scope.notifier(chatProvider).selectSession(*pick->chosen);
            co_await selecting;
            co_return CommandAnswer::handled;
        }
        QFuture<std::optional<SessionSummary>> starting = scope.notifier(chatProvider).startSession();
        const std::optional<SessionSummary> session = co_await starting;
        if (session) {
            const std::string said = "Started a new session: " + session->name + ".";
            scope.notifier(chatProvider).system(said);
        }
        co_return CommandAnswer::handled;
    }
    if (command == QStringLiteral("/me")) {
        if (actions.me) {
            QFuture<void> shown = actions.me();
            co_await shown;
        }
        refocus();
        co_return CommandAnswer::handled;
    }
    if (command == QStringLiteral("/record") || command == QStringLiteral("/recording")) {
        scope.notifier(chatProvider).system("Recordings are not in this app yet. Use the desktop board for those.");
        co_return CommandAnswer::handled;
    }
    if (command == QStringLiteral("/update")) {
        // With no argument the settings are opened with no section asked for.
        if (arg.empty()) {
            QFuture<void> shown = settled(actions.settings, std::nullopt);
            co_await shown;
            refocus();
            co_return CommandAnswer::handled;
        }
        const std::string wanted = lowered(arg);
        // The kinds are tried before the plug-ins, so a plug-in with the same name cannot hide
        // one, and a match here needs no loading.
        for (const UpdateKind kind : allUpdateKinds()) {
            if (std::string(nameOf(kind)) != wanted && lowered(std::string(labelOf(kind))) != wanted) continue;
            QFuture<void> shown = settled(actions.settings, kind);
            co_await shown;
            refocus();
            co_return CommandAnswer::handled;
        }
        std::vector<Plugin> plugins;
        // Without an API the list stays empty and the command ends in the line that names the
        // choices.
        if (const auto api = scope.read(boardApiProvider)) {
            QFuture<std::vector<Plugin>> loading = api->plugins().load();
            plugins = co_await loading;
        }
        for (const Plugin& plugin : plugins) {
            // The id, the full name and the spoken form all count, compared without regard to
            // case.
            if (lowered(plugin.id) != wanted && lowered(plugin.name) != wanted && spokenPluginName(plugin.name) != wanted)
                continue;
            // The plug-in section, not the single plug-in.
            QFuture<void> shown = settled(actions.settings, UpdateKind::plugins);
            co_await shown;
            refocus();
            co_return CommandAnswer::handled;
        }
        const std::string said = noServerLine(arg);
        scope.notifier(chatProvider).system(said);
        co_return CommandAnswer::handled;
    }
    co_return CommandAnswer::notHandled;
}

}  // namespace

// Splits at runs of blanks, Unicode ones included, so "  /Rename  My   Plan" gives "/rename" and
// "My Plan". Only the command is lowered. A blank line gives two empty texts.
CommandLine readCommandLine(const QString& line) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty()) return {};
    return {words.front().toLower(), words.mid(1).join(QLatin1Char(' '))};
}

std::string noServerLine(const std::string& argument) {
    std::vector<std::string> labels;
    for (const UpdateKind kind : allUpdateKinds())
        if (kind != UpdateKind::me) labels.push_back(lowered(std::string(labelOf(kind))));
    std::string list;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The last label is joined with "or", the others with commas: three labels read "a, b or
        // c".
        if (i > 0) list += i + 1 == labels.size() ? " or " : ", ";
        list += labels[i];
    }
    return "No server called \"" + argument + "\". Type /update on its own for the list, or /update " + list + ".";
}

// The hook keeps a reference to the scope and must not outlive it. Each call hands the coroutine
// its own copy of the actions, so runs do not depend on the hook staying alive.
CommandHook chatCommands(Scope& scope, ChatCommandActions actions) {
    return [&scope, actions = std::move(actions)](std::string line) { return runChatCommand(scope, actions, std::move(line)); };
}

}  // namespace velka::app
