// The bot openers against a real engine: velka-server holds a board in a temporary folder, the
// bot dialog reads its command lines, machines and own machine from it, and what the dialog
// returns is created or saved on the board; the chief is saved for every category where the
// board is. The engine has no installs: its refusal of one shows in red in the install control.
#include "openers/openers.hpp"

#include "api/machine_ops.hpp"
#include "components/install_ai.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "fields/fields.hpp"
#include "model/roles.hpp"
#include "openers/dialog_operations.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include "openers_on_engine.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace bot_openers_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::OpenerWindow;
using velka::testing::OpenersBoard;
using velka::testing::kDeadlineMs;
using velka::testing::outcomeOf;

// Drives the bot dialog the way a person would: each bot test opens it through the openers, fills
// the widgets it finds by object name and submits. Two waits follow in order, first on the future
// the opener returned, then on the bot list the flows hold, because the finished future alone does
// not show that the list has caught up. The install test skips the openers and clicks its control
// directly. The last test repeats the round with seeded random choices and compares what a
// restarted engine reads back.
struct Window : OpenerWindow {
    Window() : OpenerWindow({1100, 900}) {}
    AddBotDialog* dialog() {
        return topDialog([](QWidget* card) { return AddBotDialog::in(card); });
    }
};

struct Board : OpenersBoard {
    // Searches the list as it stands at the call and returns a copy, so tests can poll it while an
    // answer is on its way. The match is exact and the first hit wins: a name typed with spaces
    // around it has to be looked up trimmed.
    std::optional<Bot> bot(const std::string& name) {
        for (const auto& bot : world->flows->bots())
            if (bot.name == name) return bot;
        return std::nullopt;
    }
};

// Picks by visible text, so the tests do not depend on the order of entries. A failed ASSERT
// leaves only this helper; the calling test records the failure and runs on.
void choose(Pick* pick, const QString& text) {
    ASSERT_TRUE(pick);
    const int index = pick->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    pick->choose(index);
}

TEST(BotOpenersOnAnEngine, TheDialogShowsTheEnginesThreeListsAndANewBotIsCreatedThere) {
    Board board;
    auto& world = *board.world;
    const auto category = world.flows->categories().front();
    // The category shown on the board is the one the dialog should preselect, which is checked
    // below through categoryId().
    world.scope.notifier(currentBoardProvider).show(category.id);
    // Asked straight from the engine, so the dialog is compared with the engine's own answer
    // instead of a list written into the test.
    const auto clis = outcomeOf(world.api()->clis().list());
    ASSERT_TRUE(clis.value) << clis.failure;
    const auto own = outcomeOf(world.api()->board().machine());
    ASSERT_TRUE(own.value) << own.failure;

    Window window;
    auto done = board.openers()->addBot(&window.widget);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loaded() == 1; }, kDeadlineMs));
    std::vector<CliChoice> expected;
    for (const auto& row : *clis.value) expected.push_back(CliChoice::fromJson(row));
    EXPECT_EQ(dialog->state().clis(), expected);
    // Two empty lists would also be equal, so the comparison above proves something only when
    // there is at least one entry.
    EXPECT_FALSE(expected.empty());
    auto* machine = dialog->findChild<Pick*>("Machine");
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->itemText(0), QString::fromStdString("server: " + textOr(*own.value, "name")));
    EXPECT_EQ(dialog->state().categoryId(), category.id);

    QTest::keyClicks(dialog->findChild<QLineEdit*>("botName"), "Zephyrine");
    choose(dialog->findChild<Pick*>("Role"), "Tester");
    dialog->findChild<QPlainTextEdit*>("brief")->setPlainText("Checks the billing migrations.");
    dialog->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, kDeadlineMs));
    ASSERT_TRUE(world.waitFor([&] { return board.bot("Zephyrine").has_value(); }));
    const Bot made = *board.bot("Zephyrine");
    // The id is the name in lower case. The avatar and both columns were never touched in this
    // test, so the values expected for them are defaults.
    EXPECT_EQ(made.id, "zephyrine");
    EXPECT_EQ(made.role, "Tester");
    EXPECT_EQ(made.categoryId, category.id);
    EXPECT_EQ(made.brief, "Checks the billing migrations.");
    EXPECT_EQ(made.avatar, "yellow");
    EXPECT_EQ(made.machineId, "");
    EXPECT_EQ(made.startColumnId, "review");
    EXPECT_EQ(made.doneColumnId, "done");

    // Opened again, the bot is edited in place: its id is kept and a new name is saved.
    auto again = board.openers()->openBot(&window.widget, made);
    dialog = window.dialog();
    ASSERT_TRUE(dialog);
    // The saved bot carries the role's name, "Tester", and the dialog has to find its way back to
    // the id, "tester".
    EXPECT_EQ(dialog->state().roleId(), "tester");
    auto* name = dialog->findChild<QLineEdit*>("botName");
    // Key clicks insert into the text already there, so without clearing, the old name would
    // remain part of the new one.
    name->clear();
    QTest::keyClicks(name, "Zephyrina");
    dialog->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.isFinished(); }, kDeadlineMs));
    ASSERT_TRUE(world.waitFor([&] { return board.bot("Zephyrina").has_value(); }));
    EXPECT_EQ(board.bot("Zephyrina")->id, "zephyrine");
    EXPECT_EQ(board.bot("Zephyrina")->brief, "Checks the billing migrations.");
}

TEST(BotOpenersOnAnEngine, TheChiefIsSavedForEveryCategoryWhereTheBoardIs) {
    Board board;
    auto& world = *board.world;
    std::optional<Bot> chief;
    for (const auto& bot : world.flows->bots())
        if (bot.id == kChiefId) chief = bot;
    // The engine keeps its chief on every board.
    ASSERT_TRUE(chief);
    Window window;
    // The category and machine are altered only in the copy handed to the dialog. The checks at
    // the end expect "all" and an empty machine, so they fail if these values pass through to the
    // board.
    auto done = board.openers()->openBot(&window.widget, chief->copyWith({.categoryId = "home", .machineId = "m7"}));
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->state().editingChief());
    dialog->findChild<QPlainTextEdit*>("brief")->setPlainText("Keeps the board.");
    dialog->submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, kDeadlineMs));
    // The chief is on the board from the start, so waiting for its name alone would succeed at
    // once; the new brief is what shows the save has arrived.
    ASSERT_TRUE(world.waitFor([&] { return board.bot("Velka") && board.bot("Velka")->brief == "Keeps the board."; }));
    EXPECT_EQ(board.bot("Velka")->categoryId, "all");
    EXPECT_EQ(board.bot("Velka")->machineId, "");
}

TEST(InstallOnAnEngine, TheEngineRefusesInstallsAndTheRefusalShowsInRed) {
    Board board;
    auto& world = *board.world;
    QWidget window;
    window.resize(500, 200);
    window.show();
    auto* control = new InstallAiControl(installOperations(world.scope), "codex", QStringLiteral("Codex"),
                                         {Json{{"id", "lap"}, {"name", "Laptop"}}}, &window);
    control->resize(480, 150);
    control->show();
    auto* button = control->findChild<QPushButton*>("installButton");
    ASSERT_TRUE(button);
    // The label joins the given title, "Codex", with the name of the single machine in the list,
    // "Laptop".
    EXPECT_EQ(button->text(), "Install Codex on Laptop");
    button->click();
    QLabel* error = nullptr;
    // The label is looked for until it exists, and the assignment inside the condition keeps the
    // pointer for the checks that follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (error = control->findChild<QLabel*>("installError")) != nullptr; },
                                kDeadlineMs));
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_FALSE(error->text().startsWith("BoardException"));
    EXPECT_TRUE(error->styleSheet().contains(sheetColor(ThemeColors{}.error))) << error->styleSheet().toStdString();
    EXPECT_FALSE(control->busy());
    // Looked up again instead of reusing the earlier pointer, so the check also holds if the
    // control has rebuilt its button.
    ASSERT_TRUE(control->findChild<QPushButton*>("installButton"));
    EXPECT_TRUE(control->findChild<QPushButton*>("installButton")->isEnabled());
    // The engine keeps no installs.
    EXPECT_TRUE(world.scope.read(installsProvider).valueOr({}).empty());
}

TEST(BotOpenersOnAnEngine, ARandomRunOfAddsAndEditsReadsBackTheSameAfterARestart) {
    Board board;
    // A fixed seed gives the same draws on every run, so a failing step can be repeated.
    std::mt19937 random(29);
    const std::vector<std::string> names = {"Zephyrine", "Quillon", "  Ottoline  ", "\u00c9lodie", "Bartholomew"};
    const std::vector<std::string> briefs = {"", "Knows the ledger.", "Reads every migration \u2014 twice."};
    const std::vector<std::string> models = {"", "claude-opus-5", "o5-mini"};
    // By bot id, as the board answered it.
    std::map<std::string, Bot> expected;
    int added = 0;
    for (int step = 0; step < 10; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step == 5) {
            ASSERT_TRUE(board.restart());
        }
        auto& world = *board.world;
        // The first step must add, since there is nothing to edit. Each name is used once, so at
        // most five of the ten steps add and the others edit.
        const bool adding = expected.empty() || (added < int(names.size()) && random() % 2 == 0);
        Window window;
        QFuture<void> done;
        std::string name;
        std::string id;
        if (adding) {
            name = names[std::size_t(added++)];
            done = board.openers()->addBot(&window.widget);
        } else {
            auto it = expected.begin();
            std::advance(it, random() % expected.size());
            id = it->first;
            // Appending the step keeps names distinct: "Quillon" edited at step 4 becomes "Quillon
            // 4", and at step 7 "Quillon 4 7".
            name = it->second.name + " " + std::to_string(step);
            done = board.openers()->openBot(&window.widget, *board.bot(it->second.name));
        }
        auto* dialog = window.dialog();
        ASSERT_TRUE(dialog);
        auto* nameField = dialog->findChild<QLineEdit*>("botName");
        nameField->clear();
        QTest::keyClicks(nameField, QString::fromStdString(name));
        auto* category = dialog->findChild<Pick*>("Category");
        // Skips entry 0: with four entries the remainder is 0 to 2 and the index 1 to 3. The pick
        // must hold at least two entries, or the remainder would divide by zero.
        category->choose(1 + int(random() % std::size_t(category->count() - 1)));
        auto* role = dialog->findChild<Pick*>("Role");
        role->choose(1 + int(random() % std::size_t(role->count() - 1)));
        const std::string brief = briefs[random() % briefs.size()];
        dialog->findChild<QPlainTextEdit*>("brief")->setPlainText(QString::fromStdString(brief));
        const std::string model = models[random() % models.size()];
        auto* modelField = dialog->findChild<QLineEdit*>("model");
        modelField->setText(QString::fromStdString(model));
        // setText does not emit textEdited, which Qt keeps for edits by the user, so the signal is
        // sent by hand.
        Q_EMIT modelField->textEdited(modelField->text());
        // Role and category were picked by index, so their values are read from the dialog before
        // submitting, to compare with the saved bot.
        const NewBot made = dialog->state().result();
        dialog->submit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, kDeadlineMs));
        ASSERT_EQ(velka::testing::failureText(done), "");
        // The board is expected to hold the name without outer spaces: "  Ottoline  " is looked up
        // as "Ottoline".
        const std::string trimmed = QString::fromStdString(name).trimmed().toStdString();
        ASSERT_TRUE(world.waitFor([&] {
            const auto bot = board.bot(trimmed);
            return bot && bot->brief == brief && bot->model == model && bot->role == made.role &&
                   bot->categoryId == made.categoryId;
        })) << trimmed;
        const Bot saved = *board.bot(trimmed);
        if (!adding) {
            EXPECT_EQ(saved.id, id);
            // The id check above does not stop the test, so the old entry is removed first; a
            // changed id would otherwise leave a stale bot in the map.
            expected.erase(id);
        }
        expected[saved.id] = saved;
    }
    ASSERT_TRUE(board.restart());
    for (const auto& [id, bot] : expected) {
        std::optional<Bot> read;
        for (const auto& each : board.world->flows->bots())
            if (each.id == id) read = each;
        ASSERT_TRUE(read) << id;
        // Comparing the JSON covers every field that toJson writes, including those this test
        // never sets.
        EXPECT_EQ(read->toJson(), bot.toJson()) << id;
    }
}

}  // namespace bot_openers_engine_test
