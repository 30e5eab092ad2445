// A message's text as runs: headings, marks, mentions and links, its lists and tables, the link
// button under a message and which addresses may be handed to the system.
#include "components/chat_link.hpp"
#include "components/said.hpp"
#include "components/said_spans.hpp"

#include <QAccessible>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QTextTable>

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
        EXPECT_EQ(span.link, span.text) << "a link opens the address it shows";
        prefix += "link";
    }
    return (prefix.empty() ? "" : prefix + ":") + span.text.toStdString();
}

std::vector<std::string> spelt(const std::vector<SaidSpan>& spans) {
    std::vector<std::string> out;
    for (const auto& span : spans) out.push_back(spelt(span));
    return out;
}

struct SpanCase {
    const char* text;
    std::vector<std::string> runs;
};

const QStringList kBots{"Ann", "Annabel"};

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
    for (const auto& c : cases) EXPECT_EQ(spelt(withMarks(QString::fromUtf8(c.text), kBots)), c.runs) << c.text;
}

TEST(SaidSpans, MentionsNeedBotsAndEscapeTheirNames) {
    EXPECT_EQ(spelt(withMarks("@Ann hi", {})), std::vector<std::string>{"@Ann hi"});
    EXPECT_EQ(spelt(withMarks("ask @a.b or @axb", {"a.b"})), (std::vector<std::string>{"ask ", "@:@a.b", " or @axb"}));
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

SaidText* onlyText(Said& said) {
    const auto views = said.blockViews();
    if (views.size() != 1) return nullptr;
    return qobject_cast<SaidText*>(views.front());
}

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
    cursor.setPosition(2);
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700);
    cursor.setPosition(12);
    EXPECT_EQ(cursor.charFormat().anchorHref(), "https://a.example/p");
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700);
}

TEST(Said, ATapOnALinkRunsTheLinkAction) {
    QStringList opened;
    Said said("go https://a.example/p now", {}, messageTextStyle(), [&](const QString& a) { opened << a; });
    auto* text = onlyText(said);
    ASSERT_NE(text, nullptr);
    Q_EMIT text->anchorClicked(QUrl("https://a.example/p"));
    EXPECT_EQ(opened, QStringList{"https://a.example/p"});
}

TEST(Said, AnEmptyTextShowsNothing) {
    EXPECT_TRUE(Said("", {}, messageTextStyle(), {}).blockViews().isEmpty());
    EXPECT_TRUE(Said(" \n ", {}, messageTextStyle(), {}).blockViews().isEmpty());
}

QTextTable* tableIn(QWidget* box) {
    auto* text = box->findChild<SaidText*>();
    if (!text) return nullptr;
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::NextBlock);
    return cursor.currentTable();
}

TEST(Said, TableRowsAreCutOrFilledToTheHeaderAndCellsArePlain) {
    Said said("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| **x** |", {}, messageTextStyle(), {});
    const auto views = said.blockViews();
    ASSERT_EQ(views.size(), 2);
    QTextTable* table = tableIn(views[1]);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columns(), 2);
    ASSERT_EQ(table->rows(), 3);
    auto cell = [&](int r, int c) {
        QTextCursor from = table->cellAt(r, c).firstCursorPosition();
        from.setPosition(table->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return from.selectedText();
    };
    EXPECT_EQ(cell(0, 0), "a");
    EXPECT_EQ(cell(1, 1), "2");
    EXPECT_EQ(cell(2, 0), "**x**");
    EXPECT_EQ(cell(2, 1), "");
}

TEST(Said, ListsNumberTheirItemsAndPhotosGoToTheStrip) {
    QStringList strip;
    Said said("1. one\n2. **two**\n\nhttps://a.example/p.png", {}, messageTextStyle(), {},
              [&](const QStringList& photos) {
                  strip = photos;
                  return new QWidget;
              });
    const auto views = said.blockViews();
    ASSERT_EQ(views.size(), 2);
    const auto items = views[0]->findChildren<SaidText*>();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1]->document()->toPlainText(), "two");
    EXPECT_EQ(items[1]->accessibleName(), "Item 2");
    EXPECT_EQ(strip, QStringList{"https://a.example/p.png"});
}

class Opened : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;
    Q_SLOT void open(const QUrl& url) { urls << url; }
};

TEST(OpenLink, HandsOverOnlyWebAddressesWithAHost) {
    Opened opened;
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::setUrlHandler(scheme, &opened, "open");
    const std::vector<std::pair<const char*, bool>> cases{
        {" https://a.example/x ", true}, {"http://a.example", true},  {"file:///etc/passwd", false},
        {"mailto:a@b.example", false},   {"javascript:alert(1)", false}, {"https://", false},
        {"ftp://a.example/f", false},    {"not an address", false},     {"", false},
    };
    for (const auto& [address, handed] : cases) EXPECT_EQ(openLink(address), handed) << address;
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0], QUrl("https://a.example/x"));
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::unsetUrlHandler(scheme);
}

TEST(ChatLinkButton, IsANamedButtonThatRunsItsActionWithTheUrl) {
    QStringList opened;
    ChatLinkButton button(ChatLink{"Pull request", "https://a.example/pr/1"}, [&](const QString& u) { opened << u; });
    EXPECT_EQ(button.accessibleName(), "Pull request");
    EXPECT_EQ(button.text(), "Pull request");
    auto* heard = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::Button);
    button.click();
    EXPECT_EQ(opened, QStringList{"https://a.example/pr/1"});
    ChatLinkButton longer(ChatLink{std::string(200, 'w'), "https://a.example"}, {});
    EXPECT_TRUE(longer.text().endsWith(QChar(0x2026)));
}

}  // namespace said_test
}  // namespace velka::app

#include "said_test.moc"
