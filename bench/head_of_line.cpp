// Head of line: does one client's burst of writes hold up everybody else? The board is served
// as the engine serves it (its files written off the event loop by the store's writer), on a
// board of 100 tasks, once under the system's temporary folder (a disk that flushes) and once
// under /dev/shm (memory), in the same run. For each it prints:
// - a second client's ping p50/p99 idle, and while another client pipelines "tasks:patch"
//   requests as fast as it can (aim: p99 during the storm within 2x idle);
// - pipelined patches per second on one task and spread over the 100 tasks (aim: on disk at
//   least half the /dev/shm rate);
// - one patch's round trip p50, next to a bare WebSocket echo p50 and the cost of one
//   write-flush-rename of a task file alone (aim: p50 within 1.5x (echo + that write)).
//
// usage: bench_head_of_line [pipelined patches per storm, default 2000] [folder for the board]
#include "platform/engine_state.hpp"
#include "store/board_store.hpp"
#include "store/board_api.hpp"
#include "store/board_api_requests.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/data_root.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "requests/handlers.hpp"
#include "base/log.hpp"
#include "server/server.hpp"

#include "loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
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

constexpr int kTasks = 100;
constexpr int kIdlePings = 2000;
constexpr int kSinglePatches = 1000;
using namespace velka::bench;

// ---- clients ----

std::string patchRequest(int id, const std::string& task, const std::string& title) {
    return velka::dumpCompact(velka::Json{
        {"t", "req"}, {"id", id}, {"op", "tasks:patch"}, {"args", {task, {{"title", title}}}}});
}

std::string taskId(int i) { return "t" + std::to_string(101 + i); }

struct Storm {
    int sent = 0;
    int answered = 0;
    int failed = 0;
    double seconds = 0;
};

asio::awaitable<void> sendAll(websocket::stream<beast::tcp_stream>* ws, std::vector<std::string> requests) {
    for (const auto& request : requests) {
        auto [error, written] = co_await ws->async_write(asio::buffer(request), kTuple);
        (void)written;
        if (error) co_return;
    }
}

asio::awaitable<void> readAll(websocket::stream<beast::tcp_stream>* ws, Storm* storm) {
    beast::flat_buffer buffer;
    while (storm->answered < storm->sent) {
        auto [error, size] = co_await ws->async_read(buffer, kTuple);
        (void)size;
        if (error) co_return;
        if (beast::buffers_to_string(buffer.data()).find("\"ok\":true") == std::string::npos) ++storm->failed;
        buffer.consume(buffer.size());
        ++storm->answered;
    }
}

// Pipelines every request at once on its own connection, reading answers as they come; gives
// the time from the first write to the last answer.
Storm pipeline(std::int64_t port, const std::vector<std::string>& requests) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws.next_layer().socket().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    Storm storm;
    storm.sent = static_cast<int>(requests.size());
    const auto started = Clock::now();
    asio::co_spawn(io, sendAll(&ws, requests), asio::detached);
    asio::co_spawn(io, readAll(&ws, &storm), asio::detached);
    io.run();
    storm.seconds = microsSince(started) / 1e6;
    ws.close(websocket::close_code::normal);
    return storm;
}

std::vector<std::string> stormRequests(int count, int tasks, const char* label) {
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i) {
        requests.push_back(patchRequest(i, taskId(i % tasks), std::string(label) + " " + std::to_string(i)));
    }
    return requests;
}

struct Result {
    Figures idlePing;
    Figures stormPing;
    double oneTaskRate = 0;
    double spreadRate = 0;
    Figures patch;
    Figures echo;
    Figures write;
    std::uint64_t committed = 0;
    std::uint64_t carriedOut = 0;
    int failures = 0;
};

Result measureOn(const std::filesystem::path& base, int stormSize) {
    Result result;
    const auto folder = base / ("velka-bench-hol-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The files go through `writer` once it is started below.
    std::shared_ptr<velka::FileWriter> writer;
    velka::Store store(folder.string(), &writer);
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

    // One write-flush-rename of a task file on its own, through the same whole-file writer.
    {
        const std::string path = (folder / "tasks" / "task-101.json").string();
        const velka::Json task = velka::readJson(path);
        std::vector<double> micros;
        for (int i = 0; i < 300; ++i) {
            const auto started = Clock::now();
            velka::writeJson(path, task);
            micros.push_back(microsSince(started));
        }
        result.write = figuresOf(micros);
    }

    // Served as the engine serves: the server on its own loop, the files through the writer.
    writer = velka::FileWriter::start();
    asio::io_context serverLoop(1);
    std::promise<std::int64_t> boardPort;
    std::unique_ptr<velka::RunningServer> board;
    asio::co_spawn(serverLoop, startBoard(&boardPort, &board, requests), asio::detached);
    tcp::acceptor echo(serverLoop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(serverLoop, echoServer(&echo), asio::detached);
    std::thread loop([&serverLoop] { serverLoop.run(); });
    const auto port = boardPort.get_future().get();

    asio::io_context clientLoop;
    Client pinger(clientLoop, port);
    Client patcher(clientLoop, port);
    Client toEcho(clientLoop, echo.local_endpoint().port());

    {
        std::atomic<bool> none{false};
        result.idlePing = figuresOf(pingWhile(pinger, none, kIdlePings));
    }

    // The ping measured while the storm spread over every task runs.
    {
        std::atomic<bool> storming{true};
        Storm storm;
        std::thread stormer([&] {
            storm = pipeline(port, stormRequests(stormSize, kTasks, "Spread"));
            storming = false;
        });
        result.stormPing = figuresOf(pingWhile(pinger, storming, 1));
        stormer.join();
        result.spreadRate = storm.answered / storm.seconds;
        result.failures += storm.failed + (storm.sent - storm.answered);
    }
    {
        Storm storm = pipeline(port, stormRequests(stormSize, 1, "One"));
        result.oneTaskRate = storm.answered / storm.seconds;
        result.failures += storm.failed + (storm.sent - storm.answered);
    }

    // One patch at a time, next to the bare echo.
    {
        std::vector<double> patchMicros;
        std::vector<double> echoMicros;
        for (int i = 0; i < kSinglePatches; ++i) {
            const std::string request = patchRequest(i, taskId(i % kTasks), "Single " + std::to_string(i));
            auto started = Clock::now();
            if (patcher.roundTrip(request).find("\"ok\":true") == std::string::npos) ++result.failures;
            patchMicros.push_back(microsSince(started));
            started = Clock::now();
            toEcho.roundTrip(request);
            echoMicros.push_back(microsSince(started));
        }
        result.patch = figuresOf(patchMicros);
        result.echo = figuresOf(echoMicros);
    }
    result.committed = static_cast<std::uint64_t>(2 * stormSize + kSinglePatches);
    result.carriedOut = writer->writesCarriedOut();

    pinger.close();
    patcher.close();
    toEcho.close();
    asio::co_spawn(serverLoop, stopBoard(&board, &echo), asio::detached);
    loop.join();
    std::shared_ptr<velka::FileWriter> stopping = std::move(writer);
    stopping->stop();

    // The board on disk holds what the last answers said.
    velka::board_api::invalidate(store);
    for (const auto& task : velka::board_api::loadTasks(store)) {
        if (task.title.rfind("Single ", 0) != 0) ++result.failures;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

void print(const std::filesystem::path& base, const Result& r, int stormSize) {
    std::printf("board of %d tasks in %s, storms of %d pipelined tasks:patch\n", kTasks, base.c_str(), stormSize);
    std::printf("  second client's ping  idle    p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", r.idlePing.p50,
                r.idlePing.p99, r.idlePing.max);
    std::printf("                        storm   p50 %8.1f us  p99 %8.1f us  max %8.1f us   p99 %.2fx idle (aim <= 2x)\n",
                r.stormPing.p50, r.stormPing.p99, r.stormPing.max, r.stormPing.p99 / r.idlePing.p99);
    std::printf("  pipelined patches     one task %8.0f /s   over %d tasks %8.0f /s\n", r.oneTaskRate, kTasks,
                r.spreadRate);
    std::printf("  one patch             p50 %8.1f us  p99 %8.1f us\n", r.patch.p50, r.patch.p99);
    std::printf("  bare echo             p50 %8.1f us\n", r.echo.p50);
    std::printf("  write-flush-rename    p50 %8.1f us   (one task file, alone)\n", r.write.p50);
    std::printf("  patch p50 / (echo + write) %.2fx (aim <= 1.5x)\n", r.patch.p50 / (r.echo.p50 + r.write.p50));
    std::printf("  writes carried out    %llu for %llu patches (coalescing)\n",
                static_cast<unsigned long long>(r.carriedOut), static_cast<unsigned long long>(r.committed));
    if (r.failures > 0) std::printf("  %d patches failed or were lost\n", r.failures);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const int stormSize = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    velka::setLogSink([](std::string_view) {});

    std::vector<std::filesystem::path> bases;
    if (argc > 2) {
        bases.emplace_back(argv[2]);
    } else {
        bases.push_back(std::filesystem::temp_directory_path());
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) bases.emplace_back("/dev/shm");
    }
    std::vector<Result> results;
    int failures = 0;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (i > 0) std::printf("\n");
        results.push_back(measureOn(bases[i], stormSize));
        print(bases[i], results.back(), stormSize);
        failures += results.back().failures;
    }
    if (results.size() == 2) {
        std::printf("\non disk against memory: one task %.2fx, over %d tasks %.2fx (aim >= 0.5x)\n",
                    results[0].oneTaskRate / results[1].oneTaskRate, kTasks,
                    results[0].spreadRate / results[1].spreadRate);
    }
    return failures > 0 ? 1 : 0;
}
