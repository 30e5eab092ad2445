/*
 * Turns watcher definitions and run status into records and back, and works out from the local
 * date when a watcher is active or pausing. A definition enters through toWatcher, which checks
 * the id, lets Watcher::fromJson read each nested part with that part's own reader, and then keeps
 * only a watcher that has something to do. Numbers stay in the records as read, and caps are
 * applied where a value is used, so saving does not rewrite them. The daily variation is computed
 * again on each call from a text built from the date: dayKey feeds hash31, which drives both the
 * shifts of withinHours and the draws of breaksToday. Because nothing is stored between calls, the
 * key texts and the order of draws must stay as they are for a day's results to repeat.
 */
#include "formats/watcher_format.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstdio>

namespace velka {

namespace {

// Limits only from above: with a cap of 1000, 5000 becomes 1000, while 0, a negative number and an
// absent value pass through unchanged.
std::optional<std::int64_t> atMost(std::optional<std::int64_t> value, std::int64_t most) {
    if (value && *value > most) return most;
    return value;
}

// A JSON object, kept as it is; anything else is absent.
std::optional<Json> objectField(const Json& json, std::string_view key) {
    const Json* v = field(json, key);
    if (!v || !v->is_object()) return std::nullopt;
    return *v;
}

// A part read with its own reader when it is an object; anything else is absent.
template <typename T>
std::optional<T> partField(const Json& json, std::string_view key) {
    const Json* v = field(json, key);
    if (!v || !v->is_object()) return std::nullopt;
    // Leniency ends at the outer shape: once the value is an object, a TypeError from its own
    // reader passes up to the caller.
    return T::fromJson(*v);
}

// Does no conversion: the text "true" or the number 1 counts as absent, not as true.
std::optional<bool> boolField(const Json& json, std::string_view key) {
    const Json* v = field(json, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// Leaves the key out when there is no value, so an optional setting that was absent does not come
// back as null after a save.
template <typename T>
void putIfSet(Json& out, const char* key, const std::optional<T>& value) {
    if (!value) return;
    // Records are written through their own toJson; plain values and stored Json, which have no
    // such method, are assigned directly.
    if constexpr (requires { value->toJson(); })
        out[key] = value->toJson();
    else
        out[key] = *value;
}

}  // namespace

std::optional<std::int64_t> watcherNumber(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return std::nullopt;
    return jsonTruncated(*v);
}

// ---- Parts ----------------------------------------------------------------------------

WatcherBreaks WatcherBreaks::fromJson(const Json& json) {
    WatcherBreaks b;
    // A missing or non-numeric value becomes 0 here, and toJson writes that 0 out as an explicit
    // key.
    b.count = watcherNumber(json, "count").value_or(0);
    b.minMinutes = watcherNumber(json, "minMinutes").value_or(0);
    b.maxMinutes = watcherNumber(json, "maxMinutes").value_or(0);
    return b;
}

Json WatcherBreaks::toJson() const {
    Json out = Json::object();
    out["count"] = count;
    out["minMinutes"] = minMinutes;
    out["maxMinutes"] = maxMinutes;
    return out;
}

WatcherHours WatcherHours::fromJson(const Json& json) {
    WatcherHours h;
    // The times stay as text and are not checked here. minutesOf parses them at each use, so an
    // unreadable time is still saved as it was written.
    h.start = strictText(json, "start");
    h.end = strictText(json, "end");
    h.jitterMinutes = watcherNumber(json, "jitterMinutes");
    h.breaks = partField<WatcherBreaks>(json, "breaks");
    return h;
}

Json WatcherHours::toJson() const {
    Json out = Json::object();
    out["start"] = start;
    out["end"] = end;
    putIfSet(out, "jitterMinutes", jitterMinutes);
    putIfSet(out, "breaks", breaks);
    return out;
}

WatcherUnlock WatcherUnlock::fromJson(const Json& json) {
    WatcherUnlock u;
    u.input = strictText(json, "input");
    u.secret = strictText(json, "secret");
    u.perHour = watcherNumber(json, "perHour");
    u.settleSeconds = watcherNumber(json, "settleSeconds");
    return u;
}

std::optional<std::int64_t> WatcherUnlock::perHourUsed() const { return atMost(perHour, kMaxUnlocksPerHour); }

Json WatcherUnlock::toJson() const {
    Json out = Json::object();
    out["input"] = input;
    out["secret"] = secret;
    putIfSet(out, "perHour", perHour);
    putIfSet(out, "settleSeconds", settleSeconds);
    return out;
}

WatcherProbe WatcherProbe::fromJson(const Json& json) {
    WatcherProbe p;
    p.refresh = optText(json, "refresh");
    // An empty text is accepted at this point; watchesPage is what later refuses a probe with
    // nothing to read.
    p.read = strictText(json, "read");
    p.settleMs = watcherNumber(json, "settleMs");
    p.everySeconds = watcherNumber(json, "everySeconds").value_or(0);
    p.jitterSeconds = watcherNumber(json, "jitterSeconds");
    return p;
}

Json WatcherProbe::toJson() const {
    Json out = Json::object();
    putIfSet(out, "refresh", refresh);
    out["read"] = read;
    putIfSet(out, "settleMs", settleMs);
    out["everySeconds"] = everySeconds;
    putIfSet(out, "jitterSeconds", jitterSeconds);
    return out;
}

WatcherFullScan WatcherFullScan::fromJson(const Json& json) {
    WatcherFullScan f;
    f.everyMinutes = watcherNumber(json, "everyMinutes").value_or(0);
    f.jitterMinutes = watcherNumber(json, "jitterMinutes");
    f.top = watcherNumber(json, "top");
    return f;
}

std::optional<std::int64_t> WatcherFullScan::topUsed() const { return atMost(top, kMaxRowsOrMessages); }

Json WatcherFullScan::toJson() const {
    Json out = Json::object();
    out["everyMinutes"] = everyMinutes;
    putIfSet(out, "jitterMinutes", jitterMinutes);
    putIfSet(out, "top", top);
    return out;
}

WatcherOnChange WatcherOnChange::fromJson(const Json& json) {
    WatcherOnChange c;
    c.queueFile = strictText(json, "queueFile");
    c.recording = strictText(json, "recording");
    c.script = strictText(json, "script");
    c.fireCount = optText(json, "fireCount");
    c.turn = optText(json, "turn");
    c.limit = watcherNumber(json, "limit");
    return c;
}

std::optional<std::int64_t> WatcherOnChange::limitUsed() const { return atMost(limit, kMaxRowsOrMessages); }

Json WatcherOnChange::toJson() const {
    Json out = Json::object();
    out["queueFile"] = queueFile;
    out["recording"] = recording;
    out["script"] = script;
    putIfSet(out, "fireCount", fireCount);
    putIfSet(out, "turn", turn);
    putIfSet(out, "limit", limit);
    return out;
}

WatcherDrain WatcherDrain::fromJson(const Json& json) {
    WatcherDrain d;
    d.everySeconds = watcherNumber(json, "everySeconds").value_or(0);
    d.jitterSeconds = watcherNumber(json, "jitterSeconds");
    d.claim = strictText(json, "claim");
    d.recording = strictText(json, "recording");
    // A list or text under "args" is read as absent, so toJson then omits the key.
    d.args = objectField(json, "args");
    d.record = strictText(json, "record");
    d.limit = watcherNumber(json, "limit");
    return d;
}

std::optional<std::int64_t> WatcherDrain::limitUsed() const { return atMost(limit, kMaxRowsOrMessages); }

Json WatcherDrain::toJson() const {
    Json out = Json::object();
    out["everySeconds"] = everySeconds;
    putIfSet(out, "jitterSeconds", jitterSeconds);
    out["claim"] = claim;
    out["recording"] = recording;
    putIfSet(out, "args", args);
    out["record"] = record;
    putIfSet(out, "limit", limit);
    return out;
}

WatcherTurn WatcherTurn::fromJson(const Json& json) {
    WatcherTurn t;
    t.skill = strictText(json, "skill");
    t.brief = strictText(json, "brief");
    t.comment = boolField(json, "comment");
    return t;
}

Json WatcherTurn::toJson() const {
    Json out = Json::object();
    out["skill"] = skill;
    out["brief"] = brief;
    putIfSet(out, "comment", comment);
    return out;
}

JobGate JobGate::fromJson(const Json& json) {
    JobGate g;
    g.script = strictText(json, "script");
    g.args = objectField(json, "args");
    g.count = strictText(json, "count");
    return g;
}

Json JobGate::toJson() const {
    Json out = Json::object();
    out["script"] = script;
    putIfSet(out, "args", args);
    out["count"] = count;
    return out;
}

JobScript JobScript::fromJson(const Json& json) {
    JobScript s;
    s.script = strictText(json, "script");
    s.args = objectField(json, "args");
    return s;
}

Json JobScript::toJson() const {
    Json out = Json::object();
    out["script"] = script;
    putIfSet(out, "args", args);
    return out;
}

WatcherJob WatcherJob::fromJson(const Json& json) {
    WatcherJob j;
    j.turn = strictText(json, "turn");
    // The two intervals differ when missing: everyMinutes becomes 0 and is written back, while
    // everySeconds stays absent and is left out.
    j.everyMinutes = watcherNumber(json, "everyMinutes").value_or(0);
    j.jitterMinutes = watcherNumber(json, "jitterMinutes");
    j.startAfterMinutes = watcherNumber(json, "startAfterMinutes");
    j.gate = partField<JobGate>(json, "gate");
    j.everySeconds = watcherNumber(json, "everySeconds");
    j.run = partField<JobScript>(json, "run");
    j.then = partField<JobGate>(json, "then");
    j.notify = optText(json, "notify");
    return j;
}

Json WatcherJob::toJson() const {
    Json out = Json::object();
    out["turn"] = turn;
    out["everyMinutes"] = everyMinutes;
    putIfSet(out, "jitterMinutes", jitterMinutes);
    putIfSet(out, "startAfterMinutes", startAfterMinutes);
    putIfSet(out, "gate", gate);
    putIfSet(out, "everySeconds", everySeconds);
    putIfSet(out, "run", run);
    putIfSet(out, "then", then);
    putIfSet(out, "notify", notify);
    return out;
}

WatcherOnStop WatcherOnStop::fromJson(const Json& json) {
    WatcherOnStop s;
    s.script = strictText(json, "script");
    return s;
}

Json WatcherOnStop::toJson() const {
    Json out = Json::object();
    out["script"] = script;
    return out;
}

// ---- The watcher ----------------------------------------------------------------------

Watcher Watcher::fromJson(const Json& json, std::string id) {
    Watcher w;
    // Only a missing or non-numeric version becomes 1; another number is kept and not refused
    // here.
    w.version = watcherNumber(json, "version").value_or(1);
    // The id comes from the caller, and an "id" key inside the JSON is not looked at.
    w.id = std::move(id);
    w.name = strictText(json, "name");
    w.url = optText(json, "url");
    w.activeHours = partField<WatcherHours>(json, "activeHours");
    w.pace = objectField(json, "pace");
    w.chromePriority = watcherNumber(json, "chromePriority");
    w.prepare = optText(json, "prepare");
    w.unlock = partField<WatcherUnlock>(json, "unlock");
    w.probe = partField<WatcherProbe>(json, "probe");
    w.fullScan = partField<WatcherFullScan>(json, "fullScan");
    w.onChange = partField<WatcherOnChange>(json, "onChange");
    w.drain = partField<WatcherDrain>(json, "drain");
    // Entries that are not objects are skipped one by one, so one bad turn does not cost the
    // others; a "turns" value that is not an object leaves the list empty.
    if (const Json* turns = field(json, "turns"); turns && turns->is_object()) {
        for (const auto& [key, value] : turns->items())
            if (value.is_object()) w.turns.emplace_back(key, WatcherTurn::fromJson(value));
    }
    // Keeps "no jobs key" apart from "an empty list". A list without a single object still sets
    // jobs, and toJson writes it as [], whereas a value that is not a list leaves jobs absent and
    // the key unwritten.
    if (const Json* jobs = field(json, "jobs"); jobs && jobs->is_array()) {
        std::vector<WatcherJob> list;
        for (const Json& item : *jobs)
            if (item.is_object()) list.push_back(WatcherJob::fromJson(item));
        w.jobs = std::move(list);
    }
    w.onStop = partField<WatcherOnStop>(json, "onStop");
    return w;
}

Json Watcher::toJson() const {
    Json out = Json::object();
    out["version"] = version;
    out["id"] = id;
    out["name"] = name;
    putIfSet(out, "url", url);
    putIfSet(out, "activeHours", activeHours);
    putIfSet(out, "pace", pace);
    putIfSet(out, "chromePriority", chromePriority);
    putIfSet(out, "prepare", prepare);
    putIfSet(out, "unlock", unlock);
    putIfSet(out, "probe", probe);
    putIfSet(out, "fullScan", fullScan);
    putIfSet(out, "onChange", onChange);
    putIfSet(out, "drain", drain);
    Json turnsJson = Json::object();
    // Names act as keys here, so if two entries of the vector share a name, the later one replaces
    // the earlier.
    for (const auto& [name, turn] : turns) turnsJson[name] = turn.toJson();
    // Written even when there are no turns, so a definition without the key gains an empty object
    // when saved.
    out["turns"] = std::move(turnsJson);
    if (jobs) {
        Json list = Json::array();
        for (const auto& job : *jobs) list.push_back(job.toJson());
        out["jobs"] = std::move(list);
    }
    putIfSet(out, "onStop", onStop);
    return out;
}

std::optional<Watcher> toWatcher(std::string_view id, const Json& value) {
    if (!isWatcherId(id) || !value.is_object()) return std::nullopt;
    // Read only after the id and shape have passed, so a bad id gives none even where the
    // definition itself would throw.
    Watcher watcher = Watcher::fromJson(value, std::string(id));
    // The jobs list must also be non-empty, because fromJson sets it for an empty list too.
    if (watchesPage(watcher) || (watcher.jobs && !watcher.jobs->empty())) return watcher;
    return std::nullopt;
}

bool watchesPage(const Watcher& watcher) {
    // The queue file and the script of the change are not examined, so either may be empty in a
    // watcher that passes.
    return watcher.url.has_value() && watcher.probe && !watcher.probe->read.empty() && watcher.onChange &&
           !watcher.onChange->recording.empty();
}

bool isWatcherId(std::string_view text) {
    if (text.empty()) return false;
    // The ranges are spelt out so the result does not depend on the locale, and bytes of non-ASCII
    // letters fail. Dots and slashes fail as well, so an id that passes cannot hold a path.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool isWatcherFolder(std::string_view name) {
    // The mark counts anywhere in the name, so "mail.removed-2" is skipped. The id rule is not
    // applied here: "my folder" passes and is refused only by toWatcher.
    return !startsWith(name, ".") && name.find(".removed") == std::string_view::npos;
}

std::string pageScriptExpression(std::string_view script) {
    // Trimming already removed the blanks after a final ";", so only the ";" is left to drop.
    std::string out = trimJs(script);
    // Drops a single semicolon: "a();;" becomes "a();".
    if (!out.empty() && out.back() == ';') out.pop_back();
    return out;
}

// ---- Active hours and breaks ----------------------------------------------------------

namespace {

constexpr std::int64_t kMinutesPerDay = 1440;


// (hash mod |2j + 1|) − j, in −j to +j for j ≥ 1; saturating so no jitter is undefined.
std::int64_t dayShift(std::uint32_t hash, std::int64_t jitter) {
    // The modulus is odd, so it is never 0 and the remainder below is always defined. With a
    // jitter of 10 it is 21; a hash of 50 leaves 8, and 8 − 10 gives a shift of −2 minutes.
    std::int64_t modulus = saturatingAdd(saturatingMul(jitter, 2), 1);
    if (modulus < 0) modulus = -modulus;  // never the lowest value: the +1 saturates above it
    std::int64_t remainder = static_cast<std::int64_t>(hash) % modulus;
    // The lowest 64-bit value has no positive counterpart, so negating it would overflow; the
    // largest value stands in for it.
    return saturatingAdd(remainder, jitter == INT64_MIN ? INT64_MAX : -jitter);
}

// A break from 1430 to 20 covers minutes 1435 and 5 but not 20. When both ends are equal the first
// branch applies and no minute is covered.
bool covers(const DayBreak& b, std::int64_t minute) {
    if (b.from <= b.to) return b.from <= minute && minute < b.to;
    return minute >= b.from || minute < b.to;
}

std::int64_t minuteOfDay(const LocalTime& t) { return t.hour * 60 + t.minute; }

}  // namespace

std::optional<std::int64_t> minutesOf(std::string_view text) {
    const std::string t = trimJs(text);
    const std::size_t colon = t.find(':');
    // The colon must follow one or two characters and be followed by exactly two: "9:05" passes,
    // "9:5" and "9:05:00" do not.
    if (colon == std::string::npos || colon < 1 || colon > 2 || t.size() != colon + 3) return std::nullopt;
    // Checking the digits first refuses signs and inner blanks, and keeps std::stoll from
    // throwing.
    if (!std::all_of(t.begin(), t.begin() + colon, isAsciiDigit) || !isAsciiDigit(t[colon + 1]) || !isAsciiDigit(t[colon + 2]))
        return std::nullopt;
    const std::int64_t hours = std::stoll(t.substr(0, colon));
    const std::int64_t minutes = std::stoll(t.substr(colon + 1));
    // "9:05" gives 545. Larger figures are not refused, so "25:70" gives 1570.
    return hours * 60 + minutes;
}

bool withinHours(const std::optional<WatcherHours>& hours, const Clock& clock) {
    if (!hours) return true;
    const auto s = minutesOf(hours->start);
    const auto e = minutesOf(hours->end);
    // Hours that cannot be read set no limit, the same as having no hours at all.
    if (!s || !e) return true;
    // The clock is read once, so the minute and the day key belong to the same moment even around
    // midnight.
    const Instant now = clock.now();
    const std::int64_t jitter = hours->jitterMinutes.value_or(0);
    const std::int64_t n = minuteOfDay(toLocal(now));
    const std::string key = dayKey(now);
    std::int64_t startShift = 0;
    std::int64_t endShift = 0;
    if (jitter != 0) {
        // Start and end are hashed with different suffixes and so move independently. Both shifts
        // hold for the whole local date and change with the next one.
        startShift = dayShift(hash31(key + "start"), jitter);
        endShift = dayShift(hash31(key + "end"), jitter);
    }
    const std::int64_t shiftedStart = saturatingAdd(*s, startShift);
    const std::int64_t shiftedEnd = saturatingAdd(*e, endShift);
    // The shifted ends are compared as they are, not wrapped into one day. Unshifted hours of
    // 22:00 to 6:00 give 1320 and 360, so the last line applies: 23:00 (1380) and 2:00 (120) are
    // inside, noon (720) is not. Equal ends contain no minute.
    if (shiftedStart <= shiftedEnd) return shiftedStart <= n && n < shiftedEnd;
    return n >= shiftedStart || n < shiftedEnd;
}

std::vector<DayBreak> breaksToday(const std::optional<WatcherHours>& hours, Instant time) {
    if (!hours || !hours->breaks || hours->breaks->count == 0) return {};
    const auto s = minutesOf(hours->start);
    const auto e = minutesOf(hours->end);
    if (!s || !e) return {};
    // An end that is not after the start belongs to the next day: 22:00 to 6:00 gives 360 + 1440 −
    // 1320 = 480 minutes. The written times are used here, without the jitter that withinHours
    // applies.
    const std::int64_t window = *e > *s ? *e - *s : *e + kMinutesPerDay - *s;
    // The placement below keeps an hour free at each end, so a window under three hours would
    // leave less than one hour for breaks.
    if (window < 180) return {};

    // The seed depends on the date alone, so repeated calls on one day with the same hours return
    // the same list, which onBreak relies on.
    SeededDraws draws = seeded(dayKey(time) + "-breaks");
    const WatcherBreaks& b = *hours->breaks;
    // The lower bound is the smaller of the two numbers but at least 1, so no break has zero or
    // negative length. With 10 and 30 the lengths run from 10 to 30; with a minimum of 30 and a
    // maximum of 10, both bounds become 10.
    const std::int64_t lo = std::max<std::int64_t>(std::min(b.minMinutes, b.maxMinutes), 1);
    const std::int64_t hi = std::max(b.maxMinutes, lo);
    // The file's count is kept as written; the daily cap applies here, where it is used.
    const std::int64_t count = std::min(b.count, kMaxBreaksPerDay);

    std::vector<DayBreak> out;
    // A negative count yields no breaks, since the loop then never runs.
    for (std::int64_t i = 0; i < count; ++i) {
        // Each break takes two draws, length first and then position. Swapping them, or adding a
        // draw between them, would change the breaks of every day.
        const double r1 = draws.next();
        const std::int64_t length =
            roundHalfAway(static_cast<double>(lo) + r1 * static_cast<double>(hi - lo)).value_or(lo);
        const double r2 = draws.next();
        // The window less an hour at each end and the break itself; no overflow: the window
        // is small and the length at least 1.
        const std::int64_t room = std::max<std::int64_t>(window - 120 - length, 1);
        const std::int64_t offset = truncateToWhole(r2 * static_cast<double>(room)).value_or(0);
        // For a 480-minute window from 22:00, a 20-minute break has 340 minutes of room. A draw of
        // 0.5 gives offset 170 and begin 1320 + 60 + 170 = 1550, stored as 110 to 130, that is
        // 1:50 to 2:10. A break too long for the window gets offset 0 and starts one hour after
        // the opening.
        const std::int64_t begin = *s + 60 + offset;
        out.push_back({begin % kMinutesPerDay, saturatingAdd(begin, length) % kMinutesPerDay});
    }
    return out;
}

bool onBreak(const std::optional<WatcherHours>& hours, Instant time) {
    const std::int64_t m = minuteOfDay(toLocal(time));
    // Drawn from the date of `time`, so after midnight the new date's list applies, even in a
    // window that opened the evening before.
    const auto breaks = breaksToday(hours, time);
    return std::any_of(breaks.begin(), breaks.end(), [m](const DayBreak& b) { return covers(b, m); });
}

std::string dayKey(Instant time) {
    const LocalTime t = toLocal(time);
    // This text is hashed, so padding the numbers or counting months from 1 would change every
    // day's shifts and breaks.
    return std::to_string(t.year) + "-" + std::to_string(t.month - 1) + "-" + std::to_string(t.day);
}

std::uint32_t hash31(std::string_view text) {
    std::uint32_t hash = 0;
    // Unsigned arithmetic makes the overflow wrap as intended. "ab" gives 97 × 31 + 98 = 3105, and
    // a character outside the basic plane counts as two units.
    for (char16_t unit : toUtf16(text)) hash = hash * 31u + static_cast<std::uint32_t>(unit);
    return hash;
}

double SeededDraws::next() {
    // Each call advances the state, so the result depends on how many draws came before. The steps
    // need 32-bit unsigned wrap-around; a wider or signed type would give other numbers.
    _state += 0x6D2B79F5u;
    std::uint32_t t = _state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    // Dividing a 32-bit value by 2^32 keeps the result below 1, which is why an offset in
    // breaksToday stays below its room.
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

SeededDraws seeded(std::string_view text) { return SeededDraws(hash31(text)); }

// ---- Watch status and rows ------------------------------------------------------------

namespace {

// tryParseWatchState searches only this list, so a new state must be added here as well as in
// nameOf, or its name will not be recognised.
constexpr WatchState kAllStates[] = {
    WatchState::starting, WatchState::watching,     WatchState::reading,     WatchState::replying,
    WatchState::sending,  WatchState::yielding,     WatchState::outsideHours, WatchState::needsPerson,
    WatchState::error,    WatchState::stopping,
};

// A status keeps its time keys and writes null for an unset one, unlike putIfSet, which leaves the
// key out.
Json timeOrNull(const std::optional<std::string>& time) { return time ? Json(*time) : Json(nullptr); }

// "2:05 PM" in local time; "" for a text that is not a time.
std::string clockTime(std::string_view iso) {
    const auto at = parseIso(iso);
    if (!at) return "";
    const LocalTime t = toLocal(*at);
    // Hours 0 and 12 both show as 12, as in "12:05 AM" and "12:05 PM"; 14 shows as 2.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d:%02d %s", hour12, t.minute, t.hour < 12 ? "AM" : "PM");
    return buffer;
}

}  // namespace

std::string_view nameOf(WatchState state) {
    switch (state) {
        case WatchState::starting: return "starting";
        case WatchState::watching: return "watching";
        case WatchState::reading: return "reading";
        case WatchState::replying: return "replying";
        case WatchState::sending: return "sending";
        case WatchState::yielding: return "yielding";
        case WatchState::outsideHours: return "outside-hours";
        case WatchState::needsPerson: return "needs-person";
        case WatchState::error: return "error";
        case WatchState::stopping: return "stopping";
    }
    // Reached only by a value outside the named states. With no default label above, compilers
    // that check switches can point out a state that was left out.
    return "starting";
}

std::optional<WatchState> tryParseWatchState(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // Taking the text by reference requires a JSON string, which the check above ensures.
    const auto& text = value.get_ref<const std::string&>();
    for (WatchState state : kAllStates)
        if (nameOf(state) == text) return state;
    return std::nullopt;
}

WatchState parseWatchState(const Json& value) { return tryParseWatchState(value).value_or(WatchState::starting); }

WatchStatus WatchStatus::fromJson(const Json& json) {
    WatchStatus s;
    if (const Json* state = field(json, "state")) s.state = parseWatchState(*state);
    s.detail = strictText(json, "detail");
    s.lastCheck = optText(json, "lastCheck");
    s.threads = watcherNumber(json, "threads").value_or(0);
    s.lastChange = optText(json, "lastChange");
    s.lastTurn = optText(json, "lastTurn");
    s.queued = watcherNumber(json, "queued").value_or(0);
    s.sending = watcherNumber(json, "sending").value_or(0);
    s.failed = watcherNumber(json, "failed").value_or(0);
    return s;
}

Json WatchStatus::toJson() const {
    Json out = Json::object();
    out["state"] = nameOf(state);
    out["detail"] = detail;
    out["lastCheck"] = timeOrNull(lastCheck);
    out["threads"] = threads;
    out["lastChange"] = timeOrNull(lastChange);
    out["lastTurn"] = timeOrNull(lastTurn);
    out["queued"] = queued;
    out["sending"] = sending;
    out["failed"] = failed;
    return out;
}

// The times use Patch because a plain optional could not tell "leave it" from "clear it". The
// other fields need no such difference: a count is reset by giving 0, the detail by giving an
// empty text.
WatchStatus WatchStatus::copyWith(const WatchStatusChange& change) const {
    WatchStatus s = *this;
    s.state = change.state.value_or(state);
    s.detail = change.detail.value_or(detail);
    s.lastCheck = change.lastCheck.apply(lastCheck);
    s.threads = change.threads.value_or(threads);
    s.lastChange = change.lastChange.apply(lastChange);
    s.lastTurn = change.lastTurn.apply(lastTurn);
    s.queued = change.queued.value_or(queued);
    s.sending = change.sending.value_or(sending);
    s.failed = change.failed.value_or(failed);
    return s;
}

WatchRow WatchRow::fromJson(const Json& json) {
    WatchRow r;
    r.tid = optText(json, "tid");
    r.url = optText(json, "url");
    r.name = strictText(json, "name");
    r.text = strictText(json, "text");
    // Stays absent when not given, so "unknown" remains distinct from false.
    r.unread = boolField(json, "unread");
    r.idx = watcherNumber(json, "idx");
    return r;
}

Json WatchRow::toJson() const {
    Json out = Json::object();
    putIfSet(out, "tid", tid);
    putIfSet(out, "url", url);
    out["name"] = name;
    out["text"] = text;
    putIfSet(out, "unread", unread);
    putIfSet(out, "idx", idx);
    return out;
}

WatchRow WatchRow::copyWith(Patch<std::string> newTid, Patch<std::string> newUrl) const {
    WatchRow r = *this;
    r.tid = newTid.apply(tid);
    r.url = newUrl.apply(url);
    return r;
}

std::string statusLine(const std::optional<WatchStatus>& status) {
    if (!status) return "starting";
    std::vector<std::string> parts;
    std::string state(nameOf(status->state));
    // Done before the detail is added, so hyphens in the detail survive. Replacing one is enough,
    // as no state name has more: "outside-hours" with detail "re-check" reads "outside hours —
    // re-check".
    if (auto dash = state.find('-'); dash != std::string::npos) state[dash] = ' ';
    if (!status->detail.empty()) state += " — " + status->detail;
    parts.push_back(std::move(state));
    if (status->lastCheck) parts.push_back("checked " + clockTime(*status->lastCheck));
    // Zero counts are left out to keep the line short; the numbers of threads and of messages
    // being sent are not shown at all.
    if (status->queued != 0) parts.push_back(std::to_string(status->queued) + " to send");
    if (status->failed != 0) parts.push_back(std::to_string(status->failed) + " failed");
    std::string line;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // The separator goes in only once the line has text, so it never leads the line.
        if (!line.empty()) line += " · ";
        line += part;
    }
    return line;
}

}  // namespace velka
