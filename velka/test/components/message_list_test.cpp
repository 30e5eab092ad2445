// The chat's message list: rows that follow the message model one by one, the buttons a
// message carries, folded action lines, replying bots, the empty chat, clock times and
// following the newest entry.
#include "components/message_list.hpp"
#include "components/said.hpp"
#include "components/you_avatar.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/state_over_board.hpp"

#include "theme/theme.hpp"

#include <QDateTime>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace message_list_test {

using testing::kDeadlineMs;

// Drives the message list through its two inputs: setItems on the model brings the messages, and
// setFacts brings what surrounds them, such as the shown bots, what can be opened and who is
// replying. Widget pointers taken before a change and compared after it prove that rows were kept
// and not made again. Rows are asked for by their index in the model, even when the rows above
// them have not been made. Scrolling to the end happens later, on the event loop, so tests of it
// wait for the pinned signal. Clock times and the dots' movement are checked as plain functions.
Bot botOf(std::string id, std::string name) {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    return bot;
}

ChatMessage said(std::string id, ChatAuthor type, std::string text, std::optional<std::string> botId = std::nullopt) {
    ChatMessage message;
    message.id = std::move(id);
    message.at = "2026-03-01T09:05:00.000Z";
    // The author's name follows from the type alone, whatever botId says. A message of a bot other
    // than Ada needs its author set afterwards.
    message.author = type == ChatAuthor::user ? "Sam" : type == ChatAuthor::bot ? "Ada" : "Velka";
    message.authorType = type;
    message.botId = std::move(botId);
    message.text = std::move(text);
    return message;
}

// A list over its own model, shown at a size, with what its buttons were asked.
struct Shown {
    // Declared before the list, which works on this very model: members are destroyed in reverse
    // order, so the model outlives the list.
    MessageListModel model;
    std::vector<Opens> opened;
    std::vector<std::pair<std::string, bool>> doors;
    // The callbacks capture this and write into the two vectors above, so a Shown has to stay
    // where it was built.
    MessageList list{model, MessageListActions{[this](const Opens& target) { opened.push_back(target); },
                                               [this](const AtTheDoor& machine, bool allow) {
                                                   doors.emplace_back(machine.id, allow);
                                               },
                                               {}}};
    Shown() {
        list.resize(600, 400);
        list.show();
    }
    template <typename W>
    W* row(int at) const {
        // Null both when no row has been made at this index and when the row is of another kind,
        // so a check against null also tells a MessageRow from a SystemLine.
        return qobject_cast<W*>(list.rowWidget(at));
    }
};

TEST(MessageList, RowsComeGoAndChangeOneByOneWithTheModel) {
    Shown shown;
    MessageListFacts facts;
    facts.loaded = true;
    shown.list.setFacts(facts);
    // Loaded and without messages: only the two together show the empty chat's text.
    EXPECT_TRUE(shown.list.showsEmpty());
    shown.model.setItems({said("a", ChatAuthor::user, "hello"), said("b", ChatAuthor::system, "Saved.")});
    ASSERT_EQ(shown.list.rowCount(), 2);
    EXPECT_FALSE(shown.list.showsEmpty());
    ASSERT_NE(shown.row<MessageRow>(0), nullptr);
    ASSERT_NE(shown.row<SystemLine>(1), nullptr);
    EXPECT_EQ(shown.row<SystemLine>(1)->text(), "Saved.");
    // Kept for their identity alone: the same pointer later means that the row's widget was not
    // made again.
    QWidget* first = shown.list.rowWidget(0);
    QWidget* second = shown.list.rowWidget(1);

    // One message more: one row made, the others kept as they were.
    auto messages = shown.model.items();
    // The model gets the whole list each time, never told what changed. That only one row is made
    // has to come from comparing the old list with the new.
    messages.push_back(said("c", ChatAuthor::bot, "on it", "ada"));
    shown.model.setItems(messages);
    ASSERT_EQ(shown.list.rowCount(), 3);
    EXPECT_EQ(shown.list.rowWidget(0), first);
    EXPECT_EQ(shown.list.rowWidget(1), second);
    EXPECT_EQ(shown.row<MessageRow>(2)->message().text, "on it");

    // A changed message is made again in its place alone.
    messages[2] = messages[2].copyWith("[redacted]");
    shown.model.setItems(messages);
    // The row is asked for again because a changed message may have a new widget; only its
    // neighbours must keep theirs.
    EXPECT_EQ(shown.row<MessageRow>(2)->message().text, "[redacted]");
    EXPECT_EQ(shown.list.rowWidget(0), first);

    // A removed message takes only its row.
    messages.erase(messages.begin() + 1);
    shown.model.setItems(messages);
    ASSERT_EQ(shown.list.rowCount(), 2);
    EXPECT_EQ(shown.list.rowWidget(0), first);
    // Index 1 held the system line until now. Finding a MessageRow there shows that the bot's
    // message moved up by one.
    EXPECT_NE(shown.row<MessageRow>(1), nullptr);
}

TEST(MessageList, TheOpenButtonShowsOnlyForWhatExists) {
    struct Case {
        const char* kind;
        const char* id;
        QString label;  // empty: no button
    };
    const std::vector<Case> cases{
        {"task", "t1", "Open Task"},     {"task", "gone", ""},          {"bot", "ada", "Open Bot"},
        {"role", "work-dev", "Open Role"}, {"plugin", "template:mail", "Open plugin"}, {"board", "b1", ""},
    };
    Shown shown;
    MessageListFacts facts;
    // Keys are the kind, a colon and the id, and an id may hold a colon itself, as in
    // "plugin:template:mail". Two cases get no button for different reasons: the task "gone" is
    // not in this set, while the board is in it but is of a kind without a button.
    facts.openable = {"task:t1", "bot:ada", "role:work-dev", "plugin:template:mail", "board:b1"};
    shown.list.setFacts(facts);
    std::vector<ChatMessage> messages;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto message = said("m" + std::to_string(i), ChatAuthor::bot, "see this", "ada");
        message.opens = Opens{cases[i].kind, cases[i].id};
        messages.push_back(message);
    }
    shown.model.setItems(messages);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        auto* button = shown.row<MessageRow>(int(i))->openButton();
        if (cases[i].label.isEmpty()) {
            EXPECT_EQ(button, nullptr);
            continue;
        }
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), cases[i].label);
        EXPECT_EQ(button->accessibleName(), cases[i].label);
        EXPECT_FALSE(button->warning());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_FALSE(shown.opened.empty());
        // The press hands back the target exactly as the message carried it, the kind and the id
        // still apart.
        EXPECT_EQ(shown.opened.back(), (Opens{cases[i].kind, cases[i].id}));
    }
}

TEST(MessageList, TheDoorButtonsAnswerEachPress) {
    Shown shown;
    auto message = said("d", ChatAuthor::system, "", std::nullopt);
    // Only the type is changed to bot, so the message still has the name "Velka" that said gives
    // to system messages.
    message.authorType = ChatAuthor::bot;
    message.text = "A machine asks to join.";
    message.asking = AtTheDoor{"mac-1", "Studio", "darwin"};
    shown.model.setItems({message, said("plain", ChatAuthor::bot, "no door")});
    auto* row = shown.row<MessageRow>(0);
    ASSERT_NE(row->letIn(), nullptr);
    EXPECT_EQ(row->letIn()->text(), "Let it in");
    EXPECT_FALSE(row->letIn()->warning());
    EXPECT_EQ(row->turnAway()->text(), "Turn it away");
    EXPECT_TRUE(row->turnAway()->warning());
    QTest::mouseClick(row->letIn(), Qt::LeftButton);
    QTest::mouseClick(row->turnAway(), Qt::LeftButton);
    // The first button is pressed again after both have answered: an answer neither removes nor
    // disables them, and the presses arrive in their order.
    QTest::mouseClick(row->letIn(), Qt::LeftButton);
    EXPECT_EQ(shown.doors, (std::vector<std::pair<std::string, bool>>{{"mac-1", true}, {"mac-1", false}, {"mac-1", true}}));
    EXPECT_EQ(shown.row<MessageRow>(1)->letIn(), nullptr);
}

TEST(MessageList, ActionLinesFoldToTheirFirstLine) {
    struct Case {
        QString action;
        QString folded;
        QString link;
    };
    // The link counts the hidden lines, which is the number of lines less one: "a\nb\nc\nd" shows
    // "a" and hides 3. With one hidden line the word is "line", otherwise "lines".
    const std::vector<Case> cases{
        {"one line", "one line", ""},
        {"first\nsecond", "first", "See more (1 more line)"},
        {"first\nsecond\nthird", "first", "See more (2 more lines)"},
        {"a\nb\nc\nd", "a", "See more (3 more lines)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        ActionLines lines(c.action);
        // isVisible is false for a child of a widget that is not shown, so without this the check
        // of the toggle would fail for each action that folds.
        lines.show();
        EXPECT_EQ(lines.shownText(), c.folded);
        EXPECT_EQ(lines.linkText(), c.link);
        EXPECT_EQ(lines.toggle()->isVisible(), !c.link.isEmpty());
        if (c.link.isEmpty()) continue;
        QTest::mouseClick(lines.toggle(), Qt::LeftButton);
        EXPECT_EQ(lines.shownText(), c.action);
        EXPECT_EQ(lines.linkText(), "See less");
        QTest::mouseClick(lines.toggle(), Qt::LeftButton);
        EXPECT_EQ(lines.shownText(), c.folded);
    }
}

TEST(MessageList, ABotNotShownWritesUnderThePersonsAvatar) {
    Shown shown;
    MessageListFacts facts;
    facts.shownBots = {botOf("ada", "Ada")};
    facts.person.name = "Sam";
    shown.list.setFacts(facts);
    auto away = said("x", ChatAuthor::bot, "hi", "bob");
    // Bob's id is not among the shown bots, so his message gets the avatar of Sam, while the
    // author label must still name Bob.
    away.author = "Bob";
    shown.model.setItems({said("a", ChatAuthor::bot, "hello", "ada"), away, said("u", ChatAuthor::user, "me")});
    EXPECT_TRUE(shown.row<MessageRow>(0)->avatar()->showsBot());
    EXPECT_EQ(shown.row<MessageRow>(0)->avatar()->name(), "Ada");
    EXPECT_FALSE(shown.row<MessageRow>(1)->avatar()->showsBot());
    EXPECT_EQ(shown.row<MessageRow>(1)->avatar()->name(), "Sam");
    EXPECT_NE(shown.row<MessageRow>(1)->avatar()->findChild<YouAvatar*>(), nullptr);
    EXPECT_EQ(shown.row<MessageRow>(0)->avatar()->findChild<YouAvatar*>(), nullptr);
    EXPECT_NE(shown.row<MessageRow>(1)->findChild<QLabel*>("author"), nullptr);
    EXPECT_EQ(shown.row<MessageRow>(1)->findChild<QLabel*>("author")->accessibleName(), "Bob");
    // The person's own stand at the right, the others at the left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.row<MessageRow>(2)->row()->geometry().right() > 300; }, kDeadlineMs));
    // The list is 600 wide, so a right edge beyond 300 puts the person's own row in the right
    // half, while a bot's row begins within 10 px of the left edge.
    EXPECT_LT(shown.row<MessageRow>(0)->row()->geometry().left(), 10);
    for (int at = 0; at < 3; ++at) EXPECT_LE(shown.row<MessageRow>(at)->row()->width(), shown.list.rowWidthLimit());
}

TEST(MessageList, RepliesOfShownBotsAloneAddRowsAndTheEmptyChatNamesTheFirstBot) {
    Shown shown;
    MessageListFacts facts;
    EXPECT_FALSE(shown.list.showsEmpty()) << "nothing before the chat loads";
    facts.loaded = true;
    shown.list.setFacts(facts);
    EXPECT_TRUE(shown.list.showsEmpty());
    // With no bot shown, the text falls back to "@Andi" as its example; once there are bots, the
    // first of them takes that place.
    EXPECT_EQ(shown.list.empty()->plainText(),
              "Talk to your bots here. Mention one with @ to start \u2014 @Andi add a task to the backlog. After that, "
              "anything you send goes to whoever spoke last.");
    facts.shownBots = {botOf("ada", "Ada"), botOf("velka", "Velka")};
    shown.list.setFacts(facts);
    EXPECT_TRUE(shown.list.empty()->plainText().contains("@Ada add a task"));
    // Only shown bots reply in rows ("bob" is not shown), in the board's order.
    facts.thinking = {facts.shownBots[1], facts.shownBots[0]};
    shown.list.setFacts(facts);
    // A replying bot is enough to take the empty chat's text away, though there is still no
    // message.
    EXPECT_FALSE(shown.list.showsEmpty());
    const auto rows = shown.list.thinkingRows();
    ASSERT_EQ(rows.size(), 2);
    // The rows keep the order of facts.thinking, in which Velka comes first, and not that of
    // shownBots, where Ada does.
    EXPECT_EQ(rows[0]->accessibleName(), "Velka is replying");
    EXPECT_EQ(rows[1]->botId(), "ada");
}

TEST(MessageList, ClockTimesFollowTheLocalesClock) {
    const auto local = [](int hour, int minute) {
        // The time is made from the machine's local clock and written as UTC, so the expected
        // texts hold in whichever time zone the test runs.
        return QDateTime(QDate(2026, 3, 1), QTime(hour, minute)).toUTC().toString(Qt::ISODateWithMs).toStdString();
    };
    struct Case {
        std::string at;
        QString twelve;
        QString twentyFour;
    };
    const std::vector<Case> cases{
        {local(9, 5), "9:05 AM", "09:05"},  {local(0, 7), "12:07 AM", "00:07"}, {local(12, 30), "12:30 PM", "12:30"},
        {local(21, 30), "9:30 PM", "21:30"}, {"yesterday", "", ""},              {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(clockTime(c.at, QLocale(QLocale::English, QLocale::UnitedStates)), c.twelve);
        // Text that is not a time gives an empty string in both locales. Midnight is the case to
        // watch: 0:07 is "12:07 AM" on one clock and "00:07" on the other.
        EXPECT_EQ(clockTime(c.at, QLocale(QLocale::German, QLocale::Germany)), c.twentyFour);
    }
}

TEST(MessageList, TheNewestEntryIsFollowedOnlyFromTheEndOrAfterSending) {
    Shown shown;
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 60; ++i) messages.push_back(said("m" + std::to_string(i), ChatAuthor::bot, "line " + std::to_string(i), "ada"));
    shown.model.setItems(messages);
    auto* bar = shown.list.scroller()->verticalScrollBar();
    // Watching starts before follow is called, so neither of its two signals can be missed.
    QSignalSpy pinned(&shown.list, &MessageList::pinned);
    // The first load is shown from its end, whatever the position said.
    bar->setValue(0);
    shown.list.follow(true);
    ASSERT_TRUE(pinned.wait(kDeadlineMs));
    EXPECT_EQ(bar->value(), bar->maximum());
    // There must be room to scroll up 200 px below and still be away from both ends.
    EXPECT_GT(bar->maximum(), 400);
    // The second pin has to be over before the test scrolls up, or it would pull the bar back to
    // the end and spoil the next check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pinned.count() >= 2; }, kDeadlineMs)) << "pinned again later";

    // 200 px up from the end: a new message leaves the list where it is, forced or not.
    bar->setValue(bar->maximum() - 200);
    EXPECT_FALSE(shown.list.atBottom());
    messages.push_back(said("late", ChatAuthor::bot, "more", "ada"));
    shown.model.setItems(messages);
    shown.list.follow(true);
    EXPECT_FALSE(shown.list.pinPending());
    // The place to compare with later: the bar must have moved down from here once the list
    // follows again.
    const int kept = bar->value();

    // After the person sends, the next change is followed to the end.
    shown.list.setPinFlag();
    messages.push_back(said("next", ChatAuthor::bot, "reply", "ada"));
    shown.model.setItems(messages);
    // Signals from the first load are dropped, so the count of two below belongs to this change
    // alone.
    pinned.clear();
    shown.list.follow(false);
    // follow only arranges the scrolling. It is pending now, and the bar is read only after both
    // pins have come.
    EXPECT_TRUE(shown.list.pinPending());
    // Once after the next frame, and again 220 ms later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pinned.count() >= 2 && !shown.list.pinPending(); }, kDeadlineMs));
    EXPECT_GT(bar->value(), kept);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(shown.list.atBottom());
    // The flag is spent: scrolled up again, the next change stays.
    bar->setValue(bar->maximum() - 200);
    shown.list.follow(false);
    EXPECT_FALSE(shown.list.pinPending());
}

// The model row of the first message at least partly in view, found from the rows' places.
int firstInView(const MessageList& list) {
    const int top = list.scroller()->verticalScrollBar()->value();
    // Starts at the first row that has a widget. A row counts as soon as its bottom edge reaches
    // the view's top, so one that is mostly scrolled away is still the row being read. Gives -1
    // when no row made qualifies.
    for (int row = list.firstMade(); row < list.firstMade() + list.rowCount(); ++row)
        if (QWidget* made = list.rowWidget(row); made && made->geometry().bottom() >= top) return row;
    return -1;
}

TEST(MessageList, WhatTheBoardChangesChangesTheRowsInPlaceAndThePersonReadingAboveStaysOnTheirMessage) {
    Shown shown;
    MessageListFacts facts;
    facts.loaded = true;
    facts.shownBots = {botOf("ada", "Ada")};
    facts.person.name = "Sam";
    // Every third task can be opened at first, and every second one later. So row 3 loses its
    // button, row 2 gains one, row 0 keeps its own and row 1 never has any.
    for (int i = 0; i < 100; i += 3) facts.openable.insert("task:t" + std::to_string(i));
    shown.list.setFacts(facts);
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 100; ++i) {
        auto message = said("m" + std::to_string(i), ChatAuthor::bot, "line " + std::to_string(i) + " for @Bo and @Ada",
                            i % 4 == 0 ? "bo" : "ada");
        message.opens = Opens{"task", "t" + std::to_string(i)};
        messages.push_back(message);
    }
    shown.model.setItems(messages);
    QSignalSpy pinned(&shown.list, &MessageList::pinned);
    shown.list.follow(true);
    // Both pins must be done before the person scrolls away, as a late one would move the list
    // under them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pinned.count() >= 2 && !shown.list.pinPending(); }, kDeadlineMs));

    // The person reads well above the end and selects words of a message in view.
    auto* bar = shown.list.scroller()->verticalScrollBar();
    bar->setValue(bar->maximum() * 2 / 3);
    QCoreApplication::processEvents();
    const int reading = firstInView(shown.list);
    // At least one made row must lie above the one being read, so that a change of height up there
    // could move it.
    ASSERT_GT(reading, shown.list.firstMade());
    // How far the row's top lies from the view's top, negative when it is partly scrolled out: a
    // row at 1000 with the bar at 1010 gives -10. The same number is expected after the change.
    const int offset = shown.list.rowWidget(reading)->y() - bar->value();
    std::map<int, QWidget*> rows;
    for (int row = shown.list.firstMade(); row < 100; ++row) rows[row] = shown.list.rowWidget(row);
    // A QPointer, so a text widget made again turns this null and the later assertion catches it,
    // not a read of a deleted widget.
    QPointer<SaidText> selected = shown.list.rowWidget(reading + 1)->findChild<SaidText*>();
    ASSERT_TRUE(selected);
    QTextCursor words = selected->textCursor();
    words.setPosition(0);
    // Positions 0 to 4 select "line", the word each message begins with.
    words.setPosition(4, QTextCursor::KeepAnchor);
    selected->setTextCursor(words);
    const int first = shown.list.firstMade();

    // A run starts (a bot's state), a bot joins the category, tasks come and go, the person
    // changes their name: every row is told, none is made again, and the place holds.
    facts.shownBots = {botOf("ada", "Ada"), botOf("bo", "Bo")};
    facts.shownBots[0].state = BotState::working;
    facts.openable.clear();
    for (int i = 0; i < 100; i += 2) facts.openable.insert("task:t" + std::to_string(i));
    facts.person.name = "Samira";
    // One call brings the new state, the new bot, the other tasks and the new name together, so
    // the rows have to take in several changes at once.
    shown.list.setFacts(facts);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstInView(shown.list) == reading; }, kDeadlineMs));
    QCoreApplication::processEvents();
    // Asked again after another round of events: the place has to hold, not just be passed through
    // while the layout settles.
    EXPECT_EQ(firstInView(shown.list), reading);
    EXPECT_EQ(shown.list.rowWidget(reading)->y() - bar->value(), offset);
    // Holding the place must not be taken for scrolling to the top, which would make earlier rows.
    EXPECT_EQ(shown.list.firstMade(), first);
    for (const auto& [row, widget] : rows) ASSERT_EQ(shown.list.rowWidget(row), widget) << "row " << row << " was made again";
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->textCursor().selectedText(), "line");
    for (int row = shown.list.firstMade(); row < 100; ++row) {
        SCOPED_TRACE(row);
        auto* made = shown.row<MessageRow>(row);
        // The button appears or goes within the same row widget, whose identity was just checked.
        EXPECT_EQ(made->openButton() != nullptr, row % 2 == 0);
        EXPECT_TRUE(made->avatar()->showsBot()) << "Bo is shown now";
        EXPECT_EQ(made->avatar()->name(), row % 4 == 0 ? "Bo" : "Ada");
    }
    // Bo's mention is marked now that Bo is shown.
    const auto mention = [&](int row) {
        auto* text = shown.row<MessageRow>(row)->findChild<SaidText*>();
        QTextCursor at(text->document());
        at.setPosition(QStringLiteral("line %1 for @").arg(row).size() + 1);
        return at.charFormat().background().color();
    };
    EXPECT_EQ(mention(99), ThemeColors{}.mentionFill);

    // A bot that starts replying adds its row and keeps the others.
    facts.thinking = {facts.shownBots[1]};
    shown.list.setFacts(facts);
    ASSERT_EQ(shown.list.thinkingRows().size(), 1);
    ThinkingRow* bo = shown.list.thinkingRows()[0];
    facts.thinking = {facts.shownBots[0], facts.shownBots[1]};
    shown.list.setFacts(facts);
    ASSERT_EQ(shown.list.thinkingRows().size(), 2);
    EXPECT_EQ(shown.list.thinkingRows()[0]->botId(), "ada");
    // Ada's row is put in front of Bo's, and Bo's widget is the same one as before, now at index
    // 1.
    EXPECT_EQ(shown.list.thinkingRows()[1], bo);
    QCoreApplication::processEvents();
    EXPECT_EQ(firstInView(shown.list), reading);
}

TEST(MessageList, TheRepliersDotsRiseInTurn) {
    // A dot rises evenly for 0.3 of the round, falls for another 0.3 and then rests; each dot runs
    // 0.15 behind the one before it. For dot 1 at 0.45 that leaves 0.3, the peak; for dot 2 at
    // 0.35 it leaves 0.05, a lift of 0.05 / 0.3.
    EXPECT_DOUBLE_EQ(Dots::lift(0.0, 0), 0.0);
    EXPECT_DOUBLE_EQ(Dots::lift(0.3, 0), 1.0);
    EXPECT_DOUBLE_EQ(Dots::lift(0.45, 0), 0.5);
    EXPECT_DOUBLE_EQ(Dots::lift(0.7, 0), 0.0);
    EXPECT_DOUBLE_EQ(Dots::lift(0.45, 1), 1.0);
    EXPECT_NEAR(Dots::lift(0.05, 2), 0.0, 1e-9);  // taken modulo 1 from below zero
    EXPECT_NEAR(Dots::lift(0.35, 2), 0.05 / 0.3, 1e-9);
    EXPECT_NEAR(Dots::lift(0.0, 2), 0.0, 1e-9);
}

TEST(MessageList, TheShellsChatPanelShowsTheChatsMessagesAsTheyCome) {
    testing::StateOverFakeBoard state(false);
    auto kept = state.scope.keep(chatProvider);
    // Declared after the state, so the panel is destroyed before the scope it was made from.
    std::unique_ptr<ChatPanel> panel(makeChatPanel(state.scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}));
    panel->resize(600, 400);
    panel->show();
    QSignalSpy reset(&panel->messages(), &QAbstractItemModel::modelReset);
    // The messages enter through the chat's notifier and not through the panel's model, so the way
    // from the state to the rows is tested as well.
    state.scope.notifier(chatProvider).system("Nothing to reach.");
    state.scope.notifier(chatProvider).append("Sam", ChatAuthor::user, std::nullopt, "**hello** there");
    ASSERT_EQ(panel->list().rowCount(), 2);
    EXPECT_EQ(qobject_cast<SystemLine*>(panel->list().rowWidget(0))->text(), "Nothing to reach.");
    auto* row = qobject_cast<MessageRow*>(panel->list().rowWidget(1));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->own());
    EXPECT_EQ(row->findChild<Said*>()->text(), "**hello** there");
    // The messages came as changes of single rows. A model reset tells a view that nothing it
    // holds is valid any longer, so no row could be kept.
    EXPECT_EQ(reset.count(), 0);
}

}  // namespace message_list_test
}  // namespace velka::app

namespace velka::app {
namespace message_list_test {

TEST(MessageList, ALongChatMakesItsEndFirstAndEarlierRowsAsThePersonScrollsUp) {
    Shown shown;
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 100; ++i) messages.push_back(said("m" + std::to_string(i), ChatAuthor::bot, "line " + std::to_string(i), "ada"));
    shown.model.setItems(messages);
    EXPECT_EQ(shown.list.rowCount(), MessageList::kBatch);
    // Only the end of the chat is made at first, yet the rows keep their model indices: index 0
    // has no widget, while index 99 has the newest message.
    EXPECT_EQ(shown.list.firstMade(), 100 - MessageList::kBatch);
    EXPECT_EQ(shown.list.rowWidget(0), nullptr);
    EXPECT_EQ(qobject_cast<MessageRow*>(shown.list.rowWidget(99))->message().id, "m99");
    QSignalSpy pinned(&shown.list, &MessageList::pinned);
    shown.list.follow(true);
    ASSERT_TRUE(pinned.wait(kDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.list.pinPending(); }, kDeadlineMs));

    // A message added at the end and one removed above the rows made keep the rows in step.
    messages.push_back(said("m100", ChatAuthor::bot, "new", "ada"));
    // One added and one removed leaves 100 messages, each old one an index lower. The first row
    // made goes from 60 to 59 and still shows m60, and m100 takes index 99.
    messages.erase(messages.begin());
    shown.model.setItems(messages);
    EXPECT_EQ(shown.list.firstMade(), 59);
    EXPECT_EQ(qobject_cast<MessageRow*>(shown.list.rowWidget(99))->message().id, "m100");
    EXPECT_EQ(qobject_cast<MessageRow*>(shown.list.rowWidget(59))->message().id, "m60");

    // Scrolled to the top, the rows above are made and the person stays at the row they read.
    auto* bar = shown.list.scroller()->verticalScrollBar();
    // The topmost row made so far, and so the one at the top of the view once the bar is at 0.
    QWidget* reading = shown.list.rowWidget(59);
    bar->setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.list.firstMade() == 59 - MessageList::kBatch; }, kDeadlineMs));
    // The bar leaves 0 because the new rows went in above: the value has to grow by their height
    // for the same row to stay in view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, kDeadlineMs));
    EXPECT_EQ(reading->mapTo(shown.list.scroller()->widget(), QPoint()).y(), bar->value() + reading->mapTo(shown.list.scroller()->viewport(), QPoint()).y());
    // Up to 20 px of difference is accepted; what matters is that the row is still at the top of
    // the view.
    EXPECT_NEAR(reading->mapTo(shown.list.scroller()->viewport(), QPoint()).y(), 0, 20);
    EXPECT_EQ(qobject_cast<MessageRow*>(shown.list.rowWidget(19))->message().id, "m20");
    // Up to the first message.
    bar->setValue(0);
    // Fewer rows than a batch are left above, so this step ends at index 0 and not below it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.list.firstMade() == 0; }, kDeadlineMs));
    EXPECT_EQ(shown.list.rowCount(), 100);
    // m0 was removed earlier, so the chat now begins with m1.
    EXPECT_EQ(qobject_cast<MessageRow*>(shown.list.rowWidget(0))->message().id, "m1");
}

}  // namespace message_list_test
}  // namespace velka::app

#include "theme/theme.hpp"

#include <QApplication>

namespace velka::app {
namespace message_list_test {

// The application's style sheet for as long as it lives; the one before it after.
struct ThemedApplication {
    // Member initialisers run before the constructor's body, so this takes the old sheet before
    // the theme's is set.
    QString before = qApp->styleSheet();
    ThemedApplication() { qApp->setStyleSheet(themeStyleSheet(velkaTheme())); }
    // The application object is shared by the tests of this program; a sheet left in place would
    // change how later ones are laid out.
    ~ThemedApplication() { qApp->setStyleSheet(before); }
};

TEST(MessageList, UnderTheApplicationsStyleARowShowsAllOfItsTextFromTheStart) {
    // Made before Shown, so the list is built under the theme's sheet, and destroyed after it, so
    // the old sheet returns only once the list is gone.
    ThemedApplication themed;
    Shown shown;
    shown.model.setItems({said("a", ChatAuthor::bot,
                               "A paragraph long enough to wrap onto a second and a third line in a row of this width, "
                               "so that each of its lines must be seen.\n\n"
                               "| Area | Owner | Status | Notes that run on for a long while | Next step | Due |\n"
                               "|---|---|---|---|---|---|\n"
                               "| Release notes | Ada | ready | The changelog lists every merged change since the tag | publish | Friday |",
                               "ada")});
    auto* row = shown.row<MessageRow>(0);
    ASSERT_NE(row, nullptr);
    const auto texts = row->findChildren<SaidText*>();
    // The paragraph and the table are separate widgets: the table's cells must not turn up as a
    // second text.
    ASSERT_EQ(texts.size(), 1);
    auto* table = row->findChild<SaidTable*>();
    ASSERT_NE(table, nullptr);
    // The table's scroll range is known only after the layout has run. The sizes below are read
    // after this wait, when the row has its final width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->horizontalScrollBar()->maximum() > 0; }, kDeadlineMs))
        << "the table is wider than its row and scrolls sideways";
    QCoreApplication::processEvents();
    auto* text = texts.front();
    // The document's height is a fraction while the view's is whole pixels. Rounding up makes sure
    // that not even part of a pixel of the last line is cut off.
    EXPECT_GE(text->viewport()->height(), int(std::ceil(text->document()->size().height()))) << "no line hidden";
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    // The last row's top plus its height is the height of the whole table body, and the view must
    // be at least as tall.
    EXPECT_GE(table->viewport()->height(), table->rowViewportPosition(table->model()->rowCount() - 1) +
                                               table->rowHeight(table->model()->rowCount() - 1))
        << "no row hidden";
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
    EXPECT_EQ(table->horizontalScrollBar()->value(), 0) << "opens on its first column";
}

}  // namespace message_list_test
}  // namespace velka::app
