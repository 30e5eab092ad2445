// A client's session: admission, requests, subscriptions and the present list. Nothing here
// knows what carries the frames; the listener and the relay tunnel hand in `send` and `close`.
#include "requests/client_session.hpp"

#include "requests/handlers.hpp"
#include "base/failure.hpp"
#include "base/log.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace velka {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotAMessage = "that was not a message";
constexpr std::string_view kNotSomethingToSay = "that is not something to say";
constexpr std::string_view kNotLetInYet = "this board has not let you in yet";
constexpr std::string_view kRefused = "this board did not let you in";

// The frame the text holds; none when it holds none, or a field of the wrong JSON kind.
std::optional<Frame> decodeText(std::string_view text) {
    try {
        return decode(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A thread doing one piece of work for the session. Whoever lets go of it last waits for it
// to end: the session's tasks when they stop before it handed back, so that nothing it holds
// outlives the engine's event loop.
struct Apart {
    std::thread thread;
    Apart() = default;
    Apart(const Apart&) = delete;
    Apart& operator=(const Apart&) = delete;
    ~Apart() { end(); }
    void end() {
        if (thread.joinable()) thread.join();
    }
};

// Runs `work` on a thread of its own and completes on the caller's loop once it ran, the loop
// serving everyone else meanwhile. While the tasks stop it runs here: stopping may wait.
asio::awaitable<void> apart(std::shared_ptr<TaskGroup> tasks, std::function<void()> work) {
    if (tasks->stopping()) {
        work();
        co_return;
    }
    auto worker = std::make_shared<Apart>();
    const auto stopper = tasks->onStop([worker] { worker->end(); });
    // Named before the await: g++ 12 destroys a temporary made inside a co_await expression
    // twice.
    auto start = [worker, work = std::move(work)](auto handler) mutable {
        worker->thread = std::thread([work = std::move(work), handler = std::move(handler)]() mutable {
            work();
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
        });
    };
    auto ran = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start), asio::use_awaitable);
    co_await std::move(ran);
    tasks->forget(stopper);
    worker->end();
}

}  // namespace

std::string plainAddress(std::string_view address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.starts_with(kMapped)) address.remove_prefix(kMapped.size());
    return std::string(address);
}

std::shared_ptr<ClientSession> ClientSession::make(std::shared_ptr<handlers::Requests> requests,
                                                   std::shared_ptr<TaskGroup> tasks, Admission admission,
                                                   std::string boardName, std::string address, Close close,
                                                   Send send) {
    return std::make_shared<ClientSession>(Token{}, std::move(requests), std::move(tasks), std::move(admission),
                                           std::move(boardName), std::move(address), std::move(close),
                                           std::move(send));
}

ClientSession::ClientSession(Token, std::shared_ptr<handlers::Requests> requests, std::shared_ptr<TaskGroup> tasks,
                             Admission admission, std::string boardName, std::string address, Close close, Send send)
    : _requests(std::move(requests)),
      _tasks(std::move(tasks)),
      _address(std::move(address)),
      _boardName(std::move(boardName)),
      _admission(std::move(admission)),
      _send(std::move(send)),
      _close(std::move(close)) {}

ClientSession::~ClientSession() {
    // A session dropped without `close` must not stay listed or subscribed.
    endSubscription();
    _requests->present.leave(this);
}

void ClientSession::onText(std::string_view text) { onFrame(decodeText(text)); }

asio::awaitable<void> ClientSession::receive(std::shared_ptr<ClientSession> self, std::string_view text) {
    if (text.size() <= kDecodedOnTheLoop) {
        self->onText(text);
        co_return;
    }
    // A message of many MiB takes the better part of a second to parse; the loop serves the
    // other clients meanwhile. Read where it lies, not copied: the reader keeps its buffer
    // until this completes, and until the thread hands back it holds this coroutine, and so
    // the reader's, alive.
    auto frame = std::make_shared<std::optional<Frame>>();
    // Named before the await, as in `apart`.
    std::function<void()> decoding = [text, frame] { *frame = decodeText(text); };
    co_await apart(self->_tasks, std::move(decoding));
    self->take(std::move(*frame), Held::apart);
}

void ClientSession::onFrame(std::optional<Frame> frame) { take(std::move(frame), Held::onTheLoop); }

void ClientSession::take(std::optional<Frame> frame, Held held) {
    if (!_open) return;
    if (!frame) {
        send(ErrorFrame{.error = std::string(kNotAMessage)});
        return;
    }
    if (_admission && !_client) {
        if (const auto* request = std::get_if<ReqFrame>(&*frame)) {
            send(ResFrame{.ok = false, .id = request->id, .error = std::string(kNotLetInYet)});
            return;
        }
        if (!std::holds_alternative<HelloFrame>(*frame)) {
            send(ErrorFrame{.error = std::string(kNotLetInYet)});
            return;
        }
    }
    if (std::holds_alternative<PingFrame>(*frame)) {
        send(PongFrame{});
    } else if (const auto* unsub = std::get_if<UnsubFrame>(&*frame)) {
        std::erase_if(_topics, [unsub](const std::string& topic) {
            return std::find(unsub->topics.begin(), unsub->topics.end(), topic) != unsub->topics.end();
        });
        watch({}, std::nullopt);
    } else if (const auto* sub = std::get_if<SubFrame>(&*frame)) {
        watch(sub->topics, sub->since);
    } else if (auto* request = std::get_if<ReqFrame>(&*frame)) {
        onRequest(std::move(*request), held);
    } else if (const auto* hello = std::get_if<HelloFrame>(&*frame)) {
        onHello(hello->client);
    } else {
        send(ErrorFrame{.error = std::string(kNotSomethingToSay)});
    }
}

void ClientSession::send(const Frame& frame) {
    if (_open && _send) _send(frame);
}

void ClientSession::close() {
    if (!_open) return;
    _open = false;
    endSubscription();
    _requests->present.leave(this);
    if (_client) log("[server] " + logSafe(_client->name) + " left");
}

void ClientSession::onRequest(ReqFrame request, Held held) {
    if (request.op == "messages:board") {
        if (auto board = handlers::textArg(request.args, 0)) _boardId = *board;
    }
    Session session{.boardId = _boardId,
                    .machineId = _client ? std::optional<std::string>(_client->machineId) : std::nullopt};
    // Requests are not serialised: each runs as its own task and answers when it finishes.
    _tasks->spawn(answer(shared_from_this(), std::move(request), std::move(session), held));
}

asio::awaitable<void> ClientSession::answer(std::shared_ptr<ClientSession> self, ReqFrame request, Session session,
                                            Held held) {
    std::optional<Json> value;
    std::exception_ptr failure;
    try {
        // The arguments stay here, not copied: those of a long message are many MiB.
        value = co_await self->_requests->table.dispatch(request.op, request.args, session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (value) self->send(ResFrame{.ok = true, .id = request.id, .value = std::move(*value)});
    else self->send(ResFrame{.ok = false, .id = request.id, .error = handlers::failureMessage(failure)});
    if (held == Held::onTheLoop) co_return;
    // Freeing the millions of values a long message decodes to takes as long as copying them:
    // done apart too, once the answer is on its way.
    auto doomed = std::make_shared<Json>(std::move(request.args));
    std::function<void()> freeing = [doomed] { *doomed = Json(); };
    co_await apart(self->_tasks, std::move(freeing));
}

void ClientSession::onHello(const Hello& hello) {
    if (!_admission) {
        joined(hello);
        return;
    }
    send(WaitingFrame{.board = _boardName});
    _tasks->spawn(ask(shared_from_this(), hello));
}

asio::awaitable<void> ClientSession::ask(std::shared_ptr<ClientSession> self, Hello hello) {
    bool letIn = false;
    try {
        letIn = co_await self->_admission(hello, self->_address);
    } catch (...) {
        // Stopping cancels a pending admission; that is no failure to report.
        if (self->_tasks->stopping()) co_return;
        warn("[server] could not ask about " + logSafe(hello.name) + ": " +
             logSafe(failureText(std::current_exception())));
        if (self->_open && self->_close) self->_close();
        co_return;
    }
    // The socket may have gone while the answer was being decided.
    if (!self->_open) co_return;
    if (letIn) {
        self->joined(hello);
        co_return;
    }
    self->send(ErrorFrame{.error = std::string(kRefused)});
    if (self->_close) self->_close();
}

void ClientSession::joined(const Hello& hello) {
    _client = hello;
    ConnectedMachine machine{.id = hello.machineId,
                             .name = hello.name,
                             .platform = hello.platform,
                             .address = plainAddress(_address)};
    _requests->present.enter(this, std::move(machine));
    log("[server] " + logSafe(hello.name) + " (" + logSafe(hello.platform) + ") joined");
    send(WelcomeFrame{.board = _boardName, .seq = _requests->hub.seq(), .operations = _requests->table.names()});
}

void ClientSession::watch(const std::vector<std::string>& add, std::optional<std::int64_t> since) {
    endSubscription();
    for (const auto& topic : add)
        if (std::find(_topics.begin(), _topics.end(), topic) == _topics.end()) _topics.push_back(topic);
    if (_topics.empty()) return;
    std::weak_ptr<ClientSession> weak = weak_from_this();
    _subscription = _requests->hub.subscribe(
        _topics,
        [weak](const Event& event) {
            auto self = weak.lock();
            if (!self || !detail::_receives(event, self->_client)) return;
            self->send(EvFrame{.topic = event.topic, .seq = event.seq, .at = event.at, .payload = event.payload});
        },
        since);
}

bool detail::_receives(const Event& event, const std::optional<Hello>& client) {
    // A work order, its stop and a chat turn's order are for the machine they name: another
    // machine's session (or a window) that subscribed to the topic never sees what that machine
    // is told to do, nor the conversation and the tasks a chat turn carries.
    if (event.topic != "board:work" && event.topic != "board:work-stop" && event.topic != "board:chat-work")
        return true;
    if (!client || client->machineId.empty()) return false;
    const Json* machine = field(event.payload, "machineId");
    return machine && machine->is_string() && machine->get_ref<const std::string&>() == client->machineId;
}

void ClientSession::endSubscription() {
    if (!_subscription) return;
    auto end = std::move(*_subscription);
    _subscription.reset();
    if (end) end();
}

}  // namespace velka
