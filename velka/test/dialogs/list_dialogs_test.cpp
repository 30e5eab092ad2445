// The role, skill, category and column dialogs: what each starts with, every sentence by which
// a save is refused (the dialog staying open with what was typed), the ids a new item gets, and
// the list or record each closes with.
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/growing_text.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/skill_dialog.hpp"
#include "fields/fields.hpp"

#include "base/clock.hpp"

#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>

#include "dialog_window.hpp"

namespace velka::app {
namespace list_dialogs_test {

using testing::DialogWindow;
using testing::settled;

// Work comes first and is therefore the category a new role starts in; Personal is the second
// place where the same role name is free.
const std::vector<Category> kCategories = {{"work", "Work"}, {"personal", "Personal"}};
const std::vector<Column> kColumns = {{"todo", "Start", ColumnTone::backlog, std::nullopt},
                                      {"doing", "In progress", ColumnTone::progress, std::nullopt},
                                      {"done", "Done", ColumnTone::done, std::nullopt}};

// A role with an id, a name and a category is enough for the clash checks; the other fields keep
// their defaults.
Role role(std::string id, std::string name, std::string category) {
    return Role{.id = std::move(id), .name = std::move(name), .categoryId = std::move(category)};
}

// Replaces a field's text by key presses, as a person would, so the handlers for edited text run
// and a read-only field would refuse it. Everything is selected first, and the first key
// overwrites it. An empty text sends no keys, so Backspace deletes the selection instead.
void type(QLineEdit* field, const QString& text) {
    ASSERT_TRUE(field);
    field->selectAll();
    QTest::keyClicks(field, text);
    if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
}

// Finds an entry by its shown text. A text that is not there gives -1 and fails the test with the
// text as the message, instead of choosing nothing unnoticed.
void choose(Pick* pick, const QString& text) {
    ASSERT_TRUE(pick);
    const int index = pick->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    pick->choose(index);
}

// ---- role dialog ----

TEST(RoleDialog, ANewRoleStartsInTheFirstCategoryBetweenTheFirstAndLastColumns) {
    DialogWindow window;
    // No edited role is given and the chief flag is false, so this is the plain form: the defaults
    // come from the two lists, and the chief's hint is absent.
    auto answer = showRoleDialog(&window.widget, kCategories, kColumns, std::nullopt, false, {});
    EXPECT_EQ(window.title(), "New role");
    EXPECT_EQ(window.subtitle(), "What this kind of worker is, and where its work flows.");
    EXPECT_EQ(window.widget.focusWidget(), window.find<QLineEdit>("name"));
    EXPECT_EQ(window.find<QLineEdit>("name")->placeholderText(), "e.g. Product Designer");
    EXPECT_EQ(window.find<Pick>("category")->currentText(), "Work");
    EXPECT_EQ(window.find<Pick>("category")->count(), 2);
    EXPECT_EQ(window.find<Pick>("start")->currentText(), "Start");
    EXPECT_EQ(window.find<Pick>("done")->currentText(), "Done");
    EXPECT_EQ(window.find<QLabel>("chiefHint"), nullptr);
    EXPECT_TRUE(window.find<GrowingText>("brief")->placeholderText().endsWith(
        "write it to the bot: \"You check work that says it is finished, and you assume nothing.\""));
    // The spaces here, and the spaces and line break in the brief, check the trimming: the saved
    // role below has none of them at its ends.
    type(window.find<QLineEdit>("name"), "  Data Analyst ");
    type(window.find<QLineEdit>("description"), " Reads the numbers ");
    window.find<GrowingText>("brief")->setPlainText("  You read tables.\n");
    // Enter in the name does not save.
    QTest::keyClick(window.find<QLineEdit>("name"), Qt::Key_Return);
    // open() is the number of dialogs still open; 1 shows that Enter did not close this one.
    EXPECT_EQ(window.open(), 1);
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    EXPECT_EQ(*answer.result(), (Role{.id = "work-data-analyst",
                                      .name = "Data Analyst",
                                      .categoryId = "work",
                                      .description = "Reads the numbers",
                                      .brief = "You read tables.",
                                      .start = "todo",
                                      .done = "done"}));
}

TEST(RoleDialog, EachRefusalKeepsTheDialogOpenWithItsSentenceAndEveryNewIdIsFree) {
    // Two of these are set up for clashes of ids without clashes of names. "Dev-Ops" has the slug
    // that "Dev Ops" would get, and "Checker" holds the id "work-tester", so a new "Tester" finds
    // its name free and its id taken. Both new roles get the suffix "-2".
    const std::vector<Role> roles = {role("work-developer", "Developer", "work"), role("work-dev-ops", "Dev-Ops", "work"),
                                     role("work-tester", "Checker", "work")};
    // An empty `error` means the save must succeed, and then `id` is checked; otherwise `id` is
    // not used. In "Ärzte Team" the first letter is no plain a to z, so it is dropped with no
    // hyphen left in front: "rzte-team". "!!!" leaves nothing, and the slug falls back to "role".
    struct Case {
        const char* what;
        QString name;
        QString category;  // chosen; empty keeps the default
        std::vector<Category> categories;
        std::vector<Column> columns;
        std::string error;
        std::string id;
    } cases[] = {
        {"empty name", "", "", kCategories, kColumns, "Give it a name.", ""},
        {"blank name", "   ", "", kCategories, kColumns, "Give it a name.", ""},
        {"no category", "Analyst", "", {}, kColumns, "Choose a category for this role.", ""},
        {"taken in the category", "developer", "", kCategories, kColumns, "There is already a developer in that category.", ""},
        {"taken, as typed", "  DEVELOPER ", "", kCategories, kColumns, "There is already a DEVELOPER in that category.", ""},
        {"free in another category", "developer", "Personal", kCategories, kColumns, "", "personal-developer"},
        {"no columns in view", "Analyst", "", kCategories, {}, "Both columns are needed.", ""},
        {"punctuation only", "!!!", "", kCategories, kColumns, "", "work-role"},
        {"unicode lower case", "Ärzte Team", "", kCategories, kColumns, "", "work-rzte-team"},
        // Another role's id is never taken over: it would replace that role in the list.
        {"same slug as another role", "Dev Ops", "", kCategories, kColumns, "", "work-dev-ops-2"},
        {"id of a renamed role", "Tester", "", kCategories, kColumns, "", "work-tester-2"},
    };
    // Each case gets a fresh window, so no error or typed text carries over from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWindow window;
        // Categories and columns come from the case, since two of the refusals need one of those
        // lists to be empty.
        auto answer = showRoleDialog(&window.widget, c.categories, c.columns, std::nullopt, false, roles);
        type(window.find<QLineEdit>("name"), c.name);
        // The category is chosen after the name is typed, so the check at Save must use the
        // category as it stands then.
        if (!c.category.isEmpty()) choose(window.find<Pick>("category"), c.category);
        window.button("Save")->click();
        if (!c.error.empty()) {
            EXPECT_EQ(window.error().toStdString(), c.error);
            EXPECT_EQ(window.open(), 1);
            // The field holds what was typed, spaces included: trimming applies to the saved role
            // and to the sentence, not to the field.
            EXPECT_EQ(window.find<QLineEdit>("name")->text(), c.name);
            // The future must stay unfinished on a refusal, or the caller would take the dialog as
            // closed.
            EXPECT_FALSE(answer.isFinished());
            continue;
        }
        ASSERT_TRUE(settled(answer));
        ASSERT_TRUE(answer.result());
        EXPECT_EQ(answer.result()->id, c.id);
    }
}

// Whether a name is taken depends on the name and the category together, so a change to either can
// make the error out of date. The description and the columns have no part in it.
TEST(RoleDialog, TypingANameOrChoosingACategoryClearsTheErrorAndOtherChangesLeaveIt) {
    DialogWindow window;
    auto answer = showRoleDialog(&window.widget, kCategories, kColumns, std::nullopt, false, {});
    window.button("Save")->click();
    EXPECT_EQ(window.error(), "Give it a name.");
    QTest::keyClicks(window.find<QLineEdit>("description"), "x");
    choose(window.find<Pick>("start"), "In progress");
    EXPECT_EQ(window.error(), "Give it a name.");
    // The error goes although the name is still empty: choosing clears the line without checking
    // again. The Save that follows brings the same sentence back.
    choose(window.find<Pick>("category"), "Personal");
    EXPECT_EQ(window.error(), "");
    window.button("Save")->click();
    EXPECT_EQ(window.error(), "Give it a name.");
    QTest::keyClicks(window.find<QLineEdit>("name"), "Analyst");
    EXPECT_EQ(window.error(), "");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    EXPECT_EQ(answer.result()->id, "personal-analyst");
    // The column was chosen while the error was showing, and it is still there in the saved role.
    EXPECT_EQ(answer.result()->start, "doing");
    EXPECT_EQ(answer.result()->description, "x");
}

// Three things are kept on an edit: the id, the right to the role's own name, and a start column
// the form cannot show.
TEST(RoleDialog, AnEditedRoleKeepsItsIdItsOwnNameAndAStoredColumnOutOfView) {
    // "gone" is the id of no column in kColumns, as when a role points at a column outside the
    // current view.
    const Role edited{.id = "work-developer",
                      .name = "Developer",
                      .categoryId = "work",
                      .description = "Writes code",
                      .brief = "You write code.",
                      .start = "gone",
                      .done = "done"};
    // The other Developer is in Personal, so it does not clash with the edited one in Work.
    const std::vector<Role> roles = {edited, role("personal-developer", "Developer", "personal")};
    DialogWindow window;
    auto answer = showRoleDialog(&window.widget, kCategories, kColumns, edited, false, roles);
    EXPECT_EQ(window.title(), "Edit Developer");
    EXPECT_EQ(window.find<QLineEdit>("description")->text(), "Writes code");
    EXPECT_EQ(window.find<GrowingText>("brief")->toPlainText(), "You write code.");
    // A column that is not in view shows no choice and is kept.
    EXPECT_EQ(window.find<Pick>("start")->currentIndex(), -1);
    // The new name equals the old one but for case. The check has to leave out the edited role
    // itself, or a role could not be saved under its own name.
    type(window.find<QLineEdit>("name"), "DEVELOPER");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    // The name changes while the id stays "work-developer", and `start` is still "gone" even
    // though the field showed no choice. Saving an unrelated change must not move the role to
    // another column.
    EXPECT_EQ(*answer.result(), (Role{.id = "work-developer",
                                      .name = "DEVELOPER",
                                      .categoryId = "work",
                                      .description = "Writes code",
                                      .brief = "You write code.",
                                      .start = "gone",
                                      .done = "done"}));
}

TEST(RoleDialog, TheChiefOfStaffsRoleHasAFixedNameAndWorksInEveryCategory) {
    // The stored category is empty here on purpose; the save below turns it into "all".
    const Role chief{.id = "chief-of-staff", .name = "Chief of Staff", .categoryId = "", .start = "todo", .done = "done"};
    DialogWindow window;
    auto answer = showRoleDialog(&window.widget, kCategories, kColumns, chief, true, {chief});
    auto* name = window.find<QLineEdit>("name");
    EXPECT_TRUE(name->isReadOnly());
    // Key presses are used because a read-only field ignores them, while setText() would change it
    // all the same.
    QTest::keyClicks(name, "Boss");
    EXPECT_EQ(name->text(), "Chief of Staff");
    auto* category = window.find<Pick>("category");
    EXPECT_FALSE(category->isEnabled());
    // The two real categories are not offered: "All" is the one entry, and the field is disabled.
    EXPECT_EQ(category->count(), 1);
    EXPECT_EQ(category->currentText(), "All");
    ASSERT_TRUE(window.find<QLabel>("chiefHint"));
    EXPECT_EQ(window.find<QLabel>("chiefHint")->text(),
              "The chief of staff works every category, and his name is fixed; the rest can change.");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    // The category is written as "all" whatever was stored, while the id and name come back
    // unchanged.
    EXPECT_EQ(answer.result()->categoryId, "all");
    EXPECT_EQ(answer.result()->id, "chief-of-staff");
    EXPECT_EQ(answer.result()->name, "Chief of Staff");
}

TEST(RoleDialog, ClosingAnswersNothing) {
    DialogWindow window;
    auto answer = showRoleDialog(&window.widget, kCategories, kColumns, std::nullopt, false, {});
    // A name is typed first, so the form could have been saved; closing must still drop it.
    QTest::keyClicks(window.find<QLineEdit>("name"), "Analyst");
    window.button("Close")->click();
    ASSERT_TRUE(settled(answer));
    // The future finishes with no value. That is how a caller tells a closed dialog from a saved
    // one, since both finish it.
    EXPECT_EQ(answer.result(), std::nullopt);
}

// roleSlug and checkRole are called here without a window, so the rules can be tested apart from
// the form.
TEST(RoleRules, TheSlugOfANameAndTheCheckOutsideTheDialogAgree) {
    // Letters are lowered, and each run of other characters becomes one hyphen, with none at the
    // ends. "Zoë's  bot!" splits at ë, at the apostrophe and at the two spaces: "zo", "s", "bot".
    // With nothing left the slug is "role", so an id does not end in a bare hyphen.
    struct Case {
        std::string name;
        std::string slug;
    } cases[] = {{"Data Analyst", "data-analyst"}, {"!!!", "role"}, {"", "role"}, {"--QA--", "qa"},
                 {"Zoë's  bot!", "zo-s-bot"},       {"R2 D2", "r2-d2"}};
    for (const auto& c : cases) EXPECT_EQ(roleSlug(c.name), c.slug) << c.name;
    // The second role holds the id that the first suffix would give, so the search has to go on
    // past "-2".
    const std::vector<Role> roles = {role("work-a", "A", "work"), role("work-a-2", "A2", "work")};
    // "a!" is not the name "A", so it is accepted, but its slug is "a": "work-a" is taken,
    // "work-a-2" is taken, and "work-a-3" is free.
    EXPECT_EQ(checkRole({.name = "a!", .categoryId = "work", .start = "s", .done = "d"}, std::nullopt, false, roles).role->id,
              "work-a-3");
    // The category is part of the id, so the same slug in Personal needs no suffix.
    EXPECT_EQ(checkRole({.name = "a", .categoryId = "personal", .start = "s", .done = "d"}, std::nullopt, false, roles).role->id,
              "personal-a");
    // With the chief flag set, an empty category is no error, and the check gets as far as the
    // columns. One missing column, here `done`, is enough to refuse.
    EXPECT_EQ(checkRole({.name = "x", .categoryId = "", .start = "s", .done = ""}, std::nullopt, true, roles).error,
              "Both columns are needed.");
}

// ---- skill dialog ----

Skill skill(std::string id, std::string name, std::string body = "Do it.") {
    // `when` and the description are left empty; the body has a default because a skill without
    // one is refused.
    return Skill{.id = std::move(id), .name = std::move(name), .body = std::move(body)};
}

TEST(SkillDialog, EachRefusalHasItsSentenceAndFocusAndEveryNewSkillComesLastWithAFreeId) {
    // The first two ids of the series are in use, the second by a skill with quite another name,
    // so the next free one is "write-requirements-3".
    const std::vector<Skill> skills = {skill("write-requirements", "write requirements"),
                                       skill("write-requirements-2", "Requirements, written")};
    struct Case {
        const char* what;
        QString name;
        QString body;
        std::string error;
        bool nameFocused;
        std::string id;
    } cases[] = {
        {"empty name", "", "Do it.", "Give the skill a name.", true, ""},
        {"blank name", "  ", "Do it.", "Give the skill a name.", true, ""},
        {"blank body", "Review", "   \n  ", "A skill with no instructions has nothing to tell a bot.", false, ""},
        {"taken name", "Write Requirements", "Do it.", "There is already a skill with that name.", true, ""},
        {"free id after two", "Write requirements!", "Do it.", "", false, "write-requirements-3"},
        {"nothing to slug", "???", "Do it.", "", false, "item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWindow window;
        auto answer = showSkillDialog(&window.widget, std::nullopt, skills);
        EXPECT_EQ(window.title(), "New skill");
        type(window.find<QLineEdit>("name"), c.name);
        window.find<GrowingText>("body")->setPlainText(c.body);
        // The focus is moved off the name first. It starts there in a new form, so without this
        // step the check below could pass though the refusal had not moved it.
        window.find<GrowingText>("body")->setFocus();
        window.button("Save")->click();
        if (!c.error.empty()) {
            EXPECT_EQ(window.error().toStdString(), c.error);
            EXPECT_EQ(window.open(), 1);
            // Both sides are truth values, so one line covers both outcomes: the name has the
            // focus when the name is at fault, and does not when the body is blank.
            EXPECT_EQ(window.widget.focusWidget() == window.find<QLineEdit>("name"), c.nameFocused);
            // The body is compared as typed, so "   \n  " must come back with its spaces and line
            // break.
            EXPECT_EQ(window.find<GrowingText>("body")->toPlainText(), c.body);
            continue;
        }
        ASSERT_TRUE(settled(answer));
        ASSERT_TRUE(answer.result());
        const std::vector<Skill> list = *answer.result();
        // The dialog closes with the whole list and not with the new skill alone: the two old ones
        // in their places, untouched, and the new one third.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0], skills[0]);
        EXPECT_EQ(list[1], skills[1]);
        EXPECT_EQ(list[2].id, c.id);
        EXPECT_EQ(list[2].name, trimmedText(c.name).toStdString());
    }
}

// The splitting is tested first by itself and then through the form with the same first text, so a
// failure shows whether the rule or the dialog is wrong.
TEST(SkillDialog, TheWhenWordsAreSplitAtCommasTrimmedAndEmptiesDropped) {
    // Case, order and repeats are kept: "b,a,b" stays three words. Spaces inside a phrase stay
    // too, so "file a task" is one entry. " , ,, " has just empty pieces and gives an empty list.
    struct Case {
        std::string typed;
        std::vector<std::string> words;
    } cases[] = {{" file a task , ,Requirements,acceptance ", {"file a task", "Requirements", "acceptance"}},
                 {"", {}},
                 {" , ,, ", {}},
                 {"b,a,b", {"b", "a", "b"}},
                 {"one", {"one"}}};
    for (const auto& c : cases) EXPECT_EQ(whenWords(c.typed), c.words) << c.typed;

    DialogWindow window;
    auto answer = showSkillDialog(&window.widget, std::nullopt, {});
    EXPECT_EQ(window.find<QLineEdit>("when")->placeholderText(), "file a task, requirements, acceptance");
    QTest::keyClicks(window.find<QLineEdit>("name"), "Write requirements");
    QTest::keyClicks(window.find<QLineEdit>("description"), "  The shape.  ");
    QTest::keyClicks(window.find<QLineEdit>("when"), " file a task , ,Requirements,acceptance ");
    // The line break and spaces at the ends go on saving, and the body becomes "Write the four
    // headings."
    window.find<GrowingText>("body")->setPlainText("\n  Write the four headings.\n");
    // Enter in a field does not save.
    QTest::keyClick(window.find<QLineEdit>("when"), Qt::Key_Return);
    // Enter is tried in the name as well, with the form complete and ready to save, so the dialog
    // staying open is not due to a refusal.
    QTest::keyClick(window.find<QLineEdit>("name"), Qt::Key_Return);
    EXPECT_EQ(window.open(), 1);
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    ASSERT_EQ(answer.result()->size(), 1u);
    EXPECT_EQ(answer.result()->front(), (Skill{.id = "write-requirements",
                                               .name = "Write requirements",
                                               .description = "The shape.",
                                               .when = {"file a task", "Requirements", "acceptance"},
                                               .body = "Write the four headings."}));
}

TEST(SkillDialog, AnEditedSkillKeepsItsIdAndPlaceAndItsOwnNameDoesNotCount) {
    const Skill edited{.id = "write-requirements",
                       .name = "write requirements",
                       .description = "Shape",
                       .when = {"file a task", "acceptance"},
                       .body = "Old."};
    // The edited skill comes first in the list, so a save that moved it to the end would show.
    const std::vector<Skill> skills = {edited, skill("review", "Review")};
    DialogWindow window;
    auto answer = showSkillDialog(&window.widget, edited, skills);
    EXPECT_EQ(window.title(), "Edit write requirements");
    // The stored words are joined with a comma and a space for editing, which whenWords() splits
    // and trims back into the same list.
    EXPECT_EQ(window.find<QLineEdit>("when")->text(), "file a task, acceptance");
    EXPECT_EQ(window.find<GrowingText>("body")->toPlainText(), "Old.");
    // The error line stays while the when words are typed, and goes with the name.
    type(window.find<QLineEdit>("name"), "review");
    window.button("Save")->click();
    EXPECT_EQ(window.error(), "There is already a skill with that name.");
    // These keys are added at the end of the text instead of replacing it, giving "file a task,
    // acceptance, x" and so three words in the saved skill.
    QTest::keyClicks(window.find<QLineEdit>("when"), ", x");
    EXPECT_EQ(window.error(), "There is already a skill with that name.");
    // The skill's own name in another case does not count as taken.
    type(window.find<QLineEdit>("name"), "Write Requirements");
    EXPECT_EQ(window.error(), "");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    const std::vector<Skill> list = *answer.result();
    ASSERT_EQ(list.size(), 2u);
    // The renamed skill keeps its old id and its first place, and the description and body that
    // were not touched.
    EXPECT_EQ(list[0], (Skill{.id = "write-requirements",
                              .name = "Write Requirements",
                              .description = "Shape",
                              .when = {"file a task", "acceptance", "x"},
                              .body = "Old."}));
    EXPECT_EQ(list[1], skills[1]);
}

// ---- category and column dialogs ----

TEST(CategoryDialog, NewIdsAreSlugsFreeAmongTheListedOnesAndNeverAll) {
    // The list grows from case to case: each new category is made against the ones before it, so
    // the order of the cases matters.
    std::vector<Category> categories = kCategories;
    // "Kids' Stuff" and "Kids Stuff" are different names with one slug, so the second becomes
    // "kids-stuff-2". "All" gets "all-2" although no listed category has the id "all": that id
    // stands for every category in a role.
    struct Case {
        QString name;
        std::string id;
    } cases[] = {{"Kids' Stuff", "kids-stuff"}, {"Kids Stuff", "kids-stuff-2"}, {"All", "all-2"}, {"  Home  ", "home"}};
    for (const auto& c : cases) {
        DialogWindow window;
        auto answer = showCategoryDialog(&window.widget, categories, std::nullopt, {});
        EXPECT_EQ(window.title(), "New category");
        EXPECT_EQ(window.subtitle(), "What it is called. Drag it in the list to move it.");
        EXPECT_EQ(window.find<QLineEdit>("name")->placeholderText(), "e.g. Personal");
        // The hint tells what an existing category holds, so a new one has none, and an empty
        // function may be passed.
        EXPECT_EQ(window.find<QLabel>("fieldHint"), nullptr);
        EXPECT_EQ(window.widget.focusWidget(), window.find<QLineEdit>("name"));
        QTest::keyClicks(window.find<QLineEdit>("name"), c.name);
        // Enter saves.
        QTest::keyClick(window.find<QLineEdit>("name"), Qt::Key_Return);
        ASSERT_TRUE(settled(answer));
        ASSERT_TRUE(answer.result());
        std::vector<Category> expected = categories;
        // The id comes from the case, the name is the trimmed text, and the new entry is last.
        expected.push_back({c.id, trimmedText(c.name).toStdString()});
        EXPECT_EQ(*answer.result(), expected) << c.name.toStdString();
        // The answer becomes the next case's list, which is how "Kids Stuff" meets the id of
        // "Kids' Stuff".
        categories = *answer.result();
    }
}

// Names must be unique without regard to case, but an edited category is not compared with itself:
// "work" is refused for a new category and accepted for Work.
TEST(CategoryDialog, RefusalsAndRenamesKeepTheListInOrder) {
    struct Case {
        const char* what;
        std::optional<Category> editing;
        QString name;
        std::string error;
    } cases[] = {
        {"blank", std::nullopt, "   ", "Give the category a name."},
        {"taken", std::nullopt, "WORK", "There is already a category with that name."},
        {"other's name", Category{"work", "Work"}, "personal", "There is already a category with that name."},
        {"own name", Category{"work", "Work"}, "work", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DialogWindow window;
        // The function answers "?" for any id but "work", so the hint also shows that the dialog
        // asks about the category being edited.
        auto answer = showCategoryDialog(&window.widget, kCategories, c.editing,
                                         [](const std::string& id) { return id == "work" ? "2 roles and 5 tasks" : "?"; });
        if (c.editing) {
            EXPECT_EQ(window.title(), "Edit Work");
            EXPECT_EQ(window.find<QLabel>("fieldHint")->text(), "2 roles and 5 tasks");
        }
        type(window.find<QLineEdit>("name"), c.name);
        window.button("Save")->click();
        if (!c.error.empty()) {
            EXPECT_EQ(window.error().toStdString(), c.error);
            EXPECT_EQ(window.find<QLineEdit>("name")->text(), c.name);
            // One more key in the name is enough to clear the error, whether or not the name is
            // now acceptable.
            QTest::keyClicks(window.find<QLineEdit>("name"), "x");
            EXPECT_EQ(window.error(), "");
            continue;
        }
        ASSERT_TRUE(settled(answer));
        ASSERT_TRUE(answer.result());
        // The renamed category stays first and keeps the id "work", which roles refer to as their
        // category; just the shown name changes.
        EXPECT_EQ(*answer.result(), (std::vector<Category>{{"work", "work"}, {"personal", "Personal"}}));
    }
}

TEST(ColumnDialog, ANewColumnIsTimedInProgressOfNoCategoryAndComesLast) {
    // A clock that stands still makes the id predictable, as a column's id comes from the time and
    // not from its name.
    ManualClock clock(*parseIso("2026-03-04T05:06:07.891Z"));
    DialogWindow window;
    auto answer = showColumnDialog(&window.widget, kColumns, std::nullopt, {}, clock);
    EXPECT_EQ(window.title(), "New column");
    EXPECT_EQ(window.find<QLineEdit>("name")->placeholderText(), "e.g. In progress");
    EXPECT_EQ(window.find<QLabel>("fieldHint"), nullptr);
    QTest::keyClicks(window.find<QLineEdit>("name"), " Blocked ");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    std::vector<Column> expected = kColumns;
    // 2026-03-04T05:06:07.891Z is 1772600767891 milliseconds after the start of 1970, which gives
    // the id. The name is trimmed, the tone is progress, and no category is set.
    expected.push_back({"column-1772600767891", "Blocked", ColumnTone::progress, std::nullopt});
    EXPECT_EQ(*answer.result(), expected);

    // On the machine's clock: "column-" and thirteen digits.
    DialogWindow again;
    // The clock argument is left out here, so its default is used and the exact number cannot be
    // known.
    auto timed = showColumnDialog(&again.widget, kColumns, std::nullopt, {});
    QTest::keyClicks(again.find<QLineEdit>("name"), "Blocked");
    QTest::keyClick(again.find<QLineEdit>("name"), Qt::Key_Return);
    ASSERT_TRUE(settled(timed));
    ASSERT_TRUE(timed.result());
    // The pattern checks the form of the id alone. Thirteen digits is the length of a present-day
    // time in milliseconds; seconds would give ten.
    EXPECT_TRUE(QRegularExpression("^column-\\d{13}$").match(QString::fromStdString(timed.result()->back().id)).hasMatch());
}

TEST(ColumnDialog, AnEditedColumnSaysWhatItHoldsAndKeepsItsToneAndCategory) {
    // Both columns belong to the category "work" and have tones other than a new column's
    // progress, so a save that reset either value would show.
    const std::vector<Column> board = {{"todo", "Start", ColumnTone::backlog, "work"},
                                       {"review", "Test", ColumnTone::review, "work"}};
    // A count above zero and a count of zero have separate sentences, and both are checked in
    // full.
    struct Case {
        std::int64_t tasks;
        QString hint;
    } hints[] = {{3, "3 task(s) are in this column. Deleting it from the list moves them to the first column rather than "
                     "taking them with it."},
                 {0, "Nothing is in this column."}};
    for (const auto& c : hints) {
        DialogWindow window;
        // Any id but "review" would give 99, so a hint with the wrong number means the dialog
        // asked about the wrong column.
        auto answer = showColumnDialog(&window.widget, board, board[1], [&c](const std::string& id) {
            return id == "review" ? c.tasks : 99;
        });
        EXPECT_EQ(window.title(), "Edit Test");
        EXPECT_EQ(window.find<QLabel>("fieldHint")->text(), c.hint);
        // Dismissing through the layer must finish the future with no value, as the Close button
        // does in the role dialog.
        window.layer().dismissTop();
        ASSERT_TRUE(settled(answer));
        EXPECT_EQ(answer.result(), std::nullopt);
    }
    // " start " meets "Start" after trimming and without regard to case. The empty name is reached
    // by deleting the text "Test" that the form opened with.
    struct Refusal {
        QString name;
        std::string error;
    } refusals[] = {{"", "Give the column a name."}, {" start ", "There is already a column with that name."}};
    for (const auto& c : refusals) {
        DialogWindow window;
        // Editing without a count function is allowed: the form still opens and checks the name.
        auto answer = showColumnDialog(&window.widget, board, board[1], {});
        type(window.find<QLineEdit>("name"), c.name);
        // Enter tries to save from this one-field form, so a refusal by key must behave as one by
        // the button.
        QTest::keyClick(window.find<QLineEdit>("name"), Qt::Key_Return);
        EXPECT_EQ(window.error().toStdString(), c.error);
        EXPECT_EQ(window.open(), 1);
    }
    DialogWindow window;
    auto answer = showColumnDialog(&window.widget, board, board[1], {});
    type(window.find<QLineEdit>("name"), "Checking");
    window.button("Save")->click();
    ASSERT_TRUE(settled(answer));
    ASSERT_TRUE(answer.result());
    // The column is replaced in its place with its id, tone and category kept, and its neighbour
    // is unchanged.
    EXPECT_EQ(*answer.result(), (std::vector<Column>{board[0], {"review", "Checking", ColumnTone::review, "work"}}));
}

// ---- the forms' height ----

TEST(ListDialogs, EachFormTakesTheHeightItsFieldsNeedWithNeitherGapsNorACut) {
    using Opening = std::function<QFuture<void>(QWidget*)>;
    // The functions in the table below hold these by reference, so they must live until the last
    // dialog is closed.
    const std::vector<Role> roles = {role("work-developer", "Developer", "work")};
    // Two words and a two-line body put text into the fields, so the height is also checked on a
    // form that is not empty.
    const Skill written{.id = "s", .name = "S", .when = {"a", "b"}, .body = "One.\nTwo."};
    // The dialogs answer with different types, so each result is dropped through then() to fit
    // them all into one table as QFuture<void>. "chief" uses an ordinary role with the chief flag
    // set, which is what brings up the longer form with the hint.
    const std::vector<std::pair<const char*, Opening>> openings = {
        {"role", [&](QWidget* at) { return showRoleDialog(at, kCategories, kColumns, std::nullopt, false, roles).then([](auto) {}); }},
        {"chief", [&](QWidget* at) { return showRoleDialog(at, kCategories, kColumns, roles[0], true, roles).then([](auto) {}); }},
        {"skill", [&](QWidget* at) { return showSkillDialog(at, written, {written}).then([](auto) {}); }},
        {"category", [&](QWidget* at) {
             return showCategoryDialog(at, kCategories, kCategories[0], [](const std::string&) { return "1 role"; }).then([](auto) {});
         }},
        {"column", [&](QWidget* at) {
             return showColumnDialog(at, kColumns, kColumns[1], [](const std::string&) { return 2; }).then([](auto) {});
         }},
    };
    for (const auto& [what, open] : openings) {
        SCOPED_TRACE(what);
        // A large window leaves room for the whole form, so a cut would come from the dialog's own
        // sizing and not from lack of space.
        DialogWindow window({1000, 900});
        auto answer = open(&window.widget);
        auto* scroll = window.find<QScrollArea>("dialogBody");
        ASSERT_TRUE(scroll);
        QWidget* body = scroll->widget();
        // The layout settles over several events, so the sizes are waited for. The equality rules
        // out both a gap and a squeezed body, and the second part requires the scroll area to show
        // all of it. On a timeout the three heights are printed.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return body->height() == body->layout()->totalHeightForWidth(body->width()) && scroll->height() >= body->height();
        }, 5000)) << body->height() << " for " << body->layout()->totalHeightForWidth(body->width()) << " in " << scroll->height();
        // Nothing to scroll to: the whole form shows.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        // Each dialog is dismissed and its future awaited before the window goes, so none is left
        // open when the next one starts.
        window.layer().dismissTop();
        ASSERT_TRUE(settled(answer));
    }
}

}  // namespace list_dialogs_test
}  // namespace velka::app
