// Page watches: a task whose watch names a watcher is watched by its bot for as long as it
// stays in a working column, on this machine through the watch starter or on a worker
// through a work order that names the watcher. The watch's reports and messages come back
// through the link here, or through the watch requests from the worker it runs on.
#include "running/run_watch.hpp"

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "history/work_history.hpp"
#include "machines/identity.hpp"
#include "model/recurrence.hpp"
#include "model/roles.hpp"
#include "requests/handlers.hpp"
#include "running/bot_turns.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "running/run_timers.hpp"
#include "store/credentials.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

// Milliseconds from the end of a watch that is to start again, or whose task is gone, to the sweep
// that follows.
constexpr std::int64_t kSweepAfterEnd = 500;
// Milliseconds a new watch may be absent from its machine's list before `missingWatches` takes it
// as lost.
constexpr std::int64_t kRestartAfter = 15'000;
// Both limits count characters, not bytes, because the text is cut by `firstChars`.
constexpr std::size_t kCommentLimit = 20'000;
constexpr std::size_t kPostLimit = 2'000;


bool working(std::string_view columnId) { return stateForColumn(columnId) == TaskState::working; }

// A stopping watch stays in the map until `finishWatch` removes it, so "has an entry" and "is
// still wanted" are different questions.
bool stopping(const Watching& watch) { return watch.stoppedBy.has_value(); }

// The first `limit` characters of the text, never cutting one in two.
std::string firstChars(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With limit 2,
        // "aéb" (4 bytes) counts "a" and the first byte of "é", skips its second byte, and is cut
        // at index 3, giving "aé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

// What the watch's bot says and does, on this machine or through a worker's requests.
void postFor(BoardDoor& door, const Watching& watch, const std::string& text) {
    // Task and bot are read anew from the board; when either is gone the post is dropped without
    // an error.
    const auto task = door.task(watch.taskId);
    const auto bot = door.bot(watch.botId);
    if (!task || !bot) return;
    door.postAs(*bot, BoardDoor::boardOf(*task), firstChars(text, kPostLimit));
}

void commentFor(BoardDoor& door, const Watching& watch, const std::string& text) {
    // Unlike a post, a comment is still written when the bot is gone, under the name "Bot".
    const auto bot = door.bot(watch.botId);
    door.comment(watch.taskId, firstChars(text, kCommentLimit), bot ? bot->name : std::string("Bot"));
}

void recordFor(BoardDoor& door, const Watching& watch, const std::string& text) {
    const auto task = door.task(watch.taskId);
    if (!task) return;
    work_history::recordWork(door.store().dataRoot(), watch.botId,
                             work_history::WorkTask{.number = task->number, .title = task->title}, text);
}

// The values of the references the board's vault holds; none once the loop has gone.
asio::awaitable<std::map<std::string, std::string>> vaultValues(PartRef<WatchRuns> loop, std::vector<std::string> refs) {
    std::map<std::string, std::string> out;
    WatchRuns* alive = loop.get();
    if (!alive) co_return out;
    Vault& vault = alive->door().store().vault();
    // A reference the vault has no value for is left out of the map, so the receiver sees a
    // missing key and not an empty value.
    for (const auto& ref : refs)
        if (auto value = vault.get(ref)) out[ref] = *value;
    co_return out;
}

enum class Says { comment, post, record };

// The parameters are taken by value because the coroutine may run after its caller's variables are
// gone. The watch is looked up when the coroutine runs, not when it is made, so one that ended in
// between gets nothing written.
asio::awaitable<void> sayHere(PartRef<WatchRuns> loop, std::string taskId, std::string runId, Says says, std::string text) {
    WatchRuns* alive = loop.get();
    Watching* watch = alive ? alive->watchOf(taskId, runId) : nullptr;
    if (!watch) co_return;
    switch (says) {
        case Says::comment: commentFor(alive->door(), *watch, text); break;
        case Says::post: postFor(alive->door(), *watch, text); break;
        case Says::record: recordFor(alive->door(), *watch, text); break;
    }
}

// The link of a watch on this machine: each call finds the watch by its run id, so a call
// that comes after the watch ended changes nothing.
WatchLink localLink(const PartRef<WatchRuns>& loop, const std::string& taskId, const std::string& runId) {
    WatchLink link;
    link.onStatus = [loop, taskId, runId](WatchStatus status) {
        WatchRuns* alive = loop.get();
        if (!alive) return;
        auto& watches = *alive;
        if (auto* watch = watches.watchOf(taskId, runId)) watches.report(*watch, status);
    };
    link.secrets = [loop](std::vector<std::string> refs) { return vaultValues(loop, std::move(refs)); };
    link.comment = [loop, taskId, runId](std::string text) {
        return sayHere(loop, taskId, runId, Says::comment, std::move(text));
    };
    link.post = [loop, taskId, runId](std::string text) {
        return sayHere(loop, taskId, runId, Says::post, std::move(text));
    };
    link.recordWork = [loop, taskId, runId](std::string text) {
        return sayHere(loop, taskId, runId, Says::record, std::move(text));
    };
    return link;
}

// Carries a watch on this machine from start to end: starts it, stores its handle for `stopWatch`,
// waits for it to finish and hands the end to `finishWatch`. A stop only asks the watch to end;
// the entry is removed here, once `done` has completed.
asio::awaitable<void> watchHere(PartRef<WatchRuns> loop, WatchStarter starter, std::string taskId, std::string runId,
                                WatchWork work) {
    std::optional<WatchEnd> end;
    std::exception_ptr failure;
    try {
        WatchLink link = localLink(loop, taskId, runId);
        WatchHandle handle = co_await starter(work, link);
        // Loop and watch are looked up again after the wait, since either may have gone while the
        // watch was starting; a pointer taken before it could dangle.
        WatchRuns* alive = loop.get();
        Watching* watch = alive ? alive->watchOf(taskId, runId) : nullptr;
        if (watch) {
            watch->handle = handle;
            // A stop asked for while the watch was starting reaches it now.
            if (stopping(*watch) && handle.stop) alive->timers().spawn("stopping a watch", callStop(handle.stop));
        } else if (alive && handle.stop) {
            // The entry is gone or belongs to a newer run, so no one else holds this handle;
            // without this stop the started watch would go on with no way to reach it.
            alive->timers().spawn("stopping a watch", callStop(handle.stop));
        }
        auto done = handle.done;
        end = co_await done();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure to start and a failure while watching both become an ordinary end with an error,
    // so the task is put back in the same way for each.
    if (failure) end = WatchEnd{.summary = "", .error = failureSentence(failure, "it failed")};
    if (WatchRuns* alive = loop.get()) alive->finishWatch(taskId, runId, *end);
}

// The machine a task should be watched on now: the task's, else its bot's, else this
// machine; the watch's own when the bot is gone.
std::string wantedMachine(BoardDoor& door, const Task& task, const Watching& watch) {
    if (task.machineId && !task.machineId->empty()) return *task.machineId;
    const auto bot = door.bot(watch.botId);
    // `machineFor` needs a bot. Staying on the watch's own machine keeps a deleted bot from
    // looking like a wish to move.
    if (!bot) return watch.machineId;
    return machineFor(task, *bot);
}

Json secondText(const Json& args) {
    const auto value = handlers::arg(args, 1, handlers::ArgKind::notNull);
    // The result is always a JSON string, so the callers' `get<std::string>()` cannot meet another
    // type: null or no value gives "", and the number 42 gives "42".
    if (!value) return "";
    if (value->is_string()) return *value;
    return value->dump();
}

}  // namespace

// A task already in progress was picked up before, so `considerWatch` holds it for a locked vault
// without posting the notice.
bool _resuming(const Task& task) { return task.watch && !task.watch->empty() && task.columnId == "progress"; }

Watching* WatchRuns::watchOf(const std::string& taskId, const std::string& runId) {
    const auto found = watching.find(taskId);
    // The run id must match as well as the task: after a restart the same task has a new run, and
    // a late call from the old one must not touch it.
    if (found == watching.end() || found->second.runId != runId) return nullptr;
    return &found->second;
}

Watching* WatchRuns::watchWithRun(const std::string& runId) {
    // The map is keyed by task id and a worker's request names only the run, hence the search
    // through the entries.
    for (auto& [taskId, watch] : watching)
        if (watch.runId == runId) return &watch;
    return nullptr;
}

void WatchRuns::report(Watching& watch, const WatchStatus& status) {
    watch.status = status;
    _host.announce();
}

// Brings the watch of one task in line with the board. Without a watch it checks whether one may
// start; with one it leaves it, moves it to another machine or stops it. Calling it again with
// nothing changed is harmless, as an existing entry prevents a second start.
void WatchRuns::considerWatch(const Task& task) {
    const auto found = watching.find(task.id);
    if (found == watching.end()) {
        // `finishWatch` writes the error of a failed watch on the task, so a failing watch is not
        // started over and over; it waits until the error is cleared.
        if (!task.error.empty()) return;
        if (!task.botId || task.botId->empty()) return;
        const auto bot = _host.door().bot(*task.botId);
        if (!bot) return;
        // A task in a working column may start at once. One in its bot's start column may too,
        // unless it recurs: a recurring task has to reach a working column first.
        if (!working(task.columnId) && (task.columnId != bot->startColumnId || task.recurrence.enabled)) return;
        if (!_host.clearToStart(task, *bot, "starts watching")) return;
        if (_host.door().store().vault().isLocked()) {
            // The list makes the notice and the announcement happen once for each task, however
            // often it is considered while the vault stays locked.
            if (std::find(heldLocked.begin(), heldLocked.end(), task.id) == heldLocked.end()) {
                heldLocked.push_back(task.id);
                if (!_resuming(task))
                    _host.door().notice(BoardDoor::boardOf(task), task.number +
                                                     " is waiting: this board's vault is locked, so it has no secrets "
                                                     "to watch with. It starts once the vault is unlocked.");
                _host.announce();
            }
            return;
        }
        // `erase` gives the number removed, so clients are told only when the task had really been
        // held.
        if (std::erase(heldLocked, task.id) > 0) _host.announce();
        startWatchRun(task, *bot);
        return;
    }
    Watching& watch = found->second;
    if (working(task.columnId) || stopping(watch)) {
        // A watch that is being stopped is left alone whatever column or machine the task has now;
        // what comes next is decided after it has finished.
        if (stopping(watch)) return;
        const std::string machine = wantedMachine(_host.door(), task, watch);
        if (machine == watch.machineId) return;
        const auto bot = _host.door().bot(watch.botId);
        _host.door().comment(task.id, "Moving this to " + machine + " — stopping it on " + watch.machineId + " first.",
                       bot ? bot->name : std::string(kChiefName));
        // Set before the stop so that `finishWatch` leaves the task in its column and asks for a
        // sweep, instead of closing the watch. The new machine is chosen at the next start, by
        // `machineFor`.
        watch.again = true;
        stopWatch(task.id, "the move to " + machine);
        return;
    }
    // The task has left the working columns while being watched, which counts as a stop asked for
    // by the person.
    stopWatch(task.id, _host.door().userName());
}

void WatchRuns::startWatchRun(const Task& task, const Bot& bot) {
    // Each start gets its own run id; that is what tells answers of this run from those of an
    // earlier one on the same task.
    const std::string runId = _host.door().freshId("w");
    const std::string machine = machineFor(task, bot);
    const std::int64_t now = toMillis(_host.door().clock().now());
    // Recorded before the board is changed: should the patch below lead to `considerWatch`, it
    // finds this entry and does not start a second watch.
    watching[task.id] = Watching{.taskId = task.id, .botId = bot.id, .machineId = machine, .runId = runId, .since = now};

    // Read before the patch, which puts the task in "progress" in any case. A watch that is taken
    // up again gets no second "picked this up" comment or post.
    const bool resuming = task.columnId == "progress";
    Json fields = Json::object();
    fields["columnId"] = "progress";
    fields["error"] = "";
    fields["lastRunAt"] = toIso(fromMillis(now));
    fields["botId"] = bot.id;
    _host.door().patch(task.id, fields);
    _host.door().setBotState(bot.id, BotState::working);
    if (!resuming) {
        _host.door().comment(task.id, "Picked this up and started watching.", bot.name);
        _host.door().postAs(bot, BoardDoor::boardOf(task), "Picking up " + task.number + ": " + task.title);
    }
    _host.announce();

    const std::string watcher = task.watch.value_or("");
    if (machine != machineId()) {
        const std::string taskId = task.id;
        // The entry is made before the order is published, so that an answer finds it however soon
        // it comes.
        _host.sentRuns()[runId] = Remote{.machineId = machine,
                                    .taskId = task.id,
                                    .botId = bot.id,
                                    .finish = [self = ref(), taskId, runId](TaskResult result) {
                                        WatchRuns* alive = self.get();
                                        if (!alive) return;
                                        // This destroys the stored function itself, so a caller
                                        // must run a copy of `finish`, as `stopWatch` and
                                        // `missingWatches` do.
                                        alive->_host.sentRuns().erase(runId);
                                        WatchEnd end;
                                        // Any outcome counts as a plain end of watching and its
                                        // content is not used; only a result without one carries
                                        // an error on.
                                        if (!result.outcome) end.error = result.error.value_or("failed");
                                        alive->finishWatch(taskId, runId, end);
                                    }};
        // No time limit: a watch runs for as long as its task stays in progress.
        const Work work{.runId = runId,
                        .machineId = machine,
                        .taskId = task.id,
                        .botId = bot.id,
                        .instruction = "",
                        .bot = _workerBot(_host.runnerParts(), task, bot),
                        .watch = watcher};
        _host.door().hub().publish("board:work", work.toJson());
        return;
    }
    const WatchStarter& starter = _host.watchStarter();
    if (!starter) {
        // Ended through the usual path, so the error lands on the task and the task goes back to
        // its first column.
        finishWatch(task.id, runId, WatchEnd{.summary = "", .error = "this machine has no browser to watch with"});
        return;
    }
    WatchWork work{.runId = runId, .taskId = task.id, .botId = bot.id, .watch = watcher, .bot = _workerBot(_host.runnerParts(), task, bot)};
    _timers.spawn("a watch", watchHere(ref(), starter, task.id, runId, std::move(work)));
}

// Ends one run: removes its entry, frees the bot, then writes the result on the task. A second
// call for the same run finds no entry and does nothing, so a late answer after a forced stop is
// harmless.
void WatchRuns::finishWatch(const std::string& taskId, const std::string& runId, const WatchEnd& end) {
    Watching* found = watchOf(taskId, runId);
    if (!found) return;
    const Watching watch = std::move(*found);
    // Erased before `settleBot`, which leaves a bot busy while it still watches something; the
    // ended watch must not count. The copy above keeps its fields for the rest of the method.
    watching.erase(taskId);
    _host.settleBot(watch.botId);
    _host.announce();

    const auto task = _host.door().task(taskId);
    // With the task gone there is nothing to write on, and a watch due to start again keeps its
    // task as it stands; both only ask for a sweep.
    if (!task || watch.again) {
        _host.sweepAfter(kSweepAfterEnd);
        return;
    }
    const auto bot = _host.door().bot(watch.botId);
    const std::string writer = bot ? bot->name : std::string(kChiefName);
    const auto columns = _host.door().columns(task->categoryId);
    // Tested before `stoppedBy`, because a stop by schedule sets both. The task goes to the last
    // column of its category, or to "done" when there are no columns.
    if (watch.doneForDay) {
        _host.door().comment(taskId, "Finished for the day on schedule.", writer);
        Json fields = Json::object();
        fields["columnId"] = columns.empty() ? std::string("done") : columns.back().id;
        _host.door().patch(taskId, fields);
        return;
    }
    const std::string back = columns.empty() ? std::string("backlog") : columns.front().id;
    // An error counts only when nobody asked for the stop. A worker that does not answer a stop in
    // time is finished with the error "stopped", and that must read as a stop, not as a failure.
    if (!watch.stoppedBy && end.error) {
        _host.door().comment(taskId, "Watching stopped: " + *end.error, writer);
        _host.door().post(BoardDoor::boardOf(*task), writer, MessageAuthorType::bot, bot ? bot->id : std::string(kChiefId),
                    task->number + " stopped watching: " + *end.error);
        Json fields = Json::object();
        fields["error"] = *end.error;
        fields["columnId"] = back;
        _host.door().patch(taskId, fields);
        return;
    }
    _host.door().comment(taskId,
                   watch.stoppedBy ? "Stopped watching — " + *watch.stoppedBy + " asked me to." : "Stopped watching.",
                   writer);
    // The task is moved only if it still stands in a working column; one the person has already
    // put elsewhere keeps that place.
    if (working(task->columnId)) {
        Json fields = Json::object();
        fields["columnId"] = back;
        _host.door().patch(taskId, fields);
    }
}

// Asks a watch to end and returns without waiting. The first request wins: `who` of a later one is
// ignored, and the name kept is the one `finishWatch` puts in its comment.
void WatchRuns::stopWatch(const std::string& taskId, const std::string& who) {
    const auto found = watching.find(taskId);
    if (found == watching.end() || stopping(found->second)) return;
    Watching& watch = found->second;
    watch.stoppedBy = who;
    if (watch.status) watch.status = watch.status->copyWith({.state = WatchState::stopping, .detail = ""});
    _host.announce();
    if (watch.machineId == machineId()) {
        // A watch still starting is stopped as soon as its handle arrives.
        if (watch.handle && watch.handle->stop) _timers.spawn("stopping a watch", callStop(watch.handle->stop));
        return;
    }
    Json order = Json::object();
    order["runId"] = watch.runId;
    order["machineId"] = watch.machineId;
    order["taskId"] = taskId;
    _host.door().hub().publish("board:work-stop", order);
    const std::string runId = watch.runId;
    // The way out when the worker never answers: if the run is still open after the limit, it is
    // finished here. When the worker answered in time its entry is gone and the timer does
    // nothing. The run id is captured rather than the entry, which may not live that long.
    _timers.later(watchStopLimit().count(), [self = ref(), runId] {
        WatchRuns* watches = self.get();
        if (!watches) return;
        const auto& remote = watches->_host.sentRuns();
        const auto open = remote.find(runId);
        if (open == remote.end() || !open->second.finish) return;
        // Copied because running it erases the entry it is stored in.
        const auto finish = open->second.finish;
        finish(TaskResult::failed("stopped"));
    });
}

// Compares the runs a machine says it has with the watches it was sent, and restarts those it
// lacks. Watches being stopped are passed over, since missing is what they are meant to become.
void WatchRuns::missingWatches(const std::string& machine, const std::vector<std::string>& runIds) {
    const std::int64_t now = toMillis(_host.door().clock().now());
    const auto watches = watching;  // finishing a watch changes the map
    for (const auto& [taskId, watch] : watches) {
        if (watch.machineId != machine || stopping(watch)) continue;
        if (std::find(runIds.begin(), runIds.end(), watch.runId) != runIds.end()) continue;
        // A list made before the work order arrived cannot name the new run. A watch 14,999 ms old
        // is left alone; at 15,000 ms it is taken as lost.
        if (now - watch.since < kRestartAfter) continue;
        const auto& sent = _host.sentRuns();
        const auto open = sent.find(watch.runId);
        if (open == sent.end() || !open->second.finish) continue;
        log("[runner] " + logSafe(taskId) + " is not watching on " + logSafe(machine) + " — starting it again");
        // Set before `finish`, which ends in `finishWatch`: with the flag the task stays where it
        // is and a sweep follows; without it the error would be written on the task and no restart
        // would come.
        if (auto* current = watchOf(taskId, watch.runId)) current->again = true;
        const auto finish = open->second.finish;
        finish(TaskResult::failed(machine + " was not running it"));
    }
}

void WatchRuns::endOfDay() {
    const auto watches = watching;  // stopping a watch changes the map
    const Instant now = fromMillis(toMillis(_host.door().clock().now()));
    for (const auto& [taskId, watch] : watches) {
        if (stopping(watch)) continue;
        const auto task = _host.door().task(taskId);
        if (!task) continue;
        // The stop time is worked out from the moment the watch began, not from now. With a stop
        // time of 5:00 PM nothing happens at 4:59 PM, and the watch is stopped from 5:00 PM on.
        const auto stopAt = stopTimeFor(task->recurrence, fromMillis(watch.since));
        if (!stopAt || now < *stopAt) continue;
        // Set on the live entry, as `watch` is part of the copy, and before the stop, so that
        // `finishWatch` files the task as finished for the day.
        if (auto* current = watchOf(taskId, watch.runId)) current->doneForDay = true;
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(stopAt->time_since_epoch()).count();
        stopWatch(taskId, "its schedule (until " + _clock(millis) + ")");
    }
}

Watching* WatchRuns::watchSentTo(const std::string& runId, const Session& session) {
    Watching* watch = watchWithRun(runId);
    if (!watch) return nullptr;
    const std::string asking = session.machineId.value_or("");
    // Only a session that names the watch's own machine gets the watch. Another machine is logged
    // and refused, and a session without a machine id is refused silently; the requests answer
    // false in both cases, as they do for an unknown run.
    if (!asking.empty() && asking == watch->machineId) return watch;
    if (!asking.empty())
        warn("[runner] " + logSafe(asking) + " spoke for the watch " + logSafe(runId) + ", which runs on " +
             watch->machineId + " — ignored");
    return nullptr;
}

void _registerWatchRequests(handlers::RequestTable& table, PartRef<WatchRuns> loop) {
    // Every watch request must come from the machine the watch runs on: another machine may
    // not change what the person sees of a watch, nor write on its task.
    table.register_("watch:report", [loop](const Json& args, const Session& session) -> asio::awaitable<Json> {
        Watching* watch = loop.required().watchSentTo(handlers::textArg(args, 0).value_or(""), session);
        if (!watch) co_return false;
        WatchStatus status;
        try {
            status = WatchStatus::fromJson(handlers::mapArg(args, 1));
        } catch (const std::exception&) {
            // A status that cannot be read is answered with false and the last good status stays.
            co_return false;
        }
        loop.required().report(*watch, status);
        co_return true;
    });
    table.register_("watch:post", [loop](const Json& args, const Session& session) -> asio::awaitable<Json> {
        Watching* watch = loop.required().watchSentTo(handlers::textArg(args, 0).value_or(""), session);
        if (!watch) co_return false;
        // The answer true means the watch accepted the request; the post itself is still dropped
        // if the task or bot is gone.
        postFor(loop.required().door(), *watch, secondText(args).get<std::string>());
        co_return true;
    });
    table.register_("watch:record", [loop](const Json& args, const Session& session) -> asio::awaitable<Json> {
        Watching* watch = loop.required().watchSentTo(handlers::textArg(args, 0).value_or(""), session);
        if (!watch) co_return false;
        recordFor(loop.required().door(), *watch, secondText(args).get<std::string>());
        co_return true;
    });
    table.register_("watch:comment", [loop](const Json& args, const Session& session) -> asio::awaitable<Json> {
        Watching* watch = loop.required().watchSentTo(handlers::textArg(args, 0).value_or(""), session);
        if (!watch) co_return false;
        // Goes through the same function as a comment from a watch on this machine, so the length
        // limit and the writer's name are the same for both.
        commentFor(loop.required().door(), *watch, secondText(args).get<std::string>());
        co_return true;
    });
}

}  // namespace velka::run_loop
