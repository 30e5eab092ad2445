#include "host/engine_host_io.hpp"

#include "base/environment.hpp"
#include "base/text.hpp"
#include "host/host_posix.hpp"
#include "machines/connection.hpp"
#include "platform/platform.hpp"
#include "start/daemon.hpp"
#include "start/engine.hpp"
#if VELKA_APP_BROWSER
#include "wiring/wire_browser.hpp"
#endif

#include <QPromise>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velka::app {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> dataArgument(const std::vector<std::string>& arguments) {
    static constexpr std::string_view kEquals = "--data=";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A trailing "--data", or one with an empty value, names nothing and is passed over:
        // an empty folder would be the working folder, wherever that happens to be.
        if (argument == "--data" && i + 1 < arguments.size() && !arguments[i + 1].empty()) return arguments[i + 1];
        if (argument.rfind(kEquals, 0) == 0 && argument.size() > kEquals.size()) return argument.substr(kEquals.size());
    }
    return std::nullopt;
}

// The per-user folder the command line's own start script uses too.
std::string userDataFolder(const DataFolderSources& sources) {
    const std::string data = velka::userDataFolder(sources.env).value_or((fs::path(".") / ".local" / "share").string());
    return (fs::path(data) / "velka" / "board").string();
}

std::string canonicalFolder(const std::string& folder) {
    std::error_code error;
    fs::path path = fs::absolute(fs::path(folder), error);
    if (error) path = fs::path(folder);
    fs::path canonical = fs::weakly_canonical(path, error);
    if (error) canonical = path.lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

template <typename Work>
QFuture<void> onControl(QThreadPool& pool, Work work) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto future = promise->future();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace

DataFolderSources processDataFolderSources(std::vector<std::string> arguments) {
    return DataFolderSources{.arguments = std::move(arguments),
                             .env = [](const char* name) { return host_posix::env(name); },
                             .executablePath = platform::executablePath(),
                             .processId = platform::processId()};
}

bool folderWritable(const std::string& folder, int processId) {
    try {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error || !fs::is_directory(folder, error)) return false;
        const fs::path probe = fs::path(folder) / (".write-probe-" + std::to_string(processId));
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out.close();
            if (out.fail()) return false;
        }
        return fs::remove(probe, error) && !error;
    } catch (...) {
        return false;
    }
}

std::string resolveDataDirectory(const DataFolderSources& sources) {
    if (auto given = dataArgument(sources.arguments)) return canonicalFolder(*given);
    if (auto variable = setAndNotEmpty(sources.env, "VELKA_DATA")) return canonicalFolder(*variable);
    const std::string beside = setAndNotEmpty(sources.env, "APPIMAGE").value_or(sources.executablePath);
    if (!beside.empty()) {
        const std::string board = (fs::path(beside).parent_path() / "board").string();
        if (folderWritable(board, sources.processId)) return canonicalFolder(board);
    }
    return canonicalFolder(userDataFolder(sources));
}

EngineHost::EngineHost(DataFolderSources sources, WorkerSeams seams)
    : _sources(std::move(sources)),
      _seams(std::move(seams)),
      _control(std::make_unique<QThreadPool>()) {
    // One control thread, kept for the host's life: starts and stops run one at a time, in order.
    _control->setMaxThreadCount(1);
    _control->setExpiryTimeout(-1);
}

EngineHost::~EngineHost() {
    _control->waitForDone();
    _control.reset();
    stopOnControlThread();
}

const std::string& EngineHost::dataDirectory() {
    if (_folder.empty()) _folder = resolveDataDirectory(_sources);
    return _folder;
}

std::optional<BoardChoice> EngineHost::savedChoice() {
    const std::string& folder = dataDirectory();
    if (!connectionChosen(_sources.env, folder)) return std::nullopt;
    const Connection connection = readConnection(_sources.env, folder);
    return BoardChoice{.mode = connection.mode,
                       .address = connection.address.value_or(""),
                       .boardName = connection.boardName.value_or(""),
                       .port = connection.port,
                       .worker = connection.worker,
                       .token = connection.token};
}

void EngineHost::saveChoice(const BoardChoice& choice) {
    Connection connection{.mode = choice.mode};
    if (choice.mode == BoardMode::member) {
        connection.address = choice.address;
        if (!choice.boardName.empty()) connection.boardName = choice.boardName;
        connection.worker = choice.worker;
        connection.token = choice.token;
    }
    if (choice.mode == BoardMode::host) connection.port = choice.port;
    writeConnection(dataDirectory(), connection);
}

QFuture<void> EngineHost::startCloudWorker(std::string token, std::string workersUrl) {
    const std::string folder = dataDirectory();
    // An empty address would have the engine hold a board of its own instead of joining one.
    const bool nowhere = trimJs(workersUrl).empty();
    return onControl(*_control, [this, folder, nowhere, token = std::move(token), url = std::move(workersUrl)] {
        stopOnControlThread();
        if (nowhere) throw std::runtime_error("there is no board address for the worker to join.");
        // Throws JoinRefused when the board refuses this machine, EngineStartFailure otherwise.
        auto engine = Engine::start(DaemonOptions{.dataDir = folder, .boardToJoin = url, .machineToken = token},
                                    _seams.machine, [](DaemonStarted& started) {
#if VELKA_APP_BROWSER
                                        browser::wireBrowser(started);
#else
                                        (void)started;
#endif
                                    });
        _engine = std::move(engine);
        _running = true;
    });
}

QFuture<void> EngineHost::stopCloudWorker() {
    return onControl(*_control, [this] { stopOnControlThread(); });
}

void EngineHost::stopOnControlThread() {
    if (!_running.exchange(false)) return;
    if (auto engine = std::move(_engine)) engine->stop();
}

}  // namespace velka::app
