#include "start/engine_main.hpp"

#include "start/daemon.hpp"
#include "start/engine.hpp"
#include "platform/engine_state.hpp"
#include "base/failure.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <exception>
#include <memory>

namespace velka {

namespace asio = boost::asio;

namespace {

// A stop signal takes down what the start put up, then ends the process normally.
// `engineMain` owns what the pointers name and outlives the event loop.
asio::awaitable<void> stopOnSignal(asio::signal_set* signals, asio::io_context* io, int* exitCode,
                                   std::shared_ptr<DaemonStarted> started) {
    co_await signals->async_wait(asio::use_awaitable);
    co_await stopDaemon(started);
    *exitCode = 0;
    io->stop();
}

void reportEscaped(std::exception_ptr error) {
    if (error) warn(failureText(error));
}

}  // namespace

int engineMain(std::vector<std::string> arguments, std::function<void(DaemonOptions&, DaemonStarted&)> prepare) {
    platform::raiseOpenFileLimit();
    // The process's one engine.
    auto state = std::make_unique<EngineState>();
    auto loop = std::make_unique<asio::io_context>(1);
    auto started = std::make_shared<DaemonStarted>(state->clock());
    int exitCode = 0;
    {
        EngineScope scope(*state);
        asio::io_context& io = *loop;
        asio::signal_set signals(io, SIGINT, SIGTERM);
        asio::co_spawn(io, stopOnSignal(&signals, &io, &exitCode, started),
                       [](std::exception_ptr error) { reportEscaped(error); });

        auto exit = [&io, &exitCode](int code) {
            exitCode = code;
            io.stop();
        };
        asio::co_spawn(io, daemonMain(std::move(arguments), started, exit, std::move(prepare)),
                       [](std::exception_ptr error) { reportEscaped(error); });
        io.run();
        // What the start put up goes inside its engine, while the event loop its timers and
        // sockets belong to is still there.
        started.reset();
    }
    detail::_endEngine(std::move(state), std::move(loop));
    return exitCode;
}

}  // namespace velka
