// The dialogs' field controls: the row that folds on narrow dialogs, the drop-down's choices,
// icon tiles, notes and hints that take no room when empty, the secret field's masking, and
// the data URL and time routines.
#include "fields/fields.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace velka::app {
namespace fields_test {

// The minimum height is what gives this empty widget its 30 px in a row, since a plain QWidget
// without a layout has no size hint of its own.
QWidget* sized(int height) {
    auto* child = new QWidget;
    child->setMinimumHeight(height);
    return child;
}

// `placed` needs one rectangle per child, in child order and in the row's own coordinates; the
// last one also gives the height expected of the whole row. `flex` may be empty or shorter than
// `children`.
struct RowCase {
    const char* name;
    int children;
    std::vector<int> flex;
    int width;
    std::vector<QRect> placed;
};

class FieldRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FieldRows, ChildrenStandSideBySideFromFourHundredAndFortyElseStacked) {
    const RowCase& c = GetParam();
    std::vector<QWidget*> children;
    for (int i = 0; i < c.children; ++i) children.push_back(sized(30));
    FieldRow row(children, c.flex);
    // The row is given the height it asks for at this width, so a stacked case has room for its
    // lines and the children keep their 30 px.
    row.resize(c.width, row.heightForWidth(c.width));
    row.show();
    for (int i = 0; i < c.children; ++i) EXPECT_EQ(children[i]->geometry(), c.placed[i]) << "child " << i;
    // QRect::bottom() is top + height - 1, hence the + 1: two stacked children end at bottom 69,
    // and the row must ask for 70.
    EXPECT_EQ(row.heightForWidth(c.width), c.placed.back().bottom() + 1);
}

// The expected numbers come from a 10 px gap, with the rest shared by factor. At 440, (440 - 10) /
// 2 = 215 and the second child starts at 225. At 530 with factors 3, 1, 1, the 510 left after two
// gaps makes 102 a share: 306, 102, 102. With only {2} given, the others count as 1, so 480 / 4 =
// 120 a share: 240, 120, 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRows,
    ::testing::Values(RowCase{"twoAt439Stack", 2, {}, 439, {QRect(0, 0, 439, 30), QRect(0, 40, 439, 30)}},
                      RowCase{"twoAt440SideBySide", 2, {}, 440, {QRect(0, 0, 215, 30), QRect(225, 0, 215, 30)}},
                      RowCase{"oneAlwaysStacks", 1, {}, 900, {QRect(0, 0, 900, 30)}},
                      RowCase{"threeOneOneAt530",
                              3,
                              {3, 1, 1},
                              530,
                              {QRect(0, 0, 306, 30), QRect(316, 0, 102, 30), QRect(428, 0, 102, 30)}},
                      RowCase{"missingFactorsCountOne", 3, {2}, 500, {QRect(0, 0, 240, 30), QRect(250, 0, 120, 30),
                                                                       QRect(380, 0, 120, 30)}},
                      RowCase{"flexIgnoredWhenStacked", 2, {3, 1}, 300, {QRect(0, 0, 300, 30), QRect(0, 40, 300, 30)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldRow, AChildItsOwnerHidesTakesNoPlace) {
    std::vector<QWidget*> children = {sized(30), sized(30), sized(30)};
    FieldRow row(children);
    children[1]->hide();
    row.resize(530, row.heightForWidth(530));
    row.show();
    // Only two children share the width, with one gap between them: (530 - 10) / 2 = 260, and the
    // last starts at 270. Waiting runs the event loop, so a layout pass that is still queued can
    // take place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return children[2]->geometry() == QRect(270, 0, 260, 30); }, testing::kDeadlineMs));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, 260, 30));
    // One child left shown stacks alone across the width.
    children[2]->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return children[0]->width() == 530; }, testing::kDeadlineMs));
    // Hidden children add neither height nor gap, so the row asks for just the 30 px of the one
    // left.
    EXPECT_EQ(row.heightForWidth(530), 30);
}

TEST(Pick, AValueMatchingNoItemShowsNoChoiceAndChoosingCallsWithTheId) {
    std::vector<int> called;
    // 7 is the id of neither item, so nothing is selected at first. `choose` takes an index while
    // the callback gets the item's id, which is why choose(1) below reports 2.
    std::unique_ptr<Pick> pick(Pick::make<int>(7, {{1, "One"}, {2, "Two"}}, [&called](int id) { called.push_back(id); }));
    EXPECT_EQ(pick->currentIndex(), -1);
    EXPECT_TRUE(pick->currentText().isEmpty());
    pick->choose(1);
    EXPECT_EQ(called, std::vector<int>{2});
    EXPECT_EQ(pick->currentText(), "Two");

    std::unique_ptr<Pick> shown(Pick::make<QString>(QString("b"), {{"a", "A"}, {"b", "B"}}, nullptr));
    EXPECT_EQ(shown->currentIndex(), 1);
    std::unique_ptr<Pick> none(Pick::make<QString>(std::nullopt, {{"a", "A"}}, nullptr));
    EXPECT_EQ(none->currentIndex(), -1);
}

TEST(Pick, GreyItemsCannotBeChosenAndADisabledPickCallsNothing) {
    std::vector<QString> called;
    auto record = [&called](QString id) { called.push_back(id); };
    std::unique_ptr<Pick> pick(Pick::make<QString>(QString("a"), {{"a", "A"}, {"b", "B", false}, {"c", "C"}}, record));
    EXPECT_FALSE(pick->itemEnabled(1));
    EXPECT_TRUE(pick->itemEnabled(2));
    EXPECT_EQ(pick->itemData(1, Qt::ForegroundRole).value<QBrush>().color(), ThemeColors{}.muted);
    // Refusing the grey item leaves "A" current and must not call back: the later check finds "c"
    // alone in `called`, which covers this call as well.
    pick->choose(1);
    EXPECT_EQ(pick->currentIndex(), 0);
    pick->choose(2);
    EXPECT_EQ(called, std::vector<QString>{"c"});

    // `record` is shared with the first pick, so the list is emptied before the disabled one is
    // tried by mouse, by popup and by a direct call.
    called.clear();
    std::unique_ptr<Pick> off(Pick::make<QString>(QString("a"), {{"a", "A"}, {"c", "C"}}, record, false));
    QTest::mouseClick(off.get(), Qt::LeftButton);
    off->showPopup();
    off->choose(1);
    EXPECT_FALSE(off->view()->isVisible());
    EXPECT_TRUE(called.empty());
    EXPECT_EQ(off->currentIndex(), 0);
}

// `letter` is compared only when `picture` is false, so the picture case leaves it empty.
struct TileCase {
    const char* name;
    QString title;
    QString image;
    bool picture;
    QString letter;
};

class IconTiles : public ::testing::TestWithParam<TileCase> {};

// A 1 by 1 PNG.
const QString kPng = QStringLiteral(
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

TEST_P(IconTiles, APictureWhenItReadsElseTheFirstLetterUpperCased) {
    const TileCase& c = GetParam();
    IconTile tile(c.title, c.image);
    EXPECT_EQ(tile.hasPicture(), c.picture);
    if (!c.picture) EXPECT_EQ(tile.letter(), c.letter);
    EXPECT_EQ(tile.size(), QSize(30, 30));
}

// Without a readable picture the tile falls back to a letter: a web address is not taken as a
// picture, and "@@@" is not valid base64. An empty title has no first letter and gives "?".
INSTANTIATE_TEST_SUITE_P(Cases, IconTiles,
                         ::testing::Values(TileCase{"picture", "github", kPng, true, ""},
                                           TileCase{"smallA", "alpha", "", false, "A"},
                                           TileCase{"notADataUrl", "beta", "https://example.com/x.png", false, "B"},
                                           TileCase{"unreadableDataUrl", "gamma", "data:image/png;base64,@@@", false, "G"},
                                           TileCase{"emptyName", "", "", false, "?"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fields, EmptyNotesAndHintsTakeNoRoom) {
    std::unique_ptr<QWidget> empty(note(""));
    EXPECT_EQ(empty->maximumSize(), QSize(0, 0));
    EXPECT_TRUE(empty->isHidden());
    std::unique_ptr<QWidget> full(note("Kept on this machine."));
    EXPECT_GT(full->maximumHeight(), 0);
    // The text and the 12 px above it.
    EXPECT_GT(full->sizeHint().height(), 12);

    // For an empty hint both builders must leave the label out altogether, not just hide it, since
    // findChild also finds hidden children.
    for (const QString& text : {QString(), QString("Under the field")}) {
        std::unique_ptr<QWidget> block(fieldBlock({.label = "Name", .child = new QLineEdit, .hint = text}));
        std::unique_ptr<QWidget> labelledBlock(labelled({.label = "Name", .child = new QLineEdit, .hint = text}));
        EXPECT_EQ(block->findChild<QLabel*>("fieldHint") != nullptr, !text.isEmpty());
        EXPECT_EQ(labelledBlock->findChild<QLabel*>("fieldHint") != nullptr, !text.isEmpty());
    }
}

TEST(SecretField, TheButtonComesWithTheFirstCharacterAndShowingIsKeptOnlyByTheControl) {
    QStringList changes;
    auto field = std::make_unique<SecretField>(SecretFieldSpec{.hint = "Token", .onChanged = [&changes](const QString& t) {
                                                                   changes << t;
                                                               }});
    // isVisible() is true only when the parents are shown too, so the checks on the button mean
    // something only once the field itself is shown.
    field->show();
    auto* line = qobject_cast<QLineEdit*>(field->editor());
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(field->toggle()->isVisible());
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    QTest::keyClicks(line, "s");
    EXPECT_TRUE(field->toggle()->isVisible());
    EXPECT_EQ(field->toggle()->text(), "Show");
    EXPECT_EQ(changes, QStringList{"s"});
    QTest::mouseClick(field->toggle(), Qt::LeftButton);
    EXPECT_TRUE(field->shown());
    EXPECT_EQ(field->toggle()->text(), "Hide");
    EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
    // The dialog replacing the value keeps it shown; clearing it takes the button away.
    field->setText("other");
    EXPECT_TRUE(field->shown());
    field->setText("");
    EXPECT_FALSE(field->toggle()->isVisible());
    // The first field ends in the shown state and is destroyed; a new one with the same hint must
    // start masked, so the choice does not outlive the control.
    field.reset();
    SecretField again({.text = "kept", .hint = "Token"});
    EXPECT_FALSE(again.shown());
    EXPECT_EQ(again.toggle()->text(), "Show");
    // Interfaces belong to Qt's cache.
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(&again);
    ASSERT_NE(heard, nullptr);
    // The state is asked of the field as a whole, not of its inner editor, so assistive tools
    // learn from the outer control that it holds a password.
    EXPECT_TRUE(heard->state().passwordEdit);
}

// QPlainTextEdit has no echo mode like QLineEdit's, so masking is checked through `bullets()`: one
// per character up to 400, so 3 for "abc" and 400 for 1000 characters. It is empty both when the
// text is being shown and when there is no text.
TEST(SecretField, SeveralLinesHideUnderAtMostFourHundredBullets) {
    SecretField field({.text = QString(1000, 'k'), .hint = "Key", .multiline = true});
    field.resize(400, 200);
    field.show();
    EXPECT_NE(qobject_cast<QPlainTextEdit*>(field.editor()), nullptr);
    EXPECT_EQ(field.bullets(), QString(400, QChar(0x2022)));
    QTest::mouseClick(field.toggle(), Qt::LeftButton);
    EXPECT_TRUE(field.bullets().isEmpty());
    SecretField shortOne({.text = "abc", .multiline = true});
    shortOne.show();
    EXPECT_EQ(shortOne.bullets(), QString(3, QChar(0x2022)));
    SecretField empty({.multiline = true});
    empty.show();
    EXPECT_TRUE(empty.bullets().isEmpty());
}

struct DataCase {
    const char* name;
    QString text;
    std::optional<QByteArray> bytes;
};

class DataUrls : public ::testing::TestWithParam<DataCase> {};

// The comparison is between optionals, so nullopt, meaning the text could not be decoded, differs
// from an empty byte array.
TEST_P(DataUrls, DecodeGivesTheBytesOrNothing) { EXPECT_EQ(decodeDataUrl(GetParam().text), GetParam().bytes); }

// Both encodings are covered: without ";base64" the part after the comma is percent-decoded, so
// %2C becomes a comma and %20 a space. Text with no comma has no data part and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataUrls,
    ::testing::Values(DataCase{"webAddress", "https://example.com/a.png", std::nullopt},
                      DataCase{"plainText", "data:,Hello%2C%20World", QByteArray("Hello, World")},
                      DataCase{"base64", "data:text/plain;base64,SGVsbG8=", QByteArray("Hello")},
                      DataCase{"badBase64", "data:text/plain;base64,@@", std::nullopt},
                      DataCase{"noComma", "data:text/plain", std::nullopt}, DataCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs with the process's zone set to one an hour ahead of UTC, and puts the zone back.
struct ZoneAhead {
    // getenv gives null for an unset variable, from which no std::string may be built. The value
    // is copied because the later setenv may overwrite what the pointer refers to.
    std::string before = std::getenv("TZ") ? std::getenv("TZ") : "";
    ZoneAhead() {
        setenv("TZ", "Europe/Paris", 1);
        // The C library takes up a changed TZ for certain only after tzset, so both the change and
        // the return call it.
        tzset();
    }
    ~ZoneAhead() {
        setenv("TZ", before.c_str(), 1);
        tzset();
    }
};

// Both UTC dates fall in winter, when Paris is one hour ahead; a summer date would be two. 07:04Z
// becomes 08:04, and 23:30Z on the last of December moves into the next year. A time without "Z"
// is taken as local already and keeps its 07:04.
TEST(WhenSaid, LocalTimeInTheShortFormAndEmptyForWhatIsNoTime) {
    ZoneAhead zone;
    EXPECT_EQ(whenSaid("2024-03-05T07:04:00Z"), "2024-03-05 08:04");
    EXPECT_EQ(whenSaid("2024-12-31T23:30:00Z"), "2025-01-01 00:30");
    EXPECT_EQ(whenSaid("2024-03-05T07:04:00"), "2024-03-05 07:04");
    EXPECT_EQ(whenSaid(""), "");
    EXPECT_EQ(whenSaid("yesterday"), "");
}

}  // namespace fields_test
}  // namespace velka::app
