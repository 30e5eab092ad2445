// The worker against a board client written for these tests: which orders it takes, what it
// asks the board and in which order, the secrets each piece of work holds, the readiness
// reports and their times (on a shortened clock), installs, calls for the person and watches.
#include "board_folder.hpp"
#include "client/board_client.hpp"
#include "machines/identity.hpp"
#include "requests/handlers.hpp"
#include "running/remote_chat.hpp"
#include "worker/worker.hpp"
#include "worker/worker_loans.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "scripts/python_env.hpp"
#include "store/credentials.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace velka {
namespace worker_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A board client that keeps every request, answers through `answer` (a throw is the board's
// failure) and hands the test's events to its subscribers.
class FakeClient : public BoardClient {
public:
    std::vector<std::pair<std::string, Json>> calls;
    std::function<Json(const std::string& op, const Json& args)> answer = [](const std::string& op,
                                                                            const Json&) -> Json {
        if (op.rfind("mirror:", 0) == 0) throw BoardException("the board keeps its files to itself");
        return true;
    };

    asio::awaitable<Json> invoke(std::string op, Json args) override {
        calls.emplace_back(op, args);
        co_return answer(op, args);
    }
    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override {
        const int id = ++_next;
        _listeners[id] = {std::move(topics), std::move(listener)};
        return [this, id] { _listeners.erase(id); };
    }
    void retryNow() override {}
    asio::awaitable<void> close() override { co_return; }

    void emit(const std::string& topic, const Json& payload) {
        const auto listeners = _listeners;
        for (const auto& [id, entry] : listeners)
            if (std::find(entry.first.begin(), entry.first.end(), topic) != entry.first.end()) entry.second(topic, payload);
    }
    std::vector<Json> argsOf(const std::string& op) const {
        std::vector<Json> out;
        for (const auto& [name, args] : calls)
            if (name == op) out.push_back(args);
        return out;
    }
    int count(const std::string& op) const { return static_cast<int>(argsOf(op).size()); }
    std::size_t subscriptions() const { return _listeners.size(); }

private:
    int _next = 0;
    std::map<int, std::pair<std::vector<std::string>, EventListener>> _listeners;
};

// A watcher that runs until it is stopped and then ends with its summary.
struct FakeWatch {
    explicit FakeWatch(asio::any_io_executor executor) : wake(executor) { wake.expires_at(asio::steady_timer::time_point::max()); }
    asio::steady_timer wake;
    bool ended = false;
    WatchEnd end{.summary = "watched 3 pages"};
    WatchWork work;
    WatchLink link;
};

Json order(const std::string& runId, const std::string& machine, const std::string& taskId,
           std::optional<std::string> watch = std::nullopt, std::string runner = "cli") {
    Work work{.runId = runId, .machineId = machine, .taskId = taskId, .botId = "b1", .instruction = "Count the mail"};
    work.bot.runner = std::move(runner);
    work.watch = std::move(watch);
    return work.toJson();
}

class Worker : public testing::BoardFolderTest {
protected:
    void SetUp() override {
        BoardFolderTest::SetUp();
        seams.check = []() -> asio::awaitable<Readiness> {
            Readiness here;
            here.at = "2026-12-15T05:00:00.000Z";
            co_return here;
        };
        seams.python = []() -> asio::awaitable<std::pair<bool, std::string>> {
            co_return std::pair<bool, std::string>{false, "no Python here"};
        };
        seams.runTask = [this](Work work) -> asio::awaitable<TaskOutcome> {
            ranWith.push_back(store->vault().get("mcp.mail.key").value_or(""));
            asio::steady_timer pause(co_await asio::this_coro::executor, runFor[work.runId]);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            TaskOutcome outcome;
            outcome.summary = "did " + work.taskId;
            co_return outcome;
        };
        here = machineId();
    }
    void TearDown() override {
        stop();
        pump(50ms);
        store->vault().giveBack();
    }

    void start() { started = worker::startWorker(io.get_executor(), board, runnerParts(), hub, python, seams, timings); }
    void stop() {
        if (started) started->stop();
    }
    void pump(std::chrono::milliseconds span) {
        io.restart();
        io.run_for(span);
    }
    // Pumps until the board has had that many of the request, for at most thirty seconds.
    bool waitFor(const std::string& op, int count) {
        for (int i = 0; i < 3000 && board->count(op) < count; ++i) pump(10ms);
        return board->count(op) >= count;
    }

    void useFakeWatcher() {
        seams.browser.startWatch = [this](WatchWork work, WatchLink link) -> asio::awaitable<WatchHandle> {
            auto watch = std::make_shared<FakeWatch>(co_await asio::this_coro::executor);
            watch->work = work;
            watch->link = link;
            watches.push_back(watch);
            WatchHandle handle;
            handle.stop = [watch]() -> asio::awaitable<void> {
                watch->ended = true;
                watch->wake.cancel();
                co_return;
            };
            handle.done = [watch]() -> asio::awaitable<WatchEnd> {
                while (!watch->ended) co_await watch->wake.async_wait(asio::as_tuple(asio::use_awaitable));
                co_return watch->end;
            };
            co_return handle;
        };
    }

    asio::io_context io;
    std::shared_ptr<FakeClient> board = std::make_shared<FakeClient>();
    // The engine's parts the worker is handed.
    runners::Runners runners;
    plugin_client::PluginSessions plugins;
    Hub hub;
    ScriptPython python;
    runners::RunnerParts runnerParts() { return runners::RunnerParts{.store = *store, .runners = runners, .plugins = plugins}; }
    // What the worker is given: the test's stand-ins and a clock no test reaches by accident.
    worker::WorkerSeams seams;
    worker::WorkerTimings timings{.firstReport = 10s, .periodic = 10s, .afterReconnect = 10s};
    std::optional<worker::Worker> started;
    std::string here;
    std::map<std::string, std::chrono::milliseconds> runFor;
    std::vector<std::string> ranWith;
    std::vector<std::shared_ptr<FakeWatch>> watches;
};

Json resultOf(const FakeClient& board, const std::string& runId) {
    for (const auto& args : board.argsOf("work:done"))
        if (args.at(0) == runId) return args.at(1);
    return nullptr;
}

TEST_F(Worker, TakesOnlyItsOwnMachinesOrdersAndAnswersEachRunOnce) {
    start();
    board->emit("board:work", order("r1", "elsewhere", "t1"));
    board->emit("board:work", Json::array({1, 2}));
    board->emit("board:work", Json{{"runId", 5}, {"machineId", here}});
    board->emit("board:work", order("r2", here, "t2"));
    ASSERT_TRUE(waitFor("work:done", 1));
    pump(50ms);
    ASSERT_EQ(board->count("work:done"), 1);
    const Json result = resultOf(*board, "r2");
    EXPECT_EQ(result.at("ok"), true);
    EXPECT_EQ(result.at("outcome").at("summary"), "did t2");
    // The run asked for its secrets under its own run id: the plug-ins', the scripts' and the sign-in.
    const auto asked = board->argsOf("work:secrets");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].at(0), "r2");
    EXPECT_EQ(asked[0].at(1).back(), "cli.claude-code.token");
}

TEST_F(Worker, ARunWhoseFilesAndSecretsDoNotArriveStillRunsAndAnswers) {
    board->answer = [](const std::string& op, const Json&) -> Json {
        if (op == "work:secrets" || op.rfind("mirror:", 0) == 0) throw BoardException("the board is busy");
        return true;
    };
    start();
    board->emit("board:work", order("r1", here, "t1"));
    ASSERT_TRUE(waitFor("work:done", 1));
    EXPECT_EQ(resultOf(*board, "r1").at("ok"), true);
    EXPECT_EQ(ranWith, std::vector<std::string>{""});
}

TEST_F(Worker, TheHostedPathFailsWithItsFixedSentenceAndABotWithoutACommandLineUsesClaudeCode) {
    seams.runTask = nullptr;
    start();
    board->emit("board:work", order("r1", here, "t1", std::nullopt, "api"));
    ASSERT_TRUE(waitFor("work:done", 1));
    const Json result = resultOf(*board, "r1");
    EXPECT_EQ(result.at("ok"), false);
    EXPECT_NE(result.at("error").get<std::string>().find("switched off"), std::string::npos) << result.dump();

    WorkerBot bot;
    bot.cli = "";
    bot.model = "sonnet";
    EXPECT_EQ(worker::_cliOf(bot), (worker::CliPick{"claude-code", "sonnet"}));
    bot.cli = "codex";
    EXPECT_EQ(worker::_cliOf(bot).cli, "codex");
}

TEST_F(Worker, EachRunKeepsItsOwnSecretsUntilItEndsWhateverEndsFirst) {
    board->answer = [](const std::string& op, const Json& args) -> Json {
        if (op == "work:secrets")
            return args.at(0) == "r1" ? Json{{"mcp.mail.key", "one"}, {"mcp.odd", 3}} : Json{{"mcp.chat.key", "two"}};
        if (op.rfind("mirror:", 0) == 0) throw BoardException("no files");
        return true;
    };
    runFor["r1"] = 1500ms;
    runFor["r2"] = 20ms;
    start();
    board->emit("board:work", order("r1", here, "t1"));
    ASSERT_TRUE(waitFor("work:secrets", 1));
    board->emit("board:work", order("r2", here, "t2"));
    ASSERT_TRUE(waitFor("work:done", 1));
    EXPECT_EQ(resultOf(*board, "r2").at("ok"), true);
    // The second run is over; the first still holds what it was lent, and only that.
    EXPECT_EQ(store->vault().get("mcp.mail.key"), "one");
    EXPECT_EQ(store->vault().get("mcp.chat.key"), std::nullopt);
    EXPECT_EQ(store->vault().get("mcp.odd"), std::nullopt);
    ASSERT_TRUE(waitFor("work:done", 2));
    EXPECT_EQ(store->vault().get("mcp.mail.key"), std::nullopt);
    EXPECT_FALSE(started->lending());
}

TEST_F(Worker, AChatTurnDuringARunPullsNoMemoryAsksNoSecretsAndLeavesTheRunsLoan) {
    board->answer = [](const std::string& op, const Json&) -> Json {
        if (op == "work:secrets") return Json{{"mcp.mail.key", "one"}};
        if (op == "chat:secrets") return Json{{"mcp.chat.key", "two"}};
        if (op.rfind("mirror:", 0) == 0) throw BoardException("no files");
        return true;
    };
    seams.runChat = [](ChatWork work) -> asio::awaitable<ChatResult> {
        ChatOutcome outcome;
        outcome.reply = "hello from " + work.context.bot.name;
        co_return ChatResult{.outcome = outcome};
    };
    runFor["r1"] = 1500ms;
    start();
    board->emit("board:work", order("r1", here, "t1"));
    ASSERT_TRUE(waitFor("work:secrets", 1));
    const int manifestsBefore = board->count("mirror:manifest");
    ChatWork chat;
    chat.runId = "c1";
    chat.machineId = here;
    chat.message = "hi";
    chat.context.bot.name = "Ada";
    board->emit("board:chat-work", chat.toJson());
    ASSERT_TRUE(waitFor("chat:done", 1));
    const auto done = board->argsOf("chat:done");
    EXPECT_EQ(done[0].at(0), "c1");
    EXPECT_EQ(done[0].at(1).at("outcome").at("reply"), "hello from Ada");
    EXPECT_EQ(board->count("chat:secrets"), 0);
    const auto manifests = board->argsOf("mirror:manifest");
    ASSERT_EQ(static_cast<int>(manifests.size()), manifestsBefore + 1);
    EXPECT_EQ(manifests.back().at(0), Json::array({"config", "skills", "plugins"}));
    EXPECT_EQ(store->vault().get("mcp.mail.key"), "one");

    // With nothing else going on, a turn asks for its own secrets and gives them back at its end.
    ASSERT_TRUE(waitFor("work:done", 1));
    chat.runId = "c2";
    board->emit("board:chat-work", chat.toJson());
    ASSERT_TRUE(waitFor("chat:done", 2));
    EXPECT_EQ(board->argsOf("mirror:manifest").back().at(0), Json::array({"config", "skills", "plugins", "memory"}));
    EXPECT_EQ(board->argsOf("chat:secrets").at(0).at(0), "c2");
    EXPECT_FALSE(started->lending());

    // Turns for another machine, or that are no object, are not answered.
    chat.runId = "c3";
    chat.machineId = "elsewhere";
    board->emit("board:chat-work", chat.toJson());
    board->emit("board:chat-work", Json("c4"));
    pump(50ms);
    EXPECT_EQ(board->count("chat:done"), 2);
}

TEST_F(Worker, TheCallForThePersonGoesToEveryRunInProgressInOrder) {
    runFor["r1"] = 1500ms;
    runFor["r2"] = 1500ms;
    start();
    hub.publish(std::string(kNeedsPersonTopic), Json{{"message", "sign in please"}});
    pump(20ms);
    EXPECT_EQ(board->count("work:needs-person"), 0);
    board->emit("board:work", order("r1", here, "t1"));
    board->emit("board:work", order("r2", here, "t2"));
    // Both runs are under way once they have asked for their secrets.
    ASSERT_TRUE(waitFor("work:secrets", 2));
    hub.publish(std::string(kNeedsPersonTopic), Json{{"message", "sign in please"}});
    ASSERT_TRUE(waitFor("work:needs-person", 2));
    const auto asked = board->argsOf("work:needs-person");
    EXPECT_EQ(asked[0], Json::array({"r1", "On " + here + ": sign in please"}));
    EXPECT_EQ(asked[1], Json::array({"r2", "On " + here + ": sign in please"}));
}

TEST_F(Worker, AStopReachesOnlyWorkInProgressHere) {
    useFakeWatcher();
    start();
    board->emit("board:work", order("w1", here, "t1", "inbox"));
    for (int i = 0; i < 3000 && watches.empty(); ++i) pump(10ms);
    ASSERT_EQ(watches.size(), 1u);
    const auto before = board->calls.size();
    // Neither a run id nobody runs here, nor this watch's run id for another machine, stops anything.
    board->emit("board:work-stop", order("nobody", here, "t9"));
    board->emit("board:work-stop", order("w1", "elsewhere", "t1"));
    pump(30ms);
    EXPECT_EQ(board->calls.size(), before);
    EXPECT_FALSE(watches[0]->ended);
    board->emit("board:work-stop", order("w1", here, "t1"));
    ASSERT_TRUE(waitFor("work:done", 1));
    EXPECT_TRUE(watches[0]->ended);
}

TEST_F(Worker, InstallsReportEachLineTheEndAndThenReadiness) {
    seams.install = [](std::string tool, std::function<void(const std::string&)> say) -> asio::awaitable<void> {
        say("Installing " + tool);
        if (tool == "codex") throw std::runtime_error("Bad state: npm is missing");
        co_return;
    };
    start();
    ASSERT_TRUE(waitFor("machine:report", 1));
    board->emit("board:install", Json{{"machineId", here}, {"installId", ""}, {"ai", "codex"}});
    board->emit("board:install", Json{{"machineId", "elsewhere"}, {"installId", "i0"}, {"ai", "codex"}});
    pump(30ms);
    EXPECT_EQ(board->count("install:done"), 0);
    board->emit("board:install", Json{{"machineId", here}, {"installId", "i1"}, {"ai", "claude-code"}});
    ASSERT_TRUE(waitFor("machine:report", 2));
    board->emit("board:install", Json{{"machineId", here}, {"installId", "i2"}, {"ai", "codex"}});
    ASSERT_TRUE(waitFor("machine:report", 3));
    EXPECT_EQ(board->argsOf("install:progress"),
              (std::vector<Json>{Json::array({"i1", "Installing claude-code"}), Json::array({"i2", "Installing codex"})}));
    EXPECT_EQ(board->argsOf("install:done"),
              (std::vector<Json>{Json::array({"i1", true, ""}), Json::array({"i2", false, "npm is missing"})}));
}

TEST_F(Worker, ReadinessReportsGoOutAtStartAfterTheFirstWaitEachPeriodAndAroundReconnections) {
    timings = worker::WorkerTimings{.firstReport = 600ms, .periodic = 2100ms, .afterReconnect = 900ms};
    start();
    pump(300ms);
    EXPECT_EQ(board->count("machine:report"), 1);  // at start; Python is not ready here
    pump(600ms);                                   // 900 ms
    EXPECT_EQ(board->count("machine:report"), 2);  // 600 ms after start
    hub.publish("board:connection", Json{{"state", "lost"}});
    hub.publish("board:connection", Json{{"state", "connected"}});
    pump(300ms);                                   // 1200 ms
    EXPECT_EQ(board->count("machine:report"), 3);  // at once on reconnection
    hub.publish("board:connection", Json{{"state", "connected"}});
    pump(600ms);                                   // 1800 ms; the first reconnection's pending one is gone
    EXPECT_EQ(board->count("machine:report"), 4);
    pump(600ms);                                   // 2400 ms: the period and the second reconnection's
    EXPECT_EQ(board->count("machine:report"), 6);
    pump(900ms);                                   // 3300 ms
    EXPECT_EQ(board->count("machine:report"), 6);
    const auto report = board->argsOf("machine:report").front();
    EXPECT_EQ(report.at(0).at("at"), "2026-12-15T05:00:00.000Z");
    EXPECT_EQ(report.at(1), Json::array());

    // After the stop nothing more goes out, and the worker holds no subscription.
    stop();
    hub.publish("board:connection", Json{{"state", "connected"}});
    pump(1200ms);
    EXPECT_EQ(board->count("machine:report"), 6);
    EXPECT_EQ(board->subscriptions(), 0u);
}

TEST_F(Worker, AWatchIsReportedWhileItRunsCarriesItsMessagesAndEndsWithTheWatchersSummary) {
    useFakeWatcher();
    start();
    board->emit("board:work", order("w1", here, "t1", "inbox"));
    // Named at once, before the watch has even started.
    EXPECT_EQ(started->watchRunIds(), std::vector<std::string>{"w1"});
    for (int i = 0; i < 3000 && watches.empty(); ++i) pump(10ms);
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0]->work.watch, "inbox");
    EXPECT_EQ(watches[0]->work.botId, "b1");

    watches[0]->link.onStatus(WatchStatus{.state = WatchState::watching, .detail = "3 new"});
    bool commented = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto comment = watches[0]->link.comment;
        co_await comment("Found one");
        commented = true;
    }, asio::detached);
    ASSERT_TRUE(waitFor("watch:comment", 1));
    ASSERT_TRUE(waitFor("watch:report", 1));
    EXPECT_EQ(board->argsOf("watch:comment")[0], Json::array({"w1", "Found one"}));
    EXPECT_EQ(board->argsOf("watch:report")[0].at(1).at("state"), "watching");
    pump(10ms);
    EXPECT_TRUE(commented);

    // A failing request reaches the watcher.
    board->answer = [](const std::string& op, const Json&) -> Json {
        if (op == "watch:post") throw BoardException("no such watch");
        if (op.rfind("mirror:", 0) == 0) throw BoardException("no files");
        return true;
    };
    std::string failed;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto post = watches[0]->link.post;
        try {
            co_await post("hello");
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }, asio::detached);
    pump(30ms);
    EXPECT_EQ(failed, "no such watch");

    // The next report names it; after the board's stop it ends well and is named no more.
    hub.publish("board:connection", Json{{"state", "connected"}});
    ASSERT_TRUE(waitFor("machine:report", 2));
    EXPECT_EQ(board->argsOf("machine:report").back().at(1), Json::array({"w1"}));
    board->emit("board:work-stop", order("w1", here, "t1"));
    ASSERT_TRUE(waitFor("work:done", 1));
    const Json result = resultOf(*board, "w1");
    EXPECT_EQ(result.at("ok"), true);
    EXPECT_EQ(result.at("outcome").at("kind"), "work");
    EXPECT_EQ(result.at("outcome").at("summary"), "watched 3 pages");
    EXPECT_EQ(result.at("outcome").at("failed"), false);
    EXPECT_TRUE(started->watchRunIds().empty());
}

TEST_F(Worker, ASecondWatchOfATaskEndsTheFirstAndBothAreAnswered) {
    useFakeWatcher();
    start();
    board->emit("board:work", order("w1", here, "t1", "inbox"));
    for (int i = 0; i < 3000 && watches.empty(); ++i) pump(10ms);
    board->emit("board:work", order("w2", here, "t1", "inbox"));
    ASSERT_TRUE(waitFor("work:done", 1));
    EXPECT_EQ(resultOf(*board, "w1").at("ok"), true);
    EXPECT_TRUE(watches[0]->ended);
    for (int i = 0; i < 3000 && watches.size() < 2; ++i) pump(10ms);
    ASSERT_EQ(watches.size(), 2u);
    EXPECT_EQ(started->watchRunIds(), std::vector<std::string>{"w2"});
    // The worker's stop ends the watch still running; its answer still goes back.
    stop();
    pump(50ms);
    EXPECT_EQ(resultOf(*board, "w2").at("ok"), true);
}

TEST_F(Worker, WithoutABrowserAWatchEndsAtOnceWithItsSentenceAfterTheFilesWereAsked) {
    start();
    board->emit("board:work", order("w1", here, "t1", "inbox"));
    ASSERT_TRUE(waitFor("work:done", 1));
    EXPECT_EQ(resultOf(*board, "w1"), (Json{{"ok", false}, {"error", "this machine has no browser to watch with"}}));
    const auto manifests = board->argsOf("mirror:manifest");
    ASSERT_FALSE(manifests.empty());
    EXPECT_EQ(manifests.back().at(0), Json::array({"config", "skills", "plugins", "scripts", "recordings", "memory",
                                                   "workflows", "watchers"}));
    EXPECT_TRUE(started->watchRunIds().empty());
}

TEST(WorkerParts, TextsOfAnObjectOnly) {
    EXPECT_EQ(worker::_strings(Json{{"a", "1"}, {"b", 2}, {"c", nullptr}}), (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_TRUE(worker::_strings(Json::array({"a"})).empty());
    EXPECT_TRUE(worker::_strings(Json("a")).empty());
}

// Loans made and given back in a random order agree with the plain rule: a reference is lent
// while some piece of work that was lent it has not ended, with the latest loan's value.
TEST(WorkerLoans, ARandomSequenceOfLoansAgreesWithTheRuleWrittenPlainly) {
    // The loans go to the vault of the board's store.
    testing::TempFolder folder;
    Store store(folder.str());
    std::mt19937 random(2812);
    std::vector<std::pair<std::string, SecretMap>> model;
    const std::vector<std::string> refs{"mcp.a.x", "mcp.b.y", "script.g.k", "cli.claude-code.token"};
    worker_loans::Loans loans(store.vault());
    for (int step = 0; step < 400; ++step) {
        const std::string key = "work " + std::to_string(random() % 5);
        if (random() % 3 == 0) {
            loans.giveBack(key);
            std::erase_if(model, [&](const auto& loan) { return loan.first == key; });
        } else {
            SecretMap secrets;
            for (const auto& ref : refs)
                if (random() % 2) secrets[ref] = "v" + std::to_string(step);
            loans.lend(key, secrets);
            std::erase_if(model, [&](const auto& loan) { return loan.first == key; });
            model.emplace_back(key, secrets);
        }
        for (const auto& ref : refs) {
            std::optional<std::string> expected;
            for (const auto& [owner, secrets] : model)
                if (auto found = secrets.find(ref); found != secrets.end()) expected = found->second;
            ASSERT_EQ(store.vault().get(ref), expected) << "step " << step << " " << ref;
        }
    }
    loans.clear();
    EXPECT_FALSE(loans.any());
    for (const auto& ref : refs) EXPECT_EQ(store.vault().get(ref), std::nullopt);
}

}  // namespace worker_test
}  // namespace velka
