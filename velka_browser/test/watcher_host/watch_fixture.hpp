#pragma once
// A watch run on the engine's fixed clock: every nap moves the clock on by its length and
// returns at once, so a test reads the loop's naps and reports as a list. Scripts, bot turns
// and the task side are fakes that remember what they were asked.

#include "base/clock.hpp"
#include "store/board_store.hpp"
#include "browser_parts.hpp"
#include "base/iso_time.hpp"
#include "platform/engine_state.hpp"
#include "store/data_root.hpp"
#include "watcher_host/watcher_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "fresh_engine.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

// What the fakes were asked and what the watch reported, in order.
struct WatchTrace {
    std::vector<std::int64_t> naps;
    std::vector<WatchStatus> reports;
    std::vector<std::string> posts;
    std::vector<std::string> kept;
    std::vector<std::string> comments;
    std::vector<std::string> turns;
    // Script id, its arguments and the clock's milliseconds when it ran.
    struct ScriptCall {
        std::string id;
        Json arguments;
        std::int64_t at = 0;
    };
    std::vector<ScriptCall> scripts;
    std::vector<std::vector<std::string>> secretsAsked;
    int stopRunsCalls = 0;
};

class FixedClockWatch : public ::testing::Test {
protected:
    using Outcome = watcher_host::ScriptOutcome;
    using ScriptFake = std::function<Outcome(const Json& arguments)>;

    void SetUp() override {
        services.findScript = [this](const std::string& id) -> std::optional<Script> {
            if (!scriptFakes.contains(id)) return std::nullopt;
            Script script;
            script.id = id;
            script.name = id;
            return script;
        };
        services.runScript = [this](Script script, Json arguments, std::optional<std::string>, browser::LeasePtr) {
            return fakeScript(this, std::move(script), std::move(arguments));
        };
        services.scriptRefs = [this] { return scriptRefs; };
        services.takeTurn = [this](watcher_host::TurnRequest request) { return fakeTurn(this, std::move(request)); };
        services.stopRuns = [this](const std::string&) { return ++trace.stopRunsCalls; };
        services.recordingHere = [] { return false; };
        services.stopPlayback = [] {};
    }

    static boost::asio::awaitable<Outcome> fakeScript(FixedClockWatch* self, Script script, Json arguments) {
        self->trace.scripts.push_back({script.id, arguments, self->nowMs()});
        co_return self->scriptFakes.at(script.id)(arguments);
    }
    static boost::asio::awaitable<std::string> fakeTurn(FixedClockWatch* self, watcher_host::TurnRequest request) {
        self->trace.turns.push_back(request.text);
        if (self->turnReplies.empty()) co_return std::string("done");
        std::string reply = self->turnReplies.front();
        self->turnReplies.pop_front();
        co_return reply;
    }
    static boost::asio::awaitable<void> said(std::vector<std::string>* into, std::string text) {
        into->push_back(std::move(text));
        co_return;
    }
    static boost::asio::awaitable<std::map<std::string, std::string>> lent(FixedClockWatch* self, std::vector<std::string> refs) {
        self->trace.secretsAsked.push_back(refs);
        co_return self->secretValues;
    }

    watcher_host::WatchLink link() {
        watcher_host::WatchLink out;
        out.status = [this](WatchStatus status) { trace.reports.push_back(status); };
        out.secrets = [this](std::vector<std::string> refs) { return lent(this, std::move(refs)); };
        out.comment = [this](std::string text) { return said(&trace.comments, std::move(text)); };
        out.post = [this](std::string text) { return said(&trace.posts, std::move(text)); };
        out.keep = [this](std::string text) { return said(&trace.kept, std::move(text)); };
        return out;
    }

    // An outcome whose result is the given JSON, its reply text the first line shown.
    static Outcome result(const Json& json, std::string text = "done") {
        return Outcome{.isError = false, .text = std::move(text), .result = ScriptResult::fromJson(json)};
    }
    static Outcome failed(std::string text) { return Outcome{.isError = true, .text = std::move(text), .result = std::nullopt}; }

    void writeWatcher(const std::string& id, const Json& definition) {
        writeFile(data / ("watchers/" + id + "/watcher.json"), definition.dump(2));
    }

    std::int64_t nowMs() const { return toMillis(clock.now()); }

    // Runs the watch until `stopWhen` holds at a nap (checked before the nap), then stops it
    // and gives its end.
    watcher_host::WatchEnd runWatch(const std::string& watcherId, std::function<bool()> stopWhen) {
        auto handle = std::make_shared<watcher_host::WatchHandle>();
        auto stopping = std::make_shared<bool>(false);
        watcher_host::WatchClockwork clockwork;
        clockwork.random = [this] { return random; };
        clockwork.wait = [this, handle, stopping, stopWhen](std::int64_t ms, watcher_host::WaitKind kind) -> std::int64_t {
            if (kind != watcher_host::WaitKind::nap) return 0;
            if (*stopping) return 3'600'000;
            if (stopWhen() || trace.naps.size() >= kNapLimit) {
                *stopping = true;
                // As a stop from the task side would: after the nap has begun.
                boost::asio::post(io, [this, handle] { boost::asio::co_spawn(io, handle->stop(), [](std::exception_ptr) {}); });
                return 3'600'000;
            }
            trace.naps.push_back(ms);
            clock.advance(std::chrono::milliseconds(ms));
            return 0;
        };
        return runOnLoop(io, startAndWait(&host(), watcher_host::WatchWork{"task-1", "bot-1", watcherId}, link(), clockwork, handle));
    }

    static boost::asio::awaitable<watcher_host::WatchEnd> startAndWait(watcher_host::WatcherHost* host, watcher_host::WatchWork work,
                                                                       watcher_host::WatchLink link,
                                                                       watcher_host::WatchClockwork clockwork,
                                                                       std::shared_ptr<watcher_host::WatchHandle> handle) {
        *handle = co_await host->startWatch(work, link, clockwork);
        co_return co_await handle->end();
    }

    std::string startFailure(const std::string& watcherId) {
        try {
            runOnLoop(io, startOnly(&host(), watcher_host::WatchWork{"task-1", "bot-1", watcherId}));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "(no failure)";
    }
    static boost::asio::awaitable<void> startOnly(watcher_host::WatcherHost* host, watcher_host::WatchWork work) {
        auto handle = co_await host->startWatch(work, {}, {});
        co_await handle.stop();
    }

    // The test's watcher host, made at its first watch with the services as the test left them.
    watcher_host::WatcherHost& host() {
        if (!madeHost) madeHost.emplace(browserBoardOf(parts), services, player);
        return *madeHost;
    }

    // A guard against a loop that never meets its test's condition.
    static constexpr std::size_t kNapLimit = 5'000;

    // Wednesday 10 June 2026, 12:00 in the tests' zone.
    ManualClock clock{fromLocal(LocalTime{.year = 2026, .month = 6, .day = 10, .hour = 12})};
    // The engine the watch runs in, reading `clock`; made before and gone after everything else
    // here.
    FreshEngine engine{MachineView{.clock = &clock}};
    boost::asio::io_context io;
    TempFolder data;
    double random = 0.5;
    watcher_host::WatchServices services;
    std::map<std::string, ScriptFake> scriptFakes;
    std::vector<std::string> scriptRefs;
    std::map<std::string, std::string> secretValues{{"cli.claude-code.token", "token"}};
    std::deque<std::string> turnReplies;
    WatchTrace trace;
    // The board of the data folder, on the watch's clock.
    BoardParts parts{data.str(), clock};
    browser::Player player{browserBoardOf(parts)};
    std::optional<watcher_host::WatcherHost> madeHost;
};

}  // namespace velka::testing
