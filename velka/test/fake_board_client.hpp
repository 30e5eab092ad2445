#pragma once
// A board client written for the tests. It lives on the wrapper's loop thread like a real
// one; the test scripts its answers, reads what was sent and publishes events through a
// `FakeBoard` shared between the two threads (under a mutex).

#include "api/app_board_client.hpp"
#include "client/board_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velka::testing {

// A failure of a kind derived from the client's, as the cloud board's sign-in failure is.
class DerivedBoardException : public BoardException {
public:
    using BoardException::BoardException;
};

// How the fake answers one request name.
struct FakeAnswer {
    enum class Kind { value, echo, failure, derivedFailure, hold };
    Kind kind = Kind::echo;
    Json value;           // for `value`
    std::string failure;  // for the failures
    std::chrono::microseconds delay{0};
};

class FakeBoard : public std::enable_shared_from_this<FakeBoard> {
public:
    struct Sent {
        std::string op;
        Json args;
    };
    // Decides the answer of one request from its name and arguments; none leaves it to the
    // answers by name. Called on the loop's thread under the board's mutex.
    using Script = std::function<std::optional<FakeAnswer>(const std::string& op, const Json& args)>;

    void script(Script script) {
        std::lock_guard lock(_mutex);
        _script = std::move(script);
    }

    void answer(std::string op, FakeAnswer answer) {
        std::lock_guard lock(_mutex);
        _answers[std::move(op)] = std::move(answer);
    }
    void answerWith(std::string op, Json value) {
        FakeAnswer answer;
        answer.kind = FakeAnswer::Kind::value;
        answer.value = std::move(value);
        this->answer(std::move(op), std::move(answer));
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(_mutex);
        return _sent;
    }
    // Calls the listeners of the topic on the loop's thread.
    void publish(std::string topic, Json payload);
    // Ends every request held so far (`FakeAnswer::Kind::hold`) with `answer` instead, on the
    // loop's thread.
    void releaseHeld(FakeAnswer answer);
    // How many requests are held at the moment.
    int held() const {
        std::lock_guard lock(_mutex);
        return _heldCount;
    }
    bool closed() const {
        std::lock_guard lock(_mutex);
        return _closed;
    }
    int retries() const {
        std::lock_guard lock(_mutex);
        return _retries;
    }

    // The maker of a client over this board, for the wrapper.
    ClientMaker maker();

private:
    friend class FakeBoardClient;
    mutable std::mutex _mutex;
    std::map<std::string, FakeAnswer> _answers;
    Script _script;
    std::vector<Sent> _sent;
    bool _closed = false;
    int _retries = 0;
    int _heldCount = 0;
    // The held requests: their timers and where their release puts the answer (loop's thread only).
    struct Held {
        boost::asio::steady_timer* timer = nullptr;
        std::optional<FakeAnswer>* released = nullptr;
    };
    std::vector<Held> _held;
    std::optional<boost::asio::any_io_executor> _executor;
    class FakeBoardClient* _client = nullptr;  // touched on the loop's thread only
};

class FakeBoardClient final : public BoardClient {
public:
    FakeBoardClient(boost::asio::any_io_executor executor, std::shared_ptr<FakeBoard> board)
        : _executor(std::move(executor)), _board(std::move(board)) {}
    ~FakeBoardClient() override { _board->_client = nullptr; }

    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        FakeAnswer answer;
        {
            std::lock_guard lock(_board->_mutex);
            _board->_sent.push_back({op, args});
            std::optional<FakeAnswer> scripted;
            if (_board->_script) scripted = _board->_script(op, args);
            if (scripted) answer = std::move(*scripted);
            else if (auto it = _board->_answers.find(op); it != _board->_answers.end()) answer = it->second;
        }
        if (answer.kind == FakeAnswer::Kind::hold || answer.delay.count() > 0) {
            boost::asio::steady_timer timer(_executor);
            std::optional<FakeAnswer> released;
            const bool holding = answer.kind == FakeAnswer::Kind::hold;
            if (holding) {
                timer.expires_at(boost::asio::steady_timer::time_point::max());
                std::lock_guard lock(_board->_mutex);
                _board->_held.push_back({&timer, &released});
                ++_board->_heldCount;
            } else {
                timer.expires_after(answer.delay);
            }
            auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            (void)error;
            if (holding) {
                std::lock_guard lock(_board->_mutex);
                std::erase_if(_board->_held, [&timer](const FakeBoard::Held& entry) { return entry.timer == &timer; });
                --_board->_heldCount;
            }
            if (released) answer = std::move(*released);
        }
        switch (answer.kind) {
        case FakeAnswer::Kind::failure:
            throw BoardException(answer.failure);
        case FakeAnswer::Kind::derivedFailure:
            throw DerivedBoardException(answer.failure);
        case FakeAnswer::Kind::value:
            co_return answer.value;
        case FakeAnswer::Kind::echo:
        case FakeAnswer::Kind::hold:
            break;
        }
        co_return args;
    }

    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override {
        const auto id = _nextListener++;
        _listeners.push_back({id, std::move(topics), std::move(listener)});
        return [this, id] { std::erase_if(_listeners, [id](const Listener& entry) { return entry.id == id; }); };
    }

    void retryNow() override {
        std::lock_guard lock(_board->_mutex);
        ++_board->_retries;
    }

    boost::asio::awaitable<void> close() override {
        std::lock_guard lock(_board->_mutex);
        _board->_closed = true;
        co_return;
    }

    void deliver(const std::string& topic, const Json& payload) {
        const auto present = _listeners;
        for (const auto& entry : present)
            if (std::find(entry.topics.begin(), entry.topics.end(), topic) != entry.topics.end())
                entry.listener(topic, payload);
    }

private:
    struct Listener {
        int id = 0;
        std::vector<std::string> topics;
        EventListener listener;
    };
    boost::asio::any_io_executor _executor;
    std::shared_ptr<FakeBoard> _board;
    std::vector<Listener> _listeners;
    int _nextListener = 1;
};

inline ClientMaker FakeBoard::maker() {
    return [board = shared_from_this()](boost::asio::any_io_executor executor, LinkReports) {
        auto client = std::make_unique<FakeBoardClient>(executor, board);
        board->_client = client.get();
        std::lock_guard lock(board->_mutex);
        board->_executor = executor;
        return std::unique_ptr<BoardClient>(std::move(client));
    };
}

inline void FakeBoard::publish(std::string topic, Json payload) {
    std::optional<boost::asio::any_io_executor> executor;
    {
        std::lock_guard lock(_mutex);
        executor = _executor;
    }
    if (!executor) return;
    boost::asio::post(*executor, [self = shared_from_this(), topic = std::move(topic), payload = std::move(payload)] {
        if (self->_client) self->_client->deliver(topic, payload);
    });
}

inline void FakeBoard::releaseHeld(FakeAnswer answer) {
    std::optional<boost::asio::any_io_executor> executor;
    {
        std::lock_guard lock(_mutex);
        executor = _executor;
    }
    if (!executor) return;
    boost::asio::post(*executor, [self = shared_from_this(), answer = std::move(answer)] {
        std::lock_guard lock(self->_mutex);
        for (const Held& entry : self->_held) {
            *entry.released = answer;
            entry.timer->cancel();
        }
    });
}

}  // namespace velka::testing
