#include "engine_chrome.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"

namespace velka::browser {
namespace chrome_window_test {

namespace asio = boost::asio;
using devtools::PagePtr;
using namespace std::chrono_literals;
using testing::RealChrome;

const char* const kFills = "window.outerWidth >= screen.availWidth * 0.95 && window.outerHeight >= screen.availHeight * 0.9";

// Shrinks the window, then asks for the screen again; answers whether it filled it each time.
asio::awaitable<Json> shrinkAndFill(PagePtr page, LeasePtr) {
    Json seen = Json::array();
    Json fills = co_await page->evaluate(kFills);
    seen.push_back(fills);
    const Json window = co_await page->send("Browser.getWindowForTarget");
    const Json normal{{"windowId", valueAt(window, "windowId")}, {"bounds", {{"windowState", "normal"}}}};
    const Json small{{"windowId", valueAt(window, "windowId")},
                     {"bounds", {{"left", 10}, {"top", 10}, {"width", 500}, {"height", 300}}}};
    // The window manager applies the new size in its own time; on a busy machine it may take
    // the window over only now and maximise it again, so the shrink is asked again each second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int looks = 0;
    do {
        if (looks++ % 10 == 0) {
            co_await page->send("Browser.setWindowBounds", normal);
            co_await page->send("Browser.setWindowBounds", small);
        }
        co_await _pause(100ms);
        fills = co_await page->evaluate(kFills);
    } while (fills == Json(true) && std::chrono::steady_clock::now() < until);
    seen.push_back(fills);
    co_await fillScreen(page);
    fills = co_await page->evaluate(kFills);
    seen.push_back(fills);
    co_return seen;
}

// A headed Chromium on a virtual screen of its own, with a window manager.
TEST_F(RealChrome, AHeadedWindowIsMadeToFillTheScreen) {
    if (!platform::findProgram("Xvfb", platform::environment()))
        GTEST_SKIP() << "Xvfb is not installed here (scripts/install-deps installs Debian's xvfb)";
    testing::Child screen("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                          platform::environment());
    ASSERT_TRUE(screen.waitForOutput("\n")) << screen.soFar().err;
    const std::string display = ":" + screen.soFar().out.substr(0, screen.soFar().out.find('\n'));
    environment.set("DISPLAY", display);
    // A window manager carries out the maximised and full-screen states, as on a desktop.
    if (!platform::findProgram("openbox", platform::environment()))
        GTEST_SKIP() << "openbox is not installed here (scripts/install-deps installs Debian's openbox)";
    testing::Child manager("/usr/bin/openbox", {"--sm-disable"}, platform::environment());
    // It also takes over windows that appear before it is ready.
    std::this_thread::sleep_for(500ms);
    environment.set("VELKA_CHROME_HEADLESS", std::nullopt);

    std::vector<std::string> warnings;
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    const Json seen = run(withPage(shrinkAndFill));
    setWarnSink(previous);
    EXPECT_EQ(seen, Json::parse("[true, false, true]"));
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace chrome_window_test
}  // namespace velka::browser
