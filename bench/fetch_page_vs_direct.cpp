// Fetching a 20 MiB file served on loopback through the page (the player's in-page fetch, the
// body sent back as Base64 over the DevTools connection) next to the direct GET of the same
// address, in the same run. Prints the best of a few rounds of each, in milliseconds and MB/s,
// and their ratio (page / direct; above 1 means the page is slower).
//
// usage: bench_fetch_page_vs_direct [rounds, default 5]
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
#include "platform/processes.hpp"
#include "playback/fetch.hpp"
#include "playback/player_parts.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using velka::Json;

using velka::bench::connectWhenUp;
using velka::bench::disconnectFrom;
using velka::bench::runOn;

namespace {

constexpr std::size_t kBytes = std::size_t{20} << 20;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One connection of the loopback server: "/" is a small page, "/big.mp4" the file; kept open
// between requests as the browser likes.
asio::awaitable<void> serveOne(tcp::socket socket, std::shared_ptr<const std::string> body) {
    asio::streambuf buffer;
    for (;;) {
        auto [readError, read] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", kTuple);
        if (readError) co_return;
        const std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + read);
        buffer.consume(read);
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        std::string answer;
        std::string_view content;
        if (path == "/big.mp4") {
            answer = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n";
            content = *body;
        } else {
            static const std::string page = "<!DOCTYPE html><title>bench</title><p>fetching</p>";
            answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n";
            content = page;
        }
        const std::array<asio::const_buffer, 2> parts{asio::buffer(answer), asio::buffer(content.data(), content.size())};
        auto [writeError, written] = co_await asio::async_write(socket, parts, kTuple);
        if (writeError) co_return;
    }
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const std::string> body) {
    for (;;) {
        auto [acceptError, socket] = co_await acceptor->async_accept(kTuple);
        if (acceptError) co_return;
        asio::co_spawn(acceptor->get_executor(), serveOne(std::move(socket), body), asio::detached);
    }
}

asio::awaitable<velka::browser::StatePtr> openedOn(velka::devtools::BrowserPtr browser, std::string address) {
    auto pages = co_await browser->pages();
    if (pages.empty()) throw std::runtime_error("the browser has no page");
    auto state = std::make_shared<velka::browser::RunState>();
    state->page = pages.front();
    co_await velka::browser::navigateTo(state->page, address);
    co_return state;
}

void checked(const velka::browser::Fetched& fetched, const std::string& body, const char* how) {
    if (fetched.status != 200 || fetched.type != "video/mp4" || fetched.bytes != body)
        throw std::runtime_error(std::string("the fetch ") + how + " did not bring the file back whole");
}

asio::awaitable<double> throughPage(velka::browser::StatePtr state, std::string address, std::shared_ptr<const std::string> body) {
    const velka::browser::PageSide side = velka::browser::pageSideFor(state);
    const auto started = Clock::now();
    auto fetched = co_await side.fetchInPage(address);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!fetched) throw std::runtime_error("the page's fetch answered nothing");
    checked(*fetched, *body, "through the page");
    co_return ms;
}

asio::awaitable<double> direct(std::string address, std::shared_ptr<const std::string> body) {
    velka::browser::DirectHeaders headers{"sid=bench", "bench"};
    const auto started = Clock::now();
    const velka::browser::Fetched fetched = co_await velka::browser::fetchDirect(address, headers);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    checked(fetched, *body, "directly");
    co_return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int status = 0;
    try {
        // Bytes that do not compress, from a fixed seed.
        auto body = std::make_shared<std::string>(kBytes, '\0');
        std::mt19937_64 random(43);
        for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(body->data() + i, &word, 8);
        }

        asio::io_context io;
        auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0});
        asio::co_spawn(io, serve(acceptor, body), asio::detached);
        const std::string origin = "http://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
        const std::string address = origin + "/big.mp4";

        velka::bench::HeadlessChrome chrome("fetch");
        auto browser = runOn(io, connectWhenUp(chrome.address()));
        auto state = runOn(io, openedOn(browser, origin + "/"));

        // Warm both up, then alternate so drift in the machine's load falls on both.
        runOn(io, throughPage(state, address, body));
        runOn(io, direct(address, body));
        double bestPage = 1e18;
        double bestDirect = 1e18;
        for (int round = 0; round < rounds; ++round) {
            bestPage = std::min(bestPage, runOn(io, throughPage(state, address, body)));
            bestDirect = std::min(bestDirect, runOn(io, direct(address, body)));
        }
        const double megabytes = static_cast<double>(kBytes) / 1e6;
        std::printf("Fetching a 20 MiB file on loopback, best of %d rounds each\n", rounds);
        std::printf("  through the page:         %8.1f ms  %8.1f MB/s\n", bestPage, megabytes / (bestPage / 1000));
        std::printf("  directly:                 %8.1f ms  %8.1f MB/s\n", bestDirect, megabytes / (bestDirect / 1000));
        std::printf("  ratio (page / direct):    %8.2f\n", bestPage / bestDirect);
        runOn(io, disconnectFrom(browser));
        acceptor->close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    return status;
}
