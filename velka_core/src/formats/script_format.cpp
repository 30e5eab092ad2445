/*
 * Turns a script's manifest into a Script and back, presents that script as a tool, and turns the
 * result a run leaves into a verdict and a reply. Both readers, toScript and
 * ScriptResult::fromJson, go value by value: one of the wrong type falls back to a default, is
 * dropped or is set aside, and mostly does not refuse the whole file. For a reply, verdictOf picks
 * the outcome, replyText collects lines around it, and the joined text is redacted and then
 * shortened, in that order. Nothing is remembered between calls except constant tables.
 */
#include "formats/script_format.hpp"

#include "base/numbers.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace velka {

namespace {


// The result is a reference, so the fallback is static: a local object would be gone before the
// caller read it. Callers can look up keys or iterate without testing the type first.
const Json& asObject(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

// A parsed number as a whole number when it has no fraction, else as it is.
Number wholeOrFraction(double value) {
    // Casting a double outside the 64-bit range is undefined, so the bound stays just under 2^63,
    // about 9.223e18. 3.0 becomes the integer 3, while 2.5 and 1e19 stay doubles, as do NaN and
    // the infinities.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.2e18)
        return static_cast<std::int64_t>(value);
    return value;
}

// A number the file holds, kept whole or fractional as written.
Number heldNumber(const Json& value) {
    // Callers test is_number first, so the zero below only covers a number for which _num gives
    // nothing.
    if (auto n = detail::_num(value)) return *n;
    return std::int64_t{0};
}

// The map is a plain list of pairs and may hold a key twice; assigning by key lets the later pair
// win.
Json textMapJson(const OrderedMap<std::string>& map) {
    Json out = Json::object();
    for (const auto& [k, v] : map) out[k] = v;
    return out;
}

}  // namespace

// The dot belongs to the prefix, so "scripts.mail.key" does not pass as a script's own.
bool isScriptSecretRef(std::string_view ref) { return startsWith(ref, "script."); }

// toScript keeps references of every kind, so loading a manifest does not apply this rule; a
// caller has to ask here before lending secrets.
std::optional<std::string> foreignSecret(const Script& script) {
    for (const auto& [variable, ref] : script.env)
        if (!isScriptSecretRef(ref))
            return variable + " names the secret " + ref +
                   ", which is not a script's: a script's secrets are named \"script.\", a group, \".\" and a name.";
    return std::nullopt;
}

// The empty test must come before name[0] is read. A single letter such as "A" passes, because
// all_of is true for an empty rest. Comparing character ranges directly keeps the answer
// independent of the locale.
bool isPluginRole(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}


// ---------------------------------------------------------------------------------------
// The manifest

std::optional<ScriptSecretLabel> ScriptSecretLabel::tryFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json& label = valueAt(json, "label");
    if (!label.is_string()) return std::nullopt;
    return ScriptSecretLabel{label.get<std::string>(), optText(json, "hint"), optText(json, "help")};
}

// An absent hint or help leaves no key at all, not a null.
Json ScriptSecretLabel::toJson() const {
    Json out = Json::object();
    out["label"] = label;
    if (hint) out["hint"] = *hint;
    if (help) out["help"] = *help;
    return out;
}

// NaN marks what cannot be read, arrays and objects included. It fails every ordering test, so a
// caller checking "> 0" rejects it without a separate case.
double detail::_number(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string text = trimJs(value.get_ref<const std::string&>());
        if (text.empty()) return 0;
        if (auto d = decimalFromText(text)) return *d;
    }
    return std::nan("");
}

OrderedMap<std::string> detail::_strings(const Json& value) {
    OrderedMap<std::string> out;
    if (!value.is_object()) return out;
    for (const auto& [k, v] : value.items()) {
        // Numbers and booleans are accepted as texts: {"PORT": 8080, "DEBUG": true} gives "8080"
        // and "true". Null, arrays and objects are left out.
        if (v.is_string()) out.emplace_back(k, v.get<std::string>());
        else if (v.is_number()) out.emplace_back(k, detail::_jsString(v));
        else if (v.is_boolean()) out.emplace_back(k, v.get<bool>() ? "true" : "false");
    }
    return out;
}

// A malformed label costs only its own entry. The "env" map is read separately, so a variable can
// keep its reference while its secret has no label.
OrderedMap<ScriptSecretLabel> detail::_labels(const Json& value) {
    OrderedMap<ScriptSecretLabel> out;
    if (!value.is_object()) return out;
    for (const auto& [k, v] : value.items())
        if (auto label = ScriptSecretLabel::tryFromJson(v)) out.emplace_back(k, std::move(*label));
    return out;
}

Script toScript(std::string_view id, const Json& decoded) {
    // A manifest that is not an object acts as an empty one: the script then has only defaults,
    // with its name and lock taken from the id.
    const Json& json = asObject(decoded);
    Script s;
    s.id = std::string(id);

    const double version = detail::_number(valueAt(json, "version"));
    // Zero and NaN leave the default of 1, which also covers a null version. The text "2" gives 2,
    // and 2.7 is cut to 2.
    if (!std::isnan(version) && version != 0) s.version = truncateToWhole(version).value_or(1);

    s.name = textOr(json, "name", id);
    s.description = textOr(json, "description", "");
    s.entry = textOr(json, "entry", "main.py");

    // Entries that are not objects or lack a text name are skipped quietly. A named one goes to
    // RecordingParam::fromJson, and an error thrown there leaves this function.
    for (const auto& item : listOr(json, "params"))
        if (item.is_object() && valueAt(item, "name").is_string()) s.params.push_back(RecordingParam::fromJson(item));

    s.env = detail::_strings(valueAt(json, "env"));
    s.secrets = detail::_labels(valueAt(json, "secrets"));
    // The role is tested before it is moved from. Moving is possible because the loop holds the
    // temporary map until it ends.
    for (auto& [role, plugin] : detail::_strings(valueAt(json, "plugins")))
        if (isPluginRole(role)) s.plugins.emplace_back(std::move(role), std::move(plugin));
    s.setEnv = detail::_strings(valueAt(json, "setEnv"));

    // A time limit that reads as infinite is no limit the runner can keep: the default holds.
    const Json& timeout = valueAt(json, "timeoutMinutes");
    // NaN, zero and negative values fail the first test, so the default of 10 minutes stays. A
    // JSON number is kept as written; the text "15" becomes the whole number 15 and "2.5" stays a
    // fraction.
    if (const double minutes = detail::_number(timeout); minutes > 0 && std::isfinite(minutes))
        s.timeoutMinutes = timeout.is_number() ? heldNumber(timeout) : wholeOrFraction(minutes);

    s.lock = textOr(json, "lock", id);
    s.writes = isTrue(json, "writes");
    s.browser = isTrue(json, "browser");

    // Present with null counts as 0; only an absent key gives none.
    if (auto it = json.find("chromePriority"); it != json.end()) {
        // A value that cannot be read, such as the text "high", comes back as NaN and leaves the
        // priority unset, just as an absent key does.
        const double priority = detail::_number(*it);
        if (std::isfinite(priority))
            s.chromePriority = it->is_number() ? heldNumber(*it) : wholeOrFraction(priority);
    }
    return s;
}

// Defaults are written out, so a sparse manifest that was read leniently comes back complete. The
// id is written too, though toScript takes it from its argument and ignores this key.
Json Script::toJson() const {
    Json out = Json::object();
    out["version"] = version;
    out["id"] = id;
    out["name"] = name;
    out["description"] = description;
    out["entry"] = entry;
    Json list = Json::array();
    for (const auto& p : params) list.push_back(p.toJson());
    out["params"] = std::move(list);
    out["env"] = textMapJson(env);
    Json labels = Json::object();
    for (const auto& [k, v] : secrets) labels[k] = v.toJson();
    out["secrets"] = std::move(labels);
    out["plugins"] = textMapJson(plugins);
    out["setEnv"] = textMapJson(setEnv);
    out["timeoutMinutes"] = numberJson(timeoutMinutes);
    out["lock"] = lock;
    out["writes"] = writes;
    out["browser"] = browser;
    // Written only when set: a null here would be read back as priority 0.
    if (chromePriority) out["chromePriority"] = numberJson(*chromePriority);
    return out;
}

// Each property is keyed by its parameter's name, and "required" is present even when it is empty.
Json scriptInputSchema(const Script& script) {
    Json properties = Json::object();
    for (const auto& p : script.params) properties[p.name] = schemaFor(p);
    Json required = Json::array();
    for (const auto& p : script.params)
        if (p.required) required.push_back(p.name);
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(required);
    return out;
}

std::string describe(const Script& script) {
    std::vector<std::string> lines;
    // The name stands in when there is no description, so the text does not open with an empty
    // line.
    lines.push_back(script.description.empty() ? script.name : script.description);
    lines.emplace_back();
    if (!script.plugins.empty()) {
        std::vector<std::string> ids;
        // The plug-in ids are listed, not the roles they fill. With the ids "mail" and "notes" the
        // line reads "Works through the board's mail, notes plugins."
        for (const auto& [role, plugin] : script.plugins) ids.push_back(plugin);
        lines.push_back("Works through the board's " + joinText(ids, ", ") + " plugin" + (ids.size() == 1 ? "" : "s") +
                        ".");
    }
    lines.emplace_back(script.writes ? "A program kept on the board. It changes data outside the board when it runs."
                                     : "A program kept on the board. It only reads.");
    // Depends only on a parameter with exactly this name; neither its type nor the writes flag
    // matters.
    if (std::any_of(script.params.begin(), script.params.end(), [](const auto& p) { return p.name == "dry_run"; }))
        lines.emplace_back("Pass dry_run: true to see what it would do without changing anything.");
    lines.emplace_back(
        "The first line of the reply is the verdict — OK, HALTED, BLOCKED or FAILED — and is the only thing to judge "
        "the run by. Full detail is in the files it names.");
    return joinText(lines, "\n");
}

// ---------------------------------------------------------------------------------------
// The result of a run

std::string_view verdictWord(Verdict verdict) {
    // There is no default case, so compilers can warn when a new verdict lacks a word. The return
    // after the switch covers a value outside the enum.
    switch (verdict) {
        case Verdict::ok: return "OK";
        case Verdict::failed: return "FAILED";
        case Verdict::halted: return "HALTED";
        case Verdict::blocked: return "BLOCKED";
    }
    return "FAILED";
}

// The match is exact, so "ok" in lower case reads as failed: an unknown word must not pass for
// success.
Verdict verdictFromWord(const Json& value) {
    if (!value.is_string()) return Verdict::failed;
    const auto& word = value.get_ref<const std::string&>();
    if (word == "OK") return Verdict::ok;
    if (word == "HALTED") return Verdict::halted;
    if (word == "BLOCKED") return Verdict::blocked;
    return Verdict::failed;
}

namespace {

// A number in a warning as the result's readers show it: whole numbers plain, a fractional
// number keeping its fraction even when it is whole (2.0).
std::string warningNumber(const Json& value) {
    if (!value.is_number_float()) return detail::_jsString(value);
    const double d = value.get<double>();
    // Negative zero compares equal to 0, so only the sign bit tells them apart.
    if (d == 0 && std::signbit(d)) return "-0.0";
    std::string text = detail::_jsString(value);
    // An exponent already marks the number as fractional, so 1e+21 gets no suffix, while a float
    // written as "2" becomes "2.0". NaN and infinities are left alone.
    if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Texts come out bare, without JSON quotes; arrays and objects become compact JSON on one line.
std::string warningText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return warningNumber(value);
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::null: return "null";
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
        case Json::value_t::discarded: return dumpCompact(value);
    }
    return "";
}

}  // namespace

// A key fills its field only when both name and type fit; otherwise the pair goes to extra. With
// "ok": "yes" the field stays unset, so verdictOf treats the run as if it had not reported ok and
// goes by the exit code. Input that is not an object gives an empty result.
ScriptResult ScriptResult::fromJson(const Json& json) {
    ScriptResult r;
    if (!json.is_object()) return r;
    for (const auto& [key, value] : json.items()) {
        if ((key == "ok" || key == "halted") && value.is_boolean()) {
            (key == "ok" ? r.ok : r.halted) = value.get<bool>();
        } else if (value.is_string() && (key == "blocked" || key == "summary" || key == "next" || key == "comment" ||
                                         key == "chat" || key == "record")) {
            // The final case takes whatever the condition above let through, so a name added there
            // also needs its own case here, or its text would land in record.
            auto& slot = key == "blocked"   ? r.blocked
                         : key == "summary" ? r.summary
                         : key == "next"    ? r.next
                         : key == "comment" ? r.comment
                         : key == "chat"    ? r.chat
                                            : r.record;
            slot = value.get<std::string>();
        } else if (key == "counts" && value.is_object()) {
            // Entries that are not numbers are dropped here and do not go to extra.
            OrderedMap<Number> counts;
            for (const auto& [label, n] : value.items())
                if (n.is_number()) counts.emplace_back(label, heldNumber(n));
            r.counts = std::move(counts);
        } else if (key == "items" && value.is_array()) {
            r.items = value;
        } else if (key == "files" && value.is_object()) {
            // Set before the loop so that an empty object stays present but empty, and toJson
            // writes it back.
            r.files = OrderedMap<std::string>{};
            for (const auto& [label, path] : value.items())
                if (path.is_string()) r.files->emplace_back(label, path.get<std::string>());
        } else if (key == "warnings" && value.is_array()) {
            std::vector<std::string> warnings;
            // Every warning becomes text, so [1, "x"] is written back as ["1", "x"].
            for (const auto& w : value) warnings.push_back(warningText(w));
            r.warnings = std::move(warnings);
        } else {
            r.extra[key] = value;
        }
    }
    return r;
}

Json ScriptResult::toJson() const {
    Json out = Json::object();
    if (ok) out["ok"] = *ok;
    if (halted) out["halted"] = *halted;
    if (blocked) out["blocked"] = *blocked;
    if (summary) out["summary"] = *summary;
    if (counts) {
        Json c = Json::object();
        for (const auto& [label, n] : *counts) c[label] = numberJson(n);
        out["counts"] = std::move(c);
    }
    if (items) out["items"] = *items;
    if (files) out["files"] = textMapJson(*files);
    if (warnings) out["warnings"] = toJsonList(*warnings);
    if (next) out["next"] = *next;
    if (comment) out["comment"] = *comment;
    if (chat) out["chat"] = *chat;
    if (record) out["record"] = *record;
    // Going through asObject means an extra that was set to something other than an object adds
    // nothing.
    for (const auto& [key, value] : asObject(extra).items()) out[key] = value;
    return out;
}

// Only ok and perhaps the summary change. verdictOf ranks blocked and halted above ok, so a copy
// of a halted run still counts as halted, not failed.
ScriptResult ScriptResult::copyWith(std::optional<std::string> newSummary) const {
    ScriptResult copy = *this;
    copy.ok = false;
    if (newSummary) copy.summary = std::move(newSummary);
    return copy;
}

// The order is the ranking: blocked, halted, failed, ok. Comparing optionals matters here: an
// unset halted or ok triggers nothing, but an unset exit code differs from 0 and so means failed.
// ok true with exit 1 is failed; ok unset with exit 0 is ok. An empty blocked text does not block.
Verdict verdictOf(const ScriptResult& result, std::optional<int> exitCode) {
    if (result.blocked && !result.blocked->empty()) return Verdict::blocked;
    if (result.halted == true) return Verdict::halted;
    if (result.ok == false || exitCode != 0) return Verdict::failed;
    return Verdict::ok;
}

// A backslash is used only when the folder contains one and has no slash: "C:\runs\7" gives
// "C:\runs\7\result.json", while "runs" and mixed paths get "/". A separator already at the end is
// not doubled.
std::string detail::_under(std::string_view runFolder) {
    if (runFolder.empty()) return "result.json";
    const bool backslashes =
        runFolder.find('\\') != std::string_view::npos && runFolder.find('/') == std::string_view::npos;
    const std::string_view separator = backslashes ? "\\" : "/";
    std::string out(runFolder);
    if (!endsWith(runFolder, separator)) out += separator;
    return out + "result.json";
}

namespace {

constexpr std::size_t kReplyLimit = 6000;
// Lower than the limit by 200 units, which leaves room for the note added after a cut.
constexpr std::size_t kReplyCut = 5800;
constexpr std::size_t kItemsShown = 20;

void addLog(std::vector<std::string>& lines, const std::string& log) {
    if (log.empty()) return;
    lines.emplace_back();
    lines.emplace_back("Last of its log:");
    lines.push_back(log);
}

}  // namespace

ReplyText replyText(const Script& script, const std::optional<ScriptResult>& result, std::string_view runFolder,
                    std::optional<int> exitCode, std::string_view logTail,
                    const std::vector<std::string>& lentSecrets) {
    // Trimmed first, so a log of only white space counts as empty and gets no heading in addLog.
    const std::string log = trimJs(logTail);
    std::vector<std::string> lines;
    bool failed = true;

    // A run without a result is failed whatever its exit code, even 0; failed keeps its initial
    // true. A missing exit code is shown as "killed".
    if (!result) {
        lines.push_back("FAILED: " + script.name + " ended (exit " +
                        (exitCode ? std::to_string(*exitCode) : std::string("killed")) + ") without a result.");
        addLog(lines, log);
    } else {
        const ScriptResult& r = *result;
        const Verdict verdict = verdictOf(r, exitCode);
        // Halted and blocked runs do not count as failed for the caller.
        failed = verdict == Verdict::failed;
        // The verdict has to open the first line, because describe tells the reader to judge the
        // run by that line.
        lines.push_back(std::string(verdictWord(verdict)) + ": " +
                        (r.summary && !r.summary->empty() ? *r.summary : script.name));
        if (r.blocked && !r.blocked->empty()) lines.push_back("Blocked by: " + *r.blocked);
        if (r.counts && !r.counts->empty()) {
            std::vector<std::string> counts;
            for (const auto& [label, n] : *r.counts) counts.push_back(label + " " + detail::_jsString(numberJson(n)));
            lines.push_back("Counts: " + joinText(counts, ", "));
        }
        if (r.warnings)
            for (const auto& w : *r.warnings) lines.push_back("Warning: " + w);
        if (r.next && !r.next->empty()) lines.push_back("Next: " + *r.next);

        // A known key of the wrong type sits in extra. Those named here are left out of the reply,
        // though ScriptResult::toJson still writes them. comment, chat and record are not named,
        // so they show up whatever their type.
        static const std::set<std::string> shownElsewhere{"ok",     "halted",   "blocked", "summary", "counts",
                                                          "warnings", "next", "items",   "files"};
        Json others = Json::object();
        if (r.comment) others["comment"] = *r.comment;
        if (r.chat) others["chat"] = *r.chat;
        if (r.record) others["record"] = *r.record;
        for (const auto& [key, value] : asObject(r.extra).items())
            if (!shownElsewhere.contains(key)) others[key] = value;
        if (!others.empty()) {
            lines.emplace_back();
            lines.push_back(dumpCompact(others));
        }

        if (r.items && r.items->is_array() && !r.items->empty()) {
            const std::size_t n = r.items->size();
            lines.emplace_back();
            // The heading gives the full count, as in "Items (45, first 20):". The 20 is spelled
            // out in the text, so it has to change together with kItemsShown.
            lines.push_back("Items (" + std::to_string(n) + (n > kItemsShown ? ", first 20" : "") + "):");
            for (std::size_t i = 0; i < std::min(n, kItemsShown); ++i)
                lines.push_back("- " + dumpCompact((*r.items)[i]));
        }
        if (failed) addLog(lines, log);
    }

    OrderedMap<std::string> files = result && result->files ? *result->files : OrderedMap<std::string>{};
    // The "run" entry always shows the folder passed in: a path the script reported under that
    // label is overwritten in its place, otherwise the entry is appended. The list is therefore
    // never empty.
    auto run = std::find_if(files.begin(), files.end(), [](const auto& e) { return e.first == "run"; });
    if (run != files.end()) run->second = std::string(runFolder);
    else files.emplace_back("run", std::string(runFolder));
    lines.emplace_back();
    lines.emplace_back("Files:");
    for (const auto& [label, path] : files) lines.push_back("- " + label + ": " + path);

    // Redaction comes before the cut. The other way round, a secret crossing the cut would lose
    // its end, no longer match, and leave its beginning in the reply. Working on the joined text
    // also catches a value that spans several lines.
    std::string text = redactValues(joinText(lines, "\n"), lentSecrets);
    // Text of exactly 6000 units goes out whole; at 6001 it is cut to 5800 and gains the note.
    if (utf16Length(text) > kReplyLimit)
        text = utf16Cut(text, kReplyCut) + "\n… cut short; the full result is in " + detail::_under(runFolder);
    return {std::move(text), failed};
}

}  // namespace velka
