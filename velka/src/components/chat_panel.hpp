#pragma once
// The chat panel: the chat's message list above the composer where the person types, completes
// bot mentions, browses the lines typed before and sends. The screen feeds it: the messages
// through its model, the rest through its facts, and gives it where sent lines go.

#include "components/chat_composer.hpp"
#include "components/message_list.hpp"
#include "flows/settings_flows.hpp"
#include "models/message_list_model.hpp"
#include "state/chat_state.hpp"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;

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

class ChatPanel final : public QWidget {
    Q_OBJECT

public:
    // The field takes the focus this long after the panel is made.
    static constexpr int kFocusAfterMs = 120;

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

    OpenAction _open;
    SettingsAction _settings;
    ChatSending _sending;
    MessageListModel _model;
    MessageList* _list;
    QWidget* _composer;
    ComposeField* _field;
    QWidget* _micPlace;
    QPushButton* _sendButton;
    MentionPopup* _popup;
    std::vector<Bot> _shownBots;
    std::vector<Bot> _suggestions;
    std::optional<int> _place;
    QString _savedDraft;
    bool _panelEdit = false;
};

}  // namespace velka::app
