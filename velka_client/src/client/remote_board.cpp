/*
 * Turns a request into a numbered frame and a suspended coroutine, and the answering frame into
 * that coroutine's result. `invoke` passes `waitForLink`, which parks until `onWelcome` releases
 * it, then files a `Reply` in `pending` under the request's number and sends. `onFrame` finds the
 * reply by that number and completes it; a drop or a close fails what is still filed. Timers are
 * the wake-up signals: cancelling one resumes its waiter, which then reads the flags set
 * beforehand.
 */
#include "client/remote_board.hpp"

#include "base/uri.hpp"
#include "client/linked_board.hpp"
#include "client/ws_link.hpp"
#include "net/as_tuple.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/steady_timer.hpp>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace velka {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kWentAway = "the connection to the board went away mid-request";
constexpr std::string_view kClosed = "the board was closed";

// Completed once: a value or a failure's text. Awaited by the one request that made it.
struct Reply {
    explicit Reply(asio::any_io_executor executor) : timer(std::move(executor)) {}
    asio::steady_timer timer;
    // Set before the timer is cancelled, since the waiter judges by this flag and not by the
    // timer's error. A second completion is ignored: the first outcome stands.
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
    // The flag is looked at before waiting because cancelling a timer nobody waits on is not
    // remembered.
    while (!reply->done) {
        // The farthest expiry makes the timer a mere signal: an answer has no time limit here, and
        // the wait ends by an answer, a drop or a close.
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

// The network board's own part: the hello with the options' token, requests numbered and
// matched to their answers, requests waiting for the link, and the board keeping this machine
// waiting at its door.
struct RemoteBoard::State final : LinkedBoard {
    // The network board sends no pings of its own.
    State(asio::any_io_executor executor, RemoteOptions given)
        : LinkedBoard(executor, {.tag = "[board client] ", .timings = given.timings, .pingEvery = std::nullopt,
                                 .onState = given.onState, .onRefused = given.onRefused}),
          options(std::move(given)) {}

    RemoteOptions options;
    // True from a waiting frame until the next welcome or refusal. Meanwhile requests outlast the
    // link wait, and an error frame counts as a refusal.
    bool admissionPending = false;
    // Not reset on a reconnect, so a number used on an earlier socket cannot match a later
    // request.
    std::int64_t nextRequest = 1;
    std::map<std::int64_t, std::shared_ptr<Reply>> pending;
    std::vector<std::shared_ptr<LinkWait>> waitingForLink;

    std::string noAnswer() const {
        return "no answer from the board at " + options.address +
               ". It may be switched off, or something between the two machines is refusing the connection.";
    }

    void openSocket() override {
        const auto uri = parseUri(options.address);
        auto link = uri ? WsLink::make(executor(), *uri) : nullptr;
        // An address that cannot be parsed or linked is treated like a lost socket, so the growing
        // wait applies to it too.
        if (!link) return dropLink();
        HelloFrame hello;
        hello.client.machineId = options.machineId;
        hello.client.name = options.name;
        hello.client.platform = options.platform;
        hello.client.token = options.token;
        attach(std::move(link), std::move(hello));
    }

    void onWelcome() override {
        admissionPending = false;
        auto released = std::move(waitingForLink);
        waitingForLink.clear();
        for (auto& entry : released) {
            // Must precede the cancel: the waiter wakes with an error either way and knows a
            // welcome by this flag.
            entry->released = true;
            entry->timer.cancel();
        }
    }

    void onFrame(const Frame& frame) override {
        if (auto* res = std::get_if<ResFrame>(&frame)) {
            auto it = pending.find(res->id);
            // An answer whose number is no longer filed, such as a repeated one, is dropped.
            if (it == pending.end()) return;
            auto reply = std::move(it->second);
            pending.erase(it);
            if (res->ok) reply->complete(res->value);
            else reply->fail(res->error.empty() ? std::string("failed") : res->error);
        } else if (std::holds_alternative<WaitingFrame>(frame)) {
            admissionPending = true;
            report(ConnectionState::waiting);
        } else if (auto* error = std::get_if<ErrorFrame>(&frame)) {
            // After the welcome, with no admission pending, an error is about a message, not
            // about this machine.
            if (!admissionPending && welcomed()) return;
            admissionPending = false;
            refuse(error->error);
        }
    }

    // Fails the requests already sent, whose answers were due on the lost socket. Those in
    // `waitingForLink` stay and may still go out after the next welcome.
    void onDropped() override { failPending(std::string(kWentAway)); }

    void onClosed() override {
        failPending(std::string(kClosed));
        failWaiting(std::string(kClosed));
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
        // A release says that a welcome happened, not that the link still stands when this
        // coroutine resumes, so the link is checked again.
        while (!self->linked()) {
            if (self->closed()) throw BoardException(std::string(kClosed));
            auto entry = std::make_shared<LinkWait>(self->executor());
            self->waitingForLink.push_back(entry);
            while (true) {
                entry->timer.expires_after(self->options.timings.linkWait);
                auto [error] = co_await entry->timer.async_wait(kTuple);
                if (entry->failure) throw BoardException(*entry->failure);
                if (entry->released) break;
                // The board keeps this machine waiting: so does the request.
                if (error || self->admissionPending) continue;
                // Taken out before giving up, so that a later welcome or close does not touch an
                // abandoned entry.
                std::erase(self->waitingForLink, entry);
                throw BoardException(self->noAnswer());
            }
        }
    }
};

RemoteBoard::RemoteBoard(asio::any_io_executor executor, RemoteOptions options)
    : LinkedClient(std::make_shared<State>(std::move(executor), std::move(options))) {}

// The cast needs no check: the constructor always makes the core as a `State`.
std::shared_ptr<RemoteBoard::State> RemoteBoard::state() const { return std::static_pointer_cast<State>(_core); }

const std::string& RemoteBoard::address() const { return state()->options.address; }

asio::awaitable<Json> RemoteBoard::invoke(std::string op, Json args) {
    auto state = this->state();
    if (state->closed()) throw BoardException(std::string(kClosed));
    co_await State::waitForLink(state);
    ReqFrame request;
    // From here to the send nothing suspends, so the link found by the wait is still the current
    // one.
    request.id = state->nextRequest++;
    request.op = std::move(op);
    // Anything but an array becomes an empty list. The loop below strips nulls from the end alone:
    // ["a", null, 1, null] goes out as ["a", null, 1].
    request.args = args.is_array() ? std::move(args) : Json::array();
    while (!request.args.empty() && request.args.back().is_null()) request.args.erase(request.args.size() - 1);
    auto reply = std::make_shared<Reply>(state->executor());
    state->pending[request.id] = reply;
    state->send(request);
    co_return co_await awaitReply(reply);
}

}  // namespace velka
