#include "engine_chrome.hpp"

#include "base/log.hpp"
#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "test_paths.hpp"

#include <filesystem>

namespace velka::browser {
namespace chrome_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using devtools::BrowserPtr;
using devtools::PagePtr;
using namespace std::chrono_literals;
using testing::eventually;
using testing::RealChrome;

// Many times a page's usual load, for a busy machine.
constexpr auto kPageLimit = 120s;

// What one piece of work saw: its page, the page's address when it began, and its lease.
struct Seen {
    std::string targetId;
    std::string addressAtStart;
    std::string label;
    bool pageRun = false;
};

// Work that notes what it was given and then opens `url` (nothing when empty).
asio::awaitable<Json> visit(std::string url, Seen* seen, PagePtr page, LeasePtr lease) {
    seen->targetId = page->targetId();
    seen->addressAtStart = co_await page->url();
    seen->label = lease->label();
    seen->pageRun = lease->pageRun();
    if (!url.empty()) co_await page->navigate(url, kPageLimit);
    co_return co_await page->evaluate("document.title");
}

asio::awaitable<Json> failAfterVisiting(std::string url, Seen* seen, PagePtr page, LeasePtr lease) {
    co_await visit(url, seen, page, lease);
    throw std::runtime_error("the work broke");
}

asio::awaitable<std::vector<std::string>> openTargets() {
    std::vector<std::string> out;
    const auto pages = co_await openPages();
    for (const auto& page : pages) out.push_back(page->targetId());
    co_return out;
}

asio::awaitable<std::string> addressOfTarget(std::string targetId) {
    const auto pages = co_await openPages();
    for (const auto& page : pages) {
        if (page->targetId() == targetId) co_return co_await page->url();
    }
    co_return "(closed)";
}

asio::awaitable<std::vector<std::string>> openAddresses() {
    std::vector<std::string> out;
    const auto pages = co_await openPages();
    for (const auto& page : pages) {
        const std::string address = co_await page->url();
        out.push_back(address);
    }
    co_return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string lockTarget(const std::string& profile) {
    std::error_code ec;
    return fs::read_symlink(fs::path(profile) / "SingletonLock", ec).string();
}

TEST_F(RealChrome, LaunchesConnectsOnceAndQuitsPolitely) {
    const ChromeState before = run(state());
    EXPECT_FALSE(before.missing);
    EXPECT_FALSE(before.ready);
    EXPECT_TRUE(before.fresh);
    EXPECT_EQ(before.binary, wrapper);

    const BrowserPtr first = run(connect());
    EXPECT_TRUE(first->connected());
    EXPECT_EQ(run(connect()), first);  // a live connection is reused
    EXPECT_TRUE(run(state()).ready);
    EXPECT_FALSE(profilePids().empty());
    EXPECT_TRUE(profileLocked());

    // Closed politely, no signal needed, however long a busy machine takes over it.
    std::vector<StopStep> tried;
    run(quit(StopPlan{.polite = 120s, .onStep = [&tried](StopStep step) { tried.push_back(step); }}));
    EXPECT_EQ(tried, std::vector{StopStep::polite});
    EXPECT_FALSE(first->connected());
    EXPECT_TRUE(profilePids().empty());
    EXPECT_FALSE(profileLocked());
    const ChromeState after = run(state());
    EXPECT_FALSE(after.ready);
    EXPECT_FALSE(after.fresh);
}

TEST_F(RealChrome, RestartStartsANewChromeAndTheNextConnectReachesIt) {
    const BrowserPtr first = run(connect());
    const std::string firstLock = lockTarget(profile);
    ASSERT_FALSE(firstLock.empty());
    run(restart());
    EXPECT_FALSE(first->connected());
    EXPECT_TRUE(run(portOpen()));
    EXPECT_TRUE(eventually([&] { return !lockTarget(profile).empty() && lockTarget(profile) != firstLock; }));
    const BrowserPtr second = run(connect());
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->connected());
    run(quit());
    EXPECT_TRUE(profilePids().empty());
}

TEST_F(RealChrome, APageRunUsesTheLoneBlankPageAndQuitsChromeAfterwards) {
    std::vector<std::string> warnings;
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    const auto blankPages = run(openTargets());
    ASSERT_EQ(blankPages.size(), 1u);
    Seen seen;
    EXPECT_EQ(run(withPage(std::bind_front(visit, origin + "/shop/a.html", &seen))), Json("A"));
    setWarnSink(previous);
    EXPECT_EQ(seen.targetId, blankPages.front());
    EXPECT_EQ(seen.addressAtStart, "about:blank");
    EXPECT_EQ(seen.label, "browser");
    EXPECT_TRUE(seen.pageRun);
    EXPECT_FALSE(run(portOpen()));
    EXPECT_TRUE(profilePids().empty());
    // Headless, the window is left as it is, without a word.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(RealChrome, APageRunBesideANamedTabOpensItsOwnPageAndClosesIt) {
    Seen tab;
    run(withTab("shop", std::bind_front(visit, origin + "/shop/a.html", &tab)));
    EXPECT_EQ(tab.label, "shop");
    EXPECT_FALSE(tab.pageRun);
    EXPECT_TRUE(holding());

    Seen pageRun;
    EXPECT_EQ(run(withPage(std::bind_front(visit, origin + "/other.html", &pageRun), BrowserTurn{200, "rec"})),
              Json("Other"));
    EXPECT_NE(pageRun.targetId, tab.targetId);
    EXPECT_EQ(pageRun.label, "rec");
    EXPECT_TRUE(run(portOpen()));
    EXPECT_FALSE(contains(run(openTargets()), pageRun.targetId));
    EXPECT_EQ(run(addressOfTarget(tab.targetId)), origin + "/shop/a.html");

    // A failing page run is tidied the same way and its failure reaches the caller.
    Seen failed;
    try {
        run(withPage(std::bind_front(failAfterVisiting, origin + "/other.html", &failed)));
        ADD_FAILURE() << "the failure was lost";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "the work broke");
    }
    EXPECT_NE(failed.targetId, tab.targetId);
    EXPECT_FALSE(contains(run(openTargets()), failed.targetId));
    EXPECT_EQ(browserQueue().holding(), nullptr);

    // The tab is reused as the last work left it.
    Seen again;
    run(withTab("shop", std::bind_front(visit, std::string(), &again), BrowserTurn{std::nullopt, "watch"}));
    EXPECT_EQ(again.targetId, tab.targetId);
    EXPECT_EQ(again.addressAtStart, origin + "/shop/a.html");
    EXPECT_EQ(again.label, "watch");

    // Releasing a name never held takes a lease and does nothing else.
    run(releaseTab("nobody"));
    EXPECT_EQ(run(addressOfTarget(tab.targetId)), origin + "/shop/a.html");
    // Released, with nothing else open: Chrome quits.
    run(releaseTab("shop"));
    EXPECT_FALSE(holding());
    EXPECT_FALSE(run(portOpen()));
    EXPECT_TRUE(profilePids().empty());
}

TEST_F(RealChrome, APageRunThatFailsAloneStillQuitsChrome) {
    Seen seen;
    try {
        run(withPage(std::bind_front(failAfterVisiting, origin + "/shop/b.html", &seen)));
        ADD_FAILURE() << "the failure was lost";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "the work broke");
    }
    EXPECT_FALSE(run(portOpen()));
    EXPECT_TRUE(profilePids().empty());
}

asio::awaitable<PagePtr> openOn(std::string url) {
    auto page = co_await (co_await connect())->newPage();
    co_await page->navigate(url, kPageLimit);
    co_return page;
}

asio::awaitable<void> closePage(PagePtr page) { co_await page->close(); }

TEST_F(RealChrome, ANamedTabAdoptsTheFirstMatchingPageAndClosesTheRest) {
    Seen other;
    run(withTab("other", std::bind_front(visit, origin + "/shop/c.html", &other)));
    const PagePtr a = run(openOn(origin + "/shop/a.html"));
    const PagePtr b = run(openOn(origin + "/shop/b.html"));
    const std::string shop = origin + "/shop/";
    auto adopt = [shop](const std::string& address) { return address.rfind(shop, 0) == 0; };

    Seen watch;
    run(withTab("watch:1", std::bind_front(visit, std::string(), &watch), {}, adopt));
    const auto open = run(openTargets());
    // One of the two was adopted and the other closed; the page held as "other" was never a
    // candidate though its address matches.
    EXPECT_TRUE((watch.targetId == a->targetId()) != (watch.targetId == b->targetId())) << watch.targetId;
    EXPECT_EQ(contains(open, a->targetId()) + contains(open, b->targetId()), 1);
    EXPECT_TRUE(contains(open, other.targetId));
    EXPECT_NE(watch.targetId, other.targetId);

    Seen again;
    run(withTab("watch:1", std::bind_front(visit, std::string(), &again), {}, adopt));
    EXPECT_EQ(again.targetId, watch.targetId);
    EXPECT_EQ(again.addressAtStart, watch.addressAtStart);

    // The person closes the tab: the next work of that name gets another page.
    run(closePage(a->targetId() == watch.targetId ? a : b));
    Seen chosen;
    run(withTab("watch:1", std::bind_front(visit, std::string(), &chosen), {}, adopt));
    EXPECT_NE(chosen.targetId, watch.targetId);
    EXPECT_NE(chosen.targetId, other.targetId);
    EXPECT_TRUE(holding());

    // Every named tab closed by hand: nothing is held any more.
    for (const auto& page : run(openPages())) {
        if (page->targetId() == chosen.targetId || page->targetId() == other.targetId) run(closePage(page));
    }
    EXPECT_FALSE(holding());
    EXPECT_FALSE(holding());
}

asio::awaitable<Json> lentWork(std::string* address, std::vector<std::string>* seenAddresses, std::string given,
                               LeasePtr lease) {
    *address = given;
    // The script reaches Chrome on its own, through the address.
    auto own = co_await devtools::Browser::connect(given);
    const auto pages = co_await own->pages();
    for (const auto& page : pages) {
        const std::string address = co_await page->url();
        seenAddresses->push_back(address);
    }
    co_await own->disconnect();
    co_return Json(lease->label());
}

TEST_F(RealChrome, LendingGivesTheAddressWithTheLentPageShowingItsMarker) {
    std::string address;
    std::vector<std::string> addresses;
    EXPECT_EQ(run(lend(std::bind_front(lentWork, &address, &addresses), BrowserTurn{150, "script"})), Json("script"));
    EXPECT_EQ(address, cdpUrl());
    EXPECT_EQ(addresses, std::vector<std::string>{"about:blank#velka-lent"});
    EXPECT_FALSE(run(portOpen()));
}

// The closed socket reaches the connection when the kernel and the loop get to it, which on a
// busy machine may take many times its usual moment.
asio::awaitable<bool> waitClosed(BrowserPtr browser) {
    const auto until = std::chrono::steady_clock::now() + kPageLimit;
    while (browser->connected() && std::chrono::steady_clock::now() < until) co_await _pause(50ms);
    co_return !browser->connected();
}

TEST_F(RealChrome, AClosedBrowserForgetsItsNamedTabsAndTheNextConnectStartsAnother) {
    Seen first;
    run(withTab("shop", std::bind_front(visit, origin + "/shop/a.html", &first)));
    const BrowserPtr browser = run(connect());
    EXPECT_TRUE(holding());
    // The person closes Chrome (here: it goes away at once).
    testing::killProfile(profile);
    EXPECT_TRUE(run(waitClosed(browser)));
    EXPECT_FALSE(holding());

    Seen second;
    run(withTab("shop", std::bind_front(visit, std::string(), &second)));
    EXPECT_NE(second.targetId, first.targetId);
    EXPECT_EQ(second.addressAtStart, "about:blank");
    EXPECT_NE(run(connect()), browser);
    run(quit());
}

TEST_F(RealChrome, AChromeHoldingTheProfileWithoutAnsweringIsStoppedBeforeANewOneStarts) {
    auto values = platform::environment();
    values["FAKE_BROWSER"] = "deaf";
    const int deaf = platform::startDetached(std::string(VELKA_BROWSER_TEST_DIR) + "/fake_browser.py",
                                             {"--remote-debugging-port=" + std::to_string(chromePort()),
                                              "--user-data-dir=" + profile},
                                             values);
    ASSERT_TRUE(eventually([&] { return profileLocked(); }));
    const BrowserPtr browser = run(connect());
    EXPECT_TRUE(browser->connected());
    EXPECT_FALSE(platform::isProcessAlive(deaf));
    run(quit());
}

TEST_F(RealChrome, AttachedToSomebodyElsesChromeNothingIsStartedOrStopped) {
    const int port = testing::reservedPort();
    const std::string theirs = folder / "theirs";
    platform::startDetached(wrapper,
                            {"--remote-debugging-port=" + std::to_string(port), "--user-data-dir=" + theirs,
                             "--headless=new", "--no-first-run", "about:blank"},
                            platform::environment());
    environment.set("VELKA_CDP_URL", "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return run(portOpen()); }));
    // Their Chrome's own lock names its main process, which must live through all of this.
    ASSERT_TRUE(eventually([&] { return lockHeld(theirs); }));
    const std::string theirLock = lockTarget(theirs);

    // A page run that ends with nothing else open would quit a Chrome of our own.
    Seen seen;
    EXPECT_EQ(run(withPage(std::bind_front(visit, origin + "/shop/a.html", &seen))), Json("A"));
    EXPECT_TRUE(run(portOpen()));
    run(quit());
    EXPECT_EQ(failureOf(restart()), "VELKA_CDP_URL names a Chrome somebody else runs, and it is not answering.");
    EXPECT_TRUE(run(portOpen()));
    EXPECT_TRUE(lockHeld(theirs));
    EXPECT_EQ(lockTarget(theirs), theirLock);
    EXPECT_TRUE(profilePids().empty());
    EXPECT_FALSE(fs::exists(profile));
    testing::killProfile(theirs);
}

}  // namespace chrome_test
}  // namespace velka::browser
