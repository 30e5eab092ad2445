#pragma once
// A board in a fresh data folder with two bots, the run loop on a real event loop of its own,
// and a stand-in for the runner of bots' work that records what it was asked and answers
// what the test queued.

#include "base/clock.hpp"
#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "running/board_door.hpp"
#include "running/run_loop.hpp"
#include "store/board_api.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

namespace runner = run_loop;

struct FakeRunner {
    struct Call {
        std::string taskId;
        std::string instruction;
        std::string botId;
        // Whether ".run.json" named the task when the work began.
        bool recorded = false;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Call> calls;
    // Answered in order; a finished piece of work with one tool call when none is left.
    std::deque<TaskResult> results;
    std::chrono::milliseconds takes{100};
    // The data folder whose ".run.json" it reads.
    std::string dataFolder;
};

inline FakeRunner*& currentFake() {
    static FakeRunner* fake = nullptr;
    return fake;
}

inline TaskOutcome finishedWork(std::string summary = "Watered them all") {
    TaskOutcome outcome;
    outcome.summary = std::move(summary);
    outcome.used = std::vector<ToolUse>{ToolUse{.name = "hose", .input = "the ferns", .output = true}};
    return outcome;
}

inline boost::asio::awaitable<TaskResult> fakeRun(std::string taskId, std::string instruction, std::string botId) {
    FakeRunner& fake = *currentFake();
    const std::string record = readFile(runner::_recordPath(fake.dataFolder));
    fake.calls.push_back({taskId, instruction, botId, record.find("\"" + taskId + "\"") != std::string::npos,
                          std::chrono::steady_clock::now()});
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, fake.takes);
    co_await pause.async_wait(boost::asio::use_awaitable);
    if (fake.results.empty()) co_return TaskResult::succeeded(finishedWork());
    TaskResult result = fake.results.front();
    fake.results.pop_front();
    co_return result;
}

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine();
        board_api::saveBots(parts().store, {
            StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff", .categoryId = "all",
                      .startColumnId = "todo", .doneColumnId = "done"},
            StoredBot{.id = "ann", .name = "Ann", .role = "Developer", .categoryId = "work", .runner = "cli",
                      .cli = "claude-code", .startColumnId = "todo", .doneColumnId = "done"},
        });
    }
    void TearDown() override {
        runs();
        loop().stopRunner();
        currentFake() = nullptr;
        _runLoop.reset();
        _parts.reset();
        _engine.reset();
    }

    // How each engine the test starts sees its machine.
    virtual MachineView machine() {
        return MachineView{.environment = [] { return platform::Environment{{"VELKA_MACHINE_ID", "here"}}; },
                           .clock = fixedClock ? &*fixedClock : nullptr};
    }

    // The clock each engine started here reads (the one in its machine view).
    virtual const Clock& engineClock() { return fixedClock ? static_cast<const Clock&>(*fixedClock) : systemClock(); }

    // What the engine holds in memory, given again after each start.
    virtual void setUpEngine() {
        // Each engine has its own store of the same folder, as each start makes one.
        _parts.emplace(folder.dir.str(), engineClock());
        folder.reload();
        fake.dataFolder = folder.dir.str();
        currentFake() = &fake;
        // Each engine has its own run loop, as each holding start makes one.
        _runLoop = std::make_shared<runner::RunLoop>(door(), *parts().requests, parts().runnerParts(),
                                                     runner::Seams{.runHere = fakeRun});
        runs = parts().hub().subscribe({"board:runs"}, [this](const Event& e) { announced.push_back(e.payload); });
    }

    Task addTask(std::string number, std::string column, std::string title = "Water the plants") {
        Task task;
        task.id = "t" + number;
        task.number = "TASK-" + number;
        task.title = std::move(title);
        task.body = "All of them.";
        task.categoryId = "work";
        task.columnId = std::move(column);
        task.recurrence = Recurrence{};
        door().create(task);
        return task;
    }

    void start() { loop().startRunner(io().get_executor()); }

    runner::RunLoop& loop() { return *_runLoop; }
    // What the engine started last is made of.
    BoardParts& parts() { return *_parts; }
    BoardDoor& door() { return parts().door; }

    boost::asio::io_context& io() { return *_loop; }

    // The process dies: its event loop goes with every run and timer on it, and what it
    // held in memory; the next one reads the board from disk.
    void crash() {
        runs();
        _runLoop.reset();
        _parts.reset();
        _engine.reset();
        _loop = std::make_unique<boost::asio::io_context>(1);
        startEngine();
    }

    void startEngine() {
        _engine.emplace(machine());
        setUpEngine();
    }

    // Starts the engine again on a clock fixed at `at`, which the test moves by hand, as a
    // process started at that time would; the board comes back from disk.
    ManualClock& restartAt(Instant at) {
        fixedClock.emplace(at);
        crash();
        return *fixedClock;
    }

    // Runs the event loop for that long.
    void runFor(std::chrono::milliseconds span) {
        io().restart();
        io().run_for(span);
    }

    // Runs the event loop until `done` holds, at most `limit` (many times what a busy machine
    // takes).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            runFor(std::chrono::milliseconds(10));
        }
        return true;
    }

    Task taskNow(const std::string& id) { return door().task(id).value(); }

    std::vector<std::string> commentsOf(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& comment : taskNow(id).comments) out.push_back(comment.author + ": " + comment.text);
        return out;
    }

    std::vector<std::string> chat(const std::string& board = "work") {
        std::vector<std::string> out;
        for (const auto& message : door().history(board, 100))
            out.push_back(message.author + ": " + message.text + (message.action ? " [" + *message.action + "]" : ""));
        return out;
    }

    bool recordExists() { return std::filesystem::exists(runner::_recordPath(folder.dir.str())); }

    // The clock each engine started from here on reads; the system's when none.
    std::optional<ManualClock> fixedClock;
    std::optional<FreshEngine> _engine;
    std::optional<BoardParts> _parts;
    std::shared_ptr<runner::RunLoop> _runLoop;
    std::unique_ptr<boost::asio::io_context> _loop = std::make_unique<boost::asio::io_context>(1);
    BoardFolder folder;
    FakeRunner fake;
    std::vector<Json> announced;
    Unsubscribe runs;
};

}  // namespace velka::testing
