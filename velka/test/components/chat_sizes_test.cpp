// The chat's sizes as drawn under the application's style sheet: bubbles as wide as their
// text up to the row limit, each label at its own size, and everything at the zoom of the
// panel the chat stands in.
#include "components/chat_panel.hpp"
#include "components/said.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"

#include <QFontInfo>
#include <QLabel>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velka::app {
namespace chat_sizes_test {

using testing::kDeadlineMs;

// The application's style sheet for as long as it lives; the one before it after.
struct Themed {
    // Read by the member's initialiser, which runs before the constructor's body replaces the
    // sheet; assigned any later, it would hold the new sheet and the destructor would restore
    // nothing.
    QString before = qApp->styleSheet();
    Themed() { qApp->setStyleSheet(themeStyleSheet(velkaTheme())); }
    ~Themed() { qApp->setStyleSheet(before); }
};

Bot botOf(std::string id, std::string name, std::string role = "Writer") {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    bot.role = std::move(role);
    return bot;
}

ChatMessage message(std::string id, ChatAuthor type, std::string text, std::optional<std::string> botId = std::nullopt) {
    ChatMessage said;
    said.id = std::move(id);
    said.at = "2026-03-01T09:05:00.000Z";
    // The author follows from the type alone, so a bot's message is signed Dora whatever botId
    // says. Pass "dora" as the id to keep the two in step.
    said.author = type == ChatAuthor::user ? "Sam" : type == ChatAuthor::bot ? "Dora" : "Velka";
    said.authorType = type;
    said.botId = std::move(botId);
    said.text = std::move(text);
    return said;
}

// Must stay wider on one line than the widest row limit tested, at most (1150 − 36) × 0.78, about
// 869 px, or the test that expects the row to fill its limit cannot pass.
const std::string kLong =
    "A reply long enough to fill any bubble: it walks through the release notes, the failing build on the "
    "second runner, the flaky upload test and the three tasks still waiting for a review before Friday.";

// A chat panel in a zoomed panel of a window, the chat's messages and facts given.
struct Chat {
    // Builds and shows the whole window, so a test can measure as soon as the constructor returns.
    // The rows are 0 for the person's "ok", 1 for the long reply, 2 for the system line and 3 for
    // the reply with an Open button and action lines; the tests rely on these places.
    explicit Chat(double zoom, QSize size = {1150, 700}) {
        panel = new ChatPanel([](const Opens&) {}, [](std::optional<UpdateKind>) {});
        zoomed = new ZoomedPanel(zoom, panel, &window);
        window.resize(size);
        zoomed->resize(size);
        MessageListFacts facts;
        // Both names begin with "Do", so typing "@Do" in the field offers two bots. The second one
        // is also the one thinking.
        facts.shownBots = {botOf("dora", "Dora"), botOf("dot", "Dottie")};
        facts.thinking = {facts.shownBots[1]};
        facts.openable = {"task:t1"};
        facts.person.name = "Sam";
        facts.loaded = true;
        panel->setFacts(facts);
        auto asked = message("m4", ChatAuthor::bot, "Shall I?", "dora");
        asked.opens = Opens{"task", "t1"};
        asked.action = "ran the tests\nall green\nposted the notes";
        panel->messages().setItems({message("m1", ChatAuthor::user, "ok"), message("m2", ChatAuthor::bot, kLong, "dora"),
                                    message("m3", ChatAuthor::system, "Saved."), asked});
        window.show();
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value a
        // constructor cannot give. A window that is not exposed is reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    void settle() {
        // Texts fit their height at the width they are given, which may take the loop a few turns.
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    // Gives null for a row of another kind, such as the system line at 2, so callers check the
    // result before using it.
    MessageRow* row(int at) { return qobject_cast<MessageRow*>(panel->list().rowWidget(at)); }
    template <typename W = QWidget>
    W* in(QWidget* parent, const char* name) {
        // A null parent gives null, so a missing row ends in a failed check at the caller and not
        // in a crash here.
        return parent ? parent->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }

    // Declared before the window, so the sheet is in place before a widget is made, and, as
    // members go in reverse order, is put back after the window is gone.
    Themed themed;
    QWidget window;
    ChatPanel* panel;
    ZoomedPanel* zoomed;
};

// Halves round away from zero: 11 at 1.5 is 16.5 and gives 17, and 9 gives 13.5 and so 14.
// Truncating would be a pixel short in both.
int zoomed(double length, double zoom) { return int(std::lround(length * zoom)); }

TEST(ChatSizes, ABubbleIsAsWideAsItsTextUpToTheRowLimit) {
    for (const int width : {600, 1150}) {
        Chat chat(1.0, {width, 700});
        auto* ok = chat.row(0);
        auto* long_ = chat.row(1);
        ASSERT_TRUE(ok && long_);
        const int limit = chat.panel->list().rowWidthLimit();
        // The row limit is the room less 36, times 0.78, of the list's width.
        EXPECT_NEAR(limit, (chat.panel->list().scroller()->viewport()->width() - 36) * 0.78, 1) << width;
        // The row reaches its width over several turns of the event loop, so this waits for it.
        // One pixel below the limit is accepted for rounding; the next check allows nothing above
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return long_->row()->width() >= limit - 1; }, kDeadlineMs))
            << width << ": the long text fills the row to its limit, not " << long_->row()->width() << " of " << limit;
        EXPECT_LE(long_->row()->width(), limit);
        // "ok" takes the room its header needs, far less than a long reply's.
        EXPECT_LT(ok->row()->width(), 200) << width;
        auto* okText = ok->findChild<SaidText*>();
        ASSERT_NE(okText, nullptr);
        EXPECT_LT(okText->sizeHint().width(), 40) << width;
    }
}

TEST(ChatSizes, EachLabelIsDrawnAtItsOwnSizeUnderTheApplicationsSheetAndAtTheZoom) {
    for (const double zoom : {1.0, 1.5}) {
        Chat chat(zoom);
        auto* bot = chat.row(1);
        auto* asked = chat.row(3);
        auto* system = qobject_cast<SystemLine*>(chat.panel->list().rowWidget(2));
        ASSERT_TRUE(bot && asked && system);
        ASSERT_EQ(chat.panel->list().thinkingRows().size(), 1);
        auto* thinking = chat.panel->list().thinkingRows().front();
        ASSERT_NE(asked->actionLines(), nullptr);
        auto* action = asked->actionLines()->findChild<QLabel*>();
        ASSERT_NE(action, nullptr);
        // The popup is read straight after the text is set, with no turn of the event loop
        // between, so the panel has to fill it while the text changes.
        chat.panel->field().setPlainText(QStringLiteral("@Do"));
        ASSERT_EQ(chat.panel->popup().bots().size(), 2u);
        auto* mention = chat.panel->popup().row(1);

        struct Size {
            const char* what;
            QWidget* widget;
            int pixels;
        };
        // Sizes are in pixels at 100 %. At 1.5 the expected values are 14 for 9, 15 for 10, 17 for
        // 11 and 18 for 12. A widget that was not found stands here as null and is named by the
        // check in the loop.
        const Size sizes[] = {
            {"author", chat.in(bot, "author"), 11},
            {"time", bot->time(), 9},
            {"name under the avatar", chat.in(bot, "avatarName"), 9},
            {"system line", system, 10},
            {"thinking title", chat.in(thinking, "thinkingTitle"), 11},
            {"action lines", action, 10},
            {"mention name", chat.in(mention, "mentionName"), 11},
            {"mention role", chat.in(mention, "mentionRole"), 10},
            {"message text", bot->findChild<SaidText*>(), 12},
            {"Open button", asked->openButton(), 10},
            {"message field", &chat.panel->field(), 12},
        };
        for (const auto& size : sizes) {
            ASSERT_NE(size.widget, nullptr) << size.what;
            // A style sheet's font reaches a widget when it is polished, which Qt otherwise leaves
            // until it is first shown; without this a widget not yet shown could report its
            // unstyled font.
            size.widget->ensurePolished();
            EXPECT_EQ(size.widget->font().pixelSize(), zoomed(size.pixels, zoom)) << size.what << " at " << zoom;
        }
        EXPECT_TRUE(system->font().italic());
        // QFontInfo describes the font really used after matching, while QFont holds just what was
        // asked for, so this also fails where no monospace font is found.
        EXPECT_TRUE(QFontInfo(action->font()).fixedPitch()) << "action lines are monospace";
        EXPECT_GE(chat.in(bot, "author")->font().weight(), QFont::DemiBold);
    }
}

TEST(ChatSizes, TheChatIsLaidOutInItsOwnUnitsAndShownAtItsZoom) {
    for (const double zoom : {1.0, 1.25, 1.5}) {
        Chat chat(zoom);
        auto* bot = chat.row(1);
        auto* asked = chat.row(3);
        ASSERT_TRUE(bot && asked);
        auto* avatar = bot->avatar();
        // Direct children only, so that the first is the portrait itself and not a widget nested
        // inside it.
        const auto portrait = avatar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(portrait.isEmpty());
        // The avatar's column is 44 units and the portrait in it 28: 55 and 35 px at 1.25, 66 and
        // 42 px at 1.5.
        EXPECT_EQ(avatar->width(), zoomed(44, zoom)) << zoom;
        EXPECT_EQ(portrait.front()->width(), zoomed(28, zoom)) << zoom;
        EXPECT_EQ(chat.panel->sendButton().height(), zoomed(40, zoom)) << zoom;
        EXPECT_EQ(chat.panel->micButton().width(), zoomed(40, zoom)) << zoom;
        EXPECT_EQ(chat.panel->micButton().height(), zoomed(40, zoom)) << zoom;
        EXPECT_NEAR(asked->openButton()->height(), asked->openButton()->sizeHint().height(), 1);
        EXPECT_GE(asked->openButton()->height(), zoomed(18, zoom)) << zoom;
        // The names under the avatars are whole: the column grows with the name's size.
        auto* name = chat.in<QLabel>(bot, "avatarName");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Dora") << zoom;
        // The row limit is (W − 36) × 0.78 of the width in the panel's own units, at the zoom.
        const double logical = chat.panel->list().scroller()->viewport()->width() / zoom;
        EXPECT_NEAR(chat.panel->list().rowWidthLimit(), (logical - 36) * 0.78 * zoom, 1.5) << zoom;
        // A message row made after the zoom was set is shown at it too.
        chat.panel->messages().setItems({message("m1", ChatAuthor::user, "ok"), message("m2", ChatAuthor::bot, kLong, "dora"),
                                         message("m3", ChatAuthor::system, "Saved."), message("m5", ChatAuthor::bot, "later", "dora")});
        chat.settle();
        // The new list has m5 in the place of m4, so row 3 is now a message the panel did not have
        // when it was built.
        auto* later = chat.row(3);
        ASSERT_NE(later, nullptr);
        auto* author = chat.in(later, "author");
        ASSERT_NE(author, nullptr);
        author->ensurePolished();
        EXPECT_EQ(author->font().pixelSize(), zoomed(11, zoom)) << zoom;
        EXPECT_EQ(later->avatar()->width(), zoomed(44, zoom)) << zoom;
    }
}

// The pointers to the row and its text are taken once and used after each change, so the zoom has
// to resize the widgets that exist, not make new ones. The 12 px text becomes 18, then 9, then 12
// again, which shows that sizes are worked out from the base and not from the zoom before.
TEST(ChatSizes, ChangingTheZoomShowsTheChatAtTheNewZoomAndBackAgain) {
    Chat chat(1.0);
    auto* bot = chat.row(1);
    ASSERT_NE(bot, nullptr);
    auto* text = bot->findChild<SaidText*>();
    ASSERT_NE(text, nullptr);
    for (const double zoom : {1.5, 0.75, 1.0}) {
        chat.zoomed->setZoom(zoom);
        chat.settle();
        EXPECT_EQ(text->font().pixelSize(), zoomed(12, zoom)) << zoom;
        EXPECT_EQ(chat.panel->sendButton().height(), zoomed(40, zoom)) << zoom;
        EXPECT_EQ(bot->avatar()->width(), zoomed(44, zoom)) << zoom;
    }
}

}  // namespace chat_sizes_test
}  // namespace velka::app
