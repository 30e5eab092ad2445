// Prepares a window the way the application does, with the data folder of its arguments, and
// says on standard output what happened: "shown" each time the window is shown, "running" once
// its event loop runs. A second copy on a bot client's data folder ends (code 0) before that.
// SIGTERM quits it as it quits the application.
//
// Orders on standard input, one a line: "start TOKEN ADDRESS" starts the in-process worker
// joined to the address (it says "starting", then "started" or "not started: " and why);
// "quit" quits the way the tray's Quit does.
#include "host/autostart_io.hpp"
#include "host/background.hpp"
#include "host/background_io.hpp"
#include "host/end_signals.hpp"
#include "host/engine_host_io.hpp"
#include "host/host_posix.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Stands for the window: it only says when it is shown.
class SayingWindow final : public velka::app::KeptWindow {
public:
    void manage(std::function<void()>) override {}
    void show() override { say("shown"); }
    void focus() override {}
    void hide() override {}
    void minimise() override {}
    void allowClose() override {}
    void destroy() override {}
};

// Reads standard input as it comes and hands on each whole line.
class Orders final : public QObject {
public:
    explicit Orders(std::function<void(const std::string&)> onLine)
        : _onLine(std::move(onLine)), _notifier(STDIN_FILENO, QSocketNotifier::Read, this) {
        connect(&_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    }

private:
    void read() {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            _notifier.setEnabled(false);
            return;
        }
        _pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = _pending.find('\n'); end != std::string::npos; end = _pending.find('\n')) {
            const std::string line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            _onLine(line);
        }
    }

    std::function<void(const std::string&)> _onLine;
    QSocketNotifier _notifier;
    std::string _pending;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace velka::app;
    QApplication application(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        auto env = [](const char* name) { return velka::host_posix::env(name); };
        EngineHost engine(processDataFolderSources(arguments));
        SayingWindow window;
        Keeper keeper(KeeperSeams{.window = &window,
                                  .portFile = portFilePath(doorFolder(env), engine.dataDirectory()),
                                  .stopWorker = [&engine] { return engine.stopCloudWorker(); }});
        keeper.prepareWindow(arguments, engine);
        const auto endSignals = EndSignals::watch([&keeper] { keeper.quitOnRequest(); });
        Orders orders([&engine, &keeper, &application](const std::string& line) {
            std::istringstream words(line);
            std::string order, token, address;
            words >> order >> token >> address;
            if (order == "quit") keeper.quitApp();
            if (order != "start") return;
            say("starting");
            engine.startCloudWorker(token, address).then(&application, [](QFuture<void> done) {
                try {
                    done.waitForFinished();
                    say("started");
                } catch (const std::exception& failure) {
                    say((std::string("not started: ") + failure.what()).c_str());
                }
            });
        });
        QTimer::singleShot(0, &application, [] { say("running"); });
        return application.exec();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
