// The engine with a stand-in for the runner of bots' work on this machine, for tests that
// start the engine as a child process. The stand-in logs "[fake runner] running <task id>",
// waits VELKA_FAKE_RUN_MS milliseconds (200 when unset) and answers a finished piece of
// work with one tool call, or a failure with VELKA_FAKE_RUN_ERROR when that is set.
// VELKA_FAKE_CHAT_ELSEWHERE_MS, when set, is how long a chat turn waits for another machine.
// With VELKA_FAKE_WATCHER set, it also has a page watcher: it reports itself watching,
// comments once on the task after one bot turn, and ends with "watched <watcher>" once it is
// asked to stop. VELKA_FAKE_REPORT_MS ("first,period,after-reconnection" in milliseconds)
// shortens the clock of a worker's readiness reports.
#include "start/engine_main.hpp"
#include "start/daemon.hpp"

#include "base/log.hpp"
#include "running/bot_turns.hpp"
#include "running/run_loop.hpp"
#include "worker/worker.hpp"
#include "running/watch_link.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

asio::awaitable<velka::TaskResult> fakeRun(std::string taskId, std::string instruction, std::string botId) {
    velka::log("[fake runner] running " + taskId + " for " + botId);
    const std::string ms = variable("VELKA_FAKE_RUN_MS");
    asio::steady_timer pause(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(ms.empty() ? 200 : std::stoll(ms)));
    co_await pause.async_wait(asio::use_awaitable);
    if (const std::string error = variable("VELKA_FAKE_RUN_ERROR"); !error.empty())
        co_return velka::TaskResult::failed(error);
    velka::TaskOutcome outcome;
    outcome.summary = "Done: " + instruction.substr(0, instruction.find('\n'));
    outcome.used = std::vector<velka::ToolUse>{velka::ToolUse{.name = "search", .input = "looked it up", .output = true}};
    co_return velka::TaskResult::succeeded(outcome);
}

struct FakeWatch {
    explicit FakeWatch(asio::any_io_executor executor) : wake(std::move(executor)) {
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer wake;
    bool stopped = false;
};

asio::awaitable<void> firstTurn(velka::WatchWork work, velka::WatchLink link) {
    try {
        if (link.beforeTurn) {
            auto before = link.beforeTurn;
            co_await before();
        }
        auto comment = link.comment;
        std::string text = "Watching " + work.watch + " for " + work.taskId;
        co_await comment(text);
        if (link.afterTurn) {
            auto after = link.afterTurn;
            co_await after();
        }
        velka::WatchStatus status;
        status.state = velka::WatchState::watching;
        status.detail = "one turn done";
        link.onStatus(status);
    } catch (const std::exception& e) {
        velka::warn(std::string("[fake watcher] ") + e.what());
    }
}

asio::awaitable<velka::WatchHandle> fakeWatch(velka::WatchWork work, velka::WatchLink link) {
    velka::log("[fake watcher] watching " + work.watch + " for " + work.taskId);
    auto executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<FakeWatch>(executor);
    asio::co_spawn(executor, firstTurn(work, link), asio::detached);
    velka::WatchHandle handle;
    handle.stop = [watch]() -> asio::awaitable<void> {
        watch->stopped = true;
        watch->wake.cancel();
        co_return;
    };
    const std::string summary = "watched " + work.watch;
    handle.done = [watch, summary]() -> asio::awaitable<velka::WatchEnd> {
        while (!watch->stopped) co_await watch->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        velka::log("[fake watcher] stopped");
        co_return velka::WatchEnd{.summary = summary};
    };
    co_return handle;
}

// A browser that only watches, with the stand-in watcher; it answers no recording operations.
class WatchingBrowser final : public velka::BoardBrowser {
public:
    velka::BrowserHooks hooks() override { return velka::BrowserHooks{.startWatch = fakeWatch}; }
    void registerRecordings(asio::any_io_executor) override {}
};

// The stand-ins, put in place inside the engine before its start.
void prepare(velka::DaemonOptions& options, velka::DaemonStarted& started) {
    started.runSeams.runHere = fakeRun;
    if (const std::string ms = variable("VELKA_FAKE_CHAT_ELSEWHERE_MS"); !ms.empty())
        options.chatTurnLimits.elsewhere = std::chrono::milliseconds(std::stoll(ms));
    if (!variable("VELKA_FAKE_WATCHER").empty())
        started.browserMaker = [](velka::BrowserReach) -> std::unique_ptr<velka::BoardBrowser> {
            return std::make_unique<WatchingBrowser>();
        };
    if (const std::string clock = variable("VELKA_FAKE_REPORT_MS"); !clock.empty()) {
        std::vector<long long> ms;
        std::size_t at = 0;
        while (at <= clock.size() && ms.size() < 3) {
            const std::size_t comma = std::min(clock.find(',', at), clock.size());
            ms.push_back(std::stoll(clock.substr(at, comma - at)));
            at = comma + 1;
        }
        ms.resize(3, 30'000);
        options.workerTimings = {std::chrono::milliseconds(ms[0]), std::chrono::milliseconds(ms[1]),
                                 std::chrono::milliseconds(ms[2])};
    }
}

}  // namespace

int main(int argc, char** argv) {
    return velka::engineMain(std::vector<std::string>(argv + 1, argv + argc), prepare);
}
