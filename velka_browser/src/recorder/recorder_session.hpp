#pragma once
// The recorder's own state, shared by its source files: the running session, the last
// finished one, the event queue and the tabs that carry the binding. Not for other callers.

#include "devtools/cdp.hpp"
#include "formats/recording_format.hpp"
#include "playback/browser_board.hpp"
#include "recorder/page_seen.hpp"
#include "recorder/raw_event.hpp"
#include "recorder/recorder_events.hpp"
#include "recorder/work_chain.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velka::browser::recorder {

// A JSON response heard whose body has not arrived yet.
struct AwaitedBody {
    std::string url;
    std::string afterStepId;
};

struct RecorderState;

struct Session {
    Session(boost::asio::any_io_executor executor) : shots(executor), executor(std::move(executor)) {}

    Recording recording;
    // The board of the recorder the session belongs to, which outlives the session.
    const BrowserBoard* board = nullptr;
    devtools::PagePtr page;
    std::vector<Step> steps;
    std::vector<CapturedResponse> responses;
    bool paused = false;
    std::int64_t lastGestureAt = 0;
    std::int64_t lastStepAt = 0;
    std::optional<std::string> docId;
    std::int64_t stepCounter = 0;
    WorkChain shots;
    std::optional<PageSeen> lastSeen;
    std::shared_ptr<boost::asio::steady_timer> watchTimer;
    std::vector<std::uint64_t> subscriptions;  // listeners on the browser
    std::vector<devtools::PagePtr> popups;     // held here: their listeners hold them only weakly
    RecorderListener onEvent;
    boost::asio::any_io_executor executor;
    std::map<std::string, AwaitedBody> awaitedBodies;  // by request id
    // The recorder that runs it; the tabs' listeners may outlive it.
    std::weak_ptr<RecorderState> recorder;
};
using SessionPtr = std::shared_ptr<Session>;

// What a stop leaves for a second stop, `pageText` and `capturedResponses`.
struct FinishedSession {
    devtools::PagePtr page;
    Recording recording;
    std::vector<CapturedResponse> responses;
};

struct RecorderState {
    explicit RecorderState(BrowserBoard given) : board(given) {}

    BrowserBoard board;
    SessionPtr running;
    std::optional<FinishedSession> finished;
    std::unique_ptr<WorkChain> queue;  // made with the loop's executor at the first start
    std::set<std::string> bound;       // open tabs that carry the binding, by target id
};

// The session is its recorder's running one (its recorder still there).
bool isRunning(const SessionPtr& session);
// Milliseconds since the epoch on the board's clock.
std::int64_t recorderNow(const BrowserBoard& board);

// Hands the event to the session's listener (a throw is logged), then publishes it.
void tell(const SessionPtr& session, const RecorderEvent& event);

// Raw event and navigation handling (recorder_steps.cpp).
void onRaw(const SessionPtr& session, const devtools::PagePtr& tab, RawEvent event);
void onNavigated(const SessionPtr& session, const devtools::PagePtr& tab, std::string url);

}  // namespace velka::browser::recorder
