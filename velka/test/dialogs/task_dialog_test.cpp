// The task dialog on its own (no board): which choices each drop-down offers and when, how the
// choices bear on each other, the checks of "Save" and what it closes with, and the comment and
// credential rows.
#include "dialogs/task_dialog.hpp"

#include "dialogs/growing_text.hpp"
#include "dialogs/task_dialog_faces.hpp"
#include "openers/dialog_operations.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QMouseEvent>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>

#include "board_texts.hpp"
#include "qt_waiting.hpp"
#include "state/state_over_board.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace task_dialog_test {

using testing::kDeadlineMs;
using testing::settled;

// Tests the dialog at three levels: the rule functions fed with a plain TaskDialogState, the
// widget driven by keys and clicks in a shown window, and the widget over a fake board whose task
// changes while it is open. inputsOf() supplies a small fixed world of bots, categories and
// columns; given a task it makes an edit, otherwise a new task. View tests open through openOn(),
// find controls by object name and read the outcome from the returned future. Many expected lists
// spell out these fixtures, so changing a bot, column, machine or model here changes expectations
// far below.
Bot botOf(std::string id, std::string category, Runner runner = Runner::cli, std::string cli = "claude-code",
          std::string model = "", std::string machine = "") {
    Bot bot;
    bot.id = id;
    bot.name = "Bot " + id;
    bot.categoryId = std::move(category);
    bot.avatar = "red";
    bot.runner = runner;
    bot.cli = std::move(cli);
    bot.model = std::move(model);
    bot.machineId = std::move(machine);
    return bot;
}

Column columnOf(std::string id, std::string name, std::string category) {
    return Column{.id = std::move(id), .name = std::move(name), .tone = ColumnTone::progress, .categoryId = category};
}

// The number drops the first character of the id, so "t5" becomes "TASK-5"; an empty id would make
// substr throw. The body and the "doing" column are values that later tests compare with.
Task taskOf(std::string id, std::string category = "work", std::string column = "doing") {
    Task task;
    task.id = id;
    task.number = "TASK-" + id.substr(1);
    task.title = "Task " + id;
    task.categoryId = std::move(category);
    task.columnId = std::move(column);
    task.body = "The old body.";
    task.recurrence = defaultRecurrence();
    return task;
}

TaskDialogInputs inputsOf(std::optional<Task> editing = std::nullopt) {
    TaskDialogInputs inputs;
    // Each bot stands for a different case: "ada" has a command line and a model, "bo" belongs to
    // "all" categories and has no command line, and "cy" is tied to machine m2.
    inputs.bots = {botOf("ada", "work", Runner::cli, "claude-code", "opus"), botOf("bo", "all", Runner::local, ""),
                   botOf("cy", "home", Runner::cli, "codex", "", "m2")};
    inputs.categories = {Category{.id = "work", .name = "Work"}, Category{.id = "home", .name = "Home"}};
    // The two boards share no column id, so a change of category always leaves the old column
    // without a match on the new board.
    inputs.columns = {columnOf("backlog", "Backlog", "work"), columnOf("doing", "Doing", "work"),
                      columnOf("done", "Done", "work"), columnOf("h-todo", "To do", "home"),
                      columnOf("h-done", "Finished", "home")};
    inputs.defaultCategory = "work";
    inputs.defaultColumn = "backlog";
    inputs.editing = std::move(editing);
    inputs.userName = "Ann";
    // Reads inputs.editing and not the parameter, which was moved from above. The edited task is
    // also the one entry of the task list.
    if (inputs.editing) inputs.tasks = {*inputs.editing};
    return inputs;
}

const std::vector<Json> kClis = {
    Json{{"id", "claude-code"}, {"models", Json::array({Json{{"id", "opus"}, {"name", "Opus"}},
                                                          Json{{"id", "sonnet"}, {"name", "Sonnet"}}, "not a map"})}},
    Json{{"id", "codex"}}};
// One machine for each form of the label: the board's own, one that is offline, and one online
// with tools missing.
const std::vector<Json> kMachines = {
    Json{{"id", "m1"}, {"name", "Studio"}, {"board", true}, {"online", true}},
    Json{{"id", "m2"}, {"name", "Laptop"}, {"online", false}},
    Json{{"id", "m3"}, {"name", "Box"}, {"online", true}, {"missing", Json::array({"python", "chrome"})}}};
const std::vector<Json> kWatchers = {Json{{"id", "prices"}, {"name", "Prices"}}};

// Ids and enabled flags are dropped, so comparing these lists checks the wording and the order,
// and tests look at enabled separately.
QStringList names(const Choices& items) {
    QStringList out;
    for (const auto& item : items) out << item.name;
    return out;
}

// ---- the rules ----

TEST(TaskDialogRules, AssignToWaitsForACategoryAndListsOnlyTheBotsThatWorkInIt) {
    auto inputs = inputsOf();
    auto state = TaskDialogState::start(inputs);
    // start() took "work" from the inputs, so the category is emptied by hand to reach the state
    // before a choice.
    state.categoryId = "";
    EXPECT_FALSE(assigneeEnabled(state, inputs));
    EXPECT_EQ(names(assigneeChoices(state, inputs)), QStringList{"Choose a category first"});

    struct Case {
        std::string category;
        QStringList shown;
    };
    // "bo" appears in each case because its own category is "all", while the task category "all"
    // brings in the bots of both boards.
    for (const Case& c : {Case{"work", {"Unassigned", "Bot ada", "Bot bo"}}, Case{"home", {"Unassigned", "Bot bo", "Bot cy"}},
                          Case{"all", {"Unassigned", "Bot ada", "Bot bo", "Bot cy"}}}) {
        state.categoryId = c.category;
        EXPECT_TRUE(assigneeEnabled(state, inputs)) << c.category;
        EXPECT_EQ(names(assigneeChoices(state, inputs)), c.shown) << c.category;
    }
    // The category is still "all" at this point, so the missing bots alone switch the choice off.
    inputs.bots.clear();
    EXPECT_FALSE(assigneeEnabled(state, inputs));
}

TEST(TaskDialogRules, ACategoryTheBotDoesNotWorkInClearsItAndClearsTheErrorText) {
    const auto inputs = inputsOf();
    auto state = TaskDialogState::start(inputs);
    state.botId = "ada";
    state.error = "Choose a category for this task.";
    // chooseCategory() returns a new state and the result is not stored, so each of these calls
    // starts again from "ada" and the error text.
    EXPECT_EQ(chooseCategory(state, "work", inputs).botId, "ada");
    EXPECT_EQ(chooseCategory(state, "home", inputs).botId, "");
    EXPECT_EQ(chooseCategory(state, "home", inputs).error, "");
    // "bo" works in every category, so the same move to "home" leaves it assigned.
    state.botId = "bo";
    EXPECT_EQ(chooseCategory(state, "home", inputs).botId, "bo");
}

TEST(TaskDialogRules, ModelsComeFromTheBotsCommandLineAndKeepAModelNoLongerListed) {
    const auto inputs = inputsOf();
    // The model names are looked up in these lists through the bot's cli, so without them "ada"
    // could not get "Opus" and "Sonnet".
    auto state = withLists(TaskDialogState::start(inputs), kClis, {}, {});
    state.botId = "ada";
    EXPECT_TRUE(modelEnabled(state, inputs));
    // The first entry means no model of the task's own; it names what the bot would use, here
    // "opus" shown under its listed name.
    EXPECT_EQ(names(modelChoices(state, inputs)), (QStringList{"Bot's model (Opus)", "Opus", "Sonnet"}));
    state.model = "haiku-3";
    // The task's model is in no list, so it is added at the end under its id and the stored choice
    // remains visible.
    EXPECT_EQ(names(modelChoices(state, inputs)).back(), "haiku-3");

    // A bot that does not run a command line has no models to choose from.
    state.botId = "bo";
    EXPECT_FALSE(modelEnabled(state, inputs));
    // With the control disabled, the model set on the task still stays in the list, and the first
    // entry has no name in brackets because "bo" has no model.
    EXPECT_EQ(names(modelChoices(state, inputs)), (QStringList{"Bot's model", "haiku-3"}));
    state.botId = "";
    EXPECT_FALSE(modelEnabled(state, inputs));
}

TEST(TaskDialogRules, MachinesAreNamedWithTheirStateAndAnUnknownOneSaysSo) {
    EXPECT_EQ(machineLabel(kMachines[0]), "Studio (server)");
    EXPECT_EQ(machineLabel(kMachines[1]), "Laptop · offline");
    EXPECT_EQ(machineLabel(kMachines[2]), "Box · python, chrome");
    // Without a name the id takes its place.
    EXPECT_EQ(machineLabel(Json{{"id", "m9"}, {"online", true}}), "m9");

    const auto inputs = inputsOf();
    auto state = TaskDialogState::start(inputs);
    state.machineId = "gone";
    // Before the list comes every set machine is unknown, and the bot's own has no name.
    EXPECT_EQ(names(machineChoices(state, inputs)), (QStringList{"Bot's machine", "gone · not known to this board"}));
    state = withLists(state, {}, {}, kMachines);
    // With no bot chosen, the first entry falls back to the board's own machine, named without the
    // "(server)" that its own entry carries.
    EXPECT_EQ(names(machineChoices(state, inputs)),
              (QStringList{"Bot's machine (Studio)", "Studio (server)", "Laptop · offline", "Box · python, chrome",
                           "gone · not known to this board"}));
    // "cy" brings its own machine m2, so the first entry changes to that name, again without the
    // offline note.
    state.botId = "cy";
    EXPECT_EQ(names(machineChoices(state, inputs)).front(), "Bot's machine (Laptop)");
}

TEST(TaskDialogRules, TheArchiveIsRefusedToAWatcherAndToARecurringChain) {
    auto first = taskOf("t1");
    first.recurrence.enabled = true;
    auto second = taskOf("t2");
    // Builds a chain in which t1 recurs and t2 runs after it; t3, the task being edited, is linked
    // to it further down.
    second.dependency.afterTaskId = "t1";
    auto inputs = inputsOf(taskOf("t3"));
    // The rule has to see the other tasks to follow the chain, so the list holds all three and not
    // just the edited one.
    inputs.tasks = {first, second, *inputs.editing};
    auto state = TaskDialogState::start(inputs);
    // Taken once, as the category stays "work" for the whole test and decides which columns the
    // board has.
    const auto board = boardColumns(state, inputs);

    EXPECT_EQ(names(statusChoices(state, inputs, board)).back(), "Archive");
    EXPECT_TRUE(statusChoices(state, inputs, board).back().enabled);

    // t3 now follows t2, which follows the recurring t1. Since t2 does not recur itself, the
    // refusal shows that the chain is followed past the direct predecessor.
    state.dependency.afterTaskId = "t2";
    EXPECT_EQ(names(statusChoices(state, inputs, board)).back(), "Archive (not for a recurring task or its successor)");
    EXPECT_FALSE(statusChoices(state, inputs, board).back().enabled);
    // The drop-down would not offer this choice, but submitTask() checks again: the column may
    // already be the archive when a dependency or a watcher is set afterwards.
    state.columnId = "archive";
    EXPECT_EQ(std::get<Refused>(submitTask(state, inputs, std::nullopt)).error, kRecurringNotArchived);

    // Both reasons now apply, and the watcher's comes first in the list's wording as well as in
    // the refusal.
    state.watch = "prices";
    EXPECT_EQ(names(statusChoices(state, inputs, board)).back(), "Archive (not for a watcher)");
    EXPECT_EQ(std::get<Refused>(submitTask(state, inputs, std::nullopt)).error, kWatcherNotArchived);
}

TEST(TaskDialogRules, WatchersListTheLoadedOnesAndOneNotOnTheBoard) {
    auto state = withLists(TaskDialogState::start(inputsOf()), {}, kWatchers, {});
    EXPECT_EQ(names(watcherChoices(state)), (QStringList{"None (runs once)", "Prices"}));
    // A watcher that is not among the loaded ones is added at the end with its id, so the task's
    // setting stays visible.
    state.watch = "old";
    EXPECT_EQ(names(watcherChoices(state)).back(), "old · not on this board");
}

TEST(TaskDialogRules, TheColumnMovesToTheBoardsFirstWhenTheBoardLacksIt) {
    auto inputs = inputsOf();
    inputs.defaultCategory = "home";
    inputs.defaultColumn = "doing";
    auto state = TaskDialogState::start(inputs);
    EXPECT_EQ(repairedColumn(state, boardColumns(state, inputs)).columnId, "h-todo");
    // The archive is not among the columns of either board, yet it is a valid status and must not
    // be repaired away.
    state.columnId = "archive";
    EXPECT_EQ(repairedColumn(state, boardColumns(state, inputs)).columnId, "archive");
    state.columnId = "h-done";
    EXPECT_EQ(repairedColumn(state, boardColumns(state, inputs)).columnId, "h-done");
}

TEST(TaskDialogRules, ANewTaskCarriesItsPendingCommentsThenTheTypedOneAndTheLaterOfTwoCredentials) {
    const auto inputs = inputsOf();
    auto state = TaskDialogState::start(inputs);
    state.title = "  Write notes  ";
    state.pendingComments = {"first", "second"};
    // Text typed but never added with the button still counts: it is trimmed and put after the
    // pending comments.
    state.newComment = "  typed \n";
    // Names are trimmed and values are not. " KEY " and "KEY" are thus the same name and the later
    // value wins with its trailing space, while a row without a value or with a blank name is
    // dropped.
    state.secretRows = {{.name = " KEY ", .value = "one"}, {.name = "EMPTY", .value = ""}, {.name = "KEY", .value = "two "},
                        {.name = "  ", .value = "nameless"}};
    const auto created = std::get<TaskCreated>(std::get<TaskDialogResult>(submitTask(state, inputs, std::nullopt)));
    EXPECT_EQ(created.input.title, "Write notes");
    EXPECT_EQ(created.input.comments, (std::vector<std::string>{"first", "second", "typed"}));
    EXPECT_EQ(created.input.secrets, (SecretValues{{"KEY", "two "}}));
    EXPECT_EQ(created.input.columnId, "backlog");
    // No assignee is an absent value in the result, although the state holds it as an empty
    // string.
    EXPECT_FALSE(created.input.botId);
}

TEST(TaskDialogRules, ASavedTaskTakesTheBoardsCommentsAndKeepsWhatWasNotEdited) {
    auto editing = taskOf("t5");
    editing.error = "It broke.";
    editing.secretNames = {"TOKEN", "OTHER"};
    editing.botId = "ada";
    editing.watch = "prices";
    const auto inputs = inputsOf(editing);
    // Stands for the task as the board holds it at the moment of saving. Comments and
    // implementation notes must come from here, or saving would undo what arrived after the dialog
    // was opened.
    auto onBoard = editing;
    onBoard.comments = {Comment{.id = "c1", .author = "Ann", .text = "added meanwhile"}};
    onBoard.implementation = "notes";

    auto state = TaskDialogState::start(inputs);
    // Blank requirements do not erase the body; the old one is kept.
    state.requirements = "   ";
    state.botId = "";
    state.watch = "";
    // The three rows are the three cases for an edited task. A stored one left empty becomes
    // nullopt, which keeps its value; a new one left empty is sent as an empty string; a stored
    // one with text gets the new value.
    state.secretRows = {{.name = "TOKEN", .value = "", .stored = true}, {.name = "NEW", .value = "", .stored = false},
                        {.name = "OTHER", .value = "x", .stored = true}};
    const auto saved = std::get<TaskSaved>(std::get<TaskDialogResult>(submitTask(state, inputs, onBoard))).task;
    EXPECT_EQ(saved.comments, onBoard.comments);
    EXPECT_EQ(saved.implementation, "notes");
    EXPECT_EQ(saved.body, "The old body.");
    EXPECT_FALSE(saved.botId);
    EXPECT_FALSE(saved.watch);
    EXPECT_EQ(saved.error, "It broke.");
    // The names follow the order of the rows, whatever their values are.
    EXPECT_EQ(saved.secretNames, (std::vector<std::string>{"TOKEN", "NEW", "OTHER"}));
    EXPECT_EQ(saved.secrets, (SecretValues{{"TOKEN", std::nullopt}, {"NEW", ""}, {"OTHER", "x"}}));

    // The error text survives a save for as long as the state says failed; with the flag off it is
    // emptied.
    state.failed = false;
    // A credential is removed by leaving out its row, so no rows means that the saved task names
    // none.
    state.secretRows.clear();
    const auto cleared = std::get<TaskSaved>(std::get<TaskDialogResult>(submitTask(state, inputs, onBoard))).task;
    EXPECT_EQ(cleared.error, "");
    EXPECT_TRUE(cleared.secretNames.empty());
    EXPECT_TRUE(cleared.secrets.empty());
}

TEST(TaskDialogRules, ChecksRunInOrderBlankTitleFirstThenTheCategory) {
    const auto inputs = inputsOf();
    auto state = TaskDialogState::start(inputs);
    // Both checks would fail here, which shows their order. A blank title has its own result type
    // without a text, while the missing category is a refusal with a message.
    state.categoryId = "";
    state.title = " \n ";
    EXPECT_TRUE(std::holds_alternative<BlankTitle>(submitTask(state, inputs, std::nullopt)));
    state.title = "A title";
    EXPECT_EQ(std::get<Refused>(submitTask(state, inputs, std::nullopt)).error, kChooseCategory);
}

// ---- the dialog ----

struct Window {
    QWidget widget;
    Window() {
        widget.resize(1000, 760);
        // Must come before any showTaskDialog() on this widget, because openOn() looks the dialog
        // up in this layer.
        DialogLayer::install(&widget);
        widget.show();
        // Focus and mouse tests need a window that is really on the display. EXPECT is used
        // because a gtest ASSERT returns from its function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
};

struct Opened {
    QFuture<std::optional<TaskDialogResult>> future;
    // Turns null when the dialog is destroyed, while the future can still be read for the result.
    QPointer<TaskDialog> dialog;
};

// The dialog is taken from the card on top of the layer. If nothing was opened it stays null,
// which is why some tests assert it first.
Opened openOn(Window& window, TaskDialogInputs inputs) {
    Opened opened;
    opened.future = showTaskDialog(&window.widget, std::move(inputs));
    auto* route = DialogLayer::of(&window.widget).top();
    opened.dialog = route ? TaskDialog::in(route->card()) : nullptr;
    return opened;
}

// Returns null when there is no control of that name. The name must match the object name that the
// dialog gives its control.
Pick* pickIn(TaskDialog* dialog, const char* name) { return dialog->findChild<Pick*>(QString::fromLatin1(name)); }

QStringList itemsOf(Pick* pick) {
    QStringList out;
    for (int i = 0; i < pick->count(); ++i) out << pick->itemText(i);
    return out;
}

void choose(Pick* pick, const QString& text) {
    const int index = pick->findText(text);
    // The assertion leaves just this helper, so the test itself goes on with the old choice and
    // may report further failures.
    ASSERT_GE(index, 0) << text.toStdString();
    pick->choose(index);
}

QStringList labelsIn(QWidget* widget) {
    QStringList out;
    for (auto* label : widget->findChildren<QLabel*>())
        if (label->isVisibleTo(widget)) out << label->text();
    return out;
}

TEST(TaskDialogView, ABlankTitleGoesBackToTheTaskTabAndFocusesItWithoutAMessage) {
    Window window;
    auto opened = openOn(window, inputsOf());
    ASSERT_TRUE(opened.dialog);
    opened.dialog->titleField()->setText("   ");
    // QLineEdit::setText() does not emit textEdited, so the signal is sent by hand to make the
    // dialog take the blanks as typed text.
    Q_EMIT opened.dialog->titleField()->textEdited("   ");
    opened.dialog->showTab(TaskTab::talk);
    opened.dialog->save();
    EXPECT_EQ(opened.dialog->state().tab, TaskTab::task);
    // Focus may arrive through the event loop, so it is waited for instead of being checked at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.dialog->titleField()->hasFocus(); }, kDeadlineMs));
    EXPECT_TRUE(opened.dialog->frame()->errorLabel()->isHidden());
    // The refused save must leave the dialog open, so there is no result yet.
    EXPECT_FALSE(opened.future.isFinished());
}

TEST(TaskDialogView, NoCategoryRefusesFromAnyTabAndOnlyChoosingACategoryClearsIt) {
    Window window;
    auto inputs = inputsOf();
    inputs.defaultCategory = "";
    auto opened = openOn(window, inputs);
    auto* dialog = opened.dialog.data();
    QTest::keyClicks(dialog->titleField(), "Write notes");
    dialog->showTab(TaskTab::work);
    dialog->save();
    EXPECT_EQ(dialog->state().tab, TaskTab::task);
    EXPECT_EQ(dialog->frame()->errorLabel()->text(), "Choose a category for this task.");
    EXPECT_FALSE(dialog->frame()->errorLabel()->isHidden());

    // Neither choosing elsewhere nor typing a title settles what the message asks for, so it has
    // to stay.
    choose(pickIn(dialog, "watcher"), "None (runs once)");
    QTest::keyClicks(dialog->titleField(), " again");
    EXPECT_EQ(dialog->frame()->errorLabel()->text(), "Choose a category for this task.");

    // The prompt is an entry of the list only while no category is set; the check after the choice
    // shows it gone.
    EXPECT_EQ(itemsOf(pickIn(dialog, "category")).front(), "Choose one");
    choose(pickIn(dialog, "category"), "Home");
    EXPECT_TRUE(dialog->frame()->errorLabel()->isHidden());
    EXPECT_EQ(itemsOf(pickIn(dialog, "category")), (QStringList{"Work", "Home"}));
    // The status moved onto the chosen category's board.
    EXPECT_EQ(dialog->state().columnId, "h-todo");
    EXPECT_EQ(pickIn(dialog, "status")->currentText(), "To do");
}

TEST(TaskDialogView, AssignToIsDisabledUntilACategoryIsChosen) {
    Window window;
    auto inputs = inputsOf();
    inputs.defaultCategory = "";
    auto opened = openOn(window, inputs);
    auto* assignTo = pickIn(opened.dialog, "assignee");
    EXPECT_FALSE(assignTo->isEnabled());
    EXPECT_EQ(assignTo->currentText(), "Choose a category first");
    choose(pickIn(opened.dialog, "category"), "Work");
    // Looked up afresh after the choice, so the test does not rest on the control being the same
    // object as before.
    assignTo = pickIn(opened.dialog, "assignee");
    EXPECT_TRUE(assignTo->isEnabled());
    EXPECT_EQ(itemsOf(assignTo), (QStringList{"Unassigned", "Bot ada", "Bot bo"}));
    // "bo" runs no command line, so choosing it switches the model control off, and choosing "ada"
    // switches it on again.
    choose(assignTo, "Bot bo");
    EXPECT_FALSE(pickIn(opened.dialog, "model")->isEnabled());
    choose(pickIn(opened.dialog, "assignee"), "Bot ada");
    EXPECT_TRUE(pickIn(opened.dialog, "model")->isEnabled());
}

TEST(TaskDialogView, TheFailureBoxShowsTheErrorAndGoesWithClearOrAnyStatus) {
    // Each way of clearing gets its own window and dialog, because the box is gone after the
    // first.
    for (const char* how : {"clear", "status"}) {
        Window window;
        auto editing = taskOf("t7");
        editing.error = "  The run stopped.  ";
        auto opened = openOn(window, inputsOf(editing));
        auto* dialog = opened.dialog.data();
        auto* text = dialog->findChild<QLabel*>("failureText");
        ASSERT_TRUE(text) << how;
        // The label holds rich text: the closing tag belongs to the styled word, and the error
        // follows it with its outer blanks removed.
        EXPECT_TRUE(text->text().endsWith("Failed. </span>The run stopped.")) << text->text().toStdString();
        // The other way chooses "Doing", the column the task is already in. Choosing a status
        // clears the failure even when the status does not change.
        if (std::string(how) == "clear") dialog->findChild<QPushButton*>("clearFailure")->click();
        else choose(pickIn(dialog, "status"), "Doing");
        EXPECT_FALSE(dialog->findChild<QLabel*>("failureText")) << how;
        dialog->save();
        ASSERT_TRUE(settled(opened.future));
        EXPECT_EQ(std::get<TaskSaved>(*opened.future.result()).task.error, "") << how;
    }
}

TEST(TaskDialogView, ARunThatLeftNoErrorTextSaysItDidNotFinishAndANewTaskHasNoBox) {
    Window window;
    auto editing = taskOf("t7");
    // A single blank is not empty, so the task counts as failed, but nothing remains after
    // trimming and a fixed sentence takes its place.
    editing.error = " ";
    auto opened = openOn(window, inputsOf(editing));
    ASSERT_TRUE(opened.dialog->findChild<QLabel*>("failureText"));
    EXPECT_TRUE(opened.dialog->findChild<QLabel*>("failureText")->text().endsWith("The last run did not finish."));
    // A second window has its own layer, so the new task's dialog does not lie over the first one.
    Window other;
    auto fresh = openOn(other, inputsOf());
    EXPECT_FALSE(fresh.dialog->findChild<QLabel*>("failureText"));
}

TEST(TaskDialogView, TheListsFillTheChoicesOnceTheyCome) {
    Window window;
    auto editing = taskOf("t8");
    editing.machineId = "m3";
    editing.botId = "ada";
    auto opened = openOn(window, inputsOf(editing));
    auto* dialog = opened.dialog.data();
    // Until the lists come, the task's machine can be shown just by its id, and the bot's machine
    // has no name.
    EXPECT_EQ(itemsOf(pickIn(dialog, "machine")), (QStringList{"Bot's machine", "m3 · not known to this board"}));
    // Takes the place of a loader, as these inputs have none. The choice itself does not change,
    // it merely gets its proper label.
    dialog->takeLists(kClis, kWatchers, kMachines);
    EXPECT_EQ(pickIn(dialog, "machine")->currentText(), "Box · python, chrome");
    EXPECT_EQ(itemsOf(pickIn(dialog, "machine")).front(), "Bot's machine (Studio)");
    EXPECT_EQ(itemsOf(pickIn(dialog, "model")), (QStringList{"Bot's model (Opus)", "Opus", "Sonnet"}));
    EXPECT_EQ(itemsOf(pickIn(dialog, "watcher")), (QStringList{"None (runs once)", "Prices"}));
    choose(pickIn(dialog, "watcher"), "Prices");
    EXPECT_EQ(itemsOf(pickIn(dialog, "status")).back(), "Archive (not for a watcher)");
    // The archive is the last entry, so its index is the count less one. It stays listed with its
    // reason but cannot be picked.
    EXPECT_FALSE(pickIn(dialog, "status")->itemEnabled(pickIn(dialog, "status")->count() - 1));
    EXPECT_TRUE(labelsIn(dialog).contains("Runs while In progress, until it is stopped or moved out. Its schedule, if it "
                                          "has one, says when it switches on and off."));
}

TEST(TaskDialogView, CloseReturnsNothingWhateverWasTyped) {
    Window window;
    auto opened = openOn(window, inputsOf(taskOf("t9")));
    QTest::keyClicks(opened.dialog->titleField(), " changed");
    // Takes the first button of the row, and the assertion on its text makes a changed order fail
    // here instead of pressing another button.
    auto* close = opened.dialog->frame()->buttonRow()->findChildren<QPushButton*>().front();
    ASSERT_EQ(close->text(), "Close");
    close->click();
    ASSERT_TRUE(settled(opened.future));
    // An empty optional is how the caller tells closing apart from the results that save or create
    // a task.
    EXPECT_FALSE(opened.future.result().has_value());
}

TEST(TaskDialogView, EnterInTheTitleSavesAndTheTabsKeepWhatWasTyped) {
    Window window;
    auto opened = openOn(window, inputsOf());
    auto* dialog = opened.dialog.data();
    QTest::keyClicks(dialog->titleField(), "Release notes");
    dialog->tabButton(TaskTab::work)->click();
    EXPECT_TRUE(dialog->requirementsField()->isVisible());
    QTest::keyClicks(dialog->requirementsField(), "Every change since 2.1.");
    // Passes through a further tab before coming back, so the text has to survive more than one
    // change of page.
    dialog->tabButton(TaskTab::when)->click();
    dialog->tabButton(TaskTab::task)->click();
    EXPECT_EQ(dialog->titleField()->text(), "Release notes");
    dialog->tabButton(TaskTab::work)->click();
    dialog->findChild<QWidget*>("testingRow");
    // The click is sent to the row widget itself, 200 pixels in, so the row has to switch testing
    // off and not just a small box at its edge.
    QTest::mouseClick(dialog->findChild<QWidget*>("testingRow"), Qt::LeftButton, {}, QPoint(200, 12));
    EXPECT_FALSE(dialog->state().testingRequired);
    dialog->tabButton(TaskTab::task)->click();
    // No button is pressed here: the Return key in the title field must by itself lead to the
    // finished future.
    QTest::keyClick(dialog->titleField(), Qt::Key_Return);
    ASSERT_TRUE(settled(opened.future));
    const auto input = std::get<TaskCreated>(*opened.future.result()).input;
    EXPECT_EQ(input.title, "Release notes");
    EXPECT_EQ(input.body, "Every change since 2.1.");
    EXPECT_FALSE(input.testingRequired);
    EXPECT_EQ(input.categoryId, "work");
}

TEST(TaskDialogView, TheRequirementsHintHasItsTwelveLinesAndTheFieldStopsGrowingAtTwentyFour) {
    Window window;
    auto opened = openOn(window, inputsOf());
    // The accessor returns a more general type, and heightFor() needs GrowingText. The cast is
    // unchecked, so the field must really be one.
    auto* field = static_cast<GrowingText*>(opened.dialog->requirementsField());
    const QStringList lines = field->placeholderText().split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], "## What needs doing");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[11], "- Statements it can answer yes or no to by looking.");
    opened.dialog->showTab(TaskTab::work);
    // The empty field is already as tall as its twelve-line hint, so the hint can be read without
    // scrolling.
    EXPECT_EQ(field->height(), field->heightFor(12));
    QString many;
    // Forty lines are well past the limit of 24, so the height must stop there and not follow the
    // text.
    for (int i = 0; i < 40; ++i) many += QStringLiteral("line %1\n").arg(i);
    field->setPlainText(many);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->height() == field->heightFor(24); }, kDeadlineMs));
    EXPECT_EQ(field->height(), field->heightFor(24));
}

TEST(TaskDialogView, PendingCommentsAreListedEditedAndRemovedBeforeTheTaskExists) {
    Window window;
    auto opened = openOn(window, inputsOf());
    auto* dialog = opened.dialog.data();
    dialog->showTab(TaskTab::talk);
    EXPECT_TRUE(labelsIn(dialog).contains("Nothing yet."));
    EXPECT_FALSE(dialog->commentButton()->isEnabled());
    QTest::keyClicks(dialog->newCommentField(), "  ");
    // Blanks followed by Return must not add a comment; the empty pending list is confirmed by the
    // single entry found after the real one.
    QTest::keyClick(dialog->newCommentField(), Qt::Key_Return);
    EXPECT_FALSE(dialog->commentButton()->isEnabled());
    dialog->newCommentField()->setPlainText("  Ship it on Friday  ");
    ASSERT_TRUE(dialog->commentButton()->isEnabled());
    dialog->commentButton()->click();
    EXPECT_EQ(dialog->newCommentField()->toPlainText(), "");
    EXPECT_EQ(dialog->state().pendingComments, (std::vector<std::string>{"Ship it on Friday"}));

    auto rows = dialog->findChildren<QWidget*>("commentRow");
    ASSERT_EQ(rows.size(), 1);
    // A comment that is not on the board yet has no id of its own, so the row uses its position in
    // the pending list: the first is "pending-0".
    EXPECT_EQ(rows[0]->property("commentId").toString(), "pending-0");
    // An edit to blanks changes nothing and ends the edit.
    for (auto* button : rows[0]->findChildren<QPushButton*>())
        if (button->text() == "Edit") button->click();
    auto* edit = dialog->findChild<GrowingText*>("commentEdit");
    ASSERT_TRUE(edit);
    edit->setPlainText("   ");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog->state().editingComment);
    EXPECT_EQ(dialog->state().pendingComments, (std::vector<std::string>{"Ship it on Friday"}));

    // The rows are looked up again, since ending the edit may have replaced the widgets found
    // before.
    rows = dialog->findChildren<QWidget*>("commentRow");
    for (auto* button : rows[0]->findChildren<QPushButton*>())
        if (button->text() == "Delete") button->click();
    EXPECT_TRUE(dialog->state().pendingComments.empty());
    EXPECT_TRUE(labelsIn(dialog).contains("Nothing yet."));
}

TEST(TaskDialogView, StoredCommentsGoThroughTheCallbacksAndBotCommentsHaveNoButtons) {
    Window window;
    auto editing = taskOf("t4");
    // The second author is not the name of a bot in the inputs, so its row must manage with a face
    // that has no bot behind it.
    editing.comments = {Comment{.id = "c1", .author = "Ann", .authorType = AuthorType::user, .text = "mine", .at = "2026-03-05T08:04:00"},
                        Comment{.id = "c2", .author = "Nobody", .authorType = AuthorType::bot, .text = "a bot's"}};
    auto inputs = inputsOf(editing);
    // The callbacks write into one list, so the last check covers their order as well as their
    // arguments.
    std::vector<std::string> calls;
    inputs.onAddComment = [&calls](std::string task, std::string text) { calls.push_back("add " + task + " " + text); };
    inputs.onEditComment = [&calls](std::string task, std::string id, std::string text) {
        calls.push_back("edit " + task + " " + id + " " + text);
    };
    inputs.onDeleteComment = [&calls](std::string task, std::string id) { calls.push_back("delete " + task + " " + id); };
    auto opened = openOn(window, inputs);
    auto* dialog = opened.dialog.data();
    dialog->showTab(TaskTab::talk);
    auto rows = dialog->findChildren<QWidget*>("commentRow");
    ASSERT_EQ(rows.size(), 2);
    // The time is shown as stored, with a space for the T and without the seconds.
    EXPECT_TRUE(labelsIn(rows[0]).contains("2026-03-05 08:04"));
    EXPECT_TRUE(rows[1]->findChildren<QPushButton*>().isEmpty());
    auto* face = rows[1]->findChild<BotFace*>();
    ASSERT_TRUE(face);
    EXPECT_FALSE(face->bot());

    for (auto* button : rows[0]->findChildren<QPushButton*>())
        if (button->text() == "Edit") button->click();
    auto* edit = dialog->findChild<GrowingText*>("commentEdit");
    ASSERT_TRUE(edit);
    edit->setPlainText(" mine, better ");
    for (auto* button : dialog->findChildren<QWidget*>("commentRow")[0]->findChildren<QPushButton*>())
        if (button->text() == "Save") {
            button->click();
            // Saving may rebuild the row, so the loop must not go on through buttons that may be
            // gone.
            break;
        }
    rows = dialog->findChildren<QWidget*>("commentRow");
    for (auto* button : rows[0]->findChildren<QPushButton*>())
        if (button->text() == "Delete") button->click();
    dialog->newCommentField()->setPlainText(" new one ");
    dialog->commentButton()->click();
    // The calls carry trimmed texts and came without the dialog being saved: for a task that
    // exists, comments go out at once.
    EXPECT_EQ(calls, (std::vector<std::string>{"edit t4 c1 mine, better", "delete t4 c1", "add t4 new one"}));
}

TEST(TaskDialogView, ACommentsAuthorShowsAsWritten) {
    // A tag, an entity and an image: a label that guessed at rich text would draw each of these
    // differently from what is written.
    for (const char* author : {"<b>Ann</b>", "&amp;", "<img src=\"/nonexistent/picture.png\">Ann"}) {
        SCOPED_TRACE(author);
        Window window;
        auto editing = taskOf("t5");
        editing.comments = {Comment{.id = "c1", .author = author, .authorType = AuthorType::user, .text = "mine"}};
        auto opened = openOn(window, inputsOf(editing));
        auto* dialog = opened.dialog.data();
        dialog->showTab(TaskTab::talk);
        const auto rows = dialog->findChildren<QWidget*>("commentRow");
        ASSERT_EQ(rows.size(), 1);
        bool found = false;
        for (auto* label : rows[0]->findChildren<QLabel*>()) {
            // The row has other labels too, so they are passed over, and the flag makes sure that
            // the author's label was among them.
            if (label->text() != author) continue;
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // text() returns the string that was set whatever the format is, so what the label
            // really shows is compared as well.
            EXPECT_EQ(testing::shownText(*label), author);
        }
        EXPECT_TRUE(found);
    }
}

TEST(TaskDialogView, CredentialRowsAreAddedAndRemovedAndStoredOnesSayTheyAreKept) {
    Window window;
    auto editing = taskOf("t6");
    editing.secretNames = {"TOKEN"};
    auto opened = openOn(window, inputsOf(editing));
    auto* dialog = opened.dialog.data();
    dialog->showTab(TaskTab::keys);
    auto values = dialog->findChildren<SecretField*>("credentialValue");
    ASSERT_EQ(values.size(), 1);
    // Nothing but the name of a stored credential is known to the dialog, so its hint says that
    // leaving the field empty keeps it.
    EXPECT_EQ(static_cast<QLineEdit*>(values[0]->editor())->placeholderText(), "Stored — type to replace");
    dialog->findChild<QPushButton*>("addCredential")->click();
    values = dialog->findChildren<SecretField*>("credentialValue");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(static_cast<QLineEdit*>(values[1]->editor())->placeholderText(), "value");
    // Index 1 is the row just added; index 0 still belongs to "TOKEN".
    QTest::keyClicks(dialog->findChildren<QLineEdit*>("credentialName")[1], "NEW_KEY");
    for (auto* remove : dialog->findChildren<QToolButton*>())
        if (remove->toolTip() == "Remove credential") {
            // The first such button belongs to "TOKEN". The loop ends right after the click
            // because removing a row changes the buttons it walks through.
            remove->click();
            break;
        }
    ASSERT_EQ(dialog->state().secretRows.size(), 1u);
    EXPECT_EQ(dialog->state().secretRows[0].name, "NEW_KEY");
    dialog->save();
    ASSERT_TRUE(settled(opened.future));
    const auto task = std::get<TaskSaved>(*opened.future.result()).task;
    EXPECT_EQ(task.secretNames, std::vector<std::string>{"NEW_KEY"});
    // The removed credential is in neither list. The new one has no value and is sent as an empty
    // string, unlike for a new task, where such a row is dropped.
    EXPECT_EQ(task.secrets, (SecretValues{{"NEW_KEY", ""}}));
}

TEST(TaskDialogView, TheFrequencyTabsEditorSetsTheRecurrenceThatTheArchiveRuleAndTheResultFollow) {
    Window window;
    auto opened = openOn(window, inputsOf());
    auto* dialog = opened.dialog.data();
    QTest::keyClicks(dialog->titleField(), "Back up the photos");
    dialog->tabButton(TaskTab::when)->click();
    auto* editor = dialog->scheduleFields();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->mode(), ScheduleFields::Mode::once);
    editor->modeButton(ScheduleFields::Mode::repeat)->click();
    EXPECT_TRUE(dialog->state().recurrence.enabled);
    // The editor must be the same object after its own click changed the state; were it made anew,
    // the pointer held here would dangle.
    EXPECT_EQ(dialog->scheduleFields(), editor);
    EXPECT_EQ(editor->mode(), ScheduleFields::Mode::repeat);
    // The task's own recurrence is enough to close the archive, with no dependency involved.
    EXPECT_EQ(itemsOf(pickIn(dialog, "status")).back(), "Archive (not for a recurring task or its successor)");
    // Copied before saving, as the dialog and its state may be gone once the future has finished.
    const Recurrence chosen = dialog->state().recurrence;
    dialog->save();
    ASSERT_TRUE(settled(opened.future));
    const auto input = std::get<TaskCreated>(*opened.future.result()).input;
    EXPECT_TRUE(input.recurrence.enabled);
    EXPECT_EQ(input.recurrence, chosen);
}

// ---- the dialog on a board that moves ----

// A board written for the test, whose task list the test changes.
struct MovingBoard {
    testing::StateOverFakeBoard state;
    // The test's own copy of the stored task. Changing it has no effect on the dialog until
    // answerTasks() hands it to the fake board.
    Task task = taskOf("t4");
    MovingBoard() {
        task.error = "It stopped.";
        task.comments = {Comment{.id = "c1", .author = "Ann", .authorType = AuthorType::user, .text = "first thoughts"},
                         Comment{.id = "c2", .author = "Bot ada", .authorType = AuthorType::bot, .text = "on it"}};
        // Answers for the three lists the dialog loads through taskDialogLists(), so that
        // listsLoaded() can become true.
        state.board->answerWith("clis:list", Json(kClis));
        state.board->answerWith("watchers:list", Json(kWatchers));
        state.board->answerWith("board:machines", Json(kMachines));
        answerTasks();
    }
    // The answer is made from the task as it is at this moment, so it has to be set again after
    // every edit.
    void answerTasks() { state.board->answerWith("tasks:load", Json::array({task.toJson()})); }
    // Another window changes the task: the board says so, and the dialog's list reloads.
    void change(const std::function<void(Task&)>& edit) {
        edit(task);
        // The new answer must be in place before the change is announced, or the reload would
        // fetch the old task.
        answerTasks();
        // Counted before publishing, so that the wait below is met by a new request and not by an
        // earlier load.
        const auto before = state.sent("tasks:load").size();
        state.board->publish("board:changed", Json{{"family", "tasks"}, {"op", "patch"}});
        EXPECT_TRUE(state.waitForSent("tasks:load", before + 1));
    }
    TaskDialogInputs inputs() {
        auto made = inputsOf(task);
        // Unlike the fixed copy in inputsOf(), this follows the board's tasks, which is how a
        // change reaches the open dialog.
        made.boardTasks = boardTasksOf(state.scope);
        made.lists = taskDialogLists(boardApiOf(state.scope));
        return made;
    }
};

TEST(TaskDialogOnAMovingBoard, AReloadKeepsTheOpenListTheCommentBeingTypedAndItsCaret) {
    MovingBoard board;
    Window window;
    auto opened = openOn(window, board.inputs());
    auto* dialog = opened.dialog.data();
    // The lists arrive on their own time and alter the drop-downs, so they are waited for before
    // anything is opened or typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->listsLoaded(); }, kDeadlineMs));

    // A comment half rewritten, the caret in its middle.
    dialog->showTab(TaskTab::talk);
    for (auto* button : dialog->findChildren<QWidget*>("commentRow")[0]->findChildren<QPushButton*>())
        if (button->text() == "Edit") button->click();
    // A guarded pointer turns null if the editor is destroyed, which is how the test notices that
    // a reload made it again.
    QPointer<GrowingText> edit = dialog->findChild<GrowingText*>("commentEdit");
    ASSERT_TRUE(edit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, kDeadlineMs));
    QTest::keyClicks(edit, " and more");
    QTextCursor caret = edit->textCursor();
    caret.setPosition(5);
    // Keeps the anchor at 5 while the caret moves to 11, which gives a selection of six
    // characters. A reload that set the text anew would lose it.
    caret.setPosition(11, QTextCursor::KeepAnchor);
    edit->setTextCursor(caret);

    // A bot comments meanwhile: its comment comes, and what is typed stays as it is.
    board.change([](Task& task) {
        task.comments.push_back(Comment{.id = "c3", .author = "Bot ada", .authorType = AuthorType::bot, .text = "done"});
    });
    // The third row proves that the reload has reached the dialog, so the checks after it look at
    // the state after the change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->findChildren<QWidget*>("commentRow").size() == 3; }, kDeadlineMs));
    ASSERT_TRUE(edit) << "the editor was made again";
    EXPECT_EQ(dialog->findChild<GrowingText*>("commentEdit"), edit.data());
    EXPECT_EQ(edit->toPlainText(), "first thoughts and more");
    EXPECT_EQ(edit->textCursor().selectionStart(), 5);
    EXPECT_EQ(edit->textCursor().selectionEnd(), 11);
    EXPECT_TRUE(edit->hasFocus());
    // The state must hold the unfinished edit too, not just the widget.
    EXPECT_EQ(dialog->state().commentEdit, "first thoughts and more");

    // The Status list open on the Task tab: the board changes the task again, the list stays
    // open on the same control, and what is chosen in it is what it showed.
    dialog->showTab(TaskTab::task);
    QPointer<Pick> status = pickIn(dialog, "status");
    status->setFocus();
    status->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->view()->isVisible(); }, kDeadlineMs));
    board.change([](Task& task) { task.error = "It stopped again."; });
    // The new error text in the failure box shows that this reload was taken in while the list
    // stood open.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* text = dialog->findChild<QLabel*>("failureText");
            return text && text->text().endsWith("It stopped again.");
        },
        kDeadlineMs));
    ASSERT_TRUE(status) << "the list was made again";
    EXPECT_EQ(pickIn(dialog, "status"), status.data());
    EXPECT_TRUE(status->view()->isVisible());
    status->hidePopup();
    // With the list closed, focus has to be back on the control itself, so the keyboard still
    // works where the person was.
    EXPECT_EQ(QApplication::focusWidget(), status.data());
    EXPECT_EQ(status->currentText(), "Doing");
}

TEST(TaskDialogOnAMovingBoard, TheTabStripStandsStillWhicheverTabIsShown) {
    MovingBoard board;
    // With the two comments already there this makes fourteen, so the Comments tab holds far more
    // than the others and would move the strip if the card's size followed its content.
    for (int i = 0; i < 12; ++i)
        board.task.comments.push_back(Comment{.id = "n" + std::to_string(i), .author = "Bot ada", .authorType = AuthorType::bot,
                                             .text = "Note " + std::to_string(i) + " on the work so far."});
    // The task was edited directly and the dialog is not open yet, so renewing the answer is
    // enough and nothing has to be published.
    board.answerTasks();
    Window window;
    auto opened = openOn(window, board.inputs());
    auto* dialog = opened.dialog.data();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->listsLoaded(); }, kDeadlineMs));
    // Gives a point just inside the tab's button in window coordinates, so that positions can be
    // compared and clicked.
    auto where = [&](TaskTab tab) { return dialog->tabButton(tab)->mapTo(&window.widget, QPoint(6, 6)); };
    // Lets pending layout work finish before the reference positions are taken.
    QCoreApplication::processEvents();
    const QPoint task = where(TaskTab::task);
    const QPoint talk = where(TaskTab::talk);
    // Each tab opened by a click where its label stood while another tab was shown.
    for (TaskTab tab : {TaskTab::talk, TaskTab::work, TaskTab::when, TaskTab::keys, TaskTab::task, TaskTab::talk}) {
        const QPoint at = where(tab);
        // Sent to the window and not to the button, so Qt delivers it to whatever lies at that
        // point. If the strip had moved, the click could land outside the card and dismiss the
        // dialog.
        QTest::mouseClick(window.widget.windowHandle(), Qt::LeftButton, {}, at);
        ASSERT_FALSE(opened.future.isFinished()) << "a click meant for a tab closed the dialog";
        EXPECT_EQ(dialog->state().tab, tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(where(TaskTab::task), task);
        EXPECT_EQ(where(TaskTab::talk), talk);
    }
}

// A view that opens the task dialog when a click is released on it, as a card of the board does.
class OpensOnRelease final : public QWidget {
public:
    OpensOnRelease(QWidget* window, std::function<void()> open) : QWidget(window), _open(std::move(open)) {}

protected:
    // An event that is not accepted goes on to the parent widget; accepting it keeps the press
    // with this view.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Opening on release puts the dialog up between the two clicks of a double click, which is
        // the case the test below needs.
        _open();
    }

private:
    std::function<void()> _open;
};

TEST(TaskDialogOnAMovingBoard, TheSecondClickOfADoubleClickThatOpenedItActsOnNothingInIt) {
    Window window;
    // Collects the future of each opening, so a second dialog would show up as a second entry.
    std::vector<QFuture<std::optional<TaskDialogResult>>> opened;
    auto* card = new OpensOnRelease(&window.widget, [&] { opened.push_back(showTaskDialog(&window.widget, inputsOf(taskOf("t5")))); });
    card->setGeometry(4, 4, 60, 40);
    card->show();
    // The card lies outside where the dialog's card stands: the second click falls on the barrier.
    QTest::mouseDClick(window.widget.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(opened.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(DialogLayer::of(&window.widget).count(), 1);
    EXPECT_FALSE(opened[0].isFinished()) << "the second click dismissed the dialog";
    // The person's own click on the barrier afterwards dismisses it, as ever.
    QTest::mouseClick(window.widget.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(settled(opened[0]));
    EXPECT_FALSE(opened[0].result().has_value());
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace task_dialog_test
}  // namespace velka::app
