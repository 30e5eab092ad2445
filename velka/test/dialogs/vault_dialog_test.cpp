// The vault dialog: shown only for a vault that is missing or locked, its form fixed at
// opening, the passphrase checked and trimmed before it is sent, the remember flag sent only
// where the board can keep it, and every refusal or failure kept in the dialog.
#include "dialogs/vault_dialog.hpp"
#include "openers/dialog_operations.hpp"

#include "api/board_api.hpp"

#include <QCheckBox>
#include <QLineEdit>

#include "dialog_window.hpp"
#include "state/state_over_board.hpp"

namespace velka::app {
namespace vault_dialog_test {

using testing::DialogWindow;
using testing::FakeAnswer;
using testing::kDeadlineMs;
using testing::settled;

// Opens the vault dialog over a fake board and checks three things: the future it returns, what
// the window shows and the requests the board received. The fixture waits until the board can be
// reached and has both vault requests answer true, so a test that needs a refusal, failure or
// delay replaces that answer before it submits. The future ends with true once a passphrase is
// accepted and with no value when the dialog is closed, while a refusal or failure leaves it
// unfinished. The operations from source() point back into the fixture, which must therefore
// outlive the dialog using them.
struct Board : testing::StateOverFakeBoard {
    Board() {
        kept = scope.keep(boardApiProvider);
        EXPECT_TRUE(waitFor([this] { return scope.read(boardApiProvider) != nullptr; }));
        board->answerWith("vault:set-passphrase", true);
        board->answerWith("vault:unlock", true);
    }
    VaultOperations source() {
        return vaultOperations([this] { return scope.read(boardApiProvider); });
    }
    Subscription kept;
};

// Neither sets canRemember, which then stays false, so dialogs opened with these send false as the
// second argument. The exists flag picks the form: kMissing gets the one that creates, kLocked the
// one that unlocks.
const VaultStatus kMissing{.exists = false, .locked = false};
const VaultStatus kLocked{.exists = true, .locked = true};

// The two defaults lean opposite ways. A missing key, null or "no" still counts as existing, while
// "yes" or 1 counts as neither locked nor rememberable. Unknown keys are ignored, and an array in
// place of the object reads like {}. A status that says nothing useful therefore means an open
// vault.
TEST(VaultStatus, ReadsExistsUnlessFalseAndTheFlagsOnlyWhenTrue) {
    struct Case {
        const char* json;
        VaultStatus status;
    } cases[] = {
        {R"({})", {.exists = true, .locked = false, .canRemember = false}},
        {R"({"exists": false, "locked": true, "canRemember": true})", {.exists = false, .locked = true, .canRemember = true}},
        {R"({"exists": "no", "locked": "yes", "canRemember": 1})", {.exists = true, .locked = false, .canRemember = false}},
        {R"({"exists": null, "locked": false, "remembered": true, "entries": 3})", {.exists = true}},
        {R"([])", {.exists = true}},
    };
    for (const auto& c : cases) EXPECT_EQ(VaultStatus::fromJson(Json::parse(c.json)), c.status) << c.json;
}

// The operations are empty because an open vault needs no request. The future is checked without
// running the event loop, so it has to be finished by the time the call returns.
TEST(VaultDialog, AnOpenVaultAnswersTrueWithoutShowingAnything) {
    DialogWindow window;
    for (const char* json : {R"({"exists": true, "locked": false})", R"({"locked": false})", R"({})"}) {
        auto answer = showVaultDialog(&window.widget, VaultStatus::fromJson(Json::parse(json)), {});
        ASSERT_TRUE(answer.isFinished()) << json;
        EXPECT_EQ(answer.result(), std::optional<bool>(true)) << json;
        EXPECT_EQ(window.open(), 0) << json;
    }
}

TEST(VaultDialog, TheFormIsChosenByTheStatusAtOpening) {
    DialogWindow window;
    auto create = showVaultDialog(&window.widget, kMissing, {});
    EXPECT_EQ(window.title(), "Choose a vault passphrase");
    ASSERT_NE(window.find<QLineEdit>("confirmation"), nullptr);
    EXPECT_EQ(window.find<QLineEdit>("passphrase")->placeholderText(), "At least 8 characters");
    EXPECT_NE(window.find<QLabel>("vaultWarning"), nullptr);
    EXPECT_NE(window.button("Create vault"), nullptr);
    EXPECT_EQ(window.frame()->maximumWidth(), 480);
    // The passphrase field takes the keys, masked with bullets.
    EXPECT_EQ(window.widget.focusWidget(), window.find<QLineEdit>("passphrase"));
    EXPECT_EQ(window.find<QLineEdit>("passphrase")->echoMode(), QLineEdit::Password);
    // Closing without submitting ends the future with no value, which callers can tell apart from
    // true. The first dialog must be gone before the second opens, as both have a field named
    // "passphrase".
    window.layer().dismissTop();
    ASSERT_TRUE(settled(create));
    EXPECT_EQ(create.result(), std::nullopt);

    auto unlock = showVaultDialog(&window.widget, kLocked, {});
    EXPECT_EQ(window.title(), "Unlock your credentials");
    EXPECT_EQ(window.subtitle(), "Enter the passphrase the credentials file was created with.");
    EXPECT_EQ(window.find<QLineEdit>("confirmation"), nullptr);
    EXPECT_EQ(window.find<QLabel>("vaultWarning"), nullptr);
    EXPECT_TRUE(window.find<QLineEdit>("passphrase")->placeholderText().isEmpty());
    EXPECT_NE(window.button("Unlock"), nullptr);
    // Escape is the other way out and must give the same empty result as dismissTop().
    QTest::keyClick(window.card(), Qt::Key_Escape);
    ASSERT_TRUE(settled(unlock));
    EXPECT_EQ(unlock.result(), std::nullopt);
}

// One row of the table below. An empty error means the passphrase must reach the board as sent;
// otherwise sent is not read. The confirmation is not used in the kLocked rows, whose form has no
// such field.
struct SubmitCase {
    // Becomes the end of the test's name in GoogleTest, so it must be unique and made of letters
    // and digits.
    const char* name;
    VaultStatus status;
    QString passphrase;
    QString confirmation;
    // The error line, or empty when the passphrase is sent.
    QString error;
    std::string sent;
};

class VaultSubmits : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(VaultSubmits, ThePassphraseIsCheckedThenSentTrimmed) {
    const SubmitCase& c = GetParam();
    Board board;
    DialogWindow window;
    auto answer = showVaultDialog(&window.widget, c.status, board.source());
    auto* passphrase = window.find<QLineEdit>("passphrase");
    passphrase->setText(c.passphrase);
    if (auto* confirmation = window.find<QLineEdit>("confirmation")) confirmation->setText(c.confirmation);
    // Return in the field submits just as the button does.
    QTest::keyClick(passphrase, Qt::Key_Return);
    const std::string op = c.status.exists ? "vault:unlock" : "vault:set-passphrase";
    // No wait here: the dialog refuses these entries itself, so the error line must be filled as
    // soon as the key press returns, with nothing sent.
    if (!c.error.isEmpty()) {
        EXPECT_EQ(window.error(), c.error);
        EXPECT_FALSE(answer.isFinished());
        EXPECT_TRUE(board.sent(op).empty());
        // Everything stays as typed.
        EXPECT_EQ(passphrase->text(), c.passphrase);
        return;
    }
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.result(), std::optional<bool>(true));
    ASSERT_EQ(board.sent(op).size(), 1u);
    // The arguments are the trimmed passphrase, then the remember flag.
    EXPECT_EQ(board.sent(op)[0], Json::array({c.sent, false}));
    EXPECT_EQ(window.open(), 0);
}

// Length is counted after trimming: "    abcdefg    " is 15 characters but only 7 remain, so it is
// refused. Nine blanks trim to nothing and get the message for an empty entry, which comes before
// those for length and mismatch. Both entries are trimmed before they are compared, the no-break
// space U+00A0 included. Unlocking has no minimum, so " ab " is sent as "ab".
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultSubmits,
    ::testing::Values(
        SubmitCase{"eightWithBlanksAround", kMissing, "  abcdefgh \t", " abcdefgh", "", "abcdefgh"},
        SubmitCase{"sevenWithBlanksAround", kMissing, "    abcdefg    ", "    abcdefg    ", "Use at least 8 characters.", ""},
        SubmitCase{"blanksOnly", kMissing, "         ", "", "Enter the passphrase.", ""},
        SubmitCase{"empty", kLocked, "", "", "Enter the passphrase.", ""},
        SubmitCase{"confirmationDiffersOnlyInBlanks", kMissing, "correct horse", "\u00a0correct horse  ", "", "correct horse"},
        SubmitCase{"confirmationDiffers", kMissing, "correct horse", "correct house", "The two entries do not match.", ""},
        // Four faces are eight UTF-16 code units; seven accented letters are seven.
        SubmitCase{"eightCodeUnits", kMissing, "\U0001F600\U0001F600\U0001F600\U0001F600",
                   "\U0001F600\U0001F600\U0001F600\U0001F600", "", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        SubmitCase{"sevenCodeUnits", kMissing, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                   "Use at least 8 characters.", ""},
        SubmitCase{"unlockTakesAnyLength", kLocked, " ab ", "", "", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VaultDialog, RememberIsSentOnlyWhereTheBoardCanKeepIt) {
    struct Case {
        bool canRemember;
        bool untick;
        bool sent;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    // Each pass has its own board, so the count of unlock requests starts from zero.
    for (const auto& c : cases) {
        Board board;
        DialogWindow window;
        auto answer = showVaultDialog(&window.widget, {.exists = true, .locked = true, .canRemember = c.canRemember},
                                      board.source());
        auto* row = window.find<QWidget>("rememberRow");
        EXPECT_EQ(row != nullptr, c.canRemember);
        if (row) {
            // The box starts ticked, so remembering is what happens unless the user opts out. The
            // click below lands 5 pixels from the row's right edge to show that the whole row
            // reacts.
            EXPECT_TRUE(window.find<QCheckBox>("remember")->isChecked());
            // A click anywhere on the row turns the flag over.
            if (c.untick) QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 5, row->height() / 2));
            EXPECT_EQ(window.find<QCheckBox>("remember")->isChecked(), !c.untick);
        }
        window.find<QLineEdit>("passphrase")->setText("open sesame");
        window.button("Unlock")->click();
        ASSERT_TRUE(settled(answer));
        ASSERT_EQ(board.sent("vault:unlock").size(), 1u);
        EXPECT_EQ(board.sent("vault:unlock")[0][1], c.sent) << c.canRemember << c.untick;
    }
}

TEST(VaultDialog, ARefusalSelectsThePassphraseSoTypingReplacesIt) {
    struct Case {
        VaultStatus status;
        const char* op;
        QString button;
        QString error;
    } cases[] = {{kLocked, "vault:unlock", "Unlock", "That passphrase did not open the vault."},
                 {kMissing, "vault:set-passphrase", "Create vault", "Could not create the vault."}};
    for (const auto& c : cases) {
        Board board;
        // Replaces the fixture's true. A false answer is a refusal, with its own message for each
        // form, unlike a request that fails.
        board.board->answerWith(c.op, false);
        DialogWindow window;
        auto answer = showVaultDialog(&window.widget, c.status, board.source());
        auto* passphrase = window.find<QLineEdit>("passphrase");
        passphrase->setText("wrong passphrase");
        if (auto* confirmation = window.find<QLineEdit>("confirmation")) confirmation->setText("wrong passphrase");
        window.button(c.button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.error().isEmpty(); }, kDeadlineMs));
        EXPECT_EQ(window.error(), c.error);
        EXPECT_EQ(passphrase->selectedText(), "wrong passphrase");
        // Found under its first label again, so the "Working…" state has ended and the user can
        // retry.
        EXPECT_EQ(window.button(c.button)->isEnabled(), true);
        EXPECT_FALSE(answer.isFinished());
        // Typing replaces the selection and clears the error line.
        QTest::keyClicks(passphrase, "x");
        EXPECT_EQ(passphrase->text(), "x");
        EXPECT_TRUE(window.error().isEmpty());
    }
}

TEST(VaultDialog, AFailedRequestAndAMissingBoardAreToldOnTheErrorLine) {
    Board board;
    FakeAnswer failed;
    failed.kind = FakeAnswer::Kind::failure;
    failed.failure = "the vault file is damaged";
    board.board->answer("vault:unlock", failed);
    DialogWindow window;
    auto answer = showVaultDialog(&window.widget, kLocked, board.source());
    window.find<QLineEdit>("passphrase")->setText("open sesame");
    window.button("Unlock")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.error().isEmpty(); }, kDeadlineMs));
    // The board's own failure text follows the fixed opening words.
    EXPECT_EQ(window.error(), "The vault did not answer: the vault file is damaged");
    EXPECT_EQ(window.find<QLineEdit>("passphrase")->text(), "open sesame");
    EXPECT_TRUE(window.button("Unlock")->isEnabled());
    window.layer().dismissTop();
    ASSERT_TRUE(settled(answer));

    // This source yields a null API, so there is no board to ask and the error appears during the
    // click, without waiting.
    auto away = showVaultDialog(&window.widget, kLocked, vaultOperations([] { return std::shared_ptr<BoardApi>(); }));
    window.find<QLineEdit>("passphrase")->setText("open sesame");
    window.button("Unlock")->click();
    EXPECT_EQ(window.error(), "The board is not reachable right now.");
    EXPECT_FALSE(away.isFinished());
}

TEST(VaultDialog, WhileWorkingTheButtonWaitsAndAnAnswerAfterClosingChangesNothing) {
    Board board;
    FakeAnswer held;
    held.kind = FakeAnswer::Kind::hold;
    board.board->answer("vault:unlock", held);
    DialogWindow window;
    auto answer = showVaultDialog(&window.widget, kLocked, board.source());
    window.find<QLineEdit>("passphrase")->setText("open sesame");
    window.button("Unlock")->click();
    // Once the board holds the request, the dialog is surely between sending and answer, the only
    // time the button reads "Working…".
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.board->held() == 1; }, kDeadlineMs));
    auto* working = window.button("Working…");
    ASSERT_NE(working, nullptr);
    EXPECT_FALSE(working->isEnabled());
    window.layer().dismissTop();
    ASSERT_TRUE(settled(answer));
    // Closing ends the future at once, though the request is still pending.
    EXPECT_EQ(answer.result(), std::nullopt);
    FakeAnswer yes;
    yes.kind = FakeAnswer::Kind::value;
    yes.value = true;
    board.board->releaseHeld(yes);
    // Waits until the board has let go of the request, then checks that the late true neither
    // changed the result nor opened anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.board->held() == 0; }, kDeadlineMs));
    EXPECT_EQ(answer.result(), std::nullopt);
    EXPECT_EQ(window.open(), 0);
}

}  // namespace vault_dialog_test
}  // namespace velka::app
