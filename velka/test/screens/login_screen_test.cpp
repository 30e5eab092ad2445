// The sign-in screen: its fields and Enter keys, the check before any request, the busy state
// and the failures it shows.
#include "screens/login_screen.hpp"
#include "screens/register_screen.hpp"

#include "qt_waiting.hpp"
#include "sign_in_fakes.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

namespace velka::app {
namespace login_screen_test {

using testing::FakeSignIn;
using testing::kDeadlineMs;

// Handed to the screen at construction and compared later with the base that a recorded sign-in
// carries, so the tests can see that the screen passes it on unchanged.
const QString kBase = QStringLiteral("https://cloud.example.com");

// The order of the two members matters: signIn must exist before screen, whose initializer calls
// signIn.actions(), and it is destroyed after the screen that uses it.
struct Screen {
    FakeSignIn signIn;
    LoginScreen screen{kBase, signIn.actions()};

    // The lookup goes by object name and the result is dereferenced unchecked, so renaming a field
    // in the screen crashes these tests instead of failing an expectation.
    QLineEdit& field(const char* name) { return *screen.findChild<QLineEdit*>(name); }
    QPushButton& button(const char* name) { return *screen.findChild<QPushButton*>(name); }
    // A hidden line counts as no error even if it still holds old text. isHidden() also works in
    // the tests that never show the window, where isVisible() would be false for the line in
    // either state.
    QString error() {
        auto* line = screen.findChild<QLabel*>("error");
        return line->isHidden() ? QString() : line->text();
    }
    void type(const QString& username, const QString& password) {
        field("username").setText(username);
        field("password").setText(password);
    }
    // The key goes straight to the named field, whether or not that field has the focus.
    void enterIn(const char* name) { QTest::keyClick(&field(name), Qt::Key_Return); }
};

TEST(LoginScreen, ShowsItsTwoFieldsWithTheUserNameFirst) {
    Screen s;
    s.screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.screen, kDeadlineMs));
    // A widget has the focus only while its window is active, so the window is exposed and
    // activated before the focus is waited for.
    s.screen.activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.field("username").hasFocus(); }, kDeadlineMs));
    EXPECT_EQ(s.field("username").echoMode(), QLineEdit::Normal);
    EXPECT_EQ(s.field("username").property("autofillHint").toString(), "username");
    EXPECT_TRUE(s.field("username").inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_EQ(s.field("password").echoMode(), QLineEdit::Password);
    EXPECT_EQ(s.field("password").property("autofillHint").toString(), "password");
    // A hidden field shows "•" for each character.
    const int mask = s.field("password").style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                           &s.field("password"));
    EXPECT_EQ(mask, 0x2022);
    EXPECT_EQ(s.button("login").text(), "Login");
    EXPECT_EQ(s.button("toRegister").text(), "Register");
    EXPECT_TRUE(s.error().isEmpty());
}

TEST(LoginScreen, EnterMovesFromTheUserNameAndSignsInFromThePassword) {
    Screen s;
    s.screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.screen, kDeadlineMs));
    s.screen.activateWindow();
    s.type("ada", "correct horse");
    s.field("username").setFocus();
    s.enterIn("username");
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.field("password").hasFocus(); }, kDeadlineMs));
    // Both fields are already filled here, so an Enter that signed in from the user name would
    // have left a record. The empty list shows that it did nothing but move the focus.
    EXPECT_TRUE(s.signIn.signIns.empty());
    s.enterIn("password");
    ASSERT_EQ(s.signIn.signIns.size(), 1u);
    EXPECT_EQ(s.signIn.signIns[0].base, kBase);
    EXPECT_EQ(s.signIn.signIns[0].username, "ada");
    EXPECT_EQ(s.signIn.signIns[0].password, "correct horse");
}

TEST(LoginScreen, EmptyEntriesAskForBothAndSendNothing) {
    struct Row {
        QString username;
        QString password;
        bool sent;
    };
    // The user name counts as missing when nothing but spaces is in it, while the password is
    // missing only when it has no characters. So "   " with "secret" is stopped, and " ada " with
    // three spaces goes through untrimmed.
    const Row rows[] = {
        {"   ", "secret", false},
        {"ada", "", false},
        {"", "", false},
        // A password of spaces is sent as it is, and the user name as typed.
        {" ada ", "   ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.username.toStdString() + "/" + row.password.toStdString());
        // A new screen and fake for each row keep the records and the error line of one row out of
        // the next.
        Screen s;
        s.type(row.username, row.password);
        s.button("login").click();
        if (!row.sent) {
            EXPECT_TRUE(s.signIn.signIns.empty());
            EXPECT_EQ(s.error(), "Enter your username and password.");
            EXPECT_FALSE(s.screen.busy());
            EXPECT_TRUE(s.field("username").isEnabled());
            // A stopped row has no record, so the checks on signIns[0] below must not run for it.
            continue;
        }
        ASSERT_EQ(s.signIn.signIns.size(), 1u);
        EXPECT_EQ(s.signIn.signIns[0].username, row.username);
        EXPECT_EQ(s.signIn.signIns[0].password, row.password);
    }
}

TEST(LoginScreen, WhileBusyEverythingIsDisabledAndEnterStartsNothingMore) {
    Screen s;
    s.type("ada", "correct horse");
    // The fake gives no answer until succeed() is called, so the busy state lasts as long as the
    // checks below need it.
    s.button("login").click();
    ASSERT_TRUE(s.screen.busy());
    EXPECT_EQ(s.button("login").text(), "Signing in\u2026");
    for (const char* name : {"username", "password"}) EXPECT_FALSE(s.field(name).isEnabled()) << name;
    EXPECT_FALSE(s.button("login").isEnabled());
    EXPECT_FALSE(s.button("toRegister").isEnabled());
    // Enter in the password field while the sign-in is under way.
    s.screen.signIn();
    QTest::keyClick(&s.field("password"), Qt::Key_Return);
    // Neither the direct call to signIn(), which goes around the disabled button, nor the key sent
    // to the disabled field may add to the one record from the click.
    EXPECT_EQ(s.signIn.signIns.size(), 1u);

    s.signIn.succeed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.screen.busy(); }, kDeadlineMs));
    EXPECT_TRUE(s.field("username").isEnabled());
    EXPECT_EQ(s.button("login").text(), "Login");
    EXPECT_TRUE(s.error().isEmpty());
}

TEST(LoginScreen, AFailureShowsItsSentenceWithoutItsKindAndKeepsTheFields) {
    struct Row {
        std::string failure;
        QString shown;
    };
    // The kind is cut by its known wording and not at the first colon: "Bad state: " and
    // "Exception: " go, but "StateError: kept" is shown whole.
    const Row rows[] = {
        {"Bad state: the board did not let this machine in", "the board did not let this machine in"},
        {"Exception: wrong user name or password", "wrong user name or password"},
        {"Signing in needs your name and password.", "Signing in needs your name and password."},
        {"StateError: kept", "StateError: kept"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failure);
        Screen s;
        s.type("ada", "nope");
        s.button("login").click();
        s.signIn.fail(row.failure);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s.screen.busy(); }, kDeadlineMs));
        EXPECT_EQ(s.error(), row.shown);
        EXPECT_EQ(s.field("username").text(), "ada");
        EXPECT_EQ(s.field("password").text(), "nope");
        // The next attempt clears the line first.
        s.button("login").click();
        // There is no wait before this check, so the click itself has to clear the line. This
        // second sign-in gets no answer in the test.
        EXPECT_TRUE(s.error().isEmpty());
    }
}

TEST(LoginScreen, TheRegisterButtonOpensThePageAndLoginClosesIt) {
    Screen s;
    s.button("toRegister").click();
    ASSERT_NE(s.screen.registerScreen(), nullptr);
    // The login screen is not shown in this test, so isVisible() would be false for its children.
    // isVisibleTo() asks whether the page would show along with the screen.
    EXPECT_TRUE(s.screen.registerScreen()->isVisibleTo(&s.screen));
    auto* back = s.screen.registerScreen()->findChild<QPushButton*>("toLogin");
    ASSERT_NE(back, nullptr);
    back->click();
    // The removal of the page may need the event loop, hence the wait. The button in back belongs
    // to that page and must not be used from here on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.screen.registerScreen() == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(s.field("username").isVisibleTo(&s.screen));
}

}  // namespace login_screen_test
}  // namespace velka::app
