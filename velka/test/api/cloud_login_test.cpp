// The cloud sign-in as the application keeps it: the saved session found again by address,
// signing in and out, registering, and the saved copy following every change of the tokens.
#define VELKA_CLOUD_STAND_IN_SCRIPT \
    (std::string(VELKA_TEST_DIR) + "/../../velka_client/test/client/fixtures/cloud_stand_in.py")

#include "api/cloud_login.hpp"

#include "api/app_board_client.hpp"
#include "client/board_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cloud_stand_in.hpp"
#include "fake_secret_storage.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velka {
namespace cloud_login_test {

using testing::CloudStandIn;
using testing::FakeSecrets;
using testing::FakeSecretStorage;
using testing::kDeadlineMs;
using testing::outcomeOf;
using testing::TempFolder;

// The same name serves both places a session can be found in: the tests look it up in the secrets,
// and the forget test plants it in the preferences too. It has to equal the key CloudLogin uses,
// or the planted sessions would not be seen.
const QString kKey = QStringLiteral("velka.cloud.session");

// The members depend on their order: the store's initializer uses both folder and secrets, so they
// are declared before it, and on destruction the store goes first, while its folder still exists.
struct Stores {
    TempFolder folder;
    // Shared with the storage inside the store, so a test can plant a value or read one back
    // without going through SecureTokenStore.
    std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
    SecureTokenStore store{
        std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
        std::make_unique<FakeSecretStorage>(secrets)};

    // A missing key and a stored empty text both come back as "", so a check for empty means "no
    // session text" and does not prove that the key was removed.
    std::string saved() const {
        auto it = secrets->values.find(kKey);
        return it == secrets->values.end() ? "" : it->second.toStdString();
    }
    // Saving finishes some time after the call that caused it, so this keeps the Qt event loop
    // running and reads the saved text afresh for each try. It gives false once kDeadlineMs has
    // passed without a match.
    bool waitForSaved(std::function<bool(const std::string&)> wanted) {
        return QTest::qWaitFor([this, &wanted] { return wanted(saved()); }, kDeadlineMs);
    }
};

TEST(CloudLoginRestore, FindsTheSessionSavedForTheSameAddressOnly) {
    const std::string session =
        R"({"base":"https://cloud.example.com","access_token":"a","refresh_token":"r","expires_at":"2026-03-01T09:30:00.000"})";
    struct Case {
        std::string saved;
        QString asked;
        bool found;
    };
    // Addresses are compared in their normal form: wss becomes https, the outer spaces and the
    // closing slash go, and a missing scheme means https. Plain http stays different. A session
    // counts when a refresh token is left, even with an empty access token; text of the wrong
    // shape counts as no session.
    const Case cases[] = {
        {session, "wss://cloud.example.com/", true},
        {session, "  cloud.example.com  ", true},
        {session, "https://other.example.com", false},
        {session, "http://cloud.example.com", false},
        {R"({"base":"https://cloud.example.com","access_token":"","refresh_token":""})", "https://cloud.example.com", false},
        {R"({"base":"https://cloud.example.com","access_token":"","refresh_token":"r"})", "https://cloud.example.com", true},
        {"not json", "https://cloud.example.com", false},
        {R"(["https://cloud.example.com"])", "https://cloud.example.com", false},
        {R"({"base":"https://cloud.example.com","access_token":7})", "https://cloud.example.com", false},
        {"", "https://cloud.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved + " asked " + c.asked.toStdString());
        Stores stores;
        // Written straight into the secrets, since several cases hold text that no real session
        // would produce.
        stores.secrets->values[kKey] = QString::fromStdString(c.saved);
        const auto restored = outcomeOf(CloudLogin::restore(c.asked, stores.store));
        // Two levels are checked: the outer value says that the call ended without a failure, the
        // pointer inside says whether a session was found. Unreadable text must give a null
        // pointer, not a failure.
        ASSERT_TRUE(restored.value) << restored.failure;
        EXPECT_EQ(*restored.value != nullptr, c.found);
        if (*restored.value) EXPECT_EQ((*restored.value)->base(), "https://cloud.example.com");
        // Whatever was asked, the saved session stays as it was.
        EXPECT_EQ(stores.saved(), c.saved);
    }
}

// Unlike the empty text in the table above, here the key does not exist at all.
TEST(CloudLoginRestore, NothingSavedGivesNone) {
    Stores stores;
    const auto restored = outcomeOf(CloudLogin::restore("https://cloud.example.com", stores.store));
    ASSERT_TRUE(restored.value) << restored.failure;
    EXPECT_EQ(*restored.value, nullptr);
}

TEST(CloudLogin, SignsInSavesEveryChangeAndSignsOut) {
    CloudStandIn cloud;
    Stores stores;
    // The refused attempt still reaches the cloud and takes entry 0 of its log of grants, which
    // the index further down relies on.
    auto refused = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "ada", "wrong", stores.store));
    EXPECT_EQ(refused.failure, "wrong user name or password");

    auto signedIn = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "  ada ", "correct horse", stores.store));
    ASSERT_TRUE(signedIn.value) << signedIn.failure;
    auto session = *signedIn.value;
    ASSERT_TRUE(stores.waitForSaved([&session](const std::string& saved) {
        return saved == dumpCompact(session->toJson());
    })) << stores.saved();
    // Entry 1 is the accepted sign-in. It was typed as "  ada " and has to arrive trimmed.
    EXPECT_EQ(cloud.logNow()["grants"][1]["username"], "ada");

    // Found again by the next start, and its refresh saved too.
    auto restored = outcomeOf(CloudLogin::restore(QString::fromStdString(cloud.base()), stores.store));
    ASSERT_TRUE(restored.value && *restored.value);
    auto again = *restored.value;
    EXPECT_EQ(again->refreshToken(), session->refreshToken());

    // A refused refresh empties the session, and the saved copy goes with it.
    cloud.configureNow(Json{{"refuseRefresh", "object"}});
    // The refresh is a coroutine, so it gets a context of its own; run() works on this thread and
    // returns when the coroutine has ended, after which failure can be read without locking.
    boost::asio::io_context io;
    std::string failure;
    // Only a CloudAuthException is turned into text. An exception of another type leaves the
    // handler, comes out of io.run() and fails the test.
    boost::asio::co_spawn(io, again->refresh(), [&failure](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const CloudAuthException& refused) {
            failure = refused.what();
        }
    });
    io.run();
    EXPECT_EQ(failure, "signed out — the session has ended");
    EXPECT_TRUE(stores.waitForSaved([](const std::string& saved) { return saved.empty(); }));

    // Signing out revokes the refresh token and deletes the saved session.
    cloud.configureNow(Json{{"refuseRefresh", nullptr}});
    auto third = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "ada", "correct horse", stores.store));
    ASSERT_TRUE(third.value) << third.failure;
    // The saved copy was just seen empty, so without this wait the check for empty after signing
    // out could pass before the new session had ever been written.
    ASSERT_TRUE(stores.waitForSaved([](const std::string& saved) { return !saved.empty(); }));
    // Read before signing out, because the session is no longer signed in afterwards and the
    // revoke request is compared with this token.
    const std::string refreshToken = (*third.value)->refreshToken();
    auto out = CloudLogin::signOut(*third.value, stores.store);
    ASSERT_TRUE(testing::settled(out));
    // The future has already settled, so this does not block; it rethrows an exception held by the
    // future, which would otherwise go unnoticed.
    out.waitForFinished();
    EXPECT_TRUE(stores.waitForSaved([](const std::string& saved) { return saved.empty(); }));
    EXPECT_FALSE((*third.value)->signedIn());
    // The whole list is compared, so the refused refresh earlier must not have sent a revoke of
    // its own.
    EXPECT_EQ(cloud.logNow()["revokes"], Json::array({Json{{"token", refreshToken}, {"token_type_hint", "refresh_token"}}}));
}

TEST(CloudLogin, ARestoredSessionDrivesTheApplicationsCloudBoardAndSavesItsRefresh) {
    CloudStandIn cloud;
    Stores stores;
    // Set before signing in, so that the very first token lives for 30 seconds and is already due
    // for a refresh at the first request.
    cloud.configureNow(Json{{"expiresIn", 30}});
    const auto base = QString::fromStdString(cloud.base());
    ASSERT_TRUE(outcomeOf(CloudLogin::signIn(base, "ada", "correct horse", stores.store)).value);
    ASSERT_TRUE(stores.waitForSaved([](const std::string& saved) { return !saved.empty(); }));
    // Kept to tell the refreshed tokens from the ones saved at sign-in.
    const std::string signedInForm = stores.saved();
    auto restored = outcomeOf(CloudLogin::restore(base, stores.store));
    ASSERT_TRUE(restored.value && *restored.value);

    CloudOptions options;
    options.session = *restored.value;
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "windows";
    AppBoardClient client(cloudBoardMaker(options));
    std::vector<std::string> heard;
    auto end = client.subscribe({"board:changed"}, [&heard](const std::string&, const Json& payload) {
        heard.push_back(dumpCompact(payload));
    });
    // The token expires within the minute: the request refreshes it first, and the new tokens
    // are saved from the client's thread.
    const auto answer = outcomeOf(client.invoke("echo", Json::array({"hi"})));
    ASSERT_TRUE(answer.value) << answer.failure;
    EXPECT_EQ(*answer.value, Json::array({"hi"}));
    EXPECT_TRUE(stores.waitForSaved([&signedInForm](const std::string& saved) {
        // An empty text also differs from the first form, so both conditions are needed to show
        // that new tokens were saved.
        return !saved.empty() && saved != signedInForm;
    }));
    // One grant for the sign-in and one for the refresh; restoring asks the cloud for nothing.
    EXPECT_EQ(cloud.logNow()["grants"].size(), 2u);

    // The subscription reaches the cloud in its own time. An event sent before it is listed would
    // have no listener.
    ASSERT_TRUE(QTest::qWaitFor([&cloud] { return !cloud.logNow()["subs"].empty(); }, kDeadlineMs));
    EXPECT_EQ(cloud.eventNow("board:changed", Json{{"family", "tasks"}}), 1);
    ASSERT_TRUE(QTest::qWaitFor([&heard] { return !heard.empty(); }, kDeadlineMs));
    EXPECT_EQ(heard[0], R"({"family":"tasks"})");
    // The handler writes to heard, which is declared after the client and so is destroyed before
    // it; ending the subscription and closing the client come first.
    end();
    client.close();
}

TEST(CloudLogin, ForgetDeletesTheSavedSessionWithoutTheCloud) {
    Stores stores;
    stores.secrets->values[kKey] = R"({"base":"https://cloud.example.com","access_token":"a","refresh_token":"r"})";
    // An older copy in the preferences has to disappear together with the one in the secrets.
    stores.store.preferences().setValue(kKey, "older");
    EXPECT_TRUE(testing::settled(CloudLogin::forget(stores.store)));
    EXPECT_EQ(stores.saved(), "");
    EXPECT_FALSE(stores.store.preferences().contains(kKey));
}

// A form that passes every check; each test spoils or changes a copy. The values go by position,
// with the username between the two passwords, so a new order of Registration's members has to be
// followed here.
Registration form() {
    return Registration{"Ada", "Lovelace", "", "correct horse", "ada2", "correct horse"};
}

TEST(CloudLoginRegister, ChecksTheFormInOrderBeforeSendingAnything) {
    CloudStandIn cloud;
    Stores stores;
    const auto base = QString::fromStdString(cloud.base());
    struct Case {
        Registration form;
        std::string failure;
    };
    auto noLast = form();
    noLast.lastName = "   ";
    // Three faults at once: the names are reported, which shows that they are checked before the
    // username and the password length.
    auto noNames = form();
    noNames.firstName = "";
    noNames.username = "";
    noNames.password = "short";
    auto noUser = form();
    noUser.username = " ";
    noUser.password = "short";
    // Seven characters and a different repeat: the length is reported before the mismatch.
    auto shortPassword = form();
    shortPassword.password = "seven77";
    shortPassword.verifyPassword = "different";
    // Differs by one trailing space only, so the passwords must be compared untrimmed.
    auto mismatch = form();
    mismatch.verifyPassword = "correct horse ";
    auto spacedEight = form();  // counted as typed: eight characters with the spaces
    spacedEight.password = " 123456 ";
    // The repeat differs on purpose: getting the mismatch message proves that the length check was
    // passed, while a trimmed count of six would have stopped there.
    spacedEight.verifyPassword = " 123457 ";
    const Case cases[] = {
        {noLast, "Registering needs your first and last name."},
        {noNames, "Registering needs your first and last name."},
        {noUser, "Choose a username."},
        {shortPassword, "A password is at least 8 characters."},
        {mismatch, "The two passwords are not the same."},
        {spacedEight, "The two passwords are not the same."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        auto outcome = outcomeOf(CloudLogin::register_(base, c.form, stores.store));
        EXPECT_EQ(outcome.failure, "Exception: " + c.failure);
    }
    EXPECT_TRUE(cloud.logNow()["registers"].empty());
}

TEST(CloudLoginRegister, SendsTheTrimmedFormAndSavesTheNewSession) {
    CloudStandIn cloud;
    Stores stores;
    auto typed = form();
    typed.firstName = " Ada ";
    // Only spaces, so the request must leave the organization out altogether, as the exact
    // comparison below shows.
    typed.organization = "   ";
    typed.username = " ada2 ";
    typed.password = " correct horse";
    typed.verifyPassword = " correct horse";
    // The path after the address is dropped: the session's base has to equal the bare address.
    auto outcome = outcomeOf(CloudLogin::register_(QString::fromStdString(cloud.base() + "/signup"), typed, stores.store));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    auto session = *outcome.value;
    EXPECT_TRUE(session->signedIn());
    EXPECT_EQ(session->base(), cloud.base());
    EXPECT_EQ(cloud.logNow()["registers"],
              Json::array({Json{{"firstName", "Ada"}, {"lastName", "Lovelace"}, {"username", "ada2"},
                                {"password", " correct horse"}, {"verifyPassword", " correct horse"}}}));
    EXPECT_TRUE(stores.waitForSaved([&session](const std::string& saved) { return saved == dumpCompact(session->toJson()); }));

    auto withOrganization = form();
    withOrganization.organization = " Analytical Engines ";
    ASSERT_TRUE(outcomeOf(CloudLogin::register_(QString::fromStdString(cloud.base()), withOrganization, stores.store)).value);
    EXPECT_EQ(cloud.logNow()["registers"][1]["organization"], "Analytical Engines");
}

TEST(CloudLoginRegister, AnswersOtherThanACreatedSignInFailWithASentence) {
    CloudStandIn cloud;
    Stores stores;
    const auto base = QString::fromStdString(cloud.base());
    struct Case {
        Json settings;
        std::string failure;
    };
    // Only a 201 that carries tokens makes a session: a 200 fails even with full tokens, and a 201
    // without them tells the user to sign in.
    const Case cases[] = {
        {Json{{"registerStatus", 200}, {"registerToken", "full"}}, "the site answered 200"},
        {Json{{"registerStatus", 201}, {"registerToken", "none"}}, "The site registered you but gave no sign-in; sign in now."},
        {Json{{"registerStatus", 409}}, "that user name is taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        cloud.configureNow(c.settings);
        EXPECT_EQ(outcomeOf(CloudLogin::register_(base, form(), stores.store)).failure, "Exception: " + c.failure);
    }
    // None of the failed registrations may leave anything saved.
    EXPECT_EQ(stores.saved(), "");
    // Relies on nothing listening on this local port. Plain http gets as far as connecting here
    // because the address is the machine itself; the next check shows another host refused for it.
    EXPECT_EQ(outcomeOf(CloudLogin::register_("http://127.0.0.1:9", form(), stores.store)).failure,
              "Exception: Could not reach http://127.0.0.1:9.");
    EXPECT_EQ(outcomeOf(CloudLogin::register_("http://cloud.example.com", form(), stores.store)).failure,
              "Exception: the cloud at http://cloud.example.com would receive passwords and tokens unencrypted; only an "
              "https address is used");
}

}  // namespace cloud_login_test
}  // namespace velka
