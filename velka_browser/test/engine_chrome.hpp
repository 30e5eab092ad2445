#pragma once
// The controlled Chrome of the test's engine, reached as the test's own code would reach one
// thing of the engine's: each call finds it when it runs, on the thread that runs it. The
// browser's parts are handed it by the host's wiring; a test that makes parts hands them
// `engineChrome()`.

#include "playback/chrome.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser {

inline ControlledChrome& engineChrome() { return ControlledChrome::ofThisEngine(); }

inline int chromePort() { return engineChrome().port(); }
inline std::string cdpUrl() { return engineChrome().cdpUrl(); }
inline Endpoint _endpoint() { return engineChrome().endpoint(); }
inline std::vector<std::string> launchArguments() { return engineChrome().launchArguments(); }
inline ChromeQueue& browserQueue() { return engineChrome().queue(); }
inline bool holding() { return engineChrome().holding(); }
inline void forgetChromeState() { engineChrome().forget(); }

inline boost::asio::awaitable<bool> portOpen() { co_return co_await engineChrome().portOpen(); }
inline boost::asio::awaitable<devtools::BrowserPtr> connect() { co_return co_await engineChrome().connect(); }
inline boost::asio::awaitable<void> disconnect() { co_await engineChrome().disconnect(); }
inline boost::asio::awaitable<std::vector<devtools::PagePtr>> openPages() {
    co_return co_await engineChrome().openPages();
}
inline boost::asio::awaitable<void> quit(StopPlan plan = {}) { co_await engineChrome().quit(std::move(plan)); }
inline boost::asio::awaitable<void> restart(StopPlan plan = {}) { co_await engineChrome().restart(std::move(plan)); }
inline boost::asio::awaitable<ChromeState> state() { co_return co_await engineChrome().state(); }
inline boost::asio::awaitable<Json> withPage(PageWork work, BrowserTurn turn = {}) {
    co_return co_await engineChrome().withPage(std::move(work), std::move(turn));
}
inline boost::asio::awaitable<Json> withTab(std::string name, PageWork work, BrowserTurn turn = {},
                                            std::function<bool(const std::string& address)> adopt = nullptr) {
    co_return co_await engineChrome().withTab(std::move(name), std::move(work), std::move(turn), std::move(adopt));
}
inline boost::asio::awaitable<void> releaseTab(std::string name, BrowserTurn turn = {}) {
    co_await engineChrome().releaseTab(std::move(name), std::move(turn));
}
inline boost::asio::awaitable<Json> lend(LentWork work, BrowserTurn turn = {}) {
    co_return co_await engineChrome().lend(std::move(work), std::move(turn));
}

}  // namespace velka::browser
