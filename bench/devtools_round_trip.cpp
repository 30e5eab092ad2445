// A "Runtime.evaluate" round trip to a headless Chromium through our DevTools client, next to
// the same call from a bare WebSocket client on the same browser in the same run. Prints both
// and their ratio (ours over bare).
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "platform/engine_state.hpp"
#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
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

using velka::bench::connectWhenUp;
using velka::bench::disconnectFrom;
using velka::bench::runOn;

namespace {

// Calls per block for each client. With four blocks each client makes 8000 timed calls, the count
// printed at the end; the warm-up calls are extra.
constexpr int kRounds = 2000;
constexpr int kBlocks = 4;

// Hands back the first listed page after one untimed evaluate, so a page that can't answer fails
// here and not in the middle of a measurement.
asio::awaitable<velka::devtools::PagePtr> firstPage(velka::devtools::BrowserPtr browser) {
    auto pages = co_await browser->pages();
    if (pages.empty()) throw std::runtime_error("the browser has no page");
    co_await pages.front()->evaluate("1+1");
    co_return pages.front();
}

// Gives the mean microseconds per call, with one call in flight at a time: 2000 calls in 0.5 s
// give 250. The answer is checked inside the timed stretch, as in Bare::rounds, so both sides pay
// for it.
asio::awaitable<double> ours(velka::devtools::PagePtr page, int rounds) {
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Json value = co_await page->evaluate("1+1");
        if (value != Json(2)) throw std::runtime_error("a wrong answer");
    }
    co_return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / rounds;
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
        // Small requests go out at once; with Nagle's algorithm on, a write could wait for an
        // earlier one's acknowledgement and distort the timing.
        _ws.next_layer().set_option(tcp::no_delay(true));
        _ws.read_message_max(std::size_t{64} << 20);
        _ws.handshake(host, url.substr(pathStart));
        _ws.text(true);
        // A flat attach lets later calls share this socket, told apart by the sessionId they
        // carry, so it has to succeed before rounds can run.
        const Json attached = call(Json{{"method", "Target.attachToTarget"}, {"params", {{"targetId", targetId}, {"flatten", true}}}});
        _session = attached["result"]["sessionId"].get<std::string>();
    }

    double rounds(int count) {
        const auto started = Clock::now();
        for (int i = 0; i < count; ++i) {
            const Json answer = call(Json{{"method", "Runtime.evaluate"},
                                          {"params", {{"expression", "1+1"}, {"returnByValue", true}, {"awaitPromise", true}}},
                                          {"sessionId", _session}});
            // The outer result is the protocol reply, the inner one the evaluated object that
            // holds the value.
            if (answer["result"]["result"]["value"] != Json(2)) throw std::runtime_error("a wrong answer");
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / count;
    }

    ~Bare() {
        beast::error_code ignored;
        // The overload with an error code keeps a failed close from throwing out of the
        // destructor.
        _ws.close(websocket::close_code::normal, ignored);
    }

private:
    // Takes the message by value to stamp the id on its own copy. Reading until that id returns is
    // enough because no second request is ever outstanding; a failed read throws.
    Json call(Json message) {
        const auto id = ++_id;
        message["id"] = id;
        _ws.write(asio::buffer(message.dump()));
        for (;;) {
            // A read appends to the buffer, so leftovers from a skipped event would spoil the next
            // parse.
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
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    int status = 0;
    try {
        // Declared first in this block, so it is destroyed last, after the clients connected to
        // it.
        velka::bench::HeadlessChrome chrome("devtools");
        asio::io_context io;
        auto browser = runOn(io, connectWhenUp(chrome.address()));
        auto page = runOn(io, firstPage(browser));
        // Bare makes only blocking calls, so this context is never run.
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
        // Blocks are equally long, so the mean of their means is the mean over all calls.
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
    return status;
}
