#include "start/engine.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "platform/engine_state.hpp"
#include "start/daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace velka {

namespace asio = boost::asio;

struct Engine::Parts {
    std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    asio::executor_work_guard<asio::io_context::executor_type> keep = asio::make_work_guard(*io);
    std::thread thread;
    mutable std::mutex mutex;
    std::optional<int> exitCode;
    bool stopped = false;
};

Engine::Engine(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

std::unique_ptr<Engine> Engine::start(std::vector<std::string> arguments, std::function<void()> prepare) {
    auto engine = std::make_unique<Engine>(std::make_unique<Parts>());
    Parts* parts = engine->_parts.get();
    std::promise<void> started;
    auto ready = started.get_future();
    auto exit = [parts](int code) {
        std::lock_guard lock(parts->mutex);
        parts->exitCode = code;
    };
    if (prepare) {
        EngineScope scope(*parts->state);
        prepare();
    }
    asio::co_spawn(*parts->io, daemonMain(std::move(arguments), exit),
                   [&started](std::exception_ptr failure) {
                       if (failure) warn(failureText(failure));
                       started.set_value();
                   });
    parts->thread = std::thread([parts] {
        EngineScope scope(*parts->state);
        parts->io->run();
    });
    ready.wait();
    return engine;
}

Engine::~Engine() { stop(); }

void Engine::call(std::function<void()> work) {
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

void Engine::stop() {
    Parts& parts = *_parts;
    if (parts.stopped) return;
    parts.stopped = true;
    std::promise<void> down;
    auto taken = down.get_future();
    asio::co_spawn(*parts.io, stopDaemon(), [&down](std::exception_ptr failure) {
        if (failure) warn(failureText(failure));
        down.set_value();
    });
    taken.wait();
    parts.keep.reset();
    parts.io->stop();
    parts.thread.join();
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

std::optional<int> Engine::exitCode() const {
    std::lock_guard lock(_parts->mutex);
    return _parts->exitCode;
}

}  // namespace velka
