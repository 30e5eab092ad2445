// The board client on the application's side: a client on its own loop thread, its answers,
// failures, events and link changes brought to the Qt thread, and its closing. Built also with
// ThreadSanitizer, so what crosses between the two threads is checked for races.
#include "api/app_board_client.hpp"

#include "fake_board_client.hpp"
#include "qt_waiting.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace app_board_client_race_test {

using testing::FakeAnswer;
using testing::FakeBoard;
using testing::kDeadlineMs;
using testing::onQtThread;
using testing::outcomeOf;
using testing::settled;

constexpr const char* kClosed = "the board was closed";

// The kernel's id of the thread that made the client: the wrapper's loop thread.
class LoopThread {
public:
    ClientMaker around(ClientMaker inner) {
        return [this, inner = std::move(inner)](boost::asio::any_io_executor executor, LinkReports reports) {
            {
                std::lock_guard lock(_mutex);
                _tid = static_cast<pid_t>(::syscall(SYS_gettid));
            }
            return inner(std::move(executor), std::move(reports));
        };
    }
    // Whether that thread still runs (false before it made the client).
    bool running() const {
        std::lock_guard lock(_mutex);
        return _tid != 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(_tid));
    }

private:
    mutable std::mutex _mutex;
    pid_t _tid = 0;
};

FakeAnswer failing(FakeAnswer::Kind kind, std::string text) {
    FakeAnswer answer;
    answer.kind = kind;
    answer.failure = std::move(text);
    return answer;
}

FakeAnswer held() {
    FakeAnswer answer;
    answer.kind = FakeAnswer::Kind::hold;
    return answer;
}

TEST(AppBoardClient, AnswersAndFailuresComeBackOnTheQtThread) {
    auto board = std::make_shared<FakeBoard>();
    board->answer("tasks:remove", failing(FakeAnswer::Kind::failure, "no task t999 on this board."));
    board->answer("cloud:op", failing(FakeAnswer::Kind::derivedFailure, "the sign-in has expired; sign in again."));
    AppBoardClient client(board->maker());

    bool continuedOnQtThread = false;
    auto echoed = client.invoke("tasks:load", Json::array({1, "two"})).then([&](QFuture<Json> done) {
        continuedOnQtThread = onQtThread();
        return done.result();
    });
    const auto echo = outcomeOf(echoed);
    ASSERT_TRUE(echo.value) << echo.failure;
    EXPECT_EQ(*echo.value, Json::array({1, "two"}));
    EXPECT_TRUE(continuedOnQtThread);

    const auto failed = outcomeOf(client.invoke("tasks:remove", Json::array({"t999"})));
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(failed.failure, "no task t999 on this board.");

    // A failure of a kind derived from the client's keeps its kind and its message.
    auto derived = client.invoke("cloud:op");
    ASSERT_TRUE(settled(derived));
    try {
        derived.result();
        FAIL() << "the request did not fail";
    } catch (const testing::DerivedBoardException& failure) {
        EXPECT_STREQ(failure.what(), "the sign-in has expired; sign in again.");
    }
}

TEST(AppBoardClient, EventsReachTheQtThreadUntilTheSubscriptionEnds) {
    auto board = std::make_shared<FakeBoard>();
    AppBoardClient client(board->maker());
    struct Heard {
        std::string topic;
        Json payload;
        bool onQtThread = false;
    };
    std::vector<Heard> first;
    std::vector<Heard> second;
    auto endFirst = client.subscribe({"board:changed", "board:runs"}, [&first](const std::string& topic, const Json& payload) {
        first.push_back({topic, payload, onQtThread()});
    });
    auto endSecond = client.subscribe({"board:changed"}, [&second](const std::string& topic, const Json& payload) {
        second.push_back({topic, payload, onQtThread()});
    });
    ASSERT_TRUE(outcomeOf(client.invoke("ping")).value);

    board->publish("board:runs", Json{{"running", 1}});
    board->publish("board:changed", Json{{"family", "bots"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 2 && second.size() == 1; }, kDeadlineMs));
    EXPECT_EQ(first[0].topic, "board:runs");
    const Json bots{{"family", "bots"}};
    EXPECT_EQ(first[1].payload, bots);
    EXPECT_EQ(second[0].topic, "board:changed");
    for (const auto& heard : first) EXPECT_TRUE(heard.onQtThread);
    EXPECT_TRUE(second[0].onQtThread);

    // Once ended, the first hears nothing more, even of an event published before the end
    // reached the loop's thread; the second, still subscribed, hears it.
    board->publish("board:changed", Json{{"family", "tasks"}});
    endFirst();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.size() == 2; }, kDeadlineMs));
    board->publish("board:changed", Json{{"family", "roles"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.size() == 3; }, kDeadlineMs));
    EXPECT_EQ(first.size(), 2u);
    endSecond();
    endSecond();  // a second call does nothing

    client.retryNow();
    ASSERT_TRUE(outcomeOf(client.invoke("ping")).value);
    EXPECT_EQ(board->retries(), 1);
}

TEST(AppBoardClient, ClosingFailsAWaitingRequestAndLeavesNoThread) {
    auto board = std::make_shared<FakeBoard>();
    board->answer("chat:say", held());
    LoopThread loop;
    auto client = std::make_unique<AppBoardClient>(loop.around(board->maker()));
    auto waiting = client->invoke("chat:say", Json::array({"hello"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !board->sent().empty(); }, kDeadlineMs));
    EXPECT_FALSE(waiting.isFinished());
    EXPECT_TRUE(loop.running());

    client->close();
    EXPECT_TRUE(board->closed());
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_EQ(outcomeOf(waiting).failure, kClosed);
    EXPECT_FALSE(loop.running());

    EXPECT_EQ(outcomeOf(client->invoke("tasks:load")).failure, kClosed);
    auto end = client->subscribe({"board:changed"}, [](const std::string&, const Json&) {});
    end();
    client->retryNow();
    client->close();
    client.reset();
    EXPECT_EQ(board->sent().size(), 1u);
}

// A port that takes connections and never answers: the network board waits for its welcome.
class SilentPort {
public:
    SilentPort() {
        _socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_socket, 8);
        socklen_t length = sizeof address;
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(_socket); }
    int port() const { return _port; }

private:
    int _socket = -1;
    int _port = 0;
};

TEST(AppBoardClient, ClosingTheNetworkBoardWhileARequestWaitsForItsLink) {
    SilentPort silent;
    RemoteOptions options;
    options.address = "ws://127.0.0.1:" + std::to_string(silent.port());
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "linux";
    LoopThread loop;
    AppBoardClient client(loop.around(remoteBoardMaker(options)));
    std::vector<ConnectionState> states;
    QObject::connect(&client, &AppBoardClient::stateChanged, &client, [&states](ConnectionState state) {
        EXPECT_TRUE(onQtThread());
        states.push_back(state);
    });
    auto waiting = client.invoke("tasks:load");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, kDeadlineMs));
    EXPECT_EQ(states.front(), ConnectionState::connecting);
    EXPECT_FALSE(waiting.isFinished());
    EXPECT_TRUE(loop.running());

    client.close();
    EXPECT_EQ(outcomeOf(waiting).failure, kClosed);
    EXPECT_FALSE(loop.running());
}

// Requests that answer after random short waits, fail or never answer, subscriptions made and
// ended and events published, all at once; then the client is closed with requests waiting.
// Every request settles once, with its own answer, its failure or "the board was closed", and
// every subscriber hears, in order, exactly the events published while it was subscribed.
TEST(AppBoardClient, RandomTrafficSettlesEveryRequestOnceAndEndsCleanly) {
    std::mt19937 random(20261215);
    auto board = std::make_shared<FakeBoard>();
    for (int op = 0; op < 8; ++op) {
        FakeAnswer answer;
        answer.delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 800)(random));
        board->answer("echo:" + std::to_string(op), answer);
    }
    board->answer("fail:0", failing(FakeAnswer::Kind::failure, "refused."));
    board->answer("hold:0", held());
    LoopThread loop;
    auto client = std::make_unique<AppBoardClient>(loop.around(board->maker()));

    struct Sent {
        QFuture<Json> future;
        std::string kind;
        Json args;
    };
    std::vector<Sent> requests;
    struct Subscriber {
        std::vector<std::int64_t> heard;
        EndSubscription end;
        bool active = true;
    };
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    std::int64_t nextEvent = 0;

    auto confirm = [&] {
        // A round trip: the subscriptions made and ended so far are in place on the loop.
        auto trip = outcomeOf(client->invoke("echo:0", Json::array({"sync"})));
        ASSERT_TRUE(trip.value) << trip.failure;
    };
    for (int step = 0; step < 400; ++step) {
        const int choice = std::uniform_int_distribution<int>(0, 9)(random);
        if (choice <= 5) {
            const int which = std::uniform_int_distribution<int>(0, 9)(random);
            std::string op = which < 8 ? "echo:" + std::to_string(which) : which == 8 ? "fail:0" : "hold:0";
            Json args = Json::array({step, std::string(static_cast<std::size_t>(step % 7), 'x')});
            requests.push_back({client->invoke(op, args), op.substr(0, 4), args});
        } else if (choice == 6) {
            auto subscriber = std::make_unique<Subscriber>();
            auto* heard = &subscriber->heard;
            subscriber->end = client->subscribe({"count"}, [heard](const std::string&, const Json& payload) {
                heard->push_back(payload.get<std::int64_t>());
            });
            subscribers.push_back(std::move(subscriber));
            confirm();
        } else if (choice == 7 && !subscribers.empty()) {
            auto& subscriber = subscribers[std::uniform_int_distribution<std::size_t>(0, subscribers.size() - 1)(random)];
            if (subscriber->active) {
                subscriber->end();
                subscriber->active = false;
            }
        } else {
            board->publish("count", nextEvent++);
        }
        if (step % 50 == 49) QCoreApplication::processEvents();
    }
    // Every event published reached every subscriber still active.
    board->publish("count", nextEvent++);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& subscriber : subscribers)
                if (subscriber->active && (subscriber->heard.empty() || subscriber->heard.back() != nextEvent - 1)) return false;
            return true;
        },
        kDeadlineMs));
    for (const auto& subscriber : subscribers) {
        for (std::size_t i = 1; i < subscriber->heard.size(); ++i) EXPECT_EQ(subscriber->heard[i], subscriber->heard[i - 1] + 1);
    }
    // Wait for everything but the held requests, then close with those still waiting.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& request : requests)
                if (request.kind != "hold" && !request.future.isFinished()) return false;
            return true;
        },
        kDeadlineMs));
    client->close();
    int held = 0;
    for (auto& request : requests) {
        ASSERT_TRUE(request.future.isFinished());
        const auto outcome = outcomeOf(request.future);
        if (request.kind == "echo") {
            ASSERT_TRUE(outcome.value) << outcome.failure;
            EXPECT_EQ(*outcome.value, request.args);
        } else if (request.kind == "fail") {
            EXPECT_EQ(outcome.failure, "refused.");
        } else {
            ++held;
            EXPECT_EQ(outcome.failure, kClosed);
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_FALSE(loop.running());
    for (auto& subscriber : subscribers) subscriber->end();
    client.reset();
}

}  // namespace app_board_client_race_test
}  // namespace velka
