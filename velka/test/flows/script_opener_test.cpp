// The script opener over a board written for the tests: it opens the script dialog with the
// board's plug-in templates as the kinds, and opens nothing when the view it was called from
// went away while the templates were loading.
#include "dialogs/script_dialog.hpp"
#include "fields/fields.hpp"
#include "openers/openers.hpp"

#include "api/board_api.hpp"

#include "dialogs/dialog_window.hpp"
#include "state/state_over_board.hpp"

namespace velka::app {
namespace script_opener_test {

using testing::DialogWindow;
using testing::FakeAnswer;
using testing::kDeadlineMs;
using testing::StateOverFakeBoard;

const char* kTemplates = R"([{"id": "gmail", "name": "Gmail", "prefix": "gmail", "fields": [{"name": "ADDRESS"}]},
                             {"id": "postgres", "name": "PostgreSQL", "prefix": "pg", "fields": [{"name": "HOST"}]}])";

TEST(ScriptOpener, OpensTheScriptWithTheBoardsTemplatesAsKinds) {
    StateOverFakeBoard state;
    auto kept = state.scope.keep(boardApiProvider);
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(boardApiProvider) != nullptr; }));
    state.board->answerWith("templates:load", parseJson(kTemplates));
    state.board->answerWith("scripts:load", parseJson(R"({"id": "mailer", "json": {"plugins": {"DB": "postgres"}},
                                                          "files": [], "runs": []})"));
    DialogWindow window;
    auto opened = state.scope.read(openersProvider)->openScript(&window.widget, "mailer");
    ScriptDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = ScriptDialog::in(window.card())) && dialog->loads() == 1; }, kDeadlineMs));
    EXPECT_EQ(state.sent("scripts:load")[0], Json::array({"mailer"}));
    auto* kind = window.find<Pick>("pluginKind");
    ASSERT_NE(kind, nullptr);
    ASSERT_EQ(kind->count(), 2);
    EXPECT_EQ(kind->itemText(0), "Gmail");
    EXPECT_EQ(kind->currentText(), "PostgreSQL");
    // A script without files opens none: the code tab shows no editor.
    EXPECT_EQ(dialog->currentFile(), "");
    EXPECT_TRUE(state.sent("scripts:file").empty());
    EXPECT_FALSE(opened.isFinished());
    window.layer().dismissTop();
    ASSERT_TRUE(testing::settled(opened));
}

TEST(ScriptOpener, OpensNothingWhenItsViewWentAwayWhileTheTemplatesLoaded) {
    StateOverFakeBoard state;
    auto kept = state.scope.keep(boardApiProvider);
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(boardApiProvider) != nullptr; }));
    FakeAnswer held;
    held.kind = FakeAnswer::Kind::hold;
    state.board->answer("templates:load", held);
    DialogWindow window;
    auto* view = new QWidget(&window.widget);
    auto opened = state.scope.read(openersProvider)->openScript(view, "mailer");
    ASSERT_TRUE(state.waitForSent("templates:load", 1));
    delete view;
    FakeAnswer answer;
    answer.kind = FakeAnswer::Kind::value;
    answer.value = parseJson(kTemplates);
    state.board->releaseHeld(answer);
    ASSERT_TRUE(testing::settled(opened));
    EXPECT_EQ(window.open(), 0);
    EXPECT_TRUE(state.sent("scripts:load").empty());
}

}  // namespace script_opener_test
}  // namespace velka::app
