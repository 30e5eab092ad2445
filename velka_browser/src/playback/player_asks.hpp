#pragma once
// The asks of one player that wait for the person: each goes out on "recordings:needs-person"
// and is answered by "recordings:person-done", by its id or, without one, the oldest first.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {
class Hub;
}  // namespace velka

namespace velka::browser {

class PlayerAsks {
public:
    // Publishes its asks on `hub`, which outlives it.
    explicit PlayerAsks(Hub& hub);
    PlayerAsks(const PlayerAsks&) = delete;
    PlayerAsks& operator=(const PlayerAsks&) = delete;

    // Publishes the ask on "recordings:needs-person" and waits for the person's answer.
    boost::asio::awaitable<void> askPerson(std::string message, std::string recordingId, std::optional<std::string> screenshot);
    boost::asio::awaitable<void> waitForPerson(std::string askId);
    // "ask-" and the player's next number.
    std::string nextAsk();
    // Completes the waiting ask with that id, else the oldest waiting one; nothing waits: nothing.
    void personDone(std::optional<std::string> askId);
    // How many asks wait for the person.
    std::size_t waitingAsks() const { return _waiting.size(); }

private:
    // A waiting ask: `wake` cuts its waiter's sleep short; the timer belongs to the waiter, so
    // an ask whose waiter gave up (or whose loop is gone) is only forgotten when answered.
    struct WaitingAsk {
        std::string id;
        std::function<void()> wake;
        std::shared_ptr<bool> answered;
    };

    Hub& _hub;
    std::vector<WaitingAsk> _waiting;
    std::int64_t _asks = 0;
};

}  // namespace velka::browser
