// A message's text as runs: headings, marks, mentions and links, its lists and tables, the link
// button under a message and which addresses may be handed to the system.
#include "components/chat_link.hpp"
#include "components/said.hpp"
#include "components/said_spans.hpp"
#include "theme/theme.hpp"

#include <QAccessible>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace said_test {

using testing::kDeadlineMs;

// A run written compactly: "plain", "b:bold", "u:under", "c:code", "@:mention", "link:<address>".
std::string spelt(const SaidSpan& span) {
    std::string prefix;
    if (span.mark == SaidMark::bold) prefix += "b";
    if (span.mark == SaidMark::underline) prefix += "u";
    if (span.mark == SaidMark::code) prefix += "c";
    if (span.mention) prefix += "@";
    if (!span.link.isEmpty()) {
        // A failed check here doesn't stop the spelling, so the calling test still prints the
        // whole list of runs beside the expected one.
        EXPECT_EQ(span.link, span.text) << "a link opens the address it shows";
        prefix += "link";
    }
    return (prefix.empty() ? "" : prefix + ":") + span.text.toStdString();
}

// Spells the runs in order, one string each, so a single comparison covers where the text is split
// as well as how each part is marked.
std::vector<std::string> spelt(const std::vector<SaidSpan>& spans) {
    std::vector<std::string> out;
    for (const auto& span : spans) out.push_back(spelt(span));
    return out;
}

// A message and the runs it should split into, each in the compact spelling that spelt() gives.
struct SpanCase {
    const char* text;
    std::vector<std::string> runs;
};

// One name begins with the other on purpose: "@annabel" has to become one mention of the longer
// name, not "@Ann" followed by "abel". It also shows that letter case doesn't matter.
const QStringList kBots{"Ann", "Annabel"};

// Each row is a rule of precedence or an edge. Code wins over marks, mentions and links inside it;
// a mark without its partner, with nothing inside or running over a line end stays as typed; plain
// http, picture addresses and an address without a host don't become links.
TEST(SaidSpans, MarksMentionsAndLinksBecomeTheirRuns) {
    const std::vector<SpanCase> cases{
        {"a **big** and `code` end", {"a ", "b:big", " and ", "c:code", " end"}},
        {"un**der**way", {"un", "b:der", "way"}},
        {"x**y", {"x**y"}},
        {"**bold `tick`**", {"b:bold `tick`"}},
        {"`code **not bold**`", {"c:code **not bold**"}},
        {"**across\nlines**", {"**across\nlines**"}},
        {"****", {"****"}},
        {"__under__ line", {"u:under", " line"}},
        {"@annabel and @Ann: hi", {"@:@annabel", " and ", "@:@Ann", ": hi"}},
        {"@Anna is not", {"@Anna is not"}},
        {"**@Ann** says", {"b@:@Ann", " says"}},
        {"`@Ann https://a.example`", {"c:@Ann https://a.example"}},
        {"see https://a.example/x.", {"see ", "link:https://a.example/x", "."}},
        {"(https://en.example/W_(x))", {"(", "link:https://en.example/W_(x)", ")"}},
        {"see https://a.example/x).", {"see ", "link:https://a.example/x", ")."}},
        {"plain http://a.example here", {"plain http://a.example here"}},
        {"pic https://a.example/p.png here", {"pic https://a.example/p.png here"}},
        {"no host https://", {"no host https://"}},
        {"<img src=x> **b**", {"<img src=x> ", "b:b"}},
        {"__https://a.example/d__", {"ulink:https://a.example/d"}},
    };
    // The same two bots serve every row, and the source text is streamed after the check so that a
    // failure names its row.
    for (const auto& c : cases) EXPECT_EQ(spelt(withMarks(QString::fromUtf8(c.text), kBots)), c.runs) << c.text;
}

TEST(SaidSpans, MentionsNeedBotsAndEscapeTheirNames) {
    // With no bots there is nothing to mention, so the whole text stays one plain run.
    EXPECT_EQ(spelt(withMarks("@Ann hi", {})), std::vector<std::string>{"@Ann hi"});
    // The dot in the name must be matched as a dot. Read as a pattern, "a.b" would also take
    // "@axb" for a mention.
    EXPECT_EQ(spelt(withMarks("ask @a.b or @axb", {"a.b"})), (std::vector<std::string>{"ask ", "@:@a.b", " or @axb"}));
    // Here the plus has to be literal: as a pattern, "b+" would mean one or more b, and the typed
    // "@a-b+c" would not match.
    EXPECT_EQ(spelt(withMarks("@a-b+c now", {"a-b+c"})), (std::vector<std::string>{"@:@a-b+c", " now"}));
    // A name ending in punctuation needs a word character after it, as the boundary asks.
    EXPECT_EQ(spelt(withMarks("@c++ now", {"c++"})), std::vector<std::string>{"@c++ now"});
}

TEST(SaidSpans, CleanAddressKeepsBalancedParenthesesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://a.example/x.", "https://a.example/x"},
        {"https://a.example/x?!\"", "https://a.example/x"},
        {"https://a.example/x).", "https://a.example/x"},
        {"https://a.example/(x)", "https://a.example/(x)"},
        {"https://a.example/(x)).", "https://a.example/(x)"},
        {"https://a.example/x", "https://a.example/x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cleanAddress(in), out) << in;
}

// The same trimming on tails of thousands of characters, where the result must be exact however
// long the tail is.
TEST(SaidSpans, CleanAddressTakesLongTailsOffWhole) {
    const std::string address = "https://a.example/x";
    EXPECT_EQ(cleanAddress(address + std::string(20'000, '.')), address);
    // A letter after the dots puts them in the middle of the address, so not one of them may be
    // dropped.
    EXPECT_EQ(cleanAddress(address + std::string(20'000, '.') + "y"), address + std::string(20'000, '.') + "y");
    std::string closes;
    for (int i = 0; i < 10'000; ++i) closes += ").";
    // Dots and unmatched parentheses alternate here, so trimming has to go on through both kinds
    // until it reaches the "x".
    EXPECT_EQ(cleanAddress(address + closes), address);
    // The one opening parenthesis pairs with the first closing one. That pair stays, and the other
    // 9,999 parentheses and all the dots go.
    EXPECT_EQ(cleanAddress("https://a.example/(" + closes), "https://a.example/()");
}

// The hashes and the blanks around them are dropped from what is shown, but blanks at the end
// stay: "  ### Plan  " shows "Plan  ". Seven hashes, a missing space or a second line leave the
// text whole and not a heading.
TEST(SaidSpans, AHeadingIsOneLineOfOneToSixHashesAndASpace) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases{
        {"# Plan", "Plan", true},
        {"  ### Plan  ", "Plan  ", true},
        {"####### Plan", "####### Plan", false},
        {"#Plan", "#Plan", false},
        {"# Plan\nmore", "# Plan\nmore", false},
    };
    for (const auto& [text, shown, heading] : cases) {
        EXPECT_EQ(saidParagraph(text), (SaidParagraph{shown, heading})) << text;
    }
}

// Gives null both when there isn't exactly one view and when that view isn't a text view, so
// callers must check the result before they use it.
SaidText* onlyText(Said& said) {
    const auto views = said.blockViews();
    if (views.size() != 1) return nullptr;
    return qobject_cast<SaidText*>(views.front());
}

// The leading spaces and the two line ends survive, while the pair of double asterisks is consumed
// as a mark. The img tag stays as typed characters.
TEST(Said, ALoneParagraphKeepsItsSpacesAndMarkupShowsAsCharacters) {
    Said said("  <img src=x> **hi**\n\n", {}, messageTextStyle(), {});
    auto* text = onlyText(said);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->document()->toPlainText(), "  <img src=x> hi\n\n");
    // No picture came from the markup: the document holds only characters.
    EXPECT_EQ(text->document()->toHtml().count("<img"), 0);
}

TEST(Said, AHeadingIsBoldAndLinksCarryTheirAddress) {
    Said said("# Plan for https://a.example/p", {}, messageTextStyle(), {});
    auto* text = onlyText(said);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->document()->toPlainText(), "Plan for https://a.example/p");
    QTextCursor cursor(text->document());
    // A cursor reports the format of the character before it, so position 2 reads the "l" of
    // "Plan".
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700);
    // "Plan for " takes nine characters, so position 12 reads the third character of the address.
    // It must carry both the link and the heading's weight.
    cursor.setPosition(12);
    EXPECT_EQ(cursor.charFormat().anchorHref(), "https://a.example/p");
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700);
}

TEST(Said, ATapOnALinkRunsTheLinkAction) {
    QStringList opened;
    Said said("go https://a.example/p now", {}, messageTextStyle(), [&](const QString& a) { opened << a; });
    auto* text = onlyText(said);
    ASSERT_NE(text, nullptr);
    // The signal is sent directly rather than by a mouse click, so the test doesn't depend on
    // where the link is laid out. The address must reach the action as plain text.
    Q_EMIT text->anchorClicked(QUrl("https://a.example/p"));
    EXPECT_EQ(opened, QStringList{"https://a.example/p"});
}

TEST(Said, AnEmptyTextShowsNothing) {
    EXPECT_TRUE(Said("", {}, messageTextStyle(), {}).blockViews().isEmpty());
    // Text made of nothing but blanks and line ends counts as empty, although blanks around real
    // words are kept.
    EXPECT_TRUE(Said(" \n ", {}, messageTextStyle(), {}).blockViews().isEmpty());
}

// The last row has one cell under a header of two, so its second cell must exist and be empty. The
// row of dashes is not counted among the rows.
TEST(Said, TableRowsAreCutOrFilledToTheHeaderAndCellsArePlain) {
    Said said("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| **x** |", {}, messageTextStyle(), {});
    const auto views = said.blockViews();
    ASSERT_EQ(views.size(), 2);
    // The table sits inside the view for its block, so it is looked up among that view's children.
    auto* table = views[1]->findChild<SaidTable*>();
    ASSERT_NE(table, nullptr);
    const QAbstractItemModel* cells = table->model();
    EXPECT_EQ(cells->columnCount(), 2);
    ASSERT_EQ(cells->rowCount(), 2);
    auto cell = [&](int r, int c) { return cells->data(cells->index(r, c)).toString(); };
    EXPECT_EQ(cells->headerData(0, Qt::Horizontal).toString(), "a");
    EXPECT_EQ(cell(0, 1), "2");
    // Marks aren't read inside a cell, so the asterisks stay visible.
    EXPECT_EQ(cell(1, 0), "**x**");
    EXPECT_EQ(cell(1, 1), "");
    EXPECT_EQ(table->accessibleName(), "Table");
}

// The blocks of a text view, each as its characters.
QStringList blocksOf(const QTextDocument& document) {
    // The list markers and the tabs after them are part of a block's text here, which lets the
    // tests compare them as ordinary characters.
    QStringList texts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) texts << block.text();
    return texts;
}

// An address of a picture leaves the text and goes to the function that builds the strip. The
// widget this function returns is the second view, next to the list.
TEST(Said, ListsNumberTheirItemsAndPhotosGoToTheStrip) {
    QStringList strip;
    Said said("1. one\n2. **two**\n\nhttps://a.example/p.png", {}, messageTextStyle(), {},
              [&](const QStringList& photos) {
                  strip = photos;
                  return new QWidget;
              });
    const auto views = said.blockViews();
    ASSERT_EQ(views.size(), 2);
    auto* list = qobject_cast<SaidText*>(views[0]);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), "Numbered list");
    // Each item its marker, a tab to the indent its wrapped lines keep to, and its text.
    EXPECT_EQ(blocksOf(*list->document()), (QStringList{"1.\tone", "2.\ttwo"}));
    // The cursor starts at the beginning of the last block, "2.\ttwo". One step in, it reads the
    // format of the marker's "2".
    QTextCursor cursor(list->document()->lastBlock());
    cursor.setPosition(cursor.block().position() + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), ThemeColors{}.muted) << "the marker is muted";
    // Three characters come before the item's text: the digit, the dot and the tab. Four steps in,
    // the cursor therefore reads the "t" of "two".
    cursor.setPosition(cursor.block().position() + 4);
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700) << "the item keeps its marks";
    EXPECT_EQ(strip, QStringList{"https://a.example/p.png"});
}

TEST(Said, ParagraphsAndListsThatFollowEachOtherShareOneViewAndATableEndsIt) {
    // Three views are expected: the lines before the table, the table, and the line right after
    // it. That last line has no blank line before it and still gets a view of its own.
    Said said("Intro\n- a\n- b\nBetween\n\n| h | i |\n|---|---|\n| 1 | 2 |\nAfter", {}, messageTextStyle(), {});
    const auto views = said.blockViews();
    ASSERT_EQ(views.size(), 3);
    auto* first = qobject_cast<SaidText*>(views[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(blocksOf(*first->document()), (QStringList{"Intro", "\u2022\ta", "\u2022\tb", "Between"}));
    // A view that mixes paragraphs with a list is named as message text, unlike one that holds
    // nothing but a numbered list.
    EXPECT_EQ(first->accessibleName(), "Message text");
    EXPECT_NE(views[1]->findChild<SaidTable*>(), nullptr);
    auto* last = qobject_cast<SaidText*>(views[2]);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->document()->toPlainText(), "After");
}

// Four ways of meeting the limit: a text that just fits stays whole, one with line ends is cut at
// the last of them within the limit, one without is cut at the limit itself, and a surrogate pair
// isn't split.
TEST(Said, AMessageLongerThanAChatReadsIsCutAtALineEndNearTheLimit) {
    const qsizetype limit = kSaidShownUnits;
    const QString line = QString(99, QLatin1Char('w')) + QLatin1Char('\n');
    struct Case {
        const char* what;
        QString text;
        QString shown;
    };
    // Each line is 100 units with its line end, so five more than fit put the text 401 to 500
    // units over. Were the limit 250, line ends would stand at 99, 199 and 299, and the first 199
    // units would be shown.
    const QString lines = line.repeated(limit / line.size() + 5);
    const QString oneLine = QString(limit + 10, QLatin1Char('w'));
    // An emoji is two units: a cut never leaves half of one.
    const QString emoji = QString::fromUtf8("\U0001F600");
    // The emoji's first unit is the last one within the limit and its second falls outside, so the
    // cut has to step back by one.
    const QString pairs = QString(limit - 1, QLatin1Char('w')) + emoji + QStringLiteral("tail");
    const std::vector<Case> cases{
        {"at the limit", QString(limit, QLatin1Char('w')), QString(limit, QLatin1Char('w'))},
        {"lines", lines, lines.left(lines.lastIndexOf(QLatin1Char('\n'), limit - 1))},
        {"one long line", oneLine, oneLine.left(limit)},
        {"a surrogate pair across the limit", pairs, pairs.left(limit - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(saidShownPart(c.text), c.shown);
    }
}

TEST(Said, ACutMessageShowsItsStartAndOpensTheWholeOnAClick) {
    QString text;
    // The bold ending comes after 400 lines, far behind the cut, which makes it a sure sign of
    // whether the whole text is on show.
    for (int i = 0; i < 400; ++i) text += QStringLiteral("Line %1 of a report longer than anyone reads in a chat.\n").arg(i);
    text += QStringLiteral("**The end.**");
    QWidget window;
    window.resize(600, 400);
    // The window owns the view, so the view is made with new and isn't deleted here.
    auto* said = new Said(text, {}, messageTextStyle(), {}, {}, &window);
    ASSERT_TRUE(said->cut());
    EXPECT_EQ(said->text(), text) << "the view keeps the whole text";
    const auto views = said->blockViews();
    ASSERT_EQ(views.size(), 1);
    const QString shown = qobject_cast<SaidText*>(views.front())->document()->toPlainText();
    // The document must hold exactly the part that saidShownPart gives, apart from blanks at its
    // two ends.
    EXPECT_EQ(shown, saidShownPart(text).trimmed());
    EXPECT_FALSE(shown.contains(QStringLiteral("The end.")));
    ASSERT_NE(said->showAllButton(), nullptr);
    EXPECT_EQ(said->showAllButton()->accessibleName(), "Show all of this message");

    window.show();
    said->showAllButton()->click();
    // The dialog is found by its object name among the window's children, so both the name and the
    // parent matter here.
    auto* whole = window.findChild<QDialog*>("wholeMessage");
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->isVisible());
    auto* all = whole->findChild<Said*>();
    ASSERT_NE(all, nullptr);
    // The view inside the dialog is told to show everything, so it has no button that would open
    // yet another dialog.
    EXPECT_FALSE(all->cut());
    EXPECT_EQ(all->showAllButton(), nullptr);
    const auto allViews = all->blockViews();
    ASSERT_EQ(allViews.size(), 1);
    // The ending is compared without asterisks, because the dialog's text has its marks read just
    // as the chat's does.
    EXPECT_TRUE(qobject_cast<SaidText*>(allViews.front())->document()->toPlainText().endsWith(QStringLiteral("The end.")));
    whole->close();

    Said shortOne(QStringLiteral("Short."), {}, messageTextStyle(), {});
    EXPECT_FALSE(shortOne.cut());
    EXPECT_EQ(shortOne.showAllButton(), nullptr);
}

// Stands in for the system's browser and mail program by collecting the addresses handed over. It
// needs the Q_OBJECT macro because the handler is called by the slot's name.
class Opened : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;
    Q_SLOT void open(const QUrl& url) { urls << url; }
};

TEST(OpenLink, HandsOverOnlyWebAddressesWithAHost) {
    Opened opened;
    // Refused schemes get a handler too. If one of them slipped through, it would show up in the
    // list of opened addresses instead of starting a program on the machine.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::setUrlHandler(scheme, &opened, "open");
    const std::vector<std::pair<const char*, bool>> cases{
        {" https://a.example/x ", true}, {"http://a.example", true},  {"file:///etc/passwd", false},
        {"mailto:a@b.example", false},   {"javascript:alert(1)", false}, {"https://", false},
        {"ftp://a.example/f", false},    {"not an address", false},     {"", false},
    };
    for (const auto& [address, handed] : cases) EXPECT_EQ(openLink(address), handed) << address;
    // Exactly two addresses arrived, so a refusal means that nothing was opened, not just that
    // false was returned.
    ASSERT_EQ(opened.urls.size(), 2);
    // The blanks around the first address are gone by the time it is handed over.
    EXPECT_EQ(opened.urls[0], QUrl("https://a.example/x"));
    // Handlers are shared by the whole process and these point at a local object, so they are
    // removed before it goes out of scope.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::unsetUrlHandler(scheme);
}

TEST(ChatLinkButton, IsANamedButtonThatRunsItsActionWithTheUrl) {
    QStringList opened;
    ChatLinkButton button(ChatLink{"Pull request", "https://a.example/pr/1"}, [&](const QString& u) { opened << u; });
    EXPECT_EQ(button.accessibleName(), "Pull request");
    EXPECT_EQ(button.text(), "Pull request");
    // Asks the accessibility layer for the role, as a screen reader does, so the link is known to
    // be announced as a button.
    auto* heard = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::Button);
    button.click();
    EXPECT_EQ(opened, QStringList{"https://a.example/pr/1"});
    // The action may be empty as long as the button isn't clicked. A label of 200 wide letters is
    // too long and must end in an ellipsis.
    ChatLinkButton longer(ChatLink{std::string(200, 'w'), "https://a.example"}, {});
    EXPECT_TRUE(longer.text().endsWith(QChar(0x2026)));
}

}  // namespace said_test
}  // namespace velka::app

#include "said_test.moc"
