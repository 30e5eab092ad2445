// The workflow dialog over a board written for the tests: the first choice of a plug-in need
// by its candidates, the hint of a need nobody fills, a refused binding that keeps the old
// choice; and the script dialog dropping an answer that arrives after it closed.
#include "dialogs/script_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"
#include "fields/fields.hpp"
#include "openers/dialog_operations.hpp"

#include "api/board_api.hpp"
#include "api/script_ops.hpp"

#include "dialog_window.hpp"
#include "drawn_sizes.hpp"
#include "state/state_over_board.hpp"
#include "workflow_fixture.hpp"

namespace velka::app {
namespace workflow_dialog_test {

using testing::DialogWindow;
using testing::FakeAnswer;
using testing::kDeadlineMs;
using testing::StateOverFakeBoard;


struct Fixture {
    StateOverFakeBoard state;
    app::Subscription kept = state.scope.keep(boardApiProvider);
    DialogWindow window;
    Fixture() { EXPECT_TRUE(state.waitFor([&] { return state.scope.read(boardApiProvider) != nullptr; })); }
};

TEST(WorkflowDialog, OffersTheOnlyCandidateFirstAndTellsWhatFillsEachNeed) {
    Fixture world;
    world.state.board->answerWith("workflows:list", parseJson(workflow_fixture::kWorkflows));
    world.state.board->answerWith("workflows:bind", false);
    showWorkflowDialog(&world.window.widget, "mailing", world.state.scope);
    WorkflowDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = WorkflowDialog::in(world.window.card())) && dialog->loads() == 1; },
                                kDeadlineMs));
    EXPECT_EQ(world.window.subtitle(), "Mails the list each morning.");
    const auto picks = world.window.card()->findChildren<Pick*>("binding");
    ASSERT_EQ(picks.size(), 2);
    // One candidate and nothing chosen: it is offered first and shown as the choice.
    EXPECT_EQ(picks[0]->currentText(), "Use the only one: gmail_work");
    // Two candidates: "Not chosen" first, the chosen one shown.
    EXPECT_EQ(picks[1]->itemText(0), "Not chosen");
    EXPECT_EQ(picks[1]->currentText(), "pg_two");
    QStringList hints;
    for (auto* label : world.window.card()->findChildren<QLabel*>())
        if (label->text().startsWith("Using") || label->text().startsWith("No postgres")) hints << label->text();
    EXPECT_EQ(hints, QStringList({"Using gmail_work", "No postgres plugin. Add one under Settings → Plugins."}));
    QStringList parts;
    for (auto* part : world.window.card()->findChildren<QWidget*>("part")) parts << part->accessibleName();
    EXPECT_EQ(parts.back(), "Watchers");

    // A refused binding: "Not saved." and the old choice still shown.
    picks[1]->choose(1);
    ASSERT_TRUE(world.state.waitForSent("workflows:bind", 1));
    EXPECT_EQ(world.state.sent("workflows:bind")[0], Json::array({"mailing", "DB", "pg_one"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.window.error() == "Not saved."; }, kDeadlineMs));
    EXPECT_EQ(world.window.card()->findChildren<Pick*>("binding")[1]->currentText(), "pg_two");
    EXPECT_EQ(dialog->loads(), 1);
}

TEST(WorkflowDialog, LongNamesAndNeedsStayInsideTheCardAndAMissingPieceStillSaysSo) {
    testing::Themed themed;
    Fixture world;
    const std::string longName = "reconcile_every_invoice_of_the_quarter_against_the_bank_statements_and_the_ledger_for_the_accountants_of_the_firm";
    Json flows = parseJson(workflow_fixture::kWorkflows);
    flows[0]["scripts"] = Json::array({"mailer", longName});
    flows[0]["missing"] = Json{{"scripts", Json::array({longName})}};
    flows[0]["plugins"][1]["label"] = "The database the reconciliation reads the ledger and every bank statement from";
    world.state.board->answerWith("workflows:list", flows);
    showWorkflowDialog(&world.window.widget, "mailing", world.state.scope);
    WorkflowDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = WorkflowDialog::in(world.window.card())) && dialog->loads() == 1; },
                                kDeadlineMs));
    QCoreApplication::processEvents();
    QWidget* card = world.window.card();
    for (auto* pick : card->findChildren<Pick*>("binding")) EXPECT_TRUE(testing::withinWidth(pick, card));
    QStringList missing;
    for (auto* piece : card->findChildren<QLabel*>("piece")) {
        if (!piece->isVisible()) continue;
        EXPECT_TRUE(testing::withinWidth(piece, card)) << piece->accessibleName().toStdString();
        EXPECT_TRUE(testing::fitsItsLabel(piece)) << piece->text().toStdString();
        if (piece->accessibleName().endsWith(QStringLiteral(" — missing"))) missing << piece->text();
    }
    ASSERT_EQ(missing.size(), 1);
    // Cut in its middle, the name still says it is missing.
    EXPECT_TRUE(missing[0].endsWith(QStringLiteral(" — missing"))) << missing[0].toStdString();
    EXPECT_TRUE(missing[0].contains(QStringLiteral("…"))) << missing[0].toStdString();
    for (auto* label : card->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith("The database"))
            EXPECT_TRUE(testing::withinWidth(label, card)) << label->text().toStdString();
}

TEST(WorkflowDialog, ABindingChosenWithTheKeysKeepsThemWhileTheWorkflowIsReadAgain) {
    Fixture world;
    world.state.board->answerWith("workflows:list", parseJson(workflow_fixture::kWorkflows));
    world.state.board->answerWith("workflows:bind", true);
    world.window.widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window.widget));
    showWorkflowDialog(&world.window.widget, "mailing", world.state.scope);
    WorkflowDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = WorkflowDialog::in(world.window.card())) && dialog->loads() == 1; },
                                kDeadlineMs));
    QPointer<Pick> database = world.window.card()->findChildren<Pick*>("binding")[1];
    database->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return database->hasFocus(); }, kDeadlineMs));
    // Up chooses "pg_one"; the board saves it and the workflow is read again.
    QTest::keyClick(database, Qt::Key_Up);
    ASSERT_TRUE(world.state.waitForSent("workflows:bind", 1));
    EXPECT_EQ(world.state.sent("workflows:bind")[0], Json::array({"mailing", "DB", "pg_one"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->loads() == 2; }, kDeadlineMs));
    QCoreApplication::processEvents();
    ASSERT_TRUE(database) << "the drop-down was made again";
    EXPECT_EQ(world.window.card()->findChildren<Pick*>("binding")[1], database.data());
    EXPECT_TRUE(database->hasFocus());
    // The board still says pg_two: the drop-down shows what the board holds.
    EXPECT_EQ(database->currentText(), "pg_two");
}

TEST(ScriptDialog, AnAnswerArrivingAfterTheDialogClosedIsDropped) {
    Fixture world;
    FakeAnswer held;
    held.kind = FakeAnswer::Kind::hold;
    world.state.board->answer("scripts:load", held);
    showScriptDialog(&world.window.widget, {}, "mailer", world.state.scope);
    ASSERT_TRUE(world.state.waitForSent("scripts:load", 1));
    EXPECT_EQ(world.window.title(), "Script");
    world.window.layer().dismissTop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.window.open() == 0; }, kDeadlineMs));
    FakeAnswer late;
    late.kind = FakeAnswer::Kind::value;
    late.value = parseJson(R"({"id": "mailer", "json": {}, "files": ["main.py"], "runs": []})");
    world.state.board->releaseHeld(late);
    // A request sent after the release is answered after it: by then the late answer was dropped,
    // and nothing asked for the file of a script whose dialog is gone.
    world.state.board->answerWith("scripts:secrets", Json::object());
    auto after = world.state.scope.read(boardApiProvider)->scripts().secrets();
    ASSERT_TRUE(testing::settled(after));
    QTest::qWait(0);
    EXPECT_TRUE(world.state.sent("scripts:file").empty());
}

}  // namespace workflow_dialog_test
}  // namespace velka::app
