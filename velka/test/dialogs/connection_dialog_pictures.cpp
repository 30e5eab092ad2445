// Pictures of the account dialog in its states, drawn in a window with the application's
// theme over stand-ins for the worker and the cloud sign-in: `velka-connection-pictures
// FOLDER`. Run it under a display (Xvfb) to see them as a person would.
#include "dialogs/connection_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "openers/dialog_operations.hpp"
#include "state/connection.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "state/state_world.hpp"

namespace velka::app::connection_pictures {

// A window standing for the application's, with a dialog laid over it.
struct Page {
    QWidget window;
    Page() {
        window.resize(1000, 760);
        DialogLayer::install(&window);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10'000);
    }
    QWidget* card() { return DialogLayer::of(&window).top() ? DialogLayer::of(&window).top()->card() : nullptr; }
    template <typename W>
    W* find(const char* name) {
        return card() ? card()->findChild<W*>(name) : nullptr;
    }
    bool save(const QString& path) {
        QTest::qWait(300);  // let the styles settle before the picture
        return window.grab().save(path);
    }
};

// The stand-ins with a scope over them, the cloud at cloud.example.
struct World {
    velka::testing::StateWorld stand;
    std::unique_ptr<Scope> scope = std::make_unique<Scope>();
    World() {
        provideConnection(*scope, stand.services());
        scope->overrideWith(cloudBaseProvider,
                            Provider<std::string>::with([](Ref&) { return std::string("https://cloud.example"); }));
        scope->notifier(boardAddressProvider).future().waitForFinished();
    }
    bool wait(const std::function<bool()>& until) { return QTest::qWaitFor(until, 10'000); }
};

int run(const QString& folder) {
    int failures = 0;
    {
        World world;
        Page page;
        auto shown = showConnectionDialog(&page.window, *world.scope);
        failures += !page.save(folder + "/account-not-signed-in.png");
    }
    {
        // The form with a refused password.
        World world;
        world.stand.signInFailure = "Exception: wrong user name or password";
        Page page;
        auto shown = showConnectionDialog(&page.window, *world.scope);
        page.find<QPushButton>("workAsBotClient")->click();
        page.find<QLineEdit>("username")->setText("ada");
        page.find<QLineEdit>("password")->setText("not the one");
        page.find<QPushButton>("signIn")->click();
        world.wait([&] { return page.find<QPushButton>("signIn")->isEnabled(); });
        failures += !page.save(folder + "/account-sign-in-refused.png");
    }
    {
        // Signing in, held at the worker's start.
        World world;
        world.stand.startAnswers.push_back("hold");
        Page page;
        auto shown = showConnectionDialog(&page.window, *world.scope);
        page.find<QPushButton>("workAsBotClient")->click();
        page.find<QLineEdit>("username")->setText("ada");
        page.find<QLineEdit>("password")->setText("correct horse");
        page.find<QPushButton>("signIn")->click();
        world.wait([&] { return world.stand.heldStart != nullptr; });
        failures += !page.save(folder + "/account-signing-in.png");
        world.stand.heldStart->finish();
        world.wait([&] { return shown.isFinished(); });
    }
    {
        // A bot client whose board turned it away.
        World world;
        (void)world.scope->notifier(boardAddressProvider).becomeBotClient("https://cloud.example", "ada", "pw");
        world.wait([&] { return world.stand.running; });
        world.scope->notifier(connectionStatusProvider).refuse("this board did not let you in");
        Page page;
        auto shown = showConnectionDialog(&page.window, *world.scope);
        failures += !page.save(folder + "/account-bot-client.png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::connection_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-connection-pictures", velka::app::connection_pictures::run);
}
