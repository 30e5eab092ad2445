/*
 * Tests ChromeQueue, which lets one lease at a time hold the browser. Scripted steps go through
 * play(), which runs them on a real queue and returns the lines its callers heard, to be compared
 * with fixed lists or with a ModelQueue fed the same steps. Grants and wake-ups there are reported
 * from inside the call that causes them, so the order of the lines is part of what is checked. The
 * comparison rules and the displayed entries are tested directly, and the last tests drive the
 * awaited forms, run(), acquire() and handOver(), on an io_context.
 */
#include "playback/queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include "loop_runner.hpp"

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <stdexcept>

namespace velka::browser {
namespace queue_test {

// One step of a scripted queue: a named caller asks, releases or hands over.
struct Step {
    enum Op { Ask, Release, HandOver };
    Op op;
    std::string who;
    // Read for Ask alone; a release or a hand-over goes by the priority the lease already has.
    int priority = kDefaultPriority;
};

struct QueueCase {
    std::string name;
    std::vector<Step> steps;
    // What the callers heard, in order: "A holds", "A woken" (its wait ended without the
    // browser), "A hands over", "A keeps" (a hand-over refused).
    std::vector<std::string> heard;
};

Step ask(std::string who, int priority = kDefaultPriority) { return {Step::Ask, std::move(who), priority}; }
Step release(std::string who) { return {Step::Release, std::move(who)}; }
Step handOver(std::string who) { return {Step::HandOver, std::move(who)}; }

// Plays the steps on a fresh queue with no event loop, so whatever a step causes must be in the
// list before the next step starts. A release or hand-over by a name that never asked throws from
// at().
std::vector<std::string> play(const std::vector<Step>& steps) {
    ChromeQueue queue;
    std::map<std::string, LeasePtr> leases;
    std::vector<std::string> heard;
    // Builds the callback for a hand-over. The lease is looked up when the callback runs, and it
    // tells a regained browser from a wait that ended without one by comparing lease pointers.
    auto told = [&](const std::string& who) {
        return [&, who] { heard.push_back(who + (queue.holding() == leases.at(who) ? " holds" : " woken")); };
    };
    for (const auto& step : steps) {
        switch (step.op) {
        case Step::Ask: {
            // The lease is known before the queue can grant it, so the call can tell.
            LeasePtr lease = queue.request(LeaseOptions{step.priority, step.who, false}, [&, who = step.who] {
                // A request to an idle queue is granted inside request(), before the map below has
                // the lease, so the holder is recognised by its label. Names in a script therefore
                // have to be distinct.
                const bool holds = queue.holding() && queue.holding()->label() == who;
                heard.push_back(who + (holds ? " holds" : " woken"));
            });
            leases[step.who] = lease;
            break;
        }
        case Step::Release:
            leases.at(step.who)->release();
            break;
        case Step::HandOver:
            // The hand-over runs before its result is pushed, so the new holder's line stands
            // ahead of the "hands over" line.
            heard.push_back(step.who + (leases.at(step.who)->handOver(told(step.who)) ? " hands over" : " keeps"));
            break;
        }
    }
    return heard;
}

TEST(LeaseQueue, ScriptedTurnsHappenInTheQueuesOrder) {
    // In the third case C hands over to W at 300 and waits as resumed. When W releases, C and X
    // are equal in priority, so the resumed C goes first although X queued earlier, and X holds
    // only after C releases.
    const std::vector<QueueCase> cases = {
        {"equal waiters go in the order they came",
         {ask("C"), ask("A"), ask("B"), release("C"), release("A")},
         {"C holds", "A holds", "B holds"}},
        {"a higher priority goes first",
         {ask("C"), ask("A"), ask("B", 200), release("C"), release("B")},
         {"C holds", "B holds", "A holds"}},
        {"a hand-over grants the more urgent waiter at once, and the resumed holder comes back before its equals",
         {ask("C"), ask("X"), ask("W", 300), handOver("C"), release("W"), release("C")},
         {"C holds", "W holds", "C hands over", "C holds", "X holds"}},
        {"a hand-over to waiters of the same priority is refused and the holder keeps the browser",
         {ask("C"), ask("A"), handOver("C"), release("C")},
         {"C holds", "C keeps", "A holds"}},
        {"a hand-over with nobody waiting is refused",
         {ask("C"), handOver("C")},
         {"C holds", "C keeps"}},
        {"a lease that does not hold cannot hand over",
         {ask("C"), ask("A"), ask("W", 300), handOver("A")},
         {"C holds", "A keeps"}},
        {"a released lease cannot hand over",
         {ask("C"), ask("W", 300), release("C"), handOver("C")},
         {"C holds", "W holds", "C keeps"}},
        {"a lease released while it waits as resumed is woken and leaves the queue",
         {ask("C"), ask("B"), ask("W", 300), handOver("C"), release("C"), release("W")},
         {"C holds", "W holds", "C hands over", "C woken", "B holds"}},
        {"a waiter that gives up never holds",
         {ask("C"), ask("A"), ask("B"), release("A"), release("C")},
         {"C holds", "A woken", "B holds"}},
        {"releasing twice does nothing the second time",
         {ask("C"), ask("A"), release("C"), release("C"), ask("B"), release("A")},
         {"C holds", "A holds", "B holds"}},
    };
    for (const auto& c : cases) EXPECT_EQ(play(c.steps), c.heard) << c.name;
}

// The queue's rules written once more the plain way: waiters sorted, the first granted.
class ModelQueue {
public:
    std::vector<std::string> heard;

    // The priority has to be stored before queue() runs, because the grant inside it sorts by the
    // stored priorities.
    void ask(const std::string& who, int priority) {
        _priority[who] = priority;
        _released.erase(who);
        queue(who, false);
    }
    void release(const std::string& who) {
        if (_released.count(who)) return;
        _released.insert(who);
        // A holder has already left _waiters, so something is erased only when the lease gives up
        // while still waiting. That is the one case that ends in a "woken" line.
        const bool waited = std::erase_if(_waiters, [&](const Entry& e) { return e.who == who; }) > 0;
        if (_holder == who) _holder.clear();
        grant();
        if (waited) heard.push_back(who + " woken");
    }
    // Refused unless the caller holds, has not been released and somebody strictly more urgent
    // waits; an equal priority is not enough.
    void handOver(const std::string& who) {
        const bool above = std::any_of(_waiters.begin(), _waiters.end(),
                                       [&](const Entry& e) { return _priority[e.who] > _priority[who]; });
        if (_released.count(who) || _holder != who || !above) {
            heard.push_back(who + " keeps");
            return;
        }
        // The holder is cleared first so that the grant inside queue() can happen. The caller is
        // among the waiters by then but cannot win, since somebody above it is known to wait.
        _holder.clear();
        queue(who, true);
        heard.push_back(who + " hands over");
    }

private:
    struct Entry {
        std::string who;
        bool resumed;
        int seq;
    };
    // Each entry gets a new seq, also on a hand-over, so two resumed leases of one priority go in
    // the order they handed over.
    void queue(const std::string& who, bool resumed) {
        _waiters.push_back({who, resumed, _seq++});
        grant();
    }
    // Runs after each change, which keeps the rule that nobody waits while the browser is free.
    void grant() {
        if (!_holder.empty() || _waiters.empty()) return;
        // Smaller tuples go first, hence the negated priority and the negated resumed flag. A
        // fresh waiter at 150 with seq 7 gives (-150, true, 7) and goes before a resumed one at
        // 100 with seq 2, which gives (-100, false, 2).
        std::stable_sort(_waiters.begin(), _waiters.end(), [&](const Entry& a, const Entry& b) {
            return std::make_tuple(-_priority[a.who], !a.resumed, a.seq) < std::make_tuple(-_priority[b.who], !b.resumed, b.seq);
        });
        _holder = _waiters.front().who;
        _waiters.erase(_waiters.begin());
        heard.push_back(_holder + " holds");
    }

    std::map<std::string, int> _priority;
    std::set<std::string> _released;
    std::vector<Entry> _waiters;
    // Empty while nobody holds, so a caller's name must not be empty.
    std::string _holder;
    int _seq = 0;
};

TEST(LeaseQueue, RandomTurnsMatchThePlainRules) {
    // The seed is fixed and the numbers are taken by remainder, not through a library
    // distribution, so a failing round comes back the same on the next run.
    std::mt19937 random(38);
    for (int round = 0; round < 200; ++round) {
        std::vector<Step> steps;
        std::vector<std::string> asked;
        ModelQueue model;
        for (int i = 0; i < 30; ++i) {
            const int choice = static_cast<int>(random() % 3);
            // Until somebody has asked there is nothing to release or hand over, so the first turn
            // is an ask whatever was drawn.
            if (choice == 0 || asked.empty()) {
                const std::string who = "L" + std::to_string(asked.size());
                // Only 100, 150 and 200 occur, so equal priorities are frequent and the resumed
                // and arrival rules get used.
                const int priority = 100 + static_cast<int>(random() % 3) * 50;
                asked.push_back(who);
                steps.push_back(ask(who, priority));
                model.ask(who, priority);
            } else {
                // Released leases stay in the draw, which brings in second releases and hand-overs
                // by leases that no longer count.
                const std::string& who = asked[random() % asked.size()];
                steps.push_back(choice == 1 ? release(who) : handOver(who));
                if (choice == 1) model.release(who);
                else model.handOver(who);
            }
        }
        ASSERT_EQ(play(steps), model.heard) << "round " << round;
    }
}

TEST(LeaseQueue, WaitersAreOrderedByPriorityThenResumedThenArrival) {
    struct Case {
        WaiterOrder a;
        WaiterOrder b;
        bool aFirst;
    };
    // Each order is priority, resumed, seq. The first two rows show that priority outweighs both
    // other fields, the third that resumed outweighs an earlier arrival.
    const std::vector<Case> cases = {
        {{101, false, 9}, {100, true, 1}, true},
        {{100, true, 9}, {101, false, 1}, false},
        {{100, true, 9}, {100, false, 1}, true},
        // Two that both handed over: the one that handed over first.
        {{100, true, 3}, {100, true, 5}, true},
        {{100, true, 5}, {100, true, 3}, false},
        {{100, false, 3}, {100, false, 5}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(goesBefore(c.a, c.b), c.aFirst) << c.a.priority << "/" << c.a.resumed << "/" << c.a.seq;
    }
}

// blocked() counts the holder and the waiters at the given priority or higher, while
// waitingAbove() looks at waiters alone and needs a strictly higher one. With 50 holding and 100
// waiting, a caller at 100 is blocked but has nobody above it.
TEST(LeaseQueue, BlockedAndWaitingAboveCompareWithTheGivenPriority) {
    struct Case {
        std::string name;
        std::vector<int> holderAndWaiters;  // the first holds
        int asked;
        bool blocked;
        bool waitingAbove;
    };
    const std::vector<Case> cases = {
        {"nobody", {}, 100, false, false},
        {"a holder of the same priority", {100}, 100, true, false},
        {"a holder below", {99}, 100, false, false},
        {"a waiter of the same priority", {50, 100}, 100, true, false},
        {"a waiter one above", {50, 101}, 100, true, true},
        {"waiters below", {50, 60, 70}, 100, false, false},
    };
    for (const auto& c : cases) {
        ChromeQueue queue;
        std::vector<LeasePtr> leases;
        // The first request finds the queue idle and is granted; the later ones wait even with a
        // higher priority, as asking does not take the browser from its holder.
        for (int p : c.holderAndWaiters) leases.push_back(queue.request(LeaseOptions{p, std::nullopt, std::nullopt}, [] {}));
        EXPECT_EQ(queue.blocked(c.asked), c.blocked) << c.name;
        EXPECT_EQ(queue.waitingAbove(c.asked), c.waitingAbove) << c.name;
    }
}

TEST(LeaseQueue, EntriesShowLabelPriorityAndWholeMilliseconds) {
    using namespace std::chrono;
    auto now = steady_clock::time_point{} + hours(1);
    // The queue reads the time through this reference, so adding to now is what makes time pass
    // for it.
    ChromeQueue queue([&] { return now; });
    auto holder = queue.request(LeaseOptions{}, [] {});
    EXPECT_EQ(holder->priority(), 100);
    EXPECT_EQ(holder->label(), "browser");
    EXPECT_FALSE(holder->pageRun());
    EXPECT_EQ(queue.topWaiter(), std::nullopt);
    EXPECT_EQ(holder->waitingAbove(), std::nullopt);

    auto low = queue.request(LeaseOptions{90, "watch:shop", true}, [] {});
    EXPECT_TRUE(low->pageRun());
    now += microseconds(500);
    auto high = queue.request(LeaseOptions{300, "recording r1", std::nullopt}, [] {});
    now += microseconds(1'999'900);

    // The holder's time is 500 + 1,999,900 = 2,000,400 microseconds, cut to 2000 whole
    // milliseconds.
    EXPECT_EQ(queue.holder(), (QueueEntry{"browser", 100, 2000}));
    // 1.9999 seconds shows as 1999.
    EXPECT_EQ(queue.topWaiter(), (QueueEntry{"recording r1", 300, 1999}));
    EXPECT_EQ(holder->waitingAbove(), (QueueEntry{"recording r1", 300, 1999}));
    EXPECT_EQ(high->waitingAbove(), std::nullopt);
    EXPECT_EQ(queue.topWaiter()->toJson().dump(), R"({"label":"recording r1","priority":300,"ms":1999})");

    // The recording was still waiting, so its release only takes it out of the queue. The next
    // waiter has priority 90, below the holder's 100, so the queue has a top waiter while the
    // holder sees nobody above.
    high->release();
    EXPECT_EQ(queue.topWaiter(), (QueueEntry{"watch:shop", 90, 2000}));
    EXPECT_EQ(holder->waitingAbove(), std::nullopt);
}

boost::asio::awaitable<Json> failingWork(LeasePtr lease) {
    EXPECT_EQ(lease->queue().holding(), lease);
    throw std::runtime_error("the work broke");
    // Never reached, but it makes the function a coroutine: the throw then happens when the work
    // is awaited, not when it is called.
    co_return Json();
}

boost::asio::awaitable<Json> answeringWork(LeasePtr lease) { co_return Json(lease->label()); }

TEST(LeaseQueue, RunReleasesTheLeaseHoweverTheWorkEnds) {
    boost::asio::io_context io;
    ChromeQueue queue;
    EXPECT_EQ(testing::runOnLoop(io, queue.run(LeaseOptions{std::nullopt, "first", std::nullopt}, answeringWork)), Json("first"));
    EXPECT_EQ(queue.holding(), nullptr);
    try {
        testing::runOnLoop(io, queue.run(LeaseOptions{}, failingWork));
        // Reached only if run() swallowed the exception.
        ADD_FAILURE() << "the work's failure was not passed on";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "the work broke");
    }
    EXPECT_EQ(queue.holding(), nullptr);
    EXPECT_EQ(queue.waiting(), 0u);
}

// Runs detached, so the queue and the list behind the pointers have to outlive it; the test keeps
// both as locals.
boost::asio::awaitable<void> holdThenHandOver(ChromeQueue* queue, std::vector<std::string>* heard) {
    LeaseOptions options{std::nullopt, "low", std::nullopt};
    auto lease = co_await queue->acquire(std::move(options));
    heard->push_back("low holds");
    // Let the urgent caller queue up.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await pause.async_wait(boost::asio::use_awaitable);
    // Resumes with true only after the urgent caller has released and this lease holds again.
    const bool gave = co_await lease->handOver();
    heard->push_back(gave ? "low holds again" : "low kept it");
    lease->release();
}

boost::asio::awaitable<void> urgent(ChromeQueue* queue, std::vector<std::string>* heard) {
    LeaseOptions options{300, "urgent", std::nullopt};
    auto lease = co_await queue->acquire(std::move(options));
    heard->push_back("urgent holds");
    lease->release();
}

boost::asio::awaitable<void> both(ChromeQueue* queue, std::vector<std::string>* heard) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, holdThenHandOver(queue, heard), boost::asio::detached);
    // The timings set the order: low asks at once, urgent after about 5 ms, and low hands over
    // after about 20 ms, when urgent is already waiting.
    boost::asio::steady_timer pause(executor, std::chrono::milliseconds(5));
    co_await pause.async_wait(boost::asio::use_awaitable);
    co_await urgent(queue, heard);
    // Nothing awaits the detached coroutine, so this pause leaves it time to get the browser back
    // and release it before the loop run ends.
    pause.expires_after(std::chrono::milliseconds(50));
    co_await pause.async_wait(boost::asio::use_awaitable);
}

TEST(LeaseQueue, AwaitedHandOverLetsTheUrgentCallerInAndComesBack) {
    boost::asio::io_context io;
    ChromeQueue queue;
    std::vector<std::string> heard;
    testing::runOnLoop(io, both(&queue, &heard));
    EXPECT_EQ(heard, (std::vector<std::string>{"low holds", "urgent holds", "low holds again"}));
    EXPECT_EQ(queue.holding(), nullptr);
}

TEST(LeaseQueue, ACancelledWaiterGivesItsClaimUp) {
    boost::asio::io_context io;
    ChromeQueue queue;
    // Keeps the browser taken, so the acquire() below has to wait.
    auto holder = queue.request(LeaseOptions{}, [] {});
    boost::asio::cancellation_signal cancel;
    bool ended = false;
    bool cancelled = false;
    boost::asio::co_spawn(io, queue.acquire(LeaseOptions{std::nullopt, "waiter", std::nullopt}),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, LeasePtr) {
                              ended = true;
                              try {
                                  if (failure) std::rethrow_exception(failure);
                              } catch (const boost::system::system_error&) {
                                  cancelled = true;
                              }
                          }));
    // Runs what is ready without blocking, which brings acquire() as far as its wait.
    io.poll();
    EXPECT_EQ(queue.waiting(), 1u);
    // A coroutine started by co_spawn reacts to terminal cancellation only, unless it changes its
    // own cancellation state.
    cancel.emit(boost::asio::cancellation_type::terminal);
    io.poll();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(queue.waiting(), 0u);
    // With the claim gone, this release must leave the queue idle and not grant the cancelled
    // waiter.
    holder->release();
    EXPECT_EQ(queue.holding(), nullptr);
}

}  // namespace queue_test
}  // namespace velka::browser
