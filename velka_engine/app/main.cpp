// velka-server: holds a board in a data folder and serves it, or joins a board as a worker.
#include "start/daemon.hpp"
#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

namespace asio = boost::asio;

namespace {

// A stop signal takes down what the start put up, then ends the process normally.
// `main` owns what the pointers name and outlives the event loop.
asio::awaitable<void> stopOnSignal(asio::signal_set* signals, asio::io_context* io, int* exitCode) {
    co_await signals->async_wait(asio::use_awaitable);
    co_await velka::stopDaemon();
    *exitCode = 0;
    io->stop();
}

void reportEscaped(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        velka::warn(e.what());
    } catch (...) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    asio::io_context io(1);
    int exitCode = 0;

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::co_spawn(io, stopOnSignal(&signals, &io, &exitCode), [](std::exception_ptr error) { reportEscaped(error); });

    auto exit = [&io, &exitCode](int code) {
        exitCode = code;
        io.stop();
    };
    asio::co_spawn(io, velka::daemonMain(std::move(arguments), exit),
                   [](std::exception_ptr error) { reportEscaped(error); });
    io.run();
    return exitCode;
}
