// The loop of a running watch on a fixed clock: its start, naps, back-offs, hold-offs,
// lockouts, job due times, secrets per watch, and its end.

#include "watcher_host/watcher_host.hpp"

#include "engine_chrome.hpp"
#include "playback/pace_ledger.hpp"
#include "store/credentials.hpp"

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "watch_fixture.hpp"

#include <algorithm>

namespace velka::watcher_host {
namespace watch_loop_test {

using testing::FixedClockWatch;

// A watcher that watches no page: one script job and a drain, each named by the test.
Json drainWatcher(const std::string& name) {
    // With everySeconds 0 the drain is due on every cycle, which lets a test steer the loop
    // through its "claim" fake. The job first falls due ten hours in, far beyond the time these
    // tests cover, so it adds no calls of its own.
    return Json{{"version", 1},
                {"name", name},
                {"drain", {{"everySeconds", 0}, {"claim", "claim"}, {"recording", "send"}, {"record", "record"}}},
                {"jobs", Json::array({Json{{"turn", "tick"}, {"everyMinutes", 600}, {"run", {{"script", "tick"}}}}})}};
}

std::vector<WatchState> statesOf(const std::vector<WatchStatus>& reports) {
    std::vector<WatchState> out;
    for (const auto& r : reports) out.push_back(r.state);
    return out;
}

// Finishes as soon as the watch has started and leaves it running. The handle is passed out
// through the shared pointer so that the test can stop the watch later.
boost::asio::awaitable<void> startFirst(WatcherHost* host, WatchLink link, WatchClockwork clockwork, std::shared_ptr<WatchHandle> handle) {
    WatchWork work;
    work.taskId = "task-1";
    work.botId = "bot-1";
    work.watcherId = "first";
    *handle = co_await host->startWatch(work, link, clockwork);
}

// Whether the vault lends the reference within the events' deadline.
boost::asio::awaitable<bool> lentWithin(Vault* vault, std::string ref) {
    // Polls in real time, since the fixture's clock moves only when a test or a nap moves it and
    // would not bring the deadline closer.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline;
    while (!vault->get(ref) && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // Asks the vault once more, so the answer is what it lends now and not whether the deadline
    // passed.
    co_return vault->get(ref).has_value();
}

class WatchLoop : public FixedClockWatch {
protected:
    // The fixture finds a script only if it has a fake, so these three make drainWatcher's scripts
    // known. By default a claim succeeds with nothing claimed; tests replace single fakes to
    // change that.
    void SetUp() override {
        FixedClockWatch::SetUp();
        scriptFakes["tick"] = [](const Json&) { return result(Json::object()); };
        scriptFakes["claim"] = [](const Json&) { return result(Json{{"counts", {{"claimed", 0}}}}); };
        scriptFakes["record"] = [](const Json&) { return result(Json::object()); };
    }
};

TEST_F(WatchLoop, AStartWithoutAWatcherFailsWithItsSentence) {
    // The definition itself is valid, so the refusal has to come from the space in the id. The
    // other ids fail for a missing folder, a path that leaves the folder, unreadable JSON and a
    // definition without any work, all with the same sentence.
    writeWatcher("bad json", drainWatcher("x"));
    testing::writeFile(data / "watchers/broken/watcher.json", "{ not json");
    writeWatcher("no-work", Json{{"version", 1}, {"name", "Idle"}});
    const std::string root = data / "watchers";
    for (const std::string id : {"missing", "bad json", "../x", "broken", "no-work"})
        EXPECT_EQ(startFailure(id), "there is no watcher called " + id + " in " + root) << id;
}

// Failures double the nap from 20 s: 20, 40, 80, 160, then 300 where 320 would be due, and 300
// again. A success naps 1 s and resets the count, so the next failure is back at 20 s. A halt also
// naps 1 s but leaves the count alone, so the failure after it gets 40 s.
TEST_F(WatchLoop, FailedCyclesBackOffAndACompleteCycleResetsTheCount) {
    writeWatcher("inbox", drainWatcher("Inbox"));
    // Each drain's claim in turn: F fails, H halts, O succeeds.
    const std::string plan = "FFFFFFOFHFO";
    std::size_t next = 0;
    scriptFakes["claim"] = [&](const Json&) {
        // Claims beyond the plan succeed, which keeps the loop calm until the stop takes effect.
        const char kind = next < plan.size() ? plan[next] : 'O';
        ++next;
        if (kind == 'F') return failed("the queue is unreadable\nTraceback ...");
        if (kind == 'H') return result(Json{{"halted", true}, {"ok", false}}, "nothing to do today");
        return result(Json{{"counts", {{"claimed", 0}}}});
    };
    // Stops one claim past the plan. The condition is checked before a nap is recorded, so
    // stopping at the eleventh claim would lose the last expected nap.
    const WatchEnd end = runWatch("inbox", [&] { return next > plan.size(); });
    const std::vector<std::int64_t> expected = {20'000, 40'000, 80'000, 160'000, 300'000, 300'000, 1'000,
                                                20'000, 1'000,  40'000,  1'000};
    ASSERT_GE(trace.naps.size(), expected.size());
    EXPECT_EQ(std::vector<std::int64_t>(trace.naps.begin(), trace.naps.begin() + expected.size()), expected);
    EXPECT_EQ(end, (WatchEnd{.summary = "Stopped watching Inbox.", .error = std::nullopt}));
    // The detail is the first line of the failure's text; the traceback after it is left out.
    const auto errors = std::count_if(trace.reports.begin(), trace.reports.end(), [](const WatchStatus& s) {
        return s.state == WatchState::error && s.detail == "the queue is unreadable";
    });
    EXPECT_GE(errors, 1);
    // A halted claim is reported as ordinary watching with the script's own text, even though its
    // result says ok is false.
    EXPECT_TRUE(std::any_of(trace.reports.begin(), trace.reports.end(), [](const WatchStatus& s) {
        return s.state == WatchState::watching && s.detail == "nothing to do today";
    }));
    EXPECT_EQ(trace.reports.front().state, WatchState::starting);
    EXPECT_EQ(trace.reports.back().state, WatchState::stopping);
    EXPECT_EQ(trace.stopRunsCalls, 1);
}

TEST_F(WatchLoop, ALockedVaultHoldsTheWatchTenMinutesInHalfMinuteNaps) {
    writeWatcher("inbox", drainWatcher("Inbox"));
    scriptRefs = {"script.mail.password"};
    // An empty answer to the request for secrets is what the watch takes for a locked vault.
    secretValues.clear();
    const std::int64_t start = nowMs();
    // Twenty naps of 30 s make up the ten minutes. The extra 5 s leave room for the ordinary 1 s
    // nap that follows, which shows that the hold-off ended.
    const WatchEnd end = runWatch("inbox", [&] { return nowMs() >= start + 600'000 + 5'000; });
    ASSERT_GE(trace.naps.size(), 21u);
    EXPECT_EQ(std::vector<std::int64_t>(trace.naps.begin(), trace.naps.begin() + 20), std::vector<std::int64_t>(20, 30'000));
    EXPECT_EQ(trace.naps[20], 1'000);
    // Secrets were asked once: the next borrowing comes an hour later.
    ASSERT_EQ(trace.secretsAsked.size(), 1u);
    // The scripts' references come first, then the command line's token.
    EXPECT_EQ(trace.secretsAsked[0], (std::vector<std::string>{"script.mail.password", "cli.claude-code.token"}));
    // Starting, the person needed, nothing else until the hold-off ended.
    ASSERT_GE(trace.reports.size(), 3u);
    EXPECT_EQ(trace.reports[1].state, WatchState::needsPerson);
    EXPECT_EQ(trace.reports[1].detail, "the board's vault is locked — unlock it in the app");
    EXPECT_EQ(trace.reports[2].state, WatchState::watching);
    // A locked vault is waited out and is no error, so the watch still ends with a summary.
    EXPECT_TRUE(end.summary);
}

TEST_F(WatchLoop, ALockoutNapsUntilItEndsWithOneNoteAndARepeatAfterTheStartEndsTheWatch) {
    Json def = drainWatcher("Inbox");
    def["pace"] = Json{{"lockoutHours", 0.05}, {"repeatLockoutHours", 0.05}};
    writeWatcher("inbox", def);
    const auto rules = browser::pace::rulesFrom(def["pace"]);
    const std::string ledger = browser::pace::paceFile(data.str());
    // Written before the watch starts, so the watch finds the lockout in the ledger. 0.05 hours
    // are 180 s, which gives three naps of 60 s and then a normal one of 1 s.
    browser::pace::lockout(clock, ledger, "You're going too fast", rules);
    const std::int64_t until = nowMs() + 180'000;
    runWatch("inbox", [&] { return nowMs() > until + 2'000; });
    ASSERT_GE(trace.naps.size(), 4u);
    EXPECT_EQ(std::vector<std::int64_t>(trace.naps.begin(), trace.naps.begin() + 4), (std::vector<std::int64_t>{60'000, 60'000, 60'000, 1'000}));
    const std::string untilText = browser::pace::clock(clock, until);
    // One post for the whole lockout, although the loop woke several times during it.
    EXPECT_EQ(trace.posts, (std::vector<std::string>{"Inbox: Facebook said slow down (\"You're going too fast\"). Everything on "
                                                     "Facebook is paused until " +
                                                     untilText + "."}));
    ASSERT_GE(trace.reports.size(), 2u);
    EXPECT_EQ(trace.reports[1].state, WatchState::needsPerson);
    EXPECT_EQ(trace.reports[1].detail, "Facebook said slow down; paused until " + untilText);

    // A second warning within the week, made as the watch starts, is a repeat that ends it.
    trace = {};
    // The first lockout has run out by now but lies minutes back, so this one counts as a repeat.
    // The clock stands still until the watch naps, so the end time worked out below is exact.
    browser::pace::lockout(clock, ledger, "Still too fast", rules);
    const std::string repeatClock = browser::pace::clock(clock, nowMs() + 180'000);
    // The condition never holds, so the watch has to end by itself. The error takes the summary's
    // place, and no nap comes before it.
    const WatchEnd end = runWatch("inbox", [] { return false; });
    EXPECT_EQ(end.error, "Facebook said slow down twice in a week; paused until " + repeatClock +
                             ". Start the card again when you're ready.");
    EXPECT_FALSE(end.summary);
    EXPECT_TRUE(trace.naps.empty());
    ASSERT_EQ(trace.posts.size(), 1u);
    EXPECT_EQ(trace.posts[0], "Inbox: Facebook said slow down again (\"Still too fast\"). Stopped; nothing on Facebook until " +
                                  repeatClock + " at the earliest — start the card again when you're ready.");
}

TEST_F(WatchLoop, JobsRunAtTheirDueTimesAndTheFirstOfTwoNamesakesRuns) {
    struct Case {
        Json job;
        double random;
        std::int64_t firstRunAfterMs;
    };
    // Due times follow from these rows: a positive everySeconds wins over everyMinutes, and 0
    // falls back to it. Jitter spreads evenly to both sides, with random 0.5 as the middle: 2
    // minutes with jitter 1 at 0.75 give 120 + 30 = 150 s, and 3 minutes with jitter 2 at 0.25
    // give 180 - 60 = 120 s.
    const std::vector<Case> cases = {
        {Json{{"startAfterMinutes", 0}}, 0.5, 0},
        {Json{{"everyMinutes", 0}}, 0.5, 1'000},
        {Json{{"everySeconds", 30}, {"everyMinutes", 5}}, 0.5, 30'000},
        {Json{{"everySeconds", 0}, {"everyMinutes", 2}}, 0.5, 120'000},
        {Json{{"everyMinutes", 2}, {"jitterMinutes", 1}}, 0.75, 150'000},
        {Json{{"startAfterMinutes", 3}, {"jitterMinutes", 2}}, 0.25, 120'000},
    };
    for (const auto& c : cases) {
        trace = {};
        random = c.random;
        Json job = c.job;
        job["turn"] = "sweep";
        // A job without "run" is awaited by the loop, so its gate runs at the cycle's time.
        job["gate"] = Json{{"script", "first"}, {"count", "found"}};
        // Due at once under the same turn name. If the later namesake were kept, "second" would
        // run at the start, ahead of most of the cases' first jobs.
        Json twin = Json{{"turn", "sweep"}, {"startAfterMinutes", 0}, {"gate", {{"script", "second"}, {"count", "found"}}}};
        writeWatcher("jobs", Json{{"version", 1}, {"name", "Jobs"}, {"jobs", Json::array({job, twin})}});
        scriptFakes["first"] = [](const Json&) { return result(Json::object()); };
        scriptFakes["second"] = [](const Json&) { return result(Json::object()); };
        const std::int64_t start = nowMs();
        runWatch("jobs", [&] { return !trace.scripts.empty(); });
        ASSERT_FALSE(trace.scripts.empty()) << c.job.dump();
        EXPECT_EQ(trace.scripts[0].id, "first") << c.job.dump();
        // The fake notes the fixed clock when it is called, so the difference is exact to the
        // millisecond.
        EXPECT_EQ(trace.scripts[0].at - start, c.firstRunAfterMs) << c.job.dump();
        clock.advance(std::chrono::hours(1));
    }
}

TEST_F(WatchLoop, AWatchOfScriptJobsNeverYieldsToABusyBrowserButOneWithATurnJobDoes) {
    auto& queue = browser::browserQueue();
    // Occupies the browser queue for both halves of the test; the variable has to stay alive until
    // the release further down.
    auto holder = queue.request({.priority = 900, .label = "someone else", .pageRun = std::nullopt}, [] {});
    writeWatcher("scripts", Json{{"version", 1},
                                 {"name", "Scripts"},
                                 {"jobs", Json::array({Json{{"turn", "a"}, {"startAfterMinutes", 0}, {"run", {{"script", "tick"}}}}})}});
    runWatch("scripts", [&] { return !trace.scripts.empty(); });
    EXPECT_FALSE(trace.scripts.empty());
    EXPECT_TRUE(std::none_of(trace.reports.begin(), trace.reports.end(), [](const WatchStatus& s) { return s.state == WatchState::yielding; }));

    trace = {};
    writeWatcher("turns", Json{{"version", 1},
                               {"name", "Turns"},
                               {"turns", {{"a", {{"skill", "s"}, {"brief", "b"}}}}},
                               {"jobs", Json::array({Json{{"turn", "a"}, {"startAfterMinutes", 0}}})}});
    runWatch("turns", [&] {
        // Two recorded naps show that the watch keeps waiting while the browser is taken, before
        // the queue is freed.
        if (trace.naps.size() < 2) return false;
        // The watch lets go of its tab as it ends, through the same queue.
        holder->release();
        return true;
    });
    // The stop was asked for in the same check that freed the browser, so the turn did not get to
    // run.
    EXPECT_TRUE(trace.turns.empty());
    ASSERT_GE(trace.reports.size(), 2u);
    EXPECT_EQ(trace.reports[1].state, WatchState::yielding);
    EXPECT_EQ(trace.reports[1].detail.rfind("waiting for someone else (", 0), 0u) << trace.reports[1].detail;
    EXPECT_EQ(trace.naps[0], 3'000);
}

TEST_F(WatchLoop, EndingOneWatchLeavesTheOtherWatchsSecretsLent) {
    writeWatcher("first", drainWatcher("First"));
    writeWatcher("second", drainWatcher("Second"));
    // The first watch borrows and keeps running while the second starts, borrows and ends.
    scriptRefs = {"script.a.key"};
    secretValues = {{"script.a.key", "from the first"}};
    auto firstHandle = std::make_shared<WatchHandle>();
    WatchClockwork napsForever;
    // Parks the watch in an hour-long nap after its first cycle, so it stays alive with its
    // secrets lent and makes no further rounds.
    napsForever.wait = [](std::int64_t, WaitKind kind) -> std::int64_t { return kind == WaitKind::nap ? 3'600'000 : 0; };
    testing::runOnLoop(io, startFirst(&host(), link(), napsForever, firstHandle));
    // The start returns before the borrowing is sure to have happened, so the test waits for the
    // vault to show it.
    ASSERT_TRUE(testing::runOnLoop(io, lentWithin(&parts.store.vault(), "script.a.key")));

    // The fakes read these fields when they are asked, so changing them now affects the second
    // watch and not what the first has already borrowed.
    secretValues = {{"script.b.key", "from the second"}};
    scriptRefs = {"script.b.key"};
    const WatchEnd second = runWatch("second", [&] { return parts.store.vault().get("script.b.key").has_value(); });
    EXPECT_TRUE(second.summary);
    // The second watch's own secret is gone once it has ended, while the first's is still lent
    // with its old value.
    EXPECT_FALSE(parts.store.vault().get("script.b.key"));
    EXPECT_EQ(parts.store.vault().get("script.a.key"), "from the first");

    // Stopping the first watch takes back its secret too, which shows that the loan lasted as long
    // as the watch.
    testing::runOnLoop(io, firstHandle->stop());
    EXPECT_FALSE(parts.store.vault().get("script.a.key"));
}

}  // namespace watch_loop_test
}  // namespace velka::watcher_host
