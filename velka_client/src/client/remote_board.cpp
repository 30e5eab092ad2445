#include "client/remote_board.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "client/ws_link.hpp"
#include "net/as_tuple.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

namespace velka {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {


constexpr std::string_view kWentAway = "the connection to the board went away mid-request";
constexpr std::string_view kClosed = "the board was closed";

void warnClientFailure(std::exception_ptr failure) {
    if (failure) warn("[board client] " + failureText(failure, ""));
}

// Completed once: a value or a failure's text. Awaited by the one request that made it.
struct Reply {
    explicit Reply(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    bool done = false;
    Json value;
    std::optional<std::string> failure;

    void complete(Json result) {
        if (done) return;
        done = true;
        value = std::move(result);
        timer.cancel();
    }
    void fail(std::string text) {
        if (done) return;
        done = true;
        failure = std::move(text);
        timer.cancel();
    }
};

asio::awaitable<Json> awaitReply(std::shared_ptr<Reply> reply) {
    while (!reply->done) {
        reply->timer.expires_at(asio::steady_timer::time_point::max());
        co_await reply->timer.async_wait(kTuple);
    }
    if (reply->failure) throw BoardException(*reply->failure);
    co_return std::move(reply->value);
}

// A request waiting for the link: released when the board welcomes this client.
struct LinkWait {
    explicit LinkWait(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    bool released = false;
    std::optional<std::string> failure;
};

}  // namespace

std::chrono::milliseconds reconnectWait(std::int64_t attempt, const RemoteTimings& timings) {
    const std::int64_t power = std::clamp<std::int64_t>(attempt, 0, 6);
    const auto wait = timings.reconnectStep * (std::int64_t{1} << power);
    return std::min<std::chrono::milliseconds>(wait, timings.reconnectCap);
}

struct RemoteBoard::State : std::enable_shared_from_this<State> {
    State(asio::any_io_executor executor, RemoteOptions options)
        : executor(executor), options(std::move(options)), retryTimer(executor) {}

    struct Listener {
        std::uint64_t id = 0;
        std::vector<std::string> topics;  // each once, in the order given
        EventListener handler;
    };

    asio::any_io_executor executor;
    RemoteOptions options;
    std::shared_ptr<WsLink> current;
    bool welcomed = false;
    bool closed = false;
    bool admissionPending = false;
    asio::steady_timer retryTimer;
    bool retryPending = false;
    std::uint64_t retryGeneration = 0;
    std::int64_t nextRequest = 1;
    std::int64_t attempt = 0;
    std::map<std::int64_t, std::shared_ptr<Reply>> pending;
    std::vector<std::shared_ptr<LinkWait>> waitingForLink;
    std::vector<Listener> listeners;
    std::uint64_t nextListener = 1;
    std::int64_t lastSeq = 0;

    bool linked() const { return current && welcomed; }

    std::string noAnswer() const {
        return "no answer from the board at " + options.address +
               ". It may be switched off, or something between the two machines is refusing the connection.";
    }

    void report(ConnectionState state) {
        if (!options.onState) return;
        try {
            options.onState(state);
        } catch (const std::exception& error) {
            warn(std::string("[board client] ") + error.what());
        }
    }

    void sendFrame(const Frame& frame) {
        if (current) current->send(encode(frame));
    }

    void open() {
        if (closed) return;
        report(ConnectionState::connecting);
        welcomed = false;
        const auto uri = parseUri(options.address);
        auto link = uri ? WsLink::make(executor, *uri) : nullptr;
        if (!link) {
            dropLink();
            return;
        }
        current = link;
        asio::co_spawn(executor, run(shared_from_this(), link), warnClientFailure);
    }

    // Opens the socket, says hello and reads until the socket ends.
    static asio::awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<WsLink> link) {
        const auto deadline = std::chrono::steady_clock::now() + self->options.timings.openLimit;
        auto failure = co_await link->open(deadline, kClientMessageLimit);
        if (self->current != link) {
            link->cutOff();
            co_return;
        }
        if (failure) co_return self->lost(link);

        self->attempt = 0;
        HelloFrame hello;
        hello.client.machineId = self->options.machineId;
        hello.client.name = self->options.name;
        hello.client.platform = self->options.platform;
        hello.client.token = self->options.token;
        link->send(encode(hello));

        while (true) {
            auto read = co_await link->read();
            if (self->current != link) co_return;
            if (!read.message) co_return self->lost(link);
            self->onMessage(*read.message);
            if (self->current != link) co_return;
        }
    }

    void onMessage(const std::string& text) {
        std::optional<Frame> frame;
        try {
            frame = decode(text);
        } catch (const std::exception&) {
            return;  // a field of the wrong type: the message is dropped, the link stays
        }
        if (!frame) return;
        if (auto* welcome = std::get_if<WelcomeFrame>(&*frame)) {
            (void)welcome;
            admissionPending = false;
            welcomed = true;
            if (!listeners.empty()) {
                SubFrame sub;
                for (const auto& listener : listeners)
                    for (const auto& topic : listener.topics)
                        if (std::find(sub.topics.begin(), sub.topics.end(), topic) == sub.topics.end())
                            sub.topics.push_back(topic);
                if (lastSeq > 0) sub.since = lastSeq;
                sendFrame(sub);
            }
            report(ConnectionState::connected);
            auto released = std::move(waitingForLink);
            waitingForLink.clear();
            for (auto& entry : released) {
                entry->released = true;
                entry->timer.cancel();
            }
        } else if (auto* res = std::get_if<ResFrame>(&*frame)) {
            auto it = pending.find(res->id);
            if (it == pending.end()) return;
            auto reply = std::move(it->second);
            pending.erase(it);
            if (res->ok) reply->complete(res->value);
            else reply->fail(res->error.empty() ? std::string("failed") : res->error);
        } else if (std::holds_alternative<WaitingFrame>(*frame)) {
            admissionPending = true;
            report(ConnectionState::waiting);
        } else if (auto* error = std::get_if<ErrorFrame>(&*frame)) {
            // After the welcome, with no admission pending, an error is about a message, not
            // about this machine.
            if (!admissionPending && welcomed) return;
            admissionPending = false;
            if (!options.onRefused) return;
            try {
                options.onRefused(error->error);
            } catch (const std::exception& failure) {
                warn(std::string("[board client] ") + failure.what());
            }
        } else if (auto* event = std::get_if<EvFrame>(&*frame)) {
            lastSeq = std::max(lastSeq, event->seq);
            const auto present = listeners;
            for (const auto& listener : present) {
                if (std::find(listener.topics.begin(), listener.topics.end(), event->topic) == listener.topics.end())
                    continue;
                // One listener's failure does not keep the event from the others.
                try {
                    listener.handler(event->topic, event->payload);
                } catch (const std::exception& failure) {
                    warn(std::string("[board client] a listener of ") + event->topic + " failed: " + failure.what());
                }
            }
        }
    }

    void lost(const std::shared_ptr<WsLink>& link) {
        if (closed || current != link) return;
        dropLink();
    }

    // The link is gone: requests in flight fail, and the next opening is scheduled.
    void dropLink() {
        if (closed) return;
        if (current) current->cutOff();
        current.reset();
        welcomed = false;
        failPending(std::string(kWentAway));
        report(ConnectionState::lost);
        ++attempt;
        retryPending = true;
        const auto generation = ++retryGeneration;
        retryTimer.expires_after(reconnectWait(attempt, options.timings));
        asio::co_spawn(executor, retryLater(shared_from_this(), generation), warnClientFailure);
    }

    static asio::awaitable<void> retryLater(std::shared_ptr<State> self, std::uint64_t generation) {
        auto [error] = co_await self->retryTimer.async_wait(kTuple);
        (void)error;
        if (self->closed || !self->retryPending || self->retryGeneration != generation) co_return;
        self->retryPending = false;
        self->open();
    }

    void failPending(const std::string& text) {
        auto failing = std::move(pending);
        pending.clear();
        for (auto& [id, reply] : failing) reply->fail(text);
    }

    void failWaiting(const std::string& text) {
        auto failing = std::move(waitingForLink);
        waitingForLink.clear();
        for (auto& entry : failing) {
            entry->failure = text;
            entry->timer.cancel();
        }
    }

    static asio::awaitable<void> waitForLink(std::shared_ptr<State> self) {
        while (!self->linked()) {
            if (self->closed) throw BoardException(std::string(kClosed));
            auto entry = std::make_shared<LinkWait>(self->executor);
            self->waitingForLink.push_back(entry);
            while (true) {
                entry->timer.expires_after(self->options.timings.linkWait);
                auto [error] = co_await entry->timer.async_wait(kTuple);
                if (entry->failure) throw BoardException(*entry->failure);
                if (entry->released) break;
                // The board keeps this machine waiting: so does the request.
                if (error || self->admissionPending) continue;
                std::erase(self->waitingForLink, entry);
                throw BoardException(self->noAnswer());
            }
        }
    }

    void shutDown() {
        closed = true;
        retryPending = false;
        retryTimer.cancel();
        welcomed = false;
    }
};

RemoteBoard::RemoteBoard(asio::any_io_executor executor, RemoteOptions options)
    : _state(std::make_shared<State>(std::move(executor), std::move(options))) {
    _state->open();
}

RemoteBoard::~RemoteBoard() {
    if (_state->closed) return;
    _state->shutDown();
    if (auto link = std::move(_state->current)) link->cutOff();
    _state->failPending(std::string(kClosed));
    _state->failWaiting(std::string(kClosed));
}

const std::string& RemoteBoard::address() const { return _state->options.address; }

asio::awaitable<Json> RemoteBoard::invoke(std::string op, Json args) {
    auto state = _state;
    if (state->closed) throw BoardException(std::string(kClosed));
    co_await State::waitForLink(state);
    ReqFrame request;
    request.id = state->nextRequest++;
    request.op = std::move(op);
    request.args = args.is_array() ? std::move(args) : Json::array();
    while (!request.args.empty() && request.args.back().is_null()) request.args.erase(request.args.size() - 1);
    auto reply = std::make_shared<Reply>(state->executor);
    state->pending[request.id] = reply;
    state->sendFrame(request);
    co_return co_await awaitReply(reply);
}

EndSubscription RemoteBoard::subscribe(std::vector<std::string> topics, EventListener listener) {
    State::Listener entry;
    entry.id = _state->nextListener++;
    for (auto& topic : topics)
        if (std::find(entry.topics.begin(), entry.topics.end(), topic) == entry.topics.end())
            entry.topics.push_back(topic);
    entry.handler = std::move(listener);
    const auto id = entry.id;
    _state->listeners.push_back(std::move(entry));
    if (_state->linked()) {
        SubFrame sub;
        sub.topics = std::move(topics);
        if (_state->lastSeq > 0) sub.since = _state->lastSeq;
        _state->sendFrame(sub);
    }
    std::weak_ptr<State> weak = _state;
    return [weak, id] {
        if (auto state = weak.lock())
            std::erase_if(state->listeners, [id](const State::Listener& listener) { return listener.id == id; });
    };
}

void RemoteBoard::retryNow() {
    if (_state->closed || !_state->retryPending) return;
    _state->retryPending = false;
    ++_state->retryGeneration;
    _state->retryTimer.cancel();
    _state->open();
}

asio::awaitable<void> RemoteBoard::close() {
    auto state = _state;
    state->shutDown();
    if (auto link = std::move(state->current)) co_await link->close();
    state->failPending(std::string(kClosed));
    state->failWaiting(std::string(kClosed));
}

}  // namespace velka
