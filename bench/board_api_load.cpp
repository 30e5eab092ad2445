// Loading a board of 1,000 tasks through the application's typed board API (the client on its
// own loop thread, the answer read into task records, the continuation on the Qt thread), next
// to the same "tasks:load" through a bare network board client on the calling thread, in the
// same run, against the engine itself (velka-server as a child process, its board on /dev/shm
// when there is one). Besides the two it times the API's bare `call` of the same request, the
// answer left as JSON, to tell crossing threads from reading records. The three take turns in
// an order that turns each round: an answer of the whole board that closely follows another
// is slower on the engine, which would otherwise always fall on the same kind.
//
// usage: bench_board_api_load [loads of each kind, default 100]
#include "api/board_api.hpp"
#include "api/board_ops.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kTasks = 1000;

struct Figures {
    double p50 = 0;
    double p90 = 0;
};

Figures figuresOf(std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    auto at = [&millis](double q) { return millis[static_cast<std::size_t>(q * static_cast<double>(millis.size() - 1))]; };
    return {at(0.5), at(0.9)};
}

velka::RemoteOptions thisMachine(const std::string& port) {
    velka::RemoteOptions options;
    options.address = "ws://127.0.0.1:" + port;
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "linux";
    return options;
}

// One request on the bare client, its outcome kept.
struct Asked {
    bool done = false;
    velka::Json answer;
    std::string failure;
};

asio::awaitable<void> ask(velka::RemoteBoard* board, std::string op, velka::Json args, Asked* asked) {
    try {
        asked->answer = co_await board->invoke(std::move(op), std::move(args));
    } catch (const std::exception& error) {
        asked->failure = error.what();
    }
    asked->done = true;
}

// Runs the calling thread's loop until the request is answered.
Asked askBare(asio::io_context& io, velka::RemoteBoard& board, std::string op, velka::Json args) {
    Asked asked;
    asio::co_spawn(io, ask(&board, std::move(op), std::move(args), &asked), asio::detached);
    while (!asked.done) io.run_one();
    return asked;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
    QCoreApplication app(argc, argv);

    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path folder = base / ("velka-bench-api-" + std::to_string(::getpid()));
    fs::create_directories(folder / "home");
    int failures = 0;
    {
        velka::testing::Child engine(VELKA_SERVER_EXE, {"--data", (folder / "board").string(), "--port", "0"},
                                     {{"VELKA_MACHINE_ID", "desk"},
                                      {"HOME", (folder / "home").string()},
                                      {"PATH", "/usr/bin:/bin"},
                                      {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                                      {"TZ", "UTC"}});
        const auto port = velka::testing::portOf(engine);
        if (port.empty()) {
            std::fprintf(stderr, "the engine did not start: %s\n", engine.soFar().err.c_str());
            return 1;
        }

        asio::io_context io;
        velka::RemoteBoard bare(io.get_executor(), thisMachine(port));
        for (int i = 0; i < kTasks; ++i) {
            velka::Json task{{"id", "t" + std::to_string(101 + i)},
                             {"number", "TASK-" + std::to_string(101 + i)},
                             {"title", "Task number " + std::to_string(i)},
                             {"body", "Something to do, described in a sentence or two so the task has some weight."},
                             {"categoryId", "work"},
                             {"columnId", "done"}};
            if (!askBare(io, bare, "tasks:create", velka::Json::array({std::move(task)})).failure.empty()) ++failures;
        }

        velka::AppBoardClient client(velka::remoteBoardMaker(thisMachine(port)));
        velka::BoardApi api(client);

        std::vector<double> bareMillis;
        std::vector<double> apiMillis;
        std::vector<double> callMillis;
        std::size_t bareCount = 0;
        std::size_t apiCount = 0;
        auto measureBare = [&] {
            const auto started = Steady::now();
            const auto asked = askBare(io, bare, "tasks:load", velka::Json::array());
            bareCount = asked.answer.is_array() ? asked.answer.size() : 0;
            return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
        };
        auto measureApi = [&] {
            const auto started = Steady::now();
            QEventLoop wait;
            api.tasks().load().then(&wait, [&](QFuture<std::vector<velka::Task>> done) {
                try {
                    apiCount = done.result().size();
                } catch (const std::exception&) {
                    ++failures;
                }
                wait.quit();
            });
            wait.exec();
            return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
        };
        // The same request through the application's client, its answer left as JSON: the
        // cost of crossing threads without the reading into records.
        auto measureCall = [&] {
            const auto started = Steady::now();
            QEventLoop crossed;
            api.call("tasks:load").then(&crossed, [&](QFuture<velka::Json> done) {
                if (done.resultCount() == 0 || !done.constBegin()->is_array()) ++failures;
                crossed.quit();
            });
            crossed.exec();
            return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
        };
        for (int round = 0; round < rounds + 1; ++round) {
            // The order turns each round, so neither kind always follows the other.
            double bareTook = 0;
            double apiTook = 0;
            double callTook = 0;
            if (round % 2 == 0) {
                bareTook = measureBare();
                apiTook = measureApi();
                callTook = measureCall();
            } else {
                callTook = measureCall();
                apiTook = measureApi();
                bareTook = measureBare();
            }
            // The first round opens the links and warms the engine's cache: left out.
            if (round == 0) continue;
            bareMillis.push_back(bareTook);
            apiMillis.push_back(apiTook);
            callMillis.push_back(callTook);
        }
        client.close();

        const auto bareFigures = figuresOf(bareMillis);
        const auto apiFigures = figuresOf(apiMillis);
        std::printf("tasks:load of a board of %d tasks in %s, %d loads each, over 127.0.0.1\n", kTasks, base.c_str(), rounds);
        std::printf("BoardApi tasks.load    p50 %8.2f ms   p90 %8.2f ms   (%zu task records, continuation on the Qt thread)\n",
                    apiFigures.p50, apiFigures.p90, apiCount);
        std::printf("bare RemoteBoard       p50 %8.2f ms   p90 %8.2f ms   (%zu JSON objects, on the calling thread)\n",
                    bareFigures.p50, bareFigures.p90, bareCount);
        std::printf("ratio (p50)            %.2fx\n", apiFigures.p50 / bareFigures.p50);
        const auto callFigures = figuresOf(callMillis);
        std::printf("where the time goes:\n");
        std::printf("BoardApi call          p50 %8.2f ms   p90 %8.2f ms   (%.2fx the bare client: the same answer as JSON, crossing threads)\n",
                    callFigures.p50, callFigures.p90, callFigures.p50 / bareFigures.p50);
        if (failures > 0) std::printf("%d requests failed\n", failures);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return failures > 0 ? 1 : 0;
}
