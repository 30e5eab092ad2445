#pragma once
// One running watch: the state it keeps for its whole life and the operations of its loop,
// its page probe, its drain, its jobs and what it says to the task side. Nothing of it is
// shared with another watch; everything runs on the engine's one event loop.

#include "base/clock.hpp"
#include "formats/watcher_format.hpp"
#include "playback/chrome.hpp"
#include "playback/pace_ledger.hpp"
#include "playback/player.hpp"
#include "watcher_host/watch_records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velka::watcher_host {

struct RunningWatch {
    RunningWatch(boost::asio::any_io_executor executor, WatchClockwork clockwork, browser::BrowserBoard board,
                 browser::Player& player)
        : executor(executor), clockwork(std::move(clockwork)), board(board), clock(board.clock), player(player) {}

    boost::asio::any_io_executor executor;
    WatchClockwork clockwork;
    // The host's board: its vault lends the watch's secrets.
    browser::BrowserBoard board;
    // The host's clock, which the watcher's hours are read by.
    const Clock& clock;
    // The host's player, which plays the watch's recordings.
    browser::Player& player;
    WatchWork work;
    WatchLink link;
    WatchServices services;
    std::string dataFolder;
    Watcher watcher;
    std::optional<Watcher> pageWatcher;
    std::optional<WatcherProbe> probe;
    std::optional<WatcherOnChange> onChange;
    std::string tabName;
    browser::BrowserTurn browserTurn;
    bool stopped = false;
    // The timer of the nap in progress; cancelling it is the wake.
    std::shared_ptr<boost::asio::steady_timer> napTimer;
    std::int64_t startedAt = 0;
    std::optional<browser::pace::PaceRules> paceRules;
    // Draws the gap the ledger leaves after each reply this watch sends.
    std::mt19937_64 replyGaps{std::random_device{}()};
    std::string paceFile;
    std::int64_t lastLockoutAt = 0;
    WatchStatus status;
    std::int64_t lastReportAt = 0;
    std::string lastReportKey;
    std::int64_t lastBorrowAt = 0;
    std::int64_t holdOffUntil = 0;
    std::vector<std::int64_t> pinEntries;
    std::map<std::string, std::string> knownTids;
    std::map<std::string, std::string> seenTexts;
    std::map<std::string, std::int64_t> noteTimes;
    std::optional<std::string> currentTurn;
    std::vector<std::string> pendingTurns;
    std::int64_t nextDrainAt = 0;
    bool fullScanDue = true;
    std::int64_t nextProbeAt = 0;
    std::int64_t nextFullScanAt = 0;
    std::vector<WatcherJob> jobs;
    std::vector<std::pair<std::string, std::int64_t>> jobDue;
    std::set<std::string> runningJobs;
    std::map<std::string, std::int64_t> jobFailures;
    bool needsBrowser = true;
    std::int64_t errorCount = 0;
    // The recording runs this watch has in progress: its stop ends these and no others.
    std::set<std::string> playing;
    // The key of this watch's standing loan of secrets in the vault.
    std::string loanKey;
};

using Watch = std::shared_ptr<RunningWatch>;

// ---- The loop (watcher_host.cpp) --------------------------------------------------------
boost::asio::awaitable<WatchEnd> loop(Watch w);
boost::asio::awaitable<void> nap(Watch w, std::int64_t ms);
// Cuts the nap in progress short.
void wake(const Watch& w);
// A wait that no wake cuts short.
boost::asio::awaitable<void> pause(Watch w, std::int64_t ms, WaitKind kind);
boost::asio::awaitable<void> letGoOfTab(Watch w);
// Runs work beside the loop; a failure that escapes it is logged with `what`.
void spawnBeside(const Watch& w, boost::asio::awaitable<void> work, std::string what);
boost::asio::awaitable<void> borrow(Watch w);
std::int64_t nowMs();
double spread(const Watch& w, double base, double jitter);

// ---- Probe, drain and jobs (watch_page.cpp, watch_jobs.cpp) -----------------------------
boost::asio::awaitable<std::optional<std::vector<WatchRow>>> look(Watch w);
// The file of a page script: a bare name that stays inside the watcher's folder once links
// are resolved; none otherwise.
std::optional<std::string> pageScriptFile(const std::string& dataFolder, const std::string& watcherId, const std::string& file);
boost::asio::awaitable<void> probePage(Watch w, bool full);
// The changed rows a probe acts on now: those whose text changed (or the first "top" of a full
// scan), up to the change's limit and the hour's pace; none, with the status saying why,
// while the pace leaves no room.
std::vector<WatchRow> rowsToTake(const Watch& w, const std::vector<WatchRow>& rows, bool full);
boost::asio::awaitable<void> drain(Watch w);
boost::asio::awaitable<void> job(Watch w, std::string name);
void startJob(const Watch& w, const WatcherJob& job);
boost::asio::awaitable<void> runJob(Watch w, WatcherJob job);
boost::asio::awaitable<std::optional<ScriptResult>> step(Watch w, std::string jobName, std::string scriptName, Json arguments);
std::int64_t nextDue(const Watch& w, const WatcherJob& job);
const WatcherJob* jobNamed(const Watch& w, const std::string& name);

// ---- What the watch says and runs (watch_says.cpp) --------------------------------------
void report(const Watch& w, bool force = false);
void set(const Watch& w, WatchState state, std::string detail = "");
void tally(const Watch& w, const ScriptResult& result);
boost::asio::awaitable<ScriptResult> script(Watch w, std::string name, Json arguments);
boost::asio::awaitable<std::string> play(Watch w, std::string recordingId, Json arguments);
void turn(const Watch& w, const std::string& name, const std::string& summary);
// Waits until the running turn, if any, has ended.
boost::asio::awaitable<void> turnEnded(Watch w);
void note(const Watch& w, const std::string& text, bool repeat = false);
void keep(const Watch& w, const std::string& text);
boost::asio::awaitable<void> commentOn(Watch w, std::string text);

// ---- Plain helpers (watch_says.cpp) ------------------------------------------------------
std::string message(std::exception_ptr failure);
std::string firstLineOf(const std::string& text);
double countOf(const ScriptResult& result, const std::string& name);
// A count as a whole number, its fraction dropped.
std::int64_t whole(double count);
std::string isoNow();
std::string withoutLiveMode(const std::string& text);
// "<n> <word>" with an "s" added when n is not 1.
std::string counted(std::int64_t n, const std::string& word);

}  // namespace velka::watcher_host
