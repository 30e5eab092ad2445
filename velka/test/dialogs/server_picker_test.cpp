// The server picker: every word of the search must occur somewhere in a template's name,
// description, id and search words, whatever its case; Enter takes the first match only for a
// search that is not blank; a board without templates shows no search at all.
#include "dialogs/server_picker.hpp"

#include "fields/fields.hpp"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "dialog_window.hpp"
#include "drawn_sizes.hpp"

namespace velka::app {
namespace server_picker_test {

using testing::DialogWindow;
using testing::settled;
using testing::Themed;

// The texts overlap: "sheet" occurs in two templates and "db" in two, but both together only in
// "sheetdb". "postgres" has "db" just as a search word, which shows that those are searched too.
std::vector<TemplateDefinition> templates() {
    return {TemplateDefinition{.id = "gsheets", .name = "Google Sheets", .description = "Reads and writes spreadsheets."},
            TemplateDefinition{.id = "postgres", .name = "Postgres", .description = "A database.", .matches = {"sql", "db"}},
            TemplateDefinition{.id = "sheetdb", .name = "Sheet DB", .description = "Spreadsheets as a DB."},
            TemplateDefinition{.id = "imap", .name = "Mailbox", .description = "Reads mail."}};
}

std::vector<std::string> idsOf(const std::vector<TemplateDefinition>& shown) {
    std::vector<std::string> ids;
    for (const auto& form : shown) ids.push_back(form.id);
    return ids;
}

TEST(ServerPicker, EveryWordMustOccurSomewhereInTheTemplate) {
    // The matches keep the order of the templates and are not ranked. Take "reads mail": "gsheets"
    // has "reads" in its description but no "mail", so "imap" alone is left. A search of blanks
    // has no words to fail on and lets the whole list through.
    const struct {
        const char* search;
        std::vector<std::string> expected;
    } cases[] = {{"sheet  DB", {"sheetdb"}},
                 {"SHEET", {"gsheets", "sheetdb"}},
                 {"db", {"postgres", "sheetdb"}},
                 {"   ", {"gsheets", "postgres", "sheetdb", "imap"}},
                 {"", {"gsheets", "postgres", "sheetdb", "imap"}},
                 {"sql postgres", {"postgres"}},
                 {"reads mail", {"imap"}},
                 {"nothing", {}}};
    for (const auto& c : cases) EXPECT_EQ(idsOf(pickerMatches(templates(), c.search)), c.expected) << c.search;
}

TEST(ServerPicker, EnterTakesTheFirstMatchOnlyForASearchThatIsNotBlank) {
    DialogWindow window;
    auto chosen = showServerPicker(&window.widget, templates());
    EXPECT_EQ(window.title(), "Add a plugin");
    auto* search = window.find<QLineEdit>("pluginSearch");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Search plugins");
    EXPECT_EQ(window.widget.focusWidget(), search);
    // findChildren() also returns hidden widgets, so the counts in this test ask that a row
    // filtered out leaves the card at once, not that it is merely hidden.
    EXPECT_EQ(window.card()->findChildren<ListRow*>().size(), 4u);
    QTest::keyClicks(search, "   ");
    QTest::keyClick(search, Qt::Key_Return);
    // Blanks still match all four templates, so without the rule Enter would pick "gsheets" here.
    // The dialog has to stay open.
    EXPECT_EQ(window.open(), 1);
    search->clear();
    QTest::keyClicks(search, "s");
    // Each of the four has an "s" somewhere, "imap" through "Reads mail."; with "heet" added the
    // search is "sheet" and two are left.
    EXPECT_EQ(window.card()->findChildren<ListRow*>().size(), 4u);
    QTest::keyClicks(search, "heet");
    EXPECT_EQ(window.card()->findChildren<ListRow*>().size(), 2u);
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(settled(chosen));
    ASSERT_TRUE(chosen.result().has_value());
    EXPECT_EQ(chosen.result()->id, "gsheets");
}

TEST(ServerPicker, ARowClickedIsTheChoiceAndASearchMatchingNothingSaysSo) {
    DialogWindow window;
    auto chosen = showServerPicker(&window.widget, templates());
    auto* search = window.find<QLineEdit>("pluginSearch");
    QTest::keyClicks(search, "  zebra ");
    auto* none = window.find<QLabel>("noMatch");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isHidden());
    EXPECT_EQ(none->text(), "No plugin matches \"zebra\".");
    search->clear();
    EXPECT_TRUE(none->isHidden());
    // A row's object name is "template:" followed by the id, so the test reaches it wherever it
    // stands in the list.
    auto* row = window.find<ListRow>("template:imap");
    ASSERT_NE(row, nullptr);
    row->tap();
    ASSERT_TRUE(settled(chosen));
    ASSERT_TRUE(chosen.result().has_value());
    EXPECT_EQ(chosen.result()->id, "imap");
}

TEST(ServerPicker, WithoutTemplatesThereIsNoSearchOnlyTheTwoHints) {
    DialogWindow window;
    auto chosen = showServerPicker(&window.widget, {});
    EXPECT_EQ(window.find<QLineEdit>("pluginSearch"), nullptr);
    QStringList texts;
    for (auto* label : window.find<QWidget>("pickerBody")->findChildren<QLabel*>())
        if (!label->isHidden()) texts << label->text();
    // The whole list is compared, so an extra visible label in the body, such as the message for
    // no match, would fail the test.
    EXPECT_EQ(texts, QStringList({"There are no templates on this board to build from.",
                                  "Something else? Ask a bot for it in chat — say what it should connect to and it "
                                  "writes the server."}));
    window.button("Close")->click();
    ASSERT_TRUE(settled(chosen));
    // Close finishes the future with no template, which is how the caller tells leaving from
    // choosing.
    EXPECT_FALSE(chosen.result().has_value());
}


TEST(ServerPicker, ALongTemplateNameIsCutWithinTheListAndTheListIsNoTallerThanItsRows) {
    // Themed is declared ahead of the window, so it is destroyed after it: locals go in reverse
    // order.
    Themed themed;
    DialogWindow window;
    auto forms = templates();
    forms.insert(forms.begin() + 1,
                 TemplateDefinition{.id = "workspace",
                                    .name = "Google Workspace with Sheets, Docs, Drive, Calendar, Gmail and every scope "
                                            "the workspace offers an assistant",
                                    .description = "Everything of a workspace."});
    auto chosen = showServerPicker(&window.widget, forms);
    auto* scroll = window.find<QScrollArea>("pickerList");
    ASSERT_NE(scroll, nullptr);
    // Lets pending layout events run; before that the widths of the rows need not be final.
    QCoreApplication::processEvents();
    const auto rows = window.card()->findChildren<ListRow*>();
    ASSERT_EQ(rows.size(), 5u);
    for (ListRow* row : rows) {
        const std::string title = row->titleLabel()->text().toStdString();
        EXPECT_TRUE(testing::withinWidth(row, scroll->viewport())) << title;
        EXPECT_TRUE(testing::withinWidth(row, window.card())) << title;
        EXPECT_TRUE(testing::fitsItsLabel(row->titleLabel())) << title;
    }
    auto* longRow = window.find<ListRow>("template:workspace");
    EXPECT_TRUE(testing::drawnText(longRow->titleLabel()).endsWith(QStringLiteral("…")));
    // Heard whole, though drawn cut.
    EXPECT_TRUE(longRow->titleLabel()->text().endsWith("an assistant"));
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    // As tall as its rows and the gaps between them, once the card has settled.
    const auto rowsHeight = [&] {
        // Five rows have four gaps of 7 pixels, 28 in all, and one row has none. The frame adds
        // its width at the top and at the bottom.
        int height = 7 * (static_cast<int>(window.card()->findChildren<ListRow*>().size()) - 1);
        for (ListRow* row : window.card()->findChildren<ListRow*>()) height += row->height();
        return height + 2 * scroll->frameWidth();
    };
    // The height is polled because the card reaches it over time, and rowsHeight() is worked out
    // again at each try. The limit is one-sided, with one pixel to spare: a list shorter than its
    // rows passes as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->height() <= rowsHeight() + 1; }, testing::kDeadlineMs))
        << scroll->height() << " for rows of " << rowsHeight();

    // The card shows between and below the rows: the list is no dark block of its own.
    auto* rowsView = window.find<QWidget>("pickerRows");
    ASSERT_NE(rowsView, nullptr);
    EXPECT_FALSE(rowsView->autoFillBackground());
    QTest::keyClicks(window.find<QLineEdit>("pluginSearch"), "mailbox");
    // Looked up afresh because the search may have built a new container, and the earlier pointer
    // need not be valid any more.
    rowsView = window.find<QWidget>("pickerRows");
    EXPECT_FALSE(rowsView->autoFillBackground());
    const auto shown = window.card()->findChildren<ListRow*>();
    // "mailbox" is in the name of "imap" alone. The ASSERT guards front() below, which must not be
    // called on an empty list.
    ASSERT_EQ(shown.size(), 1u);
    // As tall as the one row left, once the card has settled again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->height() <= shown.front()->height() + 2 * scroll->frameWidth() + 1; },
                                testing::kDeadlineMs))
        << scroll->height() << " for a row of " << shown.front()->height();
    window.button("Close")->click();
    ASSERT_TRUE(settled(chosen));
}

}  // namespace server_picker_test
}  // namespace velka::app
