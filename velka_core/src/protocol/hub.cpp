/*
 * Numbers events, keeps the latest ones per topic and calls the matching subscribers directly,
 * before `publish` returns. `subscribe` can first replay kept events above a given number, which
 * works across topics because they share one counter. All of it lives in one state object that the
 * hub owns and the unsubscribe functions only observe. Nothing is locked, so every call belongs on
 * the same thread.
 */
#include "protocol/hub.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <set>

namespace velka {

namespace {

struct Subscriber {
    std::uint64_t id = 0;
    std::set<std::string, std::less<>> topics;
    EventCallback callback;
};

// Events are shared so that a nested publish that trims a history cannot pull an event
// out from under a delivery still walking it.
using EventPtr = std::shared_ptr<const Event>;

}  // namespace

// Kept apart from `Hub` so that an unsubscribe function can refer to it weakly and find out
// whether the hub still exists.
struct Hub::State {
    const Clock* clock = nullptr;
    std::int64_t seq = 0;
    std::uint64_t nextSubscriber = 1;
    std::vector<std::shared_ptr<const Subscriber>> subscribers;
    std::map<std::string, std::deque<EventPtr>, std::less<>> history;
};

Hub::Hub(const Clock& clock) : _state(std::make_shared<State>()) { _state->clock = &clock; }

Event Hub::publish(std::string topic, Json payload) {
    State& s = *_state;
    // The number is taken before any delivery, so an event published from inside a callback gets a
    // higher one than the event being delivered.
    auto event = std::make_shared<const Event>(
        Event{.topic = std::move(topic), .seq = ++s.seq, .at = toIso(s.clock->now()), .payload = std::move(payload)});

    // The first event of a topic creates its history. With 200 kept, the 201st pushes out the
    // oldest.
    auto& kept = s.history[event->topic];
    kept.push_back(event);
    while (kept.size() > kKeptPerTopic) kept.pop_front();

    // Subscribers added during the delivery miss this event; removed ones still get it.
    auto snapshot = s.subscribers;
    // A callback may publish in turn, and that nested event is delivered in full before this loop
    // goes on. Later subscribers can thus see event 6 before event 5.
    for (const auto& sub : snapshot) {
        if (!sub->topics.contains(event->topic)) continue;
        try {
            sub->callback(*event);
        } catch (...) {
            log("a subscriber to " + event->topic + " threw: " + failureText(std::current_exception()));
        }
    }
    return *event;
}

Unsubscribe Hub::subscribe(const std::vector<std::string>& topics, EventCallback callback,
                           std::optional<std::int64_t> since) {
    State& s = *_state;
    auto sub = std::make_shared<Subscriber>();
    sub->id = s.nextSubscriber++;
    sub->topics.insert(topics.begin(), topics.end());
    sub->callback = std::move(callback);
    // Added before the replay, so an event published by the callback during it arrives live,
    // possibly ahead of older events still to be replayed. It is not handed over twice when
    // `missed` was gathered before it.
    s.subscribers.push_back(sub);

    if (since) {
        std::vector<EventPtr> missed;
        for (const auto& topic : sub->topics) {
            auto it = s.history.find(topic);
            if (it == s.history.end()) continue;
            for (const auto& e : it->second)
                if (e->seq > *since) missed.push_back(e);
        }
        // Each history is ordered by itself, but they were appended topic by topic: numbers 1, 4
        // and then 2, 3 become 1, 2, 3, 4.
        std::sort(missed.begin(), missed.end(), [](const EventPtr& a, const EventPtr& b) { return a->seq < b->seq; });
        // The subscriber object stays alive through the replay even if it ends itself.
        std::shared_ptr<const Subscriber> keep = sub;
        for (const auto& e : missed) {
            try {
                keep->callback(*e);
            } catch (...) {
                log("replaying " + e->topic + " threw: " + failureText(std::current_exception()));
            }
        }
    }

    // A strong pointer here would keep the whole state alive for as long as a caller holds on to
    // the unsubscribe function.
    std::weak_ptr<State> weak = _state;
    std::uint64_t id = sub->id;
    return [weak, id] {
        auto state = weak.lock();
        if (!state) return;
        // Ids are not reused, so a repeated call finds nothing to erase and cannot hit another
        // subscriber.
        std::erase_if(state->subscribers, [id](const auto& s) { return s->id == id; });
    };
}

std::int64_t Hub::seq() const { return _state->seq; }

int Hub::watching() const { return watching(kNeedsPersonTopic); }

int Hub::watching(std::string_view topic) const {
    return static_cast<int>(std::count_if(_state->subscribers.begin(), _state->subscribers.end(),
                                          [topic](const auto& s) { return s->topics.contains(topic); }));
}

// Returns copies, so later trimming does not touch the caller's list. An unknown topic gives an
// empty list and creates no history.
std::vector<Event> Hub::history(std::string_view topic) const {
    std::vector<Event> out;
    auto it = _state->history.find(topic);
    if (it == _state->history.end()) return out;
    for (const auto& e : it->second) out.push_back(*e);
    return out;
}

}  // namespace velka
