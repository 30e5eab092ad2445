#pragma once
// A window whose view of the board lags behind it, and another client of the same board: the
// board moves between what the window read and what it writes, as it does when bots run and a
// second window is open.

#include "flows_on_engine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velka::testing {

// What the test holds back from the window. Set from the test's thread, read on the client's.
struct StaleView {
    // While set, the board's "board:changed" events never reach the window: its lists stay as
    // they last loaded while the board changes.
    std::atomic<bool> deaf{false};
    // While set, the next "tasks:load" is held unanswered until `answerHeld`: the window's
    // tasks have not loaded. Every later load goes through, as a flow's own read of the board.
    std::atomic<bool> holdNextLoad{false};
    std::atomic<int> held{0};

    // Answers the held loads (on the client's thread).
    void answerHeld() {
        std::lock_guard lock(_mutex);
        // Each held load is answered once: its timer lives until the cancel ends its wait.
        for (auto* timer : _timers) boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        _timers.clear();
    }

private:
    friend class StaleWindowClient;
    std::mutex _mutex;
    std::vector<boost::asio::steady_timer*> _timers;
};

class StaleWindowClient final : public ForwardingClient {
public:
    StaleWindowClient(std::unique_ptr<BoardClient> inner, boost::asio::any_io_executor executor, std::shared_ptr<StaleView> view)
        : ForwardingClient(std::move(inner)), _executor(std::move(executor)), _view(std::move(view)) {}

    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        if (op == "tasks:load" && _view->holdNextLoad.exchange(false)) {
            boost::asio::steady_timer timer(_executor, boost::asio::steady_timer::time_point::max());
            {
                std::lock_guard lock(_view->_mutex);
                _view->_timers.push_back(&timer);
            }
            ++_view->held;
            auto [ended] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            (void)ended;
            {
                std::lock_guard lock(_view->_mutex);
                std::erase(_view->_timers, &timer);
            }
            --_view->held;
        }
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }

    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override {
        return _inner->subscribe(std::move(topics), [view = _view, listener = std::move(listener)](const std::string& topic,
                                                                                                 const Json& payload) {
            if (view->deaf && topic == "board:changed") return;
            listener(topic, payload);
        });
    }

private:
    boost::asio::any_io_executor _executor;
    std::shared_ptr<StaleView> _view;
};

// The wrap that puts the view's client before a world's.
inline ClientWrap staleThrough(std::shared_ptr<StaleView> view) {
    return [view](std::unique_ptr<BoardClient> inner, boost::asio::any_io_executor executor) -> std::unique_ptr<BoardClient> {
        return std::make_unique<StaleWindowClient>(std::move(inner), std::move(executor), view);
    };
}

// Another window on the same machine: a board client of its own with the typed API over it.
class AnotherClient {
public:
    explicit AnotherClient(const std::string& port) : _client(std::make_unique<AppBoardClient>(remoteBoardMaker(optionsFor(port)))) {}
    ~AnotherClient() { _client->close(); }
    AnotherClient(const AnotherClient&) = delete;
    AnotherClient& operator=(const AnotherClient&) = delete;

    BoardApi& api() { return _api; }

private:
    static RemoteOptions optionsFor(const std::string& port) {
        RemoteOptions options;
        options.address = "ws://127.0.0.1:" + port;
        options.machineId = "desk";
        options.name = "Desk";
        options.platform = "linux";
        return options;
    }

    std::unique_ptr<AppBoardClient> _client;
    BoardApi _api{*_client};
};

}  // namespace velka::testing
