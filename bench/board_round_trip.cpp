// One "tasks:patch" round trip over the loopback address on a board of 1,000 tasks, next to a
// bare WebSocket echo on the same machine in the same run.
//
// usage: bench_board_round_trip [round trips, default 2000] [folder for the board]
//
// The board lives in a fresh folder under the given folder. Without one it runs twice: under
// the system's temporary folder, where each patch pays for the disk's flush of the task's
// file before it replaces the old one, and under /dev/shm (when there is one), a memory file
// system that leaves the disk out.
// Besides the two figures it prints a request that does nothing, to tell the server's share
// from the board's, and the patch handed straight to the request table. The server runs on
// its own event loop thread, as in the engine; the client is a plain blocking WebSocket
// client on the main thread, the same for both measurements.
#include "platform/engine_state.hpp"
#include "store/board_store.hpp"
#include "store/api_forms.hpp"
#include "store/board_api.hpp"
#include "store/board_api_requests.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "requests/handlers.hpp"
#include "base/log.hpp"
#include "server/server.hpp"

#include "loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTasks = 1000;
using namespace velka::bench;

struct Figures {
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&micros](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    return {at(0.5), at(0.9), at(0.99)};
}

// A request that does nothing but answer with its arguments: what the server and the request
// table cost without the board.
asio::awaitable<velka::Json> giveBack(const velka::Json& args, const velka::Session&) { co_return args; }

std::string taskId(int i) { return "t" + std::to_string(101 + i); }

// Measures on a board under `base`; gives the number of patches that failed.
std::int64_t measureOn(const std::filesystem::path& base, int rounds) {
    const auto folder = base / ("velka-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    velka::Store store(folder.string());
    auto requests = std::make_shared<velka::handlers::Requests>();
    velka::board_api::invalidate(store);
    for (int i = 0; i < kTasks; ++i) {
        velka::SentTask sent;
        velka::TaskRecord& task = sent.task;
        task.id = taskId(i);
        task.number = "TASK-" + std::to_string(101 + i);
        task.title = "Task number " + std::to_string(i);
        task.body = "Something to do, described in a sentence or two so the task has some weight.";
        task.categoryId = "work";
        task.columnId = "todo";
        velka::board_api::createTask(store, sent);
    }
        velka::registerApiHandlers(requests->table, store);
    requests->table.register_("bench:give-back", giveBack);

    // The same request handed straight to the request table, without a socket: what the
    // board itself costs.
    std::vector<double> tableMicros;
    {
        asio::io_context direct;
        std::mt19937 random(54321);
        std::uniform_int_distribution<int> anyTask(0, kTasks - 1);
        for (int round = 0; round < rounds; ++round) {
            velka::Json args = {taskId(anyTask(random)), {{"title", "Renamed directly " + std::to_string(round)}}};
            auto started = Clock::now();
            asio::co_spawn(direct, requests->table.dispatch("tasks:patch", args, velka::Session{}), asio::detached);
            direct.restart();
            direct.run();
            tableMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
    }

    asio::io_context serverLoop(1);
    std::promise<std::int64_t> boardPort;
    std::unique_ptr<velka::RunningServer> board;
    asio::co_spawn(serverLoop, startBoard(&boardPort, &board, requests), asio::detached);
    tcp::acceptor echo(serverLoop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(serverLoop, echoServer(&echo), asio::detached);
    std::thread loop([&serverLoop] { serverLoop.run(); });

    asio::io_context clientLoop;
    const auto port = boardPort.get_future().get();
    Client toBoard(clientLoop, port);
    Client toEcho(clientLoop, echo.local_endpoint().port());

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> anyTask(0, kTasks - 1);
    std::vector<double> patchMicros;
    std::vector<double> echoMicros;
    std::vector<double> giveBackMicros;
    std::int64_t failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string request = velka::dumpCompact(velka::Json{
            {"t", "req"},
            {"id", round},
            {"op", "tasks:patch"},
            {"args", {taskId(anyTask(random)), {{"title", "Renamed in round " + std::to_string(round)}}}}});

        auto started = Clock::now();
        const auto answer = toBoard.roundTrip(request);
        patchMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (answer.find("\"ok\":true") == std::string::npos) ++failures;

        started = Clock::now();
        toEcho.roundTrip(request);
        echoMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());

        std::string giveBackRequest = request;
        giveBackRequest.replace(giveBackRequest.find("tasks:patch"), 11, "bench:give-back");
        started = Clock::now();
        toBoard.roundTrip(giveBackRequest);
        giveBackMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    toBoard.close();
    toEcho.close();

    asio::co_spawn(serverLoop, stopBoard(&board, &echo), asio::detached);
    loop.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const auto table = figuresOf(tableMicros);
    const auto server = figuresOf(giveBackMicros);
    const auto patch = figuresOf(patchMicros);
    const auto bare = figuresOf(echoMicros);
    std::printf("board of %d tasks in %s, %d round trips each, over 127.0.0.1\n", kTasks, base.c_str(), rounds);
    std::printf("tasks:patch    p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n", patch.p50, patch.p90, patch.p99);
    std::printf("bare echo      p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n", bare.p50, bare.p90, bare.p99);
    std::printf("ratio (p50)    %.2fx   (aim: within 3x)\n", patch.p50 / bare.p50);
    std::printf("where the time goes:\n");
    std::printf("no-op request  p50 %8.1f us   p90 %8.1f us   p99 %8.1f us   (%.2fx the echo: server and table)\n",
                server.p50, server.p90, server.p99, server.p50 / bare.p50);
    std::printf("tasks:patch    p50 %8.1f us   p90 %8.1f us   p99 %8.1f us   (request table alone, no socket)\n",
                table.p50, table.p90, table.p99);
    if (failures > 0) std::printf("%lld patches failed\n", static_cast<long long>(failures));
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    velka::setLogSink([](std::string_view) {});

    std::vector<std::filesystem::path> bases;
    if (argc > 2) {
        bases.emplace_back(argv[2]);
    } else {
        bases.push_back(std::filesystem::temp_directory_path());
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) bases.emplace_back("/dev/shm");
    }
    std::int64_t failures = 0;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (i > 0) std::printf("\n");
        failures += measureOn(bases[i], rounds);
    }
    return failures > 0 ? 1 : 0;
}
