#pragma once
// The player of recordings: one call of `runRecording` is one run. It copies the sign-in the
// recording needs, refuses to start while the social site's pace forbids it, waits for its
// turn on the controlled browser, opens the start address, runs the steps, checks what the
// run read, writes its output and answers the run's record, which the recording store keeps
// unless the run is a dry run.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "playback/chrome.hpp"
#include "playback/recording_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velka::browser {

// Which steps leave a screenshot.
enum class Screenshots { all, failures };

// Asks the person to act in the browser; completes when they say they are done.
using AskPerson = std::function<boost::asio::awaitable<void>(std::string message, std::optional<std::string> screenshot)>;
using OnProgress = std::function<void(const RunStep&)>;

struct RunOptions {
    bool dryRun = false;
    OnProgress onProgress;
    AskPerson ask;
    Screenshots screenshots = Screenshots::all;
};

// The named options of `runRecording`.
struct RunExtras {
    OnProgress onProgress;
    Screenshots screenshots = Screenshots::all;
    std::optional<std::string> tab;   // a tab held across runs
    std::optional<BrowserTurn> turn;  // the caller's turn on the browser
};

// The player's failures; each carries one sentence for the person.
class PlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A condition of a step inside a repeat did not hold: the rest of the pass is skipped.
class SkipPass : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A sign-in page was passed: the recording starts again.
class SignedIn : public std::runtime_error {
public:
    SignedIn() : std::runtime_error("signed in; starting the recording again") {}
};

class PlaybackStopped : public std::runtime_error {
public:
    PlaybackStopped() : std::runtime_error("the run was stopped") {}
};

// A step failed; `what()` is its text: "step <id> (<action> "<label>"): <message>".
class StepFailed : public std::runtime_error {
public:
    StepFailed(const Step& step, std::string message, std::optional<std::string> screenshot);
    const Step& step() const { return _step; }
    const std::string& message() const { return _message; }
    const std::optional<std::string>& screenshot() const { return _screenshot; }

private:
    Step _step;
    std::string _message;
    std::optional<std::string> _screenshot;
};

// Plays `recording` with a copy of `arguments`. Before the work begins it may fail with the
// social site's refusal or with what taking the browser raises; a failure of the recording
// itself is inside the answered record; a failure to save the record reaches the caller.
boost::asio::awaitable<RunRecord> runRecording(Recording recording, Json arguments, bool dryRun, AskPerson ask,
                                               std::string runId, RunExtras extras = {});

// Stops every active run at its next chance.
void stopPlayback();
// Stops the one run with this id at its next chance, also while it still waits for the
// browser; the others go on.
void stopRun(const std::string& runId);
// How many runs are working now.
std::size_t activeRuns();

// The UTC time as YYYY-MM-DD-HH-MM-SS; a second id in the same second of this process gets
// "-2", then "-3", so two runs never share a folder.
std::string newRunId();

// Publishes the ask on "recordings:needs-person" and waits for the person's answer.
boost::asio::awaitable<void> askPerson(std::string message, std::string recordingId, std::optional<std::string> screenshot);
boost::asio::awaitable<void> waitForPerson(std::string askId);
// "ask-" and the next number of the process.
std::string nextAsk();
// Completes the waiting ask with that id, else the oldest waiting one; nothing waits: nothing.
void personDone(std::optional<std::string> askId);
// How many asks wait for the person.
std::size_t waitingAsks();
// The PNG file as a data URL; empty for no path or a file that cannot be read.
std::string screenshotDataUrl(const std::optional<std::string>& path);

// How long the picture after a step may take: 5 seconds unless this engine was given another
// (tests on a busy machine give more). A picture not ready in time is left out of the run.
inline constexpr std::chrono::milliseconds kPictureLimit{5000};
std::chrono::milliseconds pictureLimit();
void setPictureLimit(std::chrono::milliseconds limit);

// Whether a vault reference holds the key of an AI account ("cli." or "provider."): such a key
// is never typed into a site, whatever a recording's step says.
bool accountSecret(std::string_view ref);

// Whether the start address or any step mentions the social site or its messenger.
bool touchesFacebook(const Recording& recording);

// The sentence of any failure the player meets.
std::string said(std::exception_ptr failure);

}  // namespace velka::browser
