// What a running watch says and runs outside itself: its status to the task side, notes to
// the chat, lines of record and comments, board scripts, recordings and bot turns.
#include "watcher_host/running_watch.hpp"

#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "playback/player.hpp"
#include "playback/recording_store.hpp"
#include "store/layout.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velka::watcher_host {

namespace asio = boost::asio;

// ---- Plain helpers -----------------------------------------------------------------------

std::string message(std::exception_ptr failure) { return failureSentence(failure); }

std::string firstLineOf(const std::string& text) {
    const auto at = text.find('\n');
    return at == std::string::npos ? text : text.substr(0, at);
}

double countOf(const ScriptResult& result, const std::string& name) {
    if (!result.counts) return 0;
    for (const auto& [key, value] : *result.counts)
        if (key == name) return numberValue(value);
    return 0;
}

std::int64_t whole(double count) {
    if (!std::isfinite(count)) return 0;
    constexpr double kLargest = 9.0e15;
    return static_cast<std::int64_t>(std::clamp(std::trunc(count), -kLargest, kLargest));
}

std::string isoNow() { return toIso(fromMillis(nowMs())); }

std::string counted(std::int64_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string withoutLiveMode(const std::string& text) {
    static const Regex aside = Regex::constant(R"(([;,—–]\s*)?(?<!\b(?:to|in) )\blive mode\b([:;,.]\s*)?)", {.ignoreCase = true});
    static const Regex emptyParens = Regex::constant(R"(\(\s*\))");
    static const Regex blanks = Regex::constant(R"(\s{2,})");
    static const Regex blankBeforeMark = Regex::constant(R"(\s+([,;.):]))");
    static const Regex leading = Regex::constant(R"(^[\s:;,.—–-]+)");
    static const Regex trailing = Regex::constant(R"([\s:;,—–-]+$)");
    std::string out = aside.replace(text, [](const RegexMatch& match) {
        const bool both = match.groups.size() > 2 && match.groups[1] && match.groups[2];
        return both ? *match.groups[1] : std::string();
    });
    out = emptyParens.replace(out, "");
    out = blanks.replace(out, " ");
    out = blankBeforeMark.replace(out, [](const RegexMatch& match) { return *match.groups[1]; });
    out = leading.replace(out, "");
    return trailing.replace(out, "");
}

// ---- Status ----------------------------------------------------------------------------

void report(const Watch& w, bool force) {
    const auto& s = w->status;
    const std::string key = std::string(nameOf(s.state)) + "|" + s.detail + "|" + std::to_string(s.queued) + "|" +
                            std::to_string(s.failed);
    const std::int64_t now = nowMs();
    if (!force && key == w->lastReportKey && now - w->lastReportAt < 15'000) return;
    w->lastReportAt = now;
    w->lastReportKey = key;
    if (!w->link.status) return;
    try {
        w->link.status(s);
    } catch (...) {
        // The task side's trouble showing a status is its own.
    }
}

void set(const Watch& w, WatchState state, std::string detail) {
    w->status = w->status.copyWith({.state = state, .detail = std::move(detail)});
    report(w);
}

void tally(const Watch& w, const ScriptResult& result) {
    if (!result.counts) return;
    WatchStatusChange change;
    for (const auto& [key, value] : *result.counts) {
        if (key == "queued") change.queued = whole(numberValue(value));
        if (key == "sending") change.sending = whole(numberValue(value));
        if (key == "failed") change.failed = whole(numberValue(value));
    }
    w->status = w->status.copyWith(change);
}

// ---- Chat notes, record lines and comments ------------------------------------------------

namespace {

asio::awaitable<void> sayToTaskSide(Watch w, std::function<asio::awaitable<void>(std::string)> say, std::string text,
                                    std::string what) {
    try {
        co_await say(std::move(text));
    } catch (...) {
        warn("[watch] " + w->work.watcherId + " " + what + ": " + message(std::current_exception()));
    }
}

}  // namespace

void note(const Watch& w, const std::string& text, bool repeat) {
    const std::string line = withoutLiveMode(firstLineOf(text));
    if (line.empty()) return;
    const std::string said = w->watcher.name + ": " + line;
    const std::int64_t now = nowMs();
    if (!repeat) {
        const auto earlier = w->noteTimes.find(said);
        if (earlier != w->noteTimes.end() && now - earlier->second < 1'800'000) return;
    }
    w->noteTimes[said] = now;
    if (!w->link.post) return;
    spawnBeside(w, sayToTaskSide(w, w->link.post, said, "could not post to chat"), "a chat note");
}

void keep(const Watch& w, const std::string& text) {
    const std::string trimmed = trimJs(text);
    if (trimmed.empty() || !w->link.keep) return;
    spawnBeside(w, sayToTaskSide(w, w->link.keep, trimmed, "could not add to the record"), "a line of record");
}

asio::awaitable<void> commentOn(Watch w, std::string text) {
    try {
        if (!w->link.comment) throw std::runtime_error("the task side takes no comments");
        co_await w->link.comment(std::move(text));
    } catch (...) {
        warn("[watch] " + w->work.watcherId + " could not comment: " + message(std::current_exception()));
    }
}

// ---- Scripts ---------------------------------------------------------------------------

namespace {

asio::awaitable<Json> runInLentBrowser(Watch w, Script found, Json arguments, std::shared_ptr<ScriptOutcome> outcome,
                                       std::string address, browser::LeasePtr lease) {
    *outcome = co_await w->services.runScript(found, arguments, address, lease);
    co_return Json();
}

asio::awaitable<ScriptOutcome> outcomeInLentBrowser(Watch w, Script found, Json arguments) {
    auto outcome = std::make_shared<ScriptOutcome>();
    browser::BrowserTurn lendTurn;
    lendTurn.priority = found.chromePriority ? static_cast<int>(whole(numberValue(*found.chromePriority))) : 100;
    lendTurn.label = found.id;
    browser::LentWork lent = [w, found, arguments, outcome](std::string address, browser::LeasePtr lease) {
        return runInLentBrowser(w, found, arguments, outcome, std::move(address), std::move(lease));
    };
    co_await w->board.chrome.lend(lent, lendTurn);
    co_return *outcome;
}

}  // namespace

asio::awaitable<ScriptResult> script(Watch w, std::string name, Json arguments) {
    std::optional<Script> found = w->services.findScript ? w->services.findScript(name) : std::nullopt;
    if (!found) throw std::runtime_error("there is no script called " + name);
    if (!w->services.runScript) throw std::runtime_error("the app cannot run scripts here");
    ScriptOutcome outcome;
    if (found->browser)
        outcome = co_await outcomeInLentBrowser(w, *found, arguments);
    else
        outcome = co_await w->services.runScript(*found, arguments, std::nullopt, nullptr);
    const std::string line = firstLineOf(outcome.text);
    if (outcome.isError || !outcome.result) throw std::runtime_error(line);
    const ScriptResult& result = *outcome.result;
    if (result.halted == true) throw Halted(line);
    if (result.blocked || result.ok == false) throw std::runtime_error(line);
    co_return result;
}

// ---- Recordings ------------------------------------------------------------------------

namespace {

// A step that waits for the person fails at once: the watch holds off instead of waiting.
asio::awaitable<void> askFailsAtOnce(std::shared_ptr<std::optional<std::string>> lastAsk, std::string text) {
    *lastAsk = text;
    throw NeedsPerson(text);
    co_return;
}

}  // namespace

asio::awaitable<std::string> play(Watch w, std::string recordingId, Json arguments) {
    std::optional<Recording> recording = browser::loadRecording(w->dataFolder, recordingId);
    if (!recording) throw std::runtime_error("there is no recording called " + recordingId);
    const std::string runId = w->player.newRunId();
    auto lastAsk = std::make_shared<std::optional<std::string>>();
    browser::AskPerson ask = [lastAsk](std::string text, std::optional<std::string>) {
        return askFailsAtOnce(lastAsk, std::move(text));
    };
    browser::RunExtras extras;
    extras.screenshots = browser::Screenshots::failures;
    extras.tab = w->tabName;
    extras.turn = w->browserTurn;
    w->playing.insert(runId);
    browser::RunRecord record;
    std::exception_ptr failure;
    try {
        record = co_await w->player.run(*recording, std::move(arguments), false, ask, runId, extras);
    } catch (...) {
        failure = std::current_exception();
    }
    w->playing.erase(runId);
    if (failure) std::rethrow_exception(failure);
    if (!record.ok && *lastAsk) throw NeedsPerson(**lastAsk);
    if (record.ok || record.stepsRun != 0) co_return layout::recordingRunDirectory(w->dataFolder, recordingId, record.runId) + "/run.json";
    throw std::runtime_error(record.error.value_or(recording->name + " did not run"));
}

// ---- Bot turns -------------------------------------------------------------------------

namespace {

const WatcherTurn* turnNamed(const Watch& w, const std::string& name) {
    for (const auto& [key, value] : w->watcher.turns)
        if (key == name) return &value;
    return nullptr;
}

asio::awaitable<void> runTurn(Watch w, std::string name, WatcherTurn defined, std::string summary) {
    try {
        set(w, WatchState::replying, name);
        if (w->link.beforeTurn) co_await w->link.beforeTurn();
        std::string text = trimJs(defined.brief) + "\n\nFollow the " + inQuotes(defined.skill) + " skill.";
        if (!summary.empty()) text += "\n\n" + summary;
        if (!w->services.takeTurn) throw std::runtime_error("the app cannot run bot turns here");
        TurnRequest request;
        request.text = text;
        request.work = w->work;
        const std::string reply = co_await w->services.takeTurn(request);
        w->status = w->status.copyWith({.lastTurn = isoNow()});
        log("[watch] " + w->work.watcherId + " " + name + " turn: " + firstLineOf(reply));
        keep(w, reply);
        const std::string trimmed = trimJs(reply);
        if (defined.comment == true && !trimmed.empty()) co_await commentOn(w, trimmed);
    } catch (...) {
        if (!w->stopped) set(w, WatchState::error, name + " turn failed: " + message(std::current_exception()));
    }
    if (w->link.afterTurn) {
        try {
            co_await w->link.afterTurn();
        } catch (...) {
            // What the turn changed goes back with the next turn.
        }
    }
    w->currentTurn.reset();
    w->nextDrainAt = 0;
    wake(w);
}

}  // namespace

void turn(const Watch& w, const std::string& name, const std::string& summary) {
    const WatcherTurn* defined = turnNamed(w, name);
    if (!defined) return;
    if (w->currentTurn) {
        if (std::find(w->pendingTurns.begin(), w->pendingTurns.end(), name) == w->pendingTurns.end())
            w->pendingTurns.push_back(name);
        return;
    }
    w->currentTurn = name;
    spawnBeside(w, runTurn(w, name, *defined, summary), "a bot turn");
}

asio::awaitable<void> turnEnded(Watch w) {
    while (w->currentTurn) co_await pause(w, 100, WaitKind::poll);
}

}  // namespace velka::watcher_host
