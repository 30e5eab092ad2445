/*
 * Sends a player's questions out on the hub and suspends the asking coroutine until an answer
 * comes. askPerson publishes under a fresh id and then waits in waitForPerson, which queues an
 * entry and sleeps on a timer; personDone takes an entry off the queue, sets its shared flag and
 * cancels that timer. The flag decides whether the wait is over; the timer only ends the sleep.
 */
#include "playback/player_asks.hpp"

#include "net/as_tuple.hpp"
#include "playback/player.hpp"
#include "protocol/hub.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace velka::browser {

namespace asio = boost::asio;

PlayerAsks::PlayerAsks(Hub& hub) : _hub(hub) {}

std::string PlayerAsks::nextAsk() { return "ask-" + std::to_string(++_asks); }

asio::awaitable<void> PlayerAsks::askPerson(std::string message, std::string recordingId, std::optional<std::string> screenshot) {
    const std::string askId = nextAsk();
    _hub.publish(std::string(kNeedsPersonTopic), Json{{"askId", askId},
                                                   {"recordingId", recordingId},
                                                   {"message", message},
                                                   {"screenshot", screenshotDataUrl(screenshot)}});
    co_await waitForPerson(askId);
}

asio::awaitable<void> PlayerAsks::waitForPerson(std::string askId) {
    auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    // The latest possible time, so the sleep lasts until it is cancelled.
    wake->expires_at(asio::steady_timer::time_point::max());
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<asio::steady_timer> sleeper = wake;
    _waiting.push_back(WaitingAsk{askId, [sleeper] {
                                      if (auto timer = sleeper.lock()) timer->cancel();
                                  },
                                  answered});
    while (!*answered) co_await wake->async_wait(kTuple);
}

void PlayerAsks::personDone(std::optional<std::string> askId) {
    auto& asks = _waiting;
    auto it = asks.end();
    if (askId) it = std::find_if(asks.begin(), asks.end(), [&](const WaitingAsk& ask) { return ask.id == *askId; });
    // An id that matches nothing also falls back to the front: with ask-1 and ask-2 waiting, an
    // answer to ask-9 completes ask-1.
    if (it == asks.end()) it = asks.begin();
    if (it == asks.end()) return;
    // Copied first, as the erase destroys the entry `it` points to.
    const WaitingAsk ask = *it;
    asks.erase(it);
    if (*ask.answered) return;
    *ask.answered = true;
    ask.wake();
}

}  // namespace velka::browser
