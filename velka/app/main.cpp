// The desktop application: prepares its window, then runs the interface under one root scope
// of state containers, with the root gate as its page.
#include "api/app_names.hpp"
#include "dialogs/dialog_layer.hpp"
#include "host/autostart_io.hpp"
#include "host/background.hpp"
#include "host/background_io.hpp"
#include "host/end_signals.hpp"
#include "host/engine_host_io.hpp"
#include "host/host_posix.hpp"
#include "platform/platform.hpp"
#include "screens/shell/gate.hpp"
#include "screens/sign_in_actions.hpp"
#include "state/connection.hpp"
#include "state/scope.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace velka::app {

namespace {

// The application's frame: its title, its one locale and theme, and the gate as its page.
class VelkaApp final : public QWidget {
public:
    VelkaApp(Scope& scope, QApplication& application) {
        setWindowTitle(QStringLiteral("velka"));
        setObjectName(QStringLiteral("page"));
        setAttribute(Qt::WA_StyledBackground);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        applyTheme(application, velkaTheme());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new Gate(scope, appSignInActions(scope), this));
        // Every dialog opens as a card on this window's own layer.
        DialogLayer::install(this);
        // A window that fits the screen it opens on.
        QSize size(1280, 800);
        if (auto* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableGeometry().size());
        resize(size);
    }
};

bool startedInBackground(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--background") != arguments.end();
}

void debugLine(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

}  // namespace

}  // namespace velka::app

int main(int argc, char** argv) {
    using namespace velka::app;
    QApplication application(argc, argv);
    // Before anything opens the preferences.
    velka::nameApplication(application);
    // Kept for the data folder, which the engine host resolves afresh from them on first use.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    EngineHost engine(processDataFolderSources(arguments));

    const velka::host_posix::EnvironmentReader env = [](const char* name) { return velka::host_posix::env(name); };
    const std::string executable = velka::platform::executablePath();
    QWidget* window = nullptr;
    auto frame = std::make_unique<QWidget>();
    window = frame.get();
    QtKeptWindow kept(window);
    QtTray tray(trayIconBeside(executable));
    // The window wears the tray's mark too.
    application.setWindowIcon(QIcon(QString::fromStdString(trayIconBeside(executable))));
    Autostart autostart = Autostart::forProcess(env, executable);
    std::string portFile;
    try {
        portFile = portFilePath(doorFolder(env), engine.dataDirectory());
    } catch (const std::exception& failure) {
        debugLine(std::string("velka: ") + failure.what());
    }
    Keeper keeper(KeeperSeams{.window = &kept,
                              .tray = &tray,
                              .autostart = &autostart,
                              .portFile = portFile,
                              .stopWorker = [&engine] { return engine.stopCloudWorker(); }});
    // Before any page: a second copy of a bot client ends here, and the close button is ours.
    keeper.prepareWindow(arguments, engine);
    // Asked to end by the system, the application quits as from its tray, taking its door along.
    std::unique_ptr<EndSignals> endSignals;
    try {
        endSignals = EndSignals::watch([&keeper] { keeper.quitOnRequest(); });
    } catch (const std::exception& failure) {
        debugLine(std::string("velka: ") + failure.what());
    }

    // Every quit goes through the keeper, which stops the in-process worker first.
    application.setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &keeper, [&keeper] { keeper.quitApp(); });

    Scope scope;
    provideConnection(scope, appConnectionServices(engine, keeper));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* app = new VelkaApp(scope, application);
    layout->addWidget(app);
    window->setWindowTitle(app->windowTitle());
    window->resize(app->size());
    if (!startedInBackground(arguments)) window->show();
    const int code = application.exec();
    frame.reset();
    return code;
}
