#pragma once
// One engine inside a process: its own state, its own event loop on a thread of its own,
// and what its start put up. A program that holds or joins a board and later another (the
// desktop application, tests) makes one per board; stopping it takes everything of that
// board down with it, so the next engine starts from nothing. Several may run at once.

#include "start/start_options.hpp"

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

// A start that ended another way than `done`: its ending says why, as `velka-server`'s exit
// code would; `what()` is the sentence for the person.
class EngineStartFailure : public std::runtime_error {
public:
    explicit EngineStartFailure(StartEnd end) : std::runtime_error(end.sentence), _ending(end.ending) {}
    StartEnding ending() const { return _ending; }

private:
    StartEnding _ending;
};

class Engine {
public:
    // Starts an engine with a command line as `velka-server` takes it (without the program's
    // name) and returns once its start has held or joined the board, or has ended (see
    // `exitCode`). `prepare`, when given, runs inside the engine before its start (the
    // host's own seams, environment, shim).
    static std::unique_ptr<Engine> start(std::vector<std::string> arguments, std::function<void()> prepare = {});
    // The same with the options given as they are: no command line and no environment
    // variables take part. A start that ends another way than `done` has taken down what it
    // put up and throws EngineStartFailure.
    static std::unique_ptr<Engine> start(DaemonOptions options, std::function<void()> prepare = {});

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
    // rethrown here.
    void call(std::function<void()> work);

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
