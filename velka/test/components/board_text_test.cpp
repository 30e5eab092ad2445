// Whatever a board names its bots, its tasks, itself or a link, the views show the characters:
// a label or a tooltip never reads a name as markup (nor opens the picture an <img> names), a
// button never takes an "&" for a shortcut's mark. A table of names over every place a view
// shows a board's text in a label, a tooltip or a button.
#include "components/board_column.hpp"
#include "components/chat_link.hpp"
#include "components/chat_panel.hpp"
#include "components/message_rows.hpp"
#include "screens/shell/banners.hpp"
#include "screens/shell/joining_view.hpp"
#include "state/chat_state.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QToolTip>

#include "board_texts.hpp"
#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velka::app {
namespace board_text_test {

using testing::hostileNames;
using testing::kDeadlineMs;
using testing::PipeWatch;
using testing::shownButtonText;
using testing::shownText;
using testing::shownToolTip;

// One place a name is shown, and what a person sees of it there.
struct Seen {
    std::string what;
    QString shown;
    QString expected;
};

// Shows the widget and draws it, as a window would: a label read as rich text lays its
// document out and loads its pictures here.
void drawn(QWidget& widget) {
    widget.resize(std::max(widget.sizeHint().width(), 900), std::max(widget.sizeHint().height(), 200));
    widget.show();
    QApplication::processEvents();
    (void)widget.grab();
}

QLabel* labelIn(const QWidget& widget, const char* name) {
    auto* label = widget.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}

std::vector<Seen> offlineBanner(const QString& name) {
    Banners banners;
    BannerFacts facts;
    facts.offline = OfflineFacts{name.toStdString(), Instant{}, 2};
    banners.setFacts(facts);
    drawn(banners);
    QLabel* title = labelIn(banners, "bannerTitle");
    if (!title) return {};
    return {{"the offline banner's title", shownText(*title), name + " is offline"}};
}

std::vector<Seen> runLines(const QString& name) {
    Banners banners;
    BannerFacts facts;
    facts.runLines = {name.toStdString() + " is working on TASK-1 \u00b7 2 min"};
    facts.heldLines = {"TASK-2 is waiting \u2014 " + name.toStdString()};
    banners.setFacts(facts);
    drawn(banners);
    QLabel* run = labelIn(banners, "runLine");
    QLabel* held = labelIn(banners, "heldLine");
    if (!run || !held) return {};
    return {{"a run line", shownText(*run), name + QStringLiteral(" is working on TASK-1 \u00b7 2 min")},
            {"a held line", shownText(*held), QStringLiteral("TASK-2 is waiting \u2014 ") + name}};
}

std::vector<Seen> joiningView(const QString& name) {
    JoiningView view;
    view.setFacts(JoiningFacts{"Connecting to " + name.toStdString(),
                               "Somebody on " + name.toStdString() + " has to accept this one.", true});
    drawn(view);
    QLabel* title = labelIn(view, "joiningTitle");
    QLabel* text = labelIn(view, "joiningText");
    if (!title || !text) return {};
    return {{"the joining view's title", shownText(*title), QStringLiteral("Connecting to ") + name},
            {"the joining view's text", shownText(*text), QStringLiteral("Somebody on ") + name + " has to accept this one."}};
}

std::vector<Seen> chatNotice(const QString& name) {
    QWidget window;
    window.resize(900, 600);
    auto* panel = new ChatPanel([](const Opens&) {}, [](std::optional<UpdateKind>) {}, {}, {}, &window);
    panel->resize(900, 600);
    drawn(window);
    // A failure the board answered, naming its task.
    panel->toast(name + QStringLiteral(" could not be moved"));
    QApplication::processEvents();
    (void)window.grab();
    if (!panel->notice()) return {{"the chat's notice", QStringLiteral("(none)"), name}};
    return {{"the chat's notice", shownText(*panel->notice()), name + QStringLiteral(" could not be moved")}};
}

std::vector<Seen> messageHeader(const QString& name) {
    Bot bot;
    bot.id = "sage";
    bot.name = name.toStdString();
    ChatMessage message;
    message.id = "m1";
    message.author = name.toStdString();
    message.authorType = ChatAuthor::bot;
    message.botId = "sage";
    message.text = "Done.";
    MessageRowInputs inputs;
    inputs.bot = bot;
    MessageRow row(message, inputs);
    drawn(row);
    QLabel* author = labelIn(row, "author");
    QLabel* avatarName = labelIn(row, "avatarName");
    if (!author || !avatarName) return {};
    // Both are cut with an ellipsis where they do not fit: the whole name is their tooltip.
    return {{"the author's format", author->textFormat() == Qt::PlainText ? name : shownText(*author), name},
            {"the author's tooltip", shownToolTip(author->toolTip()), name},
            {"the avatar's name's format", avatarName->textFormat() == Qt::PlainText ? name : shownText(*avatarName), name},
            {"the avatar's name's tooltip", shownToolTip(avatarName->toolTip()), name}};
}

std::vector<Seen> columnHeader(const QString& name) {
    BoardColumnHeader header(name);
    drawn(header);
    return {{"a column's tooltip", shownToolTip(header.toolTip()), name}};
}

std::vector<Seen> linkButton(const QString& name) {
    const QString url = QStringLiteral("https://a.example/") + name;
    ChatLinkButton button(ChatLink{name.toStdString(), url.toStdString()}, {});
    drawn(button);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), button.mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(&button, &enter);
    const bool tipped = QTest::qWaitFor([] { return QToolTip::isVisible(); }, kDeadlineMs);
    const QString tip = tipped ? QToolTip::text() : QStringLiteral("(no tooltip)");
    QToolTip::hideText();
    // A long label is cut with an ellipsis: what shows is the start of the label as written.
    QString label = shownButtonText(button.text());
    if (label.endsWith(QChar(0x2026)) && name.startsWith(label.chopped(1))) label = name;
    return {{"a link button's label", label, name},
            {"a link button's tooltip", shownToolTip(tip), url}};
}

struct Place {
    const char* name;
    std::function<std::vector<Seen>(const QString&)> show;
};

TEST(BoardTexts, EveryLabelTooltipAndButtonShowsABoardsTextAsWrittenAndOpensNoFile) {
    PipeWatch pipe;
    ASSERT_TRUE(pipe.made()) << "a named pipe stands in for the picture";
    const std::vector<Place> places{
        {"offline banner", offlineBanner}, {"run lines", runLines},     {"joining view", joiningView},
        {"chat notice", chatNotice},       {"message header", messageHeader}, {"column header", columnHeader},
        {"link button", linkButton},
    };
    for (const auto& name : hostileNames(pipe)) {
        for (const auto& place : places) {
            SCOPED_TRACE(place.name);
            SCOPED_TRACE(name.toStdString());
            const auto seen = place.show(name);
            EXPECT_FALSE(seen.empty());
            for (const auto& [what, shown, expected] : seen) EXPECT_EQ(shown, expected) << what;
        }
    }
    EXPECT_EQ(pipe.opens(), 0) << "a name's <img> made a view open the file it names";
}

}  // namespace board_text_test
}  // namespace velka::app
