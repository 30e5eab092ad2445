// The task openers against a real engine: velka-server holds a board in a temporary folder, the
// task dialog asks it for its lists, and what the dialog returns is written to the board and
// lands in the task's file. A comment added while the dialog is open survives its save, "Clear"
// empties the stored error, a moved task gets the bot of its new column, a save that the board
// refuses is told in the chat, and a random run of edits reads back the same after a restart.
#include "openers/openers.hpp"

#include "base/text.hpp"
#include "dialogs/task_dialog.hpp"
#include "model/categories.hpp"
#include "model/normalize.hpp"
#include "model/roles.hpp"
#include "state/chat_state.hpp"

#include "flows_on_engine.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace openers_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::failureText;
using velka::testing::kDeadlineMs;
using velka::testing::outcomeOf;

// A shown top-level widget with a dialog layer on it. Each test, or each pass of a loop, makes its
// own, so a dialog from an earlier pass cannot be taken for the new one.
struct Window {
    QWidget widget;
    // The layer is installed before the widget is shown, and the constructor returns only after
    // the exposure wait, so a dialog can be opened on it at once. EXPECT is used because a fatal
    // ASSERT returns from the function, which a constructor does not allow.
    Window() {
        widget.resize(1100, 800);
        DialogLayer::install(&widget);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    // The task dialog on top, once it is there.
    TaskDialog* dialog() {
        // Filled from inside the wait below, so it stays null if no task dialog comes before the
        // deadline; callers assert on the result before using it.
        TaskDialog* found = nullptr;
        QTest::qWaitFor(
            [&] {
                // The top route is null while no dialog is open, and a card that holds another
                // kind of dialog gives null too. Both cases keep the wait going.
                auto* route = DialogLayer::of(&widget).top();
                found = route ? TaskDialog::in(route->card()) : nullptr;
                return found != nullptr;
            },
            kDeadlineMs);
        return found;
    }
};

// An engine with the application state connected to it. The state sits behind a pointer so that a
// test can drop it, restart the engine and build a new state over the same board.
struct Board {
    Board() {
        // The members exist before this body runs, so the engine is already there when the state
        // is built on it. The wait then ensures that categories, bots and columns can be read
        // without a further check.
        world = std::make_unique<FlowsWorld>(engine);
        EXPECT_TRUE(world->waitFor([&] { return world->loaded(); })) << engine.errors();
    }
    // Read from the scope of the current state at each call. After a restart the state is a new
    // one, so openers obtained before it must not be used further.
    std::shared_ptr<Openers> openers() { return world->scope.read(openersProvider); }
    // Files the task as the board's own and waits until the application has it.
    void put(const Task& task) {
        // The JSON answer is dropped, as only the failure matters here, and an empty text means
        // the create succeeded. The answer alone does not show that the application's own list has
        // the task, hence the second wait.
        EXPECT_EQ(failureText(world->api()->tasks().create(storedTask(task)).then([](Json) {})), "");
        EXPECT_TRUE(world->waitFor([&] { return world->shown(task.id).has_value(); }));
    }
    // Returns a copy, so a caller can walk the messages while the chat goes on changing.
    std::vector<ChatMessage> chat() { return world->scope.read(chatProvider).messages; }

    // Declared before the state so that it is destroyed after it: members go in reverse order, and
    // the state holds on to this engine.
    EngineBoard engine;
    std::unique_ptr<FlowsWorld> world;
};

// Builds a task with fixed text, which the tests later compare with what was stored. The id must
// be one letter followed by the number: "t300" gives "TASK-300", and the engine's copy is then
// looked up as "300".
Task heldTask(const std::string& id, const std::string& category) {
    Task task;
    task.id = id;
    task.number = "TASK-" + id.substr(1);
    task.title = "Fix the gate";
    task.categoryId = category;
    task.body = "The gate sticks.";
    // Draft is a column no bot starts in: the run loop leaves the task alone.
    task.columnId = "backlog";
    // Set explicitly, since the task is written directly to the board and does not pass through
    // the dialog first.
    task.recurrence = defaultRecurrence();
    return task;
}

// Finds a pick by its object name. The result is null when the dialog has no such child, which
// choose() reports but a direct use would not survive.
Pick* pickIn(TaskDialog* dialog, const char* name) { return dialog->findChild<Pick*>(QString::fromLatin1(name)); }

// Picks an entry by its visible text. The asserts leave only this helper, so after a failure the
// calling test goes on with the old choice and further expectations may fail as a result.
void choose(Pick* pick, const QString& text) {
    ASSERT_TRUE(pick);
    const int index = pick->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    pick->choose(index);
}

// Puts a watcher straight into the engine's data folder without a request. The folder name is the
// id that a task stores, while "name" is what the dialog lists: the test picks "Price watch" and
// finds "prices" in the task.
void writeWatcher(const EngineBoard& engine, const std::string& id, const std::string& name) {
    const auto folder = std::filesystem::path(engine.dataFolder()) / "watchers" / id;
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is on disk when the helper returns.
    std::ofstream(folder / "watcher.json") << Json{{"version", 1},
                                                   {"name", name},
                                                   {"url", "https://example.com/prices"},
                                                   {"probe", {{"read", "document.title"}}},
                                                   {"onChange", {{"recording", "r1"}}}}
                                                  .dump();
}

TEST(TaskOpenersOnAnEngine, NewTaskOpensOnTheFirstColumnInViewWithTheBoardsListsAndFilesWhatWasTyped) {
    Board board;
    auto& world = *board.world;
    // Written before the dialog opens, because the dialog asks the engine for its watchers when it
    // loads its lists.
    writeWatcher(board.engine, "prices", "Price watch");
    const auto category = world.flows->categories().front();
    // The category has to be shown before the columns are read, since the columns in view depend
    // on it and the first of them is the expected start of the new task.
    world.scope.notifier(currentBoardProvider).show(category.id);
    const auto inView = world.flows->columns();
    ASSERT_FALSE(inView.empty());
    const auto machines = outcomeOf(world.api()->board().machines());
    ASSERT_TRUE(machines.value) << machines.failure;
    // The name of the machine marked as the board's own. The engine reports it at run time, so the
    // expected label is built from it and not written out.
    std::string own;
    for (const auto& machine : *machines.value)
        if (isTrue(machine, "board")) own = textOr(machine, "name");
    ASSERT_FALSE(own.empty());

    Window window;
    // The returned future stays open while the dialog is up. It is kept and checked only after the
    // save.
    auto done = board.openers()->newTask(&window.widget);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->frame()->titleLabel()->text(), "Add a task");
    EXPECT_EQ(dialog->state().categoryId, category.id);
    EXPECT_EQ(dialog->state().columnId, inView.front().id);
    // The machine and watcher lists come from the engine after the dialog is already visible.
    // Choosing before they are loaded would look for an entry that is not there yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->listsLoaded(); }, kDeadlineMs));
    EXPECT_EQ(pickIn(dialog, "machine")->itemText(0), QString::fromStdString("Bot's machine (" + own + ")"));
    choose(pickIn(dialog, "watcher"), "Price watch");

    // Forgets the requests sent so far, so the count of one further down can only come from this
    // save.
    world.sent->clear();
    QTest::keyClicks(dialog->titleField(), "Water the plants");
    dialog->showTab(TaskTab::talk);
    // The comment is typed but its button is not pressed. The save has to take the pending text
    // along, which the single stored comment confirms at the end.
    dialog->newCommentField()->setPlainText("Twice a week");
    dialog->save();
    ASSERT_EQ(failureText(done), "");
    // The request goes out without being waited for.
    ASSERT_TRUE(world.waitFor([&] { return world.sent->named("tasks:create").size() == 1; }));
    // The first argument is the task itself. Its shape is asserted before the id is read, so an
    // unexpected request is printed and does not throw.
    const Json sentTask = world.sent->named("tasks:create")[0].args;
    ASSERT_TRUE(sentTask.is_array() && !sentTask.empty() && sentTask[0].is_object()) << sentTask.dump();
    // The id already stands in the request and so is known before the board answers; it is used to
    // find the task in the application's list.
    const std::string id = sentTask[0].value("id", "");
    ASSERT_TRUE(world.waitFor([&] { return world.shown(id).has_value(); }));
    // Skips the five characters of "TASK-", so "TASK-12" is looked up as "12".
    const Json file = board.engine.taskFile(world.shown(id)->number.substr(5));
    EXPECT_EQ(file["title"], "Water the plants");
    EXPECT_EQ(file["categoryId"], category.id);
    EXPECT_EQ(file["columnId"], inView.front().id);
    EXPECT_EQ(file["watch"], "prices");
    ASSERT_EQ(file["comments"].size(), 1u);
    EXPECT_EQ(file["comments"][0]["text"], "Twice a week");
}

TEST(TaskOpenersOnAnEngine, OnEveryCategoryANewTaskHasNoCategoryAndCannotBeSavedWithoutOne) {
    Board board;
    auto& world = *board.world;
    // "all" is the view over every category, so there is no single category the new task could
    // take over.
    world.scope.notifier(currentBoardProvider).show("all");
    Window window;
    auto done = board.openers()->newTask(&window.widget);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state().categoryId, "");
    EXPECT_EQ(pickIn(dialog, "category")->currentText(), "Choose one");
    QTest::keyClicks(dialog->titleField(), "Somewhere");
    // This save is refused inside the dialog: the error label is filled and the dialog stays open,
    // which is why the close button can still be used below.
    dialog->save();
    EXPECT_EQ(dialog->frame()->errorLabel()->text(), "Choose a category for this task.");
    dialog->frame()->closeButton()->click();
    // Closing without a save counts as a normal end, so the future carries no failure.
    ASSERT_EQ(failureText(done), "");
    EXPECT_TRUE(world.sent->named("tasks:create").empty());
}

TEST(TaskOpenersOnAnEngine, ACommentAddedWhileTheDialogIsOpenSurvivesItsSaveAndClearEmptiesTheError) {
    Board board;
    auto& world = *board.world;
    auto task = heldTask("t300", world.flows->categories().front().id);
    // The error must be on the stored task before the dialog opens, so that there is something to
    // show and to clear.
    task.error = "The bot gave up.";
    board.put(task);

    Window window;
    auto done = board.openers()->openTask(&window.widget, std::string("t300"));
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->frame()->titleLabel()->text(), "TASK-300");
    EXPECT_EQ(dialog->frame()->subtitleLabel()->text(), "Fix the gate");
    ASSERT_TRUE(dialog->findChild<QLabel*>("failureText"));
    EXPECT_TRUE(dialog->findChild<QLabel*>("failureText")->text().contains("The bot gave up."));

    dialog->showTab(TaskTab::talk);
    dialog->newCommentField()->setPlainText("Oiled the hinge");
    // Unlike the save, this button files the comment at once, while the dialog keeps the task it
    // was opened with. Waiting for the row below makes sure that the board has the comment before
    // the save goes out.
    dialog->commentButton()->click();
    // The comment shows once the board's task list brings it.
    ASSERT_TRUE(world.waitFor([&] { return dialog->findChildren<QWidget*>("commentRow").size() == 1; }));

    dialog->showTab(TaskTab::task);
    dialog->findChild<QPushButton*>("clearFailure")->click();
    // setText does not emit textEdited, which Qt keeps for edits by the user. The signal is
    // therefore emitted by hand on the next line, as typing would do.
    dialog->titleField()->setText("Fix the garden gate");
    Q_EMIT dialog->titleField()->textEdited("Fix the garden gate");
    dialog->save();
    ASSERT_EQ(failureText(done), "");
    const Json file = board.engine.taskFile("300");
    EXPECT_EQ(file["title"], "Fix the garden gate");
    // The default makes an absent "error" and an empty one equal; either counts as cleared.
    EXPECT_EQ(file.value("error", ""), "");
    // Exactly one comment: the save neither dropped the one added meanwhile nor filed it a second
    // time.
    ASSERT_EQ(file["comments"].size(), 1u);
    EXPECT_EQ(file["comments"][0]["text"], "Oiled the hinge");
    // A field that was not touched in the dialog has to come through the save unchanged.
    EXPECT_EQ(file["body"], "The gate sticks.");
}

TEST(TaskOpenersOnAnEngine, AMovedTaskGetsTheBotOfItsNewColumnAndKeepsItsOwnWhereNoneStarts) {
    Board board;
    auto& world = *board.world;
    const std::string category = world.flows->categories().front().id;
    // The chief of staff and one tester, held on a machine the engine never sees.
    std::vector<Bot> team;
    // Keeps just the one bot from the loaded team. The second is made as a copy of it with a few
    // fields replaced, so the remaining fields hold values the board already accepted.
    for (const auto& bot : world.flows->bots())
        if (bot.id == "velka") team.push_back(bot);
    ASSERT_EQ(team.size(), 1u);
    team.push_back(team.front().copyWith(
        {.id = "tester", .name = "Tess", .categoryId = category, .machineId = "studio", .startColumnId = "review"}));
    ASSERT_EQ(failureText(world.flows->saveBots(team)), "");
    // Waits for both bots in this order, because the dialog chooses the new bot from the team the
    // application holds at that moment.
    ASSERT_TRUE(world.waitFor([&] {
        const auto bots = world.flows->bots();
        return bots.size() == 2 && bots[0].id == "velka" && bots[1].id == "tester";
    }));
    auto task = heldTask("t301", category);
    // The task starts with a bot of its own, so the test can tell keeping it from replacing it.
    task.botId = "velka";
    board.put(task);

    // One move: the status text to pick and the bot id that the patch must then carry.
    struct Case {
        QString status;
        std::string bot;
    };
    // Both moves are made on the same task, so the order matters. "Done" has no bot that starts
    // there and leaves "velka" in place; from there "Test" hands the task to "tester", whose start
    // column it is.
    for (const Case& c : {Case{"Done", "velka"}, Case{"Test", "tester"}}) {
        Window window;
        // Cleared on each pass, so that exactly one patch is expected and the first one belongs to
        // this move.
        world.sent->clear();
        auto done = board.openers()->openTask(&window.widget, std::string("t301"));
        auto* dialog = window.dialog();
        ASSERT_TRUE(dialog);
        choose(pickIn(dialog, "status"), c.status);
        dialog->save();
        ASSERT_EQ(failureText(done), "");
        const auto patches = world.sent->named("tasks:patch");
        ASSERT_EQ(patches.size(), 1u);
        // The second argument of the patch holds the changed fields. The bot id is expected there
        // even when it stays the same, as in the first move.
        EXPECT_EQ(patches[0].args[1]["botId"], c.bot) << c.status.toStdString();
        const std::string column = patches[0].args[1]["columnId"];
        // The next pass opens the task again, so the move must have come back from the board
        // first; otherwise the dialog would start from the old column.
        ASSERT_TRUE(world.waitFor([&] { return world.shown("t301")->columnId == column; }));
    }
}

TEST(TaskOpenersOnAnEngine, AWriteTheBoardRefusesAfterTheDialogClosedIsToldInTheChat) {
    // The same refusal is reached through both kinds of save, each on a fresh board so that a chat
    // line of the first pass cannot satisfy the second.
    for (const bool adding : {false, true}) {
        SCOPED_TRACE(adding ? "a new task" : "an edited task");
        Board board;
        auto& world = *board.world;
        const std::string category = world.flows->categories().front().id;
        // A new task takes its category from the view. Without this line the dialog itself would
        // refuse the save for a missing category and no request would go out.
        world.scope.notifier(currentBoardProvider).show(category);
        board.put(heldTask("t302", category));
        // Holds the chat for the whole pass; the wait after it makes sure that the chat is loaded
        // before the refusal is written into it.
        auto keptChat = world.scope.keep(chatProvider);
        ASSERT_TRUE(world.waitFor([&] { return world.scope.read(chatProvider).loaded; }));
        Window window;
        auto done = adding ? board.openers()->newTask(&window.widget)
                           : board.openers()->openTask(&window.widget, std::string("t302"));
        auto* dialog = window.dialog();
        ASSERT_TRUE(dialog);
        // Only the new task needs a title typed, since the stored one already has its own.
        if (adding) QTest::keyClicks(dialog->titleField(), "Log in to the bank");
        dialog->showTab(TaskTab::keys);
        // The credential is the one part of this save that the board turns down; the dialog has no
        // objection to it and closes.
        dialog->findChild<QPushButton*>("addCredential")->click();
        QTest::keyClicks(dialog->findChild<QLineEdit*>("credentialName"), "API_KEY");
        dialog->findChild<SecretField*>("credentialValue")->setText("s3cret-value");
        dialog->save();
        // The board keeps no secret while its vault is not open; the dialog is gone by then.
        const std::string failure = failureText(done);
        // Only the edit has to hand its failure to the caller. A create is sent without being
        // waited for, so its future may end before the refusal is known; there the chat line is
        // the proof.
        if (!adding) EXPECT_NE(failure, "");
        // Looks for the full sentence from the system author, so other chat lines, whatever their
        // number or order, do not disturb the check.
        const auto told = [&board] {
            for (const auto& message : board.chat())
                if (message.authorType == MessageAuthorType::system &&
                    message.text == "The credential vault is locked; unlock it to save secrets")
                    return true;
            return false;
        };
        EXPECT_TRUE(world.waitFor(told));
    }
}

TEST(TaskOpenersOnAnEngine, ARandomRunOfEditsReadsBackTheSameAfterARestart) {
    Board board;
    const std::string category = board.world->flows->categories().front().id;
    // What the board should hold, by task id. The map is ordered, so a random position leads to
    // the same task on each run.
    std::map<std::string, Task> expected;
    for (int i = 0; i < 3; ++i) {
        auto task = heldTask("t" + std::to_string(310 + i), category);
        board.put(task);
        // Takes the task as the application shows it, not the local one, so that anything filled
        // in on the way is part of the comparison.
        expected[task.id] = *board.world->shown(task.id);
    }
    // The fixed seed makes the run repeatable. A step draws the task, the title, the testing flag
    // and the status in that order, so an added or moved draw changes the edits that follow.
    std::mt19937 random(84);
    // Includes a title with blanks at both ends, which the save trims, and one with characters
    // outside ASCII, which has to survive storage and reading.
    const std::vector<std::string> titles = {"Paint the fence", "  Trim the hedge  ", "Ünïcode — ✓", "Sweep"};
    const std::vector<QString> statuses = {"Draft", "Done"};
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Restarts once in the middle, so steps 6 to 11 edit tasks that were read back from disk.
        // The state goes first, then the engine restarts, and only then is a new state connected
        // to it.
        if (step == 6) {
            board.world.reset();
            board.engine.restart();
            board.world = std::make_unique<FlowsWorld>(board.engine);
            ASSERT_TRUE(board.world->waitFor([&] { return board.world->loaded(); })) << board.engine.errors();
        }
        auto& world = *board.world;
        auto it = expected.begin();
        std::advance(it, random() % expected.size());
        const std::string id = it->first;
        // Lives for one step only, so it is gone before the state it was opened from is dropped at
        // the restart.
        Window window;
        auto done = board.openers()->openTask(&window.widget, id);
        auto* dialog = window.dialog();
        ASSERT_TRUE(dialog);
        const std::string title = titles[random() % titles.size()];
        dialog->titleField()->setText(QString::fromStdString(title));
        Q_EMIT dialog->titleField()->textEdited(QString::fromStdString(title));
        // Different in each step, unlike titles and statuses, which can repeat. This makes the
        // body a reliable sign that this very save has arrived.
        const std::string body = "Step " + std::to_string(step);
        dialog->requirementsField()->setPlainText(QString::fromStdString(body));
        const bool testing = random() % 2 == 0;
        dialog->showTab(TaskTab::work);
        // A click flips the switch, so it is made only when the wanted value differs from the
        // current one.
        if (dialog->state().testingRequired != testing)
            QTest::mouseClick(dialog->findChild<QWidget*>("testingRow"), Qt::LeftButton, {}, QPoint(200, 12));
        choose(pickIn(dialog, "status"), statuses[random() % statuses.size()]);
        dialog->save();
        ASSERT_EQ(failureText(done), "");
        // Only a starting value, possibly still from before the save; the wait below replaces it
        // until the new body is seen.
        Task saved = *world.shown(id);
        ASSERT_TRUE(world.waitFor([&] {
            saved = *world.shown(id);
            return saved.body == body;
        }));
        // Blanks around the title are removed on the way: "  Trim the hedge  " is expected back as
        // "Trim the hedge".
        EXPECT_EQ(saved.title, trimJs(title));
        EXPECT_EQ(saved.testingRequired, testing);
        expected[id] = saved;
    }
    // A last restart, so the comparison reads what the engine kept on disk and not what the
    // earlier state still had in memory.
    board.world.reset();
    board.engine.restart();
    board.world = std::make_unique<FlowsWorld>(board.engine);
    ASSERT_TRUE(board.world->waitFor([&] { return board.world->loaded(); })) << board.engine.errors();
    for (const auto& [id, task] : expected) {
        const auto read = board.world->shown(id);
        ASSERT_TRUE(read) << id;
        // Compares the whole JSON form, so a change in a field that no step touched is noticed
        // too.
        EXPECT_EQ(read->toJson(), task.toJson()) << id;
    }
}

}  // namespace openers_engine_test
