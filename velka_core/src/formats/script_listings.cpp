/*
 * Reads listings of scripts and workflows from JSON into plain records, and words how long ago a
 * time was. The row types share a few helpers that set how strict each key is: texts, records and
 * wholeCount accept a missing key but throw on a present value of the wrong type, while
 * lenientRecord gives none instead. Larger rows build their nested records through these helpers,
 * so an error thrown deep inside ends the reading of the whole row.
 */
#include "formats/script_listings.hpp"

#include "base/iso_time.hpp"
#include "base/numbers.hpp"

#include <cmath>

namespace velka {

namespace {


// A single item that is not a text rejects the whole list, unlike records, which skips items that
// do not fit.
std::vector<std::string> texts(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return {};
    if (!v->is_array()) throwWrongType(key, "a list", *v);
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string()) throwWrongType(key, "a list of texts", item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Strict about the list, lenient about its items: those that are not objects are skipped. T needs
// a static fromJson, and what that throws is not caught.
template <typename T>
std::vector<T> records(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return {};
    if (!v->is_array()) throwWrongType(key, "a list", *v);
    std::vector<T> out;
    for (const auto& item : *v)
        if (item.is_object()) out.push_back(T::fromJson(item));
    return out;
}

// Lenient only about the value being an object; once it is one, T::fromJson applies its own checks
// and may still throw.
template <typename T>
std::optional<T> lenientRecord(const Json& object, std::string_view key) {
    const Json& v = valueAt(object, key);
    if (!v.is_object()) return std::nullopt;
    return T::fromJson(v);
}

// A fraction is cut, so 3.9 counts as 3. A number that jsonTruncated cannot turn into a whole one
// counts as 0.
std::int64_t wholeCount(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return 0;
    if (!v->is_number()) throwWrongType(key, "a number", *v);
    return jsonTruncated(*v).value_or(0);
}

}  // namespace

ScriptRun ScriptRun::fromJson(const Json& json) {
    // The values fill the fields by position, so their order must follow the struct. Three of them
    // are texts, and swapping two would still compile.
    return {strictText(json, "runId"), strictText(json, "at"), verdictFromWord(valueAt(json, "verdict")),
            strictText(json, "summary")};
}

Json ScriptRun::toJson() const {
    Json out = Json::object();
    out["runId"] = runId;
    out["at"] = at;
    // Stored as the word that verdictFromWord understands, so fromJson gets the same verdict back.
    out["verdict"] = verdictWord(verdict);
    out["summary"] = summary;
    return out;
}

LoadedScript LoadedScript::fromJson(const Json& json) {
    LoadedScript s;
    s.id = strictText(json, "id");
    s.readOnly = isTrue(json, "readOnly");
    // The manifest is kept as raw JSON and not passed through toScript; anything but an object
    // leaves the field at its default.
    if (const Json& manifest = valueAt(json, "json"); manifest.is_object()) s.json = manifest;
    s.files = texts(json, "files");
    s.runs = records<ScriptRun>(json, "runs");
    return s;
}

Named Named::fromJson(const Json& json) { return {strictText(json, "id"), strictText(json, "name")}; }

ScriptUse ScriptUse::fromJson(const Json& json) {
    // Shown by the list but not kept here; still checked, so a malformed row is caught.
    for (const char* key : {"role", "kind", "plugin"}) strictOptText(json, key);
    return {strictText(json, "problem")};
}

SecretCount SecretCount::fromJson(const Json& json) { return {wholeCount(json, "set"), wholeCount(json, "total")}; }

ScriptRow ScriptRow::fromJson(const Json& json) {
    ScriptRow r;
    r.id = strictText(json, "id");
    r.name = strictText(json, "name");
    // The result is dropped: the call is here for its check alone, as in ScriptUse::fromJson.
    strictOptText(json, "description");
    r.workflow = lenientRecord<Named>(json, "workflow");
    r.uses = records<ScriptUse>(json, "uses");
    // Without a usable "secrets" object the row gets a default count, whereas workflow and lastRun
    // stay none.
    r.secrets = lenientRecord<SecretCount>(json, "secrets").value_or(SecretCount{});
    r.lastRun = lenientRecord<ScriptRun>(json, "lastRun");
    return r;
}

WorkflowMissing WorkflowMissing::fromJson(const Json& json) {
    // Six lists of the same type filled by position: a swapped pair would compile and show up
    // under the wrong kind.
    return {texts(json, "scripts"), texts(json, "recordings"), texts(json, "skills"),
            texts(json, "bots"),    texts(json, "tasks"),      texts(json, "watchers")};
}

WorkflowPlugin WorkflowPlugin::fromJson(const Json& json) {
    return {strictText(json, "role"),    strictText(json, "kind"),    strictText(json, "label"),
            strictText(json, "chosen"),  strictText(json, "using"),   strictText(json, "problem"),
            texts(json, "candidates")};
}

WorkflowSecret WorkflowSecret::fromJson(const Json& json) { return {strictText(json, "ref"), isTrue(json, "set")}; }

WorkflowRow WorkflowRow::fromJson(const Json& json) {
    WorkflowRow w;
    w.id = strictText(json, "id");
    w.name = strictText(json, "name");
    w.description = strictText(json, "description");
    w.scripts = texts(json, "scripts");
    w.recordings = texts(json, "recordings");
    w.skills = texts(json, "skills");
    w.bots = texts(json, "bots");
    w.tasks = texts(json, "tasks");
    w.watchers = texts(json, "watchers");
    // An absent key leaves the default, but a present value that is not an object throws, which is
    // stricter than lenientRecord.
    if (const Json* missing = field(json, "missing")) {
        if (!missing->is_object()) throwWrongType("missing", "an object", *missing);
        w.missing = WorkflowMissing::fromJson(*missing);
    }
    w.plugins = records<WorkflowPlugin>(json, "plugins");
    w.secrets = records<WorkflowSecret>(json, "secrets");
    return w;
}

std::string ago(std::string_view isoTime, const Clock& clock) {
    const auto then = parseIso(isoTime);
    if (!then) return "";
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - *then);
    const std::int64_t minutes = roundHalfAway(static_cast<double>(elapsed.count()) / 60000.0).value_or(0);
    if (minutes < 1) return "just now";
    if (minutes < 60) return std::to_string(minutes) + " min ago";
    const std::int64_t hours = roundHalfAway(static_cast<double>(minutes) / 60.0).value_or(0);
    if (hours < 24) return std::to_string(hours) + " h ago";
    return std::to_string(roundHalfAway(static_cast<double>(hours) / 24.0).value_or(0)) + " d ago";
}

}  // namespace velka
