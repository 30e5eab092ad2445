#include "start/engine.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "platform/engine_state.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "start/daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velka {

namespace asio = boost::asio;

struct Engine::Parts {
    // Made by the start with how the engine sees its machine.
    std::unique_ptr<EngineState> state;
    // What the start puts up, reading the time from the engine's clock; touched only on the
    // engine's thread.
    std::shared_ptr<DaemonStarted> started;
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    asio::executor_work_guard<asio::io_context::executor_type> keep = asio::make_work_guard(*io);
    std::thread thread;
    mutable std::mutex mutex;
    std::optional<StartEnd> ending;
    bool stopped = false;
};

Engine::Engine(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

namespace {

// Starts an engine on a thread of its own with the start `begin` makes, given what to call
// with how the start ended; returns once the start has held or joined its board, or ended.
template <typename Begin>
std::unique_ptr<Engine> startEngine(std::unique_ptr<Engine::Parts> made, std::function<void(DaemonStarted&)> prepare,
                                    Begin begin) {
    Engine::Parts* parts = made.get();
    auto engine = std::make_unique<Engine>(std::move(made));
    std::promise<void> started;
    auto ready = started.get_future();
    auto end = [parts](const StartEnd& ending) {
        std::lock_guard lock(parts->mutex);
        parts->ending = ending;
    };
    if (prepare) {
        EngineScope scope(*parts->state);
        prepare(*parts->started);
    }
    asio::co_spawn(*parts->io, begin(std::move(end)), [&started](std::exception_ptr failure) {
        if (failure) warn(failureText(failure));
        started.set_value();
    });
    parts->thread = std::thread([parts] {
        platform::nameThisThread("velka-engine");
        EngineScope scope(*parts->state);
        parts->io->run();
    });
    ready.wait();
    return engine;
}

}  // namespace

std::unique_ptr<Engine> Engine::start(DaemonOptions options, std::function<void(DaemonStarted&)> prepare) {
    return start(std::move(options), MachineView{}, std::move(prepare));
}

std::unique_ptr<Engine> Engine::start(DaemonOptions options, MachineView machine,
                                      std::function<void(DaemonStarted&)> prepare) {
    auto made = std::make_unique<Parts>();
    made->state = std::make_unique<EngineState>(std::move(machine));
    made->started = std::make_shared<DaemonStarted>(made->state->clock());
    auto started = made->started;
    auto engine = startEngine(std::move(made), std::move(prepare), [&options, &started](auto end) {
        return daemonStart(std::move(options), started, std::move(end));
    });
    auto ending = engine->ending();
    if (!ending || ending->ending == StartEnding::done) return engine;
    // The start took down what it had put up before it said how it ended.
    engine.reset();
    if (ending->ending == StartEnding::refused) throw JoinRefused(std::move(ending->sentence));
    throw EngineStartFailure(std::move(*ending));
}

Engine::~Engine() { stop(); }

void Engine::call(std::function<void()> work) {
    // Its event loop and its state are gone: nothing is left to run the work.
    if (_parts->stopped) throw std::runtime_error("the engine has stopped");
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(*_parts->io, [&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void Engine::call(std::function<void(DaemonStarted&)> work) {
    auto started = _parts->started;
    call([&work, started] { work(*started); });
}

void Engine::stop() {
    Parts& parts = *_parts;
    if (parts.stopped) return;
    parts.stopped = true;
    std::promise<void> down;
    auto taken = down.get_future();
    asio::co_spawn(*parts.io, stopDaemon(parts.started), [&down](std::exception_ptr failure) {
        if (failure) warn(failureText(failure));
        down.set_value();
    });
    taken.wait();
    parts.keep.reset();
    parts.io->stop();
    parts.thread.join();
    {
        // What the start put up goes inside its engine, while the event loop its timers and
        // sockets belong to is still there.
        EngineScope scope(*parts.state);
        parts.started.reset();
    }
    detail::_endEngine(std::move(parts.state), std::move(parts.io));
}

void detail::_endEngine(std::unique_ptr<EngineState> state, std::unique_ptr<asio::io_context> io) {
    {
        EngineScope scope(*state);
        state.reset();
    }
    EngineState empty;
    EngineScope scope(empty);
    io.reset();
}

std::optional<std::int64_t> Engine::port() {
    std::optional<std::int64_t> port;
    if (_parts->stopped) return port;
    auto started = _parts->started;
    call([&port, started] {
        if (started->server) port = started->server->port();
    });
    return port;
}

std::optional<int> Engine::exitCode() const {
    auto end = ending();
    if (!end) return std::nullopt;
    return end->exitCode();
}

std::optional<StartEnd> Engine::ending() const {
    std::lock_guard lock(_parts->mutex);
    return _parts->ending;
}

}  // namespace velka
