#pragma once
// The rows of the chat's message list: a message with its author, time, text and buttons, a
// line of the chat itself, a bot that is replying, and the pieces they are made of.

#include "components/photos.hpp"
#include "model/types.hpp"
#include "state/chat_state.hpp"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace velka::app {

class Said;

// A message's time as a clock shows it: "9:05 AM", or "09:05" where the locale keeps a 24-hour
// clock; the empty text when the time does not read.
QString clockTime(const std::string& at);
QString clockTime(const std::string& at, const QLocale& locale);

// Who the person is as the list shows them.
struct PersonShown {
    std::string name = "You";
    std::string avatar;
    std::string photo;
    bool operator==(const PersonShown&) const = default;
};

// What a message row is given besides its message.
struct MessageRowInputs {
    std::optional<Bot> bot;
    std::vector<Bot> shownBots;
    PersonShown person;
    // Present only when the message opens something that exists.
    std::function<void()> open;
    // Present only when a machine asks at the door: true lets it in.
    std::function<void(bool allow)> door;
    PhotoSupply photos;
};

// A small outlined button; the warning look is red.
class OpenButton final : public QPushButton {
    Q_OBJECT
public:
    OpenButton(const QString& label, bool warning, QWidget* parent = nullptr);
    bool warning() const { return _warning; }

private:
    bool _warning;
};

// An action's lines under a rule: folded to its first line with "See more (…)" until tapped.
class ActionLines final : public QWidget {
    Q_OBJECT
public:
    explicit ActionLines(const QString& text, QWidget* parent = nullptr);
    bool unfolded() const { return _unfolded; }
    // The link's text: "See more (2 more lines)", "See less", or empty for one line.
    QString linkText() const;
    QString shownText() const;
    QPushButton* toggle() const { return _toggle; }

private:
    void showLines();
    QStringList _lines;
    bool _unfolded = false;
    QLabel* _text;
    QPushButton* _toggle;
};

// Three dots rising and fading in turn, one cycle every 1200 ms.
class Dots final : public QWidget {
    Q_OBJECT
public:
    explicit Dots(QWidget* parent = nullptr);
    // How far dot i is raised (0..1) at point t of the cycle.
    static double lift(double t, int dot);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation _cycle;
};

// The bot's portrait or the person's tile, the name under it.
class AvatarColumn final : public QWidget {
    Q_OBJECT
public:
    AvatarColumn(const std::optional<Bot>& bot, const PersonShown& person, QWidget* parent = nullptr);
    QString name() const { return _name; }
    bool showsBot() const { return _bot; }
    // Shows another bot or person in place.
    void present(const std::optional<Bot>& bot, const PersonShown& person);

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makePicture(const std::optional<Bot>& bot, const PersonShown& person);

    QString _name;
    bool _bot;
    std::optional<Bot> _shownBot;
    PersonShown _person;
    QWidget* _picture = nullptr;
    QLabel* _nameLabel = nullptr;
};

// A message of a bot or the person, on its side.
class MessageRow final : public QWidget {
    Q_OBJECT
public:
    MessageRow(const ChatMessage& message, MessageRowInputs inputs, QWidget* parent = nullptr);
    const ChatMessage& message() const { return _message; }
    bool own() const { return _message.authorType == ChatAuthor::user; }
    // Shows what the row is given anew, changing only what differs: its avatar, the mentions
    // in its text, its Open button. Its text keeps a selection.
    void present(MessageRowInputs inputs);
    // Where its photos come from now; pictures not shown yet are asked for again.
    void setPhotos(PhotoSupply photos);
    AvatarColumn* avatar() const { return _avatar; }
    QLabel* time() const { return _time; }
    // None while what the message opens does not exist.
    OpenButton* openButton() const { return _open && !_open->isHidden() ? _open : nullptr; }
    OpenButton* letIn() const { return _letIn; }
    OpenButton* turnAway() const { return _turnAway; }
    ActionLines* actionLines() const { return _action; }
    QWidget* row() const { return _row; }
    void setWidthLimit(int limit);

private:
    ChatMessage _message;
    MessageRowInputs _inputs;
    // Where the photos of the text come from now; its strip asks it when a picture is shown.
    std::shared_ptr<PhotoSupply> _photos;
    QWidget* _row;
    AvatarColumn* _avatar;
    QLabel* _time;
    Said* _said = nullptr;
    QWidget* _openGap = nullptr;
    OpenButton* _open = nullptr;
    OpenButton* _letIn = nullptr;
    OpenButton* _turnAway = nullptr;
    ActionLines* _action = nullptr;
};

// A line of the chat itself, centred.
class SystemLine final : public QLabel {
    Q_OBJECT
public:
    explicit SystemLine(const QString& text, QWidget* parent = nullptr);
};

// A bot that is replying now.
class ThinkingRow final : public QWidget {
    Q_OBJECT
public:
    explicit ThinkingRow(const Bot& bot, QWidget* parent = nullptr);
    const std::string& botId() const { return _botId; }
    void setWidthLimit(int limit);

private:
    std::string _botId;
    QWidget* _row;
};

// The text of an empty chat that has loaded: how to talk to the bots.
class EmptyChat final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyChat(QWidget* parent = nullptr);
    // The first shown bot's name, or "Andi".
    void setFirstBot(const QString& name);
    const QString& plainText() const { return _plain; }

protected:
    bool event(QEvent* event) override;

private:
    QLabel* _text;
    QString _name;
    QString _plain;
};

// The label of the Open button for what a message opens.
QString openLabel(OpensKind kind);

}  // namespace velka::app
