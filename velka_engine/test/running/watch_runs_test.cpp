// Page watches on the board: started by the sweep for a watched task, stopped when the task
// leaves progress, ended with the watcher's error, moved to another machine, sent to a worker
// and answered only by that worker's requests, restarted when a worker stops listing them,
// and picked up again without a word after the engine's restart.
#include "running/run_loop_fixture.hpp"
#include "loop_runner.hpp"
#include "base/iso_time.hpp"
#include "platform/engine_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace velka {
namespace watch_runs_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace runner = run_loop;

// A watcher on this machine that watches until it is stopped or the test ends it.
struct Watcher {
    // The timer is set to the end of time, so a wait on it returns when `finish` cancels it and
    // not because time has passed.
    explicit Watcher(asio::any_io_executor executor) : wake(executor) { wake.expires_at(asio::steady_timer::time_point::max()); }
    asio::steady_timer wake;
    // Empty while the watch goes on. `handle.done` keeps waiting until this is filled, so setting
    // it is what ends the watch.
    std::optional<WatchEnd> end;
    WatchWork work;
    WatchLink link;
    // Tells an end asked for through `handle.stop` from one the test caused by calling `finish`
    // itself.
    bool stopAsked = false;
    void finish(WatchEnd with) {
        // The first end wins: a stop that arrives after the test has ended the watch with an error
        // does not replace that error with "stopped".
        if (end) return;
        end = std::move(with);
        // Cancelling comes after `end` is set, because the waiting coroutine reads `end` again
        // when it wakes and would go back to waiting if it were still empty.
        wake.cancel();
    }
};

// Replaces the loop's way of starting a watch on this machine with one that makes a `Watcher` and
// keeps it in `watchers`. A test can then play the browser's side through `link` and `finish`, and
// count local starts by the vector's size. Watches on a worker do not pass through here; tests
// play that worker with `ask` and by listening on the hub.
class WatchRuns : public testing::RunLoopTest {
protected:
    void setUpEngine() override {
        RunLoopTest::setUpEngine();
        // The table is reset before the loop registers its handlers, so those handlers are still
        // there when `ask` dispatches to them.
        parts().table().reset();
        loop().registerHandlers();
        loop().seams().startWatch = [this](WatchWork work, WatchLink link) -> asio::awaitable<WatchHandle> {
            // The timer is built on the executor this coroutine runs on, so its waits complete on
            // the same loop as the engine's own work.
            auto watcher = std::make_shared<Watcher>(co_await asio::this_coro::executor);
            watcher->work = work;
            watcher->link = link;
            watchers.push_back(watcher);
            WatchHandle handle;
            // Both functions of the handle share ownership of the watcher, so it outlives its
            // entry in `watchers`. Stopping completes at once; the run itself ends when `done`
            // returns.
            handle.stop = [watcher]() -> asio::awaitable<void> {
                watcher->stopAsked = true;
                watcher->finish(WatchEnd{.summary = "stopped"});
                co_return;
            };
            // With `as_tuple` the cancelled wait comes back as an error code instead of an
            // exception, and the loop then looks at `end`. If the watch had already ended before
            // anyone waited, the loop body is skipped, so an early `finish` is not lost.
            handle.done = [watcher]() -> asio::awaitable<WatchEnd> {
                while (!watcher->end) co_await watcher->wake.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return *watcher->end;
            };
            co_return handle;
        };
    }
    void TearDown() override {
        // The function stored in the seam captures this fixture, so it is taken out before the
        // fixture goes.
        loop().seams().startWatch = nullptr;
        // Puts back the limit that the worker test shortens to 200 ms.
        loop().watches.watchStopLimit() = 30s;
        parts().table().reset();
        RunLoopTest::TearDown();
    }

    // The number makes both names of the task: "101" gives the id `t101` and the number
    // `TASK-101`. Setting `watch` is what makes it a watched task, and leaving out `machine`
    // leaves it tied to no machine. The recurrence is present but has default values, so a test
    // that needs a schedule fills it in afterwards.
    Task addWatch(std::string number, std::string column, std::optional<std::string> machine = std::nullopt) {
        Task task;
        task.id = "t" + number;
        task.number = "TASK-" + number;
        task.title = "Watch the inbox";
        task.body = "Tell me of new mail.";
        task.categoryId = "work";
        task.columnId = std::move(column);
        task.botId = "ann";
        task.watch = "inbox";
        task.machineId = std::move(machine);
        task.recurrence = Recurrence{};
        door().create(task);
        return task;
    }
    void move(const std::string& taskId, const std::string& column) {
        door().patch(taskId, Json{{"columnId", column}});
    }
    // Reads the engine's own map of running watches. An entry stays there while its stop is under
    // way, so tests wait for this to turn false before checking how the watch ended.
    bool watched(const std::string& taskId) { return loop().watches.watching.count(taskId) > 0; }
    // Sends a request as the given machine would. No machine means a session that belongs to no
    // worker, which the worker test uses as one of its wrong senders.
    Json ask(std::string op, Json args, std::optional<std::string> machine) {
        Session session{.machineId = std::move(machine)};
        return testing::runOnLoop(io(), parts().table().dispatch(std::move(op), std::move(args), std::move(session)));
    }
    Bot ann() {
        for (auto& bot : door().bots())
            if (bot.id == "ann") return bot;
        throw std::runtime_error("no Ann");
    }
    // Compares whole lines, so the wanted text must include the speaker, as in "Ann: Two new
    // messages."
    bool said(const std::vector<std::string>& lines, const std::string& wanted) {
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    }

    std::vector<std::shared_ptr<Watcher>> watchers;
};

TEST_F(WatchRuns, AWatchedTaskStartsHereReportsAndStopsWhenDraggedOutWithoutBeingMovedAgain) {
    addWatch("101", "todo");
    start();
    // The sweep starts the watch in its own time, so the test runs the loop until the watcher
    // appears; checking right after `start()` would be too early.
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    EXPECT_EQ(taskNow("t101").columnId, "progress");
    EXPECT_EQ(watchers[0]->work.watch, "inbox");
    // `rfind` with position 0 is a test for a prefix: the run id must begin with "w".
    EXPECT_EQ(watchers[0]->work.runId.rfind("w", 0), 0u);
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Picked this up and started watching."));
    EXPECT_TRUE(said(chat(), "Ann: Picking up TASK-101: Watch the inbox"));
    Json status = loop().status();
    ASSERT_EQ(status.at("watching").size(), 1u);
    // The state stays "starting" until the watcher reports a status of its own, which the next
    // step does through `link.onStatus`.
    EXPECT_EQ(status.at("watching")[0].at("state"), "starting");

    watchers[0]->link.onStatus(WatchStatus{.state = WatchState::watching, .detail = "all quiet"});
    status = loop().status();
    EXPECT_EQ(status.at("watching")[0].at("state"), "watching");
    EXPECT_EQ(status.at("watching")[0].at("line").get<std::string>().rfind("watching", 0), 0u);
    auto comment = watchers[0]->link.comment;
    // `comment` returns an awaitable, so nothing is written until the loop runs it.
    testing::runOnLoop(io(), comment("Two new messages."));
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Two new messages."));

    move("t101", "backlog");
    ASSERT_TRUE(runUntil([&] { return !watched("t101"); }));
    EXPECT_TRUE(watchers[0]->stopAsked);
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Stopped watching — You asked me to."));
    // The task stays where the user dropped it. A watch that fails, or is stopped with
    // `loop().stop`, goes to the first column instead.
    EXPECT_EQ(taskNow("t101").columnId, "backlog");
    EXPECT_EQ(taskNow("t101").error, "");
    EXPECT_EQ(loop().status().at("watching"), Json::array());
    // Leaves time for more sweeps; a count still at one shows that none of them started the watch
    // again.
    runFor(700ms);
    EXPECT_EQ(watchers.size(), 1u);
}

TEST_F(WatchRuns, AWatchThatFailsOnItsOwnPutsItsErrorOnTheTaskAndGoesBackToTheFirstColumn) {
    addWatch("101", "todo");
    start();
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    // The watch ends without a stop having been asked for, which is what makes the engine treat it
    // as a failure and record the error.
    watchers[0]->finish(WatchEnd{.summary = "", .error = "the page would not load"});
    ASSERT_TRUE(runUntil([&] { return !watched("t101"); }));
    const Task task = taskNow("t101");
    EXPECT_EQ(task.error, "the page would not load");
    EXPECT_EQ(task.columnId, door().columns("work").front().id);
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Watching stopped: the page would not load"));
    EXPECT_TRUE(said(chat(), "Ann: TASK-101 stopped watching: the page would not load"));
    // A task with an error is left alone by the next sweeps.
    runFor(600ms);
    EXPECT_EQ(watchers.size(), 1u);
}

TEST_F(WatchRuns, WithoutABrowserHereTheWatchEndsAtOnceWithItsSentence) {
    loop().seams().startWatch = nullptr;
    addWatch("101", "todo");
    start();
    // No `Watcher` is ever made in this test, so it waits for the error on the task instead of for
    // an entry in `watchers`.
    ASSERT_TRUE(runUntil([&] { return !taskNow("t101").error.empty(); }));
    EXPECT_EQ(taskNow("t101").error, "this machine has no browser to watch with");
    EXPECT_FALSE(watched("t101"));
}

TEST_F(WatchRuns, AWatchOnAWorkerIsAnsweredOnlyByThatWorkerAndEndsThirtySecondsAfterAnUnansweredStop) {
    addWatch("101", "progress", "w1");
    std::vector<Json> work;
    std::vector<Json> stops;
    auto listen = parts().hub().subscribe({"board:work", "board:work-stop"}, [&](const Event& event) {
        (event.topic == "board:work" ? work : stops).push_back(event.payload);
    });
    start();
    // Started directly, without waiting for a sweep. The work must be published before this call
    // returns, since `work` is checked with no run of the loop in between.
    loop().watches.startWatchRun(taskNow("t101"), ann());
    // Calling the returned function ends the subscription. Were it still on, the stop further down
    // would be recorded by both listeners and `stops` would hold two entries.
    listen();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0].at("watch"), "inbox");
    EXPECT_EQ(work[0].at("machineId"), "w1");
    EXPECT_EQ(work[0].at("instruction"), "");
    const std::string runId = work[0].at("runId").get<std::string>();
    // Resuming a task already in progress says nothing.
    EXPECT_FALSE(said(commentsOf("t101"), "Ann: Picked this up and started watching."));

    // Longer than both limits checked below: a comment is cut to 20,000 characters and a chat post
    // to 2,000.
    const std::string longText(25'000, 'x');
    struct Case {
        const char* op;
        Json second;
    };
    // Four operations, each tried with three wrong pairs: another worker with the right run, no
    // machine with the right run, and the right worker with an unknown run. A request must match
    // both the run and its machine to be answered with true.
    for (const Case& c : {Case{"watch:report", Json{{"state", "watching"}}}, Case{"watch:comment", Json("no")},
                          Case{"watch:post", Json("no")}, Case{"watch:record", Json("no")}}) {
        EXPECT_EQ(ask(c.op, Json::array({runId, c.second}), "w2"), false) << c.op;
        EXPECT_EQ(ask(c.op, Json::array({runId, c.second}), std::nullopt), false) << c.op;
        EXPECT_EQ(ask(c.op, Json::array({"w-nothing", c.second}), "w1"), false) << c.op;
    }
    // The refused reports said "watching", so a state still at "starting" shows that they were
    // turned away before changing anything.
    EXPECT_EQ(loop().status().at("watching")[0].at("state"), "starting");
    EXPECT_TRUE(commentsOf("t101").empty() || !said(commentsOf("t101"), "Ann: no"));

    EXPECT_EQ(ask("watch:report", Json::array({runId, Json{{"state", "needs-person"}, {"detail", "sign in"}}}), "w1"), true);
    // The status line shows the state in words, with its dash turned into a space, followed by the
    // detail.
    EXPECT_EQ(loop().status().at("watching")[0].at("line"), "needs person — sign in");
    EXPECT_EQ(ask("watch:comment", Json::array({runId, longText}), "w1"), true);
    EXPECT_EQ(taskNow("t101").comments.back().text.size(), 20'000u);
    EXPECT_EQ(ask("watch:post", Json::array({runId, longText}), "w1"), true);
    EXPECT_EQ(door().history("work", 1).back().text.size(), 2'000u);
    // A value that is not a string is accepted and written as its JSON text, so the number 42
    // becomes "42".
    EXPECT_EQ(ask("watch:comment", Json::array({runId, 42}), "w1"), true);
    EXPECT_EQ(taskNow("t101").comments.back().text, "42");

    // Shortened from 30 seconds before the stop is asked for, so the test can wait for the limit
    // to run out.
    loop().watches.watchStopLimit() = 200ms;
    auto listenStops = parts().hub().subscribe({"board:work-stop"}, [&](const Event& event) { stops.push_back(event.payload); });
    loop().watches.stopWatch("t101", "You");
    // A second stop while the first is pending changes nothing: one event goes out, and the
    // closing comment still names "You".
    loop().watches.stopWatch("t101", "Someone else");
    listenStops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (Json{{"runId", runId}, {"machineId", "w1"}, {"taskId", "t101"}}));
    EXPECT_EQ(loop().status().at("watching")[0].at("state"), "stopping");
    // No worker answers here, so the limit alone removes the entry. Giving up this way counts as a
    // normal stop and leaves the task without an error.
    ASSERT_TRUE(runUntil([&] { return !watched("t101"); }));
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Stopped watching — You asked me to."));
    EXPECT_EQ(taskNow("t101").error, "");
    // Its late answer finds nothing.
    EXPECT_EQ(ask("work:done", Json::array({runId, Json{{"ok", true}, {"outcome", {{"kind", "work"}}}}}), "w1"), false);
}

TEST_F(WatchRuns, AWorkerThatStopsListingAWatchHasItStartedAgainButNotInItsFirstFifteenSeconds) {
    addWatch("101", "progress", "w1");
    start();
    loop().watches.startWatchRun(taskNow("t101"), ann());
    const std::string runId = loop().watches.watching.at("t101").runId;
    // The second argument lists the runs the worker says it has. It is empty here, but the watch
    // is younger than fifteen seconds, so the worker may not have taken it up yet and the run is
    // kept.
    EXPECT_EQ(ask("machine:report", Json::array({Json::object(), Json::array()}), "w1"), true);
    EXPECT_TRUE(watched("t101"));
    EXPECT_EQ(loop().watches.watching.at("t101").runId, runId);

    // Makes the watch 16,000 ms older, just past the fifteen seconds, without waiting.
    loop().watches.watching.at("t101").since -= 16'000;
    // Past that time a listed run is still kept; it takes both the age and the absence from the
    // list to restart it.
    EXPECT_EQ(ask("machine:report", Json::array({Json::object(), Json::array({runId})}), "w1"), true);
    EXPECT_EQ(loop().watches.watching.at("t101").runId, runId);
    EXPECT_EQ(ask("machine:report", Json::array({Json::object(), Json::array()}), "w1"), true);
    // Two outcomes pass: the watch is gone for the moment, or it is back under a new run id. What
    // must not remain is the old run.
    EXPECT_FALSE(watched("t101") && loop().watches.watching.at("t101").runId == runId);
    EXPECT_TRUE(std::any_of(folder.logged.begin(), folder.logged.end(), [](const std::string& line) {
        return line == "[runner] t101 is not watching on w1 — starting it again";
    }));
    // Restarted quietly: no error, no "Watching stopped".
    EXPECT_EQ(taskNow("t101").error, "");
    for (const auto& line : commentsOf("t101")) EXPECT_EQ(line.find("Watching stopped"), std::string::npos) << line;
}

TEST_F(WatchRuns, AWatchWhoseMachineChangesIsStoppedThereWithoutAReportToStartOverThere) {
    addWatch("101", "todo");
    start();
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    // The task had no machine, so naming one counts as a move, and the watch running here has to
    // end first.
    door().patch("t101", Json{{"machineId", "here2"}});
    ASSERT_TRUE(runUntil([&] { return watchers[0]->stopAsked; }));
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Moving this to here2 — stopping it on here first."));
    // Gives the stopped watch time to finish, so a closing sentence would already be on the task
    // when the comments are read.
    runFor(100ms);
    for (const auto& line : commentsOf("t101")) {
        EXPECT_EQ(line.find("Watching stopped"), std::string::npos) << line;
        EXPECT_EQ(line.find("Stopped watching"), std::string::npos) << line;
    }
    // The task must stay in progress, because that is where a watch is picked up again on the new
    // machine.
    EXPECT_EQ(taskNow("t101").columnId, "progress");
}

TEST_F(WatchRuns, StartingAWatchedTaskOnlyMovesItAndStoppingItStopsTheWatch) {
    addWatch("101", "backlog");
    start();
    // An empty string means the start was accepted. The call only changes the column; the watcher
    // appears later, while the loop runs.
    EXPECT_EQ(loop().start("t101"), "");
    EXPECT_EQ(taskNow("t101").columnId, "progress");
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    EXPECT_TRUE(loop().stop("t101", "You"));
    ASSERT_TRUE(runUntil([&] { return !watched("t101"); }));
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Stopped watching — You asked me to."));
    EXPECT_EQ(taskNow("t101").columnId, door().columns("work").front().id);
}

TEST_F(WatchRuns, AWatchWhoseScheduleEndsForTheDayFinishesInTheLastColumn) {
    // A schedule that ends one minute after the watch starts, in local time.
    const Instant since = parseIso("2026-12-14T10:10:00.000Z").value();
    ManualClock& clock = restartAt(since);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(since));
    std::tm local{};
    localtime_r(&seconds, &local);
    // Pads the minute but not the hour, so 9 and 5 give "9:05".
    auto hhmm = [](int hour, int minute) { return std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute); };
    Task task = addWatch("101", "progress");
    task.recurrence.enabled = true;
    task.recurrence.schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days,
                                          .at = hhmm(local.tm_hour, local.tm_min),
                                          .until = hhmm(local.tm_hour, local.tm_min + 1)}};
    door().create(task);
    start();
    loop().sweep();
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    // The clock still stands at the start, a minute before `until`, so this first call must leave
    // the watch running.
    loop().watches.endOfDay();
    runFor(50ms);
    EXPECT_FALSE(watchers[0]->stopAsked);

    // Two minutes after the start is one minute past `until`, so the same call now ends the watch.
    clock.set(since + std::chrono::minutes(2));
    loop().watches.endOfDay();
    ASSERT_TRUE(runUntil([&] { return !watched("t101"); }));
    EXPECT_TRUE(watchers[0]->stopAsked);
    EXPECT_TRUE(said(commentsOf("t101"), "Ann: Finished for the day on schedule."));
    for (const auto& line : commentsOf("t101")) EXPECT_EQ(line.find("Stopped watching"), std::string::npos) << line;
    // Ending on schedule counts as finished work, so the task goes to the last column, where a
    // stop through the loop would send it to the first.
    EXPECT_EQ(taskNow("t101").columnId, door().columns("work").back().id);
}

TEST_F(WatchRuns, ALockedVaultHoldsTheWatchWithOneNoticeUntilItIsUnlocked) {
    ASSERT_TRUE(parts().store.vault().setPassphrase("correct horse battery"));
    // The vault is locked by dropping its session, so the sweep finds a passphrase set but no way
    // to read the secrets.
    parts().store.vault().clearSession();
    ASSERT_TRUE(parts().store.vault().isLocked());
    addWatch("101", "todo");
    start();
    const auto heldHere = [this] {
        const Json held = loop().status().at("held");
        return std::any_of(held.begin(), held.end(), [](const Json& entry) { return entry.at("taskId") == "t101"; });
    };
    ASSERT_TRUE(runUntil(heldHere));
    // The task is already held, so these extra sweeps must not repeat the notice; the count below
    // has to stay at one.
    loop().sweep();
    loop().sweep();
    const std::string notice =
        "TASK-101 is waiting: this board's vault is locked, so it has no secrets to watch with. It starts once the "
        "vault is unlocked.";
    const auto lines = chat();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(notice) != std::string::npos; }), 1);
    EXPECT_TRUE(watchers.empty());

    ASSERT_TRUE(parts().store.vault().unlock("correct horse battery"));
    loop().sweep();
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    EXPECT_FALSE(heldHere());
}

TEST_F(WatchRuns, TheRunLoopsStopStopsTheWatchesOnThisMachine) {
    addWatch("101", "todo");
    start();
    ASSERT_TRUE(runUntil([&] { return !watchers.empty(); }));
    loop().stopRunner();
    // The stop runs as a coroutine on the loop, so the loop must turn before `stopAsked` can be
    // seen.
    runFor(50ms);
    EXPECT_TRUE(watchers[0]->stopAsked);
}

// Watched tasks moved about at random, with the engine dying now and then: once things
// settle, a task is watched exactly when it stands in progress on disk, and a watch picked up
// again after a restart says nothing new.
TEST_F(WatchRuns, ARandomSequenceOfMovesAndRestartsWatchesExactlyWhatStandsInProgress) {
    // A fixed seed repeats the same run of moves and restarts, so a failing step can be reached
    // again.
    std::mt19937 random(2026);
    const std::vector<std::string> ids{"t101", "t102", "t103"};
    addWatch("101", "todo");
    addWatch("102", "backlog");
    addWatch("103", "backlog");
    start();
    const std::vector<std::string> columns{"todo", "progress", "backlog"};
    for (int step = 0; step < 18; ++step) {
        // About one step in six is a crash and restart; the others move a random task to a random
        // column, which may be the one it is already in.
        if (random() % 6 == 0) {
            // The watchers die with the process's event loop.
            watchers.clear();
            crash();
            start();
        } else {
            move(ids[random() % ids.size()], columns[random() % columns.size()]);
        }
        loop().sweep();
        runFor(150ms);
        // The second sweep looks again at tasks whose earlier watch was still ending during the
        // first, and the longer run after it lets the new starts and stops settle.
        loop().sweep();
        runFor(700ms);
        folder.reload();
        for (const auto& id : ids) {
            const Task task = taskNow(id);
            // Checks both directions: a task in progress must be watched, and a task anywhere else
            // must not be.
            EXPECT_EQ(watched(id), task.columnId == "progress") << "step " << step << " " << id << " in " << task.columnId;
            // Each matching line adds one. Moving into progress, out, and in again gives two
            // pick-ups and one stop, a difference of 1; a restart in progress must leave it at 1,
            // where a repeated announcement would make it 2.
            std::int64_t picked = 0;
            for (const auto& line : commentsOf(id)) picked += line == "Ann: Picked this up and started watching.";
            std::int64_t stopped = 0;
            for (const auto& line : commentsOf(id)) stopped += line.rfind("Ann: Stopped watching", 0) == 0;
            // Every pick-up but a watch in progress has ended with a word, the restarts none.
            EXPECT_LE(picked - stopped, 1) << "step " << step << " " << id;
        }
    }
}

}  // namespace watch_runs_test
}  // namespace velka
