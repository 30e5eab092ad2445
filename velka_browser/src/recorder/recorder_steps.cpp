// Raw events and navigations of a recorded tab becoming the session's steps, one at a time
// and in order of arrival through the event queue, each followed by its screenshot.

#include "recorder/recorder_session.hpp"
#include "recorder/page_watch.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/crypto.hpp"
#include "playback/recording_store.hpp"
#include "recorder/step_making.hpp"
#include "recorder/targets.hpp"
#include "store/file_writer.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <chrono>

namespace velka::browser::recorder {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

// A navigation this soon after a gesture follows from it.
constexpr std::int64_t kGestureLeadsWithin = 2000;
constexpr auto kScreenshotLimit = 5s;

// Scrolls and key presses count as gestures too, and so does a kind that `stepOf` turns into no
// step; their time decides whether a later navigation is taken as their result.
bool isGesture(const std::string& kind) { return kind != "type" && kind != "read" && kind != "shot"; }

bool isWebAddress(const std::string& url) {
    const std::string lower = lowerUnicode(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// The counter moves before it is read, so from 0 the first id is "s1". A number spent on an event
// that merges or makes no step is not reused, which leaves gaps but no duplicates.
std::string nextStepId(Session& session) { return "s" + std::to_string(++session.stepCounter); }

// The arguments are taken by value because the coroutine outlives the call that starts it, and a
// reference could dangle across a `co_await`.
asio::awaitable<void> takeScreenshot(SessionPtr session, devtools::PagePtr tab, std::string recordingId, std::string stepId) {
    try {
        const Json params{{"format", "png"}};
        const Json answer = co_await tab->send("Page.captureScreenshot", params, kScreenshotLimit);
        const auto png = crypto::base64Decode(textOr(answer, "data"));
        if (!png) throw std::runtime_error("Chrome gave no picture.");
        // Built apart: g++ 12 destroys a lambda made inside an awaited call twice.
        // Kept apart from the saved recording's pictures until the session is saved.
        std::function<Json()> write = [folder = session->board->dataFolder(), recordingId, stepId, png] {
            return Json(writePendingScreenshot(folder, recordingId, stepId, *png));
        };
        const Json written = co_await committed(session->board->store.writer(), std::move(write));
        const std::string path = written.get<std::string>();
        // The step is looked up by id after the waits: meanwhile the list may have grown or lost
        // its last step, so an index or reference kept from before could be wrong. If the step is
        // gone, nothing changes.
        for (auto& step : session->steps) {
            if (step.id == stepId) step = step.copyWith({.screenshot = path});
        }
    } catch (const std::exception&) {
        // The step stays without a screenshot.
    }
    // Outside the `try`, so the page is captured even when the picture failed. The session is
    // asked again whether it runs, since it may have stopped during the wait.
    auto seen = co_await capturePage(tab);
    if (seen && isRunning(session)) session->lastSeen = std::move(seen);
}

void addStep(const SessionPtr& session, const devtools::PagePtr& tab, Step step, bool gesture) {
    if (!isRunning(session)) return;
    session->steps.push_back(step);
    // Set again after `onRaw` did, because checking targets takes time. A navigation that arrived
    // before this moment gives a negative difference, which also counts as following the gesture.
    if (gesture) session->lastGestureAt = recorderNow(*session->board);
    // The id is copied into the lambda here, before `step` is moved from below.
    session->shots.add([session, tab, recordingId = session->recording.id, stepId = step.id] {
        return takeScreenshot(session, tab, recordingId, stepId);
    });
    tell(session, StepRecorded(std::move(step), static_cast<std::int64_t>(session->steps.size()) - 1));
}

asio::awaitable<void> makeStep(SessionPtr session, devtools::PagePtr tab, RawEvent event) {
    try {
        std::vector<Target> found;
        if (wantsTargets(event)) found = co_await targets::verify(tab, targets::candidates(event.element), event.stamp);
        const std::string id = nextStepId(*session);
        // This moves `lastStepAt` even if the event then merges or makes no step. With a click at
        // 1000, a reading at 4000 and a click at 6000, the last click gets a delay of 2000.
        const std::int64_t delay = delaySince(session->lastStepAt, event.at);
        auto step = stepOf(event, id, delay, found);
        if (!step) co_return;
        if (event.kind == "read" && isRunning(session)) {
            auto& steps = session->steps;
            // Once the click is dropped, the reading is compared with the step before it, so it
            // can still join an earlier reading.
            if (!steps.empty() && sameThingClicked(steps.back(), *step)) {
                steps.pop_back();
                tell(session, StepsChanged(steps));
            }
            if (!steps.empty()) {
                const Merge merge = mergedIntoLast(steps.back(), *step);
                // Merged without a result means the field was already there: nothing changes and
                // nobody is told. Either way the reading gets no step or screenshot of its own.
                if (merge.merged) {
                    if (merge.result) {
                        steps.back() = *merge.result;
                        tell(session, StepsChanged(steps));
                    }
                    co_return;
                }
            }
        }
        addStep(session, tab, std::move(*step), isGesture(event.kind));
    } catch (const std::exception& failure) {
        warn(std::string("[recorder] a step could not be written down: ") + failure.what());
    }
}

asio::awaitable<void> handleNavigation(SessionPtr session, devtools::PagePtr tab, std::string url, std::int64_t arrivedAt) {
    if (!isRunning(session) || session->paused || !isWebAddress(url)) co_return;
    // Told before the checks below, so listeners hear of the address even when it becomes no step.
    tell(session, Navigated(url));
    const auto& steps = session->steps;
    if (!steps.empty() && steps.back().action == ActionKind::navigate && steps.back().urlTo && steps.back().urlTo->value == url)
        co_return;
    // With a gesture at 10000, an arrival at 11500 is its result and makes no step; one at 12000
    // is exactly 2000 later and goes on.
    if (arrivedAt - session->lastGestureAt < kGestureLeadsWithin) co_return;
    std::optional<std::string> docId;
    try {
        if (const Json answer = co_await tab->evaluate("(() => window.__velkaDoc || null)()"); answer.is_string())
            docId = answer.get<std::string>();
    } catch (const std::exception&) {
        // No id: the navigation becomes a step.
    }
    // The same id means the document has not been replaced since the last look, so no step is
    // made. The comparison must come before the new id is stored.
    if (docId && docId == session->docId) co_return;
    if (docId) session->docId = docId;
    Step step;
    step.id = nextStepId(*session);
    step.action = ActionKind::navigate;
    step.label = url;
    step.delayMs = delaySince(session->lastStepAt, recorderNow(*session->board));
    step.url = url;
    step.urlTo = ValueSource{.value = url};
    // Not a gesture: otherwise a second navigation within two seconds would be taken as the result
    // of this one.
    addStep(session, tab, std::move(step), false);
}

}  // namespace

// Events are dropped, not kept for later, while the session is paused or is not the running one.
// The gesture's time is set before queueing, so it counts even if the event later merges.
void onRaw(const SessionPtr& session, const devtools::PagePtr& tab, RawEvent event) {
    const auto state = session->recorder.lock();
    if (!state || state->running != session || session->paused || !state->queue) return;
    if (isGesture(event.kind)) session->lastGestureAt = recorderNow(*session->board);
    state->queue->add([session, tab, event = std::move(event)] { return makeStep(session, tab, event); });
}

// The arrival time is taken here, because a wait behind slow target checks would otherwise make
// the navigation look too late to belong to its gesture.
void onNavigated(const SessionPtr& session, const devtools::PagePtr& tab, std::string url) {
    const auto state = session->recorder.lock();
    if (!state || state->running != session || session->paused || !state->queue) return;
    // In the queue, so that two navigations in a row are judged one after the other and after
    // the gesture before them.
    state->queue->add([session, tab, url = std::move(url), arrivedAt = recorderNow(*session->board)] {
        return handleNavigation(session, tab, url, arrivedAt);
    });
}

}  // namespace velka::browser::recorder
