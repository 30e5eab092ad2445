#pragma once
// Page watchers: the definition in a watcher folder's "watcher.json" (version 1), the
// daily-seeded active hours and breaks, and the status a running watch reports.

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/json.hpp"
#include "base/patch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// ---- The definition -----------------------------------------------------------------

// The number rule of watcher files: any JSON number, its fraction dropped (toward zero);
// anything else (absent, null, text, boolean) is absent.
std::optional<std::int64_t> watcherNumber(const Json& object, std::string_view key);

// Counts in a watcher file are capped where they are used, so a hostile file cannot make the
// watcher host loop for billions of turns: at most 48 breaks a day; at most 1,000 rows
// handled per change, rows taken by a full scan and messages claimed per drain; at most 3,600
// unlock attempts an hour. The records keep what the file said, so saving a watcher writes
// its own numbers back; the host reads the `...Used` values.
inline constexpr std::int64_t kMaxBreaksPerDay = 48;
inline constexpr std::int64_t kMaxRowsOrMessages = 1000;
inline constexpr std::int64_t kMaxUnlocksPerHour = 3600;

struct WatcherBreaks {
    std::int64_t count = 0;
    std::int64_t minMinutes = 0;
    std::int64_t maxMinutes = 0;

    static WatcherBreaks fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherBreaks&) const = default;
};

struct WatcherHours {
    std::string start;  // "H:MM" or "HH:MM", local time
    std::string end;
    std::optional<std::int64_t> jitterMinutes;
    std::optional<WatcherBreaks> breaks;

    static WatcherHours fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherHours&) const = default;
};

struct WatcherUnlock {
    std::string input;   // page script that finds the box for the secret
    std::string secret;  // vault reference of the secret
    std::optional<std::int64_t> perHour;
    std::optional<std::int64_t> settleSeconds;

    // `perHour` as used: at most kMaxUnlocksPerHour.
    std::optional<std::int64_t> perHourUsed() const;

    static WatcherUnlock fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherUnlock&) const = default;
};

struct WatcherProbe {
    std::optional<std::string> refresh;
    std::string read;
    std::optional<std::int64_t> settleMs;
    std::int64_t everySeconds = 0;
    std::optional<std::int64_t> jitterSeconds;

    static WatcherProbe fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherProbe&) const = default;
};

struct WatcherFullScan {
    std::int64_t everyMinutes = 0;
    std::optional<std::int64_t> jitterMinutes;
    std::optional<std::int64_t> top;

    // `top` as used: at most kMaxRowsOrMessages.
    std::optional<std::int64_t> topUsed() const;

    static WatcherFullScan fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherFullScan&) const = default;
};

struct WatcherOnChange {
    std::string queueFile;
    std::string recording;
    std::string script;
    std::optional<std::string> fireCount;
    std::optional<std::string> turn;
    std::optional<std::int64_t> limit;

    // `limit` as used: at most kMaxRowsOrMessages.
    std::optional<std::int64_t> limitUsed() const;

    static WatcherOnChange fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherOnChange&) const = default;
};

struct WatcherDrain {
    std::int64_t everySeconds = 0;
    std::optional<std::int64_t> jitterSeconds;
    std::string claim;
    std::string recording;
    std::optional<Json> args;  // always an object when set
    std::string record;
    std::optional<std::int64_t> limit;

    // `limit` as used: at most kMaxRowsOrMessages.
    std::optional<std::int64_t> limitUsed() const;

    static WatcherDrain fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherDrain&) const = default;
};

struct WatcherTurn {
    std::string skill;
    std::string brief;
    std::optional<bool> comment;

    static WatcherTurn fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherTurn&) const = default;
};

struct JobGate {
    std::string script;
    std::optional<Json> args;  // always an object when set
    std::string count;

    static JobGate fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const JobGate&) const = default;
};

struct JobScript {
    std::string script;
    std::optional<Json> args;  // always an object when set

    static JobScript fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const JobScript&) const = default;
};

struct WatcherJob {
    std::string turn;
    std::int64_t everyMinutes = 0;
    std::optional<std::int64_t> jitterMinutes;
    std::optional<std::int64_t> startAfterMinutes;
    std::optional<JobGate> gate;
    std::optional<std::int64_t> everySeconds;
    std::optional<JobScript> run;
    std::optional<JobGate> then;
    std::optional<std::string> notify;

    static WatcherJob fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherJob&) const = default;
};

struct WatcherOnStop {
    std::string script;

    static WatcherOnStop fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const WatcherOnStop&) const = default;
};

struct Watcher {
    std::int64_t version = 1;
    std::string id;  // the folder name; written, never read
    std::string name;
    std::optional<std::string> url;
    std::optional<WatcherHours> activeHours;
    std::optional<Json> pace;  // always an object when set; read by the pacing rules
    std::optional<std::int64_t> chromePriority;
    std::optional<std::string> prepare;
    std::optional<WatcherUnlock> unlock;
    std::optional<WatcherProbe> probe;
    std::optional<WatcherFullScan> fullScan;
    std::optional<WatcherOnChange> onChange;
    std::optional<WatcherDrain> drain;
    std::vector<std::pair<std::string, WatcherTurn>> turns;  // in the file's order
    std::optional<std::vector<WatcherJob>> jobs;
    std::optional<WatcherOnStop> onStop;

    // Throws TypeError when a strict text field holds another JSON type.
    static Watcher fromJson(const Json& json, std::string id);
    Json toJson() const;
    bool operator==(const Watcher&) const = default;
};

// The watcher of a folder, or none when the id is not a watcher id, the value is not an
// object, or the watcher neither watches a page nor has a job. A definition that cannot be
// read throws TypeError.
std::optional<Watcher> toWatcher(std::string_view id, const Json& value);
// A url (even empty), a probe that reads, and a change that plays a recording.
bool watchesPage(const Watcher& watcher);
// One or more ASCII letters, digits, "_" or "-".
bool isWatcherId(std::string_view text);
// A listing skips hidden names and folders set aside.
bool isWatcherFolder(std::string_view name);
// A page script as an expression: trimmed, one trailing ";" (and the blanks after it) dropped.
std::string pageScriptExpression(std::string_view script);

// ---- Active hours and breaks --------------------------------------------------------

// A break from minute `from` of the day up to, not including, `to`; it crosses midnight
// when `to` is less than `from`.
struct DayBreak {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const DayBreak&) const = default;
};

// "H:MM" or "HH:MM" (blanks around allowed) as minutes since midnight; no range check.
std::optional<std::int64_t> minutesOf(std::string_view text);
// Whether the local time now lies within the day's (shifted) active hours.
bool withinHours(const std::optional<WatcherHours>& hours, const Clock& clock = systemClock());
// The day's breaks, in the order drawn; neither sorted nor merged.
std::vector<DayBreak> breaksToday(const std::optional<WatcherHours>& hours, Instant time);
// Whether the local minute of `time` lies inside one of the day's breaks.
bool onBreak(const std::optional<WatcherHours>& hours, Instant time);

// The seeded pieces, exposed so the day's draws can be checked.
// "2026-11-13" for 13 December 2026: year, month from 0, day, from the local date.
std::string dayKey(Instant time);
// hash × 31 + each UTF-16 unit, modulo 2^32.
std::uint32_t hash31(std::string_view text);

// The mulberry32 generator: the same seed gives the same draws in [0, 1).
class SeededDraws {
public:
    explicit SeededDraws(std::uint32_t state) : _state(state) {}
    double next();

private:
    std::uint32_t _state;
};
SeededDraws seeded(std::string_view text);

// ---- Watch status and rows ----------------------------------------------------------

enum class WatchState {
    starting,
    watching,
    reading,
    replying,
    sending,
    yielding,
    outsideHours,
    needsPerson,
    error,
    stopping,
};

// "outside-hours", "needs-person", the other names as they are.
std::string_view nameOf(WatchState state);
// The state spelt exactly so; anything else is `starting`.
WatchState parseWatchState(const Json& value);
std::optional<WatchState> tryParseWatchState(const Json& value);

struct WatchStatusChange;

struct WatchStatus {
    WatchState state = WatchState::starting;
    std::string detail;
    std::optional<std::string> lastCheck;
    std::int64_t threads = 0;
    std::optional<std::string> lastChange;
    std::optional<std::string> lastTurn;
    std::int64_t queued = 0;
    std::int64_t sending = 0;
    std::int64_t failed = 0;

    // Throws TypeError when "detail" is neither text nor null.
    static WatchStatus fromJson(const Json& json);
    Json toJson() const;
    WatchStatus copyWith(const WatchStatusChange& change) const;
    bool operator==(const WatchStatus&) const = default;
};

// Fields not given keep their value; the three times can also be given as none.
struct WatchStatusChange {
    std::optional<WatchState> state;
    std::optional<std::string> detail;
    Patch<std::string> lastCheck;
    std::optional<std::int64_t> threads;
    Patch<std::string> lastChange;
    Patch<std::string> lastTurn;
    std::optional<std::int64_t> queued;
    std::optional<std::int64_t> sending;
    std::optional<std::int64_t> failed;
};

struct WatchRow {
    std::optional<std::string> tid;
    std::optional<std::string> url;
    std::string name;
    std::string text;
    std::optional<bool> unread;
    std::optional<std::int64_t> idx;

    // Throws TypeError when "name" or "text" is neither text nor null.
    static WatchRow fromJson(const Json& json);
    Json toJson() const;
    WatchRow copyWith(Patch<std::string> tid = {}, Patch<std::string> url = {}) const;
    bool operator==(const WatchRow&) const = default;
};

// The one line shown beside a watched task: "watching · checked 2:05 PM · 2 to send".
std::string statusLine(const std::optional<WatchStatus>& status);

}  // namespace velka
