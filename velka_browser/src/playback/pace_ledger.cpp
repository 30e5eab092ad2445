/*
 * Keeps work on Facebook to a set pace by storing timestamps in a JSON ledger and checking them
 * against sliding windows. mayAct, mayReply, room and currentLockout only ask: they read the
 * ledger through _read and leave it as it was. note and lockout read it, change it and save it
 * again through _write, which also drops old entries. Asking records nothing, so an action counts
 * towards the limits only once note has been called for it. All times are in milliseconds, and
 * settings come in through rulesFrom, which falls back to the defaults of PaceRules.
 */
#include "playback/pace_ledger.hpp"

#include "platform/engine_state.hpp"
#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/numbers.hpp"
#include "formats/recording_format.hpp"
#include "platform/platform.hpp"
#include "store/json_files.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace velka::browser::pace {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kWarningsKept = 2'678'400'000;  // 31 days

std::string plainNumber(double number) { return detail::_jsString(Json(number)); }

std::int64_t truncated(const Json& value) { return jsonTruncated(value).value_or(0); }

// Compares against jsonText, so the spelling of each kind lives in one place. A new kind has to be
// added to this list as well as to that switch, or it will be written but not recognised when read
// back.
std::optional<PaceAction> actionNamed(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (auto kind : {PaceAction::open, PaceAction::send, PaceAction::offer, PaceAction::update})
        if (jsonText(kind) == text) return kind;
    return std::nullopt;
}

// A whole number is written without decimals, as the settings were most likely given.
Json numberOut(double value) {
    // Below 9e15 a double holds whole numbers exactly, so the cast loses nothing: 15.0 is written
    // as 15, while 1.5 stays a decimal. Infinity passes the first test and is stopped by the
    // second, which keeps it out of the cast.
    if (std::trunc(value) == value && std::abs(value) < 9e15) return static_cast<std::int64_t>(value);
    return value;
}

std::int64_t roundedMs(double value) { return roundHalfAway(value).value_or(0); }

}  // namespace

std::string_view jsonText(PaceAction kind) {
    switch (kind) {
        case PaceAction::open: return "open";
        case PaceAction::send: return "send";
        case PaceAction::offer: return "offer";
        case PaceAction::update: return "update";
    }
    // Reached only by a value outside the enumerators.
    return "open";
}

// Uses the same keys and the same two-element gap array that rulesFrom reads, so the output can be
// given back as settings.
Json PaceRules::toJson() const {
    Json out = Json::object();
    out["repliesPerHour"] = numberOut(repliesPerHour);
    out["repliesPerDay"] = numberOut(repliesPerDay);
    out["replyGapSeconds"] = Json::array({numberOut(replyGapSeconds.first), numberOut(replyGapSeconds.second)});
    out["actionsPerHour"] = numberOut(actionsPerHour);
    out["lockoutHours"] = numberOut(lockoutHours);
    out["repeatLockoutHours"] = numberOut(repeatLockoutHours);
    out["repeatWithinDays"] = numberOut(repeatWithinDays);
    return out;
}

Json PaceActionAt::toJson() const { return Json{{"at", at}, {"kind", std::string(jsonText(kind))}}; }

Json Lockout::toJson() const { return Json{{"until", until}, {"reason", reason}, {"at", at}, {"repeat", repeat}}; }

// An allowed verdict carries no reason or time; a refusal gives both, so the caller can tell how
// long to wait.
Json Verdict::toJson() const {
    if (ok) return Json{{"ok", true}};
    return Json{{"ok", false}, {"why", why}, {"until", until}};
}

Json Ledger::toJson() const {
    Json out = Json::object();
    Json list = Json::array();
    for (const auto& a : actions) list.push_back(a.toJson());
    out["actions"] = std::move(list);
    out["lockout"] = lockout ? lockout->toJson() : Json(nullptr);
    out["warnings"] = warnings;
    out["nextReplyAt"] = nextReplyAt;
    return out;
}

// Strict about containers and lenient about entries: an actions or warnings value that is no list
// empties the whole ledger, while a single bad entry inside the list is skipped.
Ledger Ledger::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    Ledger ledger;
    if (const Json* actions = field(json, "actions")) {
        if (!actions->is_array()) return {};
        for (const auto& entry : *actions) {
            if (!entry.is_object()) continue;
            const Json& at = valueAt(entry, "at");
            if (!at.is_number()) continue;
            // An entry with an unknown kind is kept as open, so it still counts towards
            // actionsPerHour but not as a reply.
            ledger.actions.push_back({truncated(at), actionNamed(valueAt(entry, "kind")).value_or(PaceAction::open)});
        }
    }
    const Json& lock = valueAt(json, "lockout");
    // A lockout without a numeric end is ignored, and the rest of the ledger is still read.
    if (lock.is_object() && valueAt(lock, "until").is_number()) {
        Lockout l;
        l.until = truncated(valueAt(lock, "until"));
        const Json& reason = valueAt(lock, "reason");
        if (reason.is_string()) l.reason = reason.get<std::string>();
        else if (!reason.is_null()) return {};
        const Json& at = valueAt(lock, "at");
        if (at.is_number()) l.at = truncated(at);
        else if (!at.is_null()) return {};
        // Only the JSON value true counts; 1 or "true" reads as false.
        l.repeat = valueAt(lock, "repeat") == Json(true);
        ledger.lockout = l;
    }
    if (const Json* warnings = field(json, "warnings")) {
        if (!warnings->is_array()) return {};
        for (const auto& w : *warnings)
            if (w.is_number()) ledger.warnings.push_back(truncated(w));
    }
    const Json& next = valueAt(json, "nextReplyAt");
    // Otherwise the time stays 0, which lies in the past and so holds back no reply.
    if (next.is_number()) ledger.nextReplyAt = truncated(next);
    return ledger;
}

std::string paceFile(const std::string& dataFolder) {
    return (fs::path(dataFolder) / "output" / "facebook" / "pace.json").string();
}

// Each setting is judged alone: one that is missing, not a number or negative keeps its default
// without affecting the others.
PaceRules rulesFrom(const std::optional<Json>& pace) {
    PaceRules rules;
    if (!pace || !pace->is_object()) return rules;
    const Json& gap = valueAt(*pace, "replyGapSeconds");
    if (gap.is_array() && gap.size() == 2 && gap[0].is_number() && gap[1].is_number()) {
        const double a = gap[0].get<double>(), b = gap[1].get<double>();
        // The pair is put in order, so [180, 60] becomes 60 to 180; note relies on low not
        // exceeding high. One negative number rejects both.
        if (a >= 0 && b >= 0) rules.replyGapSeconds = {std::min(a, b), std::max(a, b)};
    }
    const auto take = [&](std::string_view key, double& into) {
        const Json& value = valueAt(*pace, key);
        // Zero is accepted, and as a limit it refuses everything it governs.
        if (value.is_number() && value.get<double>() >= 0) into = value.get<double>();
    };
    take("repliesPerHour", rules.repliesPerHour);
    take("repliesPerDay", rules.repliesPerDay);
    take("actionsPerHour", rules.actionsPerHour);
    take("lockoutHours", rules.lockoutHours);
    take("repeatLockoutHours", rules.repeatLockoutHours);
    take("repeatWithinDays", rules.repeatWithinDays);
    return rules;
}

// A file that is absent or does not parse reads as an empty ledger, with no actions counted and no
// lockout or gap in force.
Ledger _read(const std::string& file) {
    auto bytes = readFileIfAny(file);
    if (!bytes) return {};
    auto json = tryParseJson(*bytes);
    if (!json) return {};
    return Ledger::fromJson(*json);
}

// Takes the ledger by value, so the pruning does not reach the caller's copy.
void _write(const std::string& file, Ledger ledger, std::int64_t now) {
    // One day is the longest window counted, and mayReply leaves out entries at the same age, so
    // nothing still needed is lost.
    std::erase_if(ledger.actions, [now](const PaceActionAt& a) { return now - a.at >= kDay; });
    std::erase_if(ledger.warnings, [now](std::int64_t w) { return now - w >= kWarningsKept; });
    const fs::path parent = fs::path(file).parent_path();
    if (!parent.empty()) {
        // A nonzero result is an error number, turned here into a FileError with its system text.
        if (const int error = platform::makeOwnFolders(parent.string()); error != 0)
            throw FileError("Cannot make the folder " + parent.string() + ": " + std::strerror(error) + ".");
    }
    writeJson(file, ledger.toJson());
}

// The lockout is tested before the count, so its later end is not hidden by an hourly refusal. The
// optional time lets mayReply judge all its limits at one instant.
Verdict mayAct(const Clock& time, const std::string& file, std::optional<std::int64_t> nowGiven, const PaceRules& rules) {
    const std::int64_t now = nowGiven.value_or(toMillis(time.now()));
    const Ledger ledger = _read(file);
    if (ledger.lockout && now < ledger.lockout->until)
        return {false, "Facebook said slow down; paused until " + clock(time, ledger.lockout->until), ledger.lockout->until};
    std::int64_t count = 0;
    std::optional<std::int64_t> first;
    for (const auto& a : ledger.actions) {
        // The window slides: an action exactly one hour old no longer counts.
        if (now - a.at >= kHour) continue;
        if (!first) first = a.at;
        ++count;
    }
    // The limit may be fractional, hence the comparison as doubles: with 2.5, two past actions
    // still allow a third. At the default of 60, a sixtieth action within the hour causes refusal
    // until the first one counted is an hour old, so 10:05 gives 11:05.
    if (static_cast<double>(count) >= rules.actionsPerHour) {
        // A limit of 0 refuses with no action to count from: the refusal lasts an hour from now.
        const std::int64_t until = (first ? *first : now) + kHour;
        return {false, std::to_string(count) + " Facebook actions in the last hour (at most " + plainNumber(rules.actionsPerHour) + ")",
                until};
    }
    return kAllowed;
}

// Includes the checks of mayAct, then the gap since the last send, then the hourly and daily reply
// limits. The first refusal found is the one returned.
Verdict mayReply(const Clock& time, const std::string& file, const PaceRules& rules) {
    const std::int64_t now = toMillis(time.now());
    if (auto verdict = mayAct(time, file, now, rules); !verdict.ok) return verdict;
    const Ledger ledger = _read(file);
    if (now < ledger.nextReplyAt)
        return {false, "next reply not before " + clock(time, ledger.nextReplyAt), ledger.nextReplyAt};
    // Counts only sends within the span and returns nothing while they are below the limit. A
    // refusal ends when the first counted send leaves the span; note appends, so that is the
    // earliest one. With 100 sends since Monday 9:00 and a daily limit of 100, it ends on Tuesday
    // at 9:00.
    const auto window = [&](std::int64_t span, double limit, std::string_view word) -> std::optional<Verdict> {
        std::int64_t count = 0;
        std::optional<std::int64_t> first;
        for (const auto& a : ledger.actions) {
            if (a.kind != PaceAction::send || now - a.at >= span) continue;
            if (!first) first = a.at;
            ++count;
        }
        if (static_cast<double>(count) < limit) return std::nullopt;
        return Verdict{false,
                       std::to_string(count) + " replies in the last " + std::string(word) + " (at most " + plainNumber(limit) + ")",
                       (first ? *first : now) + span};
    };
    if (auto refused = window(kHour, rules.repliesPerHour, "hour")) return *refused;
    if (auto refused = window(kDay, rules.repliesPerDay, "day")) return *refused;
    return kAllowed;
}

// Records without asking whether the action was allowed; that is for mayAct or mayReply
// beforehand.
void note(const Clock& time, const std::string& file, PaceAction kind, std::mt19937_64& random, const PaceRules& rules) {
    const std::int64_t now = toMillis(time.now());
    Ledger ledger = _read(file);
    ledger.actions.push_back({now, kind});
    if (kind == PaceAction::send) {
        // Drawn only for a send, so other kinds leave the generator's sequence untouched. With the
        // default gap of 60 to 180 seconds, a draw of 0.5 gives 60 + 0.5 * 120 = 120 seconds,
        // stored as now + 120000.
        const double r = std::generate_canonical<double, 53>(random);
        const auto [low, high] = rules.replyGapSeconds;
        const double gapSeconds = low + r * (high - low);
        ledger.nextReplyAt = now + roundedMs(gapSeconds * 1000.0);
    }
    _write(file, std::move(ledger), now);
}

Lockout lockout(const Clock& time, const std::string& file, std::string_view reason, const PaceRules& rules) {
    const std::int64_t now = toMillis(time.now());
    Ledger ledger = _read(file);
    // A further warning during a lockout changes nothing: the end is not moved and no warning is
    // added, so it cannot make the next lockout a repeat.
    if (ledger.lockout && now < ledger.lockout->until) return *ledger.lockout;
    const double within = rules.repeatWithinDays * static_cast<double>(kDay);
    bool repeat = false;
    // Must run before the new warning is added, which would otherwise match itself at age 0 and
    // make a first lockout a repeat.
    for (auto w : ledger.warnings)
        if (static_cast<double>(now - w) < within) repeat = true;
    ledger.warnings.push_back(now);
    // With the defaults, a first warning pauses for 24 hours, and another one three days later for
    // 72.
    const double hours = repeat ? rules.repeatLockoutHours : rules.lockoutHours;
    Lockout next;
    next.until = now + roundedMs(hours * static_cast<double>(kHour));
    next.reason = std::string(reason.substr(0, std::min<std::size_t>(reason.size(), 300)));
    next.at = now;
    next.repeat = repeat;
    ledger.lockout = next;
    _write(file, std::move(ledger), now);
    return next;
}

// Looks at the lockout and the hourly action limit only; the reply limits and the reply gap play
// no part. With a limit of 60 and 45 actions in the last hour, 15 remain.
std::int64_t room(const Clock& time, const std::string& file, const PaceRules& rules) {
    const std::int64_t now = toMillis(time.now());
    const Ledger ledger = _read(file);
    if (ledger.lockout && now < ledger.lockout->until) return 0;
    std::int64_t count = 0;
    for (const auto& a : ledger.actions)
        if (now - a.at < kHour) ++count;
    const std::int64_t allowed = truncateToWhole(rules.actionsPerHour).value_or(0);
    // The count can exceed the limit, for instance after the setting was lowered, so the result is
    // held at 0.
    return std::max<std::int64_t>(0, allowed - count);
}

// An expired lockout stays in the file until a new one replaces it, so its end is compared with
// the clock here.
std::optional<Lockout> currentLockout(const Clock& time, const std::string& file) {
    const Ledger ledger = _read(file);
    if (ledger.lockout && toMillis(time.now()) < ledger.lockout->until) return ledger.lockout;
    return std::nullopt;
}

std::string clock(const Clock& time, std::int64_t atMs) {
    const LocalTime at = toLocal(fromMillis(atMs));
    const LocalTime today = toLocal(fromMillis(toMillis(time.now())));
    std::string out;
    if (at.year != today.year || at.month != today.month || at.day != today.day) {
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        // The weekday of a civil date (Sakamoto's method), so no second zone lookup is needed.
        static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        // January and February count as months of the year before, which puts the leap day at the
        // end of the counted year. For 5 March 2024: 2024 + 506 - 20 + 5 + 2 + 5 = 2522, and 2522
        // % 7 = 2, which is Tue.
        int y = at.year - (at.month < 3 ? 1 : 0);
        const int weekday = (y + y / 4 - y / 100 + y / 400 + kOffsets[at.month - 1] + at.day) % 7;
        out = std::string(kDays[weekday]) + " ";
    }
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 15 shows as 3 PM.
    const int hour12 = at.hour % 12 == 0 ? 12 : at.hour % 12;
    out += std::to_string(hour12) + ":" + twoDigits(at.minute) + (at.hour >= 12 ? " PM" : " AM");
    return out;
}


}  // namespace velka::browser::pace
