// One scheduler tick over a board of 10,000 tasks, against its one-second period, and one
// readiness merge: a machine's report taken in and every task of the board asked whether
// that machine can run its bot.
//
// usage: bench_scheduler_tick [ticks, default 200] [folder for the board]
//
// The board is built so that no task comes due: every tick walks the whole list, the worst
// case. The tick is measured twice: over the board held in memory (the rules alone, with the
// copy of the task list each tick takes) and through the board facade on a data folder (what
// the engine's tick costs, reading the board afresh). The board's folder goes under /dev/shm
// when there is one, so that building it does not wait on the disk.
#include "platform/engine_state.hpp"
#include "store/board_store.hpp"
#include "base/log.hpp"
#include "model/recurrence.hpp"
#include "running/board_door.hpp"
#include "protocol/hub.hpp"
#include "running/readiness.hpp"
#include "running/scheduler.hpp"
#include "store/board_api.hpp"
#include "store/data_root.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kTasks = 10'000;
constexpr double kPeriodMicros = 1'000'000;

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

// A board where nothing is due at 2026-03-10 09:00 local time: tasks in the first column,
// interval tasks in the start column, timed tasks whose time is hours away, tasks that ran a
// moment ago, and successors whose predecessors are not done yet.
std::vector<velka::Task> quietBoard(const std::string& ranAt) {
    std::vector<velka::Task> tasks;
    tasks.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        velka::Task task;
        task.id = "t" + std::to_string(101 + i);
        task.number = "TASK-" + std::to_string(101 + i);
        task.title = "Task number " + std::to_string(i);
        task.body = "Something to do, described in a sentence or two so the task has some weight.";
        task.categoryId = "work";
        task.botId = "devin";
        velka::Schedule schedule{.id = "s1", .every = 1, .unit = velka::RecurrenceUnit::hours};
        switch (i % 5) {
            case 0:
                task.columnId = "backlog";
                break;
            case 1:
                task.columnId = "todo";
                break;
            case 2:
                task.columnId = "done";
                schedule = velka::Schedule{.id = "s1", .every = 1, .unit = velka::RecurrenceUnit::days, .at = "17:30"};
                break;
            case 3:
                task.columnId = "progress";
                task.lastRunAt = ranAt;
                break;
            case 4:
                task.columnId = "review";
                task.dependency.afterTaskId = "t" + std::to_string(101 + i - 1);
                break;
        }
        task.recurrence = velka::Recurrence{.enabled = i % 5 != 4, .schedules = {schedule}};
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::vector<velka::Bot> someBots() {
    std::vector<velka::Bot> bots;
    for (const char* id : {"velka", "devin", "tina", "sage"}) {
        velka::Bot bot;
        bot.id = id;
        bot.name = id;
        bot.startColumnId = "todo";
        bot.cli = "claude-code";
        bots.push_back(bot);
    }
    return bots;
}

std::vector<velka::Column> someColumns() {
    std::vector<velka::Column> columns;
    for (const char* id : {"backlog", "todo", "progress", "review", "done"}) columns.push_back({.id = id, .name = id});
    return columns;
}

// The processor time this thread spent, in microseconds: on a machine busy with other work
// it tells what the tick itself costs, where the time on the clock also counts the waits.
double threadMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

Figures measureTicks(const velka::scheduler::SchedulerSources& sources, velka::Instant now, int ticks, int* decided,
                     Figures* processor = nullptr) {
    std::vector<double> micros;
    std::vector<double> cpuMicros;
    velka::Hub hub;
    velka::scheduler::Scheduler scheduler(hub, velka::systemClock());
    for (int i = 0; i < ticks; ++i) {
        const auto started = SteadyClock::now();
        const double startedOnThread = threadMicros();
        const auto decisions = scheduler.tick(sources, sources.where(), now);
        cpuMicros.push_back(threadMicros() - startedOnThread);
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count());
        *decided += static_cast<int>(decisions.size());
    }
    if (processor) *processor = figuresOf(cpuMicros);
    return figuresOf(micros);
}

void printTick(const char* label, const Figures& f) {
    std::printf("%-26s p50 %9.1f us   p90 %9.1f us   p99 %9.1f us   p50/period %.3f%%\n", label, f.p50, f.p90, f.p99,
                100.0 * f.p50 / kPeriodMicros);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::filesystem::path base = argc > 2 ? std::filesystem::path(argv[2])
                                          : (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                       : std::filesystem::temp_directory_path());
    velka::setLogSink([](std::string_view) {});
    velka::setWarnSink([](std::string_view) {});

    const velka::Instant now = velka::parseIso("2026-03-10T09:00:00Z").value();
    const std::string ranAt = velka::toIso(now - std::chrono::minutes(5));
    const auto tasks = quietBoard(ranAt);
    const auto bots = someBots();
    const auto columns = someColumns();

    // The rules over the board held in memory.
    velka::scheduler::SchedulerSources inMemory;
    inMemory.tasks = [&tasks] { return tasks; };
    inMemory.bots = [&bots] { return bots; };
    inMemory.columns = [&columns](std::optional<std::string>) { return columns; };
    int decided = 0;
    const auto memory = measureTicks(inMemory, now, ticks, &decided);

    // Copying 10,000 tasks, timed on its own, tells the copy each tick takes from the rules.
    std::vector<double> rulesMicros;
    for (int i = 0; i < ticks; ++i) {
        const auto started = SteadyClock::now();
        auto copy = tasks;
        rulesMicros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count());
    }
    const auto copyFigures = figuresOf(rulesMicros);

    // Through the board facade on a data folder.
    const auto folder = base / ("velka-bench-scheduler-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    velka::Store store(folder.string());
    velka::board_api::invalidate(store);
    velka::Hub boardHub;
    const std::string chosenBoard;
    velka::BoardDoor door(store, boardHub, velka::systemClock(), chosenBoard);
    for (const auto& task : tasks) door.create(task);
    velka::scheduler::SchedulerSources facade;
    // What the engine hands its scheduler: the tasks that recur or wait, and those they wait on.
    facade.tasks = [&door] { return door.scheduledTaskList(); };
    facade.bots = [&door] { return door.bots(); };
    facade.columns = [&door](std::optional<std::string> categoryId) { return door.columns(categoryId.value_or("work")); };
    const int facadeTicks = std::max(1, ticks / 10);
    Figures onDiskCpu;
    const auto onDisk = measureTicks(facade, now, facadeTicks, &decided, &onDiskCpu);

    // One readiness merge: a report taken in from the wire, then every task's bot asked.
    const velka::Json report = velka::Json::parse(
        R"({"clis":{"claude-code":{"installed":true,"signedIn":false},"codex":{"installed":false}},)"
        R"("python":true,"chrome":true,"screen":true,"version":"","at":"2026-03-10T09:00:00.000Z","git":true,)"
        R"("ollama":{"available":false,"models":[]}})");
    std::vector<double> mergeMicros;
    std::size_t refusals = 0;
    velka::readiness::MachineReadiness machines;
    for (int i = 0; i < ticks; ++i) {
        const auto started = SteadyClock::now();
        machines.recordReportJson("worker-1", report);
        for (const auto& task : tasks) {
            const auto& bot = bots[static_cast<std::size_t>(task.number.size() % bots.size())];
            refusals += !machines.cannotRun("worker-1", bot.cli, bot.runner).empty();
        }
        mergeMicros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count());
    }
    const auto merge = figuresOf(mergeMicros);

    std::printf("scheduler tick over %d tasks, nothing due (the whole list walked), %d ticks\n", kTasks, ticks);
    printTick("board in memory", memory);
    printTick("  of which copying tasks", copyFigures);
    std::printf("board through the facade, %d ticks, in %s\n", facadeTicks, base.c_str());
    printTick("board read afresh", onDisk);
    printTick("  in processor time", onDiskCpu);
    std::printf("ratio to the period (p50, in memory): %.4f   (aim: under 0.01)\n", memory.p50 / kPeriodMicros);
    std::printf("ratio to the period (p50, through the facade): %.4f\n", onDisk.p50 / kPeriodMicros);
    std::printf("readiness merge: one report recorded and %d tasks asked, %d times\n", kTasks, ticks);
    std::printf("%-26s p50 %9.1f us   p90 %9.1f us   p99 %9.1f us   p50/period %.3f%%\n", "merge", merge.p50, merge.p90,
                merge.p99, 100.0 * merge.p50 / kPeriodMicros);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (decided != 0) std::printf("unexpected: %d decisions were taken\n", decided);
    if (refusals == 0) std::printf("unexpected: no task was refused\n");

    velka::board_api::invalidate(store);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
