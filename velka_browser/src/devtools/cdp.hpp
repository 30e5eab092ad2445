#pragma once
// Our own client of the Chrome DevTools Protocol: one WebSocket to the browser, found through
// its HTTP debugging address ("/json/version"), with every page spoken to through a
// flattened session on that same socket. Every command has a time limit; a closed socket is
// noticed at once and fails every command still waiting.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::devtools {

using namespace std::chrono_literals;

// How long a command may wait for its answer unless its caller says otherwise.
inline constexpr std::chrono::milliseconds kCommandLimit = 30s;
// A command's time limit; none: the standard limit of the connection it goes over.
using Limit = std::optional<std::chrono::milliseconds>;
// The standard limit a value of "VELKA_CDP_LIMIT_MS" gives (whole positive milliseconds),
// kCommandLimit when it is absent or not one: a test on a machine many times slower than
// usual gives Chrome longer through it.
std::chrono::milliseconds commandLimitFrom(const std::optional<std::string>& value);
// The largest message read from Chrome: a 25 MiB file read in a page and sent back in Base64
// is about 35 MB before its JSON envelope.
inline constexpr std::size_t kMessageLimit = std::size_t{64} << 20;

// A command Chrome refused or did not answer in time, or a lost connection; one sentence.
class DevToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Page;
using PagePtr = std::shared_ptr<Page>;

class Browser : public std::enable_shared_from_this<Browser> {
public:
    using Listener = std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;

    // Reads the browser's WebSocket address from `httpAddress` + "/json/version" and opens it,
    // within `limit`, which also stays the connection's standard limit of a command.
    static boost::asio::awaitable<std::shared_ptr<Browser>> connect(std::string httpAddress,
                                                                    std::chrono::milliseconds limit = kCommandLimit);

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    ~Browser();

    bool connected() const;
    const std::string& webSocketUrl() const;
    // The limit of a command whose caller names none.
    std::chrono::milliseconds commandLimit() const;

    // Called once when the socket closes, whatever closed it (a disconnect included).
    std::uint64_t onClose(std::function<void()> call);
    void forgetOnClose(std::uint64_t id);
    // Every event Chrome sends, with the session it came on (empty for the browser's own).
    std::uint64_t listen(Listener listener);
    void unlisten(std::uint64_t id);

    // A browser-level command; its result, or DevToolsError.
    boost::asio::awaitable<Json> send(std::string method, Json params = Json::object(),
                                      Limit limit = std::nullopt);
    // A command on one page's session.
    boost::asio::awaitable<Json> sendOn(std::string sessionId, std::string method, Json params = Json::object(),
                                        Limit limit = std::nullopt);

    // The open pages of every browser context, in Chrome's order.
    boost::asio::awaitable<std::vector<PagePtr>> pages();
    boost::asio::awaitable<PagePtr> newPage(std::string url = "about:blank");

    // Closes the socket; Chrome goes on running.
    boost::asio::awaitable<void> disconnect();

    // Private: made by `connect`.
    struct Impl;
    struct Token {};
    Browser(Token, std::unique_ptr<Impl> impl);

private:
    friend class Page;
    bool targetGone(const std::string& targetId) const;
    void markGone(const std::string& targetId);
    PagePtr pageFor(const std::string& targetId);

    std::unique_ptr<Impl> _impl;
};

using BrowserPtr = std::shared_ptr<Browser>;

// One page (tab) of the browser.
class Page : public std::enable_shared_from_this<Page> {
public:
    const std::string& targetId() const { return _targetId; }
    const BrowserPtr& browser() const { return _browser; }
    // The person closed it, it crashed, or the connection is gone.
    bool closed() const;

    // A command on the page's own session, attached at first use.
    boost::asio::awaitable<Json> send(std::string method, Json params = Json::object(),
                                      Limit limit = std::nullopt);
    // The main frame's address; empty when it has none.
    boost::asio::awaitable<std::string> url();
    // Opens `url` and waits until it has loaded, all within `limit`.
    boost::asio::awaitable<void> navigate(std::string url, std::chrono::milliseconds limit);
    boost::asio::awaitable<void> close();
    // The value of a script expression (a promise is awaited); the script's own failure is a
    // DevToolsError naming it.
    boost::asio::awaitable<Json> evaluate(std::string expression, Limit limit = std::nullopt);
    // The value of `function` called with `arguments` (a JSON list).
    boost::asio::awaitable<Json> call(std::string function, Json arguments = Json::array(),
                                      Limit limit = std::nullopt);

    // The page's flattened session, attached at first use: the events of the page come with it.
    boost::asio::awaitable<std::string> session();

    // Private: made by the browser.
    Page(BrowserPtr browser, std::string targetId) : _browser(std::move(browser)), _targetId(std::move(targetId)) {}

private:

    BrowserPtr _browser;
    std::string _targetId;
    std::string _sessionId;
};

}  // namespace velka::devtools
