#pragma once
// The engine's in-process publish and subscribe bus. One counter numbers the events of all
// topics; the last events of each topic are kept so a client that reconnects can ask for
// what it missed. Delivery is synchronous, on the engine's one event loop, without locks.

#include "base/clock.hpp"
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Published by the player of recordings when a step needs the person; the payload is
// {"askId", "recordingId", "message", "screenshot"}. The run loop and the worker read
// "message" only.
inline constexpr std::string_view kNeedsPersonTopic = "recordings:needs-person";

struct Event {
    std::string topic;
    std::int64_t seq = 0;  // 1 for the hub's first event, one more for each further one
    std::string at;        // the time of publishing, UTC ISO-8601
    Json payload = Json::object();
    bool operator==(const Event&) const = default;
};

using EventCallback = std::function<void(const Event&)>;
// Ends a subscription; calling it again does nothing.
using Unsubscribe = std::function<void()>;

class Hub {
public:
    static constexpr std::size_t kKeptPerTopic = 200;

    // The clock must outlive the hub.
    explicit Hub(const Clock& clock = systemClock());
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Numbers, keeps and delivers one event to every subscriber of its topic, in order of
    // subscription, over the subscribers present when it was called. A subscriber that
    // throws is reported on the log and the others still get the event.
    Event publish(std::string topic, Json payload);

    // Adds a subscriber; with `since`, first hands it the kept events of its topics
    // numbered above `since`, lowest number first.
    Unsubscribe subscribe(const std::vector<std::string>& topics, EventCallback callback,
                          std::optional<std::int64_t> since = std::nullopt);

    // The number of the last event handed out (0 before the first).
    std::int64_t seq() const;
    // How many subscribers have "recordings:needs-person" among their topics: whether a
    // person is watching who could be asked for help.
    int watching() const;
    // How many subscribers have `topic` among their topics.
    int watching(std::string_view topic) const;
    // The kept events of a topic, oldest first.
    std::vector<Event> history(std::string_view topic) const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace velka
