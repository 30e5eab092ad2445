// The drain of messages waiting to be sent and a watcher's timed jobs: turn jobs awaited by
// the loop, script jobs in the background with their own back-off.
#include "watcher_host/running_watch.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "playback/pace_ledger.hpp"

#include <algorithm>
#include <cmath>

namespace velka::watcher_host {

namespace asio = boost::asio;

namespace {

// Ten minutes in milliseconds. A drain held back by the pace is due again within this time, even
// when the ledger's answer lies further ahead.
constexpr std::int64_t kLongestReplyWait = 600'000;

// A failed script job waits 10 s, 20 s, 40 s, 80 s, 160 s, then 300 s.
std::int64_t jobBackOff(std::int64_t failuresBefore) {
    // With no earlier failure there is one doubling: 2 × 5 s = 10 s. After five there are six: 64
    // × 5 s = 320 s, held at 300 s. Capping the doublings at 7 keeps the shift small however long
    // a job goes on failing.
    const std::int64_t doublings = std::min<std::int64_t>(failuresBefore + 1, 7);
    return std::min<std::int64_t>((std::int64_t{1} << doublings) * 5'000, 300'000);
}

Json argumentsOf(const std::optional<Json>& args) { return args && args->is_object() ? *args : Json::object(); }

// What a job tells the chat when it found work: "chat", else "summary", else "<name>: found work".
std::string foundWork(const ScriptResult& result, const std::string& name) {
    if (result.chat) return *result.chat;
    if (result.summary) return *result.summary;
    return name + ": found work";
}

// Writes one ledger entry for each message the record script reports as sent, so a "sent" of 3
// uses up three sends of the pace. Without pace rules nothing is written.
void noteSends(const Watch& w, const ScriptResult& recorded) {
    if (!w->paceRules) return;
    const std::int64_t sent = whole(countOf(recorded, "sent"));
    for (std::int64_t i = 0; i < sent; ++i) browser::pace::note(w->clock, w->paceFile, browser::pace::PaceAction::send, w->replyGaps, *w->paceRules);
}

// Wraps runJob so that its failure ends here, as a count, a later due time, an error status and a
// warning. The watch and the job are taken by value because this coroutine outlives the call that
// started it.
asio::awaitable<void> jobInBackground(Watch w, WatcherJob job) {
    const std::string name = job.turn;
    std::exception_ptr failure;
    try {
        co_await runJob(w, job);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        w->jobFailures.erase(name);
    } else {
        // The count before this failure sets the wait, so the first one gives 10 s. It replaces
        // the due time already set for the job, and a later success erases the count so the waits
        // start over.
        const std::int64_t before = w->jobFailures.contains(name) ? w->jobFailures[name] : 0;
        w->jobFailures[name] = before + 1;
        for (auto& [key, at] : w->jobDue)
            if (key == name) at = nowMs() + jobBackOff(before);
        const std::string text = message(failure);
        set(w, WatchState::error, name + ": " + text);
        warn("[watch] " + w->work.watcherId + " " + name + ": " + text);
    }
    // Reached after success and failure alike. The name must leave the set before the wake, so
    // that the loop finds the job no longer running.
    w->runningJobs.erase(name);
    wake(w);
}

}  // namespace

std::int64_t nextDue(const Watch& w, const WatcherJob& job) {
    // An interval in seconds wins over the one in minutes when it is at least 1. An everyMinutes
    // of 5 gives 300,000 ms, to which the jitter, drawn in minutes, is added. The floor of 1,000
    // ms keeps a negative jitter from making the job due at once.
    const double interval = job.everySeconds && *job.everySeconds >= 1 ? static_cast<double>(*job.everySeconds) * 1'000
                                                                        : static_cast<double>(job.everyMinutes) * 60'000;
    const double jitter = spread(w, 0, static_cast<double>(job.jitterMinutes.value_or(0))) * 60'000;
    return nowMs() + std::max<std::int64_t>(static_cast<std::int64_t>(interval) + roundHalfAway(jitter).value_or(0), 1'000);
}

const WatcherJob* jobNamed(const Watch& w, const std::string& name) {
    for (const auto& job : w->jobs)
        if (job.turn == name) return &job;
    // An unknown name gives null. A found job is a pointer into the watch's list, good only while
    // that list is unchanged.
    return nullptr;
}

// Sends waiting messages in a fixed order: ask the pace, claim a batch, play the sending
// recording, record the outcome. Nothing starts while a turn is running.
asio::awaitable<void> drain(Watch w) {
    if (!w->watcher.drain || w->currentTurn) co_return;
    const WatcherDrain def = *w->watcher.drain;
    if (w->paceRules) {
        const auto verdict = browser::pace::mayReply(w->clock, w->paceFile, *w->paceRules);
        if (!verdict.ok) {
            if (w->status.queued > 0) set(w, WatchState::watching, std::to_string(w->status.queued) + " to send; " + verdict.why);
            // The later of the two times is kept, so a longer wait already set is not shortened. A
            // pace that opens in 30 minutes is asked again after 10. Returning here comes before
            // the claim, so no message is claimed that could not be sent.
            w->nextDrainAt = std::max(w->nextDrainAt, std::min(verdict.until, nowMs() + kLongestReplyWait));
            co_return;
        }
    }
    Json claimArguments = Json::object();
    claimArguments["limit"] = def.limitUsed().value_or(5);
    const ScriptResult claim = co_await script(w, def.claim, claimArguments);
    tally(w, claim);
    const std::int64_t n = whole(countOf(claim, "claimed"));
    if (n > 0) {
        note(w, "sending " + std::to_string(n) + " queued " + std::string(n == 1 ? "message" : "messages"), true);
        set(w, WatchState::sending, counted(n, "message"));
        std::string runFile;
        // co_await is not allowed inside a catch handler, so the failure is kept and the record
        // script runs after the block. It is raised again once the sends are noted, and the caller
        // still sees it.
        std::exception_ptr failure;
        try {
            runFile = co_await play(w, def.recording, argumentsOf(def.args));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Messages that went out before the failure still count against the pace.
            Json noRun = Json::object();
            noRun["run_file"] = std::string();
            const ScriptResult recorded = co_await script(w, def.record, noRun);
            tally(w, recorded);
            noteSends(w, recorded);
            std::rethrow_exception(failure);
        }
        Json played = Json::object();
        played["run_file"] = runFile;
        const ScriptResult recorded = co_await script(w, def.record, played);
        tally(w, recorded);
        noteSends(w, recorded);
    }
    set(w, WatchState::watching, "");
}

asio::awaitable<void> job(Watch w, std::string name) {
    const WatcherJob* found = jobNamed(w, name);
    if (!found) co_return;
    // Copied because the pointer leads into the watch's job list, which may change while this
    // coroutine is suspended.
    const WatcherJob def = *found;
    if (def.run) {
        co_await runJob(w, def);
        co_return;
    }
    // A job with neither a script nor a gate starts its turn every time. With a gate, the turn
    // starts only when the gate's count is above zero, and the gate's summary goes along with it.
    if (!def.gate) {
        turn(w, name, "");
        co_return;
    }
    std::optional<ScriptResult> gate;
    try {
        gate = co_await script(w, def.gate->script, argumentsOf(def.gate->args));
    } catch (const Halted&) {
        co_return;
    }
    tally(w, *gate);
    if (countOf(*gate, def.gate->count) > 0) {
        note(w, foundWork(*gate, name));
        turn(w, name, gate->summary.value_or(""));
    }
}

void startJob(const Watch& w, const WatcherJob& job) {
    // The name goes in before the coroutine starts. Added afterwards, it could miss the erase of a
    // job that had already finished and leave that job marked as running.
    w->runningJobs.insert(job.turn);
    spawnBeside(w, jobInBackground(w, job), "the job " + job.turn);
}

// Runs up to three scripts in turn: the gate, the job's own, and the follow-up. A gate that halts
// or counts nothing ends the job without an error, so it does not lengthen the back-off.
asio::awaitable<void> runJob(Watch w, WatcherJob job) {
    const std::string name = job.turn;
    if (job.gate) {
        std::optional<ScriptResult> gate;
        try {
            gate = co_await script(w, job.gate->script, argumentsOf(job.gate->args));
        } catch (const Halted&) {
            co_return;
        }
        if (!(countOf(*gate, job.gate->count) > 0)) co_return;
        note(w, foundWork(*gate, name));
    }
    if (!job.run) co_return;
    const std::optional<ScriptResult> result = co_await step(w, name, job.run->script, argumentsOf(job.run->args));
    if (!result) co_return;
    // A gated job has already told the chat about its work, so only an ungated one does so here.
    // The follow-up's count is the key when there is one, otherwise the job's notify. With
    // neither, nothing is said.
    if (!job.gate) {
        const std::optional<std::string> key = job.then ? std::optional<std::string>(job.then->count) : job.notify;
        if (key && countOf(*result, *key) > 0) note(w, foundWork(*result, name));
    }
    // The stop flag is read again because the watch may have been stopped while the job's script
    // ran.
    if (!w->stopped && job.then && countOf(*result, job.then->count) > 0)
        co_await step(w, name, job.then->script, argumentsOf(job.then->args));
}

// Runs one script and spreads its result over the status, the tally, the kept record and the
// comment. A halt is shown in the status and gives nullopt, on which runJob ends. Other failures
// pass through and reach the back-off in jobInBackground.
asio::awaitable<std::optional<ScriptResult>> step(Watch w, std::string jobName, std::string scriptName, Json arguments) {
    set(w, WatchState::watching, jobName + ": running " + scriptName);
    std::optional<ScriptResult> result;
    std::optional<std::string> halted;
    try {
        result = co_await script(w, scriptName, std::move(arguments));
    } catch (const Halted& halt) {
        halted = halt.what();
    }
    if (halted) {
        set(w, WatchState::watching, jobName + ": " + *halted);
        co_return std::nullopt;
    }
    tally(w, *result);
    set(w, WatchState::watching, jobName + ": " + (result->summary ? firstLineOf(*result->summary) : std::string("done")));
    std::string record;
    // The script's own record is used as it is, even when empty. Otherwise a non-empty list of
    // items gives the summary and the "table" text, joined by a line break with empty parts left
    // out. In any other case the record stays empty.
    if (result->record) {
        record = *result->record;
    } else if (result->items && result->items->is_array() && !result->items->empty()) {
        std::vector<std::string> parts;
        if (result->summary && !result->summary->empty()) parts.push_back(*result->summary);
        const Json* table = field(result->extra, "table");
        if (table && table->is_string() && !table->get_ref<const std::string&>().empty()) parts.push_back(table->get<std::string>());
        record = joinText(parts, "\n");
    }
    keep(w, record);
    // A comment of blanks alone is not posted. The record is kept first, so a failure while
    // commenting does not lose it.
    if (result->comment && !trimJs(*result->comment).empty()) co_await commentOn(w, trimJs(*result->comment));
    co_return result;
}

}  // namespace velka::watcher_host
