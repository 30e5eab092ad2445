// A "Runtime.evaluate" round trip to a headless Chromium through our DevTools client, next to
// the same call from a bare WebSocket client on the same browser in the same run. Prints both
// and their ratio (ours over bare).
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "devtools/cdp.hpp"
#include "platform/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using velka::Json;

namespace {

constexpr int kRounds = 2000;
constexpr int kBlocks = 4;

int freePort() {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

template <typename T>
T runOn(asio::io_context& io, asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) out = std::move(value);
        done = true;
    });
    // The client's reader keeps the loop busy: run only until this work ends.
    io.restart();
    while (!done) io.run_one();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

asio::awaitable<velka::devtools::BrowserPtr> connectWhenUp(std::string address) {
    for (int i = 0;; ++i) {
        try {
            co_return co_await velka::devtools::Browser::connect(address, std::chrono::seconds(2));
        } catch (const velka::devtools::DevToolsError&) {
            if (i > 100) throw;
        }
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<velka::devtools::PagePtr> firstPage(velka::devtools::BrowserPtr browser) {
    auto pages = co_await browser->pages();
    if (pages.empty()) throw std::runtime_error("the browser has no page");
    co_await pages.front()->evaluate("1+1");
    co_return pages.front();
}

asio::awaitable<double> ours(velka::devtools::PagePtr page, int rounds) {
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Json value = co_await page->evaluate("1+1");
        if (value != Json(2)) throw std::runtime_error("a wrong answer");
    }
    co_return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / rounds;
}

asio::awaitable<int> disconnectFrom(velka::devtools::BrowserPtr browser) {
    co_await browser->disconnect();
    co_return 0;
}

// The same calls with nothing but Beast: one socket, ids counted by hand, events skipped.
class Bare {
public:
    Bare(asio::io_context& io, const std::string& url, const std::string& targetId) : _ws(io) {
        const auto hostStart = url.find("//") + 2;
        const auto pathStart = url.find('/', hostStart);
        const std::string host = url.substr(hostStart, pathStart - hostStart);
        const auto colon = host.find(':');
        tcp::resolver resolver(io);
        asio::connect(_ws.next_layer(), resolver.resolve(host.substr(0, colon), host.substr(colon + 1)));
        _ws.next_layer().set_option(tcp::no_delay(true));
        _ws.read_message_max(std::size_t{64} << 20);
        _ws.handshake(host, url.substr(pathStart));
        _ws.text(true);
        const Json attached = call(Json{{"method", "Target.attachToTarget"}, {"params", {{"targetId", targetId}, {"flatten", true}}}});
        _session = attached["result"]["sessionId"].get<std::string>();
    }

    double rounds(int count) {
        const auto started = Clock::now();
        for (int i = 0; i < count; ++i) {
            const Json answer = call(Json{{"method", "Runtime.evaluate"},
                                          {"params", {{"expression", "1+1"}, {"returnByValue", true}, {"awaitPromise", true}}},
                                          {"sessionId", _session}});
            if (answer["result"]["result"]["value"] != Json(2)) throw std::runtime_error("a wrong answer");
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / count;
    }

    ~Bare() {
        beast::error_code ignored;
        _ws.close(websocket::close_code::normal, ignored);
    }

private:
    Json call(Json message) {
        const auto id = ++_id;
        message["id"] = id;
        _ws.write(asio::buffer(message.dump()));
        for (;;) {
            _buffer.clear();
            _ws.read(_buffer);
            Json answer = Json::parse(beast::buffers_to_string(_buffer.data()));
            if (answer.contains("id") && answer["id"] == id) return answer;
        }
    }

    websocket::stream<tcp::socket> _ws;
    beast::flat_buffer _buffer;
    std::string _session;
    std::int64_t _id = 0;
};

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / ("velka-bench-devtools-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string profile = (folder / "profile").string();
    const int port = freePort();
    int status = 0;
    try {
        velka::platform::startDetached(
            "chromium",
            {"--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--headless=new",
             "--remote-debugging-port=" + std::to_string(port), "--user-data-dir=" + profile, "about:blank"},
            velka::platform::environment());
        asio::io_context io;
        auto browser = runOn(io, connectWhenUp("http://127.0.0.1:" + std::to_string(port)));
        auto page = runOn(io, firstPage(browser));
        asio::io_context bareIo;
        Bare bare(bareIo, browser->webSocketUrl(), page->targetId());
        // Warm both up, then alternate blocks so drift in the machine's load falls on both.
        runOn(io, ours(page, 200));
        bare.rounds(200);
        double oursTotal = 0;
        double bareTotal = 0;
        for (int block = 0; block < kBlocks; ++block) {
            oursTotal += runOn(io, ours(page, kRounds));
            bareTotal += bare.rounds(kRounds);
        }
        const double oursEach = oursTotal / kBlocks;
        const double bareEach = bareTotal / kBlocks;
        std::printf("Runtime.evaluate round trip, %d calls in %d blocks\n", kRounds * kBlocks, kBlocks);
        std::printf("  our DevTools client: %8.1f us\n", oursEach);
        std::printf("  bare WebSocket:      %8.1f us\n", bareEach);
        std::printf("  ratio (ours / bare): %8.2f\n", oursEach / bareEach);
        runOn(io, disconnectFrom(browser));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    for (int pid : velka::platform::processesWithArgument("--user-data-dir=" + profile))
        velka::platform::signalProcessTree(pid, velka::platform::StopSignal::Forced);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
