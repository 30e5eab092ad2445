// The schedule editor: the mode it opens in, and what a person's clicks and typing report as
// the task's Recurrence and Dependency, with the owner giving each reported value back as the
// task dialog does.
#include "schedule/schedule_fields.hpp"

#include "components/number_field.hpp"
#include "components/time_field.hpp"
#include "fields/fields.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractItemView>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velka::app {
namespace schedule_fields_test {

using Mode = ScheduleFields::Mode;
using testing::kDeadlineMs;

// An empty `at` means that the rule has no time of day, and a missing `until` that it has no Off
// time.
Schedule rule(std::string id, std::int64_t every, RecurrenceUnit unit, std::string at = "",
              std::optional<std::string> until = std::nullopt) {
    return Schedule{.id = std::move(id), .every = every, .unit = unit, .at = std::move(at), .until = std::move(until)};
}

// The defaults, no jitter and 15 minutes of grace, are what most cases expect to get back
// unchanged.
Recurrence recurring(bool enabled, std::vector<Schedule> rules, std::int64_t jitter = 0, std::int64_t grace = 15) {
    return Recurrence{.enabled = enabled, .schedules = std::move(rules), .jitterMinutes = jitter, .graceMinutes = grace};
}

// Without a task this is a cleared predecessor that still remembers its column, which is how the
// editor reports one that was taken away.
Dependency after(std::optional<std::string> task, std::string column = "done") {
    return Dependency{.afterTaskId = std::move(task), .requiresColumnId = std::move(column)};
}

Task taskOf(std::string id, std::string number, std::string title) {
    Task task;
    task.id = std::move(id);
    task.number = std::move(number);
    task.title = std::move(title);
    return task;
}

Column columnOf(std::string id, std::string name) {
    Column column;
    column.id = std::move(id);
    column.name = std::move(name);
    return column;
}

// The order matters. The list of tasks to follow has "Nothing" at 0, so index 1 is TASK-101 and
// index 2 is TASK-102, and the first task is the one picked when the mode changes to successor.
const std::vector<Task> kTasks = {taskOf("t101", "TASK-101", "Fetch the reports"),
                                  taskOf("t102", "TASK-102", "Sum the invoices")};
// The order matters here too: index 1 in the list of columns is "Review", with no extra entry
// before it.
const std::vector<Column> kColumns = {columnOf("todo", "To do"), columnOf("review", "Review"),
                                      columnOf("done", "Done")};
// A rule in minutes has no time of day, while the daily one below has. Between them they cover
// rows with and without the At field.
const Schedule kEvery15 = rule("s1", 15, RecurrenceUnit::minutes);
const Schedule kDaily = rule("s2", 1, RecurrenceUnit::days, "07:05");

// The task dialog's part: it keeps what the editor reports and gives it back at once.
struct Owner {
    // What the editor was last given. A test may change it and call setInputs itself to play a
    // change from outside.
    ScheduleInputs inputs;
    // Holds the last report and stays empty until the first one, so a test can tell "reported the
    // same value" from "reported nothing". The dependency below works alike.
    std::optional<Recurrence> recurrence;
    std::optional<Dependency> dependency;
    std::unique_ptr<ScheduleFields> editor;

    // The two callbacks keep a pointer to this object, so it must stay where it was built for as
    // long as the editor lives.
    explicit Owner(ScheduleInputs start) : inputs(std::move(start)) {
        editor = std::make_unique<ScheduleFields>(
            inputs,
            [this](const Recurrence& reported) {
                // The report is stored before it is given back, and it is given back inside the
                // callback. The editor therefore gets new inputs while it is still handling the
                // key or click that caused the report.
                recurrence = reported;
                inputs.recurrence = reported;
                editor->setInputs(inputs);
            },
            [this](const Dependency& reported) {
                dependency = reported;
                inputs.dependency = reported;
                editor->setInputs(inputs);
            });
        editor->resize(620, 400);
        // The editor has to be shown, since clicks, focus and visible popups are part of what the
        // tests check.
        editor->show();
    }
};

// One thing a person does in the editor.
struct Act {
    // The kind decides which of the fields below are read; the others keep their defaults. The
    // short functions after this struct fill in just what each kind needs.
    enum Kind { chooseMode, typeEvery, enterEvery, pickUnit, pickAt, pickUntil, dismissAt, remove, add, typeJitter,
                typeGrace, pickAfter, pickReaches } kind;
    // Counts the rules from 0 in the order shown, at the time the act is performed. After a
    // removal the later rules have moved up by one.
    int row = 0;
    QString text = {};
    int index = 0;
    Mode mode = Mode::once;
};

Act choose(Mode mode) { return {.kind = Act::chooseMode, .mode = mode}; }
Act every(int row, QString text) { return {.kind = Act::typeEvery, .row = row, .text = std::move(text)}; }
Act enterEvery(int row, QString text) { return {.kind = Act::enterEvery, .row = row, .text = std::move(text)}; }
// The unit's number is used as its place in the list, so this holds while the list has the units
// in the order in which RecurrenceUnit declares them.
Act unit(int row, RecurrenceUnit unit) { return {.kind = Act::pickUnit, .row = row, .index = static_cast<int>(unit)}; }
Act at(int row, QString time) { return {.kind = Act::pickAt, .row = row, .text = std::move(time)}; }
Act offAt(int row, QString time) { return {.kind = Act::pickUntil, .row = row, .text = std::move(time)}; }
// Opens the time picker, changes the time and leaves with Escape, so nothing should be reported.
Act dismissAt(int row) { return {.kind = Act::dismissAt, .row = row}; }
Act remove(int row) { return {.kind = Act::remove, .row = row}; }
Act add() { return {.kind = Act::add}; }
Act jitter(QString text) { return {.kind = Act::typeJitter, .text = std::move(text)}; }
Act grace(QString text) { return {.kind = Act::typeGrace, .text = std::move(text)}; }
// Index 0 is "Nothing"; the tasks follow from 1.
Act pickAfter(int index) { return {.kind = Act::pickAfter, .index = index}; }
Act pickReaches(int index) { return {.kind = Act::pickReaches, .index = index}; }

// Replaces what the field holds, one key at a time, so the editor sees each stage: typing "12"
// passes through "1". A value corrected on the way is what the next key adds to.
void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    // Typing an empty text would send no key at all and leave the old value selected, so Backspace
    // clears it instead.
    if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
    else QTest::keyClicks(field, text);
}

// Opens the picker with a click, sets the time and accepts it with Return. If no picker opens, the
// assertion leaves just this function and marks the test as failed.
void pickTime(TimeField* field, const QString& time) {
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_NE(field->picker(), nullptr);
    field->picker()->editor()->setTime(QTime::fromString(time, "HH:mm"));
    QTest::keyClick(field->picker()->editor(), Qt::Key_Return);
}

// Carries out one act with the editor's own widgets. Clicks and keys are used where a person would
// use them, while entries in the drop-down lists are chosen directly.
void perform(ScheduleFields& editor, const Act& act) {
    // The rows are asked for again on each act, because an earlier one may have added or removed a
    // rule.
    auto rows = editor.rows();
    // A row out of range fails the test and gives null. Each case below checks for null, so a
    // wrong index doesn't read past the end.
    auto row = [&]() -> ScheduleRow* {
        EXPECT_LT(act.row, static_cast<int>(rows.size()));
        return act.row < static_cast<int>(rows.size()) ? rows[act.row] : nullptr;
    };
    switch (act.kind) {
        case Act::chooseMode: QTest::mouseClick(editor.modeButton(act.mode), Qt::LeftButton); break;
        case Act::typeEvery:
            if (auto* r = row()) typeInto(r->every(), act.text);
            break;
        case Act::enterEvery:
            if (auto* r = row()) {
                typeInto(r->every(), act.text);
                // Typing alone may leave a field empty for the moment. Return is what makes the
                // editor settle on a value.
                QTest::keyClick(r->every(), Qt::Key_Return);
            }
            break;
        case Act::pickUnit:
            if (auto* r = row()) r->unit()->choose(act.index);
            break;
        case Act::pickAt:
            if (auto* r = row()) {
                // The field must be on show before it is clicked, so a rule without a time of day
                // fails here rather than in the picker.
                ASSERT_TRUE(r->showsAt());
                pickTime(r->at(), act.text);
            }
            break;
        case Act::pickUntil:
            if (auto* r = row()) {
                ASSERT_TRUE(r->showsUntil());
                pickTime(r->until(), act.text);
            }
            break;
        case Act::dismissAt:
            if (auto* r = row()) {
                QTest::mouseClick(r->at(), Qt::LeftButton);
                ASSERT_NE(r->at()->picker(), nullptr);
                // The time is changed before Escape. Without that, a picker that wrongly reported
                // on closing could go unnoticed, as the value would be the same.
                r->at()->picker()->editor()->setTime(QTime(6, 0));
                QTest::keyClick(r->at()->picker()->editor(), Qt::Key_Escape);
                // The picker may go away a moment after the key, so the test waits for it before
                // the next act.
                EXPECT_TRUE(QTest::qWaitFor([r] { return r->at()->picker() == nullptr; }, kDeadlineMs));
            }
            break;
        case Act::remove:
            if (auto* r = row()) QTest::mouseClick(r->removeButton(), Qt::LeftButton);
            break;
        case Act::add: QTest::mouseClick(editor.addButton(), Qt::LeftButton); break;
        case Act::typeJitter: typeInto(editor.jitter(), act.text); break;
        case Act::typeGrace: typeInto(editor.grace(), act.text); break;
        case Act::pickAfter: editor.afterPick()->choose(act.index); break;
        case Act::pickReaches: editor.reachesPick()->choose(act.index); break;
    }
}

// Rules the editor made have fresh ids: they are compared without them.
Recurrence withoutFreshIds(Recurrence recurrence, const Recurrence& start) {
    // The ids the case began with are kept and compared exactly, which shows that editing a rule
    // doesn't give it a new identity.
    std::set<std::string> known;
    for (const auto& schedule : start.schedules) known.insert(schedule.id);
    for (auto& schedule : recurrence.schedules) {
        if (known.contains(schedule.id)) continue;
        // A new rule must have some id, whatever it is. Blanking it afterwards lets it equal a
        // rule written with "": starting from s1 alone, a report of s1 and a new one becomes s1
        // and "".
        EXPECT_FALSE(schedule.id.empty());
        schedule.id.clear();
    }
    return recurrence;
}

// One session in the editor: the values it opens with, what the person does, and what must be
// reported and shown at the end.
struct Case {
    // Becomes part of the test's name, so it may hold letters and digits but no spaces or
    // punctuation.
    const char* name;
    ScheduleInputs start;
    std::vector<Act> acts;
    // The mode after the last act. With no acts it is the one chosen from the start values.
    Mode mode;
    // The last values reported, none when nothing was.
    std::optional<Recurrence> recurrence;
    // When this is empty, any report of a dependency fails the case, even one with an unchanged
    // value.
    std::optional<Dependency> dependency;
    // What the person sees afterwards, when the case says.
    std::function<void(ScheduleFields&)> sees = {};
};

// By default there is no predecessor, the task isn't a watching one and both sample tasks can be
// followed. An empty list of tasks plays a board with no other task.
ScheduleInputs inputs(Recurrence recurrence, Dependency dependency = {}, bool watching = false,
                      std::vector<Task> tasks = kTasks) {
    return {.watching = watching, .recurrence = std::move(recurrence), .dependency = std::move(dependency),
            .columns = kColumns, .tasks = std::move(tasks)};
}

// Lets the test framework print a case by its name instead of dumping its bytes when it fails.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Editing : public ::testing::TestWithParam<Case> {};

// Plays the acts one after the other against an owner that returns each report, then checks the
// mode, the last report of each kind and what is visible.
TEST_P(Editing, WhatThePersonDoesIsReportedAsTheTasksRecurrenceAndDependency) {
    const Case& c = GetParam();
    Owner owner(c.start);
    for (const Act& act : c.acts) perform(*owner.editor, act);
    EXPECT_EQ(owner.editor->mode(), c.mode);
    // The mode is checked on its button too, so what the person sees can't differ from what the
    // editor says.
    EXPECT_TRUE(owner.editor->modeButton(c.mode)->isChecked());
    // Whether there was a report is settled first and stops the test on a mismatch, so the lines
    // after it never read a missing value.
    ASSERT_EQ(owner.recurrence.has_value(), c.recurrence.has_value());
    // The case's start values tell which ids are old. The rest are blanked before the comparison.
    if (c.recurrence) EXPECT_EQ(withoutFreshIds(*owner.recurrence, c.start.recurrence), *c.recurrence);
    ASSERT_EQ(owner.dependency.has_value(), c.dependency.has_value());
    if (c.dependency) EXPECT_EQ(*owner.dependency, *c.dependency);
    if (c.sees) c.sees(*owner.editor);
}

// Shortens the table below, where rules counted in days are the most frequent.
const auto R = RecurrenceUnit::days;

// The columns are name, start values, acts, mode at the end, last recurrence, last dependency and
// an optional look at the screen. Two empty expectations in a row mean that opening the editor, or
// the acts given, must report nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Editing,
    ::testing::Values(
        // The mode comes from the start values.
        Case{"aDisabledRecurrenceWithAPredecessorOpensAsSuccessor", inputs(recurring(false, {kEvery15}), after("t102")),
             {}, Mode::after, std::nullopt, std::nullopt,
             [](ScheduleFields& e) {
                 // The entry joins the task's number and title, while the sentence further down
                 // uses the number and the column's name.
                 EXPECT_EQ(e.afterPick()->currentText(), "TASK-102 \u00b7 Sum the invoices");
                 EXPECT_EQ(e.reachesPick()->currentText(), "Done");
                 EXPECT_EQ(e.startsOnce()->text(), "Starts once TASK-102 reaches Done.");
                 EXPECT_EQ(e.description()->text(), "Waits for another task to get somewhere.");
             }},
        Case{"anEnabledRecurrenceOpensAsRecurringEvenWithAPredecessor",
             inputs(recurring(true, {kEvery15}), after("t102")), {}, Mode::repeat, std::nullopt, std::nullopt,
             [](ScheduleFields& e) {
                 // Both an enabled recurrence and a predecessor are set, and the recurrence
                 // decides the mode.
                 ASSERT_EQ(e.rows().size(), 1u);
                 EXPECT_EQ(e.rows()[0]->every()->text(), "15");
                 EXPECT_FALSE(e.rows()[0]->showsAt());
                 // Either answer is fine: the list of tasks was not made at all, or it was made
                 // and is hidden.
                 EXPECT_TRUE(e.afterPick() == nullptr || !e.afterPick()->isVisibleTo(&e));
             }},
        Case{"nothingSetOpensAsOneTime", inputs(recurring(false, {kEvery15})), {}, Mode::once, std::nullopt,
             std::nullopt,
             [](ScheduleFields& e) {
                 // The rule is still in the values but disabled, so it neither decides the mode
                 // nor shows any of its controls.
                 EXPECT_EQ(e.description()->text(), "Runs when it is picked up, and that is that.");
                 EXPECT_FALSE(e.addButton()->isVisibleTo(&e));
             }},
        Case{"watchingReadsAsSwitchingOnAndOff", inputs(recurring(true, {kDaily}), {}, true), {}, Mode::repeat,
             std::nullopt, std::nullopt,
             [](ScheduleFields& e) {
                 EXPECT_EQ(e.description()->text(),
                           "Switches on at each time and off at its Off time; with no Off time it keeps going.");
                 // Only the description and the labels change for a watching task; the mode button
                 // keeps its ordinary tip.
                 EXPECT_EQ(e.modeButton(Mode::repeat)->toolTip(), "The same task runs again on a schedule.");
                 EXPECT_EQ(e.rows()[0]->atLabel()->text(), "On at");
             }},
        // Choosing a mode.
        Case{"choosingRecurringEnablesAndClearsThePredecessor",
             inputs(recurring(false, {kEvery15}), after("t101", "review")), {choose(Mode::repeat)}, Mode::repeat,
             recurring(true, {kEvery15}), after(std::nullopt, "review")},
        Case{"choosingSuccessorPicksTheFirstTaskAtOnce", inputs(recurring(false, {kEvery15})), {choose(Mode::after)},
             Mode::after, recurring(false, {kEvery15}), after("t101"),
             [](ScheduleFields& e) { EXPECT_EQ(e.startsOnce()->text(), "Starts once TASK-101 reaches Done."); }},
        Case{"choosingSuccessorWithNoOtherTasksWarnsAndReportsNoDependency",
             inputs(recurring(false, {kEvery15}), {}, false, {}), {choose(Mode::after)}, Mode::after,
             recurring(false, {kEvery15}), std::nullopt,
             [](ScheduleFields& e) {
                 // With no task to pick, the mode still changes and the recurrence is reported as
                 // disabled, but no dependency is made up. The warning stands in for the choice.
                 EXPECT_TRUE(e.noTasksWarning()->isVisibleTo(&e));
                 EXPECT_TRUE(e.noTasksWarning()->text().startsWith("There are no other tasks yet"));
             }},
        Case{"choosingOneTimeDisablesAndClearsThePredecessor", inputs(recurring(true, {kEvery15}), after("t101")),
             {choose(Mode::once)}, Mode::once, recurring(false, {kEvery15}), after(std::nullopt)},
        Case{"choosingRecurringThenSuccessorKeepsTheRulesAndPicksTheFirstTask", inputs(recurring(false, {kDaily})),
             {choose(Mode::repeat), choose(Mode::after)}, Mode::after, recurring(false, {kDaily}), after("t101")},
        // The rules.
        Case{"removingTheOnlyRuleLeavesEveryFifteenMinutes", inputs(recurring(true, {kDaily})), {remove(0)},
             Mode::repeat, recurring(true, {rule("", 15, RecurrenceUnit::minutes)}), std::nullopt,
             [](ScheduleFields& e) { ASSERT_EQ(e.rows().size(), 1u); }},
        Case{"removingOneRuleKeepsTheOthersInOrder",
             inputs(recurring(true, {kEvery15, kDaily, rule("s3", 2, RecurrenceUnit::hours)})), {remove(1)},
             Mode::repeat, recurring(true, {kEvery15, rule("s3", 2, RecurrenceUnit::hours)}), std::nullopt,
             [](ScheduleFields& e) {
                 // The middle of three rules went. The last one moved up, and its 2 in the second
                 // row shows that the fields follow the rules, not their old places.
                 ASSERT_EQ(e.rows().size(), 2u);
                 EXPECT_EQ(e.rows()[1]->every()->text(), "2");
             }},
        Case{"addAnotherTimeAddsEveryDayAtNine", inputs(recurring(true, {kEvery15})), {add()}, Mode::repeat,
             recurring(true, {kEvery15, rule("", 1, R, "09:00")}), std::nullopt,
             [](ScheduleFields& e) {
                 // The new rule goes after the existing ones, and its time is visible at once
                 // without opening the picker.
                 ASSERT_EQ(e.rows().size(), 2u);
                 EXPECT_EQ(e.rows()[1]->at()->text(), "09:00");
             }},
        Case{"aRecurrenceWithoutRulesShowsOnlyTheAddButton", inputs(recurring(true, {})), {add()}, Mode::repeat,
             recurring(true, {rule("", 1, R, "09:00")}), std::nullopt},
        Case{"zeroInEveryStoresOneAndShowsIt", inputs(recurring(true, {rule("s1", 3, RecurrenceUnit::hours)})),
             {every(0, "0")}, Mode::repeat, recurring(true, {rule("s1", 1, RecurrenceUnit::hours)}), std::nullopt,
             [](ScheduleFields& e) { EXPECT_EQ(e.rows()[0]->every()->text(), "1"); }},
        Case{"aNegativeEveryStoresOne", inputs(recurring(true, {rule("s1", 3, RecurrenceUnit::hours)})),
             {every(0, "-4")}, Mode::repeat, recurring(true, {rule("s1", 1, RecurrenceUnit::hours)}), std::nullopt},
        Case{"enterOnAnEmptyEveryStoresOne", inputs(recurring(true, {rule("s1", 3, RecurrenceUnit::hours)})),
             {enterEvery(0, "")}, Mode::repeat, recurring(true, {rule("s1", 1, RecurrenceUnit::hours)}),
             std::nullopt},
        Case{"everyIsReportedAsItIsTyped", inputs(recurring(true, {kEvery15, kDaily})), {every(1, "12")},
             Mode::repeat, recurring(true, {kEvery15, rule("s2", 12, R, "07:05")}), std::nullopt},
        Case{"jitterOfFortyFiveStoresThirty", inputs(recurring(true, {kEvery15})), {jitter("45")}, Mode::repeat,
             recurring(true, {kEvery15}, 30), std::nullopt,
             [](ScheduleFields& e) { EXPECT_EQ(e.jitter()->text(), "30"); }},
        Case{"jitterOfMinusSevenStoresSeven", inputs(recurring(true, {kEvery15})), {jitter("-7")}, Mode::repeat,
             recurring(true, {kEvery15}, 7), std::nullopt,
             [](ScheduleFields& e) { EXPECT_EQ(e.jitter()->text(), "7"); }},
        Case{"graceOfZeroStoresOne", inputs(recurring(true, {kEvery15})), {grace("0")}, Mode::repeat,
             recurring(true, {kEvery15}, 0, 1), std::nullopt},
        Case{"graceOfFortyStoresThirty", inputs(recurring(true, {kEvery15})), {grace("40")}, Mode::repeat,
             recurring(true, {kEvery15}, 0, 30), std::nullopt},
        Case{"everyTwoSecondsWarnsOfTheShortestInterval", inputs(recurring(true, {kEvery15})),
             {unit(0, RecurrenceUnit::seconds), every(0, "2")}, Mode::repeat,
             recurring(true, {rule("s1", 2, RecurrenceUnit::seconds)}), std::nullopt,
             [](ScheduleFields& e) { EXPECT_TRUE(e.intervalWarning()->isVisibleTo(&e)); }},
        Case{"everyFiveSecondsDoesNotWarn", inputs(recurring(true, {rule("s1", 2, RecurrenceUnit::seconds)})),
             {every(0, "5")}, Mode::repeat, recurring(true, {rule("s1", 5, RecurrenceUnit::seconds)}), std::nullopt,
             [](ScheduleFields& e) { EXPECT_FALSE(e.intervalWarning()->isVisibleTo(&e)); }},
        Case{"daysToHoursClearsAtAndOffAtAndBackShowsNoTime",
             inputs(recurring(true, {rule("s1", 1, R, "08:00", "17:00")}), {}, true),
             {unit(0, RecurrenceUnit::hours), unit(0, RecurrenceUnit::days)}, Mode::repeat,
             recurring(true, {rule("s1", 1, R)}), std::nullopt,
             [](ScheduleFields& e) {
                 // Going to hours drops both times for good. Back at days the At field returns
                 // with a dash, and Off at stays hidden although the task is watching, because it
                 // needs a time in At first.
                 EXPECT_TRUE(e.rows()[0]->showsAt());
                 EXPECT_EQ(e.rows()[0]->at()->text(), "\u2014");
                 EXPECT_FALSE(e.rows()[0]->showsUntil());
             }},
        Case{"weeksKeepAtAndOffAt", inputs(recurring(true, {rule("s1", 1, R, "08:00", "17:00")}), {}, true),
             {unit(0, RecurrenceUnit::weeks)}, Mode::repeat,
             recurring(true, {rule("s1", 1, RecurrenceUnit::weeks, "08:00", "17:00")}), std::nullopt},
        Case{"watchingADailyRuleWithATimeOffersOffAt", inputs(recurring(true, {kDaily}), {}, true),
             {offAt(0, "18:00")}, Mode::repeat, recurring(true, {rule("s2", 1, R, "07:05", "18:00")}), std::nullopt},
        Case{"watchingADailyRuleWithoutATimeHasNoOffAt", inputs(recurring(true, {rule("s1", 1, R)}), {}, true), {},
             Mode::repeat, std::nullopt, std::nullopt,
             [](ScheduleFields& e) {
                 // A daily rule offers At even when it is empty. Off at has to wait until there is
                 // a time to switch on.
                 EXPECT_TRUE(e.rows()[0]->showsAt());
                 EXPECT_FALSE(e.rows()[0]->showsUntil());
             }},
        Case{"notWatchingHasNoOffAt", inputs(recurring(true, {kDaily})), {}, Mode::repeat, std::nullopt,
             std::nullopt, [](ScheduleFields& e) { EXPECT_FALSE(e.rows()[0]->showsUntil()); }},
        Case{"halfPastSevenInTheEveningIsStoredAsNineteenThirty", inputs(recurring(true, {kDaily})),
             {at(0, "19:30")}, Mode::repeat, recurring(true, {rule("s2", 1, R, "19:30")}), std::nullopt,
             [](ScheduleFields& e) { EXPECT_EQ(e.rows()[0]->at()->text(), "19:30"); }},
        Case{"aDismissedPickerReportsNothing", inputs(recurring(true, {kDaily})), {dismissAt(0)}, Mode::repeat,
             std::nullopt, std::nullopt},
        // The successor task.
        Case{"choosingNothingClearsThePredecessorAndStaysSuccessor", inputs(recurring(false, {kEvery15}), after("t101")),
             {pickAfter(0)}, Mode::after, std::nullopt, after(std::nullopt),
             [](ScheduleFields& e) {
                 // With nothing to follow, the column and the sentence make no sense and are
                 // hidden, yet the mode stays so that another task can be picked.
                 EXPECT_FALSE(e.reachesPick()->isVisibleTo(&e));
                 EXPECT_FALSE(e.startsOnce()->isVisibleTo(&e));
             }},
        Case{"choosingATaskAndAColumn", inputs(recurring(false, {kEvery15}), after("t101")),
             {pickAfter(2), pickReaches(1)}, Mode::after, std::nullopt, after("t102", "review"),
             [](ScheduleFields& e) { EXPECT_EQ(e.startsOnce()->text(), "Starts once TASK-102 reaches Review."); }},
        Case{"theSentenceFallsBackToItAndTheColumnId", inputs(recurring(false, {kEvery15}), after("t999", "shipped")),
             {}, Mode::after, std::nullopt, std::nullopt,
             [](ScheduleFields& e) {
                 // Neither the task nor the column is in the lists. The sentence says "it" for the
                 // task and shows the column's id, and the list has no current entry instead of a
                 // wrong one.
                 EXPECT_EQ(e.startsOnce()->text(), "Starts once it reaches shipped.");
                 EXPECT_EQ(e.afterPick()->currentIndex(), -1);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored time with a one-digit hour is read as it stands, 7:05. One that isn't a time of day,
// such as 25:00, makes the picker start at 09:00.
TEST(ScheduleFields, ThePickerStartsAtTheRulesTimeInTwentyFourHoursOrAtNine) {
    Owner owner(inputs(recurring(true, {rule("s1", 1, R, "7:05"), rule("s2", 1, R, "25:00")})));
    auto rows = owner.editor->rows();
    ASSERT_EQ(rows.size(), 2u);
    QTest::mouseClick(rows[0]->at(), Qt::LeftButton);
    ASSERT_NE(rows[0]->at()->picker(), nullptr);
    EXPECT_EQ(rows[0]->at()->picker()->editor()->time(), QTime(7, 5));
    EXPECT_EQ(rows[0]->at()->picker()->editor()->displayFormat(), "HH:mm");
    // The first picker is closed without choosing, so the rules stay as they were and the row
    // pointers taken above remain good for the second half.
    QTest::keyClick(rows[0]->at()->picker()->editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->at()->picker() == nullptr; }, kDeadlineMs));
    QTest::mouseClick(rows[1]->at(), Qt::LeftButton);
    ASSERT_NE(rows[1]->at()->picker(), nullptr);
    EXPECT_EQ(rows[1]->at()->picker()->editor()->time(), QTime(9, 0));
    // This time the choice is made by calling the picker directly rather than with Return; the
    // result has to be reported in the same way.
    rows[1]->at()->picker()->editor()->setTime(QTime(21, 4));
    rows[1]->at()->picker()->pick();
    ASSERT_TRUE(owner.recurrence);
    // The time is stored as text with two digits each for hours and minutes, so four minutes past
    // is "04".
    EXPECT_EQ(owner.recurrence->schedules[1].at, "21:04");
}

// The mode is decided once, when the editor is built. If it followed the values, picking "Nothing"
// would throw the person out of the successor view in the middle of a choice.
TEST(ScheduleFields, TheModeStaysAsFirstBuiltWhenTheInputsChange) {
    Owner owner(inputs(recurring(false, {kEvery15}), after("t101")));
    ASSERT_EQ(owner.editor->mode(), Mode::after);
    // The person picks "Nothing": the values would now open as one time, yet the mode stays.
    owner.editor->afterPick()->choose(0);
    EXPECT_EQ(owner.editor->mode(), Mode::after);
    // An enabled recurrence is what opens a new editor as recurring, so it is the strongest push
    // the values can give. The existing editor must still not move.
    owner.inputs.recurrence.enabled = true;
    owner.editor->setInputs(owner.inputs);
    EXPECT_EQ(owner.editor->mode(), Mode::after);
    // Built anew (the dialog's tab shown again), it takes its mode from the values once more.
    ScheduleFields again(owner.inputs, [](const Recurrence&) {}, [](const Dependency&) {});
    // The same values as in the old editor, yet another mode: a new editor reads the enabled
    // recurrence, while the old one keeps the mode it was opened in.
    EXPECT_EQ(again.mode(), Mode::repeat);
}

// Each key leads to a report, and the owner answers it with setInputs. If the rows were built
// again at that point, the second key would go nowhere.
TEST(ScheduleFields, TheFieldBeingTypedInStaysWhileTheOwnerGivesItsValueBack) {
    Owner owner(inputs(recurring(true, {kEvery15, kDaily})));
    // This pointer becomes null when the field is deleted, which is how the test notices a row
    // that was built again.
    QPointer<NumberField> field = owner.editor->rows()[1]->every();
    typeInto(field, "3");
    // Typed without selecting or focusing again. The result is 30 only if the "3", the cursor and
    // the focus all outlived the first report.
    QTest::keyClicks(field, "0");
    ASSERT_FALSE(field.isNull());
    EXPECT_EQ(owner.editor->rows()[1]->every(), field.data());
    // The same widget isn't enough; it must also still have the focus, or the person's next key
    // would be lost.
    EXPECT_EQ(owner.editor->focusWidget(), field.data());
    EXPECT_EQ(field->text(), "30");
    EXPECT_EQ(owner.recurrence->schedules[1].every, 30);
}

// The task dialog's way: what the editor reports is kept, and the editor is given its inputs
// again only when they changed.
struct ChangesOnlyOwner {
    ScheduleInputs inputs;
    std::unique_ptr<ScheduleFields> editor;

    // Differs from Owner in one point: a report equal to the stored value is dropped and the
    // editor hears nothing back. A field can't rely on setInputs to correct its text then.
    explicit ChangesOnlyOwner(ScheduleInputs start) : inputs(std::move(start)) {
        editor = std::make_unique<ScheduleFields>(
            inputs,
            [this](const Recurrence& reported) {
                // With 30 stored, a typed 300 is reported as 30 again. That equals the stored
                // value, so the callback ends here and the field has to return to "30" by itself.
                if (reported == inputs.recurrence) return;
                inputs.recurrence = reported;
                editor->setInputs(inputs);
            },
            [this](const Dependency& reported) {
                if (reported == inputs.dependency) return;
                inputs.dependency = reported;
                editor->setInputs(inputs);
            });
        editor->resize(620, 400);
        editor->show();
    }
};

// After any way of putting text in, the field's text and the stored number must agree, above all
// where the corrected value is the one already stored and no new inputs arrive.
TEST(ScheduleFields, ANumberFieldAlwaysShowsWhatIsStored) {
    enum Field { everyField, jitterField, graceField };
    // How the person puts text in: typed in place of what the field shows, pasted in place of
    // it in one go, typed after it or before it; then Enter, or not.
    enum How { typed, pasted, appended, prefixed, entered };
    // An action and its text. Entering needs no text and ignores it.
    struct Step {
        How how;
        QString text = {};
    };
    struct Case {
        const char* name;
        Field field;
        // The number stored and shown before the first step, set for the field under test alone.
        std::int64_t start;
        std::vector<Step> steps;
        // The number expected in the owner's values after the last step. The field must show the
        // same one.
        std::int64_t stored;
    };
    // More digits than a 64-bit number can hold, so reading it the plain way fails. The field
    // still has to arrive at a limit, not at nothing or zero.
    const QString longDigits = "99999999999999999999999";
    // Each field has its own rule. Jitter drops the sign and stops at 30, so -31 gives 30 and -7
    // gives 7. Grace takes a negative as too small and gives 1. Every has no upper limit of its
    // own and stops at the largest 64-bit number. The most negative number is listed because its
    // sign can't be dropped within 64 bits.
    const std::vector<Case> cases = {
        {"one more zero after a jitter of thirty", jitterField, 30, {{appended, "0"}}, 30},
        {"a very long negative jitter pasted", jitterField, 0, {{pasted, "-" + longDigits}}, 30},
        {"a minus before a very long jitter", jitterField, 30, {{appended, longDigits}, {prefixed, "-"}}, 30},
        {"the most negative whole number as the jitter", jitterField, 0, {{pasted, "-9223372036854775808"}}, 30},
        {"the largest whole number as the jitter", jitterField, 5, {{pasted, "9223372036854775807"}}, 30},
        {"a minus before a jitter of seven", jitterField, 7, {{prefixed, "-"}}, 7},
        {"minus thirty-one as the jitter", jitterField, 2, {{typed, "-31"}}, 30},
        {"a plus before the jitter", jitterField, 2, {{typed, "+12"}}, 12},
        {"one more zero after a grace of thirty", graceField, 30, {{appended, "0"}}, 30},
        {"a grace of zero when one is stored", graceField, 1, {{typed, "0"}}, 1},
        {"a very long negative grace pasted", graceField, 15, {{pasted, "-" + longDigits}}, 1},
        {"enter on an emptied grace", graceField, 15, {{typed, ""}, {entered}}, 1},
        {"an every of zero when one is stored", everyField, 1, {{typed, "0"}}, 1},
        {"a very long every pasted", everyField, 3, {{pasted, longDigits}}, 9223372036854775807},
        {"an every typed after the one stored", everyField, 3, {{appended, "5"}}, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One rule of every 3 hours with the default jitter and grace; the lines below replace
        // just the number this case is about.
        Recurrence start = recurring(true, {rule("s1", 3, RecurrenceUnit::hours)});
        if (c.field == everyField) start.schedules[0].every = c.start;
        if (c.field == jitterField) start.jitterMinutes = c.start;
        if (c.field == graceField) start.graceMinutes = c.start;
        ChangesOnlyOwner owner(inputs(start));
        // Looks the field up afresh on each call rather than keeping a pointer, so the test
        // doesn't depend on the row staying the same widget between steps.
        auto field = [&]() -> QLineEdit* {
            if (c.field == everyField) return owner.editor->rows()[0]->every();
            return c.field == jitterField ? owner.editor->jitter() : owner.editor->grace();
        };
        // Makes sure the field shows the start value, since the steps that add to it build on that
        // text.
        ASSERT_EQ(field()->text(), QString::number(c.start));
        for (const Step& step : c.steps) {
            QLineEdit* edit = field();
            edit->setFocus();
            switch (step.how) {
                case typed: typeInto(edit, step.text); break;
                case pasted:
                    // The insert replaces the selection in a single change. Unlike typing, the
                    // editor sees the final text at once, without the stages in between.
                    edit->selectAll();
                    edit->insert(step.text);
                    break;
                case appended:
                    // Moves the cursor without selecting, so the keys add to the number instead of
                    // replacing it: 3 followed by "5" is 35.
                    edit->end(false);
                    QTest::keyClicks(edit, step.text);
                    break;
                case prefixed:
                    // Puts the key in front of the digits, which is how a minus comes to stand
                    // before a number that is already stored.
                    edit->home(false);
                    QTest::keyClicks(edit, step.text);
                    break;
                case entered: QTest::keyClick(edit, Qt::Key_Return); break;
            }
        }
        // Read from what the owner kept, not from the last report, because reports that changed
        // nothing were dropped.
        const Recurrence& stored = owner.inputs.recurrence;
        const std::int64_t kept = c.field == everyField    ? stored.schedules[0].every
                                  : c.field == jitterField ? stored.jitterMinutes
                                                           : stored.graceMinutes;
        EXPECT_EQ(kept, c.stored);
        // The text is compared with the number as it is normally written, so a leftover sign, a
        // leading plus or extra digits in the field would fail here.
        EXPECT_EQ(field()->text(), QString::number(kept));
    }
}

// The two widths are meant to give the two arrangements, one line and wrapped, with the same rule
// in both.
TEST(ScheduleFields, ARulesFieldsStandOnOneLineWhenWideAndWrapAlignedAtTheirBottomsWhenNarrow) {
    for (const int width : {900, 440}) {
        // A watching task with a daily rule that has both times is the case in which every field
        // of a row is on show.
        Owner owner(inputs(recurring(true, {rule("s1", 1, R, "08:30", "17:45")}), {}, true));
        // The height comes from the width, so the wrapped row gets the room it needs and isn't
        // squeezed.
        owner.editor->resize(width, owner.editor->heightForWidth(width));
        ScheduleRow* row = owner.editor->rows()[0];
        // Positions mean nothing before the layout has run. The last field having a height is
        // taken as the sign, and the events still waiting are handled after it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->until()->isVisible() && row->until()->height() > 0; }, kDeadlineMs));
        QCoreApplication::processEvents();
        // Gives a field's lower edge in the row's own coordinates, so fields that sit in different
        // containers can be compared.
        auto bottomOf = [row](QWidget* field) { return field->mapTo(row, QPoint(0, field->height())).y(); };
        const int every = bottomOf(row->every());
        // The width is printed with a failure to tell which of the two arrangements broke.
        EXPECT_EQ(bottomOf(row->unit()), every) << width;
        EXPECT_EQ(bottomOf(row->at()), every) << width;
        // Wide, Off at stands beside the others; narrow, it wraps to a line of its own below.
        if (width == 900) EXPECT_EQ(bottomOf(row->until()), every);
        else EXPECT_GT(bottomOf(row->until()), every + 8);
        // The remove button stands at the bottom of the row.
        EXPECT_EQ(bottomOf(row->removeButton()), row->height());
    }
}

// Making the list again would close it under the person's hand. The editor has to keep the widget
// and hold back new entries until the list is closed.
TEST(ScheduleFields, TheTaskToFollowKeepsItsOpenListWhileTheTasksChange) {
    Owner owner(inputs(recurring(false, {kEvery15}), after("t101")));
    // Becomes null if the list is deleted, and serves below to check that the editor still uses
    // the very same widget.
    QPointer<Pick> after = owner.editor->afterPick();
    ASSERT_TRUE(after);
    after->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return after->view()->isVisible(); }, kDeadlineMs));
    // A task is added and another renamed meanwhile.
    owner.inputs.tasks.push_back(taskOf("t103", "TASK-103", "File the receipts"));
    // The renamed task is not the chosen one, so the change must show in the list without touching
    // the current choice.
    owner.inputs.tasks[1].title = "Sum the invoices twice";
    owner.editor->setInputs(owner.inputs);
    ASSERT_EQ(owner.editor->afterPick(), after.data()) << "the list was made again";
    // The popup must still be open right after the new inputs, not closed and opened again later.
    EXPECT_TRUE(after->view()->isVisible());
    after->hidePopup();
    // Closed, it shows what came while it was open, its choice kept.
    ASSERT_TRUE(QTest::qWaitFor([&] { return after->count() == 4; }, kDeadlineMs));
    EXPECT_EQ(after->itemText(2), QString::fromUtf8("TASK-102 \u00b7 Sum the invoices twice"));
    // The choice still stands on TASK-101 after the entries were replaced.
    EXPECT_EQ(after->currentText(), QString::fromUtf8("TASK-101 \u00b7 Fetch the reports"));
}

}  // namespace schedule_fields_test
}  // namespace velka::app
