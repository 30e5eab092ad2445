// The install control over a board written for the tests: which record it follows, what it
// shows while an install runs, failed or is done, the button or menu of machines it offers,
// the request it sends, a refused request, and the views that hear when an install ends.
#include "components/install_ai.hpp"

#include "components/choice_menu.hpp"
#include "openers/dialog_operations.hpp"
#include "state/board_state.hpp"

#include "board_texts.hpp"
#include "state/state_over_board.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velka::app {
namespace install_ai_test {

using testing::FakeAnswer;
using testing::StateOverFakeBoard;

// Fields in more are written last, so they add to the four basic ones and replace one of the same
// name.
Json record(std::string id, std::string ai, std::string machineId, std::string state, Json more = Json::object()) {
    Json out{{"id", std::move(id)}, {"ai", std::move(ai)}, {"machineId", std::move(machineId)}, {"state", std::move(state)}};
    for (auto& [key, value] : more.items()) out[key] = value;
    return out;
}
Json machine(std::string id, std::string name) { return Json{{"id", std::move(id)}, {"name", std::move(name)}}; }

// Each case gives the board's installs, the machines offered and the id of the record to follow,
// with nullopt for none. Both the ai and the machine have to match before running or later counts:
// in the second case two records are running, yet one has another ai and the other a machine that
// is not offered.
TEST(InstallRecords, TheControlFollowsTheRunningRecordElseTheLastForItsAiOnAnOfferedMachine) {
    const std::vector<Json> desk{machine("desk", "Desk")};
    struct Case {
        const char* what;
        std::vector<Json> installs;
        std::vector<Json> machines;
        std::optional<std::string> id;
    };
    // In the case of the odd machine the id is the number 5, not text, so it is read as "" and
    // matches the record whose machineId is "".
    const std::vector<Case> cases = {
        {"nothing yet", {}, desk, std::nullopt},
        {"another ai or another machine is ignored",
         {record("a", "codex", "desk", "running"), record("b", "claude-code", "lap", "running")}, desk, std::nullopt},
        {"a running one after a done one", {record("a", "claude-code", "desk", "done"), record("b", "claude-code", "desk", "running")},
         desk, "b"},
        {"the later of two failed ones", {record("a", "claude-code", "desk", "failed"), record("b", "claude-code", "desk", "failed")},
         desk, "b"},
        {"a machine without a text id is the id \"\"", {record("a", "claude-code", "", "done")},
         {Json{{"id", 5}, {"name", "Odd"}}}, "a"},
        {"no machines offered", {record("a", "claude-code", "desk", "running")}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto current = currentInstall(c.installs, "claude-code", c.machines);
        // The id is wrapped in an optional so that finding no record stays different from finding
        // one whose id reads as "".
        EXPECT_EQ(current ? std::optional<std::string>(textOr(*current, "id")) : std::nullopt, c.id) << c.what;
    }
}

// Compares the list before with the list after. What counts is a record that was running and no
// longer is, whether it ended done or failed.
TEST(InstallRecords, AnInstallJustFinishedOnlyWhenARunningOneStopped) {
    using List = std::optional<std::vector<Json>>;
    const auto list = [](std::initializer_list<Json> records) { return List(std::vector<Json>(records)); };
    const Json aRunning = Json{{"id", "a"}, {"state", "running"}};
    const Json aDone = Json{{"id", "a"}, {"state", "done"}};
    const Json bDone = Json{{"id", "b"}, {"state", "done"}};
    const Json aFailed = Json{{"id", "a"}, {"state", "failed"}};
    EXPECT_TRUE(anInstallJustFinished(list({aRunning}), list({aDone})));
    EXPECT_TRUE(anInstallJustFinished(list({aRunning}), list({aFailed})));
    // b turns up already done while a still runs: a finished record that was not seen running is
    // no finish.
    EXPECT_FALSE(anInstallJustFinished(list({aRunning}), list({aRunning, bDone})));
    // Without an earlier list nothing is known to have been running, so a failed record in the
    // first list is not news; a list that goes missing afterwards is no finish either.
    EXPECT_FALSE(anInstallJustFinished(std::nullopt, list({aFailed})));
    EXPECT_FALSE(anInstallJustFinished(list({aRunning}), std::nullopt));
    EXPECT_FALSE(anInstallJustFinished(list({aDone}), list({aDone})));
}

// One kind is taken off, once: "Exception: Bad state: twice" keeps its "Bad state: ". StateError
// stays, so the text before a colon is not dropped just for standing there.
TEST(InstallRecords, AFailedRequestLosesOneLeadingKind) {
    EXPECT_EQ(installFailureText("BoardException: no such request"), "no such request");
    EXPECT_EQ(installFailureText("Bad state: gone"), "gone");
    EXPECT_EQ(installFailureText("Exception: Bad state: twice"), "Bad state: twice");
    EXPECT_EQ(installFailureText("StateError: kept"), "StateError: kept");
    EXPECT_EQ(installFailureText("the machine is offline"), "the machine is offline");
}

// Holds the board, a window and the control under test. The control is declared last and so
// destroyed first, while the state it works on still lives; being deleted before its parent
// window, it also leaves the window's children and is not deleted twice.
struct ControlOnBoard {
    StateOverFakeBoard state;
    QWidget window;
    std::unique_ptr<InstallAiControl> control;

    explicit ControlOnBoard(std::vector<Json> installs) {
        // The answers are set before show makes the control, so they are ready when it asks. A
        // test that needs another answer to the install request sets it between the constructor
        // and show.
        state.board->answerWith("installs:list", Json(std::move(installs)));
        state.board->answerWith("machines:install", Json::object());
        window.resize(600, 400);
        window.show();
    }
    void show(std::string ai, QString label, std::vector<Json> machines) {
        // May be called again for another control on the same board. The new one is built before
        // the assignment deletes the old one, so pointers to the old control's button or labels
        // are dead afterwards.
        control = std::make_unique<InstallAiControl>(installOperations(state.scope), std::move(ai), std::move(label),
                                                     std::move(machines), &window);
        control->setGeometry(0, 0, 500, 200);
        // Qt does not show a child added to a window that is already visible, so it has to be
        // shown here.
        control->show();
    }
    // A missing label and an empty one both read as empty. Tests can therefore wait for a text to
    // come or to go without knowing whether the control hides its label or deletes it.
    QString text(const char* name) const {
        auto* label = control->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    QPushButton* button() const { return control->findChild<QPushButton*>("installButton"); }
    bool waitFor(const std::function<bool()>& condition) const { return state.waitFor(condition); }
};

// The first record has no machineName, so the text says "that PC" although the offered machine is
// called Desk: the name comes from the record, not from the list of machines. With the name and
// lines published, the last line, "added 12 packages", is shown below; the number among the lines
// does no harm.
TEST(InstallControl, ARunningInstallShowsItsMachineAndLastLineAndNoButton) {
    ControlOnBoard s(std::vector<Json>{record("i1", "claude-code", "desk", "running")});
    s.show("claude-code", "Claude Code", {machine("desk", "Desk")});
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installProgress").isEmpty(); }));
    EXPECT_EQ(s.text("installProgress"), QStringLiteral("Installing Claude Code on that PC\u2026"));
    EXPECT_EQ(s.button(), nullptr);

    s.state.board->publish("board:installs",
                           Json::array({record("i1", "claude-code", "desk", "running",
                                               {{"machineName", "Desk"}, {"lines", Json::array({"npm i", 3, "added 12 packages"})}})}));
    ASSERT_TRUE(s.waitFor([&] { return s.text("installProgress").contains("added"); }));
    EXPECT_EQ(s.text("installProgress"), QStringLiteral("Installing Claude Code on Desk\u2026\nadded 12 packages"));
}

TEST(InstallControl, AMachinesNameOnTheButtonShowsAsWritten) {
    for (const char* name : {"R&D desk", "<b>desk</b>", "&amp;"}) {
        SCOPED_TRACE(name);
        ControlOnBoard s(std::vector<Json>{});
        s.show("codex", "Codex", {machine("desk", name)});
        ASSERT_TRUE(s.waitFor([&] { return s.button() != nullptr; }));
        // In a QPushButton's text a single & marks a shortcut key and && draws one &, so the names
        // are compared as shown and not as stored in text().
        EXPECT_EQ(testing::shownButtonText(s.button()->text()), QStringLiteral("Install Codex on ") + name);
    }
}

// Takes one control through four lists: failed with details, failed without them, done, and empty.
// The button reads "Try again" after the failure and "Install" once the record is done or gone.
TEST(InstallControl, FailedDoneAndNoRecordReadAsAPersonExpects) {
    ControlOnBoard s(std::vector<Json>{record("i1", "codex", "desk", "failed", {{"machineName", "Desk"}, {"error", "npm is missing"}})});
    s.show("codex", "Codex", {machine("desk", "Desk")});
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installFailed").isEmpty(); }));
    EXPECT_EQ(s.text("installFailed"), "Codex on Desk: npm is missing");
    ASSERT_NE(s.button(), nullptr);
    EXPECT_EQ(s.button()->text(), "Try again on Desk");

    // The same record without machineName and error falls back to "that PC" and "did not finish".
    s.state.board->publish("board:installs", Json::array({record("i1", "codex", "desk", "failed")}));
    ASSERT_TRUE(s.waitFor([&] { return s.text("installFailed") == "Codex on that PC: did not finish"; }));

    s.state.board->publish("board:installs", Json::array({record("i2", "codex", "desk", "done", {{"machineName", "Desk"}})}));
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installDone").isEmpty(); }));
    EXPECT_EQ(s.text("installDone"), "Codex was installed on Desk. It shows up here as soon as that PC reports in.");
    EXPECT_EQ(s.button()->text(), "Install Codex on Desk");

    s.state.board->publish("board:installs", Json::array());
    ASSERT_TRUE(s.waitFor([&] { return s.text("installDone").isEmpty(); }));
    EXPECT_EQ(s.button()->text(), "Install Codex on Desk");
}

TEST(InstallControl, PressingInstallsOnTheMachineAndARefusalShowsWithoutItsKind) {
    ControlOnBoard s(std::vector<Json>{});
    // The held answer leaves the request open, so the busy state lasts until releaseHeld and can
    // be checked without a race. It takes the place of the empty object the fixture answers with.
    FakeAnswer held;
    held.kind = FakeAnswer::Kind::hold;
    s.state.board->answer("machines:install", held);
    s.show("codex", "Codex", {machine("desk", "Desk")});
    ASSERT_TRUE(s.waitFor([&] { return s.button() != nullptr; }));
    QTest::mouseClick(s.button(), Qt::LeftButton);
    ASSERT_TRUE(s.state.waitForSent("machines:install", 1));
    // The machine comes first and the ai second; the board is sent ids, not the names shown on the
    // button.
    EXPECT_EQ(s.state.sent("machines:install").front(), Json::array({"desk", "codex"}));
    // The button is looked up again in each turn and checked for null, since the control may
    // change it while it is busy.
    ASSERT_TRUE(s.waitFor([&] { return s.button() && !s.button()->isEnabled(); }));
    EXPECT_TRUE(s.control->busy());

    s.state.board->releaseHeld(FakeAnswer{.kind = FakeAnswer::Kind::failure, .failure = "BoardException: no such machine"});
    ASSERT_TRUE(s.waitFor([&] { return !s.control->busy(); }));
    // The leading "BoardException: " is gone, as in the test of installFailureText.
    EXPECT_EQ(s.text("installError"), "no such machine");
    ASSERT_TRUE(s.waitFor([&] { return s.button() && s.button()->isEnabled(); }));
    // Nothing is retried by the control.
    EXPECT_EQ(s.state.sent("machines:install").size(), 1u);
}

// The second machine has no name and is listed by its id, "lap". Choosing it shows that the
// request carries the id of the chosen row and not of the first machine.
TEST(InstallControl, SeveralMachinesAreOfferedInAMenuAndNoneGivesASentence) {
    ControlOnBoard s(std::vector<Json>{});
    s.show("ollama", "Ollama", {machine("desk", "Desk"), Json{{"id", "lap"}}, machine("pi", "Pi")});
    ASSERT_TRUE(s.waitFor([&] { return s.button() != nullptr; }));
    EXPECT_EQ(s.button()->text(), QStringLiteral("Install Ollama on\u2026"));
    EXPECT_EQ(s.button()->toolTip(), "Which PC");
    QTest::mouseClick(s.button(), Qt::LeftButton);
    QWidget* menu = nullptr;
    // The assignment inside the condition is meant: the menu found by the turn that succeeds is
    // kept for the lines below.
    ASSERT_TRUE(s.waitFor([&] { return (menu = openChoiceMenu(s.control.get())) != nullptr; }));
    std::vector<QString> names;
    for (auto* row : menu->findChildren<QWidget*>("choiceRow")) names.push_back(row->accessibleName());
    EXPECT_EQ(names, (std::vector<QString>{"Desk", "lap", "Pi"}));
    // Relies on findChildren giving the rows in the order checked above, where 1 is "lap".
    QWidget* lap = menu->findChildren<QWidget*>("choiceRow").at(1);
    QTest::mouseClick(lap, Qt::LeftButton, {}, lap->rect().center());
    ASSERT_TRUE(s.state.waitForSent("machines:install", 1));
    EXPECT_EQ(s.state.sent("machines:install").front(), Json::array({"lap", "ollama"}));

    // Replaces the control by one with no machines, on the same board. The menu and rows of the
    // old control must not be used from here on.
    s.show("ollama", "Ollama", {});
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installNoMachine").isEmpty(); }));
    EXPECT_EQ(s.text("installNoMachine"), "No bot client is connected to install it on.");
    EXPECT_EQ(s.button(), nullptr);
}

TEST(InstallFinished, AViewHearsOnlyWhenARunningInstallEndsAndOnlyWhileItLives) {
    StateOverFakeBoard state;
    state.board->answerWith("installs:list", Json::array({record("a", "codex", "desk", "running")}));
    auto kept = state.scope.keep(installsProvider);
    // Waits for the running record before the view starts to listen: the end of a is a finish only
    // against an earlier list in which it was running.
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(installsProvider).hasValue() &&
                                           !state.scope.read(installsProvider).valueOr({}).empty(); }));
    auto view = std::make_unique<QWidget>();
    int heard = 0;
    onInstallFinished(view.get(), installOperations(state.scope), [&] { ++heard; });
    // b arrives done while a still runs, which must not be heard; the next list ends a, which
    // must. Had both been counted, heard would be 2 and the last check would fail.
    state.board->publish("board:installs",
                         Json::array({record("a", "codex", "desk", "running"), record("b", "codex", "desk", "done")}));
    state.board->publish("board:installs", Json::array({record("a", "codex", "desk", "done")}));
    ASSERT_TRUE(state.waitFor([&] { return heard == 1; }));
    // c is running when the view is deleted and fails afterwards, an end that would have been
    // heard had the view lived.
    state.board->publish("board:installs", Json::array({record("c", "codex", "desk", "running")}));
    view.reset();
    state.board->publish("board:installs", Json::array({record("c", "codex", "desk", "failed")}));
    // A marker event after the last one: once it is heard, the one before was too.
    int seen = 0;
    auto watch = state.scope.watch(installsProvider, &state.scope, [&](const AsyncValue<std::vector<Json>>&) { ++seen; });
    state.board->publish("board:installs", Json::array());
    ASSERT_TRUE(state.waitFor([&] { return seen >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
}

// Keyboard focus is lost when the focused widget is deleted, so the control has to change the text
// of its button in place when the board's installs change, not build a new one.
TEST(InstallControl, TheButtonKeepsTheKeysWhileOtherInstallsOnTheBoardChange) {
    ControlOnBoard s(std::vector<Json>{});
    // hasFocus is true just in the active window, so the window is activated and waited for before
    // the button takes the focus.
    s.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
    s.show("codex", "Codex", {machine("desk", "Desk")});
    ASSERT_TRUE(s.waitFor([&] { return s.button() != nullptr; }));
    // QPointer turns null when the button is deleted, so a button made again shows up as a failed
    // check and not as a read of freed memory.
    QPointer<QPushButton> button = s.button();
    button->setFocus();
    ASSERT_TRUE(s.waitFor([&] { return button->hasFocus(); }));
    // Another install runs elsewhere on the board, line after line, then fails here.
    ASSERT_TRUE(s.state.waitForSent("installs:list", 1));
    for (const char* line : {"npm i", "added 3 packages", "added 12 packages"}) {
        // The ai is gemini, not codex, so these records change the board's list without being the
        // one this control follows.
        const Json installs = Json::array({record("i9", "gemini", "desk", "running", {{"lines", Json::array({line})}})});
        // Sent again until the control has heard it: the list asked at the start may land after it.
        ASSERT_TRUE(s.waitFor([&] {
            s.state.board->publish("board:installs", installs);
            QCoreApplication::processEvents();
            // Compares the whole list, its line included, so each round waits for its own line
            // before the next is sent.
            return s.state.scope.read(installsProvider).valueOr({}) == installs.get<std::vector<Json>>();
        }));
    }
    // This record is for codex on the offered machine, so the control follows it and the button
    // goes from "Install Codex on Desk" to "Try again on Desk" while keeping the focus.
    s.state.board->publish("board:installs", Json::array({record("i1", "codex", "desk", "failed", {{"machineName", "Desk"}})}));
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installFailed").isEmpty(); }));
    ASSERT_TRUE(button) << "the button was made again";
    EXPECT_EQ(s.button(), button.data());
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(button->text(), "Try again on Desk");
}

}  // namespace install_ai_test
}  // namespace velka::app
