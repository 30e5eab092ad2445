// The sign-in the root gate offers goes to the cloud the application is configured with: the
// address the screens name and the one signed in at have one source.
#include "screens/login_screen.hpp"
#include "screens/shell/gate.hpp"
#include "screens/sign_in_actions.hpp"
#include "host/bot_client.hpp"
#include "state/connection.hpp"

#include "qt_waiting.hpp"
#include "state/state_world.hpp"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace velka::app {
namespace sign_in_cloud_test {

using testing::kDeadlineMs;
using testing::StateWorld;

// Follows one configured address through three places: the host name shown, the login screen's
// base, and the session and worker socket that signing in leads to.
TEST(SignInCloud, TheGatesSignInGoesToTheConfiguredCloudAndTheScreensNameItsHost) {
    const std::string configured = "https://cloud.other.example";
    StateWorld world;
    auto scope = world.scope();
    // Set before the gate and its actions are built from this scope, so both are made with the
    // override in place.
    scope->overrideWith(cloudBaseProvider, Provider<std::string>::with([configured](Ref&) { return configured; }));
    EXPECT_EQ(boardHostName(scope->read(cloudBaseProvider)), "cloud.other.example");

    Gate gate(*scope, appSignInActions(*scope));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == Gate::Page::signIn; }, kDeadlineMs));
    auto* login = qobject_cast<LoginScreen*>(gate.current());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->base().toStdString(), configured);

    login->findChild<QLineEdit*>("username")->setText(QStringLiteral("ada"));
    login->findChild<QLineEdit*>("password")->setText(QStringLiteral("correct horse"));
    login->signIn();
    // Waits on the event loop for the first start; the assertion also keeps front() below from
    // being called on an empty list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world.starts.empty(); }, kDeadlineMs));
    EXPECT_TRUE(world.sessions.contains(configured));
    // The worker address is derived from the base: https becomes wss and "/api/workers" is
    // appended.
    EXPECT_EQ(world.starts.front().second, "wss://cloud.other.example/api/workers");
}

// Without an override, the login screen's base must equal defaultCloudBase(), compared by call so
// no address is fixed here.
TEST(SignInCloud, WithNothingConfiguredTheCloudIsTheBuildsDefault) {
    StateWorld world;
    auto scope = world.scope();
    Gate gate(*scope, appSignInActions(*scope));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.page() == Gate::Page::signIn; }, kDeadlineMs));
    auto* login = qobject_cast<LoginScreen*>(gate.current());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->base().toStdString(), defaultCloudBase());
}

}  // namespace sign_in_cloud_test
}  // namespace velka::app
