// One sweep of the run loop over a board of 10,000 tasks and 20 bots, against the 300 ms
// that separate a change from its sweep (the aim: under 1% of it, 3 ms).
//
// usage: bench_run_loop_sweep [sweeps, default 50] [folder for the board]
//
// The board lives in a fresh folder under the given folder (/dev/shm when there is one,
// else the system's temporary folder). Most tasks stand where no bot starts ("done"); one
// in ten stands in a bot's start column. The first sweep starts one run per machine and queues
// the rest behind them, telling the person once each; the sweeps measured after it find the
// board settled (every candidate running or queued), which is what each change of the board
// costs from then on. Besides the sweep it prints its two parts: reading the board (its bots
// and the tasks of the columns they start work in) and the choosing that follows.
#include "platform/engine_state.hpp"
#include "store/board_store.hpp"
#include "base/log.hpp"
#include "running/board_door.hpp"
#include "running/run_loop.hpp"
#include "requests/handlers.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "store/api_forms.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/data_root.hpp"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kTasks = 10'000;
constexpr int kBots = 20;
constexpr double kPeriodMs = 300.0;

struct Figures {
    double p50 = 0;
    double p90 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    return {at(0.5), at(0.9), ms.back()};
}

// The processor time this thread spent, in milliseconds: on a machine busy with other work
// it tells what the work itself costs, where the time on the clock also counts the waits.
double threadMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename F>
double millisOf(F&& work, double* processorMs = nullptr) {
    const auto started = Steady::now();
    const double startedOnThread = threadMillis();
    work();
    if (processorMs) *processorMs = threadMillis() - startedOnThread;
    return std::chrono::duration<double, std::milli>(Steady::now() - started).count();
}

void makeBoard(velka::Store& store) {
    std::vector<velka::StoredBot> bots;
    const char* starts[] = {"todo", "review", "backlog"};
    for (int i = 0; i < kBots; ++i) {
        velka::StoredBot bot;
        bot.id = i == 0 ? "velka" : "bot" + std::to_string(i);
        bot.name = i == 0 ? "Velka" : "Bot " + std::to_string(i);
        bot.role = "Developer";
        bot.categoryId = i == 0 ? "all" : (i % 2 ? "work" : "personal");
        bot.startColumnId = starts[i % 3];
        bot.doneColumnId = "done";
        // Five machines share the bots, so several runs go at once.
        bot.machineId = i % 4 == 0 ? "" : "machine" + std::to_string(i % 4);
        bots.push_back(bot);
    }
    velka::board_api::saveBots(store, bots);

    std::vector<velka::SentTask> tasks;
    tasks.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        velka::SentTask sent;
        velka::TaskRecord& task = sent.task;
        task.id = "t" + std::to_string(101 + i);
        task.number = "TASK-" + std::to_string(101 + i);
        task.title = "Task number " + std::to_string(i);
        task.body = "Something to do, described in a sentence or two so the task has some weight.";
        task.categoryId = i % 2 ? "work" : "personal";
        task.columnId = i % 10 == 0 ? starts[i % 3] : "done";
        tasks.push_back(sent);
    }
    velka::board_api::saveTasks(store, tasks);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const int sweeps = argc > 1 ? std::atoi(argv[1]) : 50;
    std::filesystem::path base = argc > 2 ? std::filesystem::path(argv[2])
                                 : std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                       : std::filesystem::temp_directory_path();
    const auto folder = base / ("velka-sweep-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    velka::Store store(folder.string());
    velka::setLogSink([](std::string_view) {});
    velka::setWarnSink([](std::string_view) {});
    velka::board_api::invalidate(store);
    makeBoard(store);
    // The parts a holding start makes for the board.
    velka::handlers::Requests requests;
    velka::BoardDoor door(store, requests.hub, velka::systemClock(), requests.chosenBoard);
    velka::runners::Runners runners;
    velka::plugin_client::PluginSessions plugins;

    namespace runner = velka::run_loop;
    // Runs never finish here: the work waits on an event loop that is not run.
    asio::io_context io(1);
    runner::RunLoop runs(door, requests, velka::runners::RunnerParts{.store = store, .runners = runners, .plugins = plugins});
    runs.startRunner(io.get_executor());

    const double first = millisOf([&runs] { runs.sweep(); });
    std::vector<double> sweepMs, readMs, sweepCpuMs;
    for (int i = 0; i < sweeps; ++i) {
        double cpu = 0;
        sweepMs.push_back(millisOf([&runs] { runs.sweep(); }, &cpu));
        sweepCpuMs.push_back(cpu);
        readMs.push_back(millisOf([&door] {
            // What a sweep reads: the bots, and the tasks of the columns they start work in.
            const auto bots = door.bots();
            std::unordered_set<std::string_view> startColumns;
            for (const auto& bot : bots) startColumns.insert(bot.startColumnId);
            const auto tasks = door.taskListIn([&startColumns](std::string_view columnId) {
                return startColumns.count(columnId) ||
                       velka::stateForColumn(columnId) == velka::TaskState::working;
            });
            (void)tasks;
        }));
    }
    const auto sweep = figuresOf(sweepMs);
    const auto sweepCpu = figuresOf(sweepCpuMs);
    const auto read = figuresOf(readMs);
    const auto& loop = runs;
    std::printf("board: %d tasks, %d bots; after the first sweep %zu running, %zu queued\n", kTasks, kBots,
                loop.runs.running.size(), loop.waiting.size());
    std::printf("first sweep (starts and queues, one notice each): %.2f ms\n", first);
    std::printf("settled sweep: p50 %.2f ms, p90 %.2f ms, max %.2f ms over %d sweeps\n", sweep.p50, sweep.p90,
                sweep.max, sweeps);
    std::printf("  of which reading the bots and the tasks: p50 %.2f ms\n", read.p50);
    std::printf("  choosing (the rest): p50 %.2f ms\n", std::max(0.0, sweep.p50 - read.p50));
    std::printf("ratio to the 300 ms period: %.2f%% (aim: under 1%%)\n", 100.0 * sweep.p50 / kPeriodMs);
    std::printf("settled sweep in processor time: p50 %.2f ms, p90 %.2f ms; ratio %.2f%%\n", sweepCpu.p50, sweepCpu.p90,
                100.0 * sweepCpu.p50 / kPeriodMs);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    runs.stopRunner();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
