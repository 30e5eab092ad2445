/*
 * Runs recordings in a tab of the controlled Chrome. `start` opens the tab, makes the session and
 * instruments the page, after which raw events go to `onRaw` and network events to `onNetwork`.
 * `stop` and `cancel` first detach the listeners and clear `running`, then wait for queued work,
 * and only then save or discard through the store's writer. The shared `RecorderState` holds the
 * running session, the last finished one, the work queue and the set of tabs that carry the
 * binding. Other work can run at each await, so code that resumes checks again whether its session
 * is still the running one. `recordOneStep` uses the same binding and script but makes no session.
 */
#include "recorder/recorder.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/engine_state.hpp"
#include "playback/chrome.hpp"
#include "playback/recording_store.hpp"
#include "recorder/page_watch.hpp"
#include "recorder/recorder_page.hpp"
#include "recorder/recorder_scripts.hpp"
#include "recorder/recorder_session.hpp"
#include "recorder/step_making.hpp"
#include "recorder/targets.hpp"
#include "requests/handlers.hpp"
#include "store/file_writer.hpp"
#include "protocol/hub.hpp"
#include "store/board_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace velka::browser::recorder {

namespace asio = boost::asio;

namespace {

constexpr const char* kNothingRecorded = "Nothing is being recorded.";
// The pause before the second and last attempt to open a start address.
constexpr auto kSecondAttemptAfter = std::chrono::milliseconds(1500);
// How often the wait of `recordOneStep` looks at the engine's clock.
constexpr auto kOneStepLook = std::chrono::milliseconds(200);
constexpr auto kPageTextLimit = std::chrono::seconds(5);

// A new tab of the controlled Chrome, grown to the screen.
asio::awaitable<devtools::PagePtr> openTab(browser::ControlledChrome& controlled) {
    const devtools::BrowserPtr chrome = co_await controlled.connect();
    devtools::PagePtr tab = co_await chrome->newPage();
    co_await fillScreen(tab);
    co_return tab;
}

asio::awaitable<void> showTab(devtools::PagePtr tab) {
    try {
        co_await tab->send("Page.bringToFront");
    } catch (const std::exception&) {
        // Only a convenience for the person.
    }
}

asio::awaitable<void> closeQuietly(devtools::PagePtr tab) {
    try {
        co_await tab->close();
    } catch (const std::exception&) {
        // Already gone with its browser.
    }
}

// For `recordOneStep`, where a failed address goes unmentioned. `start` uses `openStartAddress`
// instead, which tries again and reports a problem.
asio::awaitable<void> openIgnoringFailure(devtools::PagePtr tab, std::string address) {
    try {
        co_await tab->navigate(address, tab->browser()->commandLimit());
    } catch (const std::exception&) {
        // The person can still go where they want in the tab.
    }
}

asio::awaitable<void> runIgnoringFailure(devtools::PagePtr tab, std::string expression) {
    try {
        co_await tab->evaluate(std::move(expression));
    } catch (const std::exception&) {
        // The page may be between documents; the next document reads the flag anew.
    }
}

// Store writes of the recorder go through the store's writer while the engine serves. Each
// change is built as a named function first: g++ 12 destroys a lambda made inside an awaited
// call twice.
asio::awaitable<Json> throughStore(const BrowserBoard& board, std::function<Json()> change) {
    // Changes with nothing to hand back return an empty `Json()`; `stopIn` uses the result to get
    // the saved recording.
    co_return co_await committed(board.store.writer(), std::move(change));
}

// Detaches the session from the browser but leaves `running` and the tab alone, which the callers
// deal with themselves. `session.page` stays set because `stopIn` still takes a last snapshot of
// it. The ids are cleared once used, so a second call unlistens nothing twice.
void stopWatching(Session& session) {
    if (session.watchTimer) session.watchTimer->cancel();
    if (session.page) {
        for (const auto id : session.subscriptions) session.page->browser()->unlisten(id);
    }
    session.subscriptions.clear();
    session.popups.clear();
}

// Waits for the event queue, then for the session's screenshots; failures are the work's own.
asio::awaitable<void> drainChains(RecorderState& state, SessionPtr session) {
    if (auto& queue = state.queue) co_await queue->drained();
    co_await session->shots.drained();
}

RecordingState stateOf(const Session& session) {
    return RecordingState{.recording = true, .paused = session.paused, .recordingId = session.recording.id,
                          .name = session.recording.name, .steps = session.steps,
                          .startUrl = session.recording.startUrl, .responses = session.responses};
}

// Declared early because `stopAfterClose` needs it; the definition follows the public methods it
// serves.
asio::awaitable<Recording> stopIn(RecorderState& state);

asio::awaitable<void> stopAfterClose(SessionPtr session) {
    // The locked pointer lives in this coroutine's frame, so the state handed to `stopIn` by
    // reference outlasts its awaits even if the `Recorder` is destroyed meanwhile. The check after
    // it covers a stop or a new recording that came between the spawn and this run.
    const auto state = session->recorder.lock();
    if (!state || state->running != session) co_return;
    try {
        co_await stopIn(*state);
    } catch (const std::exception&) {
        // Closing the tab is the person's way of stopping; nothing is waiting for an answer.
    }
}

// Declared early because the calls form a ring: `instrument` calls `listenToTab`, which spawns
// `instrumentPopup`, which calls `instrument`. Popups opened by popups are therefore recorded too.
asio::awaitable<void> instrument(devtools::PagePtr tab, SessionPtr session);

asio::awaitable<void> instrumentPopup(devtools::PagePtr opener, std::string targetId, SessionPtr session) {
    try {
        for (const auto& page : co_await opener->browser()->pages()) {
            if (page->targetId() != targetId) continue;
            // The listeners hold the page only weakly, so the session's list is what keeps it for
            // them until `stopWatching` clears it.
            session->popups.push_back(page);
            co_await instrument(page, session);
        }
    } catch (const std::exception& failure) {
        warn(std::string("[recorder] could not instrument a popup: ") + failure.what());
    }
}

// Hears the tab's navigations, responses, popups and its closing for the session.
void listenToTab(const devtools::PagePtr& tab, const std::string& tabSession, const SessionPtr& session) {
    // The browser keeps the listener, so strong pointers in it would hold the page and the session
    // until it is removed. Each event locks both and is ignored once either is gone.
    std::weak_ptr<devtools::Page> weakTab = tab;
    std::weak_ptr<Session> weakSession = session;
    const std::string targetId = tab->targetId();
    const auto id = tab->browser()->listen([weakTab, weakSession, tabSession, targetId](const std::string& method, const Json& params,
                                                                                         const std::string& sessionId) {
        auto page = weakTab.lock();
        auto owner = weakSession.lock();
        if (!page || !owner) return;
        if (sessionId == tabSession) {
            if (method == "Page.frameNavigated") {
                const Json& frame = valueAt(params, "frame");
                // Only the top frame has no parent, so navigations of embedded frames are not
                // taken for a change of page.
                if (textOr(frame, "parentId").empty()) onNavigated(owner, page, textOr(frame, "url"));
            } else if (method.starts_with("Network.")) {
                onNetwork(owner, page, method, params);
            }
            return;
        }
        // Target events are taken only from the browser itself, which come without a session id.
        // Events that belong to other tabs' sessions end here.
        if (!sessionId.empty()) return;
        if (method == "Target.targetCreated") {
            const Json& info = valueAt(params, "targetInfo");
            // Only pages opened by this very tab count as popups. The listener is a plain function
            // and cannot await, so the work is spawned with its own copies of the pointers and the
            // id.
            if (textOr(info, "type") == "page" && textOr(info, "openerId") == targetId)
                asio::co_spawn(owner->executor, instrumentPopup(page, textOr(info, "targetId"), owner), asio::detached);
        } else if (method == "Target.targetDestroyed" && textOr(params, "targetId") == targetId) {
            // For a popup's listener `owner->page` is another page, so closing a popup does not
            // end the recording; closing the recorded tab does.
            if (isRunning(owner) && owner->page == page)
                asio::co_spawn(owner->executor, stopAfterClose(owner), asio::detached);
        }
    });
    session->subscriptions.push_back(id);
}

// The tab carries the binding from now until it closes. Chrome's word that the tab is gone (or
// the end of the connection, which takes every tab with it) drops its entry, so the set holds
// only tabs that are open, however many come and go.
void markBound(const std::shared_ptr<RecorderState>& state, const devtools::PagePtr& tab) {
    const std::string targetId = tab->targetId();
    state->bound.insert(targetId);
    std::weak_ptr<RecorderState> weakState = state;
    const devtools::BrowserPtr chrome = tab->browser();
    std::weak_ptr<devtools::Browser> weakChrome = chrome;
    // Each hook must remove the other, but an id is known only after its hook is registered. Both
    // therefore share this struct, which is filled in as the ids arrive. It holds plain numbers,
    // so sharing it ties no object to the browser.
    struct Hooks {
        std::uint64_t listener = 0;
        std::uint64_t onClose = 0;
    };
    auto hooks = std::make_shared<Hooks>();
    // These hooks are kept out of the session's subscriptions on purpose: the tab stays bound
    // after a stop, so its entry must last until the tab closes.
    hooks->listener = chrome->listen([targetId, hooks, weakChrome, weakState](const std::string& method, const Json& params,
                                                                               const std::string& sessionId) {
        if (!sessionId.empty() || method != "Target.targetDestroyed" || textOr(params, "targetId") != targetId) return;
        if (auto held = weakState.lock()) held->bound.erase(targetId);
        if (auto browser = weakChrome.lock()) {
            browser->unlisten(hooks->listener);
            browser->forgetOnClose(hooks->onClose);
        }
    });
    hooks->onClose = chrome->onClose([targetId, hooks, weakChrome, weakState] {
        if (auto held = weakState.lock()) held->bound.erase(targetId);
        if (auto browser = weakChrome.lock()) browser->unlisten(hooks->listener);
    });
}

asio::awaitable<void> instrument(devtools::PagePtr tab, SessionPtr session) {
    const auto state = session->recorder.lock();
    if (!state) co_return;
    // A tab takes the binding only once. For a popup the exception ends as a warning in
    // `instrumentPopup`; for the tab of `start` it fails the start.
    if (state->bound.contains(tab->targetId()))
        throw std::runtime_error(std::string("Failed to add page binding with name ") + kRecordedBinding + ": window[\"" +
                                 kRecordedBinding + "\"] already exists!");
    std::weak_ptr<devtools::Page> weakTab = tab;
    std::weak_ptr<Session> weakSession = session;
    std::function<void(RawEvent)> handle = [weakTab, weakSession](RawEvent event) {
        auto page = weakTab.lock();
        auto owner = weakSession.lock();
        if (page && owner) onRaw(owner, page, std::move(event));
    };
    // Listening comes before the binding is exposed, so that the first call the page makes already
    // has a listener.
    const auto heard = co_await listenForRawEvents(tab, std::move(handle));
    // Noted before the next steps, so that `stopWatching` can remove the listener if one of them
    // throws.
    session->subscriptions.push_back(heard);
    co_await exposeRecorderBinding(tab);
    markBound(state, tab);
    // This serves the documents still to come; the run below serves the one already loaded.
    co_await addRecorderScript(tab);
    try {
        co_await runRecorderScript(tab);
    } catch (const std::exception&) {
        // The document may be going away; the next one gets the script anyway.
    }
    // A stop or cancel may have gone through during the awaits above. Its `stopWatching` has
    // already run, so going on would attach listeners for a session that is over.
    if (state->running != session) co_return;
    co_await tab->send("Network.enable");
    listenToTab(tab, co_await tab->session(), session);
}

// Two attempts at most. When both fail the session is told of a problem and nothing is thrown, so
// the recording goes on.
asio::awaitable<void> openStartAddress(SessionPtr session, std::string address) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The pause stands at the top of the loop because C++ does not allow `co_await` inside a
        // catch handler.
        if (attempt == 2) co_await _pause(kSecondAttemptAfter);
        bool opened = false;
        try {
            co_await session->page->navigate(address, session->page->browser()->commandLimit());
            opened = true;
        } catch (const std::exception&) {
            // An error page; one more attempt.
        }
        if (opened) co_return;
    }
    tell(session, Problem(address +
                          " would not open — the browser is showing an error page rather than the site. Check the connection, "
                          "then throw this recording away and start again; anything recorded from here will begin in the wrong "
                          "place."));
}

// What `recordOneStep` waits for: the first usable action, or its failure.
struct OneStepWait {
    bool taken = false;
    bool done = false;
    std::optional<Step> step;
    std::exception_ptr failure;
};

asio::awaitable<void> convertOneStep(std::int64_t stamp, devtools::PagePtr tab, RawEvent event,
                                     std::shared_ptr<OneStepWait> wait) {
    try {
        auto found = co_await targets::verify(tab, targets::candidates(event.element), event.stamp);
        // The id comes from the recorder's clock: a stamp of 1700000000000 gives "s1700000000000".
        // The event's own stamp is a different value and goes to `verify`.
        wait->step = oneStepOf(event, "s" + std::to_string(stamp), found);
    } catch (...) {
        wait->failure = std::current_exception();
    }
    // Set on success and failure alike. Without it the loop in `recordOneStep` would wait forever,
    // since a taken action has no deadline.
    wait->done = true;
}

}  // namespace

// Also false once the recorder's state is gone, so late callbacks can ask without further checks.
bool isRunning(const SessionPtr& session) {
    const auto state = session->recorder.lock();
    return state && state->running == session;
}

// The state is shared so that sessions and browser hooks can point to it weakly and notice when it
// has gone.
Recorder::Recorder(BrowserBoard board) : _state(std::make_shared<RecorderState>(board)) {}

Recorder::~Recorder() = default;

std::int64_t recorderNow(const BrowserBoard& board) { return toMillis(board.clock.now()); }

// The session's own listener hears the event first, then the hub. An exception from the listener
// is logged and does not keep the event from the hub.
void tell(const SessionPtr& session, const RecorderEvent& event) {
    if (session->onEvent) {
        try {
            session->onEvent(event);
        } catch (const std::exception& failure) {
            warn(std::string("[recorder] a listener threw: ") + failure.what());
        }
    }
    session->board->hub.publish(kRecordedTopic, event.toJson());
}

// Starts a new recording or, with `previous`, records an existing one again under its id. The
// coroutine reads `_state` through the object, so the `Recorder` must outlive the call. An
// exception leaves no running session of this start behind, and its tab is closed.
asio::awaitable<RecordingState> Recorder::start(std::string name, std::string startUrl, RecorderListener onEvent,
                                                std::optional<Recording> previous, std::string readBack) {
    auto& state = *_state;
    if (state.running) throw std::runtime_error("A recording is already running.");
    const auto executor = co_await asio::this_coro::executor;
    // Made by the first start on its executor and reused by the recordings that follow.
    if (!state.queue) state.queue = std::make_unique<WorkChain>(executor);
    devtools::PagePtr tab = co_await openTab(_state->board.chrome);
    if (state.running) {
        // Another start won while this one opened its tab: the tab is not left behind.
        co_await closeQuietly(tab);
        throw std::runtime_error("A recording is already running.");
    }

    std::vector<KeptReading> readings;
    if (previous) {
        readings = readingOf(*previous);
        // The change holds copies of everything it needs, because the writer runs it rather than
        // this function.
        std::function<Json()> carry = [folder = _state->board.dataFolder(), id = previous->id, readings] {
            saveCarriedReading(folder, id, readings);
            return Json();
        };
        co_await throughStore(_state->board, std::move(carry));
    }
    Recording recording = newRecording(_state->board.dataFolder(), name, _state->board.clock);
    if (previous) {
        // The previous id replaces the fresh one, so the later save goes to the same recording.
        // The previous name also wins over the `name` passed in.
        recording = recording.copyWith({.id = previous->id, .name = previous->name, .description = previous->description,
                                        .calling = previous->calling, .kept = readings, .saveTo = previous->saveTo,
                                        .filesTo = previous->filesTo});
    }
    const std::string trimmedReadBack = trimJs(readBack);
    // A read-back of blanks alone, such as "  ", is set to none and not kept as an empty text.
    recording = recording.copyWith({.startUrl = startUrl,
                                    .readBack = trimmedReadBack.empty() ? Patch<std::string>(none) : Patch<std::string>(trimmedReadBack)});

    // Dropped only now, so a start that could not open its tab leaves the last finished recording
    // readable.
    state.finished.reset();
    auto session = std::make_shared<Session>(executor);
    // A plain pointer into the shared state, valid only as long as that state lives.
    session->board = &_state->board;
    session->recording = std::move(recording);
    session->page = tab;
    session->lastStepAt = recorderNow(_state->board);
    session->onEvent = std::move(onEvent);
    session->watchTimer = std::make_shared<asio::steady_timer>(executor);
    // Held weakly, since the state holds the running session and two strong pointers would keep
    // each other alive.
    session->recorder = _state;
    // Set before `instrument`, which gives up early on a session that is not the running one.
    state.running = session;

    // The exception is carried out of the handler because the clean-up has to await, which a catch
    // handler cannot do.
    std::exception_ptr failure;
    try {
        co_await instrument(tab, session);
        watchPage(session);
        if (!startUrl.empty()) co_await openStartAddress(session, startUrl);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A start that failed half way is no recording: the next start must not find it
        // running, and its tab goes with it.
        if (state.running == session) {
            stopWatching(*session);
            state.running.reset();
        }
        co_await closeQuietly(tab);
        std::rethrow_exception(failure);
    }
    // Set again so that the time spent opening the start address does not count as time since the
    // last step.
    session->lastStepAt = recorderNow(_state->board);
    co_await showTab(tab);
    co_return stateOf(*session);
}

asio::awaitable<RecordingState> Recorder::pause() {
    // The local pointer keeps the session alive over the await, even if a stop clears `running`
    // meanwhile.
    SessionPtr session = _state->running;
    if (!session) throw std::runtime_error(kNothingRecorded);
    // The session's flag comes first and holds even when the page cannot be told; that failure is
    // ignored.
    session->paused = true;
    co_await runIgnoringFailure(session->page, "window.__velkaPaused = true");
    tell(session, PausedChanged(true));
    co_return stateOf(*session);
}

asio::awaitable<RecordingState> Recorder::resume() {
    SessionPtr session = _state->running;
    if (!session) throw std::runtime_error(kNothingRecorded);
    session->paused = false;
    // The clock starts afresh so that the length of the pause does not count as time since the
    // last step.
    session->lastStepAt = recorderNow(_state->board);
    co_await runIgnoringFailure(session->page, "window.__velkaPaused = false");
    tell(session, PausedChanged(false));
    co_return stateOf(*session);
}

asio::awaitable<Recording> Recorder::stop() { co_return co_await stopIn(*_state); }

namespace {

// Ends the running recording, saves it and keeps it as the finished one. With nothing running it
// returns the finished recording again, so a stop asked for after the person closed the tab still
// gets its answer. It throws only when there is neither.
asio::awaitable<Recording> stopIn(RecorderState& state) {
    SessionPtr session = state.running;
    if (!session) {
        if (state.finished) co_return state.finished->recording;
        throw std::runtime_error(kNothingRecorded);
    }
    stopWatching(*session);
    // Cleared before the first await, so a second stop cannot save the same session again, and no
    // new events join the work waited for next.
    state.running.reset();
    co_await drainChains(state, session);

    // The steps are read after the wait, because events still queued at the stop may yet change
    // them.
    const Recording withSteps = session->recording.copyWith({.steps = session->steps});
    const BrowserBoard board = state.board;
    std::function<Json()> save = [board, withSteps] {
        // The pending screenshots are settled in the same store change, and the recording that
        // comes out of it is the one saved.
        return saveRecording(board.dataFolder(), keepPendingScreenshots(board.dataFolder(), withSteps), board.clock).toJson();
    };
    const Json saved = co_await throughStore(board, std::move(save));
    const Recording recording = Recording::fromJson(saved);
    // The page is kept and the tab is not closed here, so `pageText` can still read it after the
    // stop.
    state.finished = FinishedSession{.page = session->page, .recording = recording, .responses = session->responses};

    std::optional<PageSeen> seen = co_await capturePage(session->page);
    // A tab that is closed or shows only blanks gives way to the page watch's last snapshot. With
    // neither, no page is saved; the recording itself is already stored by then.
    if (!seen || trimJs(seen->text).empty()) seen = session->lastSeen;
    if (seen) {
        std::function<Json()> savePage = [board, id = recording.id, page = seen->toJson()] {
            savePageSeen(board.dataFolder(), id, page);
            return Json();
        };
        co_await throughStore(board, std::move(savePage));
    }
    tell(session, Stopped(recording, false));
    log("[recorder] saved \"" + recording.name + "\" (" + recording.id + ") with " + std::to_string(recording.steps.size()) + " steps");
    co_return recording;
}

}  // namespace

// Throws the running recording away; with nothing running it returns quietly, where `pause` and
// `resume` throw. Afterwards `stop` finds no finished recording either. The tab stays open.
asio::awaitable<void> Recorder::cancel() {
    auto& state = *_state;
    SessionPtr session = state.running;
    if (!session) co_return;
    stopWatching(*session);
    state.running.reset();
    state.finished.reset();
    // Waiting comes before discarding, so that work still queued cannot write files after the
    // folder has been cleared.
    co_await drainChains(state, session);
    std::function<Json()> discard = [folder = state.board.dataFolder(), id = session->recording.id] {
        // A re-recording's pictures were kept apart: the saved recording keeps its own.
        discardPendingScreenshots(folder, id);
        discardRecording(folder, id);
        return Json();
    };
    co_await throughStore(_state->board, std::move(discard));
    tell(session, Stopped(session->recording.copyWith({.steps = session->steps}), true));
}

RecordingState Recorder::recordingState() const {
    const auto& session = _state->running;
    return session ? stateOf(*session) : RecordingState{};
}

// Records a single action in a tab of its own and returns it as a step. It never sets `running`,
// and the tab is closed whether it succeeds or fails.
asio::awaitable<Step> Recorder::recordOneStep(std::string address) {
    if (_state->running) throw std::runtime_error("Stop the recording first.");
    devtools::PagePtr tab = co_await openTab(_state->board.chrome);
    if (!address.empty()) co_await openIgnoringFailure(tab, address);
    co_await showTab(tab);
    // Counted from after the address has opened, so a slow page takes nothing from the person's
    // time.
    const std::int64_t deadline = recorderNow(_state->board) + kOneStepLimit.count();
    auto wait = std::make_shared<OneStepWait>();
    const auto executor = co_await asio::this_coro::executor;
    std::weak_ptr<devtools::Page> weakTab = tab;
    std::exception_ptr failure;
    std::uint64_t heard = 0;
    try {
        std::function<void(RawEvent)> handle = [state = _state, wait, weakTab, executor](RawEvent event) {
            // A blur that reports an empty field is no action.
            if (wait->taken || (event.kind == "type" && event.value.value_or("").empty())) return;
            auto page = weakTab.lock();
            if (!page) return;
            // Set before the conversion is spawned, so a second action arriving while the first is
            // being verified is dropped.
            wait->taken = true;
            asio::co_spawn(executor, convertOneStep(recorderNow(state->board), page, std::move(event), wait), asio::detached);
        };
        // The same order as in `instrument`: listen, expose the binding, then add the script for
        // later documents and run it in the present one.
        heard = co_await listenForRawEvents(tab, std::move(handle));
        co_await exposeRecorderBinding(tab);
        markBound(_state, tab);
        co_await addRecorderScript(tab);
        // The added "true" makes the evaluation answer with a plain value, whatever the script
        // itself ends in.
        co_await runIgnoringFailure(tab, recorderPageScript() + "; true");
        while (!wait->done) {
            // Only waiting for an action is limited. The check runs every 200 ms, so the failure
            // can come that much after the deadline.
            if (!wait->taken && recorderNow(_state->board) >= deadline) throw std::runtime_error("Nothing was done within two minutes.");
            co_await _pause(kOneStepLook);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Still 0 when `listenForRawEvents` itself failed, and then there is nothing to remove.
    if (heard) tab->browser()->unlisten(heard);
    // The step, or the failure, is what the caller waits for.
    co_await closeQuietly(tab);
    // A failure of the wait itself goes before one from the conversion.
    if (!failure) failure = wait->failure;
    if (failure) std::rethrow_exception(failure);
    co_return *wait->step;
}

asio::awaitable<std::string> Recorder::pageText() {
    const auto& state = *_state;
    // The running tab goes first, then that of the finished recording. No tab, a closed tab and a
    // failed read all give an empty text, so callers cannot tell them from an empty page.
    devtools::PagePtr tab = state.running ? state.running->page : state.finished ? state.finished->page : nullptr;
    if (!tab || tab->closed()) co_return std::string();
    try {
        co_return co_await bodyText(tab, kPageTextLimit);
    } catch (const std::exception&) {
        co_return std::string();
    }
}

std::vector<CapturedResponse> Recorder::capturedResponses() const {
    const auto& state = *_state;
    // The running session hides the finished one; after a stop the answers come from the responses
    // kept in `finished`.
    if (state.running) return state.running->responses;
    if (state.finished) return state.finished->responses;
    return {};
}

}  // namespace velka::browser::recorder
