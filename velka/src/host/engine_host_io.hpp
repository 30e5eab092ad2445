#pragma once
// The engine inside the application: the machine's data folder, its saved board choice (kept
// by the engine's connection module) and the in-process worker that works for a cloud board.
//
// The worker is an engine of its own (start/engine.hpp) on its own thread; this host starts
// and stops it from one control thread, so the Qt thread never waits on it and never touches
// its state. Answers come back as futures.

#include "host/host_posix.hpp"
#include "host/bot_client.hpp"
#include "platform/machine_view.hpp"

#include <QFuture>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace velka {
class Engine;
}  // namespace velka

namespace velka::app {

// What the data folder is found from.
struct DataFolderSources {
    // The process's command-line arguments, without the program's name.
    std::vector<std::string> arguments;
    // One environment variable; none when it is not set.
    host_posix::EnvironmentReader env;
    // The running executable's path.
    std::string executablePath;
    int processId = 0;
};

// The sources of this process.
DataFolderSources processDataFolderSources(std::vector<std::string> arguments);

// The data folder by the rules, absolute and canonical: "--data" (or "--data="), then
// "VELKA_DATA", then "board" beside the executable (or the AppImage) when it can be written,
// then the per-user folder "$XDG_DATA_HOME/velka/board" (else "~/.local/share/velka/board").
std::string resolveDataDirectory(const DataFolderSources& sources);

// Whether a folder can be made (with its parents) and a probe file written in it and deleted.
bool folderWritable(const std::string& folder, int processId);

struct WorkerSeams {
    // How each new worker engine sees its machine (a test's own environment); the machine as
    // it is by default.
    MachineView machine;
};

// One per application; made by `main` with the process's arguments.
class EngineHost {
public:
    explicit EngineHost(DataFolderSources sources, WorkerSeams seams = {});
    // Stops a worker that still runs, waiting for it.
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // The command-line arguments the host was made with.
    const std::vector<std::string>& arguments() const { return _sources.arguments; }

    // The data folder, resolved at the first call and kept; the engine's data root for the
    // saved choice from then on.
    const std::string& dataDirectory();

    // The saved choice, or none when no board was chosen on this machine.
    std::optional<BoardChoice> savedChoice();
    // Keeps the choice as the machine's connection; fails with the file system's sentence.
    void saveChoice(const BoardChoice& choice);

    // Stops a worker that runs, then starts one joined to the workers address with the token;
    // settles once it works for the board, or fails with the engine's JoinRefused when the board
    // refuses this machine, its EngineStartFailure (its ending and sentence) when the start fails
    // otherwise, or a std::runtime_error with a sentence.
    QFuture<void> startCloudWorker(std::string token, std::string workersUrl);
    // Settles once no worker runs.
    QFuture<void> stopCloudWorker();
    // Whether a worker runs: set by a start that succeeded, cleared by a stop.
    bool running() const { return _running.load(); }

private:
    void stopOnControlThread();

    DataFolderSources _sources;
    WorkerSeams _seams;
    std::string _folder;
    std::unique_ptr<QThreadPool> _control;
    // Reached from the control thread only.
    std::unique_ptr<Engine> _engine;
    std::atomic<bool> _running{false};
};

}  // namespace velka::app
