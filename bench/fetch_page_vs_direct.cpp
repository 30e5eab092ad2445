// Fetching a 20 MiB file served on loopback through the page (the player's in-page fetch, the
// body sent back as Base64 over the DevTools connection) next to the direct GET of the same
// address, in the same run. Prints the best of a few rounds of each, in milliseconds and MB/s,
// and their ratio (page / direct; above 1 means the page is slower).
//
// usage: bench_fetch_page_vs_direct [rounds, default 5]
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "platform/engine_state.hpp"
#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
#include "loopback_site.hpp"
#include "platform/processes.hpp"
#include "playback/fetch.hpp"
#include "playback/player_parts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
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
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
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
        auto site = std::make_shared<velka::bench::Site>();
        (*site)["/"] = {"text/html", std::make_shared<const std::string>("<!DOCTYPE html><title>bench</title><p>fetching</p>")};
        (*site)["/big.mp4"] = {"video/mp4", body};
        asio::co_spawn(io, velka::bench::serveSite(acceptor, site), asio::detached);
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
