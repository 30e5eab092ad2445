#pragma once
// The chat panel: the chat's message list above the composer where the person types, completes
// bot mentions, browses the lines typed before and sends. The screen feeds it: the messages
// through its model, the rest through its facts, and gives it where sent lines go.

#include "components/chat_composer.hpp"
#include "components/message_list.hpp"
#include "flows/chat_sending.hpp"
#include "flows/settings_flows.hpp"
#include "models/message_list_model.hpp"
#include "speech/dictation.hpp"
#include "state/chat_state.hpp"

#include <QAbstractButton>
#include <QFuture>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace velka::app {

// Called with what a message's open button opens.
using OpenAction = std::function<void(const Opens&)>;
// Called with the settings' section a chat command asks for, or none.
using SettingsAction = std::function<void(std::optional<UpdateKind>)>;
// Called with a machine at the door and whether to let it in.
using DoorAction = std::function<void(const AtTheDoor&, bool allow)>;

// Where the composer's lines go: the typed history it browses, and the sending.
struct ChatSending {
    // The lines typed before, oldest first, read when browsed.
    std::function<std::vector<std::string>()> history;
    // Adds a sent line to the typed history.
    std::function<void(std::string line)> remember;
    // Sends a trimmed line that is not empty: commands first, then the board.
    std::function<void(std::string line)> send;
};

// ---- the chat's commands ----

// A "/" line read as a command: its first word lower-cased, and the other words joined with
// single spaces.
struct CommandLine {
    QString command;
    QString argument;
    bool operator==(const CommandLine&) const = default;
};
CommandLine readCommandLine(const QString& line);

// What the sessions dialog gave: a new session (no id) or the session with this id.
struct SessionsPick {
    std::optional<std::string> chosen;
};

// What the chat's commands open; each completes when its dialog has closed.
struct ChatCommandActions {
    // The sessions dialog; nothing when it was closed without a choice.
    std::function<QFuture<std::optional<SessionsPick>>()> sessions;
    // The person's details.
    std::function<QFuture<void>()> me;
    // The settings dialog on a section, or on its own default.
    std::function<QFuture<void>(std::optional<UpdateKind>)> settings;
    // Gives the message field the focus again once a dialog has closed.
    std::function<void()> refocus;
};

// The commands the chat runs itself: "/clear" and "/new", "/rename", "/session(s)", "/me",
// "/record(ing)" and "/update"; any other word is left for the board. The scope outlives the
// panels that send.
CommandHook chatCommands(Scope& scope, ChatCommandActions actions);

// The line "/update" posts when nothing answers to its argument (as typed).
std::string noServerLine(const std::string& argument);

// ---- dictation ----

// Where a dictation stands.
enum class Dictating { idle, preparing, listening, transcribing };

// The text of a failure without the kind a programmer would read first.
QString plainError(const QString& error);

// The button beside the message field that starts and stops dictation: an outlined microphone
// at rest, a filled one pulsing in red while listening, a turning ring while it gets ready or
// works out what was said.
class MicButton final : public QAbstractButton {
    Q_OBJECT

public:
    // One way of the pulse; it runs forwards and backwards while listening.
    static constexpr int kPulseMs = 900;
    explicit MicButton(QWidget* parent = nullptr);
    void showState(Dictating state, bool available);
    Dictating state() const { return _state; }
    bool ringShown() const;
    // The pulse's place, 0 (dim) to 1 (bright).
    double pulse() const { return _pulse; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void keepPulse();

    Dictating _state = Dictating::idle;
    bool _available = false;
    double _pulse = 0;
    QVariantAnimation* _animation;
    QWidget* _ring;
};

// The note above the message field: three grey dots and one line of grey text.
class DictationNote final : public QWidget {
    Q_OBJECT

public:
    explicit DictationNote(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

class ChatPanel final : public QWidget {
    Q_OBJECT

public:
    // The field takes the focus this long after the panel is made.
    static constexpr int kFocusAfterMs = 120;
    // A notice shows this long.
    static constexpr int kNoticeMs = 3000;

    ChatPanel(OpenAction open, SettingsAction settings, DoorAction door = {}, PhotoSupply photos = {},
              QWidget* parent = nullptr);

    MessageListModel& messages() { return _model; }
    MessageList& list() { return *_list; }
    ComposeField& field() { return *_field; }
    QPushButton& sendButton() { return *_sendButton; }
    MentionPopup& popup() { return *_popup; }
    const SettingsAction& settingsAction() const { return _settings; }

    // What the list shows beside the messages; the shown bots also name the hint and mentions.
    void setFacts(MessageListFacts facts);
    void setSending(ChatSending sending) { _sending = std::move(sending); }

    const std::vector<Bot>& suggestions() const { return _suggestions; }
    std::optional<int> historyPlace() const { return _place; }

    // Sends the draft, trimmed, unless it is blank.
    void send();
    // Completes the mention being typed with this bot.
    void complete(const Bot& bot);

    // The dictation the mic button drives; none leaves the button unavailable.
    void setDictation(std::shared_ptr<Dictation> dictation);
    // The mic button's action: start, cancel a start, or stop and insert what was said.
    void toggleDictation();
    Dictating dictating() const { return _dictating; }
    // The note above the field for the dictation's state; empty when there is none.
    QString dictationNote() const;
    MicButton& micButton() { return *_mic; }
    DictationNote& noteLine() { return *_note; }
    // The notice shown at the bottom of the window, or none.
    QLabel* notice() const { return _notice.data(); }
    // Shows a notice for a few seconds, in place of one already showing.
    void toast(const QString& text);

    ~ChatPanel() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onKey(QKeyEvent* event);
    void recall(std::optional<int> place);
    void historyUp();
    void historyDown();
    void draftChanged();
    void edited();
    void showSuggestions(std::vector<Bot> bots);
    void placePopup();
    void showHint();
    void styleSend();
    // Changes the field's text as the panel, not as the person's edit.
    void setDraft(const QString& text);
    void setDictating(Dictating state);
    void showDictation();
    // Puts recognised words into the draft at the caret, in place of a selection; not sent.
    void insertSpokenText(const QString& text);
    static QFuture<void> startDictation(QPointer<ChatPanel> panel, std::shared_ptr<Dictation> dictation);
    static QFuture<void> stopDictation(QPointer<ChatPanel> panel, std::shared_ptr<Dictation> dictation);

    OpenAction _open;
    SettingsAction _settings;
    ChatSending _sending;
    MessageListModel _model;
    MessageList* _list;
    QWidget* _composer;
    ComposeField* _field;
    MicButton* _mic;
    DictationNote* _note;
    QPointer<QLabel> _notice;
    QTimer _noticeTimer;
    std::shared_ptr<Dictation> _dictation;
    QMetaObject::Connection _progress;
    QMetaObject::Connection _availability;
    Dictating _dictating = Dictating::idle;
    QString _preparingNote;
    QPushButton* _sendButton;
    MentionPopup* _popup;
    std::vector<Bot> _shownBots;
    std::vector<Bot> _suggestions;
    std::optional<int> _place;
    QString _savedDraft;
    bool _panelEdit = false;
};

}  // namespace velka::app
