// The chat's composer: mentions and their completion, the key table, browsing the typed
// history, and what becomes of a sent line (the board, the queue while it is away, or a line
// of the chat when there is no board).
#include "components/chat_panel.hpp"
#include "flows/chat_sending.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/state_over_board.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace chat_composer_test {

using testing::kDeadlineMs;

Bot bot(std::string id, std::string name, std::string role = "Developer") {
    Bot made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.role = std::move(role);
    return made;
}

// The order is kept, so comparing names also checks the order of the suggestions.
std::vector<std::string> names(const std::vector<Bot>& bots) {
    std::vector<std::string> out;
    for (const auto& one : bots) out.push_back(one.name);
    return out;
}

// The draft is passed as text alone, without a panel, so these cases pin the matching rule by
// itself.
TEST(ChatComposer, MentionsSuggestShownBotsByTheirNamesBeginning) {
    const std::vector<Bot> shown{bot("ann", "Ann"), bot("anna", "anna"), bot("bob", "Bob"), bot("lake", "Ann Lake")};
    struct Case {
        QString draft;
        std::vector<std::string> suggested;
    };
    // What follows the last "@" is compared, whatever its case, with the beginning of each name,
    // and matches keep the order of the list. A blank does not end a mention, so "ann la" still
    // finds "Ann Lake"; a newline does. "Ann, thanks" begins no name. A bare "@" matches each bot,
    // and "a@b" shows that the "@" may stand inside a word.
    const std::vector<Case> cases{
        {"@An", {"Ann", "anna", "Ann Lake"}},
        {"hi @ann la", {"Ann Lake"}},
        {"mail @Ann, thanks", {}},
        {"@bo", {"Bob"}},
        {"@", {"Ann", "anna", "Bob", "Ann Lake"}},
        {"no mention", {}},
        {"@ann\nla", {}},
        {"@Ann @b", {"Bob"}},
        {"@é", {}},
        {"a@b", {"Bob"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        EXPECT_EQ(names(mentionSuggestions(c.draft, shown)), c.suggested);
    }
    std::vector<Bot> many;
    for (int i = 0; i < 7; ++i) many.push_back(bot("b" + std::to_string(i), "Bot " + std::to_string(i)));
    // "@bot" fits the names of all seven bots, but the list is cut at five.
    EXPECT_EQ(mentionSuggestions("@bot", many).size(), 5u);
}

// A panel with three shown bots, its sent lines and typed history kept here.
struct Composer {
    // Declared before the panel, whose functions read and write these two lists, so the lists
    // outlive it.
    std::vector<std::string> history;
    std::vector<std::string> sent;
    ChatPanel panel{[](const Opens&) {}, [](std::optional<UpdateKind>) {}};
    Composer() {
        MessageListFacts facts;
        facts.loaded = true;
        facts.shownBots = {bot("ann", "Ann"), bot("anna", "anna"), bot("bob", "Bob")};
        panel.setFacts(facts);
        // Three functions in order: give the typed history, remember a line, send a line. They
        // capture this, so a Composer must not be moved.
        panel.setSending(ChatSending{[this] { return history; },
                                     [this](std::string line) {
                                         // Skips a line equal to the newest one only: after "a",
                                         // "b", another "b" adds nothing, but "a" is added again.
                                         if (history.empty() || history.back() != line) history.push_back(line);
                                     },
                                     [this](std::string line) { sent.push_back(std::move(line)); }});
        panel.resize(600, 500);
        panel.show();
        panel.field().setFocus();
    }
    // Types the draft as the person would, the caret left at `caret` (-1: the end).
    void type(const QString& draft, int caret = -1) {
        panel.field().clear();
        const auto lines = draft.split(QLatin1Char('\n'));
        // A line break goes in as Shift+Return, since a plain Return would send the draft or
        // complete a mention halfway through typing.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) press(Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(&panel.field(), lines[i]);
        }
        if (caret < 0) return;
        // textCursor() gives a copy; the caret only moves once the copy is set back.
        auto cursor = panel.field().textCursor();
        cursor.setPosition(caret);
        panel.field().setTextCursor(cursor);
    }
    // Builds the event by hand because the test needs the auto-repeat flag of a held key. The text
    // matters too: a key the panel passes on is inserted by the editor from its text, as with the
    // "\t" in "hi\t".
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r")
                             : key == Qt::Key_Tab                           ? QStringLiteral("\t")
                                                                            : QString();
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text, repeat);
        // Delivered at once rather than queued, so the draft can be checked on the next line.
        QApplication::sendEvent(&panel.field(), &down);
    }
    // field() is not const, hence the cast; reading the draft changes nothing.
    QString draft() const { return const_cast<ChatPanel&>(panel).field().draft(); }
};

// One key press per case, with the draft, the lines sent and the suggestions checked afterwards.
// "Passes on" means the panel leaves the key to the editor.
TEST(ChatComposer, KeysFollowTheirTableInOrder) {
    struct Case {
        const char* name;
        QString draft;
        int caret;  // -1: the end
        std::vector<std::string> history;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        QString after;
        std::vector<std::string> sent;
        // How many suggestions remain after the key; the popup must be visible exactly when this
        // is above 0.
        std::size_t suggestionsAfter;
    };
    const auto none = Qt::NoModifier;
    // "@An" fits Ann and anna, so Enter sends it as it stands, while "@Bo" fits Bob alone and
    // Enter completes it. Tab takes the first however many there are. Completion adds a blank, and
    // "Ann " begins no name here, so the popup closes. Up browses only from the first line and
    // without suggestions: in "one\ntwo" the caret at 1 recalls "a", the caret at the end just
    // moves. A held Enter neither sends nor adds a newline.
    const std::vector<Case> cases{
        {"enter on nothing", "", -1, {}, Qt::Key_Return, none, false, "", {}, 0},
        {"enter on blanks", "   ", -1, {}, Qt::Key_Return, none, false, "   ", {}, 0},
        {"enter sends trimmed", " hello ", -1, {}, Qt::Key_Return, none, false, "", {"hello"}, 0},
        {"numpad enter sends", "hello", -1, {}, Qt::Key_Enter, Qt::KeypadModifier, false, "", {"hello"}, 0},
        {"a held enter is swallowed", "hello", -1, {}, Qt::Key_Return, none, true, "hello", {}, 0},
        {"shift enter types a newline", "hello", -1, {}, Qt::Key_Return, Qt::ShiftModifier, false, "hello\n", {}, 0},
        {"shift enter passes on with suggestions", "@An", -1, {}, Qt::Key_Return, Qt::ShiftModifier, false, "@An\n", {}, 0},
        {"tab completes with the first", "@An", -1, {}, Qt::Key_Tab, none, false, "@Ann ", {}, 0},
        {"enter sends with two suggestions", "@An", -1, {}, Qt::Key_Return, none, false, "", {"@An"}, 0},
        {"enter completes with one", "say @Bo", -1, {}, Qt::Key_Return, none, false, "say @Bob ", {}, 0},
        {"escape closes the suggestions", "@An", -1, {}, Qt::Key_Escape, none, false, "@An", {}, 0},
        {"escape with nothing passes on", "hi", -1, {}, Qt::Key_Escape, none, false, "hi", {}, 0},
        {"tab without suggestions passes on", "hi", -1, {}, Qt::Key_Tab, none, false, "hi\t", {}, 0},
        {"up recalls the newest line", "hello", -1, {"a", "b"}, Qt::Key_Up, none, false, "b", {}, 0},
        {"up with no history passes on", "hello", -1, {}, Qt::Key_Up, none, false, "hello", {}, 0},
        {"up with suggestions passes on", "@An", -1, {"a"}, Qt::Key_Up, none, false, "@An", {}, 2},
        {"up on a second line moves the caret", "one\ntwo", -1, {"a"}, Qt::Key_Up, none, false, "one\ntwo", {}, 0},
        {"up on the first line of two browses", "one\ntwo", 1, {"a"}, Qt::Key_Up, none, false, "a", {}, 0},
        {"down while not browsing passes on", "hello", -1, {"a"}, Qt::Key_Down, none, false, "hello", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Composer composer;
        // Set before typing so that the history is in place when the key arrives.
        composer.history = c.history;
        composer.type(c.draft, c.caret);
        composer.press(c.key, c.modifiers, c.repeat);
        EXPECT_EQ(composer.draft(), c.after);
        EXPECT_EQ(composer.sent, c.sent);
        EXPECT_EQ(composer.panel.suggestions().size(), c.suggestionsAfter);
        EXPECT_EQ(composer.panel.popup().isVisible(), c.suggestionsAfter > 0);
    }
}

TEST(ChatComposer, UpAndDownBrowseTheTypedLinesAndEscapeBringsTheDraftBack) {
    Composer composer;
    composer.history = {"a", "b"};
    composer.type("hello");
    // Up goes from the newest line to the oldest and stays there, which is why "a" comes twice.
    // Down past the newest line brings back "hello", the draft put aside at the first Up.
    const std::vector<std::pair<int, QString>> steps{
        {Qt::Key_Up, "b"}, {Qt::Key_Up, "a"}, {Qt::Key_Up, "a"}, {Qt::Key_Down, "b"}, {Qt::Key_Down, "hello"},
    };
    for (const auto& [key, shown] : steps) {
        composer.press(key);
        EXPECT_EQ(composer.draft(), shown);
        EXPECT_EQ(composer.panel.field().textCursor().position(), shown.size()) << "the caret at the end";
    }
    // The history place is empty whenever no recalled line is being shown; Up fills it.
    EXPECT_FALSE(composer.panel.historyPlace());

    composer.press(Qt::Key_Up);
    composer.press(Qt::Key_Up);
    EXPECT_EQ(composer.draft(), "a");
    // Escape leaves browsing from wherever it is, here two lines back, without stepping through
    // "b".
    composer.press(Qt::Key_Escape);
    EXPECT_EQ(composer.draft(), "hello");
    EXPECT_FALSE(composer.panel.historyPlace());

    // An edited recalled line is the new draft: Up starts again from the newest line.
    composer.press(Qt::Key_Up);
    composer.press(Qt::Key_Up);
    // The caret stands at the end of the recalled "a", so the key makes "ax" and ends the
    // browsing.
    QTest::keyClicks(&composer.panel.field(), "x");
    EXPECT_EQ(composer.draft(), "ax");
    EXPECT_FALSE(composer.panel.historyPlace());
    // Gives "b", the newest, and not a line older than "a". "ax" is now the draft put aside in
    // place of "hello", so Down brings it back.
    composer.press(Qt::Key_Up);
    EXPECT_EQ(composer.draft(), "b");
    composer.press(Qt::Key_Down);
    EXPECT_EQ(composer.draft(), "ax");
}

TEST(ChatComposer, SendingRemembersClearsAndThePopupCompletesOnAClick) {
    Composer composer;
    EXPECT_FALSE(composer.panel.sendButton().isEnabled());
    // The example in the text is taken from the shown bots: Ann is the first in the list.
    EXPECT_EQ(composer.panel.field().placeholderText(), "Message the team \u2014 @Ann to address a bot");
    composer.type("hi @an");
    EXPECT_TRUE(composer.panel.sendButton().isEnabled());
    ASSERT_TRUE(composer.panel.popup().isVisible());
    // The popup floats over the list, 18 px in from its left edge and 6 px above its bottom.
    const QRect popup = composer.panel.popup().geometry();
    // Each geometry is relative to the widget's parent, so the numbers below compare only while
    // popup and list share one.
    const QRect list = composer.panel.list().geometry();
    EXPECT_EQ(popup.left(), list.left() + 18);
    EXPECT_EQ(popup.bottom(), list.bottom() - 6);
    EXPECT_EQ(popup.width(), 250);
    // Two suggestions, Ann and anna, at 26 px or more each: a popup sized before its rows were
    // measured would be lower than 52 px.
    EXPECT_GE(popup.height(), 2 * 26) << "both rows measured";
    ASSERT_NE(composer.panel.popup().row(1), nullptr);
    EXPECT_EQ(composer.panel.popup().row(1)->accessibleName(), "anna");
    // Moves the focus away first, so that finding it in the field after the click proves that
    // completing brings it back.
    composer.panel.sendButton().setFocus();
    QTest::mouseClick(composer.panel.popup().row(1), Qt::LeftButton);
    // Only the mention is replaced, from its "@" on: "hi @an" becomes "hi @anna ", with "hi "
    // untouched.
    EXPECT_EQ(composer.draft(), "hi @anna ");
    EXPECT_FALSE(composer.panel.popup().isVisible());
    EXPECT_EQ(composer.panel.focusWidget(), &composer.panel.field());

    QTest::mouseClick(&composer.panel.sendButton(), Qt::LeftButton);
    // The blank added by the completion is trimmed before the line is sent and remembered, so both
    // lists hold the same text.
    EXPECT_EQ(composer.sent, std::vector<std::string>{"hi @anna"});
    EXPECT_EQ(composer.history, std::vector<std::string>{"hi @anna"});
    EXPECT_EQ(composer.draft(), "");
    EXPECT_FALSE(composer.panel.sendButton().isEnabled());

    // Facts without bots switch the placeholder to the invitation to add one.
    MessageListFacts nobody;
    composer.panel.setFacts(nobody);
    EXPECT_EQ(composer.panel.field().placeholderText(), "Add a bot to start talking to your team");
}

// Compares heights with one another instead of with pixel numbers, so the font does not matter:
// three lines stand higher than one, eight higher than three, and eleven no higher than eight.
TEST(ChatComposer, TheFieldGrowsToFiveLinesThenScrolls) {
    Composer composer;
    const int one = composer.panel.field().height();
    composer.type("1\n2\n3");
    const int three = composer.panel.field().height();
    EXPECT_GT(three, one);
    composer.type("1\n2\n3\n4\n5\n6\n7\n8");
    const int most = composer.panel.field().height();
    EXPECT_GT(most, three);
    composer.type("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11");
    EXPECT_EQ(composer.panel.field().height(), most);
}

TEST(ChatComposer, TheFieldTakesTheFocusOnceThePanelIsShown) {
    QWidget other;
    auto* elsewhere = new QLineEdit(&other);
    // Stands on the stack with a parent, so it must be declared after the parent: it is destroyed
    // first and leaves the parent's children, where the other order would delete it twice.
    ChatPanel panel{[](const Opens&) {}, [](std::optional<UpdateKind>) {}, {}, {}, &other};
    other.resize(600, 500);
    other.show();
    elsewhere->setFocus();
    // The panel does not take the focus during show() itself. This line sees the focus elsewhere;
    // the wait below lets the event loop run, after which the field has it.
    EXPECT_NE(other.focusWidget(), &panel.field());
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.focusWidget() == &panel.field(); }, kDeadlineMs));
}

// The shell's panel over a board: where its lines go.
struct Shelled : testing::StateOverFakeBoard {
    explicit Shelled(bool withBoard = true) : StateOverFakeBoard(withBoard) {
        kept = scope.keep(chatProvider);
        // No parent is given here, so the returned panel belongs to the unique_ptr.
        panel.reset(makeChatPanel(scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}));
        panel->resize(600, 500);
        panel->show();
    }
    void say(const QString& line) {
        panel->field().showText(line);
        panel->send();
    }
    // Declared before the panel: the panel is destroyed first, while the chat state it shows is
    // still kept.
    Subscription kept;
    std::unique_ptr<ChatPanel> panel;
};

TEST(ChatComposer, ASlashLineNoCommandTakesGoesToTheBoardMarkedUnknown) {
    Shelled shelled;
    ASSERT_TRUE(shelled.waitFor([&] { return shelled.scope.read(chatProvider).loaded; }));
    // Trimmed before it is sent. As no command takes it, the request carries a second argument
    // with the unknown mark, while plain "hello" carries the text alone.
    shelled.say(" /nonsense here ");
    shelled.say("hello");
    ASSERT_TRUE(shelled.waitForSent("chat:say", 2));
    EXPECT_EQ(shelled.sent("chat:say"),
              (std::vector<Json>{Json::array({"/nonsense here", Json{{"unknownCommand", true}}}), Json::array({"hello"})}));
    // History gets the bare text of both lines, without the mark.
    ASSERT_TRUE(shelled.waitForSent("history:add", 2));
    EXPECT_EQ(shelled.sent("history:add"), (std::vector<Json>{Json::array({"/nonsense here"}), Json::array({"hello"})}));
}

// Three failures, each ending as a line in the chat: no board at all, a board that refuses, and a
// command that fails on its own.
TEST(ChatComposer, FailuresAreToldAsLinesOfTheChat) {
    auto lastLine = [](Shelled& shelled) {
        const auto& messages = shelled.scope.read(chatProvider).messages;
        return messages.empty() ? std::string() : messages.back().text;
    };
    {
        Shelled nowhere(false);
        nowhere.say("hello");
        ASSERT_TRUE(nowhere.waitFor([&] { return !lastLine(nowhere).empty(); }));
        EXPECT_EQ(lastLine(nowhere), "Could not reach the board: this window is not on one.");
    }
    {
        Shelled refused;
        ASSERT_TRUE(refused.waitFor([&] { return refused.scope.read(chatProvider).loaded; }));
        testing::FakeAnswer failure;
        failure.kind = testing::FakeAnswer::Kind::failure;
        failure.failure = "the board is busy";
        refused.board->answer("chat:say", failure);
        refused.say("hello");
        // rfind with position 0 tests for the beginning. The board's reason is looked for
        // separately, so the wording around it may vary.
        ASSERT_TRUE(refused.waitFor([&] { return lastLine(refused).rfind("Could not reach the board: ", 0) == 0; }));
        EXPECT_NE(lastLine(refused).find("the board is busy"), std::string::npos);
    }
    {
        Scope* seen = nullptr;
        Shelled commands;
        seen = &commands.scope;
        ASSERT_TRUE(commands.waitFor([&] { return commands.scope.read(chatProvider).loaded; }));
        // The failure travels inside the future, as it would from a command that fails after it
        // has started, instead of being thrown at the call.
        auto failing = [](std::string) -> QFuture<CommandAnswer> {
            return QtFuture::makeExceptionalFuture<CommandAnswer>(std::make_exception_ptr(std::runtime_error("no such section")));
        };
        // Goes past the panel so that the test can supply its own command runner. The line posted
        // names only the command word: "/settings", without "bots".
        sendChatLine(*seen, "/settings   bots", failing);
        ASSERT_TRUE(commands.waitFor([&] { return lastLine(commands) == "/settings did not work: no such section"; }));
        // A failed command is not handed on to the board as an unknown one.
        EXPECT_TRUE(commands.sent("chat:say").empty());
    }
}

TEST(ChatComposer, LinesSentWhileTheBoardIsAwayWaitAndGoInOrder) {
    Shelled shelled;
    ASSERT_TRUE(shelled.waitFor([&] { return shelled.scope.read(chatProvider).loaded; }));
    auto& status = shelled.scope.notifier(connectionStatusProvider);
    // Being away needs a board that was reached before: connected sets the reached-once state, and
    // only then does lost count as away. The two ASSERTs check each step.
    status.set(ConnectionState::connected);
    ASSERT_TRUE(shelled.scope.read(reachedOnceProvider));
    status.set(ConnectionState::lost);
    ASSERT_TRUE(shelled.scope.read(boardAwayProvider));
    const auto before = shelled.scope.read(chatProvider).messages.size();
    shelled.say("one");
    shelled.say("/two");
    // Read without waiting: a line is in the queue by the time say() returns.
    EXPECT_EQ(shelled.scope.read(unsentProvider).size(), 2u);
    EXPECT_TRUE(shelled.sent("chat:say").empty());
    EXPECT_EQ(shelled.scope.read(chatProvider).messages.size(), before) << "no message is posted";
    // Coming back is what empties the queue; nothing else is said after this point.
    status.set(ConnectionState::connected);
    ASSERT_TRUE(shelled.waitForSent("chat:say", 2));
    // The lines go out in the order they were typed, and "/two" still gets its unknown mark
    // although it had to wait.
    EXPECT_EQ(shelled.sent("chat:say"),
              (std::vector<Json>{Json::array({"one"}), Json::array({"/two", Json{{"unknownCommand", true}}})}));
}

}  // namespace chat_composer_test
}  // namespace velka::app
