#pragma once
// The lease queue of the controlled browser: one holder at a time, the highest priority
// first, a holder that gave the browser up to a more urgent caller ahead of its equals, and
// otherwise first come, first served.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser {

inline constexpr int kDefaultPriority = 100;
inline constexpr const char* kDefaultLabel = "browser";

struct LeaseOptions {
    std::optional<int> priority;       // none: 100
    std::optional<std::string> label;  // none: "browser"
    std::optional<bool> pageRun;       // none: false
};

// Who holds or waits, as others see it.
struct QueueEntry {
    std::string label;
    int priority = 0;
    // Whole milliseconds waited, or held, when the entry was made (the fraction dropped).
    std::int64_t ms = 0;

    Json toJson() const;
    bool operator==(const QueueEntry&) const = default;
};

// Where a claim stands in the queue: a higher priority goes first; at equal priorities a
// claim that handed the browser over (resumed) goes before one that did not; then the
// earlier queued.
struct WaiterOrder {
    int priority = kDefaultPriority;
    bool resumed = false;
    std::int64_t seq = 0;
};
bool goesBefore(const WaiterOrder& a, const WaiterOrder& b);

class ChromeQueue;

// One caller's claim on the browser, from queued through holder to released.
class Lease : public std::enable_shared_from_this<Lease> {
public:
    ChromeQueue& queue() const { return *_queue; }
    int priority() const { return _priority; }
    const std::string& label() const { return _label; }
    // Taken for a page run rather than tab work; the queue's order does not use it.
    bool pageRun() const { return _pageRun; }
    bool released() const { return _released; }

    // Gives the browser back, or stops waiting for it. A second call does nothing.
    void release();

    // Gives the browser to a waiter of strictly higher priority and waits to get it back
    // ahead of its equals. False at once, nothing changed, when this lease is released, does
    // not hold the browser, or nobody more urgent waits. True once held again, or once the
    // lease was released while it waited.
    boost::asio::awaitable<bool> handOver();
    // The same with a call instead of an await: `heldAgain` runs when the wait ends.
    bool handOver(std::function<void()> heldAgain);

    // The top waiter when it is more urgent than this lease.
    std::optional<QueueEntry> waitingAbove() const;

    // Private: made by the queue.
    struct Token {};
    Lease(Token, ChromeQueue* queue, int priority, std::string label, bool pageRun)
        : _queue(queue), _priority(priority), _label(std::move(label)), _pageRun(pageRun) {}

private:
    friend class ChromeQueue;
    ChromeQueue* _queue;
    int _priority;
    std::string _label;
    bool _pageRun;
    bool _released = false;
};

using LeasePtr = std::shared_ptr<Lease>;

class ChromeQueue {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // `now` is the clock entries are timed with (the machine's steady clock unless a test
    // gives its own).
    explicit ChromeQueue(Now now = nullptr);
    ChromeQueue(const ChromeQueue&) = delete;
    ChromeQueue& operator=(const ChromeQueue&) = delete;

    // Queues a claim and answers its lease; `granted` runs once it holds the browser (at once
    // when nobody holds or waits ahead), or when it is released while it waits.
    LeasePtr request(LeaseOptions options, std::function<void()> granted);
    // The lease once it holds the browser. A caller cancelled while it waits gives its claim up.
    boost::asio::awaitable<LeasePtr> acquire(LeaseOptions options);
    // Runs `work` while holding a lease and releases it however the work ends; the work's
    // answer or failure is passed on.
    boost::asio::awaitable<Json> run(LeaseOptions options, std::function<boost::asio::awaitable<Json>(LeasePtr)> work);

    // A waiter's priority is strictly above `priority`.
    bool waitingAbove(int priority) const;
    // The waiter that goes before every other.
    std::optional<QueueEntry> topWaiter() const;
    // The holder or a waiter has at least `priority`.
    bool blocked(int priority) const;
    std::optional<QueueEntry> holder() const;
    // The lease that holds the browser now.
    LeasePtr holding() const { return _holding ? _holding->lease : nullptr; }
    std::size_t waiting() const { return _waiters.size(); }

private:
    friend class Lease;
    struct Waiter {
        LeasePtr lease;
        bool resumed = false;
        std::int64_t seq = 0;
        std::chrono::steady_clock::time_point since;
        std::function<void()> done;
    };
    struct Holding {
        LeasePtr lease;
        std::chrono::steady_clock::time_point since;
    };

    const Waiter* first() const;
    QueueEntry entry(const Lease& lease, std::chrono::steady_clock::time_point since) const;
    void wait(LeasePtr lease, bool resumed, std::function<void()> done);
    void next();

    Now _now;
    std::optional<Holding> _holding;
    std::vector<Waiter> _waiters;
    std::int64_t _nextSeq = 0;
};

}  // namespace velka::browser
