// Sketching a page of 20,000 elements through the recorder's `__velkaSketch`, next to a bare
// walk of all its elements (the same recursion over children, doing nothing else) on the same
// page through the same DevTools client in the same run. Prints both and their ratio (sketch
// over bare walk).
//
// Needs Debian's chromium; started here headless with a fresh profile and stopped at the end.

#include "devtools/cdp.hpp"
#include "headless_chrome.hpp"
#include "recorder/recorder_scripts.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using velka::Json;

using velka::bench::connectWhenUp;
using velka::bench::disconnectFrom;
using velka::bench::runOn;

namespace {

constexpr int kRounds = 20;
constexpr int kBlocks = 3;

// The first page with the recorder's script in it and 20,000 elements: 2,000 cards of a
// heading, a picture, a price, a link, a badge and a label in two wrappers, each card in a wrapper.
asio::awaitable<velka::devtools::PagePtr> filledPage(velka::devtools::BrowserPtr browser) {
    auto pages = co_await browser->pages();
    if (pages.empty()) throw std::runtime_error("the browser has no page");
    auto page = pages.front();
    co_await page->evaluate(velka::browser::recorderPageScript() + "; true");
    const Json count = co_await page->evaluate(
        "(() => { const main = document.createElement('main'); let html = '';"
        " for (let n = 0; n < 2000; n++) html += '<div><div class=\"card\"><h3>Item ' + n + '</h3><img src=\"p' + n + '.png\" aria-label=\"View photo ' + n + '\">"
        "<span class=\"price\">$' + n + '.99</span><a href=\"/item/' + n + '\">Open</a><b>New</b><div><div><em>label</em></div></div></div></div>';"
        " main.innerHTML = html; document.body.appendChild(main); return main.querySelectorAll('*').length + 1; })()");
    if (count != Json(20001)) throw std::runtime_error("the page has " + count.dump() + " elements");
    co_return page;
}

asio::awaitable<double> sketching(velka::devtools::PagePtr page, int rounds) {
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Json lines = co_await page->evaluate("window.__velkaSketch(document.querySelector('main')).handles.length");
        if (lines != Json(501)) throw std::runtime_error("the sketch drew " + lines.dump() + " lines");
    }
    co_return std::chrono::duration<double, std::milli>(Clock::now() - started).count() / rounds;
}

asio::awaitable<double> bareWalk(velka::devtools::PagePtr page, int rounds) {
    const auto started = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const Json seen = co_await page->evaluate(
            "(() => { let n = 0; const walk = (el) => { n++; for (const child of el.children) walk(child); };"
            " walk(document.querySelector('main')); return n; })()");
        if (seen != Json(20001)) throw std::runtime_error("the walk saw " + seen.dump() + " elements");
    }
    co_return std::chrono::duration<double, std::milli>(Clock::now() - started).count() / rounds;
}

}  // namespace

int main() {
    int status = 0;
    try {
        velka::bench::HeadlessChrome chrome("sketch");
        asio::io_context io;
        auto browser = runOn(io, connectWhenUp(chrome.address()));
        auto page = runOn(io, filledPage(browser));
        // Warm both up, then alternate blocks so drift in the machine's load falls on both.
        runOn(io, sketching(page, 3));
        runOn(io, bareWalk(page, 3));
        double sketchTotal = 0;
        double bareTotal = 0;
        for (int block = 0; block < kBlocks; ++block) {
            sketchTotal += runOn(io, sketching(page, kRounds));
            bareTotal += runOn(io, bareWalk(page, kRounds));
        }
        const double sketchEach = sketchTotal / kBlocks;
        const double bareEach = bareTotal / kBlocks;
        std::printf("Sketching a page of 20,000 elements (501 lines), %d sketches in %d blocks\n", kRounds * kBlocks, kBlocks);
        std::printf("  sketch:                   %8.2f ms\n", sketchEach);
        std::printf("  bare walk of every element: %6.2f ms\n", bareEach);
        std::printf("  ratio (sketch / bare):    %8.2f\n", sketchEach / bareEach);
        runOn(io, disconnectFrom(browser));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    return status;
}
