#pragma once
// One engine inside a process: its own state, its own event loop on a thread of its own,
// and what its start put up. A program that holds or joins a board and later another (the
// desktop application, tests) makes one per board; stopping it takes everything of that
// board down with it, so the next engine starts from nothing. Several may run at once.

#include "platform/machine_view.hpp"
#include "start/start_options.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velka {

class EngineState;
struct DaemonStarted;

// A start that ended another way than `done`: its ending says why, as `velka-server`'s exit
// code would; `what()` is the sentence for the person.
class EngineStartFailure : public std::runtime_error {
public:
    explicit EngineStartFailure(StartEnd end) : std::runtime_error(end.sentence), _ending(end.ending) {}
    StartEnding ending() const { return _ending; }

private:
    StartEnding _ending;
};

// A joining start the board refused: it let this machine in neither by its list nor by the
// token given. `what()` is the sentence for the person, naming the board and what it said.
class JoinRefused : public EngineStartFailure {
public:
    explicit JoinRefused(std::string sentence)
        : EngineStartFailure(StartEnd{StartEnding::refused, std::move(sentence)}) {}
};

class Engine {
public:
    // Starts an engine with the options given as they are (checked as `checkOptions` does; no
    // command line and no environment variables take part) and returns once its start has held
    // or joined the board, or has ended as `done` (a check). `prepare`, when given, runs inside
    // the engine before its start, given what the start will put up (the host's own seams,
    // environment, shim, and the browser it lends). A start that ends
    // another way has taken down what it put up and throws: JoinRefused when the board to join
    // refused this machine, EngineStartFailure otherwise.
    static std::unique_ptr<Engine> start(DaemonOptions options, std::function<void(DaemonStarted&)> prepare = {});
    // The same for an engine that sees its machine through `machine` (its environment, network
    // interfaces and clock) for its whole life, instead of the machine as it is.
    static std::unique_ptr<Engine> start(DaemonOptions options, MachineView machine,
                                         std::function<void(DaemonStarted&)> prepare = {});

    // Stops the engine if it still runs.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Takes down what the start put up, ends the event loop, joins its thread and destroys
    // the engine's state. Safe to call twice.
    void stop();

    // The code the start ended with, when it ended instead of serving.
    std::optional<int> exitCode() const;
    // How the start ended, when it ended instead of serving.
    std::optional<StartEnd> ending() const;

    // Runs `work` on the engine's thread, inside the engine, and waits for it; a failure is
    // rethrown here. After `stop` nothing runs there, and it fails with "the engine has stopped".
    void call(std::function<void()> work);
    // The same, given what the start put up (its store, its run loop, its conversation...).
    void call(std::function<void(DaemonStarted&)> work);

    // The port the held board is served on; none while it serves none.
    std::optional<std::int64_t> port();

    struct Parts;
    explicit Engine(std::unique_ptr<Parts> parts);

private:
    std::unique_ptr<Parts> _parts;
};

namespace detail {
// Ends an engine whose event loop has stopped: its state first, while the loop its timers
// and sockets belong to still exists, then the loop, whose last coroutines unwind against an
// empty state (nothing of the ended engine is reached after it is gone).
void _endEngine(std::unique_ptr<EngineState> state, std::unique_ptr<boost::asio::io_context> io);
}  // namespace detail

}  // namespace velka
