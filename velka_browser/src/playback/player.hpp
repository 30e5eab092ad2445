#pragma once
// The player of recordings: one call of `runRecording` is one run. It copies the sign-in the
// recording needs, refuses to start while the social site's pace forbids it, waits for its
// turn on the controlled browser, opens the start address, runs the steps, checks what the
// run read, writes its output and answers the run's record, which the recording store keeps
// unless the run is a dry run.

#include "base/json.hpp"
#include "formats/recording_format.hpp"
#include "playback/chrome.hpp"
#include "playback/fetch.hpp"
#include "playback/player_asks.hpp"
#include "playback/browser_board.hpp"
#include "playback/player_services.hpp"
#include "playback/recording_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// How long the picture after a step may take unless the player was given another (tests on a
// busy machine give more). A picture not ready in time is left out of the run.
inline constexpr std::chrono::milliseconds kPictureLimit{5000};

struct RunState;

// The player of one engine: its runs in progress (and those asked to stop while they wait
// for the browser), the asks waiting for the person and the run ids it gave; given its
// neighbours and how long a step's picture may take.
class Player {
public:
    // Plays the recordings of the board of `board`, which outlives it.
    explicit Player(BrowserBoard board, PlayerServices services = {},
                    std::chrono::milliseconds pictureLimit = kPictureLimit);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays `recording` with a copy of `arguments`. Before the work begins it may fail with
    // the social site's refusal or with what taking the browser raises; a failure of the
    // recording itself is inside the answered record; a failure to save the record reaches
    // the caller. The player outlives the run.
    boost::asio::awaitable<RunRecord> run(Recording recording, Json arguments, bool dryRun, AskPerson ask, std::string runId,
                                          RunExtras extras = {});

    // Stops every active run at its next chance.
    void stopPlayback();
    // Stops the one run with this id at its next chance, also while it still waits for the
    // browser; the others go on.
    void stopRun(const std::string& runId);
    // How many runs are working now.
    std::size_t activeRuns() const { return _active.size(); }

    // The UTC time as YYYY-MM-DD-HH-MM-SS; a second id in the same second of this player
    // gets "-2", then "-3", so two runs never share a folder.
    std::string newRunId();

    // Its asks that wait for the person.
    PlayerAsks& asks() { return _asks; }

    // Its neighbours; a test may replace a slot between runs.
    PlayerServices& services() { return _services; }
    const BrowserBoard& board() const { return _board; }
    std::chrono::milliseconds pictureLimit() const { return _pictureLimit; }
    // The certificate authorities its runs' direct fetches trust.
    TrustedAuthorities& authorities() { return _authorities; }

    // The run's own bookkeeping: a run begins working (true when it was asked to stop while
    // it waited) and ends.
    bool working(const std::shared_ptr<RunState>& state);
    void done(const std::shared_ptr<RunState>& state);

private:
    BrowserBoard _board;
    PlayerServices _services;
    std::chrono::milliseconds _pictureLimit;
    TrustedAuthorities _authorities;
    std::set<std::shared_ptr<RunState>> _active;
    // Runs between their call and their end, and those of them asked to stop.
    std::set<std::string> _pending;
    std::set<std::string> _stopAsked;
    // The last run id's second, and how many runs began in it.
    std::string _lastBase;
    int _sameSecond = 0;
    PlayerAsks _asks;
};

// The PNG file as a data URL; empty for no path or a file that cannot be read.
std::string screenshotDataUrl(const std::optional<std::string>& path);

// Whether a vault reference holds the key of an AI account ("cli." or "provider."): such a key
// is never typed into a site, whatever a recording's step says.
bool accountSecret(std::string_view ref);

// Whether the start address or any step mentions the social site or its messenger.
bool touchesFacebook(const Recording& recording);

// The sentence of any failure the player meets.
std::string said(std::exception_ptr failure);

}  // namespace velka::browser
