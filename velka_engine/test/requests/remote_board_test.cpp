// The network board client against the engine's own server: requests, events, and a server
// stopped and started again on the same port.
#include "client/remote_board.hpp"

#include "requests/handlers.hpp"
#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace velka {
namespace remote_board_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Starts the body on a fresh loop and turns whatever it ends with into a gtest result. The
// completion handler keeps the exception, because nobody else would see one thrown inside a
// coroutine. The loop is left as soon as the body ends, even if other work is still queued.
void runOnLoop(asio::awaitable<void> (*body)()) {
    asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    // run_one_for gives 0 when 60 seconds pass without a handler or when the loop runs out of
    // work, and both lead to the assertion below. The limit is for each handler, not for the whole
    // test.
    while (!finished && io.run_one_for(60s) > 0) {
    }
    ASSERT_TRUE(finished) << "the test did not finish";
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
}

// Polls the condition every 5 ms and gives the loop back in between, so client and server can move
// on the same thread. After 10 seconds it throws, and runOnLoop reports the text. Both parameters
// are taken by value, so they live in the coroutine across its waits.
asio::awaitable<void> until(std::function<bool()> condition, std::string what) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never happened: " + what);
        timer.expires_after(5ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Json> echo(const Json& args, const Session& session) {
    co_return Json{{"args", args}, {"machine", session.machineId.value_or("")}};
}

asio::awaitable<void> reconnectsToTheServerStartedAgain() {
    auto executor = co_await asio::this_coro::executor;
    // Both servers share this object, so the handlers and the hub's events outlast the first
    // server.
    auto requests = std::make_shared<handlers::Requests>();
    requests->table.register_("test:echo", echo);
    ServerOptions first;
    first.requests = requests;
    // Port 0 lets the system pick a free port, which is read back below and given to the second
    // server.
    first.port = 0;
    auto server = co_await serve(first);
    const auto port = server->port();

    std::vector<ConnectionState> states;
    RemoteOptions options;
    options.address = "ws://127.0.0.1:" + std::to_string(port);
    options.machineId = "w1";
    options.name = "w1";
    options.platform = "win32";
    options.onState = [&states](ConnectionState state) { states.push_back(state); };
    options.timings.reconnectStep = 10ms;
    options.timings.reconnectCap = 100ms;
    RemoteBoard client(executor, options);
    std::vector<Json> heard;
    client.subscribe({"test:news"}, [&heard](const std::string&, const Json& payload) { heard.push_back(payload); });

    // The answer is expected to hold [1]: the trailing null is gone by then.
    Json sent = Json::array({1, nullptr});
    const Json answered = co_await client.invoke(std::string("test:echo"), sent);
    EXPECT_EQ(answered, (Json{{"args", Json::array({1})}, {"machine", "w1"}}));
    try {
        Json none = Json::array();
        co_await client.invoke(std::string("test:nothing"), none);
        ADD_FAILURE() << "an unknown request was answered";
    } catch (const BoardException& error) {
        EXPECT_STREQ(error.what(), "no handler for test:nothing");
    }
    requests->hub.publish("test:news", Json{{"n", 1}});
    co_await until([&] { return heard.size() == 1; }, "the first event");

    co_await server->close();
    // The loss must be seen before the next publish, or event 2 could still travel over the old
    // connection.
    co_await until([&] { return std::count(states.begin(), states.end(), ConnectionState::lost) >= 1; }, "the loss");
    // Published while the client is away: the board keeps it for the client's return.
    requests->hub.publish("test:news", Json{{"n", 2}});

    ServerOptions again;
    again.requests = requests;
    again.port = port;
    server = co_await serve(again);
    co_await until([&] { return heard.size() == 2; }, "the missed event");
    requests->hub.publish("test:news", Json{{"n", 3}});
    co_await until([&] { return heard.size() == 3; }, "the next event");
    // Exact contents show that nothing was lost, repeated or reordered across the restart.
    EXPECT_EQ(heard, (std::vector<Json>{{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
    // One connection for each of the two servers.
    EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::connected), 2);
    Json more = Json::array({"x"});
    const Json last = co_await client.invoke(std::string("test:echo"), more);
    EXPECT_EQ(last["args"], more);

    co_await client.close();
    co_await server->close();
}

TEST(RemoteBoardAndServer, ReconnectsToTheServerStartedAgainOnTheSamePortAndHearsWhatItMissed) {
    runOnLoop(reconnectsToTheServerStartedAgain);
}

}  // namespace remote_board_test
}  // namespace velka
