/*
 * Keeps one WebSocket link to a board alive and passes its frames on. `open` starts an attempt,
 * `attach` makes a link the current one, and `run` opens it, sends the hello and reads until it
 * fails; `dropLink` then reports the loss and arms the timer that leads back to `open`. Coroutines
 * can outlive the link or timer they were started for, so after a suspension they compare
 * `_current` or a generation number and quit when it has moved on. Listeners stay registered
 * across links and are subscribed again at each welcome, from the last sequence number heard.
 * After `shutDown` no new attempt starts.
 */
#include "client/linked_board.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "client/ws_link.hpp"
#include "net/as_tuple.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <exception>

namespace velka {

namespace asio = boost::asio;

std::chrono::milliseconds reconnectWait(std::int64_t attempt, const RemoteTimings& timings) {
    // Limits the factor to 1 to 64, so a long run of failures cannot overflow the shift. With the
    // default 500 ms step, attempt 1 waits 1 s, attempt 2 waits 2 s and attempt 5 waits 16 s;
    // attempt 6 would give 32 s and is cut to the 30 s cap.
    const std::int64_t power = std::clamp<std::int64_t>(attempt, 0, 6);
    const auto wait = timings.reconnectStep * (std::int64_t{1} << power);
    return std::min<std::chrono::milliseconds>(wait, timings.reconnectCap);
}

LinkedBoard::LinkedBoard(asio::any_io_executor executor, LinkSettings settings)
    : _executor(executor), _settings(std::move(settings)), _retryTimer(executor), _pingTimer(executor) {}

void LinkedBoard::report(ConnectionState state) {
    if (!_settings.onState) return;
    // A throwing callback is only logged. Let through, it would leave `dropLink` before the retry
    // timer is armed, and the board would stay offline.
    try {
        _settings.onState(state);
    } catch (const std::exception& error) {
        warn(_settings.tag + error.what());
    }
}

void LinkedBoard::refuse(const std::string& text) {
    if (!_settings.onRefused) return;
    try {
        _settings.onRefused(text);
    } catch (const std::exception& error) {
        warn(_settings.tag + error.what());
    }
}

void LinkedBoard::send(const Frame& frame) {
    // Without a link the frame is dropped, not queued; subscriptions survive this because
    // `resubscribe` sends them at the next welcome.
    if (_current) _current->send(encode(frame));
}

void LinkedBoard::warnFailure(std::exception_ptr failure) const {
    if (failure) warn(_settings.tag + failureText(failure, ""));
}

void LinkedBoard::open() {
    if (_closed) return;
    report(ConnectionState::connecting);
    _welcomed = false;
    openSocket();
}

void LinkedBoard::attach(std::shared_ptr<WsLink> link, HelloFrame hello) {
    // Set before `run` starts, since `run` takes a link other than `_current` as replaced and
    // gives it up.
    _current = link;
    auto self = shared_from_this();
    asio::co_spawn(_executor, run(self, std::move(link), std::move(hello)),
                   [self](std::exception_ptr failure) { self->warnFailure(failure); });
}

asio::awaitable<void> LinkedBoard::run(std::shared_ptr<LinkedBoard> self, std::shared_ptr<WsLink> link,
                                       HelloFrame hello) {
    const auto deadline = std::chrono::steady_clock::now() + self->_settings.timings.openLimit;
    auto failure = co_await link->open(deadline, kClientMessageLimit);
    // While the opening was under way the board may have been closed or given another link. This
    // one is then cut off without counting as lost, so no retry is started for it.
    if (self->_current != link) {
        link->cutOff();
        co_return;
    }
    if (failure) co_return self->lost(link);

    // Reset once the link opens, not at the welcome: a link that opens and then drops waits the
    // shortest time again.
    self->_attempt = 0;
    link->send(encode(hello));

    while (true) {
        auto read = co_await link->read();
        if (self->_current != link) co_return;
        if (!read.message) co_return self->lost(link);
        self->onMessage(*read.message);
        // Checked again because a handler called by `onMessage` may have closed the board or
        // dropped this link.
        if (self->_current != link) co_return;
    }
}

void LinkedBoard::onMessage(const std::string& text) {
    std::optional<Frame> frame;
    try {
        frame = decode(text);
    } catch (const std::exception&) {
        return;  // a field of the wrong type: the message is dropped, the link stays
    }
    if (!frame) return;
    if (std::holds_alternative<WelcomeFrame>(*frame)) {
        _welcomed = true;
        // Runs before the state is reported, so the subscriptions have been sent by the time
        // `onState` hears `connected`.
        resubscribe();
        onWelcome();
        if (_settings.pingEvery) startPings();
        report(ConnectionState::connected);
    } else if (auto* event = std::get_if<EvFrame>(&*frame)) {
        onEvent(*event);
    } else {
        onFrame(*frame);
    }
}

// One "sub" with every listener's topics, each once in the order first met, from the last
// event heard on.
void LinkedBoard::resubscribe() {
    if (_listeners.empty()) return;
    SubFrame sub;
    for (const auto& listener : _listeners)
        for (const auto& topic : listener.topics)
            if (std::find(sub.topics.begin(), sub.topics.end(), topic) == sub.topics.end()) sub.topics.push_back(topic);
    // Left out while no event has been heard. Listeners on "a", "b" and on "b", "c" with a last
    // number of 41 give one frame with "a", "b", "c" and `since` 41.
    if (_lastSeq > 0) sub.since = _lastSeq;
    send(sub);
}

void LinkedBoard::onEvent(const EvFrame& event) {
    // The larger number is kept, so an older event arriving late does not move the resume point
    // back.
    _lastSeq = std::max(_lastSeq, event.seq);
    // Listeners added or removed by a handler count from the next event.
    const auto present = _listeners;
    for (const auto& listener : present) {
        if (std::find(listener.topics.begin(), listener.topics.end(), event.topic) == listener.topics.end()) continue;
        // One listener's failure does not keep the event from the others.
        try {
            listener.handler(event.topic, event.payload);
        } catch (const std::exception& failure) {
            warn(_settings.tag + "a listener of " + event.topic + " failed: " + failure.what());
        }
    }
}

EndSubscription LinkedBoard::subscribe(std::vector<std::string> topics, EventListener listener) {
    Listener entry;
    entry.id = _nextListener++;
    for (auto& topic : topics)
        if (std::find(entry.topics.begin(), entry.topics.end(), topic) == entry.topics.end())
            entry.topics.push_back(topic);
    entry.handler = std::move(listener);
    const auto id = entry.id;
    _listeners.push_back(std::move(entry));
    // Without a link the entry just waits in `_listeners`, and the next welcome subscribes it with
    // the others.
    if (linked()) {
        SubFrame sub;
        sub.topics = std::move(topics);
        if (_lastSeq > 0) sub.since = _lastSeq;
        send(sub);
    }
    // The returned function holds the board weakly, so keeping it does not keep the board alive,
    // and calling it after the board is gone does nothing. It removes the listener here and sends
    // no frame.
    std::weak_ptr<LinkedBoard> weak = shared_from_this();
    return [weak, id] {
        if (auto board = weak.lock())
            std::erase_if(board->_listeners, [id](const Listener& listener) { return listener.id == id; });
    };
}

void LinkedBoard::startPings() {
    // Wakes an earlier ping loop, which then finds a newer generation and ends, so two loops do
    // not ping side by side.
    _pingTimer.cancel();
    auto self = shared_from_this();
    asio::co_spawn(_executor, pings(self, ++_pingGeneration),
                   [self](std::exception_ptr failure) { self->warnFailure(failure); });
}

void LinkedBoard::stopPings() {
    ++_pingGeneration;
    _pingTimer.cancel();
}

asio::awaitable<void> LinkedBoard::pings(std::shared_ptr<LinkedBoard> self, std::uint64_t generation) {
    while (true) {
        self->_pingTimer.expires_after(*self->_settings.pingEvery);
        co_await self->_pingTimer.async_wait(kTuple);
        // The wait's own result is ignored: expiry and cancellation both arrive here, and these
        // checks decide whether the loop goes on.
        if (self->_closed || self->_pingGeneration != generation || !self->_current) co_return;
        self->send(PingFrame{});
    }
}

void LinkedBoard::lost(const std::shared_ptr<WsLink>& link) {
    // A link that is no longer current has been dealt with already; counting it again would cut
    // off its successor.
    if (_closed || _current != link) return;
    dropLink();
}

void LinkedBoard::dropLink() {
    if (_closed) return;
    if (_current) _current->cutOff();
    _current.reset();
    _welcomed = false;
    stopPings();
    onDropped();
    report(ConnectionState::lost);
    // Raised before the wait is worked out, so the first retry uses attempt 1, twice the step.
    ++_attempt;
    _retryPending = true;
    const auto generation = ++_retryGeneration;
    _retryTimer.expires_after(reconnectWait(_attempt, _settings.timings));
    auto self = shared_from_this();
    asio::co_spawn(_executor, retryLater(self, generation),
                   [self](std::exception_ptr failure) { self->warnFailure(failure); });
}

asio::awaitable<void> LinkedBoard::retryLater(std::shared_ptr<LinkedBoard> self, std::uint64_t generation) {
    auto [error] = co_await self->_retryTimer.async_wait(kTuple);
    (void)error;
    // A cancelled wait also ends up here. The generation tells this retry from a later one, which
    // may have set `_retryPending` again in the meantime.
    if (self->_closed || !self->_retryPending || self->_retryGeneration != generation) co_return;
    self->_retryPending = false;
    self->open();
}

void LinkedBoard::retryNow() {
    if (_closed || !_retryPending) return;
    // Cleared, and the generation raised, before `open`, so the waiting `retryLater` does not open
    // a second socket when the cancel wakes it.
    _retryPending = false;
    ++_retryGeneration;
    _retryTimer.cancel();
    open();
}

void LinkedBoard::shutDown() {
    // Once set, `open`, `dropLink` and `retryNow` return at once, so a callback or late wake-up
    // cannot bring the link back.
    _closed = true;
    _retryPending = false;
    _retryTimer.cancel();
    stopPings();
    _welcomed = false;
}

asio::awaitable<void> LinkedBoard::close() {
    auto self = shared_from_this();
    shutDown();
    // Moving the link out empties `_current` before the wait, so `run` sees that its link is no
    // longer current and ends without reporting a loss.
    if (auto link = std::move(_current)) co_await link->close();
    onClosed();
}

void LinkedBoard::closeNow() {
    if (_closed) return;
    shutDown();
    // Cuts the link instead of awaiting its close, so this can be called outside a coroutine.
    if (auto link = std::move(_current)) link->cutOff();
    onClosed();
}

}  // namespace velka
