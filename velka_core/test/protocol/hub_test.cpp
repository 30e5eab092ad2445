/*
 * Publishes events through a hub and checks who receives them, in what order and under which
 * number. One counter runs over all topics, while the history is kept and limited for each topic
 * separately; a subscriber that gives a `since` number gets the kept events above it before
 * `subscribe` returns, and later events as they are published. Delivery happens inside `publish`,
 * so the tests can look at their results right after the call. Each subscription hands back a
 * function that ends it, and several tests use this from within a delivery or after the hub is
 * gone. Text written by failing subscribers is caught by replacing the log sink for the length of
 * a test.
 */
#include "protocol/hub.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velka {
namespace hub_test {

// Dereferences the parse result without a check, so it is only for literals known to be valid
// times.
Instant at(const char* iso) { return *parseIso(iso); }

std::vector<std::int64_t> seqs(const std::vector<Event>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) out.push_back(e.seq);
    return out;
}

// Both ends are included: range(3, 202) holds 200 numbers. A `from` above `to` gives an empty
// list.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto i = from; i <= to; ++i) out.push_back(i);
    return out;
}

// Collects the standard-output lines written while it lives.
class LogCapture {
public:
    // Setting a sink returns the one it replaces, which is kept for the destructor. The new sink
    // holds `this`, so the capture has to stay where it was built for as long as it is installed.
    LogCapture() { _previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); }); }
    // Puts the earlier sink back even when a test leaves early, so no later line is written into a
    // destroyed object.
    ~LogCapture() { setLogSink(_previous); }
    std::vector<std::string> lines;

private:
    LineSink _previous;
};

TEST(EventHub, NumbersEventsOverAllTopicsAndStampsThemInUtc) {
    ManualClock clock(at("2026-03-01T09:30:05.123Z"));
    Hub hub(clock);
    EXPECT_EQ(hub.seq(), 0);
    Json payload = {{"family", "tasks"}, {"op", "tasks:patch"}};
    Event first = hub.publish("board:changed", payload);
    // The returned event is the complete one, with the number and the time already filled in; the
    // first number is 1, as the counter starts at 0.
    EXPECT_EQ(first, (Event{"board:changed", 1, "2026-03-01T09:30:05.123Z", payload}));
    // Moves the clock by less than a millisecond: the stamp then shows six decimals, where a whole
    // millisecond showed three.
    clock.set(at("2026-03-01T09:30:05.123456Z"));
    Event second = hub.publish("board:runs", Json::object());
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(second.at, "2026-03-01T09:30:05.123456Z");
    EXPECT_EQ(hub.seq(), 2);
}

TEST(EventHub, KeepsTheLastTwoHundredEventsOfEachTopic) {
    Hub hub;
    hub.publish("b", Json::object());
    // One event more than is kept, so exactly the oldest, with i = 0, must go.
    for (int i = 0; i < 201; ++i) hub.publish("a", {{"i", i}});
    hub.publish("b", Json::object());
    // "b" took 1 and 203; "a" took 2 to 202 and keeps its last 200.
    EXPECT_EQ(seqs(hub.history("a")), range(3, 202));
    EXPECT_EQ(hub.history("a").front().payload, Json({{"i", 1}}));
    // The limit is counted per topic: event 1 of "b" is older than everything left of "a" and is
    // still there.
    EXPECT_EQ(seqs(hub.history("b")), (std::vector<std::int64_t>{1, 203}));
    EXPECT_TRUE(hub.history("never").empty());
}

TEST(EventHub, DeliversToSubscribersOfTheTopicInOrderOfSubscription) {
    Hub hub;
    std::vector<std::string> calls;
    auto endFirst = hub.subscribe({"a", "b"}, [&](const Event& e) { calls.push_back("first " + e.topic); });
    // Naming a topic twice in one subscription must not deliver its events twice, so "second b" is
    // expected once.
    auto endSecond = hub.subscribe({"b", "b"}, [&](const Event& e) { calls.push_back("second " + e.topic); });
    hub.publish("b", Json::object());
    hub.publish("c", Json::object());
    hub.publish("a", Json::object());
    EXPECT_EQ(calls, (std::vector<std::string>{"first b", "second b", "first a"}));
}

TEST(EventHub, ReplaysKeptEventsAboveSinceInNumberOrderAcrossTopics) {
    Hub hub;
    hub.publish("a", Json::object());  // 1
    hub.publish("b", Json::object());  // 2
    hub.publish("c", Json::object());  // 3
    hub.publish("a", Json::object());  // 4
    hub.publish("b", Json::object());  // 5

    struct Case {
        std::optional<std::int64_t> since;
        std::vector<std::int64_t> replayed;
    };
    // `since` itself is excluded: 2 gives 4 and 5. Event 3 never shows up, because its topic "c"
    // is not subscribed to. Zero and negative numbers replay everything kept, while no `since`
    // replays nothing.
    const Case cases[] = {
        {0, {1, 2, 4, 5}}, {-10, {1, 2, 4, 5}}, {2, {4, 5}}, {4, {5}}, {5, {}}, {99, {}}, {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since ? std::to_string(*c.since) : "no since");
        std::vector<Event> got;
        // The topics are named as "b", "a" on purpose: a replay that went topic by topic would
        // give 2, 5, 1, 4 instead of 1, 2, 4, 5.
        auto end = hub.subscribe({"b", "a"}, [&](const Event& e) { got.push_back(e); }, c.since);
        EXPECT_EQ(seqs(got), c.replayed);
        // The subscriber refers to `got`, which dies with this round, so the subscription is ended
        // first.
        end();
    }

    // After a replay that found nothing, later events arrive as usual.
    std::vector<Event> got;
    // A `since` above the last number limits the replay only; event 6 still arrives although it is
    // below 99.
    auto end = hub.subscribe({"a"}, [&](const Event& e) { got.push_back(e); }, 99);
    hub.publish("a", Json::object());
    EXPECT_EQ(seqs(got), (std::vector<std::int64_t>{6}));
}

TEST(EventHub, ReplayGivesOnlyEventsStillKept) {
    Hub hub;
    for (int i = 0; i < 250; ++i) hub.publish("a", Json::object());
    std::vector<Event> got;
    // Events 11 to 50 were asked for too but have dropped out of the history, so the replay starts
    // at 51.
    auto end = hub.subscribe({"a"}, [&](const Event& e) { got.push_back(e); }, 10);
    EXPECT_EQ(seqs(got), range(51, 250));
}

TEST(EventHub, AFailingSubscriberIsReportedAndTheOthersStillReceive) {
    LogCapture captured;
    Hub hub;
    // The failing subscriber comes first, so the second one receives something only if the error
    // is stopped at the subscriber that raised it.
    auto endThrower = hub.subscribe({"board:changed"}, [](const Event&) { throw std::runtime_error("boom"); });
    std::vector<std::int64_t> later;
    auto endLater = hub.subscribe({"board:changed"}, [&](const Event& e) { later.push_back(e.seq); });
    Event first = hub.publish("board:changed", Json::object());
    hub.publish("board:changed", Json::object());
    EXPECT_EQ(first.seq, 1);
    EXPECT_EQ(later, (std::vector<std::int64_t>{1, 2}));
    // Two lines for two events show that a subscriber stays subscribed after it has thrown.
    EXPECT_EQ(captured.lines, (std::vector<std::string>{"a subscriber to board:changed threw: boom",
                                                         "a subscriber to board:changed threw: boom"}));
    EXPECT_EQ(hub.history("board:changed").size(), 2u);
}

TEST(EventHub, AFailingReplayIsReportedAndTheReplayGoesOn) {
    LogCapture captured;
    Hub hub;
    hub.publish("a", Json::object());
    hub.publish("b", Json::object());
    hub.publish("a", Json::object());
    std::vector<std::int64_t> got;
    auto end = hub.subscribe({"a", "b"}, [&](const Event& e) {
        // The number is noted before the throw, so event 2 appears in the list even though its
        // handling failed.
        got.push_back(e.seq);
        if (e.topic == "b") throw std::runtime_error("bad payload");
    }, 0);
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(captured.lines, (std::vector<std::string>{"replaying b threw: bad payload"}));
}

TEST(EventHub, EndingASubscriptionStopsDeliveryAndASecondEndDoesNothing) {
    Hub hub;
    int firstCalls = 0, secondCalls = 0;
    auto endFirst = hub.subscribe({"a"}, [&](const Event&) { ++firstCalls; });
    auto endSecond = hub.subscribe({"a"}, [&](const Event&) { ++secondCalls; });
    hub.publish("a", Json::object());
    endFirst();
    // The second call must not end the other subscription to the same topic, which still gets both
    // events.
    endFirst();
    hub.publish("a", Json::object());
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 2);
}

TEST(EventHub, TheEndingFunctionHoldsNeitherTheHubNorTheSubscriber) {
    // The count of owners tells whether the subscriber still exists: one is held here and one by
    // the copy inside the subscriber.
    auto token = std::make_shared<int>(0);
    Unsubscribe end;
    {
        Hub hub;
        end = hub.subscribe({"a"}, [token](const Event&) {});
        EXPECT_EQ(token.use_count(), 2);
    }
    // The hub is gone and took its subscriber along; ending now must touch neither.
    EXPECT_EQ(token.use_count(), 1);
    end();
    EXPECT_EQ(token.use_count(), 1);
}

TEST(EventHub, DeliveryWalksTheSubscribersPresentWhenPublishingBegan) {
    Hub hub;
    std::vector<std::string> calls;
    // Declared ahead of the first subscription because its callback refers to both; `endLast` gets
    // its value before anything is published.
    Unsubscribe endLast, endAdded;
    auto endFirst = hub.subscribe({"a"}, [&](const Event& e) {
        calls.push_back("first " + std::to_string(e.seq));
        // Acts on event 1 only, as otherwise every event would add one more subscriber.
        if (e.seq == 1) {
            endLast();  // removed now, still receives event 1
            endAdded = hub.subscribe({"a"}, [&](const Event& e2) { calls.push_back("added " + std::to_string(e2.seq)); });
        }
    });
    endLast = hub.subscribe({"a"}, [&](const Event& e) { calls.push_back("last " + std::to_string(e.seq)); });
    hub.publish("a", Json::object());
    hub.publish("a", Json::object());
    // The added subscriber misses event 1, which was already under way, and the removed one misses
    // event 2.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "last 1", "first 2", "added 2"}));
}

TEST(EventHub, ANestedPublishIsDeliveredBeforeTheOuterDeliveryGoesOn) {
    Hub hub;
    std::vector<std::string> calls;
    auto endOne = hub.subscribe({"x", "y"}, [&](const Event& e) {
        calls.push_back("one " + e.topic);
        // Only "x" leads to another publish; without the condition the nested "y" event would
        // publish again without end.
        if (e.topic == "x") hub.publish("y", Json::object());
    });
    auto endTwo = hub.subscribe({"x", "y"}, [&](const Event& e) { calls.push_back("two " + e.topic); });
    Event outer = hub.publish("x", Json::object());
    EXPECT_EQ(calls, (std::vector<std::string>{"one x", "one y", "two y", "two x"}));
    // The outer event has its number before delivery starts, so the nested one gets 2 although its
    // delivery finishes first.
    EXPECT_EQ(outer.seq, 1);
    EXPECT_EQ(hub.history("y").front().seq, 2);
}

TEST(EventHub, WatchingCountsSubscribersOfThePersonNeededTopic) {
    Hub hub;
    EXPECT_EQ(hub.watching(), 0);
    // Without an argument the count is for "recordings:needs-person", so this subscription counts
    // once whatever else it listens to, and one to "board:changed" alone does not count.
    auto endOne = hub.subscribe({"board:changed", "recordings:needs-person", "board:runs"}, [](const Event&) {});
    EXPECT_EQ(hub.watching(), 1);
    auto endOther = hub.subscribe({"board:changed"}, [](const Event&) {});
    EXPECT_EQ(hub.watching(), 1);
    EXPECT_EQ(hub.watching("board:changed"), 2);
    auto endTwo = hub.subscribe({"recordings:needs-person"}, [](const Event&) {});
    EXPECT_EQ(hub.watching(), 2);
    endOne();
    endTwo();
    EXPECT_EQ(hub.watching(), 0);
    EXPECT_EQ(hub.watching("board:changed"), 1);
}

}  // namespace hub_test
}  // namespace velka
