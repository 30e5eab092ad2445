/*
 * Runs a board client on a private event loop thread and carries its results back to the Qt thread
 * through an inbox. Requests, subscriptions and retries are posted to the loop, while answers,
 * events and link reports are pushed into `_inbox`. The map of pending promises and the closed
 * flag belong to the Qt thread, so neither needs a lock. Closing runs in a fixed order: close the
 * client, stop the loop, join the thread, drain the inbox, then fail what is left.
 */
#include "api/app_board_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace velka {

namespace asio = boost::asio;

namespace {

constexpr const char* kClosed = "the board was closed";

std::exception_ptr closedFailure() { return std::make_exception_ptr(BoardException(kClosed)); }

}  // namespace

struct AppBoardClient::Loop {
    // One thread runs this loop, hence the hint of 1. Declared first, the loop is destroyed last,
    // after the client that was given its executor.
    asio::io_context io{1};
    // Keeps run() from returning while nothing is queued; close() releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    // Made, used and closed on the loop's thread; dropped after the thread ends.
    std::unique_ptr<BoardClient> client;
    // Why the client could not be made. Later requests fail with this text instead of the closed
    // message.
    std::optional<std::string> makeFailure;
    std::thread thread;

    static asio::awaitable<Json> ask(Loop* loop, std::string op, Json args) {
        if (!loop->client) throw BoardException(loop->makeFailure.value_or(kClosed));
        // The raw Loop pointer stays valid across this wait, because close() joins the thread
        // before it drops the loop.
        auto answer = co_await loop->client->invoke(std::move(op), std::move(args));
        co_return answer;
    }

    static asio::awaitable<void> closeClient(Loop* loop) {
        if (!loop->client) co_return;
        co_await loop->client->close();
    }
};

namespace {

// Each client the maker builds reports its link to the wrapper that made it.
template <typename Client, typename Options>
ClientMaker boardMaker(Options options) {
    // The captured options are copied on each call, so the maker can be called again and the
    // callbacks are set on the copy alone.
    return [options = std::move(options)](asio::any_io_executor executor, LinkReports reports) {
        auto given = options;
        given.onState = std::move(reports.onState);
        given.onRefused = std::move(reports.onRefused);
        return std::unique_ptr<BoardClient>(std::make_unique<Client>(std::move(executor), std::move(given)));
    };
}

}  // namespace

ClientMaker remoteBoardMaker(RemoteOptions options) { return boardMaker<RemoteBoard>(std::move(options)); }

ClientMaker cloudBoardMaker(CloudOptions options) { return boardMaker<CloudBoard>(std::move(options)); }

AppBoardClient::AppBoardClient(ClientMaker make, QObject* parent) : QObject(parent), _loop(std::make_shared<Loop>()) {
    LinkReports reports;
    // Called on the loop's thread, so the signal is emitted from the inbox rather than here.
    reports.onState = [this](ConnectionState state) {
        _inbox.push([this, state] { Q_EMIT stateChanged(state); });
    };
    reports.onRefused = [this](std::string text) {
        _inbox.push([this, text = std::move(text)] { Q_EMIT refused(QString::fromStdString(text)); });
    };
    Loop* loop = _loop.get();
    // The first thing the loop does, so every request and subscription finds the client.
    asio::post(loop->io, [loop, make = std::move(make), reports = std::move(reports)]() mutable {
        // An exception leaving this handler would come out of run() and end the process, so its
        // text is kept for the requests that follow.
        try {
            loop->client = make(loop->io.get_executor(), std::move(reports));
        } catch (const std::exception& failure) {
            loop->makeFailure = failure.what();
        }
    });
    // Started last, when the making of the client is already queued.
    loop->thread = std::thread([loop] { loop->io.run(); });
}

AppBoardClient::~AppBoardClient() { close(); }

QFuture<Json> AppBoardClient::invoke(std::string op, Json args) {
    QPromise<Json> promise;
    auto future = promise.future();
    promise.start();
    if (_closed) {
        promise.setException(closedFailure());
        promise.finish();
        return future;
    }
    // Ids count up from 1 and are not reused, so a late answer cannot settle another request's
    // promise.
    const auto id = _nextRequest++;
    _pending.emplace(id, std::move(promise));
    asio::co_spawn(_loop->io, Loop::ask(_loop.get(), std::move(op), std::move(args)),
                   [this, id](std::exception_ptr failure, Json value) {
                       // This completion runs on the loop's thread and carries only the id; the
                       // promise itself stays on the Qt thread.
                       _inbox.push([this, id, failure, value = std::move(value)]() mutable {
                           settle(id, std::move(value), failure);
                       });
                   });
    return future;
}

void AppBoardClient::settle(std::uint64_t id, Json value, std::exception_ptr failure) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return;
    auto promise = std::move(it->second);
    // Taken out of the map before it finishes, because finishing can run continuations that call
    // back into this object.
    _pending.erase(it);
    if (failure) promise.setException(failure);
    else promise.addResult(std::move(value));
    promise.finish();
}

EndSubscription AppBoardClient::subscribe(std::vector<std::string> topics, EventListener listener) {
    // `ended` is read and written on the Qt thread only; `end` on the loop's thread only.
    auto ended = std::make_shared<bool>(_closed);
    // Shared because the ending function is returned before the loop has filled it in.
    auto end = std::make_shared<EndSubscription>();
    if (!_closed) {
        Loop* loop = _loop.get();
        ThreadInbox* inbox = &_inbox;
        asio::post(loop->io, [loop, inbox, ended, end, topics = std::move(topics), listener = std::move(listener)] {
            if (!loop->client) return;
            *end = loop->client->subscribe(topics, [inbox, ended, listener](const std::string& topic, const Json& payload) {
                inbox->push([ended, listener, topic, payload] {
                    if (!*ended) listener(topic, payload);
                });
            });
        });
    }
    // Held weakly, so an ending function kept after close() does not keep the loop alive and then
    // only sets its flag.
    std::weak_ptr<Loop> weak = _loop;
    return [weak, ended, end] {
        if (*ended) return;
        *ended = true;
        // Posted after the subscribing step, so `end` is already filled when this runs, or still
        // empty if there was no client.
        if (auto loop = weak.lock())
            asio::post(loop->io, [end] {
                if (*end) (*end)();
            });
    };
}

void AppBoardClient::retryNow() {
    if (_closed) return;
    Loop* loop = _loop.get();
    asio::post(loop->io, [loop] {
        if (loop->client) loop->client->retryNow();
    });
}

void AppBoardClient::close() {
    if (_closed) return;
    _closed = true;
    Loop* loop = _loop.get();
    // The completion ignores the exception, so a closing that fails still stops the loop and lets
    // the join below return.
    asio::co_spawn(loop->io, Loop::closeClient(loop), [loop](std::exception_ptr) {
        // What the closing woke (requests failing with "the board was closed") is already
        // queued: it runs before the loop stops.
        loop->work.reset();
        asio::post(loop->io, [loop] { loop->io.stop(); });
    });
    // Blocks the Qt thread until the loop has stopped; from here on nothing else touches the
    // client.
    loop->thread.join();
    // The answers that crossed before the end settle as they came; the rest fail.
    _inbox.drain();
    auto failing = std::move(_pending);
    _pending.clear();
    for (auto& [id, promise] : failing) {
        promise.setException(closedFailure());
        promise.finish();
    }
    _loop.reset();
}

}  // namespace velka
