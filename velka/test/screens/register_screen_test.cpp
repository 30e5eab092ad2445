// The registration page: its fields and Enter keys, the checks in their order, a registration
// at the cloud's stand-in and the sign-in that follows it with what was typed.
#include "screens/register_screen.hpp"

#include "cloud_stand_in.hpp"
#include "fake_secret_storage.hpp"
#include "qt_waiting.hpp"
#include "sign_in_fakes.hpp"
#include "temp_folder.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace velka::app {
namespace register_screen_test {

using testing::CloudStandIn;
using testing::FakeSecrets;
using testing::FakeSecretStorage;
using testing::FakeSignIn;
using testing::kDeadlineMs;
using testing::TempFolder;

// The fake is declared before the page because the page's initializer calls signIn.actions();
// members are built in the order of their declaration. Tests that need the cloud's own
// registration build a RegisterScreen themselves instead of using this.
struct Page {
    explicit Page(QString base = QStringLiteral("https://cloud.example.com")) : page(base, signIn.actions()) {}

    FakeSignIn signIn;
    RegisterScreen page;

    QLineEdit& field(const char* name) { return *page.findChild<QLineEdit*>(name); }
    QPushButton& button(const char* name) { return *page.findChild<QPushButton*>(name); }
    // The error counts as empty while its line is hidden, whatever text the label still holds.
    QString error() {
        auto* line = page.findChild<QLabel*>("error");
        return line->isHidden() ? QString() : line->text();
    }
    // Puts text in the six fields in the order of the page but presses nothing, so a test can
    // still choose between Enter and the button.
    void fill(const QString& first, const QString& last, const QString& organization, const QString& username,
              const QString& password, const QString& verify) {
        field("firstName").setText(first);
        field("lastName").setText(last);
        field("organization").setText(organization);
        field("username").setText(username);
        field("password").setText(password);
        field("verifyPassword").setText(verify);
    }
};

TEST(RegisterScreen, ShowsTheSixFieldsInOrderWithTheirHints) {
    Page p;
    struct Row {
        const char* name;
        QLineEdit::EchoMode echo;
        const char* hint;
    };
    // The second password field expects an empty hint. A property that was never set also reads as
    // an empty string, so this row passes either way.
    const Row rows[] = {
        {"firstName", QLineEdit::Normal, "givenName"},          {"lastName", QLineEdit::Normal, "familyName"},
        {"organization", QLineEdit::Normal, "organizationName"}, {"username", QLineEdit::Normal, "newUsername"},
        {"password", QLineEdit::Password, "newPassword"},        {"verifyPassword", QLineEdit::Password, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& field = p.field(row.name);
        EXPECT_EQ(field.echoMode(), row.echo);
        EXPECT_EQ(field.property("autofillHint").toString(), row.hint);
        EXPECT_TRUE(field.inputMethodHints() & Qt::ImhNoPredictiveText);
    }
    // The two names share a row, the first on the left.
    p.page.resize(380, 900);
    p.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.page, kDeadlineMs));
    // Both positions are mapped to the page because a widget's own position is relative to its
    // parent, and the two fields need not share one. Equal y and a smaller x for the first name
    // then mean one row, first name on the left.
    const auto first = p.field("firstName").mapTo(&p.page, QPoint(0, 0));
    const auto last = p.field("lastName").mapTo(&p.page, QPoint(0, 0));
    EXPECT_EQ(first.y(), last.y());
    EXPECT_LT(first.x(), last.x());
    const auto lines = p.page.findChildren<QLabel*>();
    // Matches the whole text of a label somewhere on the page, so a changed word or full stop in
    // one of these sentences fails the test.
    const auto shows = [&](const QString& text) {
        return std::any_of(lines.begin(), lines.end(), [&](QLabel* label) { return label->text() == text; });
    };
    EXPECT_TRUE(shows("Leave blank to start on your own; you can add people later."));
    EXPECT_TRUE(shows("At least 8 characters."));
    EXPECT_TRUE(shows("Organization (optional)"));
}

TEST(RegisterScreen, EnterMovesThroughTheFieldsAndRegistersFromTheLast) {
    Page p;
    p.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.page, kDeadlineMs));
    p.page.activateWindow();
    p.fill("Ada", "Lovelace", "", "ada", "correct horse", "correct horse");
    const char* order[] = {"firstName", "lastName", "organization", "username", "password", "verifyPassword"};
    p.field(order[0]).setFocus();
    // The loop stops one short of the end: with six names, i runs from 0 to 4 and each Enter is
    // expected to focus the field at i + 1. The last field has no successor and is pressed on its
    // own below. The empty organization does not hold the focus back.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        QTest::keyClick(&p.field(order[i]), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.field(order[i + 1]).hasFocus(); }, kDeadlineMs)) << order[i];
    }
    // Checked before the last Enter, so the one registration counted afterwards can come from no
    // other field.
    EXPECT_TRUE(p.signIn.registrations.empty());
    QTest::keyClick(&p.field("verifyPassword"), Qt::Key_Return);
    EXPECT_EQ(p.signIn.registrations.size(), 1u);
}

TEST(RegisterScreen, TheFirstFailingCheckIsShownAndNothingIsSent) {
    // The checks are the cloud sign-in's own, against a stand-in that would log any request.
    CloudStandIn cloud;
    TempFolder folder;
    // The settings live in a temporary folder and the secrets in memory fakes, which keeps the
    // test away from the preferences of the machine it runs on. The store is declared outside the
    // loop and so outlives each page that registers through it.
    SecureTokenStore store(std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
                           std::make_unique<FakeSecretStorage>(std::make_shared<FakeSecrets>()));
    struct Row {
        QString first, last, username, password, verify;
        QString shown;
    };
    // Most of these rows break several checks at once, which is what makes the order visible.
    // "1234567" has seven characters and also differs from "7654321", yet the length is what is
    // reported; the difference is reported only in the last row, where the length is enough. Names
    // of spaces count as missing.
    const Row rows[] = {
        {" ", "Lovelace", "ada", "short", "other", "Registering needs your first and last name."},
        {"Ada", "Lovelace", "  ", "short", "other", "Choose a username."},
        {"Ada", "Lovelace", "ada", "1234567", "7654321", "A password is at least 8 characters."},
        {"Ada", "Lovelace", "ada", "correct horse", "correct house", "The two passwords are not the same."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        FakeSignIn signIn;
        auto actions = signIn.actions();
        // Registration is the cloud's real action while the sign-in stays the fake's, so a sign-in
        // that wrongly followed a refused registration would be recorded in signIn.
        RegisterScreen page(QString::fromStdString(cloud.base()),
                            SignInActions{actions.becomeBotClient, cloudRegistration(store)});
        auto field = [&](const char* name) { return page.findChild<QLineEdit*>(name); };
        field("firstName")->setText(row.first);
        field("lastName")->setText(row.last);
        field("username")->setText(row.username);
        field("password")->setText(row.password);
        field("verifyPassword")->setText(row.verify);
        // Called directly instead of through the button, so the result does not depend on the
        // button's state.
        page.register_();
        auto* line = page.findChild<QLabel*>("error");
        // The checks run inside the registration action, so a refusal reaches the page as that
        // action's failure and may need the event loop to get there.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.busy(); }, kDeadlineMs));
        EXPECT_EQ(line->text(), row.shown);
        EXPECT_TRUE(signIn.signIns.empty());
        EXPECT_EQ(field("password")->text(), row.password);
    }
    // The log covers the whole loop, so one look after the last row is enough for the four of
    // them.
    EXPECT_TRUE(cloud.logNow()["registers"].empty());
}

TEST(RegisterScreen, ARegistrationWithoutOrganizationSignsInWithWhatWasTyped) {
    CloudStandIn cloud;
    TempFolder folder;
    SecureTokenStore store(std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
                           std::make_unique<FakeSecretStorage>(std::make_shared<FakeSecrets>()));
    FakeSignIn signIn;
    auto actions = signIn.actions();
    RegisterScreen page(QString::fromStdString(cloud.base()), SignInActions{actions.becomeBotClient, cloudRegistration(store)});
    // The spy has to be connected before the click, since it counts only the signals emitted after
    // its creation.
    QSignalSpy closed(&page, &RegisterScreen::closed);
    auto field = [&](const char* name) { return page.findChild<QLineEdit*>(name); };
    field("firstName")->setText("Ada");
    field("lastName")->setText("Lovelace");
    field("username")->setText(" grace ");
    field("password")->setText("correct horse");
    field("verifyPassword")->setText("correct horse");
    page.findChild<QPushButton*>("register")->click();
    EXPECT_TRUE(page.busy());
    EXPECT_EQ(page.findChild<QPushButton*>("register")->text(), "Registering\u2026");
    EXPECT_FALSE(page.findChild<QPushButton*>("toLogin")->isEnabled());
    EXPECT_FALSE(field("organization")->isEnabled());

    // The sign-in starts after the registration has succeeded, so once it is recorded the cloud's
    // log already holds the registration. It is an assertion because signIns[0] is read below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signIn.signIns.empty(); }, kDeadlineMs));
    const Json registers = cloud.logNow()["registers"];
    ASSERT_EQ(registers.size(), 1u);
    // An organization left blank is omitted from the request, not sent as an empty string.
    EXPECT_FALSE(registers[0].contains("organization"));
    // The registration trims what was typed: " grace " arrives at the cloud as "grace".
    EXPECT_EQ(registers[0]["username"], "grace");
    // The sign-in takes the user name as typed; the trimming is the sign-in's own.
    EXPECT_EQ(signIn.signIns[0].username, " grace ");
    EXPECT_EQ(signIn.signIns[0].password, "correct horse");
    // The busy state spans both steps. The account exists by now, but the page stays locked and
    // open until the sign-in is answered too.
    EXPECT_TRUE(page.busy());

    signIn.succeed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, kDeadlineMs));
    EXPECT_FALSE(page.busy());
}

TEST(RegisterScreen, TheCloudsRefusalAndAFailedSignInAreShownWithoutTheirKind) {
    Page p;
    p.fill("Ada", "Lovelace", "Acme", "ada", "correct horse", "correct horse");
    // Set before the click because the fake reads it when the registration is asked for; while it
    // holds text, the registration fails with that text.
    p.signIn.registrationFailure = "that user name is taken";
    p.button("register").click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.page.busy(); }, kDeadlineMs));
    EXPECT_EQ(p.error(), "that user name is taken");
    EXPECT_TRUE(p.signIn.signIns.empty());

    p.signIn.registrationFailure.clear();
    p.button("register").click();
    EXPECT_TRUE(p.error().isEmpty());
    // fail() needs a sign-in to answer, and the sign-in begins only after the registration has
    // come back, so the test waits until the fake holds one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.signIn.waiting(); }, kDeadlineMs));
    p.signIn.fail("Bad state: the board did not let this machine in");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.page.busy(); }, kDeadlineMs));
    EXPECT_EQ(p.error(), "the board did not let this machine in");
    // Neither the refused registration nor the failed sign-in may empty the form, or the user
    // would have to type it again.
    EXPECT_EQ(p.field("organization").text(), "Acme");
}

}  // namespace register_screen_test
}  // namespace velka::app
