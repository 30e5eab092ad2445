#include "host/engine_host_io.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "host/host_posix.hpp"
#include "machines/connection.hpp"
#include "platform/engine_state.hpp"
#include "platform/platform.hpp"
#include "start/engine.hpp"
#include "store/data_root.hpp"
#if VELKA_APP_BROWSER
#include "wiring/wire_browser.hpp"
#endif

#include <QPromise>
#include <QThreadPool>

#include <cstdio>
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
    if (auto xdg = host_posix::baseFolder(sources.env, "XDG_DATA_HOME")) return (fs::path(*xdg) / "velka" / "board").string();
    const std::string home = host_posix::setAndNotEmpty(sources.env, "HOME").value_or(".");
    return (fs::path(home) / ".local" / "share" / "velka" / "board").string();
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

void writeWarningLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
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

// The engine's warning lines of the latest start; written by the engine's thread.
struct EngineHost::Warnings {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool collecting = false;
};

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
    if (auto variable = host_posix::setAndNotEmpty(sources.env, "VELKA_DATA")) return canonicalFolder(*variable);
    const std::string beside = host_posix::setAndNotEmpty(sources.env, "APPIMAGE").value_or(sources.executablePath);
    if (!beside.empty()) {
        const std::string board = (fs::path(beside).parent_path() / "board").string();
        if (folderWritable(board, sources.processId)) return canonicalFolder(board);
    }
    return canonicalFolder(userDataFolder(sources));
}

EngineHost::EngineHost(DataFolderSources sources, WorkerSeams seams)
    : _sources(std::move(sources)),
      _seams(std::move(seams)),
      _choiceState(std::make_unique<EngineState>()),
      _control(std::make_unique<QThreadPool>()),
      _warnings(std::make_shared<Warnings>()) {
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
    if (_folder.empty()) {
        _folder = resolveDataDirectory(_sources);
        EngineScope scope(*_choiceState);
        setDataRoot(_folder);
    }
    return _folder;
}

std::optional<BoardChoice> EngineHost::savedChoice() {
    dataDirectory();
    EngineScope scope(*_choiceState);
    if (!connectionChosen()) return std::nullopt;
    const Connection connection = readConnection();
    return BoardChoice{.mode = boardModeFromName(modeName(connection.mode)).value_or(BoardMode::host),
                       .address = connection.address.value_or(""),
                       .boardName = connection.boardName.value_or(""),
                       .port = connection.port,
                       .worker = connection.worker,
                       .token = connection.token};
}

void EngineHost::saveChoice(const BoardChoice& choice) {
    dataDirectory();
    Connection connection{.mode = modeFromName(boardModeName(choice.mode)).value_or(Mode::host)};
    if (choice.mode == BoardMode::member) {
        connection.address = choice.address;
        if (!choice.boardName.empty()) connection.boardName = choice.boardName;
        connection.worker = choice.worker;
        connection.token = choice.token;
    }
    if (choice.mode == BoardMode::host) connection.port = choice.port;
    EngineScope scope(*_choiceState);
    writeConnection(connection);
}

QFuture<void> EngineHost::startCloudWorker(std::string token, std::string workersUrl) {
    const std::string folder = dataDirectory();
    // An empty address would have the engine hold a board of its own instead of joining one.
    const bool nowhere = trimJs(workersUrl).empty();
    return onControl(*_control, [this, folder, nowhere, token = std::move(token), url = std::move(workersUrl)] {
        stopOnControlThread();
        if (nowhere) throw std::runtime_error("there is no board address for the worker to join.");
        installTap();
        {
            std::lock_guard lock(_warnings->mutex);
            _warnings->lines.clear();
            _warnings->collecting = true;
        }
        auto engine = Engine::start({"--data", folder, "--client", url, "--token", token}, [seam = _seams.wireBrowser] {
            if (seam) seam();
#if VELKA_APP_BROWSER
            browser::wireBrowser();
#endif
        });
        {
            // Only the start's lines say why it failed; a running worker's are not kept.
            std::lock_guard lock(_warnings->mutex);
            _warnings->collecting = false;
        }
        if (auto code = engine->exitCode()) {
            // The engine took down what it had started before it reported the code.
            engine.reset();
            throw std::runtime_error(startFailure(*code));
        }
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

void EngineHost::installTap() {
    if (_tapped) return;
    _tapped = true;
    // Standard error still gets every line; the start keeps them to say why it failed.
    setWarnSink([warnings = _warnings](std::string_view line) {
        writeWarningLine(line);
        std::lock_guard lock(warnings->mutex);
        if (warnings->collecting) warnings->lines.emplace_back(line);
    });
}

std::string EngineHost::startFailure(int code) const {
    std::lock_guard lock(_warnings->mutex);
    for (const auto& line : _warnings->lines)
        if (line.find("did not let this machine in") != std::string::npos) return line;
    if (!_warnings->lines.empty()) return _warnings->lines.back();
    return "the worker could not start (" + std::to_string(code) + ")";
}

}  // namespace velka::app
