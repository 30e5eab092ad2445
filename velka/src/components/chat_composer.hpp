#pragma once
// The pieces of the chat's composer: the message field that grows from one to five lines and
// hands its keys to the panel first, and the popup of bots a mention may complete with.

#include "model/types.hpp"

#include <QFrame>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QVBoxLayout;

namespace velka::app {

// The mention being typed at the end of the draft: the last "@" after which only ASCII letters,
// digits, underscores, spaces and hyphens follow to the end. Its start and the text after it.
struct MentionTail {
    int start = 0;
    QString typed;
    bool operator==(const MentionTail&) const = default;
};
std::optional<MentionTail> mentionTail(const QString& draft);

// Up to five of the shown bots whose name begins, ignoring case, with what follows the "@".
std::vector<Bot> mentionSuggestions(const QString& draft, const std::vector<Bot>& shownBots);

class ComposeField final : public QTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 5;
    // Given each key press and repeat first; true when it took the key.
    using KeyHandler = std::function<bool(QKeyEvent*)>;

    explicit ComposeField(QWidget* parent = nullptr);
    void setKeyHandler(KeyHandler handler) { _keys = std::move(handler); }
    QString draft() const { return toPlainText(); }
    // Sets the text as the panel's own change, the caret at its end.
    void showText(const QString& text);
    // The caret (the selection's start) is on the first line; its end on the last.
    bool caretOnFirstLine() const;
    bool caretOnLastLine() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitLines();
    void outline(bool focused);
    int lineHeight() const;
    KeyHandler _keys;
};

// The bots a mention may complete with, the first marked as the one Tab and Enter take.
class MentionPopup final : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 250;
    explicit MentionPopup(QWidget* parent = nullptr);
    void setBots(const std::vector<Bot>& bots);
    const std::vector<Bot>& bots() const { return _bots; }
    // The row of the bot at this place, for tests and pictures.
    QWidget* row(int at) const;

Q_SIGNALS:
    void chosen(const velka::Bot& bot);

private:
    std::vector<Bot> _bots;
    QVBoxLayout* _rows;
};

}  // namespace velka::app
