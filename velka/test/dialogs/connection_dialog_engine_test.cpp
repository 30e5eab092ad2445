// The account dialog against the cloud's stand-in in front of a real velka-server: signing in
// starts the in-process worker, which joins the board, and closes with the cloud's address; a
// wrong password keeps the form with the stand-in's sentence; stopping and signing out follow
// the dialog's state table.
#include "dialogs/connection_dialog.hpp"

#include "api/cloud_login.hpp"
#include "api/secure_token_store.hpp"
#include "host/bot_client.hpp"
#include "host/engine_host_io.hpp"
#include "openers/dialog_operations.hpp"
#include "platform/platform.hpp"
#include "state/connection.hpp"

#include "child_process.hpp"
#include "cloud_stand_in.hpp"
#include "dialog_window.hpp"
#include "engine_port.hpp"
#include "output_lines.hpp"
#include "state/state_world.hpp"
#include "temp_folder.hpp"

#include <QLineEdit>
#include <QSettings>

#include <filesystem>
#include <memory>
#include <string>

namespace velka::app {
namespace connection_dialog_engine_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::CloudStandIn;
using testing::DialogWindow;
using testing::kDeadlineMs;
using testing::settled;
using testing::TempFolder;

const std::string kJoined = "[server] desk (win32) joined";
// "desk" in both lines is the id that `asDesk` gives the worker and that the server's `--allow`
// names; the three must agree.
const std::string kLeft = "[server] desk left";

// A board held by velka-server that lets the machine "desk" in with its join key, reached
// through the stand-in, which hands that key out as the machine token it mints.
struct CloudOverEngine {
    // Port 0 lets the system pick a free port, so the real one has to be learned from the running
    // server. The server's own machine id is "holder", which keeps it apart from the "desk" that
    // joins.
    explicit CloudOverEngine(const TempFolder& folder)
        : server(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0", "--allow", "desk"},
                 {{"VELKA_MACHINE_ID", "holder"}, {"HOME", folder / "home"}, {"PATH", "/usr/bin:/bin"},
                  {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}, {"TZ", "UTC"}}),
          port(testing::portOf(server)),
          cloud(std::vector<std::string>{"--board", "ws://127.0.0.1:" + port}),
          key(testing::withoutLineEnd(testing::readFile(folder / "board/.join-key"))) {
        cloud.configureNow(Json{{"machineTokenBody", Json{{"token", key}}}});
    }

    Child server;
    std::string port;
    CloudStandIn cloud;
    std::string key;
};

// The worker engine's own view of the machine: the id the board lets in.
WorkerSeams asDesk(const TempFolder& folder) {
    fs::create_directories(folder / "desk-home");
    const platform::Environment environment{{"VELKA_MACHINE_ID", "desk"},
                                            {"HOME", folder / "desk-home"},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                            {"TZ", "UTC"}};
    // The environment is captured by copy, since the local one is gone when the engine asks for
    // it.
    return WorkerSeams{.machine = MachineView{.environment = [environment] { return environment; }}};
}

// The application's connection with its real worker and cloud sign-in, on this test's folder
// and secure storage.
struct RealConnection {
    // Preferences go to an ini file in the test's folder and secrets to a fake storage, so a run
    // leaves the person's own settings and keys alone.
    explicit RealConnection(const TempFolder& folder)
        : tokens(std::make_unique<QSettings>(QString::fromStdString(folder / "preferences.ini"), QSettings::IniFormat),
                 std::make_unique<testing::FakeSecretStorage>(std::make_shared<testing::FakeSecrets>())),
          engine(DataFolderSources{.arguments = {"--data", folder / "desk"}, .env = {}, .executablePath = "", .processId = 1},
                 asDesk(folder)) {
        // The services keep plain pointers to members and functions that hold `this`. A
        // RealConnection must therefore stay where it was built and outlive the Scope that uses
        // it, which is why the test declares it first.
        services->host = &machine;
        services->tokens = &tokens;
        services->savedChoice = [this] { return engine.savedChoice(); };
        services->saveChoice = [this](const BoardChoice& choice) { engine.saveChoice(choice); };
        services->startCloudWorker = [this](std::string token, std::string url) {
            return engine.startCloudWorker(std::move(token), std::move(url));
        };
        services->stopCloudWorker = [this] { return engine.stopCloudWorker(); };
        services->workerRunning = [this] { return engine.running(); };
        services->keepWorkingInBackground = [this](bool on, std::string board) {
            keeping.push_back(on ? "on " + board : "off");
        };
        services->restore = [this](std::string base) { return CloudLogin::restore(QString::fromStdString(base), tokens); };
        services->signIn = [this](std::string base, std::string user, std::string password) {
            return CloudLogin::signIn(QString::fromStdString(base), QString::fromStdString(user),
                                      QString::fromStdString(password), tokens);
        };
        services->signOut = [this](std::shared_ptr<CloudSession> session) {
            return CloudLogin::signOut(std::move(session), tokens);
        };
        services->forgetSession = [this] { return CloudLogin::forget(tokens); };
        services->mintMachineToken = [](std::shared_ptr<CloudSession> session, std::string name) {
            return mintMachineToken(std::move(session), std::move(name));
        };
        // The length of the pause is ignored, so waits in the connection's logic do not slow the
        // test.
        services->wait = [](std::chrono::seconds) { return testing::settledVoid(); };
        services->debug = [](const std::string&) {};
    }

    testing::FakeHost machine;
    SecureTokenStore tokens;
    EngineHost engine;
    std::vector<std::string> keeping;
    std::shared_ptr<ConnectionServices> services = std::make_shared<ConnectionServices>();
};

TEST(ConnectionDialogOnEngine, SignsInAsABotClientStopsWorkingAndSignsOutAgainstTheCloudsStandIn) {
    TempFolder folder;
    CloudOverEngine board(folder);
    ASSERT_FALSE(board.port.empty()) << board.server.soFar().err;
    ASSERT_FALSE(board.key.empty());
    RealConnection connection(folder);
    const std::string base = board.cloud.base();
    Scope scope;
    provideConnection(scope, connection.services);
    scope.overrideWith(cloudBaseProvider, Provider<std::string>::with([base](Ref&) { return base; }));
    // Waits until the saved address has been read. The dialog then opens on a settled state, and
    // its first texts can be checked without polling.
    ASSERT_EQ(testing::outcomeOf(scope.notifier(boardAddressProvider).future()).failure, "");
    DialogWindow window;
    // These helpers find their widget by name at each call, so they serve the second dialog as
    // well as the first.
    const auto now = [&] { return window.find<QLabel>("now")->text(); };
    const auto computer = [&] { return window.find<QLabel>("thisComputer")->text(); };
    const auto shown = [&](const char* name) {
        auto* widget = window.find<QWidget>(name);
        // Asks whether the widget would show within the card, whatever the state of the window
        // around it. A missing widget counts as not shown.
        return widget && widget->isVisibleTo(window.card());
    };

    auto dialog = showConnectionDialog(&window.widget, scope);
    EXPECT_EQ(window.subtitle(), "Your board lives on 127.0.0.1.");
    EXPECT_EQ(now(), "Not signed in.");
    window.find<QPushButton>("workAsBotClient")->click();
    auto* username = window.find<QLineEdit>("username");
    auto* password = window.find<QLineEdit>("password");
    QTest::keyClicks(username, "ada");
    QTest::keyClicks(password, "wrong horse");
    QTest::keyClick(password, Qt::Key_Return);
    // The stand-in's own sentence, the form kept as typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.error().isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(window.error(), "wrong user name or password");
    EXPECT_TRUE(shown("signInForm"));
    EXPECT_EQ(username->text(), "ada");
    EXPECT_EQ(password->text(), "wrong horse");
    EXPECT_FALSE(connection.engine.running());
    EXPECT_FALSE(dialog.isFinished());

    // Typed keys are added to what the field holds, so without this the password would become
    // "wrong horsecorrect horse".
    password->clear();
    QTest::keyClicks(password, "correct horse");
    window.find<QPushButton>("signIn")->click();
    ASSERT_TRUE(settled(dialog));
    // The address keeps the whole base, while the name is the host alone, without the port.
    const BoardAddress cloud{.address = base, .boardName = "127.0.0.1", .kind = BoardKind::cloud};
    EXPECT_EQ(dialog.result(), std::optional<BoardAddress>(cloud)) << window.error().toStdString();
    EXPECT_TRUE(connection.engine.running());
    // The server is another process and may print the line after the dialog has closed, so the
    // test waits for it.
    EXPECT_TRUE(board.server.waitForOutput(kJoined)) << board.server.soFar().out;
    EXPECT_EQ(connection.keeping, std::vector<std::string>{"on 127.0.0.1"});
    const auto chosen = connection.engine.savedChoice();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->botClient());
    EXPECT_EQ(chosen->token, board.key);
    const Json log = board.cloud.logNow();
    // Two attempts, one token: the refused password must not have minted any.
    EXPECT_EQ(log.at("machineTokens").size(), 1u) << log.dump();

    // Open again: a bot client, which stops working at the button and is none afterwards.
    auto again = showConnectionDialog(&window.widget, scope);
    EXPECT_EQ(now(), "Signed in to 127.0.0.1");
    EXPECT_EQ(computer(), "A bot client: it runs the bots' work for 127.0.0.1, with the window closed too, and starts "
                          "when you log in.");
    EXPECT_TRUE(shown("stopWorking"));
    window.find<QPushButton>("stopWorking")->click();
    // The button's return marks the end of the stop; what follows would be too early before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("workAsBotClient"); }, kDeadlineMs)) << window.error().toStdString();
    EXPECT_EQ(window.error(), "");
    EXPECT_FALSE(shown("stopWorking"));
    EXPECT_FALSE(connection.engine.running());
    EXPECT_TRUE(board.server.waitForOutput(kLeft)) << board.server.soFar().out;
    // Stopping keeps a saved choice but empties its token: the computer still belongs to the
    // cloud, yet no longer works for it.
    const auto stopped = connection.engine.savedChoice();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->cloudWorker());
    EXPECT_FALSE(stopped->botClient());
    EXPECT_EQ(stopped->token, "");
    // Unlike signing in or out, stopping leaves the dialog open and its future pending.
    EXPECT_FALSE(again.isFinished());

    // Signing out ends the cloud session at the stand-in and closes the dialog with nothing.
    window.button("Sign out")->click();
    ASSERT_TRUE(settled(again));
    EXPECT_EQ(again.result(), std::nullopt);
    // Two optionals, one in the other: `in_place` fills the outer with an empty inner one, meaning
    // the address was read and there is none. A plain `nullopt` would mean no value was read.
    EXPECT_EQ(scope.read(boardAddressProvider).value, std::optional<std::optional<BoardAddress>>(std::in_place));
    EXPECT_GE(board.cloud.logNow().at("revokes").size(), 1u);
    // A null session inside a filled optional: restoring ran without failure and found nothing
    // kept in the token store.
    EXPECT_EQ(testing::outcomeOf(CloudLogin::restore(QString::fromStdString(base), connection.tokens)).value,
              std::optional<std::shared_ptr<CloudSession>>(nullptr));
    // A single "off" covers both the stop and the sign-out.
    EXPECT_EQ(connection.keeping, (std::vector<std::string>{"on 127.0.0.1", "off"}));
}

}  // namespace connection_dialog_engine_test
}  // namespace velka::app
