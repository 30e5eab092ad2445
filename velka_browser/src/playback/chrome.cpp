/*
 * Starts, reaches and stops the Chrome behind one debugging port and hands its pages to queued
 * work. withPage, withTab and releaseTab each queue a turn that runs pageRun, tabRun or
 * releaseRun, and lend goes through withPage. Those turns list pages through openPages, whose
 * connect starts Chrome when the port does not answer. The connection in _current and the named
 * tabs in _held belong together and are dropped together. With an attached address the Chrome is
 * somebody else's: launch refuses and quit merely disconnects.
 */
#include "playback/chrome.hpp"

#include "base/log.hpp"
#include "platform/engine_state.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "net/as_tuple.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "platform/processes.hpp"
#include "platform/user_folders.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using devtools::BrowserPtr;
using devtools::PagePtr;

namespace {


// Awaited values are put in a local before they are tested: g++ 12 miscompiles an await
// inside a condition, an operand of "&&" or a range-for's list.

// A Chrome that is there accepts at once, and a port nobody holds is refused at once; the
// limit only bounds a host that drops the knock. It is generous because a false "not
// answering" makes the engine quit the Chrome that holds the profile, and a busy machine can
// keep a knock waiting for seconds.
constexpr auto kProbeLimit = 5s;
// The step of both waits, for the port to open in launch and for Chrome to be gone in waitStopped.
constexpr auto kProbeEvery = 300ms;
constexpr auto kLaunchLimit = 30s;
// Given to the window after each change of state, so that the next measurement in fillScreen sees
// the new size.
constexpr auto kSettle = 700ms;
constexpr auto kBlankLimit = 5s;
// Spent per try, and lentRun makes up to two, so a lent page can wait about a minute before its
// work starts.
constexpr auto kListedLimit = 30s;
// Chrome answers "Browser.close" at once when it means to close; one that does not is left
// to the polite wait and the signals.
constexpr auto kCloseLimit = 3s;

const char* const kAttachedFailure = "VELKA_CDP_URL names a Chrome somebody else runs, and it is not answering.";
const char* const kMissingFailure = "Google Chrome is not installed, or is somewhere unexpected.";
const char* const kPortFailure = "Chrome did not open its debugging port within 30 seconds.";
const char* const kStillRunning = "Chrome is still running. Close it by hand and try again.";

// A variable set to the empty text counts as not set.
std::optional<std::string> nonEmptyEnv(std::string_view name) {
    auto value = platform::env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Without a home folder the current folder stands in; the error code overload keeps a failed
// lookup from throwing.
std::string home() {
    if (auto value = platform::homeFolder()) return *value;
    std::error_code ignored;
    return fs::current_path(ignored).string();
}

// The per-user folder of application data: "LOCALAPPDATA" where a host sets it, else the
// data folder this system's own files use on POSIX.
std::string localAppData() {
    if (auto value = nonEmptyEnv("LOCALAPPDATA")) return *value;
    if (auto value = platform::userDataFolder()) return *value;
    return (fs::path(home()) / ".local" / "share").string();
}

bool isAttached() { return attachedUrl().has_value(); }

// The profile's processes: this account's whose command line holds exactly our profile
// argument, so a Chrome of another profile (the person's own, or one whose folder merely
// begins with ours) is never touched.
std::vector<int> profilePids() { return platform::processesWithArgument("--user-data-dir=" + profileDirectory()); }

// Goes by the process list alone, so a Chrome that hangs without answering on its port still
// counts as alive.
bool alive() { return !profilePids().empty(); }

// A failed or slow navigation is swallowed: callers go on to close the page or quit Chrome whether
// or not it turned blank.
asio::awaitable<void> blank(PagePtr page) {
    try {
        co_await page->navigate("about:blank", kBlankLimit);
    } catch (const std::exception&) {
    }
}

asio::awaitable<std::string> addressOf(PagePtr page) { co_return co_await page->url(); }

// Whether Chrome's list of pages shows the page at `address` within kListedLimit: at once
// as a rule, seconds later on a busy machine.
asio::awaitable<bool> listedAt(PagePtr page, std::string address) {
    const auto deadline = std::chrono::steady_clock::now() + kListedLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string shown;
        try {
            // A failed read is retried after the pause unless the page has closed, since a closed
            // page can no longer be listed.
            shown = co_await page->url();
        } catch (const std::exception&) {
            if (page->closed()) co_return false;
        }
        if (shown == address) co_return true;
        co_await _pause(50ms);
    }
    co_return false;
}

// On a screen with 1920 by 1080 available, a window under 1824 wide or under 972 high is small. An
// answer that is not a boolean counts as large enough, which leaves the window alone.
asio::awaitable<bool> windowSmall(PagePtr page) {
    const Json small = co_await page->evaluate(
        "window.outerWidth < screen.availWidth * 0.95 || window.outerHeight < screen.availHeight * 0.9");
    co_return small.is_boolean() && small.get<bool>();
}

asio::awaitable<void> setWindowState(PagePtr page, std::int64_t windowId, std::string windowState) {
    // (Built apart: g++ 12 cannot keep a braced list inside an await.)
    const Json params{{"windowId", windowId}, {"bounds", {{"windowState", windowState}}}};
    co_await page->send("Browser.setWindowBounds", params);
    co_await _pause(kSettle);
}

}  // namespace

// The shared pointer to this object is what the close handler set in connect watches weakly: once
// the object is gone, the handler finds nothing and returns.
ControlledChrome::ControlledChrome() : _alive(std::make_shared<ControlledChrome*>(this)) {}

ControlledChrome::~ControlledChrome() {
    // The named tabs before the connection they belong to, as before.
    _held.clear();
    _current.reset();
}

ControlledChrome& ControlledChrome::ofThisEngine() { return EngineState::current().slot<ControlledChrome>(); }

// The standard limit of the connection's commands, read from the environment once.
std::chrono::milliseconds ControlledChrome::commandLimit() {
    // Kept until forget clears it, so a changed variable has no effect before then.
    if (!_commandLimit) _commandLimit = devtools::commandLimitFrom(platform::env("VELKA_CDP_LIMIT_MS"));
    return *_commandLimit;
}

// All three signs must agree: no process with our profile argument, nothing accepting on the port,
// and no live holder of the profile lock. Whatever accepts on that port, Chrome or not, keeps this
// false.
asio::awaitable<bool> ControlledChrome::stopped() {
    if (alive()) co_return false;
    const bool answering = co_await portOpen();
    if (answering) co_return false;
    co_return !profileLocked();
}

// Tests `stopped` every 300 ms for at most `limit`; true once it holds.
asio::awaitable<bool> ControlledChrome::waitStopped(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool done = co_await stopped();
        if (done) co_return true;
        // Gives up when the next test would fall past the deadline. With a limit of 1000 ms and
        // quick tests, it looks at about 0, 300, 600 and 900 ms; even a limit of zero gets one
        // test.
        if (std::chrono::steady_clock::now() + kProbeEvery > deadline) co_return false;
        co_await _pause(kProbeEvery);
    }
}

// Held pages belong to the connection, so keeping them after dropping it would hand tabRun pages
// of a browser that was left.
void ControlledChrome::forgetCurrent() {
    _current.reset();
    _held.clear();
}

asio::awaitable<void> ControlledChrome::launch() {
    if (isAttached()) throw ChromeError(kAttachedFailure);
    const auto binary = chromeBinary();
    if (!binary) throw ChromeError(kMissingFailure);
    try {
        // Chrome is started detached and its process is not followed; the port opening below is
        // the one sign that the start worked.
        platform::startDetached(*binary, launchArguments(), platform::environment());
    } catch (const platform::DetachedStartError& failure) {
        throw ChromeError(std::string(failure.what()) + ".");
    }
    const auto deadline = std::chrono::steady_clock::now() + kLaunchLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool answering = co_await portOpen();
        if (answering) co_return;
        co_await _pause(kProbeEvery);
    }
    throw ChromeError(kPortFailure);
}

// Whether every page but `page` shows "about:blank" (true when there are none).
asio::awaitable<bool> ControlledChrome::othersBlank(PagePtr page) {
    const auto pages = co_await openPages();
    for (const auto& other : pages) {
        // Matched by target id and not by pointer, so another object standing for the same tab is
        // skipped as well.
        if (other->targetId() == page->targetId()) continue;
        const std::string address = co_await addressOf(other);
        if (address != "about:blank") co_return false;
    }
    co_return true;
}

// After a page's work: blanked, then Chrome quit when nothing else shows anything, else the
// page closed when `closeIt`. Every failure here is ignored. A browser that went away
// during the work has nothing left to tidy and is not started again for it.
asio::awaitable<void> ControlledChrome::tidy(PagePtr page, bool closeIt) {
    try {
        // Has to come before othersBlank, because that lists pages through connect, which would
        // launch a Chrome that is gone.
        if (!page->browser()->connected()) co_return;
        co_await blank(page);
        const bool nothingElse = co_await othersBlank(page);
        if (nothingElse) {
            co_await quit();
        } else if (closeIt) {
            co_await page->close();
        }
    } catch (const std::exception&) {
    }
}

// The page found may already be closed; tabRun and releaseRun test for that themselves.
PagePtr ControlledChrome::heldPage(const std::string& name) {
    for (auto& [tab, page] : _held) {
        if (tab == name) return page;
    }
    return nullptr;
}

bool ControlledChrome::heldElsewhere(const PagePtr& page, const std::string& name) {
    for (auto& [tab, held] : _held) {
        if (tab != name && held->targetId() == page->targetId()) return true;
    }
    return false;
}

// Replaces the page of a known name in place, so a name occurs once in the table; heldPage and
// releaseRun stop at the first match and rely on that.
void ControlledChrome::hold(const std::string& name, PagePtr page) {
    for (auto& [tab, held] : _held) {
        if (tab == name) {
            held = std::move(page);
            return;
        }
    }
    _held.emplace_back(name, std::move(page));
}

// The flag `pageRun` tells the queue which kind of turn this is: true from withPage, false for
// named tabs and their release.
asio::awaitable<Json> ControlledChrome::enqueue(BrowserTurn turn, bool pageRun,
                                               std::function<asio::awaitable<Json>(LeasePtr)> work) {
    // (Built apart: g++ 12 cannot keep a braced temporary inside an await.)
    LeaseOptions options{turn.priority, turn.label, pageRun};
    co_return co_await _queue.run(std::move(options), std::move(work));
}

// Chrome is launched with a single "about:blank", so this finds the page a fresh start leaves
// unused and spares opening a second one.
asio::awaitable<bool> ControlledChrome::isLoneBlank(const std::vector<PagePtr>& pages) {
    if (pages.size() != 1) co_return false;
    const std::string address = co_await addressOf(pages.front());
    co_return address == "about:blank";
}

asio::awaitable<Json> ControlledChrome::pageRun(PageWork work, LeasePtr lease) {
    const auto pages = co_await openPages();
    PagePtr page;
    bool opened = false;
    const bool loneBlank = co_await isLoneBlank(pages);
    if (loneBlank) {
        page = pages.front();
    } else {
        page = co_await (co_await connect())->newPage();
        opened = true;
    }
    co_await fillScreen(page);
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await work(page, lease);
    } catch (...) {
        // Kept and rethrown after tidy, since a coroutine cannot await inside a catch handler and
        // the page must be tidied after failed work too.
        failure = std::current_exception();
    }
    // A page opened here is closed if others still show something; a reused blank page is left
    // open, blanked.
    co_await tidy(page, opened);
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

// Unlike pageRun, nothing is tidied after the work: the tab stays open under its name, and the
// next turn with that name gets the same page until it closes or releaseTab gives it up.
asio::awaitable<Json> ControlledChrome::tabRun(std::string name, PageWork work,
                                              std::function<bool(const std::string&)> adopt, LeasePtr lease) {
    PagePtr page = heldPage(name);
    if (!page || page->closed()) {
        page = nullptr;
        const auto pages = co_await openPages();
        std::vector<PagePtr> candidates;
        if (adopt) {
            for (const auto& open : pages) {
                // A tab held under another name is not offered to `adopt`, so two names cannot end
                // up sharing one page.
                if (heldElsewhere(open, name)) continue;
                const std::string address = co_await addressOf(open);
                if (adopt(address)) candidates.push_back(open);
            }
        }
        // The first match is adopted and the rest are closed: of three matching tabs, the second
        // and third go. A failed close is ignored.
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            try {
                co_await candidates[i]->close();
            } catch (const std::exception&) {
            }
        }
        bool loneBlank = false;
        if (candidates.empty()) loneBlank = co_await isLoneBlank(pages);
        if (!candidates.empty()) {
            page = candidates.front();
        } else if (loneBlank && !heldElsewhere(pages.front(), name)) {
            // A lone blank page held under another name stays that tab's own.
            page = pages.front();
        } else {
            page = co_await (co_await connect())->newPage();
        }
        // Recorded before the work runs, so the tab remains held even when the work throws.
        hold(name, page);
    }
    co_await fillScreen(page);
    co_return co_await work(page, lease);
}

asio::awaitable<Json> ControlledChrome::releaseRun(std::string name, LeasePtr) {
    auto& held = _held;
    PagePtr page;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->first == name) {
            page = it->second;
            // The page is copied out first because erasing destroys the entry, and the loop must
            // end here because the iterator is no longer valid. The name is free before the first
            // await, whatever becomes of the page.
            held.erase(it);
            break;
        }
    }
    if (!page || page->closed()) co_return Json();
    try {
        co_await blank(page);
        const bool nothingElse = co_await othersBlank(page);
        if (nothingElse) {
            co_await quit();
        } else {
            co_await page->close();
        }
    } catch (const std::exception&) {
    }
    co_return Json();
}

asio::awaitable<Json> ControlledChrome::lentRun(LentWork work, PagePtr page, LeasePtr lease) {
    // The script we lend to finds its page by the marker in Chrome's list of pages. A jump
    // within about:blank can finish before that list shows it, and a tab that never committed
    // its first document may not show it at all, so the second try opens a real blank first.
    const std::string marker = kLentPage;
    const std::string blank = "about:blank";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt > 0) co_await page->navigate(blank, kBlankLimit);
            co_await page->navigate(marker, kBlankLimit);
        } catch (const std::exception&) {
        }
        const bool listed = co_await listedAt(page, marker);
        // Neither outcome stops the loan: after the last try the work runs even if the marker was
        // not seen in the list.
        if (listed || page->closed()) break;
    }
    co_return co_await work(cdpUrl(), lease);
}

// A missing binary is written as null, while "attached" is left out altogether when no address is
// set.
Json ChromeState::toJson() const {
    Json out{{"missing", missing}, {"ready", ready}, {"fresh", fresh}, {"binary", binary ? Json(*binary) : Json()},
             {"profile", profile}};
    if (attached) out["attached"] = *attached;
    return out;
}

// Text that is no whole number, or one outside 1 to 65535 such as "0" or "70000", gives the
// default port instead of an error.
int chromePortFrom(const std::optional<std::string>& value) {
    if (!value) return kDefaultChromePort;
    const auto port = wholeFromText(*value);
    if (!port || *port < 1 || *port > 65535) return kDefaultChromePort;
    return static_cast<int>(*port);
}

// Read from the environment on first use and then kept until forget. The static mutex is shared by
// all objects of this class.
int ControlledChrome::port() {
    static std::mutex guard;
    std::lock_guard lock(guard);
    if (!_port) _port = chromePortFrom(platform::env("VELKA_CHROME_PORT"));
    return *_port;
}

// Read afresh at each call, and a value of nothing but blanks counts as not set.
std::optional<std::string> attachedUrl() {
    auto value = platform::env("VELKA_CDP_URL");
    if (!value) return std::nullopt;
    std::string trimmed = trimJs(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string ControlledChrome::cdpUrl() {
    if (auto attached = attachedUrl()) return *attached;
    return "http://127.0.0.1:" + std::to_string(port());
}

Endpoint ControlledChrome::endpoint() {
    if (auto attached = attachedUrl()) {
        // An attached address that cannot be parsed or names no host falls through to the local
        // port below.
        if (auto uri = parseUri(*attached); uri && !uri->host.empty())
            return Endpoint{uri->host, uri->port.value_or(kDefaultAttachedPort)};
    }
    return Endpoint{"127.0.0.1", port()};
}

asio::awaitable<bool> ControlledChrome::portOpen() {
    const Endpoint target = endpoint();
    auto executor = co_await asio::this_coro::executor;
    // One timer covers the name lookup and all connection tries, so the limit bounds the whole
    // probe. Losing a race cancels the wait but leaves the expiry as it was, and the next wait
    // runs to the same deadline.
    asio::steady_timer timer(executor, kProbeLimit);
    tcp::socket socket(executor);
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code numeric;
    const auto address = asio::ip::make_address(target.host, numeric);
    if (!numeric) {
        // A literal address needs no resolver thread, which a busy machine may start late.
        endpoints.emplace_back(address, static_cast<unsigned short>(target.port));
    } else {
        tcp::resolver resolver(executor);
        auto resolved = co_await (resolver.async_resolve(target.host, std::to_string(target.port), kTuple) ||
                                  timer.async_wait(kTuple));
        // Index 0 is the lookup and index 1 the timer, so anything else than 0 means the time ran
        // out.
        if (resolved.index() != 0) co_return false;
        auto [resolveError, found] = std::get<0>(std::move(resolved));
        if (resolveError) co_return false;
        for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    for (const auto& endpoint : endpoints) {
        auto connected = co_await (socket.async_connect(endpoint, kTuple) || timer.async_wait(kTuple));
        if (connected.index() != 0) co_return false;
        // A refusal comes back as an error code and not as an exception, so the loop can go on to
        // the next address.
        if (!std::get<0>(std::get<0>(connected))) {
            boost::system::error_code ignored;
            socket.close(ignored);
            co_return true;
        }
        boost::system::error_code ignored;
        // Closed so that the same socket can be opened again for the next address.
        socket.close(ignored);
    }
    co_return false;
}

// launchArguments passes this text to Chrome and profilePids searches for it exactly, so both must
// get the same spelling or a running Chrome is not found.
std::string profileDirectory() {
    if (auto value = nonEmptyEnv("VELKA_CHROME_PROFILE")) return *value;
    return (fs::path(localAppData()) / "velka" / "Chrome").string();
}

// A variable that does not name a regular file is passed over and the search of known program
// names goes on, "chromium" before "google-chrome".
std::optional<std::string> chromeBinary() {
    if (auto value = nonEmptyEnv("VELKA_CHROME_BINARY")) {
        std::error_code ec;
        if (fs::is_regular_file(*value, ec)) return value;
    }
    const auto environment = platform::environment();
    for (const char* candidate : {"chromium", "google-chrome"}) {
        if (auto found = platform::findProgram(candidate, environment)) return found;
    }
    return std::nullopt;
}

// Unset, empty, "0" and "false" in any letter case mean a visible window; any other value means
// headless.
bool headless() {
    auto value = platform::env("VELKA_CHROME_HEADLESS");
    if (!value || value->empty()) return false;
    const std::string lower = lowerUnicode(*value);
    return lower != "0" && lower != "false";
}

std::vector<std::string> ControlledChrome::launchArguments() {
    std::vector<std::string> out{
        "--remote-debugging-port=" + std::to_string(port()),
        "--user-data-dir=" + profileDirectory(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-session-crashed-bubble",
        "--start-maximized",
    };
    if (headless()) out.push_back("--headless=new");
    // Gives Chrome the one blank page that isLoneBlank looks for.
    out.push_back("about:blank");
    return out;
}

asio::awaitable<BrowserPtr> ControlledChrome::connect() {
    if (_current && _current->connected()) co_return _current;
    const bool answering = co_await portOpen();
    if (!answering) {
        // A Chrome that holds the profile but does not answer would refuse a second one.
        if (profileLocked()) co_await quit();
        co_await launch();
    }
    auto browser = co_await devtools::Browser::connect(cdpUrl(), commandLimit());
    _current = browser;
    // A plain pointer used for comparison alone. Capturing the shared one would have the browser's
    // own handler keep the browser alive.
    devtools::Browser* raw = browser.get();
    // The browser may close after this table is gone (a page still holds it).
    browser->onClose([alive = std::weak_ptr<ControlledChrome*>(_alive), raw] {
        const auto self = alive.lock();
        if (!self) return;
        ControlledChrome& chrome = **self;
        // Compared first, so that a late close of an earlier connection leaves a newer one in
        // place.
        if (chrome._current.get() == raw) chrome._current.reset();
        chrome._held.clear();
    });
    co_return browser;
}

asio::awaitable<void> ControlledChrome::disconnect() {
    // Moved out before the await, so that work running meanwhile finds no connection here, while
    // the local pointer keeps the browser alive until it has disconnected.
    BrowserPtr was = std::move(_current);
    forgetCurrent();
    if (!was) co_return;
    try {
        co_await was->disconnect();
    } catch (const std::exception&) {
    }
}

// Connects first, so merely listing the pages can start Chrome.
asio::awaitable<std::vector<PagePtr>> ControlledChrome::openPages() {
    auto browser = co_await connect();
    std::vector<PagePtr> out;
    const auto pages = co_await browser->pages();
    for (const auto& page : pages) {
        if (!page->closed()) out.push_back(page);
    }
    co_return out;
}

// Goes from asking Chrome to close, to gentle signals, to forced ones, and returns as soon as
// `stopped` holds; if it still does not hold after the forced step, this throws. `onStep` hears of
// a step just before it is taken, and the polite one is skipped when the port does not answer.
asio::awaitable<void> ControlledChrome::quit(StopPlan plan) {
    const auto tried = [&plan](StopStep step) {
        if (plan.onStep) plan.onStep(step);
    };
    if (isAttached()) {
        co_await disconnect();
        co_return;
    }
    const bool answering = co_await portOpen();
    if (answering) {
        BrowserPtr browser = _current;
        try {
            // A connection made here is not stored in _current: it serves to send the close
            // command and is then dropped.
            if (!browser || !browser->connected()) browser = co_await devtools::Browser::connect(cdpUrl(), commandLimit());
        } catch (const std::exception&) {
            browser = nullptr;
        }
        forgetCurrent();
        tried(StopStep::polite);
        if (browser) {
            try {
                co_await browser->send("Browser.close", Json::object(), kCloseLimit);
            } catch (const std::exception&) {
            }
            try {
                co_await browser->disconnect();
            } catch (const std::exception&) {
            }
        }
        const bool closed = co_await waitStopped(plan.polite);
        if (closed) co_return;
    }
    // Also the way out when nothing was running at all: no step is reported and no signal is sent.
    const bool done = co_await stopped();
    if (done) co_return;
    tried(StopStep::gentle);
    // The processes are looked up anew for each round of signals, so one that has ended since is
    // not signalled.
    for (int pid : profilePids()) platform::signalProcessTree(pid, platform::StopSignal::Gentle);
    const bool ended = co_await waitStopped(plan.gentle);
    if (ended) co_return;
    tried(StopStep::forced);
    for (int pid : profilePids()) platform::signalProcessTree(pid, platform::StopSignal::Forced);
    const bool killed = co_await waitStopped(plan.forced);
    if (killed) co_return;
    throw ChromeError(kStillRunning);
}

asio::awaitable<void> ControlledChrome::restart(StopPlan plan) {
    std::exception_ptr failure;
    try {
        co_await quit(std::move(plan));
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed quit matters here only while the lock is held, because a new Chrome could not take
    // the profile then; otherwise the launch goes ahead.
    if (failure && profileLocked()) std::rethrow_exception(failure);
    co_await launch();
}

// With an attached address our own profile plays no part, so its lock is not looked at.
bool profileLocked() {
    if (isAttached()) return false;
    return lockHeld(profileDirectory(), "SingletonLock");
}

// The lock is a symbolic link whose target reads as host, dash, process id. It counts as held when
// the host is this machine and the process lives; a link left by a dead process or made on another
// host does not count.
bool lockHeld(const std::string& folder, const std::string& file) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fs::path(folder) / file, ec).string();
    if (ec) return false;
    // Split at the last dash because host names may hold dashes: "desk-box-4242" gives the host
    // "desk-box" and the process 4242.
    const auto dash = target.rfind('-');
    if (dash == std::string::npos || dash == 0) return false;
    if (target.substr(0, dash) != platform::hostName()) return false;
    const auto pid = wholeFromText(target.substr(dash + 1));
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<int>::max()) return false;
    return processAlive(static_cast<int>(*pid));
}

bool processAlive(int pid) { return platform::isProcessAlive(pid); }

// Looks without touching: it probes the port but neither connects to Chrome nor starts it.
asio::awaitable<ChromeState> ControlledChrome::state() {
    ChromeState out;
    out.binary = chromeBinary();
    out.profile = profileDirectory();
    out.attached = attachedUrl();
    out.missing = !out.binary && !out.attached;
    out.ready = co_await portOpen();
    std::error_code ec;
    // A profile without its "Local State" file counts as fresh; so does one where the check itself
    // fails.
    out.fresh = !fs::exists(fs::path(out.profile) / "Local State", ec);
    co_return out;
}

// A window that cannot be enlarged is no reason to fail the page's work, so failures end in a
// warning. A window already large enough is left as it is.
asio::awaitable<void> fillScreen(PagePtr page) {
    if (headless()) co_return;
    try {
        const bool small = co_await windowSmall(page);
        if (!small) co_return;
        const Json window = co_await page->send("Browser.getWindowForTarget");
        const auto windowId = jsonInteger(valueAt(window, "windowId"));
        if (!windowId) throw ChromeError("Chrome named no window for the page");
        try {
            co_await setWindowState(page, *windowId, "normal");
        } catch (const std::exception&) {
        }
        co_await setWindowState(page, *windowId, "maximized");
        const bool stillSmall = co_await windowSmall(page);
        // Full screen is the last resort, tried when maximizing still left the window small.
        if (stillSmall) co_await setWindowState(page, *windowId, "fullscreen");
    } catch (const std::exception& failure) {
        warn(std::string("[chrome] could not make the window fill the screen: ") + failure.what());
    }
}

// Suspends the awaiting coroutine and not the thread, so other work on the executor goes on
// meanwhile.
asio::awaitable<void> _pause(std::chrono::milliseconds ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, ms);
    co_await timer.async_wait(asio::use_awaitable);
}

// The bound call keeps a bare `this`, so the object must outlive the turns waiting in its queue;
// the same holds for the named tabs below.
asio::awaitable<Json> ControlledChrome::withPage(PageWork work, BrowserTurn turn) {
    co_return co_await enqueue(std::move(turn), true,
                               std::bind_front(&ControlledChrome::pageRun, this, std::move(work)));
}

asio::awaitable<Json> ControlledChrome::withTab(std::string name, PageWork work, BrowserTurn turn,
                              std::function<bool(const std::string&)> adopt) {
    // A turn without a label of its own is shown under the tab's name.
    BrowserTurn named{turn.priority, turn.label ? turn.label : std::optional<std::string>(name)};
    auto run = std::bind_front(&ControlledChrome::tabRun, this, name, std::move(work), std::move(adopt));
    co_return co_await enqueue(std::move(named), false, std::move(run));
}

asio::awaitable<void> ControlledChrome::releaseTab(std::string name, BrowserTurn turn) {
    BrowserTurn named{turn.priority, turn.label ? turn.label : std::optional<std::string>(name)};
    // Goes through the queue like other turns, so a release waits its turn behind the work instead
    // of closing the tab on its own.
    co_await enqueue(std::move(named), false, std::bind_front(&ControlledChrome::releaseRun, this, name));
}

// Being a page run, the loan ends in tidy: the lent page is blanked, and Chrome quits if no other
// page shows anything.
asio::awaitable<Json> ControlledChrome::lend(LentWork work, BrowserTurn turn) {
    co_return co_await withPage(std::bind_front(&ControlledChrome::lentRun, this, std::move(work)), std::move(turn));
}

// Drops closed pages from the table before answering, so asking also changes what is held.
bool ControlledChrome::holding() {
    auto& held = _held;
    std::erase_if(held, [](const auto& entry) { return entry.second->closed(); });
    return !held.empty();
}

// Clears what was remembered without stopping Chrome; the port and command limit are read from the
// environment again at their next use.
void ControlledChrome::forget() {
    _current.reset();
    _held.clear();
    _port.reset();
    _commandLimit.reset();
}

}  // namespace velka::browser
