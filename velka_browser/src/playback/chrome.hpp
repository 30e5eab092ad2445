#pragma once
// The controlled Chrome: where it is reached, which profile and executable it uses, how it is
// started, the one connection to it, how it is stopped (politely, then by force) and
// restarted, what the application is told about it, and the pages handed out under a lease
// of the browser queue (page runs, named tabs, the browser lent to a script).
//
// With "VELKA_CDP_URL" set the browser is somebody else's: nothing here starts, stops or
// kills it, only connects to it and disconnects.

#include "base/json.hpp"
#include "devtools/cdp.hpp"
#include "playback/queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velka::browser {

inline constexpr int kDefaultChromePort = 9227;
inline constexpr int kDefaultAttachedPort = 9222;
// The address a lent page shows while a script drives the browser on its own.
inline constexpr const char* kLentPage = "about:blank#velka-lent";

// The controlled Chrome cannot be started or stopped; one sentence for the person.
class ChromeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the application is told about the controlled Chrome.
struct ChromeState {
    bool missing = false;  // no executable, and not attached
    bool ready = false;    // the debugging port answers now
    bool fresh = false;    // the profile has no "Local State" yet
    std::optional<std::string> binary;
    std::string profile;
    std::optional<std::string> attached;

    Json toJson() const;
    bool operator==(const ChromeState&) const = default;
};

// A caller's turn on the browser: none for the priority means 100; none for the label lets
// the page operation name it.
struct BrowserTurn {
    std::optional<int> priority;
    std::optional<std::string> label;
};

struct Endpoint {
    std::string host;
    int port = 0;
    bool operator==(const Endpoint&) const = default;
};

// The port a value of "VELKA_CHROME_PORT" gives.
int chromePortFrom(const std::optional<std::string>& value);
// "VELKA_CDP_URL", trimmed; none when absent or blank.
std::optional<std::string> attachedUrl();
std::string profileDirectory();
std::optional<std::string> chromeBinary();
bool headless();

// The ways of stopping Chrome, tried in this order until it has ended.
enum class StopStep {
    polite,  // "Browser.close", when the debugging port answers
    gentle,  // SIGTERM to the profile's processes
    forced,  // SIGKILL to them
};

// How long each way of stopping waits for Chrome to end, and who hears which ways were tried.
struct StopPlan {
    std::chrono::milliseconds polite{8000};
    std::chrono::milliseconds gentle{10000};
    std::chrono::milliseconds forced{5000};
    std::function<void(StopStep)> onStep;
};


// A Chrome holds the profile folder (never while attached).
bool profileLocked();
// The Chrome lock `file` in `folder` names a live process of this machine.
bool lockHeld(const std::string& folder, const std::string& file = "SingletonLock");
bool processAlive(int pid);

// Makes the page's window fill the screen where it can; never fails.
boost::asio::awaitable<void> fillScreen(devtools::PagePtr page);
boost::asio::awaitable<void> _pause(std::chrono::milliseconds ms);


using PageWork = std::function<boost::asio::awaitable<Json>(devtools::PagePtr, LeasePtr)>;
using LentWork = std::function<boost::asio::awaitable<Json>(std::string address, LeasePtr)>;

// The engine's controlled Chrome: its connection and the named tabs, which end together, the
// port and command limit read from the environment once, and the queue of those waiting for
// it. One an engine, kept across its starts; the host's wiring hands it to the browser's parts.
class ControlledChrome {
public:
    ControlledChrome();
    ~ControlledChrome();
    ControlledChrome(const ControlledChrome&) = delete;
    ControlledChrome& operator=(const ControlledChrome&) = delete;

    // The calling thread's engine's, looked up: the host's wiring hands it on from here, since
    // the engine that keeps it across starts knows nothing of the browser.
    static ControlledChrome& ofThisEngine();

    // "VELKA_CHROME_PORT" read once; 9227 when absent or not a port.
    int port();
    // The address the DevTools client connects to.
    std::string cdpUrl();
    // The host and port probed.
    Endpoint endpoint();
    // The debugging endpoint accepts a TCP connection within 700 ms.
    boost::asio::awaitable<bool> portOpen();
    std::vector<std::string> launchArguments();

    // The connection to the browser, started when its port is closed; a live one is reused.
    boost::asio::awaitable<devtools::BrowserPtr> connect();
    // Drops the connection; Chrome goes on running.
    boost::asio::awaitable<void> disconnect();
    // The open pages of the browser (started when needed).
    boost::asio::awaitable<std::vector<devtools::PagePtr>> openPages();
    // Stops Chrome: a polite close, then SIGTERM, then SIGKILL to the profile's processes,
    // each waiting as long as the plan says.
    boost::asio::awaitable<void> quit(StopPlan plan = {});
    boost::asio::awaitable<void> restart(StopPlan plan = {});
    boost::asio::awaitable<ChromeState> state();

    // The one lease queue of the browser.
    ChromeQueue& queue() { return _queue; }

    // A page only for the work's length: the lone blank page, or a new one; blanked
    // afterwards, then closed, or the browser quit when nothing else is open.
    boost::asio::awaitable<Json> withPage(PageWork work, BrowserTurn turn = {});
    // A page kept under `name` between pieces of work, reused as the last work left it; a new
    // choice may adopt an open page whose address passes `adopt`.
    boost::asio::awaitable<Json> withTab(std::string name, PageWork work, BrowserTurn turn = {},
                                         std::function<bool(const std::string& address)> adopt = nullptr);
    boost::asio::awaitable<void> releaseTab(std::string name, BrowserTurn turn = {});
    // The browser itself for a script that drives it through the debugging address.
    boost::asio::awaitable<Json> lend(LentWork work, BrowserTurn turn = {});
    // Some named tab is still held (closed ones are forgotten first).
    bool holding();

    // Forgets the connection, the named tabs and the port read from the environment, without
    // awaiting anything: for tests, which each run their own event loop.
    void forget();

private:
    std::chrono::milliseconds commandLimit();
    void forgetCurrent();
    boost::asio::awaitable<bool> stopped();
    boost::asio::awaitable<bool> waitStopped(std::chrono::milliseconds limit);
    boost::asio::awaitable<void> launch();
    boost::asio::awaitable<bool> othersBlank(devtools::PagePtr page);
    boost::asio::awaitable<void> tidy(devtools::PagePtr page, bool closeIt);
    devtools::PagePtr heldPage(const std::string& name);
    bool heldElsewhere(const devtools::PagePtr& page, const std::string& name);
    void hold(const std::string& name, devtools::PagePtr page);
    boost::asio::awaitable<Json> enqueue(BrowserTurn turn, bool pageRun,
                                         std::function<boost::asio::awaitable<Json>(LeasePtr)> work);
    boost::asio::awaitable<bool> isLoneBlank(const std::vector<devtools::PagePtr>& pages);
    boost::asio::awaitable<Json> pageRun(PageWork work, LeasePtr lease);
    boost::asio::awaitable<Json> tabRun(std::string name, PageWork work,
                                        std::function<bool(const std::string&)> adopt, LeasePtr lease);
    boost::asio::awaitable<Json> releaseRun(std::string name, LeasePtr lease);
    boost::asio::awaitable<Json> lentRun(LentWork work, devtools::PagePtr page, LeasePtr lease);

    devtools::BrowserPtr _current;
    std::vector<std::pair<std::string, devtools::PagePtr>> _held;
    std::optional<int> _port;
    std::optional<std::chrono::milliseconds> _commandLimit;
    ChromeQueue _queue;
    // Held weakly by what the browser calls back when it closes, which may come after this
    // table is gone.
    std::shared_ptr<ControlledChrome*> _alive;
};

}  // namespace velka::browser
