#pragma once
// A page of the test site with the recorder's page script in it, the raw events its binding
// reports gathered in order, and real input sent to it over the DevTools Protocol.

#include "devtools/cdp.hpp"
#include "engine_chrome.hpp"
#include "recorder/raw_event.hpp"
#include "recorder/recorder_page.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.hpp"

namespace velka::testing {

struct RecordedPage {
    devtools::PagePtr page;
    std::shared_ptr<std::vector<browser::RawEvent>> events = std::make_shared<std::vector<browser::RawEvent>>();
    std::uint64_t listener = 0;
};

inline boost::asio::awaitable<void> pauseFor(std::chrono::milliseconds ms) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Installs the recorder on `page`, then opens `url` in it.
inline boost::asio::awaitable<RecordedPage> recordPage(devtools::PagePtr page, std::string url) {
    RecordedPage recorded;
    recorded.page = page;
    co_await browser::installRecorderScript(page);
    auto events = recorded.events;
    recorded.listener = co_await browser::listenForRawEvents(page, [events](browser::RawEvent event) { events->push_back(std::move(event)); });
    // Many times a page's usual load, for a busy machine.
    co_await page->navigate(url, std::chrono::seconds(120));
    co_return recorded;
}

inline boost::asio::awaitable<void> stopRecording(RecordedPage recorded) {
    recorded.page->browser()->unlisten(recorded.listener);
    co_return;
}

// Waits until the page has reported more than `count` events; the event at `count`.
inline boost::asio::awaitable<browser::RawEvent> eventAt(RecordedPage recorded, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + kEventDeadline;
    while (recorded.events->size() <= count) {
        if (std::chrono::steady_clock::now() > until) {
            std::string kinds;
            for (const auto& event : *recorded.events) kinds += " " + event.kind;
            throw std::runtime_error("the page reported only " + std::to_string(recorded.events->size()) + " events:" + kinds);
        }
        co_await pauseFor(std::chrono::milliseconds(20));
    }
    co_return (*recorded.events)[count];
}

// Waits until `expression` is true in the page.
inline boost::asio::awaitable<void> untilTrue(devtools::PagePtr page, std::string expression) {
    const auto until = std::chrono::steady_clock::now() + kEventDeadline;
    while (co_await page->evaluate(expression) != Json(true)) {
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the page never made true: " + expression);
        co_await pauseFor(std::chrono::milliseconds(20));
    }
}

// Lets the page's own timers that are due within `ms` fire first: a timer the page set earlier
// with a shorter delay always runs before this one, however busy the machine is.
inline boost::asio::awaitable<void> pageTimersPast(devtools::PagePtr page, int ms) {
    co_await page->evaluate("new Promise((done) => setTimeout(() => done(true), " + std::to_string(ms) + "))");
}

struct Point {
    double x = 0;
    double y = 0;
};

// The centre of the first element `selector` finds, in viewport pixels, scrolled into view.
inline boost::asio::awaitable<Point> centreOf(devtools::PagePtr page, std::string selector) {
    const std::string function =
        "function (s) { const el = document.querySelector(s); const r = el.getBoundingClientRect(); "
        "return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }";
    const Json arguments = Json::array({selector});
    const Json box = co_await page->call(function, arguments);
    co_return Point{box["x"].get<double>(), box["y"].get<double>()};
}

inline boost::asio::awaitable<void> mouse(devtools::PagePtr page, std::string type, Point at, int buttons = 0) {
    Json params{{"type", type}, {"x", at.x}, {"y", at.y}, {"button", type == "mouseMoved" && buttons == 0 ? "none" : "left"},
                {"buttons", buttons}, {"clickCount", type == "mouseMoved" ? 0 : 1}};
    co_await page->send("Input.dispatchMouseEvent", params);
}

inline boost::asio::awaitable<void> clickAt(devtools::PagePtr page, Point at) {
    co_await mouse(page, "mouseMoved", at);
    co_await mouse(page, "mousePressed", at, 1);
    co_await mouse(page, "mouseReleased", at, 0);
}

inline boost::asio::awaitable<void> click(devtools::PagePtr page, std::string selector) {
    co_await clickAt(page, co_await centreOf(page, selector));
}

// Presses the button at `from`, moves to `to` in a few steps and lets go there.
inline boost::asio::awaitable<void> drag(devtools::PagePtr page, Point from, Point to) {
    co_await mouse(page, "mouseMoved", from);
    co_await mouse(page, "mousePressed", from, 1);
    for (int step = 1; step <= 4; ++step)
        co_await mouse(page, "mouseMoved", Point{from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4}, 1);
    co_await mouse(page, "mouseReleased", to, 0);
}

inline boost::asio::awaitable<void> wheel(devtools::PagePtr page, Point at, double deltaY) {
    const Json params{{"type", "mouseWheel"}, {"x", at.x}, {"y", at.y}, {"deltaX", 0}, {"deltaY", deltaY}};
    co_await page->send("Input.dispatchMouseEvent", params);
}

// Types printable ASCII text into the focused element, one key at a time.
inline boost::asio::awaitable<void> typeText(devtools::PagePtr page, std::string text) {
    for (const char c : text) {
        const std::string key(1, c);
        const Json down{{"type", "keyDown"}, {"key", key}, {"text", key}};
        const Json up{{"type", "keyUp"}, {"key", key}};
        co_await page->send("Input.dispatchKeyEvent", down);
        co_await page->send("Input.dispatchKeyEvent", up);
    }
}

// A named key (Enter, Tab, Escape, Arrow…), or a letter with `modifiers` (1 Alt, 2 Control).
inline boost::asio::awaitable<void> pressKey(devtools::PagePtr page, std::string key, int code, int modifiers = 0) {
    Json down{{"type", "rawKeyDown"}, {"key", key}, {"windowsVirtualKeyCode", code}, {"nativeVirtualKeyCode", code}, {"modifiers", modifiers}};
    if (key == "Enter") down["text"] = "\r";
    const Json up{{"type", "keyUp"}, {"key", key}, {"windowsVirtualKeyCode", code}, {"nativeVirtualKeyCode", code}, {"modifiers", modifiers}};
    co_await page->send("Input.dispatchKeyEvent", down);
    co_await page->send("Input.dispatchKeyEvent", up);
}

// The open tab of the controlled Chrome showing `address` that carries the recorder's page
// script. Chrome opens and instruments a tab many times slower on a busy machine (minutes with
// every core busy many times over). Failing, it says what the tabs showed, so a run that never
// opened the tab reads apart from a slow one.
inline boost::asio::awaitable<devtools::PagePtr> recordedTab(std::string address) {
    const auto deadline = std::chrono::steady_clock::now() + 8 * kEventDeadline;
    std::string seen = "nothing listed";
    for (;;) {
        try {
            std::string shown;
            for (const auto& page : co_await browser::openPages()) {
                std::string url;
                bool installed = false;
                try {
                    url = co_await page->url();
                    installed = co_await page->evaluate("window.__velkaRecorderInstalled === true") == Json(true);
                } catch (const devtools::DevToolsError&) {
                    // Still loading, or closed meanwhile.
                }
                if (url == address && installed) co_return page;
                shown += " " + url + (installed ? " (instrumented)" : "");
            }
            seen = shown.empty() ? "no tab" : "tabs:" + shown;
        } catch (const std::exception& failure) {
            // Chrome slow to take the knock.
            seen = failure.what();
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no recorded tab shows " + address + "; last seen: " + seen);
        co_await pauseFor(std::chrono::milliseconds(50));
    }
}

}  // namespace velka::testing
