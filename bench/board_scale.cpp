// What a change of the board costs as the board grows, measured on the engine itself
// (velka-server as a child process, its board on /dev/shm when there is one, so the disk is
// out of the figure) by a client over WebSocket on the loopback address, next to a bare
// WebSocket echo in the same run:
// - creating 10,000 tasks one "tasks:create" at a time, next to 10,000 echo round trips;
// - "tasks:patch" p50 and p99 on boards of 1,000 and of 10,000 tasks, next to the echo;
// - starting the engine on the 10,000 tasks (to its "listening" line), next to `cat` of every
//   file of its data folder;
// - the engine's resident memory with the 10,000 tasks loaded (once its scheduler and run
//   loop have read the board), next to the bytes of its data folder, and again after three
//   "tasks:load" answers of the whole board.
//
// usage: bench_board_scale [patches per board, default 2000] [folder for the boards]
//        (VELKA_BENCH_SERVER=<path> measures that velka-server instead of this build's;
//        VELKA_BENCH_PAUSE=1 stops before and after creating and patching on the large board
//        until a line comes on standard input, for bench/board_counts to count what the engine
//        does in between)
#include "loopback.hpp"

#include "base/json.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace velka::bench;
using velka::testing::Child;

namespace {

std::map<std::string, std::string> engineEnvironment(const fs::path& home) {
    return {{"VELKA_MACHINE_ID", "desk"},
            {"HOME", home.string()},
            {"PATH", "/usr/bin:/bin"},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"TZ", "UTC"}};
}

std::string taskId(int i) { return "t" + std::to_string(101 + i); }

// A request frame; the answer is the "res" frame with its id.
std::string request(std::int64_t id, const char* op, velka::Json args) {
    return velka::dumpCompact(velka::Json{{"t", "req"}, {"id", id}, {"op", op}, {"args", std::move(args)}});
}

// A client of the engine on the loopback address, as this machine: says hello, then sends
// one request at a time and takes its answer, passing over the events that arrive in between.
class EngineClient {
public:
    EngineClient(asio::io_context& io, std::int64_t port) : _client(io, port) {
        std::string frame = _client.roundTrip(velka::dumpCompact(velka::Json{
            {"t", "hello"},
            {"client", {{"machineId", "desk"}, {"name", "Desk"}, {"platform", "linux"}, {"token", ""}}}}));
        while (frame.find("\"welcome\"") == std::string::npos) frame = _client.read();
    }

    // The answer's text; counts a failure when it is not "ok".
    std::string ask(const char* op, velka::Json args) {
        const std::int64_t id = ++_next;
        std::string frame = _client.roundTrip(request(id, op, std::move(args)));
        const std::string marker = "\"id\":" + std::to_string(id) + ",";
        while (frame.find("\"t\":\"res\"") == std::string::npos || frame.find(marker) == std::string::npos)
            frame = _client.read();
        if (frame.find("\"ok\":true") == std::string::npos && ++failures == 1)
            std::printf("the first failed answer: %s\n", frame.substr(0, 300).c_str());
        return frame;
    }

    void close() { _client.close(); }
    int failures = 0;

private:
    Client _client;
    std::int64_t _next = 0;
};

velka::Json newTask(int i) {
    // In "done", where no bot starts work, so the run loop leaves the tasks alone.
    return velka::Json{{"id", taskId(i)},
                       {"number", "TASK-" + std::to_string(101 + i)},
                       {"categoryId", "work"},
                       {"title", "Task number " + std::to_string(i)},
                       {"body", "Something to do, described in a sentence or two so the task has some weight."},
                       {"columnId", "done"}};
}

// VELKA_BENCH_SERVER names another engine to measure, to compare two builds in turn.
std::string serverExe() {
    const char* other = std::getenv("VELKA_BENCH_SERVER");
    return other && *other ? other : VELKA_SERVER_EXE;
}

struct Engine {
    Engine(const fs::path& folder, const fs::path& home)
        : child(serverExe(), {"--data", folder.string(), "--port", "0"}, engineEnvironment(home)) {
        const std::string text = velka::testing::portOf(child);
        if (text.empty()) throw std::runtime_error("the engine did not start: " + child.soFar().err);
        port = std::stoll(text);
    }
    Child child;
    std::int64_t port = 0;
};

long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The CPU time every thread of the process has run so far, and how often its threads were
// switched out: what a request costs the engine itself, steadier on a shared machine than
// the time a client waits.
struct EngineWork {
    double cpuMicros = 0;
    long switches = 0;
};

EngineWork engineWork(int pid) {
    EngineWork work;
    const fs::path threads = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& thread : fs::directory_iterator(threads, ec)) {
        std::ifstream schedstat(thread.path() / "schedstat");
        double ranNanos = 0;
        if (schedstat >> ranNanos) work.cpuMicros += ranNanos / 1000;
        std::ifstream status(thread.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                work.switches += std::stol(line.substr(line.find(':') + 1));
    }
    return work;
}

void printEngineWork(const char* label, const EngineWork& before, const EngineWork& after, int requests) {
    std::printf("%-22s engine CPU %6.1f us and %4.1f thread switches per request\n", label,
                (after.cpuMicros - before.cpuMicros) / requests,
                static_cast<double>(after.switches - before.switches) / requests);
}

std::uintmax_t bytesUnder(const fs::path& folder, std::vector<std::string>* files) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        total += entry.file_size();
        if (files) files->push_back(entry.path().string());
    }
    return total;
}

// Patches random tasks of the board, each round also timing one echo round trip.
void measurePatches(EngineClient& engine, Client& echo, int tasks, int rounds, const char* label) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> anyTask(0, tasks - 1);
    std::vector<double> patchMicros;
    std::vector<double> echoMicros;
    for (int round = 0; round < rounds; ++round) {
        velka::Json args = {taskId(anyTask(random)), {{"title", "Renamed in round " + std::to_string(round)}}};
        const std::string echoed = request(round, "tasks:patch", args);
        auto started = Steady::now();
        engine.ask("tasks:patch", std::move(args));
        patchMicros.push_back(microsSince(started));
        started = Steady::now();
        echo.roundTrip(echoed);
        echoMicros.push_back(microsSince(started));
    }
    const auto patch = figuresOf(patchMicros);
    const auto bare = figuresOf(echoMicros);
    std::printf("%-22s tasks:patch p50 %8.1f us  p99 %8.1f us | echo p50 %6.1f us  p99 %7.1f us | p50 ratio %.2fx (aim: within 3x)\n",
                label, patch.p50, patch.p99, bare.p50, bare.p99, patch.p50 / bare.p50);
}

// With VELKA_BENCH_PAUSE set: says which phase starts or ends in which process, then waits
// for a line on standard input, so a counting tool can attach or stop meanwhile.
void pauseAt(const char* phase, int pid) {
    const char* pause = std::getenv("VELKA_BENCH_PAUSE");
    if (!pause || !*pause) return;
    std::printf("pause %s %d\n", phase, pid);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

// Creates `count` tasks one request at a time; gives the seconds it took.
double createTasks(EngineClient& engine, int count) {
    const auto started = Steady::now();
    for (int i = 0; i < count; ++i) engine.ask("tasks:create", velka::Json::array({newTask(i)}));
    return microsSince(started) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const fs::path base = argc > 2 ? fs::path(argv[2])
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
    const fs::path root = base / ("velka-board-scale-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");

    asio::io_context echoLoop(1);
    tcp::acceptor echoAcceptor(echoLoop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(echoLoop, echoServer(&echoAcceptor), asio::detached);
    std::thread echoThread([&echoLoop] { echoLoop.run(); });

    asio::io_context clientLoop;
    Client echo(clientLoop, echoAcceptor.local_endpoint().port());
    int failures = 0;
    double loadAvg[3] = {0, 0, 0};
    ::getloadavg(loadAvg, 3);
    std::printf("boards in %s; load average at the start %.2f %.2f %.2f\n", base.c_str(), loadAvg[0], loadAvg[1],
                loadAvg[2]);
    std::fflush(stdout);

    {
        Engine engine(root / "small", root / "home");
        EngineClient client(clientLoop, engine.port);
        createTasks(client, 1000);
        const EngineWork before = engineWork(engine.child.pid());
        measurePatches(client, echo, 1000, rounds, "board of 1,000 tasks");
        printEngineWork("  patching", before, engineWork(engine.child.pid()), rounds);
        failures += client.failures;
        client.close();
    }

    const fs::path large = root / "large";
    {
        Engine engine(large, root / "home");
        EngineClient client(clientLoop, engine.port);
        pauseAt("create", engine.child.pid());
        const EngineWork beforeCreating = engineWork(engine.child.pid());
        const double created = createTasks(client, 10'000);
        const EngineWork afterCreating = engineWork(engine.child.pid());
        pauseAt("created", engine.child.pid());
        auto started = Steady::now();
        for (int i = 0; i < 10'000; ++i) echo.roundTrip(request(i, "tasks:create", velka::Json::array({newTask(i)})));
        const double echoes = microsSince(started) / 1e6;
        std::printf("creating 10,000 tasks one request at a time: %.2f s | 10,000 echo round trips %.2f s | ratio %.2fx (aim: within 5x)\n",
                    created, echoes, created / echoes);
        printEngineWork("  creating", beforeCreating, afterCreating, 10'000);
        pauseAt("patch", engine.child.pid());
        const EngineWork beforePatching = engineWork(engine.child.pid());
        measurePatches(client, echo, 10'000, rounds, "board of 10,000 tasks");
        const EngineWork afterPatching = engineWork(engine.child.pid());
        pauseAt("patched", engine.child.pid());
        printEngineWork("  patching", beforePatching, afterPatching, rounds);
        failures += client.failures;
        client.close();
    }

    // Starting on the 10,000 tasks, next to reading every file of the folder with `cat`.
    std::vector<std::string> files;
    const std::uintmax_t onDisk = bytesUnder(large, &files);
    auto started = Steady::now();
    const auto catRun = velka::testing::runChild("/bin/cat", files, {{"PATH", "/usr/bin:/bin"}});
    const double catMs = microsSince(started) / 1000;
    if (catRun.exitCode != 0) std::printf("unexpected: cat failed\n");
    started = Steady::now();
    Engine engine(large, root / "home");
    const double startMs = microsSince(started) / 1000;
    std::printf("starting on 10,000 tasks (%zu files, %.1f MB): %.1f ms | cat of the same files %.1f ms | ratio %.2fx (aim: within 3x)\n",
                files.size(), static_cast<double>(onDisk) / 1e6, startMs, catMs, startMs / catMs);

    // The scheduler ticks every second and the run loop sweeps 1.5 s after the start: by then
    // the engine has read the whole board as they read it.
    EngineClient client(clientLoop, engine.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    client.ask("board:user-name", velka::Json::array());
    const long loadedKiB = residentKiB(engine.child.pid());
    const double limitMB = 2.0 * static_cast<double>(onDisk) / 1e6 + 20.0;
    std::printf("resident memory with 10,000 tasks loaded: %.1f MB | 2x the folder's bytes + 20 MB = %.1f MB | ratio %.2f (aim: at most 1)\n",
                static_cast<double>(loadedKiB) / 1024.0, limitMB, static_cast<double>(loadedKiB) / 1024.0 / limitMB);
    std::size_t answered = 0;
    for (int i = 0; i < 3; ++i) answered = client.ask("tasks:load", velka::Json::array()).size();
    // The engine writes its answers to a connection in order: this one comes once the last
    // large answer has left and what it took was handed back.
    client.ask("board:user-name", velka::Json::array());
    const long afterKiB = residentKiB(engine.child.pid());
    std::printf("after three tasks:load answers (%.1f MB each): %.1f MB | %.1f%% over the loaded figure (aim: within 10%%)\n",
                static_cast<double>(answered) / 1e6, static_cast<double>(afterKiB) / 1024.0,
                100.0 * (static_cast<double>(afterKiB) - static_cast<double>(loadedKiB)) / static_cast<double>(loadedKiB));
    failures += client.failures;
    client.close();

    ::getloadavg(loadAvg, 3);
    std::printf("load average at the end %.2f %.2f %.2f\n", loadAvg[0], loadAvg[1], loadAvg[2]);
    if (failures > 0) std::printf("%d requests failed\n", failures);

    echo.close();
    echoAcceptor.close();
    echoThread.join();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return failures > 0 ? 1 : 0;
}
