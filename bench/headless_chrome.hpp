#pragma once
// What the browser benchmarks share: a headless Chromium on a fresh profile of its own, stopped
// and its folder removed when the benchmark ends, a DevTools connection that waits for it to
// come up, and running one awaitable to its end on a loop.
//
// Needs Debian's chromium.

#include "devtools/cdp.hpp"
#include "platform/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velka::bench {

// Runs `work` on `io` until it ends; gives its value or raises its failure.
template <typename T>
T runOn(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) out = std::move(value);
        done = true;
    });
    io.restart();
    while (!done) io.run_one();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

inline int freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Connects to the browser's DevTools, trying every 300 ms while it starts.
inline boost::asio::awaitable<devtools::BrowserPtr> connectWhenUp(std::string address) {
    for (int i = 0;; ++i) {
        try {
            co_return co_await devtools::Browser::connect(address, std::chrono::seconds(2));
        } catch (const devtools::DevToolsError&) {
            if (i > 100) throw;
        }
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

inline boost::asio::awaitable<int> disconnectFrom(devtools::BrowserPtr browser) {
    co_await browser->disconnect();
    co_return 0;
}

// A headless Chromium on a fresh profile in a temporary folder; the destructor stops it and
// removes the folder.
class HeadlessChrome {
public:
    explicit HeadlessChrome(const std::string& name)
        : _folder(std::filesystem::temp_directory_path() / ("velka-bench-" + name + "-" + std::to_string(::getpid()))),
          _profile((_folder / "profile").string()),
          _port(freePort()) {
        std::filesystem::create_directories(_folder);
        platform::startDetached(
            "chromium",
            {"--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--headless=new",
             "--remote-debugging-port=" + std::to_string(_port), "--user-data-dir=" + _profile, "about:blank"},
            platform::environment());
    }
    ~HeadlessChrome() {
        for (int pid : platform::processesWithArgument("--user-data-dir=" + _profile))
            platform::signalProcessTree(pid, platform::StopSignal::Forced);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::error_code ignored;
        std::filesystem::remove_all(_folder, ignored);
    }
    HeadlessChrome(const HeadlessChrome&) = delete;
    HeadlessChrome& operator=(const HeadlessChrome&) = delete;

    // The DevTools address to connect to.
    std::string address() const { return "http://127.0.0.1:" + std::to_string(_port); }

private:
    std::filesystem::path _folder;
    std::string _profile;
    int _port;
};

}  // namespace velka::bench
