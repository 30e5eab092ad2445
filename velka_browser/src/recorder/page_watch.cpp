/*
 * Follows a recorded tab while its session runs. A timed loop reads the page's text and takes a
 * new snapshot into `lastSeen` when the text length has changed enough. Network events take a
 * separate path: a response's headers put an entry in `awaitedBodies`, and the end of loading
 * takes it out and starts reading the body into `responses`. Both run as detached coroutines on
 * the session's executor, so they check that the session is still running after they have waited.
 */
#include "recorder/page_watch.hpp"

#include "recorder/recorder.hpp"

#include "base/text.hpp"
#include "platform/crypto.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>

namespace velka::browser::recorder {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

constexpr auto kSnapshotTextLimit = 4s;
constexpr auto kWatchTextLimit = 2s;
// A page whose text length changed by less than this keeps its snapshot.
constexpr std::int64_t kChangeWorthASketch = 200;

bool isBlankText(const std::string& text) { return trimJs(text).empty(); }

// The session is held by value, as the coroutine runs detached from its caller.
asio::awaitable<void> watchLoop(SessionPtr session) {
    auto timer = session->watchTimer;
    for (;;) {
        // Set anew at the start of each round, so the interval counts from the end of the last one
        // and rounds do not overlap.
        timer->expires_after(kWatchEvery);
        const auto [waited] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        // `as_tuple` delivers a cancelled timer as an error code instead of an exception, and that
        // ends the loop.
        if (waited || !isRunning(session)) co_return;
        if (session->paused) continue;
        try {
            const std::string text = co_await bodyText(session->page, kWatchTextLimit);
            if (isBlankText(text)) continue;
            if (session->lastSeen && !session->lastSeen->text.empty()) {
                const auto before = static_cast<std::int64_t>(utf16Length(session->lastSeen->text));
                const auto now = static_cast<std::int64_t>(utf16Length(text));
                // The comparison is with the last snapshot, not the last round, so small changes
                // add up. From 5000 characters, 5150 is skipped and 5200 is captured.
                if (std::llabs(now - before) < kChangeWorthASketch) continue;
            }
            auto seen = co_await capturePage(session->page);
            // `capturePage` reads the text afresh, and the page may have emptied or the session
            // stopped meanwhile, so both are checked again.
            if (seen && !isBlankText(seen->text) && isRunning(session)) session->lastSeen = std::move(seen);
        } catch (const std::exception&) {
            // The page may be between documents; the next round looks again.
        }
    }
}

asio::awaitable<void> readBody(SessionPtr session, devtools::PagePtr tab, std::string requestId, AwaitedBody heard) {
    try {
        const Json params{{"requestId", requestId}};
        const Json answer = co_await tab->send("Network.getResponseBody", params);
        std::string text = textOr(answer, "body");
        if (valueAt(answer, "base64Encoded") == Json(true)) {
            auto decoded = crypto::base64Decode(text);
            if (!decoded) co_return;
            text = std::move(*decoded);
        }
        auto body = responseBody(text);
        if (!body || !isRunning(session)) co_return;
        // The step id dates from the arrival of the headers, the time from now, so a step recorded
        // during loading does not change which step the answer belongs to.
        keepResponse(session->responses, CapturedResponse{.afterStepId = heard.afterStepId, .url = heard.url, .body = std::move(*body),
                                                          .at = recorderNow(*session->board)});
    } catch (const std::exception&) {
        // A body that cannot be read keeps nothing.
    }
}

}  // namespace

asio::awaitable<std::string> bodyText(devtools::PagePtr tab, std::chrono::milliseconds limit) {
    const Json text = co_await tab->evaluate("(() => document.body ? document.body.innerText : '')()", limit);
    co_return text.is_string() ? text.get<std::string>() : std::string();
}

// The text and the sketch are two evaluations, each with its own limit of 4 seconds. An exception
// in either gives none, not half a snapshot.
asio::awaitable<std::optional<PageSeen>> capturePage(devtools::PagePtr tab) {
    try {
        std::string text = co_await bodyText(tab, kSnapshotTextLimit);
        const Json sketch = co_await tab->evaluate(snapshotScript(), kSnapshotTextLimit);
        co_return pageSeenOf(std::move(text), sketch);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Returns without waiting for the loop. `watchTimer` must be set before, since the loop takes it
// at its start.
void watchPage(const SessionPtr& session) { asio::co_spawn(session->executor, watchLoop(session), asio::detached); }

void onNetwork(const SessionPtr& session, const devtools::PagePtr& tab, const std::string& method, const Json& params) {
    const std::string requestId = textOr(params, "requestId");
    if (method == "Network.responseReceived") {
        // Checked only when headers arrive: a response noted before a pause is still read when it
        // finishes loading.
        if (!isRunning(session) || session->paused) return;
        const Json& response = valueAt(params, "response");
        if (!responseWanted(textOr(params, "type"), valueAt(response, "headers"))) return;
        const std::string after = session->steps.empty() ? std::string("start") : session->steps.back().id;
        session->awaitedBodies[requestId] = AwaitedBody{.url = textOr(response, "url"), .afterStepId = after};
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        const auto found = session->awaitedBodies.find(requestId);
        // Responses that were not wanted have no entry and end here.
        if (found == session->awaitedBodies.end()) return;
        // The entry is taken out on failure too, so `awaitedBodies` holds only requests still
        // loading. The body is asked for only once loading has finished.
        AwaitedBody heard = std::move(found->second);
        session->awaitedBodies.erase(found);
        if (method == "Network.loadingFinished")
            asio::co_spawn(session->executor, readBody(session, tab, requestId, std::move(heard)), asio::detached);
    }
}

}  // namespace velka::browser::recorder
