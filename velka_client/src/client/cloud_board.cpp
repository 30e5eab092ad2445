#include "client/cloud_board.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/uri.hpp"
#include "client/cloud_http.hpp"
#include "client/ws_link.hpp"
#include "net/as_tuple.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace velka {

namespace asio = boost::asio;

namespace {


void warnCloudFailure(std::exception_ptr failure) {
    if (failure) warn("[cloud board] " + failureText(failure, ""));
}

// The error text of an answer's body: an "error" object's "message" or "code", or "error"
// itself, whichever is non-empty text first.
std::optional<std::string> errorText(const Json& body) {
    const Json* error = field(body, "error");
    if (!error) return std::nullopt;
    const auto text = [](const Json* value) -> std::optional<std::string> {
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
        return std::nullopt;
    };
    if (error->is_object()) {
        if (auto message = text(field(*error, "message"))) return message;
        return text(field(*error, "code"));
    }
    return text(error);
}

// Built outside the coroutine: g++ 12 rejects braced lists of string literals inside one.
CloudHeaders opHeaders(const std::string& token, const std::string& boardHeader) {
    CloudHeaders headers{{"content-type", "application/json"}, {"authorization", "Bearer " + token}};
    if (!boardHeader.empty()) headers.emplace_back("x-velka-board", boardHeader);
    return headers;
}

Json argsBody(const Json& args) { return Json{{"args", args}}; }

}  // namespace

struct CloudBoard::State : std::enable_shared_from_this<State> {
    State(asio::any_io_executor executor, CloudOptions options)
        : executor(executor), options(std::move(options)), retryTimer(executor), pingTimer(executor) {}

    struct Listener {
        std::uint64_t id = 0;
        std::vector<std::string> topics;
        EventListener handler;
    };

    asio::any_io_executor executor;
    CloudOptions options;
    std::string boardHeader;
    std::shared_ptr<WsLink> current;
    bool welcomed = false;
    bool closed = false;
    asio::steady_timer retryTimer;
    bool retryPending = false;
    std::uint64_t retryGeneration = 0;
    asio::steady_timer pingTimer;
    std::uint64_t pingGeneration = 0;
    std::int64_t attempt = 0;
    bool refreshTried = false;
    std::vector<Listener> listeners;
    std::uint64_t nextListener = 1;
    std::int64_t lastSeq = 0;

    CloudSession& session() { return *options.session; }

    void report(ConnectionState state) {
        if (!options.onState) return;
        try {
            options.onState(state);
        } catch (const std::exception& error) {
            warn(std::string("[cloud board] ") + error.what());
        }
    }

    void refuse(const std::string& text) {
        if (!options.onRefused) return;
        try {
            options.onRefused(text);
        } catch (const std::exception& error) {
            warn(std::string("[cloud board] ") + error.what());
        }
    }

    void sendFrame(const Frame& frame) {
        if (current) current->send(encode(frame));
    }

    // ---- requests ----

    asio::awaitable<Json> request(std::string op, Json args) {
        auto self = shared_from_this();
        while (!args.empty() && args.back().is_null()) args.erase(args.size() - 1);
        if (op == "messages:board" && !args.empty() && args[0].is_string()) boardHeader = args[0].get<std::string>();
        const std::string base = session().base();
        std::optional<CloudAnswer> answer;
        try {
            auto token = co_await session().access();
            answer = co_await post(op, args, token);
            if (answer->status == 401 && !session().refreshToken().empty()) {
                co_await session().refresh();
                answer = co_await post(op, args, session().accessToken());
            }
        } catch (const BoardException&) {
            throw;
        } catch (const std::exception& failure) {
            throw BoardException("the board at " + base + " could not be reached: " + failure.what());
        }
        const Json body = bodyObject(answer->body);
        if (answer->status == 401) throw CloudAuthException(errorText(body).value_or(kSignedOut));
        if (answer->status >= 200 && answer->status <= 299 && !body.contains("error")) {
            const Json* value = field(body, "value");
            co_return value ? *value : Json();
        }
        throw BoardException(errorText(body).value_or("the board answered " + std::to_string(answer->status)));
    }

    // One POST; a failure to get an answer becomes the sentence of the request.
    asio::awaitable<std::optional<CloudAnswer>> post(const std::string& op, const Json& args, const std::string& token) {
        CloudHeaders headers = opHeaders(token, boardHeader);
        const std::string base = session().base();
        auto result = co_await session().http().post(base + "/api/ops/" + encodeComponent(op), std::move(headers),
                                                     dumpCompact(argsBody(args)));
        if (result.first) co_return std::move(result.first);
        const CloudUnreached& unreached = result.second;
        if (unreached.timedOut) throw BoardException("no answer from the board at " + base);
        throw BoardException("the board at " + base + " could not be reached: " + unreached.reason);
    }

    // ---- the events socket ----

    void open() {
        if (closed) return;
        report(ConnectionState::connecting);
        welcomed = false;
        asio::co_spawn(executor, openWithToken(shared_from_this()), warnCloudFailure);
    }

    static asio::awaitable<void> openWithToken(std::shared_ptr<State> self) {
        std::string token;
        std::optional<std::string> refusal;
        bool failed = false;
        try {
            token = co_await self->session().access();
        } catch (const CloudAuthException& error) {
            refusal = error.what();
            failed = true;
        } catch (const std::exception&) {
            failed = true;
        }
        if (self->closed) co_return;
        if (failed) {
            if (refusal) self->refuse(*refusal);
            co_return self->dropLink();
        }
        self->connect(std::move(token));
    }

    void connect(std::string token) {
        const std::string address = session().eventsUri();
        const auto uri = parseUri(address);
        std::shared_ptr<WsLink> link;
        try {
            if (!uri) throw BoardException(address + " is not an address of the cloud");
            refuseCleartext(*uri, session().base());
            link = WsLink::make(executor, *uri, session().http().reach().trust);
        } catch (const BoardException& error) {
            refuse(error.what());
        }
        if (!link) return dropLink();
        current = link;
        asio::co_spawn(executor, run(shared_from_this(), link, std::move(token)), warnCloudFailure);
    }

    static asio::awaitable<void> run(std::shared_ptr<State> self, std::shared_ptr<WsLink> link, std::string token) {
        const auto deadline = std::chrono::steady_clock::now() + self->options.timings.remote.openLimit;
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
        hello.client.token = std::move(token);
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
        if (std::holds_alternative<WelcomeFrame>(*frame)) {
            welcomed = true;
            refreshTried = false;
            if (!listeners.empty()) {
                SubFrame sub;
                for (const auto& listener : listeners)
                    for (const auto& topic : listener.topics)
                        if (std::find(sub.topics.begin(), sub.topics.end(), topic) == sub.topics.end())
                            sub.topics.push_back(topic);
                if (lastSeq > 0) sub.since = lastSeq;
                sendFrame(sub);
            }
            startPings();
            report(ConnectionState::connected);
        } else if (auto* event = std::get_if<EvFrame>(&*frame)) {
            lastSeq = std::max(lastSeq, event->seq);
            const auto present = listeners;
            for (const auto& listener : present) {
                if (std::find(listener.topics.begin(), listener.topics.end(), event->topic) == listener.topics.end())
                    continue;
                try {
                    listener.handler(event->topic, event->payload);
                } catch (const std::exception& failure) {
                    warn(std::string("[cloud board] a listener of ") + event->topic + " failed: " + failure.what());
                }
            }
        } else if (std::holds_alternative<WaitingFrame>(*frame)) {
            report(ConnectionState::waiting);
        } else if (auto* error = std::get_if<ErrorFrame>(&*frame)) {
            if (welcomed) return;
            if (!refreshTried && !session().refreshToken().empty()) {
                // Most likely the access token expired on the way: one refresh before telling
                // the person; the cloud ends this socket and the next one carries the new token.
                refreshTried = true;
                asio::co_spawn(executor, refreshAfterRefusal(shared_from_this()), warnCloudFailure);
                return;
            }
            refuse(error->error);
        }
    }

    static asio::awaitable<void> refreshAfterRefusal(std::shared_ptr<State> self) {
        try {
            co_await self->session().refresh();
        } catch (const std::exception& failure) {
            if (!self->closed) self->refuse(failure.what());
        }
    }

    void startPings() {
        pingTimer.cancel();
        asio::co_spawn(executor, pings(shared_from_this(), ++pingGeneration), warnCloudFailure);
    }

    void stopPings() {
        ++pingGeneration;
        pingTimer.cancel();
    }

    static asio::awaitable<void> pings(std::shared_ptr<State> self, std::uint64_t generation) {
        while (true) {
            self->pingTimer.expires_after(self->options.timings.pingEvery);
            co_await self->pingTimer.async_wait(kTuple);
            if (self->closed || self->pingGeneration != generation || !self->current) co_return;
            self->sendFrame(PingFrame{});
        }
    }

    void lost(const std::shared_ptr<WsLink>& link) {
        if (closed || current != link) return;
        dropLink();
    }

    void dropLink() {
        if (closed) return;
        if (current) current->cutOff();
        current.reset();
        welcomed = false;
        stopPings();
        report(ConnectionState::lost);
        ++attempt;
        retryPending = true;
        const auto generation = ++retryGeneration;
        retryTimer.expires_after(reconnectWait(attempt, options.timings.remote));
        asio::co_spawn(executor, retryLater(shared_from_this(), generation), warnCloudFailure);
    }

    static asio::awaitable<void> retryLater(std::shared_ptr<State> self, std::uint64_t generation) {
        auto [error] = co_await self->retryTimer.async_wait(kTuple);
        (void)error;
        if (self->closed || !self->retryPending || self->retryGeneration != generation) co_return;
        self->retryPending = false;
        self->open();
    }

    void shutDown() {
        closed = true;
        retryPending = false;
        retryTimer.cancel();
        stopPings();
        welcomed = false;
    }
};

CloudBoard::CloudBoard(asio::any_io_executor executor, CloudOptions options)
    : _state(std::make_shared<State>(std::move(executor), std::move(options))) {
    _state->open();
}

CloudBoard::~CloudBoard() {
    if (_state->closed) return;
    _state->shutDown();
    if (auto link = std::move(_state->current)) link->cutOff();
}

asio::awaitable<Json> CloudBoard::invoke(std::string op, Json args) {
    auto state = _state;
    if (!args.is_array()) args = Json::array();
    co_return co_await state->request(std::move(op), std::move(args));
}

EndSubscription CloudBoard::subscribe(std::vector<std::string> topics, EventListener listener) {
    State::Listener entry;
    entry.id = _state->nextListener++;
    for (auto& topic : topics)
        if (std::find(entry.topics.begin(), entry.topics.end(), topic) == entry.topics.end())
            entry.topics.push_back(topic);
    entry.handler = std::move(listener);
    const auto id = entry.id;
    _state->listeners.push_back(std::move(entry));
    if (_state->current && _state->welcomed) {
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

void CloudBoard::retryNow() {
    if (_state->closed || !_state->retryPending) return;
    _state->retryPending = false;
    ++_state->retryGeneration;
    _state->retryTimer.cancel();
    _state->open();
}

asio::awaitable<void> CloudBoard::close() {
    auto state = _state;
    state->shutDown();
    if (auto link = std::move(state->current)) co_await link->close();
}

}  // namespace velka
