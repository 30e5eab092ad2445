// Starting a watch, its loop cycle by cycle with its naps and back-offs, the hourly borrowing
// of secrets, and how a watch stops and ends.
#include "watcher_host/watcher_host.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "watcher_host/running_watch.hpp"
#include "platform/platform.hpp"
#include "playback/pace_ledger.hpp"
#include "store/board_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace velka::watcher_host {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kBorrowEvery = 3'600'000;
constexpr std::int64_t kQuietNap = 60'000;
constexpr std::int64_t kHoldOff = 600'000;
constexpr std::int64_t kHoldOffNap = 30'000;
constexpr std::int64_t kBusyNap = 3'000;
constexpr std::int64_t kCycleNap = 1'000;
constexpr const char* kSignInToken = "cli.claude-code.token";

// The end a watch delivers once, to any number of waiters.
struct PendingEnd {
    // The timer is set to the end of time, so a wait on it ends by cancel() and not by expiry; the
    // waiters then look at `end` for the result.
    explicit PendingEnd(asio::any_io_executor executor) : signal(executor, asio::steady_timer::time_point::max()) {}
    std::optional<WatchEnd> end;
    asio::steady_timer signal;
};

// The failure back-off of the loop: 20 s, 40 s, 80 s, 160 s, then 300 s.
std::int64_t cycleBackOff(std::int64_t failuresBefore) {
    // The count is held at five doublings so a long run of failures cannot shift too far. Four
    // failures before give 2^5 × 10'000 = 320'000 ms, which the ceiling below cuts to 300'000.
    const std::int64_t doublings = std::min<std::int64_t>(failuresBefore + 1, 5);
    return std::min<std::int64_t>((std::int64_t{1} << doublings) * 10'000, 300'000);
}

// The coroutine's own shared_ptr keeps the timer alive while it waits, even after wake has dropped
// the watch's pointer. A cancelled wait returns just like an expired one, since the error code is
// swallowed.
asio::awaitable<void> waitTimer(std::shared_ptr<asio::steady_timer> timer) {
    boost::system::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

std::string lockoutLine(const browser::pace::Lockout& lockout, const std::string& clock) {
    if (lockout.repeat)
        return "Facebook said slow down again (" + inQuotes(lockout.reason) + "). Stopped; nothing on Facebook until " + clock +
               " at the earliest — start the card again when you're ready.";
    return "Facebook said slow down (" + inQuotes(lockout.reason) + "). Everything on Facebook is paused until " + clock + ".";
}

// How one cycle ended: carry on, or end the watch with this end.
using CycleEnd = std::optional<WatchEnd>;

// A step that has to hold the watch back naps and returns nothing, so the next cycle tests
// everything again from the top. A failure in a step is thrown, and loop chooses the wait.
asio::awaitable<CycleEnd> cycle(Watch w) {
    const Watcher& def = w->watcher;
    // 1. Secrets.
    if (nowMs() - w->lastBorrowAt > kBorrowEvery) co_await borrow(w);

    // 2. Active hours.
    if (!withinHours(def.activeHours, w->clock)) {
        co_await letGoOfTab(w);
        w->fullScanDue = true;
        set(w, WatchState::outsideHours, "");
        co_await nap(w, kQuietNap);
        co_return std::nullopt;
    }

    // 3. Hold-off after a person was needed.
    if (const std::int64_t now = nowMs(); now < w->holdOffUntil) {
        // Sleeps in slices of at most 30 s so that secrets and active hours are still looked at
        // during the ten minutes: with 45 s left it naps 30 s, then about 15 s.
        co_await nap(w, std::min(w->holdOffUntil - now, kHoldOffNap));
        co_return std::nullopt;
    }

    // 4. Lockout.
    if (w->paceRules) {
        if (auto lockout = browser::pace::currentLockout(w->clock, w->paceFile); lockout && nowMs() < lockout->until) {
            const std::string clock = browser::pace::clock(w->clock, lockout->until);
            if (lockout->at != w->lastLockoutAt) {
                w->lastLockoutAt = lockout->at;
                note(w, lockoutLine(*lockout, clock), true);
            }
            // Only a repeat that came at or after this watch's start ends it. One already standing
            // when the card was started again falls through to the wait below, or a restart would
            // end at once.
            if (lockout->repeat && lockout->at >= w->startedAt)
                co_return WatchEnd{.summary = std::nullopt,
                                   .error = "Facebook said slow down twice in a week; paused until " + clock +
                                            ". Start the card again when you're ready."};
            co_await letGoOfTab(w);
            w->fullScanDue = true;
            set(w, WatchState::needsPerson, "Facebook said slow down; paused until " + clock);
            co_await nap(w, kQuietNap);
            co_return std::nullopt;
        }
    }

    // 5. Breaks.
    if (onBreak(def.activeHours, fromMillis(nowMs()))) {
        co_await letGoOfTab(w);
        set(w, WatchState::outsideHours, "away for a while");
        co_await nap(w, kQuietNap);
        co_return std::nullopt;
    }

    // 6. A browser busy with more urgent work, or with a recording.
    if (w->needsBrowser) {
        const int priority = w->browserTurn.priority.value_or(browser::kDefaultPriority);
        auto& queue = w->board.chrome.queue();
        const bool recording = w->services.recordingHere && w->services.recordingHere();
        if (queue.blocked(priority) || recording) {
            std::string detail = "a recording is using the browser";
            if (auto holder = queue.holder())
                detail = "waiting for " + holder->label + " (" + std::to_string((holder->ms + 500) / 1000) + " s)";
            set(w, WatchState::yielding, detail);
            co_await nap(w, kBusyNap);
            co_return std::nullopt;
        }
    }

    // 7. Probe.
    if (w->pageWatcher && w->probe && nowMs() >= w->nextProbeAt) {
        const bool full = w->fullScanDue || nowMs() >= w->nextFullScanAt;
        co_await probePage(w, full);
        // Cleared only after the probe has returned. If it throws, this step leaves the flag and
        // the due times below as they were, so the retry is again due and again full.
        w->fullScanDue = false;
        const std::int64_t now = nowMs();
        if (full && def.fullScan) {
            // The time counts from the end of the probe, so a slow one does not shorten the gap.
            // With 30 minutes, a jitter of 5 and a random draw of 0.9, spread gives (1.8 − 1) × 5
            // = 4, so the next full scan is 34 minutes or 2'040'000 ms away.
            const double minutes = static_cast<double>(def.fullScan->everyMinutes) +
                                   spread(w, 0, static_cast<double>(def.fullScan->jitterMinutes.value_or(0)));
            w->nextFullScanAt = now + roundHalfAway(minutes * 60'000).value_or(0);
        }
        const double seconds = static_cast<double>(w->probe->everySeconds) +
                               spread(w, 0, static_cast<double>(w->probe->jitterSeconds.value_or(0)));
        w->nextProbeAt = now + roundHalfAway(seconds * 1'000).value_or(0);
    }

    // 8. Drain.
    if (!w->currentTurn && def.drain && nowMs() >= w->nextDrainAt) {
        co_await drain(w);
        const double seconds = static_cast<double>(def.drain->everySeconds) +
                               spread(w, 0, static_cast<double>(def.drain->jitterSeconds.value_or(0)));
        w->nextDrainAt = std::max(w->nextDrainAt, nowMs() + roundHalfAway(seconds * 1'000).value_or(0));
    }

    // 9. Jobs.
    const auto due = w->jobDue;
    // Walks a copy of the due list, because the await below gives other code a chance to change
    // jobDue, which would invalidate the iteration. For the same reason the job is copied and the
    // live entry is looked up again by name, so a job removed or moved to a later time meanwhile
    // is passed over.
    for (const auto& [name, at] : due) {
        const WatcherJob* found = jobNamed(w, name);
        if (!found) continue;
        const WatcherJob job = *found;
        auto entry = std::find_if(w->jobDue.begin(), w->jobDue.end(), [&](const auto& e) { return e.first == name; });
        if (entry == w->jobDue.end() || nowMs() < entry->second) continue;
        if (job.run) {
            // The due time is left in the past, so the job starts again on the first cycle that
            // finds its last run gone.
            if (w->runningJobs.contains(name)) continue;
            entry->second = nextDue(w, job);
            startJob(w, job);
        } else if (!w->currentTurn) {
            // Moved on before the job is awaited, so that a job that throws has already been given
            // its next time when loop comes back from the back-off.
            entry->second = nextDue(w, job);
            co_await watcher_host::job(w, name);
        }
    }

    // 10. A turn asked for while another ran.
    if (!w->currentTurn && !w->pendingTurns.empty()) {
        const std::string name = w->pendingTurns.front();
        w->pendingTurns.erase(w->pendingTurns.begin());
        turn(w, name, "");
    }

    // 11. A cycle that reached its end.
    w->errorCount = 0;
    // Reaching this point clears the failure count; the early returns above leave it as it was.
    // After two failures and a spell of yielding, a third still waits 80 s.
    co_await nap(w, kCycleNap);
    co_return std::nullopt;
}

// Runs after loop has ended, by a stop, by its own end or by an exception. The order matters: the
// stop script runs before the tab is released, and the loan of secrets is withdrawn last. A
// failing script or tab release does not keep the later steps from running.
asio::awaitable<void> finish(Watch w) {
    set(w, WatchState::stopping, "");
    co_await turnEnded(w);
    if (w->watcher.onStop) {
        try {
            co_await script(w, w->watcher.onStop->script, Json::object());
        } catch (...) {
            warn("[watch] " + w->work.watcherId + " on stop: " + message(std::current_exception()));
        }
    }
    try {
        // Only while a tab is held: a stop need not queue behind another user of the browser.
        if (w->board.chrome.holding()) co_await w->board.chrome.releaseTab(w->tabName, w->browserTurn);
    } catch (...) {
        // The tab goes with the browser's next quit.
    }
    w->board.store.vault().endStanding(w->loanKey);
}

asio::awaitable<void> runWatch(Watch w, std::shared_ptr<PendingEnd> pending) {
    WatchEnd end;
    try {
        end = co_await loop(w);
    } catch (...) {
        end = WatchEnd{.summary = std::nullopt, .error = message(std::current_exception())};
    }
    co_await finish(w);
    // Set after finish, so whoever awaits the end also knows the clean-up has run, and before the
    // cancel, because a woken waiter that finds no end goes back to waiting.
    pending->end = end;
    pending->signal.cancel();
}

asio::awaitable<WatchEnd> awaitEnd(std::shared_ptr<PendingEnd> pending) {
    while (!pending->end) {
        boost::system::error_code ignored;
        co_await pending->signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return *pending->end;
}

asio::awaitable<void> stopWatch(Watch w, std::shared_ptr<PendingEnd> pending) {
    // The flag goes up first: what is stopped next may make the loop fail, and it must then see a
    // stop and not an error to back off from. The wake comes last to cut short a nap, and the call
    // returns once finish is done.
    w->stopped = true;
    // Only this watch's own recording runs: another watch's playback goes on.
    for (const auto& runId : w->playing) w->player.stopRun(runId);
    if (w->services.stopRuns) w->services.stopRuns(w->work.taskId);
    wake(w);
    co_await awaitEnd(pending);
}

void fillJobs(const Watch& w) {
    const std::int64_t now = nowMs();
    for (const auto& job : w->jobs) {
        if (std::any_of(w->jobDue.begin(), w->jobDue.end(), [&](const auto& e) { return e.first == job.turn; })) continue;
        std::int64_t at = 0;
        if (job.startAfterMinutes) {
            const double minutes = static_cast<double>(*job.startAfterMinutes) +
                                   spread(w, 0, static_cast<double>(job.jitterMinutes.value_or(0)));
            at = now + roundHalfAway(minutes * 60'000).value_or(0);
        } else {
            at = nextDue(w, job);
        }
        w->jobDue.emplace_back(job.turn, at);
    }
}

}  // namespace

// The time of the machine as this engine sees it, read by the watch loop.
std::int64_t nowMs() { return platform::machineNowMs(); }

// Stretches a draw from 0 up to 1 over base − jitter to base + jitter: base 0, jitter 10 and a
// draw of 0.25 give −5. Without jitter no random number is drawn.
double spread(const Watch& w, double base, double jitter) {
    if (jitter == 0) return base;
    return base + (w->clockwork.random() * 2 - 1) * jitter;
}

std::string watchersRoot(const std::string& dataFolder) { return joinPath(dataFolder, "watchers"); }

std::optional<Watcher> loadWatcher(const std::string& dataFolder, const std::string& id) {
    if (!isWatcherId(id)) return std::nullopt;
    try {
        const auto text = readFileIfAny(joinPath(joinPath(watchersRoot(dataFolder), id), "watcher.json"));
        if (!text) return std::nullopt;
        return toWatcher(id, parseJson(*text));
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> pluginRefs(const std::string& dataFolder) {
    std::vector<std::string> refs;
    const std::string root = joinPath(dataFolder, "plugins");
    for (const auto& name : layout::entries(root, layout::EntryKind::folders)) {
        // Caught per folder, so one broken plug-in does not cost the references of the others.
        // Duplicates are kept here; borrow drops them.
        try {
            const auto text = readFileIfAny(joinPath(joinPath(root, name), "server.json"));
            if (!text) continue;
            const Json value = parseJson(*text);
            const Json* envRefs = value.is_object() ? field(value, "envRefs") : nullptr;
            if (!envRefs || !envRefs->is_object()) continue;
            // As the board's own list of plug-in secrets: an empty reference names nothing.
            for (const auto& [variable, ref] : envRefs->items())
                if (ref.is_string() && !ref.get_ref<const std::string&>().empty()) refs.push_back(ref.get<std::string>());
        } catch (...) {
            // A plug-in that cannot be read lends nothing.
        }
    }
    return refs;
}

void wake(const Watch& w) {
    // Taking the timer out of the watch first makes a second wake do nothing. A wake with no nap
    // under way is not remembered, which is why stopWatch sets its flag before calling this.
    if (auto timer = std::exchange(w->napTimer, nullptr)) timer->cancel();
}

asio::awaitable<void> nap(Watch w, std::int64_t ms) {
    if (w->stopped) co_return;
    const std::int64_t length = w->clockwork.wait(ms, WaitKind::nap);
    if (w->stopped) co_return;
    auto timer = std::make_shared<asio::steady_timer>(w->executor);
    timer->expires_after(std::chrono::milliseconds(length));
    w->napTimer = timer;
    co_await waitTimer(timer);
    if (w->napTimer == timer) w->napTimer.reset();
}

// Cannot be cut short by wake and does not look at `stopped`. loop relies on this after a stop: a
// nap would return at once there and turn its wait for running jobs into a busy loop.
asio::awaitable<void> pause(Watch w, std::int64_t ms, WaitKind kind) {
    auto timer = std::make_shared<asio::steady_timer>(w->executor);
    timer->expires_after(std::chrono::milliseconds(w->clockwork.wait(ms, kind)));
    co_await waitTimer(timer);
}

void spawnBeside(const Watch& w, asio::awaitable<void> work, std::string what) {
    asio::co_spawn(w->executor, std::move(work), [watcherId = w->work.watcherId, what](std::exception_ptr failure) {
        if (failure) warn("[watch] " + watcherId + " " + what + " failed: " + failureSentence(failure));
    });
}

asio::awaitable<void> letGoOfTab(Watch w) {
    if (w->board.chrome.holding()) co_await w->board.chrome.releaseTab(w->tabName, w->browserTurn);
}

asio::awaitable<void> borrow(Watch w) {
    std::vector<std::string> refs;
    auto add = [&](const std::string& ref) {
        if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(ref);
    };
    if (w->services.scriptRefs)
        for (const auto& ref : w->services.scriptRefs()) add(ref);
    for (const auto& ref : pluginRefs(w->dataFolder)) add(ref);
    if (w->watcher.unlock && !w->watcher.unlock->secret.empty()) add(w->watcher.unlock->secret);
    add(kSignInToken);
    std::map<std::string, std::string> values;
    try {
        if (w->link.secrets) values = co_await w->link.secrets(refs);
    } catch (...) {
        values.clear();
    }
    const bool wantsMore = std::any_of(refs.begin(), refs.end(), [](const std::string& ref) { return ref != kSignInToken; });
    const bool gotNothing = values.empty();
    w->board.store.vault().lendStanding(w->loanKey, std::move(values));
    // Set before the throw, so a locked vault does not make every cycle of the hold-off ask again;
    // the next try comes after an hour. A missing sign-in token alone is no failure here, and
    // neither is a partial answer.
    w->lastBorrowAt = nowMs();
    if (wantsMore && gotNothing) throw NeedsPerson("the board's vault is locked — unlock it in the app");
}

asio::awaitable<WatchEnd> loop(Watch w) {
    report(w, true);
    while (!w->stopped) {
        // The exception is carried out of the catch block because co_await is not allowed inside a
        // handler, and the back-off below has to await.
        std::exception_ptr failure;
        try {
            CycleEnd ended = co_await cycle(w);
            if (ended) co_return *ended;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (w->stopped) break;
        std::int64_t napMs = kCycleNap;
        try {
            std::rethrow_exception(failure);
        } catch (const NeedsPerson& needs) {
            set(w, WatchState::needsPerson, needs.what());
            w->holdOffUntil = nowMs() + kHoldOff;
            napMs = 0;
        } catch (const Halted& halted) {
            set(w, WatchState::watching, halted.what());
        } catch (...) {
            // The count before this failure chooses the nap, so the first failure gives n = 0 and
            // 20 s. A needed person or a halt leaves the count alone.
            const std::int64_t n = w->errorCount;
            const std::string text = message(failure);
            set(w, WatchState::error, text);
            warn("[watch] " + w->work.watcherId + ": " + text);
            w->errorCount = n + 1;
            napMs = cycleBackOff(n);
        }
        // After a person was needed the next cycle starts at once; its hold-off naps.
        if (napMs > 0) co_await nap(w, napMs);
    }
    while (!w->runningJobs.empty()) co_await pause(w, 500, WaitKind::poll);
    co_return WatchEnd{.summary = "Stopped watching " + w->watcher.name + ".", .error = std::nullopt};
}

asio::awaitable<WatchHandle> WatcherHost::startWatch(WatchWork work, WatchLink link, WatchClockwork clockwork) {
    const std::string dataFolder = _board.dataFolder();
    std::optional<Watcher> watcher = loadWatcher(dataFolder, work.watcherId);
    if (!watcher) throw std::runtime_error("there is no watcher called " + work.watcherId + " in " + watchersRoot(dataFolder));

    if (!clockwork.wait) clockwork.wait = [](std::int64_t ms, WaitKind) { return ms; };
    if (!clockwork.random) {
        auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
        clockwork.random = [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
    }
    auto executor = co_await asio::this_coro::executor;
    auto w = std::make_shared<RunningWatch>(executor, std::move(clockwork), _board, _player);
    w->work = work;
    w->link = std::move(link);
    w->services = _services;
    w->dataFolder = dataFolder;
    w->watcher = *watcher;
    if (watchesPage(*watcher)) {
        w->pageWatcher = *watcher;
        w->probe = watcher->probe;
        w->onChange = watcher->onChange;
    }
    w->tabName = "watch:" + work.watcherId;
    w->browserTurn.priority = watcher->chromePriority ? static_cast<int>(*watcher->chromePriority) : (w->pageWatcher ? 300 : 100);
    w->browserTurn.label = work.watcherId;
    w->startedAt = nowMs();
    if (watcher->pace) w->paceRules = browser::pace::rulesFrom(watcher->pace);
    w->paceFile = browser::pace::paceFile(dataFolder);
    w->jobs = watcher->jobs.value_or(std::vector<WatcherJob>{});
    // A job without `run` counts as needing the browser, so a watcher that watches no page and has
    // script jobs alone skips the busy check in cycle.
    w->needsBrowser = w->pageWatcher.has_value() ||
                      std::any_of(w->jobs.begin(), w->jobs.end(), [](const WatcherJob& job) { return !job.run; });
    // The running number keeps the loan keys of two watches for the same task apart, so ending one
    // loan leaves the other standing.
    const std::int64_t number = ++_watches;
    w->loanKey = "watch " + std::to_string(number) + " " + work.taskId;
    fillJobs(w);

    auto pending = std::make_shared<PendingEnd>(executor);
    spawnBeside(w, runWatch(w, pending), "the loop");
    WatchHandle handle;
    // The handle's functions share ownership, so they still work after the loop has ended; `end`
    // holds only the result and not the whole watch.
    handle.stop = [w, pending] { return stopWatch(w, pending); };
    handle.end = [pending] { return awaitEnd(pending); };
    co_return handle;
}

}  // namespace velka::watcher_host
