// An engine holding a board in the test's own process decides, once a second, which task
// has come due, and says so on its hub.
#include "start/daemon.hpp"

#include "base/log.hpp"
#include "loop_runner.hpp"
#include "model/recurrence.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "running/board_door.hpp"
#include "running/scheduler.hpp"
#include "start/hold_board.hpp"
#include "store/board_api.hpp"
#include "store/credentials.hpp"
#include "temp_folder.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace velka {
namespace scheduled_board_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ScheduledBoard : public ::testing::Test {
protected:
    void SetUp() override {
        setLogSink([](std::string_view) {});
        setWarnSink([this](std::string_view line) { warnings.emplace_back(line); });
        unsubscribe = started->requests->hub.subscribe({"board:due", "board:queue"}, [this](const Event& event) {
            events.push_back(event.topic + " " + event.payload.dump());
        });
    }
    void TearDown() override {
        testing::runOnLoop(io, stopDaemon(started));
        unsubscribe();
        if (started->store) board_api::invalidate(*started->store);
        if (started->vault) started->vault->clearSession();
        started->requests->table.reset();
        setLogSink(nullptr);
        setWarnSink(nullptr);
    }

    void start() {
        std::vector<int> codes;
        testing::runOnLoop(io, daemonMain({"--data", folder / "office", "--port", "0"}, started,
                                          [&codes](int code) { codes.push_back(code); }));
        ASSERT_TRUE(codes.empty());
        ASSERT_TRUE(started->held && started->held->scheduler.running());
    }

    // Turns the loop until an event came or the time is up.
    void waitForEvent(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (events.empty() && std::chrono::steady_clock::now() < until) io.run_one_for(50ms);
    }

    Task task(std::string id, std::string column, Recurrence recurrence, std::optional<std::string> lastRunAt) {
        Task made;
        made.id = std::move(id);
        made.number = "TASK-" + made.id.substr(1);
        made.title = "Water the plants";
        made.categoryId = "work";
        made.columnId = std::move(column);
        made.recurrence = std::move(recurrence);
        made.lastRunAt = std::move(lastRunAt);
        return made;
    }

    // The engine the test runs in, seeing only its machine id; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{{"VELKA_MACHINE_ID", "desk"}}; }}};
    asio::io_context io;
    // What the start puts up, as the engine that owns a start keeps it.
    std::shared_ptr<DaemonStarted> started = std::make_shared<DaemonStarted>();
    testing::TempFolder folder;
    std::vector<std::string> events;
    std::vector<std::string> warnings;
    Unsubscribe unsubscribe;
};

TEST_F(ScheduledBoard, ATaskWhoseIntervalRunsOutIsPublishedAsDue) {
    start();
    // Ran four seconds ago, every five seconds: due a second or so from now, not yet.
    const Recurrence everyFive{.enabled = true,
                               .schedules = {Schedule{.id = "s1", .every = 5, .unit = RecurrenceUnit::seconds}}};
    started->door->create(task("t101", "progress", everyFive, toIso(systemClock().now() - 4s)));
    waitForEvent(500ms);
    EXPECT_TRUE(events.empty()) << events.front();
    waitForEvent(4s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), R"(board:due {"taskId":"t101","reason":"recurring"})");
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    // Stopping the engine stops the decisions.
    testing::runOnLoop(io, stopDaemon(started));
    EXPECT_FALSE(started->held && started->held->scheduler.running());
    events.clear();
    waitForEvent(1500ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(ScheduledBoard, ATimedTaskAMinuteAwayIsBroughtBackWithTheChiefsWord) {
    // The next whole minute of local time; a minute past midnight belongs to another day.
    const Instant now = systemClock().now();
    const LocalTime local = toLocal(now + 60s);
    if (local.hour == 0 && local.minute == 0) GTEST_SKIP() << "the next minute is tomorrow's";
    char time[6];
    std::snprintf(time, sizeof time, "%02d:%02d", local.hour, local.minute);
    const Recurrence daily{.enabled = true,
                           .schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = time}}};
    start();
    started->door->create(task("t101", "done", daily, std::nullopt));
    waitForEvent(3s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), R"(board:queue {"taskId":"t101"})");
    io.restart();
    io.poll();
    EXPECT_EQ(started->door->task("t101")->columnId, "todo");
    const std::string notice = "TASK-101 is due shortly, so I have put it back in Start for whoever takes it up.";
    const auto said = started->door->history("work", 20);
    const auto found = std::find_if(said.begin(), said.end(), [&](const StoredMessage& m) { return m.text == notice; });
    ASSERT_NE(found, said.end());
    EXPECT_EQ(found->author, "Velka");
    EXPECT_EQ(found->authorType, MessageAuthorType::bot);
    EXPECT_EQ(found->botId, "velka");
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [&](const StoredMessage& m) { return m.text == notice; }), 1);
}

}  // namespace scheduled_board_test
}  // namespace velka
