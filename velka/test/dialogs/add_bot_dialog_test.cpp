// The bot dialog as a person uses it, over a board written for the tests: its three loads in
// order and only while it is open, again when an install ends; its title; the checks shown on
// the error line; the avatar menu; the model field and its menu; and the dialog without a
// board at all.
#include "dialogs/add_bot_dialog.hpp"

#include "components/choice_menu.hpp"
#include "components/install_ai.hpp"
#include "fields/fields.hpp"
#include "model/roles.hpp"
#include "openers/dialog_operations.hpp"
#include "state/board_state.hpp"

#include "dialog_window.hpp"
#include "drawn_sizes.hpp"
#include "state/state_over_board.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QToolButton>

#include <algorithm>

#include <gtest/gtest.h>

namespace velka::app {
namespace add_bot_dialog_test {

using testing::DialogWindow;
using testing::FakeAnswer;
using testing::kDeadlineMs;
using testing::StateOverFakeBoard;

// Drives the bot dialog through its widgets, mostly with clicks and key presses, and checks what
// it shows and what its future returns. DialogOnBoard joins a fake board, a window and that
// future. Its constructor sets the usual answers, and a test that needs others replaces them
// before open(), because the dialog starts asking as soon as it opens. Tests that depend on the
// lists first wait for loaded() to reach 1, and for 2 after a reload. Given a null scope, the
// inputs carry neither installs nor lists, which is how the dialog is tried without a board.
AddBotInputs inputsOn(Scope* scope) {
    return AddBotInputs{.categories = {{"work", "Work"}, {"home", "Home"}},
                        .defaultCategory = "work",
                        .botNames = {"Argus"},
                        .roles = builtInRoles(),
                        .installs = scope ? std::optional(installOperations(*scope)) : std::nullopt,
                        .lists = scope ? botDialogLists(boardApiOf(*scope)) : nullptr};
}

// Claude Code is installed and has two models; Codex is not installed and has none. Several tests
// depend on this order, choosing Codex by index 1.
Json clisAnswer() {
    return Json::array({Json{{"id", "claude-code"}, {"label", "Claude Code"}, {"installed", true}, {"verified", true},
                             {"models", Json::array({Json{{"id", "claude-opus-5"}, {"name", "Opus 5"}},
                                                     Json{{"id", "claude-sonnet-5"}, {"name", "Sonnet 5"}}})}},
                        Json{{"id", "codex"}, {"label", "Codex"}, {"installed", false}}});
}
// Studio is the board's own machine and Desk is a client. The flag changes just Desk's Codex
// entry, so a test can answer first without it and later with it, as if an install had finished.
Json machinesAnswer(bool codexOnDesk = false) {
    return Json::array({Json{{"id", "srv"}, {"name", "Studio"}, {"board", true}, {"online", true}},
                        Json{{"id", "desk"}, {"name", "Desk"}, {"online", true},
                             {"missing", Json::array({"chrome", "git"})},
                             {"clis", {{"claude-code", true}, {"codex", codexOnDesk}}}}});
}

// The window is declared after the state, so it and the dialog in it are destroyed first, while
// the board the dialog talks to still exists.
struct DialogOnBoard {
    StateOverFakeBoard state;
    DialogWindow window;
    // Empty until open() is called, so it may be dereferenced only after that. Opening a second
    // dialog replaces the future of the first.
    std::optional<QFuture<std::optional<NewBot>>> closed;

    DialogOnBoard() {
        state.board->answerWith("clis:list", clisAnswer());
        state.board->answerWith("board:machines", machinesAnswer());
        state.board->answerWith("board:machine-name", Json{{"id", "srv"}, {"name", "Studio"}});
        state.board->answerWith("installs:list", Json::array());
    }
    void open(AddBotInputs inputs) { closed = showAddBotDialog(&window.widget, std::move(inputs)); }
    void open() { open(inputsOn(&state.scope)); }
    // Can be null while no dialog is open, which is why the waits test it before asking for
    // loaded().
    AddBotDialog* dialog() { return AddBotDialog::in(window.card()); }
    Pick* pick(const char* name) { return window.find<Pick>(QString::fromLatin1(name)); }
    // A drop-down that is not there gives an empty list, the same as one without items.
    std::vector<QString> items(const char* name) {
        std::vector<QString> out;
        if (auto* found = pick(name))
            for (int i = 0; i < found->count(); ++i) out.push_back(found->itemText(i));
        return out;
    }
    // A missing label and a hidden one both read as an empty string, so tests can compare text
    // without caring which it is. isHidden() tells whether the label itself was hidden, not
    // whether its window is on screen.
    QString hintText(const char* name) {
        auto* label = window.find<QLabel>(QString::fromLatin1(name));
        return label && !label->isHidden() ? label->text() : QString();
    }
    bool waitFor(const std::function<bool()>& condition) { return state.waitFor(condition); }
};

TEST(BotDialogLoading, TheThreeListsLoadInOrderAndFillTheMachineAndCommandLineChoices) {
    DialogOnBoard s;
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    const int clis = s.state.firstIndexOf("clis:list");
    const int machines = s.state.firstIndexOf("board:machines");
    const int name = s.state.firstIndexOf("board:machine-name");
    // The positions come from the board's record of requests. The first must not be negative and
    // the others must rise, so all three were sent, in this order.
    EXPECT_TRUE(clis >= 0 && clis < machines && machines < name) << clis << " " << machines << " " << name;
    // The board's machine is called a server and the other a client, with what it lacks listed
    // after the dot.
    EXPECT_EQ(s.items("Machine"),
              (std::vector<QString>{"server: Studio", QStringLiteral("client: Desk \u00b7 chrome, git")}));
    EXPECT_EQ(s.items("Which one"), (std::vector<QString>{"Claude Code", QStringLiteral("Codex \u2014 not installed")}));
    EXPECT_EQ(s.window.title(), "Add a bot");
    EXPECT_EQ(s.window.subtitle(), "A name, what kind of worker it is, and the model that runs it.");
    // The first bot client has Claude Code: nothing is missing.
    EXPECT_EQ(s.hintText("missingHint"), "");
    // The focus may arrive through the event loop after the lists, so it is waited for and not
    // read at once.
    EXPECT_TRUE(s.waitFor([&] { return s.window.find<QLineEdit>("botName")->hasFocus(); }));
}

// The left part of a drop-down as drawn: its frame and its text, without the chevron.
QImage textPartOf(QWidget* pick) {
    // Multiplies before dividing, so whole numbers keep their precision: a field 200 pixels wide
    // gives a part of 120.
    const QImage whole = pick->grab().toImage();
    return whole.copy(0, 0, whole.width() * 3 / 5, whole.height());
}

TEST(BotDialogLook, AChoiceTooLongForItsFieldIsCutWithAnEllipsisAndADisabledDropDownLooksIt) {
    // Made before the dialog, so the dialog is built and measured with the theme in place.
    testing::Themed themed;
    DialogOnBoard s;
    // Replaces the usual answer before the dialog opens. Not being installed lengthens the item's
    // text, which is what makes it too long for the field.
    s.state.board->answerWith("clis:list", Json::array({Json{{"id", "claude-code"}, {"label", "Claude Code"}, {"installed", false}}}));
    auto inputs = inputsOn(&s.state.scope);
    inputs.defaultCategory = "";
    s.open(std::move(inputs));
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    // Lets waiting layout and style events run, so the widths measured below are final.
    QCoreApplication::processEvents();
    Pick* which = s.pick("Which one");
    ASSERT_NE(which, nullptr);
    ASSERT_EQ(which->currentText(), QStringLiteral("Claude Code \u2014 not installed"));
    EXPECT_TRUE(testing::withinWidth(which, s.window.card()));
    // What stands in the field fits it, and says it is cut.
    const QString drawn = which->shownText();
    const QFontMetrics metrics(which->font());
    // Makes sure of the premise first: if the whole text fitted in the field's width less 24
    // pixels, the checks for an ellipsis would prove nothing.
    ASSERT_GT(metrics.horizontalAdvance(which->currentText()), which->width() - 24)
        << "the field is wide enough for the whole text: the test shows nothing";
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("…"))) << drawn.toStdString();
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("Claude"))) << drawn.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(drawn), which->width() - 24);

    // With no category, "Role" cannot be used: it does not look like a drop-down that can.
    Pick* role = s.pick("Role");
    ASSERT_FALSE(role->isEnabled());
    const QImage disabled = textPartOf(role);
    // The same widget with the same text is pictured twice, so a difference can come only from the
    // look of its state.
    role->setEnabled(true);
    const QImage enabled = textPartOf(role);
    EXPECT_NE(disabled, enabled);
}

TEST(BotDialogLoading, AnAnswerThatArrivesAfterTheDialogClosedIsDropped) {
    DialogOnBoard s;
    FakeAnswer held;
    // The board takes the request but leaves it unanswered until releaseHeld, so the dialog can be
    // closed in the middle of loading.
    held.kind = FakeAnswer::Kind::hold;
    s.state.board->answer("clis:list", held);
    s.open();
    // Waits for the request and not for loaded(), which cannot rise while the answer is held.
    ASSERT_TRUE(s.state.waitForSent("clis:list", 1));
    // A QPointer turns null when the dialog is deleted; a plain pointer would be left dangling for
    // the check at the end.
    QPointer<AddBotDialog> dialog = s.dialog();
    ASSERT_TRUE(dialog);
    s.window.button("Close")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.closed->isFinished(); }));
    // No value means the dialog was closed without saving.
    EXPECT_EQ(s.closed->result(), std::nullopt);
    s.state.board->releaseHeld(FakeAnswer{.kind = FakeAnswer::Kind::value, .value = clisAnswer()});
    // The rest of the loading goes on without the dialog, and lands nowhere.
    ASSERT_TRUE(s.state.waitForSent("board:machine-name", 1));
    QCoreApplication::processEvents();
    // Both outcomes are right: the dialog is already deleted, or it still exists and has counted
    // no load.
    EXPECT_TRUE(!dialog || dialog->loaded() == 0);
}

TEST(BotDialogLoading, TheListsLoadAgainWhenAnInstallEndsAndTheMissingHintGoes) {
    DialogOnBoard s;
    s.state.board->answerWith("installs:list",
                              Json::array({Json{{"id", "i1"}, {"ai", "codex"}, {"machineId", "desk"}, {"state", "running"}}}));
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    // Index 1 is Codex, which Desk lacks, so the hint appears.
    s.pick("Which one")->choose(1);
    ASSERT_TRUE(s.waitFor([&] { return !s.hintText("missingHint").isEmpty(); }));
    EXPECT_EQ(s.hintText("missingHint"), "Codex is not installed on Desk, so this bot's tasks will fail until it is.");
    auto* control = s.window.find<InstallAiControl>("installAi");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->machines(), (std::vector<Json>{Json{{"id", "desk"}, {"name", "Desk"}}}));
    // The progress label shows that the dialog already knows of the running install, so the change
    // to "done" below is seen as its end.
    ASSERT_TRUE(s.waitFor([&] { return s.window.find<QLabel>("installProgress") != nullptr; }));

    // The new answer is set before the install is announced as done, because the announcement sets
    // off the reload that reads it.
    s.state.board->answerWith("board:machines", machinesAnswer(true));
    s.state.board->publish("board:installs",
                           Json::array({Json{{"id", "i1"}, {"ai", "codex"}, {"machineId", "desk"}, {"state", "done"}}}));
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->loaded() == 2; }));
    EXPECT_EQ(s.state.sent("clis:list").size(), 2u);
    ASSERT_TRUE(s.waitFor([&] { return s.hintText("missingHint").isEmpty(); }));
    // The model the person chose stays chosen.
    EXPECT_EQ(s.dialog()->state().cliId(), "codex");
}

TEST(BotDialogSaving, ChecksShowOnTheErrorLineUntilTheNameIsTypedAndEnterSaves) {
    DialogOnBoard s;
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    auto* name = s.window.find<QLineEdit>("botName");
    // Saving checks the name first, then whether it is taken, then the role, and shows one message
    // at a time. The steps below clear these checks in that order.
    s.window.button("Save")->click();
    EXPECT_EQ(s.window.error(), "Give the bot a name.");
    EXPECT_TRUE(s.waitFor([&] { return name->hasFocus(); }));
    // Typing clears the line. The name differs from the existing "Argus" in its capital letter
    // alone and is still refused, so names are compared without regard to case.
    QTest::keyClicks(name, "argus");
    EXPECT_EQ(s.window.error(), "");
    // Return in the name field does the same as the Save button.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(s.window.error(), "A bot with that name already exists.");
    name->clear();
    QTest::keyClicks(name, "Mira");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(s.window.error(), "Choose a role for this bot.");
    // Another field leaves the line as it is; the category clears it.
    s.pick("Machine")->choose(1);
    EXPECT_EQ(s.window.error(), "Choose a role for this bot.");
    s.pick("Category")->choose(1);
    EXPECT_EQ(s.window.error(), "");
    // The first item is a prompt and not a role, so real roles start at index 1.
    ASSERT_EQ(s.items("Role").front(), "Choose one");
    s.pick("Role")->choose(1);  // the developer
    EXPECT_EQ(s.dialog()->state().avatar(), "red");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(s.waitFor([&] { return s.closed->isFinished(); }));
    const auto saved = s.closed->result();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Mira");
    EXPECT_EQ(saved->role, "Developer");
    // Desk was chosen above. The two columns were not touched in this test, so their values are
    // what the dialog fills in for a new bot.
    EXPECT_EQ(saved->machineId, "desk");
    EXPECT_EQ(saved->startColumnId, "todo");
    EXPECT_EQ(saved->doneColumnId, "review");
}

TEST(BotDialogAvatar, TheMenuShowsElevenLabelledPortraitsWithTheCurrentOneChecked) {
    DialogOnBoard s;
    s.open();
    // Waits for the dialog alone: the avatars do not come from the board's lists.
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() != nullptr; }));
    EXPECT_EQ(s.dialog()->avatarButton()->toolTip(), "Avatar: Red");
    s.dialog()->avatarButton()->click();
    QWidget* menu = nullptr;
    // The assignment inside the condition keeps the menu that was found, so it can be used after
    // the wait.
    ASSERT_TRUE(s.waitFor([&] { return (menu = openChoiceMenu(&s.window.widget)) != nullptr; }));
    const auto rows = menu->findChildren<QWidget*>("choiceRow");
    std::vector<QString> labels;
    std::vector<QString> checked;
    for (auto* row : rows) {
        labels.push_back(row->accessibleName());
        // The tick is read through the accessible interface, the way a screen reader learns of it.
        auto* face = QAccessible::queryAccessibleInterface(row);
        if (face && face->state().checked) checked.push_back(row->accessibleName());
    }
    EXPECT_EQ(labels, (std::vector<QString>{"Cyan", "Blue", "Teal", "Green", "Lime", "Yellow", "Orange", "Red", "Pink",
                                            "Purple", "Silver"}));
    EXPECT_EQ(checked, (std::vector<QString>{"Red"}));
    for (auto* row : rows) EXPECT_EQ(row->height(), kChoiceRowHeight);
    // Index 9 is the tenth label above, Purple. The click is a real mouse event in the middle of
    // the row.
    QTest::mouseClick(rows.at(9), Qt::LeftButton, {}, rows.at(9)->rect().center());
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->state().avatar() == "purple"; }));
    EXPECT_EQ(s.dialog()->avatarButton()->toolTip(), "Avatar: Purple");
    // Escape closes the menu, and only the menu.
    s.dialog()->openAvatarMenu();
    ASSERT_TRUE(s.waitFor([&] { return (menu = openChoiceMenu(&s.window.widget)) != nullptr; }));
    EXPECT_TRUE(menu->hasFocus());
    // The key goes to whatever has the focus, as a person's key press would. The dialog behind
    // must not take the Escape as well, which the two checks after the wait show.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(s.waitFor([&] { return openChoiceMenu(&s.window.widget) == nullptr; }));
    EXPECT_EQ(s.window.open(), 1);
    EXPECT_FALSE(s.closed->isFinished());
    // A role chosen afterwards still sets a new bot's robot.
    s.pick("Role")->choose(2);
    // The role's robot replaces the purple one chosen by hand a moment ago.
    EXPECT_EQ(s.dialog()->state().avatar(), "yellow");
}

TEST(BotDialogModel, TheMenuOffersTheCommandLinesModelsAndTheHintFollowsTheText) {
    DialogOnBoard s;
    FakeAnswer held;
    // Holding the first list keeps the dialog in the state before loading, so that state can be
    // checked before the answer is released.
    held.kind = FakeAnswer::Kind::hold;
    s.state.board->answer("clis:list", held);
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() != nullptr; }));
    auto* model = s.window.find<QLineEdit>("model");
    auto* menuButton = s.window.find<QToolButton>("modelMenu");
    ASSERT_TRUE(model && menuButton);
    EXPECT_EQ(model->placeholderText(), "The tool's own default");
    EXPECT_TRUE(menuButton->isHidden());
    // The label comes with the list, so until then the drop-down shows the bare id, and the
    // placeholder speaks of "the tool".
    EXPECT_EQ(s.items("Which one"), (std::vector<QString>{"claude-code"}));
    s.state.board->releaseHeld(FakeAnswer{.kind = FakeAnswer::Kind::value, .value = clisAnswer()});
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->loaded() == 1; }));
    EXPECT_EQ(model->placeholderText(), "Claude Code's own default");
    EXPECT_FALSE(menuButton->isHidden());
    EXPECT_EQ(menuButton->toolTip(), "Models the board knows");

    model->setFocus();
    // "opus" is part of a known id but not a whole one, so it counts as unknown. The hint appears
    // while the person types and must not take the focus from the field.
    QTest::keyClicks(model, "opus");
    EXPECT_TRUE(model->hasFocus());
    EXPECT_EQ(s.hintText("unknownModelHint"),
              QStringLiteral("\u201copus\u201d is not one this build knows, which is fine for a model newer than it. It "
                             "is passed on exactly as written, so it has to be the id Claude Code takes \u2014 "
                             "claude-opus-5, not a display name."));
    menuButton->click();
    QWidget* menu = nullptr;
    ASSERT_TRUE(s.waitFor([&] { return (menu = openChoiceMenu(&s.window.widget)) != nullptr; }));
    const auto rows = menu->findChildren<QWidget*>("choiceRow");
    ASSERT_EQ(rows.size(), 2);
    // The row is read as the display name followed by the id, but choosing it puts just the id in
    // the field. That id is known, so the hint goes away.
    EXPECT_EQ(rows.at(1)->accessibleName(), QStringLiteral("Sonnet 5, claude-sonnet-5"));
    QTest::mouseClick(rows.at(1), Qt::LeftButton, {}, rows.at(1)->rect().center());
    ASSERT_TRUE(s.waitFor([&] { return model->text() == "claude-sonnet-5"; }));
    EXPECT_EQ(s.dialog()->state().model(), "claude-sonnet-5");
    EXPECT_EQ(s.hintText("unknownModelHint"), "");
}

TEST(BotDialogRunner, TheRunnerRowShowsWhatBelongsToEachRunner) {
    DialogOnBoard s;
    auto inputs = inputsOn(&s.state.scope);
    s.open(inputs);
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    EXPECT_EQ(s.items("Runner"), (std::vector<QString>{"A coding CLI", "The API", "Local AI"}));
    s.pick("Runner")->choose(1);
    // The same label is used for both runners without items: its text is read again through this
    // pointer after the next choice.
    auto* empty = s.window.find<QLabel>("runnerEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "No AI providers yet. Add one under Settings \u203a AI Providers.");
    EXPECT_FALSE(empty->isHidden());
    s.pick("Runner")->choose(2);
    // Index 2 is Local AI, which has its own wording for having nothing to offer.
    EXPECT_EQ(empty->text(), QStringLiteral("No local runner yet \u2014 a bot set to this cannot take a task."));
    // The first bot client lacks the local model server.
    EXPECT_EQ(s.hintText("missingHint"), "Ollama is not installed on Desk, so this bot's tasks will fail until it is.");
}

TEST(BotDialogTitles, TheFrameNamesWhatIsAddedOrEdited) {
    DialogOnBoard s;
    auto first = inputsOn(&s.state.scope);
    first.firstRun = true;
    s.open(first);
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() != nullptr; }));
    EXPECT_EQ(s.window.title(), "Add your first bot");
    EXPECT_EQ(s.window.subtitle(),
              "Your AI team is empty. Create a bot to get started, and it will be saved on the board.");
    s.window.button("Close")->click();
    // The first dialog must be gone before the second opens, or dialog() could still find the old
    // one.
    ASSERT_TRUE(s.waitFor([&] { return s.window.open() == 0; }));

    auto chief = inputsOn(&s.state.scope);
    Bot velka;
    velka.id = "velka";
    velka.name = "Velka";
    velka.role = "Chief of Staff";
    velka.categoryId = "all";
    // Giving a bot to edit changes the title to its name. For this one, category, role and machine
    // are locked as well.
    chief.editing = velka;
    s.open(chief);
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() != nullptr; }));
    EXPECT_EQ(s.window.title(), "Edit Velka");
    EXPECT_EQ(s.hintText("chiefHint"),
              QStringLiteral("Chief of Staff is Velka\u2019s alone and cannot be changed, and Velka runs where the board is."));
    EXPECT_FALSE(s.pick("Category")->isEnabled());
    EXPECT_FALSE(s.pick("Role")->isEnabled());
    EXPECT_FALSE(s.pick("Machine")->isEnabled());
    // The inputs still offer Work and Home, but the list is reduced to the one category this bot
    // has.
    EXPECT_EQ(s.items("Category"), (std::vector<QString>{"All"}));
}

TEST(BotDialogOffline, WithoutABoardTheDialogOpensAndSaves) {
    DialogWindow window;
    Bot bot;
    bot.id = "argus";
    bot.name = "Argus";
    bot.role = "Developer";
    bot.categoryId = "work";
    bot.machineId = "m7";
    // Without a scope there is nothing to load, so the card is looked up straight after opening,
    // with no wait.
    auto inputs = inputsOn(nullptr);
    inputs.editing = bot;
    auto closed = showAddBotDialog(&window.widget, inputs);
    auto* dialog = AddBotDialog::in(window.card());
    ASSERT_NE(dialog, nullptr);
    auto* machine = window.find<Pick>("Machine");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->count(), 2);
    EXPECT_EQ(machine->itemText(0), "the server");
    // With no machine list, the bot's own machine is still offered by its id and stays selected.
    // Without that item, saving an untouched bot would lose its machine.
    EXPECT_EQ(machine->itemText(1), QStringLiteral("m7 \u00b7 not connected"));
    EXPECT_EQ(machine->currentIndex(), 1);
    // Here the label does not exist at all, while with a board it may exist and be hidden.
    EXPECT_EQ(window.find<QLabel>("missingHint"), nullptr);
    window.button("Save")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isFinished(); }, kDeadlineMs));
    ASSERT_TRUE(closed.result());
    EXPECT_EQ(closed.result()->machineId, "m7");
}

// What the person reads a widget as: its accessible name, else its object name.
QString heardAs(QWidget* widget) { return widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName(); }

TEST(BotDialogKeys, DownOnADropDownKeepsTheKeysThereAndTabGoesRoundInReadingOrder) {
    DialogOnBoard s;
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    auto* name = s.window.find<QLineEdit>("botName");
    ASSERT_TRUE(s.waitFor([&] { return name->hasFocus(); }));
    // The text gives the later checks something to compare: it must survive the focus moving
    // about.
    QTest::keyClicks(name, "Argo");

    // From the name round the card once: every field in the order it is read.
    QStringList order;
    // Tab is pressed until the focus comes back to the name. The limit of 40 ends the loop if it
    // does not come back.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == name) break;
        order.push_back(heardAs(QApplication::focusWidget()));
    }
    // Gives the place where a field was first reached, or -1 when Tab did not reach it.
    auto at = [&](const QString& field) {
        const auto found = std::find(order.begin(), order.end(), field);
        return found == order.end() ? -1 : int(found - order.begin());
    };
    // The order is checked between neighbours in this list, so other stops may lie between them.
    const QStringList reading = {"Category", "Role", "Machine", "What this one is expert at", "Runs its tasks through",
                                 "Which one", "Model", "Close", "Save"};
    for (int i = 0; i < reading.size(); ++i) {
        SCOPED_TRACE(reading[i].toStdString() + " in " + order.join(" / ").toStdString());
        ASSERT_GE(at(reading[i]), 0);
        if (i > 0) EXPECT_LT(at(reading[i - 1]), at(reading[i]));
    }

    // Down on Category chooses the next category and leaves the keys on Category.
    QPointer<Pick> category = s.pick("Category");
    category->setFocus();
    ASSERT_TRUE(s.waitFor([&] { return category->hasFocus(); }));
    QTest::keyClick(category, Qt::Key_Down);
    ASSERT_TRUE(category) << "the drop-down was made again";
    EXPECT_EQ(s.pick("Category"), category.data());
    EXPECT_EQ(s.dialog()->state().categoryId(), "home");
    // Runs what is still waiting, so a late change of focus would show in the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), category.data());
    EXPECT_EQ(name->text(), "Argo");
    EXPECT_FALSE(name->hasSelectedText());
    QTest::keyClick(category, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), s.pick("Role"));

    // The lists load again (an install ended) while the Role list is open: it stays open.
    QPointer<Pick> role = s.pick("Role");
    // An open list belongs to its drop-down, so making the drop-down again during a reload would
    // close it under the person's hand.
    role->showPopup();
    ASSERT_TRUE(s.waitFor([&] { return role->view()->isVisible(); }));
    // Asks for the lists directly, so no install has to be played through; the counter then goes
    // from 1 to 2.
    s.dialog()->load();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->loaded() == 2; }));
    ASSERT_TRUE(role) << "the drop-down was made again";
    EXPECT_TRUE(role->view()->isVisible());
    role->hidePopup();
    // Closing the list must give the focus back to the drop-down it came from.
    EXPECT_EQ(QApplication::focusWidget(), role.data());
}

}  // namespace add_bot_dialog_test
}  // namespace velka::app
