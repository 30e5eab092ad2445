#pragma once
// The recorder: turns what a person does in a tab of the controlled Chrome into the steps of
// a `Recording`. At most one session runs per engine; callers act on it only through these
// operations. `recordOneStep` records exactly one step in a tab of its own, with no session.

#include "formats/recording_format.hpp"
#include "playback/browser_board.hpp"
#include "recorder/page_seen.hpp"
#include "recorder/recorder_events.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::browser::recorder {

using namespace std::chrono_literals;

// How long `recordOneStep` waits for an action, on the engine's clock.
inline constexpr std::chrono::milliseconds kOneStepLimit = 120s;
// The page watch's period.
inline constexpr std::chrono::milliseconds kWatchEvery = 5s;

struct RecorderState;

// One engine's recorder: made by the engine's browser parts and handed to the recording
// operations, which act on its session only through these. It outlives the operations it
// runs; the DevTools listeners of its tabs, which may outlive it, only watch it.
class Recorder {
public:
    // Records into the board of `board`, which outlives it.
    explicit Recorder(BrowserBoard board);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens a tab, starts a session over it (a re-recording keeps the previous recording's id,
    // name, description, saveTo, filesTo and calling and carries its readings) and opens the
    // start address; the state once the tab is ready. Fails when a session runs.
    boost::asio::awaitable<RecordingState> start(std::string name, std::string startUrl, RecorderListener onEvent,
                                                 std::optional<Recording> previous, std::string readBack);
    boost::asio::awaitable<RecordingState> pause();
    boost::asio::awaitable<RecordingState> resume();
    // Saves the recording with its steps and the page file; a second stop returns the same one.
    boost::asio::awaitable<Recording> stop();
    // Ends the session without saving; a recording never saved leaves nothing behind.
    boost::asio::awaitable<void> cancel();
    RecordingState recordingState() const;
    // One step done in a tab of its own at `address`; fails after two minutes without one.
    boost::asio::awaitable<Step> recordOneStep(std::string address);

    // The visible text of the session's tab (or the last stopped one's); empty on any failure.
    boost::asio::awaitable<std::string> pageText();
    // The session's captured responses (or the last stopped one's).
    std::vector<CapturedResponse> capturedResponses() const;

    // Its state, for the recorder's own files and for tests.
    RecorderState& own() { return *_state; }

private:
    std::shared_ptr<RecorderState> _state;
};

}  // namespace velka::browser::recorder
