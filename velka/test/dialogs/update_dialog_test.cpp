// The settings dialog with stand-in actions: the section it starts on, which read it keeps,
// the rows it shows (fixed ones last and muted, headings, the add row, "Nothing here yet."),
// the keys, deleting, dragging and its height.
#include "dialogs/update_dialog.hpp"

#include "fields/fields.hpp"

#include "dialog_window.hpp"
#include "drawn_sizes.hpp"
#include "qt_waiting.hpp"
#include "update_view.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace update_dialog_test {

using namespace velka;
using namespace velka::app;
using velka::testing::DialogWindow;
using velka::testing::UpdateView;
using velka::testing::kDeadlineMs;

using Rows = std::vector<UpdateItem>;

// No note is set here, which is what sets these rows apart from those of fixedRow().
UpdateItem row(std::string id, std::string title, std::optional<std::string> group = std::nullopt) {
    return {.id = std::move(id), .title = std::move(title), .detail = "detail", .group = std::move(group)};
}

// Carries a note in place of a detail. The dialog names its cell "fixed-" and the id, where other
// cells begin with "row-".
UpdateItem fixedRow(std::string id, std::string title) {
    return {.id = std::move(id), .title = std::move(title), .note = "Written for this board, so there is no settings form."};
}

// The dialog's actions as stand-ins: rows per section (a pending read where the test holds
// one back), and every call noted.
struct Harness {
    // The actions made by inputs() capture this harness by address, so it must stay where it is
    // for as long as the dialog may call them.
    explicit Harness(QSize size = {1000, 700}) : window(size) {}

    // Declared before the view, which is made from it: members are built in the order they are
    // declared.
    DialogWindow window;
    std::map<UpdateKind, Rows> rows;
    // While a section has an entry here, its reads get this promise's future and wait for the test
    // to finish it. Erasing the entry sends later reads back to the rows above.
    std::map<UpdateKind, std::shared_ptr<QPromise<Rows>>> heldBack;
    std::vector<std::string> calls;
    std::vector<std::string> saved;
    std::optional<std::string> savedKind;
    bool storeFails = false;
    bool deleteGives = true;
    // Counts reads as they are asked for, so a read held back is counted before it has an answer.
    int reads = 0;
    // Tells the dialog that a change touched these sections.
    std::function<void(std::vector<UpdateKind>)> sectionsChanged;
    // A change that touches every section.
    void boardChanged() { sectionsChanged(allUpdateKinds()); }
    int formsMade = 0;

    UpdateDialogInputs inputs(std::optional<UpdateKind> startOn = std::nullopt) {
        return {
            .startOn = startOn,
            .meForm = [this](QWidget* parent) -> QWidget* {
                // Counted so a test can tell that the form was made once. The label is given its
                // parent, which deletes it.
                ++formsMade;
                auto* form = new QLabel(QStringLiteral("the person's form"), parent);
                form->setObjectName(QStringLiteral("meFormStandIn"));
                return form;
            },
            .list = [this](UpdateKind kind) {
                ++reads;
                if (auto held = heldBack.find(kind); held != heldBack.end()) return held->second->future();
                // A section the test never filled gets an empty entry here and reads as an empty
                // list, not as a failure.
                return QtFuture::makeReadyFuture(rows[kind]);
            },
            .open = [this](UpdateKind kind, std::string id) {
                calls.push_back("open " + std::string(nameOf(kind)) + " " + id);
                return QtFuture::makeReadyFuture();
            },
            .add = [this](UpdateKind kind) {
                calls.push_back("add " + std::string(nameOf(kind)));
                return QtFuture::makeReadyFuture();
            },
            .remove = [this](UpdateKind kind, std::string id, std::string title) {
                calls.push_back("delete " + std::string(nameOf(kind)) + " " + id + " " + title);
                // The harness's own rows are left as they were, so a row that disappears after a
                // delete was dropped by the dialog and not by a new read.
                return QtFuture::makeReadyFuture(deleteGives);
            },
            .reorder = [this](UpdateKind kind, std::vector<std::string> ids) {
                // The ids are written in the order handed over, as in "reorder board work/b work/a
                // work/c", so one string comparison checks the section and the full order.
                std::string line = "reorder " + std::string(nameOf(kind));
                for (const auto& id : ids) line += " " + id;
                calls.push_back(line);
            },
            .savedKind = [this]() -> std::optional<std::string> {
                // Stands for a store that cannot be read; the dialog must still open, on the given
                // section or on "me".
                if (storeFails) throw std::runtime_error("The preferences cannot be read.");
                return savedKind;
            },
            .saveKind = [this](std::string name) { saved.push_back(std::move(name)); },
            .boardChanges = [this](QObject*, std::function<void(std::vector<UpdateKind>)> changed) {
                // The dialog's callback is kept so the test can announce changes itself. It is
                // empty until the dialog has been opened, and calling it before then would throw.
                // No subscriptions are returned, as there is nothing to end.
                sectionsChanged = std::move(changed);
                return std::vector<Subscription>();
            },
        };
    }

    QFuture<void> open(std::optional<UpdateKind> startOn = std::nullopt) { return showUpdateDialog(&window.widget, inputs(startOn)); }

    UpdateView view{window};
};

TEST(UpdateDialog, StartsOnTheGivenSectionElseTheOneLastShownElseMe) {
    struct Case {
        std::optional<UpdateKind> startOn;
        std::optional<std::string> saved;
        bool storeFails;
        std::string shown;
    };
    // The saved name must match exactly: "Roles" and "nonsense" both fall back to "me", while
    // "roles" is taken. A given section wins over the saved one and does not depend on the store,
    // as the last row shows.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, "me"},
        {std::nullopt, "Roles", false, "me"},
        {std::nullopt, "nonsense", false, "me"},
        {std::nullopt, "roles", false, "roles"},
        {std::nullopt, "roles", true, "me"},
        {UpdateKind::skills, "roles", false, "skills"},
        {UpdateKind::skills, std::nullopt, true, "skills"},
    };
    for (const auto& each : cases) {
        // A new harness for each case, so the saved names and the counts start from nothing.
        Harness harness;
        harness.savedKind = each.saved;
        harness.storeFails = each.storeFails;
        harness.open(each.startOn);
        EXPECT_EQ(harness.view.shownChip(), each.shown) << each.saved.value_or("none");
        // The section shown is kept for the next opening, without waiting.
        EXPECT_TRUE(QTest::qWaitFor([&] { return harness.saved == std::vector<std::string>{each.shown}; }, kDeadlineMs));
        // "Me" is a form and not a list, so it is made once and no section is read for it.
        if (each.shown == "me") {
            EXPECT_EQ(harness.formsMade, 1);
            EXPECT_TRUE(harness.window.find<QWidget>(QStringLiteral("meFormStandIn"))->isVisibleTo(harness.window.card()));
            EXPECT_EQ(harness.reads, 0);
        }
    }
}

TEST(UpdateDialog, OnlyTheNewestReadOfTheSectionShownIsApplied) {
    Harness harness;
    auto bots = std::make_shared<QPromise<Rows>>();
    // Started but without a result, the promise leaves the read of the bots pending until the test
    // finishes it.
    bots->start();
    harness.heldBack[UpdateKind::bots] = bots;
    harness.rows[UpdateKind::tasks] = {row("t1", "TASK-101 Bake")};
    harness.open(UpdateKind::categories);
    harness.view.click(UpdateKind::bots);
    // The read has no answer yet, so the hint stands in for the rows of the section just chosen.
    EXPECT_EQ(harness.view.hint(), "Reading…");
    harness.view.click(UpdateKind::tasks);
    ASSERT_TRUE(harness.view.shows({"row-t1"}));
    // The bots arrive late and are dropped.
    bots->addResult(Rows{row("scout", "Scout")});
    bots->finish();
    // Gives a continuation that was queued by the finished read its chance to run; without this
    // the check below could pass before the late rows had been handled at all.
    QCoreApplication::processEvents();
    EXPECT_TRUE(harness.view.shows({"row-t1"}));
    EXPECT_EQ(harness.view.shownChip(), "tasks");

    // A board change reads the section again, except on "Me".
    harness.rows[UpdateKind::tasks] = {row("t1", "TASK-101 Bake"), row("t2", "TASK-102 Sweep")};
    // Counts are compared with a value taken just before the change, so the reads made while
    // switching sections do not matter.
    const int before = harness.reads;
    harness.boardChanged();
    EXPECT_TRUE(harness.view.shows({"row-t1", "row-t2"}));
    EXPECT_EQ(harness.reads, before + 1);
    harness.view.click(UpdateKind::me);
    const int onMe = harness.reads;
    harness.boardChanged();
    // The count stays as it was, because "Me" has no list that a board change could make stale.
    EXPECT_EQ(harness.reads, onMe);
}

TEST(UpdateDialog, AChangeReadsAgainOnlyTheSectionItTouchesAndNeverDropsTheReadUnderWay) {
    Harness harness;
    harness.rows[UpdateKind::machines] = {row("__this-board", "Account"), row("attic", "Attic")};
    harness.open(UpdateKind::machines);
    ASSERT_TRUE(harness.view.shows({"row-__this-board", "row-attic"}));
    const int first = harness.reads;

    // A change of what other sections show reads nothing.
    harness.sectionsChanged({UpdateKind::tasks, UpdateKind::board});
    // A change that names no section must not be taken as one that touches them all.
    harness.sectionsChanged({});
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.reads, first);

    // A change of this section reads it again, keeping its rows on screen meanwhile.
    auto held = std::make_shared<QPromise<Rows>>();
    held->start();
    harness.heldBack[UpdateKind::machines] = held;
    harness.sectionsChanged({UpdateKind::machines});
    // Checked without waiting: the read is asked for within the call that announces the change.
    EXPECT_EQ(harness.reads, first + 1);
    // Unlike choosing another section, reading the same one again shows no hint and leaves the old
    // rows up.
    EXPECT_NE(harness.view.hint(), "Reading…");
    EXPECT_EQ(harness.view.cells(), (std::vector<std::string>{"row-__this-board", "row-attic"}));

    // More changes while it reads drop nothing and ask nothing yet: one more read follows.
    for (int i = 0; i < 50; ++i) harness.sectionsChanged({UpdateKind::machines});
    // All fifty changes fall while the first read is held, so they are remembered together and the
    // count does not move.
    EXPECT_EQ(harness.reads, first + 1);
    // Erased before the held read finishes, so that the read which follows is answered from the
    // rows and not by the same promise.
    harness.heldBack.erase(UpdateKind::machines);
    harness.rows[UpdateKind::machines] = {row("__this-board", "Account")};
    // The held answer has three rows and the following one has a single row, so the final list
    // tells which of the two was applied last.
    held->addResult(Rows{row("__this-board", "Account"), row("attic", "Attic"), row("phone", "Phone")});
    held->finish();
    ASSERT_TRUE(harness.view.shows({"row-__this-board"}));
    // One read for the first change and one for the fifty that came during it. The second check,
    // after the events have run, shows that no third one was queued.
    EXPECT_EQ(harness.reads, first + 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.reads, first + 2);
}

TEST(UpdateDialog, FixedRowsStandLastGreyAndWithoutButtonsAndKeysSkipThem) {
    Harness harness;
    // The fixed row is given first on purpose: the dialog has to move it behind the other two by
    // itself.
    harness.rows[UpdateKind::plugins] = {fixedRow("notes", "notes"), row("box", "Box"), row("cal", "Calendar")};
    harness.open(UpdateKind::plugins);
    ASSERT_TRUE(harness.view.shows({"row-box", "row-cal", "fixed-notes"}));
    EXPECT_EQ(harness.view.addRow(), "+ Add a plugin");
    auto* fixed = harness.view.cell("fixed-notes");
    EXPECT_TRUE(fixed->findChildren<QToolButton*>().empty());
    EXPECT_EQ(fixed->findChild<QLabel*>("rowSubtitle")->text(), "Written for this board, so there is no settings form.");
    fixed->findChild<ListRow*>()->tap();
    // Every plug-in row has its tile.
    EXPECT_TRUE(harness.view.cell("row-box")->findChild<IconTile*>());
    // The selection starts on the first row that can be opened, and the tap on the fixed row has
    // not moved it.
    EXPECT_EQ(harness.view.selected(), "row-box");
    // Down wraps over the fixed row to the first; Up from the first goes to the last.
    EXPECT_TRUE(harness.view.key(Qt::Key_Down));
    EXPECT_EQ(harness.view.selected(), "row-cal");
    EXPECT_TRUE(harness.view.key(Qt::Key_Down));
    EXPECT_EQ(harness.view.selected(), "row-box");
    EXPECT_TRUE(harness.view.key(Qt::Key_Up));
    EXPECT_EQ(harness.view.selected(), "row-cal");
    // Alt+Down outside the sortable sections moves the selection like Down.
    EXPECT_TRUE(harness.view.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(harness.view.selected(), "row-box");
    // The keypad's Enter is not the list's; the main one opens the row.
    EXPECT_FALSE(harness.view.key(Qt::Key_Enter, Qt::KeypadModifier));
    // Nothing was opened so far, which covers the keypad's Enter as well as the earlier tap on the
    // fixed row.
    EXPECT_TRUE(harness.calls.empty());
    EXPECT_TRUE(harness.view.key(Qt::Key_Return));
    EXPECT_EQ(harness.calls, std::vector<std::string>{"open plugins box"});
    // A key the list has no use for is reported as not taken.
    EXPECT_FALSE(harness.view.key(Qt::Key_A));
}

TEST(UpdateDialog, DeletingDropsTheRowOnlyWhenItIsGoneAndKeepsTheSelectionInRange) {
    Harness harness;
    // These three rows stay in the harness through the deletes below; what the view shows from
    // here on is the dialog's own count of what is gone.
    harness.rows[UpdateKind::skills] = {row("a", "A"), row("b", "B"), row("c", "C")};
    harness.open(UpdateKind::skills);
    ASSERT_TRUE(harness.view.shows({"row-a", "row-b", "row-c"}));
    // A delete that gives false leaves the rows.
    harness.deleteGives = false;
    EXPECT_TRUE(harness.view.key(Qt::Key_Delete));
    EXPECT_EQ(harness.calls.back(), "delete skills a A");
    // The delete was asked for but gave false, as when the person declines, and the selected row
    // is still the first.
    EXPECT_TRUE(harness.view.shows({"row-a", "row-b", "row-c"}));
    harness.deleteGives = true;
    // Deleting when the first row is selected keeps the selection at 0.
    EXPECT_TRUE(harness.view.key(Qt::Key_Backspace));
    ASSERT_TRUE(harness.view.shows({"row-b", "row-c"}));
    // The selection keeps its place and not its row: with "a" gone, place 0 now holds "b".
    EXPECT_EQ(harness.view.selected(), "row-b");
    // Deleting the selected last row selects the one above it.
    EXPECT_TRUE(harness.view.key(Qt::Key_Down));
    // Here the selection is at place 1 of two rows. One row remains after the delete, so the place
    // is brought back to 0.
    harness.view.cell("row-c")->findChild<QToolButton*>("deleteRow")->click();
    ASSERT_TRUE(harness.view.shows({"row-b"}));
    EXPECT_EQ(harness.view.selected(), "row-b");
    // The edit button opens; so does a click on the row.
    harness.view.cell("row-b")->findChild<QToolButton*>("editRow")->click();
    EXPECT_EQ(harness.calls.back(), "open skills b");
    harness.view.settle();
    auto* add = harness.window.find<ListRow>(QStringLiteral("addRow"));
    add->tap();
    EXPECT_EQ(harness.calls.back(), "add skills");
    // Nothing to delete: the key is not the list's.
    harness.rows[UpdateKind::skills] = {};
    // The empty list reaches the dialog only through a new read, which this change asks for.
    harness.boardChanged();
    ASSERT_TRUE(harness.view.shows({}));
    // With no row selected, Delete and Return have nothing to act on and are not taken, while the
    // arrow is still the list's though it moves nothing.
    EXPECT_FALSE(harness.view.key(Qt::Key_Delete));
    EXPECT_FALSE(harness.view.key(Qt::Key_Return));
    EXPECT_TRUE(harness.view.key(Qt::Key_Down));
    EXPECT_EQ(harness.view.addRow(), "+ Add a skill");
}

TEST(UpdateDialog, EmptySectionsWithoutAnAddRowSayNothingIsHereAndSecretsAreCleared) {
    Harness harness;
    harness.rows[UpdateKind::secrets] = {row("script.mail.token", "Mail token")};
    harness.open(UpdateKind::workflows);
    // No rows were set for this section, so its read gives an empty list. The hint appears only
    // once that answer has been applied, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.view.hint() == "Nothing here yet."; }, kDeadlineMs));
    EXPECT_EQ(harness.view.addRow(), "");
    harness.view.click(UpdateKind::secrets);
    ASSERT_TRUE(harness.view.shows({"row-script.mail.token"}));
    // A secret's button keeps the name "deleteRow" but tells the person "Clear".
    EXPECT_EQ(harness.view.cell("row-script.mail.token")->findChild<QToolButton*>("deleteRow")->toolTip(), "Clear");
    EXPECT_EQ(harness.view.addRow(), "");
}

TEST(UpdateDialog, AGroupHeadingStandsAboveTheFirstRowOfEachGroup) {
    Harness harness;
    // The groups run "Ready one" twice, then two others, so the second row is the one that must go
    // without a heading.
    harness.rows[UpdateKind::scripts] = {row("mail", "Mail", "Ready one"), row("tidy", "Tidy", "Ready one"),
                                         row("loose", "Loose", "Not in a workflow"), row("__lib", "Shared script code", "Shared")};
    harness.open(UpdateKind::scripts);
    ASSERT_TRUE(harness.view.shows({"row-mail", "row-tidy", "row-loose", "row-__lib"}));
    auto heading = [&](const std::string& name) {
        // A row that heads no group has no such label at all, and the lookup then gives null,
        // which reads as the empty text expected for "tidy".
        auto* label = harness.view.cell(name)->findChild<QLabel*>("groupHeading");
        return label ? label->text() : QString();
    };
    EXPECT_EQ(heading("row-mail"), "Ready one");
    EXPECT_EQ(heading("row-tidy"), "");
    EXPECT_EQ(heading("row-loose"), "Not in a workflow");
    EXPECT_EQ(heading("row-__lib"), "Shared");
    // The heading stands above its row.
    auto* shared = harness.view.cell("row-__lib");
    // Waited for because the layout sets the positions when events run, which may be after the
    // rows are first reported as shown.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return shared->findChild<QLabel*>("groupHeading")->geometry().bottom() < shared->findChild<ListRow*>()->geometry().top();
    }, kDeadlineMs));
}

TEST(UpdateDialog, AltArrowsReorderOnlyWhereTheSectionIsSortable) {
    Harness harness;
    // Column ids carry their category before the slash; the dialog hands them back whole when it
    // reorders.
    harness.rows[UpdateKind::board] = {row("work/a", "A", "Work"), row("work/b", "B", "Work"), row("work/c", "C", "Work")};
    harness.open(UpdateKind::board);
    ASSERT_TRUE(harness.view.shows({"row-work/a", "row-work/b", "row-work/c"}));
    EXPECT_TRUE(harness.view.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_TRUE(harness.view.shows({"row-work/b", "row-work/a", "row-work/c"}));
    EXPECT_EQ(harness.calls.back(), "reorder board work/b work/a work/c");
    // The selection goes with the moved row, so pressing the same key again carries "a" on from
    // place 1 to place 2.
    EXPECT_EQ(harness.view.selected(), "row-work/a");
    EXPECT_TRUE(harness.view.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(harness.calls.back(), "reorder board work/b work/c work/a");
    // On the last row Alt+Down does nothing, and the key is still the list's.
    const auto callsBefore = harness.calls.size();
    // The press is reported as taken, yet no order is handed on, because nothing changed.
    EXPECT_TRUE(harness.view.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(harness.calls.size(), callsBefore);
    EXPECT_EQ(harness.view.selected(), "row-work/a");
    // A held key does not repeat the action.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Up, Qt::AltModifier, QString(), true);
    // The event's last argument marks it as an automatic repeat. Alt+Up would move the last row if
    // it were a fresh press, so an unchanged count shows that the repeat itself was ignored.
    QApplication::sendEvent(harness.view.list(), &held);
    EXPECT_EQ(harness.calls.size(), callsBefore);
}

// Sends the mouse event to the widget under the point, as the window would.
void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // The event carries the point both in the widget's own coordinates and on the screen, and the
    // two must agree for code that uses either.
    const QPoint global = target->mapToGlobal(at);
    // The button is the left one for every event sent here; the buttons argument is the state
    // after the event, so a press and the moves give the left button and a release gives none.
    QMouseEvent event(type, QPointF(at), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(UpdateDialog, ARowDraggedAnywhereOnItTakesItsNewPlaceAndIsNotOpened) {
    Harness harness;
    harness.rows[UpdateKind::categories] = {row("work", "Work"), row("personal", "Personal"), row("garden", "Garden")};
    harness.open(UpdateKind::categories);
    ASSERT_TRUE(harness.view.shows({"row-work", "row-personal", "row-garden"}));
    // The row widget inside the cell is the target, since the press is made on the row itself and
    // not on a separate handle.
    auto* first = harness.view.cell("row-work")->findChild<ListRow*>();
    auto* last = harness.view.cell("row-garden")->findChild<ListRow*>();
    const QPoint start(first->width() / 3, first->height() / 2);
    mouse(first, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Over the middle of the last row, as the pointer would be after the move.
    const QPoint over = first->mapFromGlobal(last->mapToGlobal(QPoint(last->width() / 3, last->height() / 2)));
    // A first short move of 12 pixels is past Qt's default drag distance of 10, so the drag can
    // begin before the long move to the last row.
    mouse(first, QEvent::MouseMove, start + QPoint(0, 12), Qt::LeftButton);
    // Sent to the first row although the pointer is over the last one: the widget that took the
    // press goes on receiving the moves until the release.
    mouse(first, QEvent::MouseMove, over, Qt::LeftButton);
    mouse(first, QEvent::MouseButtonRelease, over, Qt::NoButton);
    // The release hands the new order on once the press is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !harness.calls.empty(); }, kDeadlineMs));
    ASSERT_TRUE(harness.view.shows({"row-personal", "row-garden", "row-work"}));
    // The full list of calls is compared, so the release was not also taken as a click that opens
    // the row. "work" went from place 0 to place 2 in one reorder.
    EXPECT_EQ(harness.calls, std::vector<std::string>{"reorder categories personal garden work"});
    EXPECT_EQ(harness.view.selected(), "row-work");
}

// A smaller count gives the beginning of a larger one: manyTasks(39) is manyTasks(40) without
// "t39". The change test relies on this to keep the ids the same.
Rows manyTasks(int count) {
    Rows rows;
    for (int i = 0; i < count; ++i) rows.push_back(row("t" + std::to_string(i), "TASK-" + std::to_string(i) + " Tidy"));
    return rows;
}

TEST(UpdateDialog, KeysAndBoardChangesTellTheRowsStandingAndKeepTheSelectionFocusAndScroll) {
    Harness harness;
    harness.rows[UpdateKind::tasks] = manyTasks(40);
    harness.open(UpdateKind::tasks);
    std::vector<std::string> names;
    for (const auto& each : harness.rows[UpdateKind::tasks]) names.push_back("row-" + each.id);
    ASSERT_TRUE(harness.view.shows(names));
    // A QPointer turns null when its widget is destroyed, so a new cell that happens to get an old
    // one's address is not mistaken for it.
    std::map<std::string, QPointer<QWidget>> made;
    for (const auto& name : names) made[name] = harness.view.cell(name);
    auto standing = [&](const std::string& name) {
        // True only when the first widget still lives and the view still shows that same widget
        // under the name.
        return made[name] && harness.view.cell(name) == made[name].data();
    };

    // Keys move the selection on the rows standing; none is made again.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(harness.view.key(Qt::Key_Down));
    ASSERT_TRUE(harness.view.key(Qt::Key_Up));
    // Twelve steps down from place 0 and one up leave the selection at place 11.
    EXPECT_EQ(harness.view.selected(), "row-t11");
    for (const auto& name : names) EXPECT_TRUE(standing(name)) << name << " was made again by a key";

    // The person has the keys on the list, scrolled to a place of their own.
    QWidget* list = harness.view.list();
    list->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, kDeadlineMs));
    auto* bar = harness.window.find<QScrollArea>(QStringLiteral("updateRows"))->verticalScrollBar();
    // The scroll bar limits its value to its maximum, so 137 would not hold until the rows have
    // been laid out and the range has grown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 200; }, kDeadlineMs));
    bar->setValue(137);

    // The board changes under it: a task comes first, the selected one is renamed, the last goes.
    Rows changed = manyTasks(39);
    // Renamed before the insert below, while place 11 is still "t11"; afterwards that task stands
    // at place 12.
    changed[11].title = "TASK-11 Tidy the attic";
    changed.insert(changed.begin(), row("t-new", "TASK-99 New"));
    harness.rows[UpdateKind::tasks] = changed;
    harness.sectionsChanged({UpdateKind::tasks});
    std::vector<std::string> now{"row-t-new"};
    for (int i = 0; i < 39; ++i) now.push_back("row-t" + std::to_string(i));
    ASSERT_TRUE(harness.view.shows(now));
    // Lets work the change may have queued run first, such as a late scroll, so that the checks
    // see the final state.
    QCoreApplication::processEvents();
    // The 39 tasks that remain must keep their widgets, though each moved down by one place and
    // one of them got a new title.
    for (int i = 0; i < 39; ++i) EXPECT_TRUE(standing("row-t" + std::to_string(i))) << "t" << i << " was made again by a change";
    EXPECT_EQ(harness.view.cell("row-t11")->findChild<ListRow*>()->titleLabel()->text(), "TASK-11 Tidy the attic");
    // The selection is held by the row and not by its place: "t11" is now twelfth from the first,
    // and "t10" stands where it stood.
    EXPECT_EQ(harness.view.selected(), "row-t11");
    EXPECT_EQ(QApplication::focusWidget(), list);
    // The selected row has moved, but an update from the board must not scroll to it as a key
    // would.
    EXPECT_EQ(bar->value(), 137);
    // Enter opens the row the person had selected, wherever the change moved it.
    EXPECT_TRUE(harness.view.key(Qt::Key_Return));
    EXPECT_EQ(harness.calls.back(), "open tasks t11");
}

TEST(UpdateDialog, TheBodyTakesSixTenthsOfTheWindowWithinItsBounds) {
    // Six tenths of 300 is 180, which is raised to 260. Of 800 it is 480, which is within the
    // bounds. Of 1200 it is 720, which is lowered to 540.
    EXPECT_EQ(updateBodyHeight(300), 260);
    EXPECT_EQ(updateBodyHeight(800), 480);
    EXPECT_EQ(updateBodyHeight(1200), 540);
    // A window 1200 high gives the upper bound, so the body's real height can be compared with the
    // 540 above.
    Harness harness({1000, 1200});
    harness.open(UpdateKind::skills);
    EXPECT_EQ(harness.window.find<QWidget>(QStringLiteral("updateBody"))->height(), 540);
    EXPECT_EQ(harness.window.title(), "Settings");
    harness.window.button(QStringLiteral("Close"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.window.open() == 0; }, kDeadlineMs));
}

TEST(UpdateDialog, LongTaskTitlesAreCutWithinTheDialogAndEveryRowKeepsItsButtons) {
    velka::testing::Themed themed;
    Harness harness;
    Rows tasks;
    std::vector<std::string> cells;
    for (int i = 1; i <= 6; ++i) {
        const std::string id = "t" + std::to_string(i);
        // The number comes first so that it can still be read when the end of the title is cut
        // off.
        tasks.push_back(row(id, "#" + std::to_string(i) +
                                    " Reconcile every invoice of the quarter against the bank's statements and the "
                                    "ledger, then write the differences up for the accountant"));
        cells.push_back("row-" + id);
    }
    harness.rows[UpdateKind::tasks] = tasks;
    harness.open(UpdateKind::tasks);
    ASSERT_TRUE(harness.view.shows(cells));
    // The last row chosen with the keys is brought into view: downwards, never sideways.
    harness.view.key(Qt::Key_Up);
    // From the first row, Up wraps to the last, so one key is enough to make the list scroll to
    // its end.
    ASSERT_EQ(harness.view.selected(), "row-t6");
    QCoreApplication::processEvents();
    auto* scroll = harness.window.find<QScrollArea>(QStringLiteral("updateRows"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(scroll->widget()->x(), 0);
    // The content must be no wider than the view. Otherwise a long title would widen the rows and
    // push their buttons out to the right.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    const auto rows = scroll->widget()->findChildren<ListRow*>(QStringLiteral("updateRow"));
    ASSERT_EQ(rows.size(), 6u);
    for (ListRow* listRow : rows) {
        const std::string title = listRow->titleLabel()->text().toStdString();
        EXPECT_TRUE(velka::testing::withinWidth(listRow, scroll->viewport())) << title;
        EXPECT_TRUE(velka::testing::fitsItsLabel(listRow->titleLabel())) << title;
        // The text as drawn must begin with the title's first three characters, such as "#1 ", so
        // a cut takes the end and never the number.
        EXPECT_TRUE(velka::testing::drawnText(listRow->titleLabel()).startsWith(QString::fromStdString(title.substr(0, 3))))
            << title;
        // The buttons are checked apart from the row, because a row can fit while what it holds
        // runs over its edge.
        for (const char* button : {"editRow", "deleteRow"}) {
            auto* action = listRow->findChild<QWidget*>(QString::fromLatin1(button));
            ASSERT_NE(action, nullptr) << button;
            EXPECT_TRUE(velka::testing::withinWidth(action, scroll->viewport())) << title << " " << button;
        }
    }
    harness.window.button(QStringLiteral("Close"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.window.open() == 0; }, kDeadlineMs));
}

TEST(UpdateDialog, AnotherListSectionShowsItsRowsAtTheirHeight) {
    Harness harness;
    Rows tasks;
    for (int i = 1; i <= 12; ++i) tasks.push_back(row("t" + std::to_string(i), "Task " + std::to_string(i)));
    harness.rows[UpdateKind::tasks] = tasks;
    harness.rows[UpdateKind::roles] = {row("dev", "Developer"), row("tester", "Tester")};
    harness.open(UpdateKind::tasks);
    ASSERT_TRUE(harness.view.shows({"row-t1", "row-t2", "row-t3", "row-t4", "row-t5", "row-t6", "row-t7", "row-t8", "row-t9",
                                    "row-t10", "row-t11", "row-t12"}));
    // From one list to another: the list was emptied, then filled, and must ask for the new
    // rows' height rather than keep the empty list's.
    harness.view.click(UpdateKind::roles);
    ASSERT_TRUE(harness.view.shows({"row-dev", "row-tester"}));
    auto* scroll = harness.window.find<QScrollArea>(QStringLiteral("updateRows"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up again at each poll, as the rows of the section before may still be going
            // away.
            const auto rows = scroll->widget()->findChildren<ListRow*>(QStringLiteral("updateRow"));
            // Twelve tasks give way to two roles; any other count means the change is not
            // complete.
            if (rows.size() != 2) return false;
            // A row's lower left corner must lie inside the view. A list that kept the height it
            // had while empty would leave the rows cut off, and this would never come true.
            for (ListRow* listRow : rows)
                if (!scroll->viewport()->rect().contains(listRow->mapTo(scroll->viewport(), listRow->rect().bottomLeft())))
                    return false;
            return scroll->viewport()->height() > 0;
        },
        kDeadlineMs))
        << "the rows stand inside the list's view";
}

TEST(UpdateDialog, AListOpensAtItsTopWithItsFirstRowWhole) {
    Harness harness;
    Rows tasks;
    for (int i = 1; i <= 12; ++i) tasks.push_back(row("t" + std::to_string(i), "Task " + std::to_string(i)));
    harness.rows[UpdateKind::tasks] = tasks;
    harness.open(UpdateKind::tasks);
    ASSERT_TRUE(harness.view.shows({"row-t1", "row-t2", "row-t3", "row-t4", "row-t5", "row-t6", "row-t7", "row-t8", "row-t9",
                                    "row-t10", "row-t11", "row-t12"}));
    auto* scroll = harness.window.find<QScrollArea>(QStringLiteral("updateRows"));
    ASSERT_NE(scroll, nullptr);
    // The first row is the selected one: showing it must not scroll the list past its top.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto rows = scroll->widget()->findChildren<ListRow*>(QStringLiteral("updateRow"));
            // Until the view is higher than one row the layout is not done, and a position
            // measured now would prove nothing.
            if (rows.isEmpty() || scroll->viewport()->height() <= rows.front()->height()) return false;
            ListRow* first = rows.front();
            // The search gives the rows in the order of the widget tree, which need not be the
            // order on screen, so the topmost is found by its position within the scrolled
            // content.
            for (ListRow* listRow : rows)
                if (listRow->mapTo(scroll->widget(), QPoint()).y() < first->mapTo(scroll->widget(), QPoint()).y()) first = listRow;
            // Measured against the view this time: a negative value would mean that the row's top
            // is scrolled out of sight.
            return first->mapTo(scroll->viewport(), QPoint()).y() >= 0;
        },
        kDeadlineMs))
        << "the list shows its first row from its top (scrolled to " << scroll->verticalScrollBar()->value() << ")";
    // Stricter than the wait above, which a first row standing a little below the top of the
    // content would pass even with the list slightly scrolled.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST(UpdateDialog, AShortListShowsTheCardBelowItsRows) {
    Harness harness;
    harness.rows[UpdateKind::roles] = {row("dev", "Developer")};
    harness.open(UpdateKind::roles);
    ASSERT_TRUE(harness.view.shows({"row-dev"}));
    auto* scroll = harness.window.find<QScrollArea>(QStringLiteral("updateRows"));
    ASSERT_NE(scroll, nullptr);
    // Neither the list's view nor what it scrolls paints a block of its own under a short list.
    EXPECT_FALSE(scroll->viewport()->autoFillBackground());
    // QScrollArea turns this fill on for the widget it is given, so it has to be turned off after
    // the widget is set for the card to show through.
    EXPECT_FALSE(scroll->widget()->autoFillBackground());
}

}  // namespace update_dialog_test
