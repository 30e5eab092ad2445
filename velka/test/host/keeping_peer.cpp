// Prepares a window the way the application does, with the data folder of its arguments, and
// says on standard output what happened: "shown" each time the window is shown, "running" once
// its event loop runs. A second copy on a bot client's data folder ends (code 0) before that.
// SIGTERM quits it as it quits the application.
#include "host/autostart_io.hpp"
#include "host/background.hpp"
#include "host/background_io.hpp"
#include "host/end_signals.hpp"
#include "host/engine_host_io.hpp"
#include "host/host_posix.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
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
        QTimer::singleShot(0, &application, [] { say("running"); });
        return application.exec();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
