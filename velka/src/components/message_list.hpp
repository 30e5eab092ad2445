#pragma once
// The chat's messages in order, a row for each bot replying now, or the text of an empty chat.
// The rows follow the message model: a row is made, dropped or made again only for the rows
// the model says went, came or changed. Rows are made lazily, from the end: a long chat makes
// its newest rows and the earlier ones as the person scrolls up to them. The list follows the
// newest entry when the person reads the end, after they send, and when the chat first loads.

#include "components/keyed_rows.hpp"
#include "components/message_rows.hpp"
#include "models/message_list_model.hpp"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <optional>
#include <set>

class QStackedLayout;
class QVBoxLayout;

namespace velka::app {

// What the list shows beside the messages: read from the state by the screen.
struct MessageListFacts {
    std::vector<Bot> shownBots;
    // The shown bots replying now, in the order the board names them.
    std::vector<Bot> thinking;
    // "task:…", "bot:…", "role:…" and "plugin:…" keys of what exists to be opened.
    std::set<std::string> openable;
    PersonShown person;
    bool loaded = false;
    bool operator==(const MessageListFacts&) const = default;
};

struct MessageListActions {
    std::function<void(const Opens&)> open;
    std::function<void(const AtTheDoor&, bool allow)> door;
    PhotoSupply photos;
};

class MessageList final : public QWidget {
    Q_OBJECT

public:
    // Within this many pixels of the end the person counts as reading the end.
    static constexpr int kAtBottom = 120;
    // The second jump to the end, for pictures and text laid out late.
    static constexpr int kPinAgainMs = 220;
    // How many rows are made at a time from the end, and above them as the person scrolls up.
    static constexpr int kBatch = 40;

    MessageList(MessageListModel& model, MessageListActions actions, QWidget* parent = nullptr);

    void setFacts(MessageListFacts facts);
    // Where the messages' photos come from; the rows are made again with it.
    void setPhotos(PhotoSupply photos);
    const MessageListFacts& facts() const { return _facts; }

    // The widget of the message at this model row: a `MessageRow` or a `SystemLine`; none for a
    // row above those made so far.
    QWidget* rowWidget(int row) const;
    // How many message rows are made, and the model row of the first of them.
    int rowCount() const;
    int firstMade() const { return _built; }
    QList<ThinkingRow*> thinkingRows() const;
    EmptyChat* empty() const { return _empty; }
    bool showsEmpty() const;
    QScrollArea* scroller() const { return _scroll; }
    // (width of the list area − 36) × 0.78.
    int rowWidthLimit() const;
    // The model row of the first message at least partly in view; -1 when none is.
    int firstVisibleRow() const;

    // Follow the newest entry: forced counts only on the first load; the pin flag or reading
    // the end also jump. The jump comes after the next frame and again 220 ms later.
    void follow(bool forced);
    // The next change of the messages or of the replying bots is followed (the person sent).
    void setPinFlag() { _pinned = true; }
    bool atBottom() const { return _atBottom; }
    // A jump to the end is on its way.
    bool pinPending() const { return _pinAgain.isActive(); }

Q_SIGNALS:
    // After each jump to the end.
    void pinned();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRow(int row);
    MessageRowInputs rowInputs(int row) const;
    // Notes the message the person reads and where, before rows change around it.
    void keepReadingPlace();
    // Keeps the list on this row where it stands now; none lets the place go.
    void keepPlace(QWidget* row);
    void restorePlace();
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void remakeRows(int first, int last);
    void makeEarlier();
    void rebuild();
    void rebuildThinking();
    void showEmptyOrList();
    void applyWidthLimit();
    void watchScroll();
    void pin();

    MessageListModel& _model;
    MessageListActions _actions;
    MessageListFacts _facts;
    QStackedLayout* _pages;
    QScrollArea* _scroll;
    QWidget* _content;
    QVBoxLayout* _messages;
    QVBoxLayout* _thinking;
    KeyedRows<ThinkingRow> _thinkingRows;
    EmptyChat* _empty;
    QWidget* _nothing;
    QTimer _pinAgain;
    bool _firstLoad = true;
    bool _pinned = false;
    bool _atBottom = true;
    // The model row of the first row made: rows above it have no widget yet.
    int _built = 0;
    // The person's place while rows are made, changed or removed around it: the row they read
    // and how far below the top of the view it stood, or the end they read. Kept until the
    // list is moved otherwise (a scroll, a jump to the end).
    QPointer<QWidget> _keepRow;
    int _keepOffset = 0;
    bool _keepEnd = false;
    // Set while the list itself moves to the kept place.
    bool _restoring = false;
};

}  // namespace velka::app
