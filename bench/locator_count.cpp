// Counting a selector on a page of 5,000 elements through the player's locator script, next
// to a bare querySelectorAll count on the same page through the same DevTools client in the
// same run. Prints both and their ratio (locator over bare).
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "platform/engine_state.hpp"
#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
#include "platform/processes.hpp"
#include "playback/player_parts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using velka::Json;

using velka::bench::connectWhenUp;
using velka::bench::disconnectFrom;
using velka::bench::runOn;

namespace {

constexpr int kRounds = 200;
constexpr int kBlocks = 4;
constexpr const char* kSelector = "li.item[data-n]";

// The first page, filled with 5,000 elements: 2,500 list items that match and 2,500 that do not.
asio::awaitable<velka::devtools::PagePtr> filledPage(velka::devtools::BrowserPtr browser) {
    auto pages = co_await browser->pages();
    if (pages.empty()) throw std::runtime_error("the browser has no page");
    auto page = pages.front();
    co_await page->evaluate(
        "(() => { const ul = document.createElement('ul'); let html = '';"
        " for (let n = 0; n < 5000; n++) html += n % 2 ? '<li class=\"item\" data-n=\"' + n + '\">item ' + n + '</li>'"
        " : '<li class=\"other\">other ' + n + '</li>';"
        " ul.innerHTML = html; document.body.appendChild(ul); return document.querySelectorAll('*').length; })()");
    co_return page;
}

asio::awaitable<double> throughLocator(velka::devtools::PagePtr page, int rounds) {
    std::vector<std::string> selectors{kSelector};
    const velka::browser::Loc loc = velka::browser::Loc::of(page, selectors);
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const std::int64_t found = co_await velka::browser::countOrThrow(loc);
        if (found != 2500) throw std::runtime_error("the locator counted " + std::to_string(found));
    }
    co_return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / rounds;
}

asio::awaitable<double> bare(velka::devtools::PagePtr page, int rounds) {
    const std::string expression = std::string("document.querySelectorAll('") + kSelector + "').length";
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Json found = co_await page->evaluate(expression);
        if (found != Json(2500)) throw std::runtime_error("querySelectorAll counted " + found.dump());
    }
    co_return std::chrono::duration<double, std::micro>(Clock::now() - started).count() / rounds;
}

}  // namespace

int main() {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    int status = 0;
    try {
        velka::bench::HeadlessChrome chrome("locator");
        asio::io_context io;
        auto browser = runOn(io, connectWhenUp(chrome.address()));
        auto page = runOn(io, filledPage(browser));
        // Warm both up, then alternate blocks so drift in the machine's load falls on both.
        runOn(io, throughLocator(page, 20));
        runOn(io, bare(page, 20));
        double locatorTotal = 0;
        double bareTotal = 0;
        for (int block = 0; block < kBlocks; ++block) {
            locatorTotal += runOn(io, throughLocator(page, kRounds));
            bareTotal += runOn(io, bare(page, kRounds));
        }
        const double locatorEach = locatorTotal / kBlocks;
        const double bareEach = bareTotal / kBlocks;
        std::printf("Counting \"%s\" on a page of 5,000 elements, %d counts in %d blocks\n", kSelector, kRounds * kBlocks, kBlocks);
        std::printf("  locator script:           %8.1f us\n", locatorEach);
        std::printf("  bare querySelectorAll:    %8.1f us\n", bareEach);
        std::printf("  ratio (locator / bare):   %8.2f\n", locatorEach / bareEach);
        runOn(io, disconnectFrom(browser));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    return status;
}
