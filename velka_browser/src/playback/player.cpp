/*
 * Plays one recording and answers with its record. Player::run makes the checks that can refuse a
 * run, tries to copy the sign-in, and hands the browser a work routine. That routine builds the
 * shared RunState, opens the start address, runs the steps, checks what they read and turns
 * success or failure into a RunRecord. The two sides meet in RunContext, whose record slot the
 * routine fills last. A run id has to be pending before the browser is awaited, and its state
 * active before the first step, or a request to stop would miss the run.
 */
#include "playback/player.hpp"

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/iso_time.hpp"
#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "playback/player_parts.hpp"
#include "playback/player_services.hpp"
#include "review/sift_rows.hpp"
#include "review/think.hpp"
#include "protocol/hub.hpp"
#include "requests/handlers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "platform/platform.hpp"
#include "playback/pace_ledger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using devtools::PagePtr;

namespace {


// What the entry hands the work routine, and the record the routine leaves for it.
struct RunContext {
    // Borrowed, and still used after the last step to take the run off the active set, so it has
    // to stay alive until then.
    Player* player = nullptr;
    Recording recording;
    Json arguments;
    std::string runId;
    std::string startedAt;
    RunOptions options;
    // Empty when no copy was tried or when the copying threw. A copy that came back with ok false
    // is kept, so its error reaches the record's session.
    std::optional<SeedOutcome> seed;
    bool touchesFacebook = false;
    // Set by the last step of work. Player::run takes an empty slot as a failure even when the
    // browser call returned normally.
    std::optional<RunRecord> record;
};

// 1 gives "1 time", while 0 and 3 give "0 times" and "3 times".
std::string plural(std::int64_t count) { return std::to_string(count) + (count == 1 ? " time" : " times"); }

}  // namespace

// Judges the tallies once the steps are over. A key whose reads all came back empty fails the run,
// while fields that were often absent just leave notes in the data. It has to run before
// outputJson, so that the notes also reach the record's output and the written file.
void checkReads(RunState& state) {
    std::vector<std::string> nothing;
    for (const auto& [key, tally] : state.tallies) {
        // A key that was not read has 0 reads and 0 empties, which are equal; the first test keeps
        // it from being reported.
        if (tally.reads > 0 && tally.reads == tally.empties)
            nothing.push_back("\"" + key + "\" found nothing, " + plural(tally.reads) + ". It was looking for " +
                              tally.lookingFor +
                              " — which is not on the page as it is now. Change what you asked for on the Output tab and "
                              "look again.");
    }
    // Thrown after the loop, so one failure names each key that found nothing.
    if (!nothing.empty()) throw fail(joinText(nothing, " "));
    Json missing = Json::array();
    Json rarely = Json::array();
    for (const auto& [key, tally] : state.tallies) {
        for (const auto& [name, seen] : tally.fields) {
            // A field missed on every read is missing. Otherwise it counts as rare from three
            // reads on, with at least two misses that make up 60 percent or more. With 3 misses in
            // 5 reads, 15 reaches 15 and the note says "found on 2 of 5"; with 2 misses in 4, 10
            // falls short of 12 and nothing is noted.
            if (tally.reads > 0 && seen.misses == tally.reads)
                missing.push_back(key + "." + name + " (looked for " + seen.lookingFor + ")");
            else if (tally.reads >= 3 && seen.misses >= 2 && seen.misses < tally.reads && seen.misses * 5 >= tally.reads * 3)
                rarely.push_back(key + "." + name + " (found on " + std::to_string(tally.reads - seen.misses) + " of " +
                                 std::to_string(tally.reads) + ")");
        }
    }
    if (!missing.empty()) state.data["__missing"] = missing;
    if (!rarely.empty()) state.data["__rarely"] = rarely;
}

namespace {

// Builds the text that is kept in the record and also written to the data file, so the two agree.
std::string outputJson(const RunState& state) {
    Json arguments = Json::object();
    // Reads the run's current values, not the caller's arguments, so a name added to them along
    // the way shows up here too unless it starts with two underscores.
    for (const auto& [name, value] : state.values.items()) {
        if (!startsWith(name, "__")) arguments[name] = value;
    }
    const Json output{{"recording", state.recording.id},
                      {"name", state.recording.name},
                      {"at", state.startedAt},
                      {"arguments", arguments},
                      {"data", state.data}};
    return dumpFile(output);
}

// Needs a saveTo that is set and not empty, since it is dereferenced unchecked. The path is
// resolved afresh from the run's values, so PathOutside can still be thrown here although the
// check before the run passed; work turns that into a note in the record.
std::string writeData(const RunState& state, const std::string& output) {
    const PathNames names{.recording = state.recording.id, .startedAt = state.startedAt};
    const std::string path = resolveRunPath(state, *state.recording.saveTo, state.values, names);
    // The filled pattern may name a folder that does not exist yet, and the write needs it to be
    // there.
    layout::ensureDirectory(fs::path(path).parent_path().string());
    writeFileAtomic(path, output);
    return path;
}

// One pass through the recording. SignedIn leaves it as an exception like any failure, and work
// decides whether a second pass follows.
asio::awaitable<void> attempt(StatePtr state) {
    // Without a start address the steps begin on whatever page was handed over, so a run in a held
    // tab can go on where the tab stands.
    if (!state->recording.startUrl.empty()) {
        const std::string address = fill(state->recording.startUrl, state->values);
        co_await navigateTo(state->page, address);
    }
    std::vector<Step> steps = liveSteps(state->recording.steps);
    co_await runSteps(steps, state);
}

// The elements the run held are let go together.
asio::awaitable<void> releaseHandles(PagePtr page) {
    // The outcome is already settled here and the page may be gone, so a failure to release is
    // dropped instead of replacing that outcome.
    try {
        const Json params{{"objectGroup", kObjectGroup}};
        co_await page->send("Runtime.releaseObjectGroup", params, std::chrono::seconds(5));
    } catch (const std::exception&) {
    }
}

// Parameters are taken by value so that the coroutine owns them across its waits. What the steps
// throw ends up in the record's error; the returned Json is empty and the outcome travels through
// run->record.
asio::awaitable<Json> work(std::shared_ptr<RunContext> run, PagePtr page, LeasePtr lease) {
    auto state = std::make_shared<RunState>();
    state->board = &run->player->board();
    state->recording = run->recording;
    state->runId = run->runId;
    state->page = page;
    state->lease = lease;
    state->runDir = runDirectory(state->board->dataFolder(), run->recording.id, run->runId);
    state->startedAt = run->startedAt;
    state->touchesFacebook = run->touchesFacebook;
    // Arguments that are not an object count as none, so lookups by name start from an object.
    state->values = run->arguments.is_object() ? run->arguments : Json::object();
    state->options = run->options;
    state->services = run->player->services();
    state->pictureLimit = run->player->pictureLimit();
    state->trusted = &run->player->authorities();
    // Joins the active set and picks up a stop asked for while the run waited for the browser, so
    // the flag already stands before the first step.
    state->stopped = run->player->working(state);

    std::function<void()> unwatch;
    // Kept aside because co_await is not allowed inside a catch handler, and the clean-up below
    // has to wait on the page.
    std::exception_ptr failure;
    try {
        unwatch = co_await watchPage(state);
        // Two rounds at most: the first SignedIn starts the recording again, a second one is
        // rethrown and fails the run.
        for (int round = 1;; ++round) {
            bool again = false;
            try {
                co_await attempt(state);
            } catch (const SignedIn&) {
                if (round >= 2) throw;
                again = true;
            }
            if (!again) break;
            // What the abandoned round read and its step count are dropped, so the output and the
            // count describe the second round. Pictures and progress stay in the record.
            state->data = Json::object();
            state->rows.clear();
            state->stepsRun = 0;
        }
        // Stands inside the try so that a key that found nothing fails the run the way a failed
        // step does.
        checkReads(*state);
    } catch (...) {
        failure = std::current_exception();
    }

    RunRecord record;
    if (!failure) {
        record.ok = true;
        const std::string output = outputJson(*state);
        record.output = output;
        if (state->recording.saveTo && !state->recording.saveTo->empty()) {
            try {
                record.savedTo = writeData(*state, output);
            } catch (...) {
                // The record stays ok and still holds the output; savedTo is left unset and the
                // error says why.
                record.error = "The run finished, but its data could not be written to \"" + *state->recording.saveTo +
                               "\": " + said(std::current_exception());
            }
        }
    } else {
        try {
            // Rethrown to tell a step's failure, which also gives the id of the step, from any
            // other, which has just a sentence.
            std::rethrow_exception(failure);
        } catch (const StepFailed& stepFailed) {
            record.error = stepFailed.what();
            record.failedStepId = stepFailed.step().id;
        } catch (...) {
            record.error = said(std::current_exception());
        }
    }

    // The outcome is decided by now, so the run leaves the active set before the waits below;
    // activeRuns no longer counts it.
    run->player->done(state);
    // Empty when watchPage itself threw, as nothing was being watched then.
    if (unwatch) unwatch();
    co_await releaseHandles(page);

    record.runId = run->runId;
    record.recordingId = run->recording.id;
    record.startedAt = run->startedAt;
    record.finishedAt = isoOf(nowMs());
    record.stepsRun = state->stepsRun;
    if (run->seed) {
        RunSession session{.hosts = run->seed->hosts, .cookies = run->seed->copied};
        if (!run->seed->ok) session.error = run->seed->error.value_or("the sign-in could not be copied");
        record.session = session;
    }
    record.data = state->data;
    record.screenshots = state->screenshots;
    record.progress = state->progress;
    // Runs before run->record is set, so an exception from saving or pruning leaves the slot empty
    // and travels out through the browser call.
    if (!run->options.dryRun) {
        saveRun(state->board->dataFolder(), record);
        pruneRuns(state->board->dataFolder(), run->recording.id);
    }
    run->record = record;
    co_return Json();
}

// A data file that the arguments would put outside where its pattern keeps files refuses the
// run before it takes the browser: a caller's values never choose the board's own files.
void refuseOutsideData(const BrowserBoard& board, const PlayerServices& services, const Recording& recording,
                       const Json& arguments, const std::string& startedAt) {
    if (!recording.saveTo || recording.saveTo->empty()) return;
    try {
        const PathNames names{.recording = recording.id, .startedAt = startedAt};
        // Binding the fallback object to a const reference keeps it alive until the end of the
        // block.
        const Json& values = arguments.is_object() ? arguments : Json::object();
        // Resolved for its exception alone; the path is thrown away. The slot is preferred here
        // just as in resolveRunPath, so check and write follow the same rules.
        if (services.resolvePath) (void)services.resolvePath(board.dataFolder(), *recording.saveTo, values, names);
        else (void)paths::resolvePath(board.dataFolder(), *recording.saveTo, values, names);
    } catch (const paths::PathOutside& outside) {
        std::string why = outside.what();
        // The reason follows a colon, so a leading ASCII capital is lowered: "The file" becomes
        // "the file".
        if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
        throw PlayerError("Not playing " + recording.name + ": " + why);
    }
}

// The work routine as the page operations want it (never a capturing coroutine).
PageWork workFor(std::shared_ptr<RunContext> run) {
    // The capture keeps the context alive for as long as the browser holds the work. Were the
    // lambda itself a coroutine, its captures would die with the lambda object while the coroutine
    // was still suspended.
    return [run](PagePtr page, LeasePtr lease) { return work(run, std::move(page), std::move(lease)); };
}

}  // namespace

// Objects created in the page under this group name are freed by a single call in releaseHandles.
const char* const kObjectGroup = "velka-player";

// The base class is initialised before the members, so what() is composed from message before
// message is moved away.
StepFailed::StepFailed(const Step& step, std::string message, std::optional<std::string> screenshot)
    : std::runtime_error("step " + step.id + " (" + actionName(step.action) + " \"" + step.label +
                         "\"): " + message),
      _step(step),
      _message(std::move(message)),
      _screenshot(std::move(screenshot)) {}

Player::Player(BrowserBoard board, PlayerServices services, std::chrono::milliseconds pictureLimit)
    : _board(board), _services(std::move(services)), _pictureLimit(pictureLimit), _asks(board.hub) {
    // Rows are sifted by the command line of the board's runners unless the slot was given.
    if (!_services.siftRows)
        _services.siftRows = [runners = board.runners](std::string words, std::vector<SiftRow> rows) {
            return review::siftVerdictsFor(std::move(words), std::move(rows), review::commandLine(runners));
        };
}

// Joins characters 0 to 9 and 11 to 18 of the ISO text, which skips the T, and turns colons into
// dashes because Windows forbids them in file names. The counter starts at 1 for a new second, so
// the next call in that second raises it to 2 and appends "-2".
std::string Player::newRunId() {
    auto& lastBase = _lastBase;
    auto& sameSecond = _sameSecond;
    const std::string iso = isoOf(nowMs());
    std::string base = iso.substr(0, 10) + "-" + iso.substr(11, 8);
    std::replace(base.begin(), base.end(), ':', '-');
    if (base != lastBase) {
        lastBase = base;
        sameSecond = 1;
        return base;
    }
    return base + "-" + std::to_string(++sameSecond);
}

asio::awaitable<RunRecord> Player::run(Recording recording, Json arguments, bool dryRun, AskPerson ask, std::string runId,
                                       RunExtras extras) {
    auto run = std::make_shared<RunContext>();
    run->player = this;
    // Fixed before the checks, so {date} and {time} in the data file's pattern give the same path
    // in the check and in the later write.
    run->startedAt = isoOf(nowMs());
    refuseOutsideData(_board, _services, recording, arguments, run->startedAt);
    // The hub is used when the caller gave no ask and somebody is watching. Otherwise ask stays
    // empty, and a step that needs a person fails after 15 seconds instead of five minutes.
    if (!ask && _board.hub.watching(kNeedsPersonTopic) > 0) {
        const std::string recordingId = recording.id;
        ask = [this, recordingId](std::string message, std::optional<std::string> screenshot) {
            return _asks.askPerson(std::move(message), recordingId, std::move(screenshot));
        };
    }
    run->options = RunOptions{.dryRun = dryRun, .onProgress = extras.onProgress, .ask = ask, .screenshots = extras.screenshots};

    auto& services = _services;
    // Just an explicit false turns the copy off. It is also skipped for a given tab and while the
    // browser reports that it is holding.
    if (recording.seed != false && !extras.tab && !_board.chrome.holding() && services.seedForRun) {
        std::optional<std::string> startUrl = recording.startUrl;
        std::vector<Step> steps = recording.steps;
        try {
            run->seed = co_await services.seedForRun(startUrl, steps);
        } catch (const std::exception&) {
            // A copy that throws does not stop the run; the record then carries no session part.
            run->seed.reset();
        }
    }

    run->touchesFacebook = touchesFacebook(recording);
    if (run->touchesFacebook && services.mayAct) {
        const PaceVerdict verdict = services.mayAct(pace::paceFile(_board.dataFolder()), _board.clock);
        if (!verdict.ok) throw PlayerError("Not playing " + recording.name + ": " + verdict.why + ".");
    }

    BrowserTurn turn;
    if (extras.turn) turn.priority = extras.turn->priority;
    // Falls back to the recording's id, read while the recording is still whole; it is moved away
    // just below.
    turn.label = extras.turn && extras.turn->label ? *extras.turn->label : recording.id;

    run->recording = std::move(recording);
    run->arguments = std::move(arguments);
    run->runId = std::move(runId);
    PageWork work = workFor(run);
    const std::string id = run->runId;
    // Registered before the wait, because stopRun ignores an id that is not pending.
    _pending.insert(id);
    std::exception_ptr failure;
    try {
        if (extras.tab) {
            const std::string tab = *extras.tab;
            co_await _board.chrome.withTab(tab, work, turn);
        } else {
            co_await _board.chrome.withPage(work, turn);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, which is why the exception is held back until here.
    // A leftover stop request would hit a later run with the same id as soon as it began working.
    _pending.erase(id);
    _stopAsked.erase(id);
    if (failure) std::rethrow_exception(failure);
    if (!run->record) throw PlayerError("the run ended without a record");
    co_return *run->record;
}

void Player::stopPlayback() {
    // Sets flags and returns; each run ends when its own code next looks at the flag. Runs still
    // waiting for the browser are not in this set.
    for (const auto& state : _active) state->stopped = true;
}

void Player::stopRun(const std::string& runId) {
    // An id that is not pending is not remembered, so stopping a finished or unknown run leaves
    // nothing behind.
    if (_pending.contains(runId)) _stopAsked.insert(runId);
    for (const auto& state : _active)
        if (state->runId == runId) state->stopped = true;
}

bool Player::working(const std::shared_ptr<RunState>& state) {
    _active.insert(state);
    return _stopAsked.contains(state->runId);
}

void Player::done(const std::shared_ptr<RunState>& state) { _active.erase(state); }

std::string said(std::exception_ptr failure) {
    // The player's own list: a time limit's "TimeoutException after " goes too.
    static constexpr std::array<std::string_view, 3> kPlayerKinds = {"Exception: ", "Bad state: ", "TimeoutException after "};
    return withoutKind(failureText(failure), kPlayerKinds);
}

// Searches the lower-cased start address and the steps as JSON, so a mention in any serialised
// field counts. A step that merely types "see Facebook.com" puts the run under the pace check too.
bool touchesFacebook(const Recording& recording) {
    Json steps = Json::array();
    for (const auto& step : recording.steps) steps.push_back(step.toJson());
    const std::string joined = lowerUnicode(recording.startUrl + " " + dumpCompact(steps));
    return joined.find("facebook.com") != std::string::npos || joined.find("messenger.com") != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// Shared routines

std::string actionName(ActionKind action) {
    // The waits with their own spelling are answered here and the others share their JSON name.
    // Without a default, the compiler can warn when a new kind is left out.
    switch (action) {
        case ActionKind::waitFor: return "waitFor";
        case ActionKind::waitForHuman: return "waitForHuman";
        case ActionKind::navigate:
        case ActionKind::click:
        case ActionKind::type:
        case ActionKind::press:
        case ActionKind::select:
        case ActionKind::check:
        case ActionKind::upload:
        case ActionKind::scroll:
        case ActionKind::wait:
        case ActionKind::extract:
        case ActionKind::load:
        case ActionKind::shot:
        case ActionKind::html:
        case ActionKind::fetch:
        case ActionKind::repeat: break;
    }
    return std::string(jsonText(action));
}

// The time of the machine as this engine sees it: the waits and stamps of a playback read it deep
// inside steps that carry no part.
std::int64_t nowMs() { return platform::machineNowMs(); }

std::string isoOf(std::int64_t ms) { return toIso(Instant(std::chrono::milliseconds(ms))); }

asio::awaitable<void> sleepMs(std::int64_t ms) {
    // Zero and negative times return at once, so a computed delay needs no check by the caller.
    if (ms <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(ms));
    co_await timer.async_wait(kTuple);
}

// Gives the error back instead of throwing it, so callers write "throw fail(...)" and the compiler
// sees that the path ends there.
PlayerError fail(std::string message) { return PlayerError(std::move(message)); }

// Without a line break find gives npos, and substr then keeps the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void told(RunState& state, RunStep step) {
    // Stored before the callback runs, so progress holds the step even if the callback throws.
    state.progress.push_back(step);
    if (state.options.onProgress) state.options.onProgress(step);
}

// An empty slot falls back to paths::resolvePath. refuseOutsideData makes the same choice before
// the run, so change the two together.
std::string resolveRunPath(const RunState& state, const std::string& pattern, const Json& values, const PathNames& names) {
    const std::string& dataFolder = state.board->dataFolder();
    if (const auto& resolve = state.services.resolvePath) return resolve(dataFolder, pattern, values, names);
    return paths::resolvePath(dataFolder, pattern, values, names);
}

}  // namespace velka::browser
