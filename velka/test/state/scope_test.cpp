// The state containers: values decided asynchronously, counted watchers, invalidating,
// listening without building again, and the end of the scope.
#include "state/providers.hpp"
#include "state/scope.hpp"

#include "qt_waiting.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velka::app {
namespace scope_test {

using testing::kDeadlineMs;

// What the test providers did, shared with the test that drives them.
struct Journal {
    // One counter for the number, doubled, listening and ticks builds alike; the counter's own
    // build is not counted. A test that checks it has to build just one of those four kinds.
    int requests = 0;
    int disposed = 0;
    // One promise per build of the number, oldest first, so index 0 belongs to the first build and
    // the back to the newest. Holding them here keeps a request unanswered after its build
    // function has returned.
    std::vector<std::shared_ptr<QPromise<int>>> pending;
    std::vector<std::string> heard;
};

// The providers are globals whose build functions capture nothing, so they reach the test's
// records through this function.
Journal& journal() {
    static Journal instance;
    return instance;
}

// Replaces the whole journal, which also lets go of promises an earlier test left unanswered. The
// sinks are kept elsewhere and are not cleared here.
void reset() { journal() = Journal{}; }

// A plain value with an operation that changes it.
class Counter final : public Notifier<int> {
public:
    void set(int value) { setState(value); }

protected:
    int build(Ref&) override { return 0; }
};

const NotifierProvider<Counter> counterProvider("counter");

// Each build asks for a number the test answers.
const FutureProvider<int> numberProvider("number", Lifetime::autoDispose, [](Ref& ref) {
    ++journal().requests;
    // Runs when the container is dropped or its scope ends, which is how the tests see that a
    // build was let go.
    ref.onDispose([] { ++journal().disposed; });
    auto promise = std::make_shared<QPromise<int>>();
    // Started before the future is handed out, so the container sees a running request and stays
    // loading until the test finishes it.
    promise->start();
    journal().pending.push_back(promise);
    return promise->future();
});

// Follows the counter: built again at each change.
const Provider<int> doubledProvider("doubled", Lifetime::autoDispose, [](Ref& ref) {
    ++journal().requests;
    return ref.watch(counterProvider) * 2;
});

// Hears the counter without being built again.
const Provider<int> listeningProvider("listening", Lifetime::autoDispose, [](Ref& ref) {
    ++journal().requests;
    ref.listen(counterProvider, [](const int& value) { journal().heard.push_back(std::to_string(value)); });
    return 1;
});

// Lives outside the journal, so reset() leaves old sinks in place and a test that counts them
// clears them itself.
std::vector<Sink<int>>& sinks() {
    static std::vector<Sink<int>> made;
    return made;
}

const StreamProvider<int> ticksProvider("ticks", Lifetime::keepAlive, [](Ref&, Sink<int> sink) {
    ++journal().requests;
    sinks().push_back(sink);
});

// Waits on the Qt loop for the answer of the last request, then answers it.
void answerLast(int value) {
    // A failed ASSERT leaves this helper alone; the calling test goes on. Callers wait on the loop
    // afterwards before they expect the scope to hold the answer.
    ASSERT_FALSE(journal().pending.empty());
    auto promise = journal().pending.back();
    promise->addResult(value);
    promise->finish();
}

// Runs the Qt event loop while it polls, so queued answers and drops can arrive, and gives false
// once the deadline passes.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

TEST(AsyncContainer, LoadsThenHoldsTheValueAndKeepsItWhileLoadingAgainAndAfterAFailure) {
    reset();
    Scope scope;
    std::vector<AsyncValue<int>> seen;
    // Held in a local made after the scope and the list, so it is destroyed before both and the
    // callback cannot outlive what it writes to.
    auto watching = scope.watch(numberProvider, &scope, [&](const AsyncValue<int>& value) { seen.push_back(value); });
    EXPECT_TRUE(scope.read(numberProvider).isLoading());
    EXPECT_FALSE(scope.read(numberProvider).hasValue());

    answerLast(7);
    ASSERT_TRUE(waitFor([&] { return scope.read(numberProvider).hasValue(); }));
    EXPECT_EQ(scope.read(numberProvider), AsyncValue<int>::of(7));

    // With a watcher present the new build starts within this call: the request count is 2 before
    // the loop has run.
    scope.invalidate(numberProvider);
    EXPECT_EQ(journal().requests, 2);
    EXPECT_TRUE(scope.read(numberProvider).isLoading());
    // The fallback 0 would show if the old value had been lost; 7 shows that loading again carries
    // it along.
    EXPECT_EQ(scope.read(numberProvider).valueOr(0), 7);

    journal().pending.back()->setException(std::make_exception_ptr(std::runtime_error("The board went away.")));
    journal().pending.back()->finish();
    ASSERT_TRUE(waitFor([&] { return scope.read(numberProvider).hasError(); }));
    EXPECT_EQ(scope.read(numberProvider), AsyncValue<int>::failed("The board went away.", 7));
    // The watcher must have been told the same state a reader gets, with the failure text and the
    // kept 7 together.
    EXPECT_EQ(seen.back(), AsyncValue<int>::failed("The board went away.", 7));
}

TEST(AsyncContainer, DropsTheAnswerOfABuildThatANewerBuildReplaced) {
    reset();
    Scope scope;
    auto watching = scope.keep(numberProvider);
    scope.invalidate(numberProvider);
    // Both requests are still open here, so the older one can be answered after its replacement
    // has started.
    ASSERT_EQ(journal().pending.size(), 2u);
    journal().pending[0]->addResult(1);
    journal().pending[0]->finish();
    journal().pending[1]->addResult(2);
    journal().pending[1]->finish();
    ASSERT_TRUE(waitFor([&] { return scope.read(numberProvider).hasValue(); }));
    // One more turn of the loop gives a late answer of 1 the chance to overwrite the 2, which the
    // next check would then catch.
    QCoreApplication::processEvents();
    EXPECT_EQ(scope.read(numberProvider), AsyncValue<int>::of(2));
}

// An amend that names the records it changed tells their keys to the watchers while they hear
// it, and only then: a change made while one watcher hears tells its own keys, and the watchers
// still to hear the first one hear its keys. An amend of a value held after a failed load
// changes the phase as well, and is told as a change of the whole value.
TEST(AsyncContainer, AnAmendOfNamedRecordsTellsTheirKeysWhileItIsHeard) {
    reset();
    Scope scope;
    // This reference is used inside the first watcher's callback; the two watches below keep the
    // container from being dropped while it is in use.
    auto& node = scope.container(numberProvider);
    auto keysNow = [&scope] {
        // A null list means the value changed as a whole. The front key is enough, since each
        // amend in this test names exactly one.
        const auto* keys = scope.existing(numberProvider)->touched();
        return keys ? keys->front() : std::string("whole");
    };
    std::vector<std::string> first, second;
    auto watchingFirst = scope.watch(numberProvider, &scope, [&](const AsyncValue<int>&) {
        first.push_back(keysNow());
        // Amends from within the callback, but just on hearing "seven". Without that condition the
        // inner amend would set off another one without end.
        if (first.back() == "seven") node.amend(std::vector<std::string>{"inner"}, [](int& value) { value = 9; });
    });
    auto watchingSecond = scope.watch(numberProvider, &scope, [&](const AsyncValue<int>&) { second.push_back(keysNow()); });
    answerLast(7);
    ASSERT_TRUE(waitFor([&] { return scope.read(numberProvider).hasValue(); }));
    // Loading has already added "whole" entries to both lists; clearing them leaves the amends
    // alone to compare.
    first.clear();
    second.clear();

    EXPECT_TRUE(node.amend(std::vector<std::string>{"seven"}, [](int& value) { value = 8; }));
    // The first watcher hears "seven" and amends at once. That inner change goes to both watchers
    // before the outer one reaches the second, so the second hears "inner" and then "seven".
    EXPECT_EQ(first, (std::vector<std::string>{"seven", "inner"}));
    EXPECT_EQ(second, (std::vector<std::string>{"inner", "seven"}));
    EXPECT_EQ(scope.existing(numberProvider)->touched(), nullptr);
    // The outer amend made 7 into 8 and the inner one made it 9; telling the second watcher about
    // "seven" afterwards does not bring 8 back.
    EXPECT_EQ(scope.read(numberProvider), AsyncValue<int>::of(9));

    scope.invalidate(numberProvider);
    journal().pending.back()->setException(std::make_exception_ptr(std::runtime_error("The board went away.")));
    journal().pending.back()->finish();
    ASSERT_TRUE(waitFor([&] { return scope.read(numberProvider).hasError(); }));
    second.clear();
    // The value held after the failure is 9. The amend turns the failed state into a plain value
    // of 10, so the key "ten" is not told and the watcher hears "whole".
    EXPECT_TRUE(node.amend(std::vector<std::string>{"ten"}, [](int& value) { value = 10; }));
    EXPECT_EQ(second, std::vector<std::string>{"whole"});
    EXPECT_EQ(scope.read(numberProvider), AsyncValue<int>::of(10));
}

TEST(AsyncContainer, GivesItsSettledValueToWhoWaitsForIt) {
    reset();
    Scope scope;
    auto watching = scope.keep(numberProvider);
    // Taken while the request is still open, so it has to finish later with the answer; the last
    // check asks again once the value is there.
    auto waiting = scope.notifier(numberProvider).future();
    EXPECT_FALSE(waiting.isFinished());
    answerLast(5);
    auto outcome = testing::outcomeOf(waiting);
    EXPECT_EQ(outcome.value, 5);
    EXPECT_EQ(testing::outcomeOf(scope.notifier(numberProvider).future()).value, 5);
}

TEST(CountedWatchers, AContainerNothingWatchesIsDroppedAndBuiltAgainWithANewRequest) {
    reset();
    Scope scope;
    {
        auto first = scope.keep(numberProvider);
        auto second = scope.keep(numberProvider);
        EXPECT_EQ(scope.existing(numberProvider)->watchers(), 2);
        first.close();
        // Gives a wrongly scheduled drop the chance to happen while the second subscription is
        // still open.
        QCoreApplication::processEvents();
        EXPECT_TRUE(scope.contains(numberProvider)) << "one watcher still holds it";
    }
    // Closing the last subscription does not drop the container at once; the drop comes with the
    // event loop, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return !scope.contains(numberProvider); }));
    EXPECT_EQ(journal().disposed, 1);
    EXPECT_EQ(journal().requests, 1);

    auto again = scope.keep(numberProvider);
    EXPECT_EQ(journal().requests, 2);
}

TEST(CountedWatchers, AContainerKeptAliveOutlivesItsWatchersAndAReadAloneDropsAnAutoDisposingOne) {
    reset();
    Scope scope;
    { auto watching = scope.keep(counterProvider); }
    // Builds the container without leaving a watcher, so it is due to be dropped as soon as the
    // loop runs.
    scope.read(numberProvider);
    ASSERT_TRUE(waitFor([&] { return !scope.contains(numberProvider); }));
    EXPECT_TRUE(scope.contains(counterProvider));
}

TEST(Dependencies, AContainerWatchingAnotherIsBuiltAgainAtEachChangeAndKeepsItAlive) {
    reset();
    Scope scope;
    std::vector<int> seen;
    auto watching = scope.watch(doubledProvider, &scope, [&](const int& value) { seen.push_back(value); });
    EXPECT_EQ(scope.existing(counterProvider)->watchers(), 1);
    scope.notifier(counterProvider).set(3);
    scope.notifier(counterProvider).set(3);
    scope.notifier(counterProvider).set(4);
    // The starting 0 is not heard, since a watch tells changes: 3 gives 6, the second 3 gives
    // nothing, and 4 gives 8.
    EXPECT_EQ(seen, (std::vector<int>{6, 8}));
    EXPECT_EQ(journal().requests, 3) << "an equal value tells nobody";
    // Three builds each watched the counter; were the older watches kept, this would be 3.
    EXPECT_EQ(scope.existing(counterProvider)->watchers(), 1) << "the watch of an older build was let go";

    watching.close();
    ASSERT_TRUE(waitFor([&] { return !scope.contains(doubledProvider); }));
    EXPECT_EQ(scope.existing(counterProvider)->watchers(), 0);
}

TEST(Dependencies, AnUnwatchedContainerIsBuiltAgainOnlyAtItsNextUse) {
    reset();
    Scope scope;
    auto watching = scope.keep(doubledProvider);
    watching.close();
    // Read before the drop comes round: stale, not yet built again.
    scope.notifier(counterProvider).set(5);
    // Nobody watches, so the change just marks the container stale. The read below builds it,
    // giving 5 * 2 = 10.
    EXPECT_EQ(journal().requests, 1);
    EXPECT_EQ(scope.read(doubledProvider), 10);
    EXPECT_EQ(journal().requests, 2);
}

TEST(Listening, HearsEachValueWithoutBuildingAgainAndStopsWithTheBuild) {
    reset();
    Scope scope;
    auto watching = scope.keep(listeningProvider);
    scope.notifier(counterProvider).set(1);
    scope.notifier(counterProvider).set(2);
    EXPECT_EQ(journal().requests, 1);
    EXPECT_EQ(journal().heard, (std::vector<std::string>{"1", "2"}));

    scope.invalidate(listeningProvider);
    EXPECT_EQ(journal().requests, 2);
    scope.notifier(counterProvider).set(3);
    // A listener left over from the first build would have added "3" twice.
    EXPECT_EQ(journal().heard, (std::vector<std::string>{"1", "2", "3"})) << "the older build's listener is gone";
}

TEST(Streams, EveryValueIsHeardAlsoARepeatedOneAndAnOldSinkTakesNothing) {
    reset();
    sinks().clear();
    Scope scope;
    std::vector<int> seen;
    auto watching = scope.watch(ticksProvider, &scope, [&](const AsyncValue<int>& value) {
        // Loading and failed states can carry an older value, so the phase is checked to record
        // just what the stream sent.
        if (value.phase == AsyncValue<int>::Phase::value) seen.push_back(*value.value);
    });
    EXPECT_TRUE(scope.read(ticksProvider).isLoading());
    sinks().back().add(4);
    sinks().back().add(0);
    sinks().back().add(0);
    // Both zeros arrive, unlike the counter, where setting an equal value tells nobody.
    EXPECT_EQ(seen, (std::vector<int>{4, 0, 0}));

    scope.invalidate(ticksProvider);
    ASSERT_EQ(sinks().size(), 2u);
    EXPECT_EQ(scope.read(ticksProvider).valueOr(-1), 0) << "the last value stays while it starts again";
    EXPECT_FALSE(sinks().front().open());
    sinks().front().add(8);
    sinks().back().add(9);
    sinks().back().fail("The stream broke.");
    // The 8 went into the sink of the replaced build and is missing; the 9 came through the new
    // one.
    EXPECT_EQ(seen, (std::vector<int>{4, 0, 0, 9}));
    EXPECT_EQ(scope.read(ticksProvider), AsyncValue<int>::failed("The stream broke.", 9));
}

TEST(RootScope, EndingItEndsEveryBuildAndAnOverrideReplacesABuild) {
    reset();
    {
        Scope scope;
        scope.overrideWith(doubledProvider, Provider<int>::with([](Ref&) { return 42; }));
        auto a = scope.keep(numberProvider);
        EXPECT_EQ(scope.read(doubledProvider), 42);
        // The read above has already built this container, and an override is refused from then
        // on.
        EXPECT_THROW(scope.overrideWith(doubledProvider, Provider<int>::with([](Ref&) { return 1; })), std::logic_error);
    }
    // The subscription closes just before the scope ends, with no loop turn between them, so it is
    // the end of the scope that runs this disposal, and once.
    EXPECT_EQ(journal().disposed, 1);
}

// Random changes, watches and drops over a chain of containers: whatever was done, what a
// reader gets equals what the chain gives for the counter's latest value, and nothing watched
// is ever dropped.
TEST(RootScope, RandomWatchesDropsAndChangesAlwaysReadTheLatestValue) {
    reset();
    Scope scope;
    // A fixed seed repeats the same 400 steps in each run, so a failure can be reproduced.
    std::mt19937 random(59);
    std::vector<Subscription> watchers;
    int latest = 0;
    for (int step = 0; step < 400; ++step) {
        switch (random() % 5) {
            case 0: watchers.push_back(scope.keep(doubledProvider)); break;
            case 1:
                if (!watchers.empty()) watchers.erase(watchers.begin() + random() % watchers.size());
                break;
            case 2:
                // Seven possible values make repeats frequent, so setting an equal value is
                // exercised too.
                latest = static_cast<int>(random() % 7);
                scope.notifier(counterProvider).set(latest);
                break;
            case 3: QCoreApplication::processEvents(); break;
            case 4: scope.invalidate(doubledProvider); break;
        }
        // With no watchers the container may or may not still exist, depending on whether the loop
        // has run, so nothing is claimed about it then.
        if (!watchers.empty()) {
            ASSERT_TRUE(scope.contains(doubledProvider));
            EXPECT_EQ(scope.existing(doubledProvider)->watchers(), static_cast<int>(watchers.size()));
        }
        // Read at every step, watched or not; this also builds the container again if it was
        // dropped or left stale.
        EXPECT_EQ(scope.read(doubledProvider), latest * 2);
    }
}

}  // namespace scope_test
}  // namespace velka::app
