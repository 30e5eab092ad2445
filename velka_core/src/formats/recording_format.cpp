/*
 * Converts recordings, their steps and the parts of steps between JSON and records, and answers
 * questions about them: filling placeholders, judging conditions, describing inputs and checking
 * that one recording can read what another writes. Reading runs from Recording::fromJson through
 * readStep down to the small parts; strict readers throw on a wrong type, while lenient ones give
 * none or drop the entry, and enum readers fall back to a default. Writing mirrors this and leaves
 * out optional values that are none. The hand-off checks search the written form of a step for
 * placeholders, so they depend on Step::toJson being complete. Calls share no state beyond two
 * patterns compiled on first use.
 */
#include "formats/recording_format.hpp"

#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace velka {

// The "32" is written out by hand, while readStep compares against kMaxStepDepth, so a new limit
// has to be changed in both places.
StepsTooDeep::StepsTooDeep()
    : std::runtime_error("The recording's steps are nested more than 32 levels deep.") {}

// The visitor hands Json whichever alternative the number holds, so a whole 3 is written as an
// integer and 2.5 as a float. Going through numberValue instead would turn the 3 into a float too.
Json numberJson(const Number& number) {
    return std::visit([](auto n) { return Json(n); }, number);
}

// A whole number beyond 2^53 may be rounded by this conversion, so numberJson is the one to use
// for writing a number back.
double numberValue(const Number& number) {
    return std::visit([](auto n) { return static_cast<double>(n); }, number);
}

namespace {


// Strict flag: true, false or null (none); anything else fails the read.
std::optional<bool> strictFlag(const Json& object, std::string_view key) {
    // No pointer means none, which is a valid answer, so the type check concerns a value that is
    // there. Nothing is converted: the text "true" or the number 1 fails the read instead of
    // counting as true.
    const Json* v = field(object, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throwWrongType(key, "true or false", *v);
    return v->get<bool>();
}

// Strict text list: an array of texts or null (none); anything else fails the read.
std::optional<std::vector<std::string>> strictTextList(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) throwWrongType(key, "a list", *v);
    std::vector<std::string> out;
    // One item that is not text fails the whole list, unlike lenientList, which drops what it
    // cannot use. The error is raised with the list's key and the offending item.
    for (const auto& item : *v) {
        if (!item.is_string()) throwWrongType(key, "a list of texts", item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Lenient list: the objects of an array read in order; none when not an array.
template <typename T, typename Read>
std::optional<std::vector<T>> lenientList(const Json& value, Read read) {
    // None and an empty list stay distinct: a value that is not an array gives none, [] gives an
    // empty list, and putList later omits the first and writes the second. Entries that are not
    // objects are dropped, so [{}, 5, {}] yields two items and later positions move up.
    if (!value.is_array()) return std::nullopt;
    std::vector<T> out;
    // Made once: a step is large, and each growth of the list would move every one read so far.
    out.reserve(value.size());
    for (const auto& item : value)
        if (item.is_object()) out.push_back(read(item));
    return out;
}

// A list that must be an array or null (empty); anything else fails the read.
template <typename T, typename Read>
std::vector<T> strictList(const Json& object, std::string_view key, Read read) {
    const Json* v = field(object, key);
    if (!v) return {};
    if (!v->is_array()) throwWrongType(key, "a list", *v);
    // The array check above guarantees that lenientList returns a list, so there is a value to
    // dereference. The strictness covers the container alone: entries that are not objects are
    // still dropped without an error.
    return *lenientList<T>(*v, read);
}

// Like the other put helpers, this leaves the key out for none instead of writing null, so a value
// absent on reading stays absent on writing.
void putText(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

void putFlag(Json& out, const char* key, const std::optional<bool>& value) {
    if (value) out[key] = *value;
}

void putInt(Json& out, const char* key, const std::optional<std::int64_t>& value) {
    if (value) out[key] = *value;
}

// An empty list is still written, as []; none is what omits the key.
template <typename T>
void putList(Json& out, const char* key, const std::optional<std::vector<T>>& items) {
    if (items) out[key] = listJson(*items);
}

template <typename T>
void putRecord(Json& out, const char* key, const std::optional<T>& record) {
    if (record) out[key] = record->toJson();
}

// Enum readers: the text compared with each value's JSON text in declaration order.
template <typename E, std::size_t N>
std::optional<E> byText(const std::array<E, N>& all, const Json& value) {
    // The type has to be checked before get_ref, which throws when the value does not hold a
    // string. The comparison below is exact, so "Click" is not "click" and gives none.
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (E e : all)
        if (jsonText(e) == text) return e;
    return std::nullopt;
}

// These arrays are what byText searches. An enum value known to jsonText but left out of its array
// would be written to a file and then not recognised when read back, ending up as the default.
constexpr std::array kTargetKinds{TargetKind::role, TargetKind::testid, TargetKind::id, TargetKind::name,
                                  TargetKind::text, TargetKind::css,    TargetKind::xpath};
constexpr std::array kConditionKinds{ConditionKind::present, ConditionKind::absent,     ConditionKind::truthy,
                                     ConditionKind::falsy,   ConditionKind::matches,    ConditionKind::notMatches,
                                     ConditionKind::contains};
constexpr std::array kActionKinds{ActionKind::navigate, ActionKind::click,   ActionKind::type,
                                  ActionKind::press,    ActionKind::select,  ActionKind::check,
                                  ActionKind::upload,   ActionKind::scroll,  ActionKind::wait,
                                  ActionKind::waitFor,  ActionKind::waitForHuman, ActionKind::extract,
                                  ActionKind::load,     ActionKind::shot,    ActionKind::html,
                                  ActionKind::fetch,    ActionKind::repeat};
constexpr std::array kScrollKinds{ScrollKind::bottom, ScrollKind::element, ScrollKind::by};
constexpr std::array kLineBreaks{LineBreaks::enter, LineBreaks::shiftEnter};
constexpr std::array kParamTypes{RecordingParamType::string, RecordingParamType::number,
                                 RecordingParamType::boolean, RecordingParamType::stringList,
                                 RecordingParamType::objectList};
constexpr std::array kFieldTypes{RecordingFieldType::string, RecordingFieldType::number,
                                 RecordingFieldType::boolean};

bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The character must already have passed isHexDigit. Setting bit 0x20 makes an upper-case letter
// lower case: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
int hexValue(char c) { return isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Digits of one base as a whole number; a value past int64 comes back as a double.
Number digitsValue(std::string_view digits, int base, bool negative) {
    // Two sums run side by side: `whole` is exact while it fits 64 bits, and `approx` is a double
    // that takes over when the exact one is out of range. The digits "ff" in base 16 go 15, then
    // 15 * 16 + 15 = 255. The caller must have checked that each character is a digit of the base.
    std::uint64_t whole = 0;
    bool overflow = false;
    double approx = 0;
    for (char c : digits) {
        int d = base == 16 ? hexValue(c) : c - '0';
        approx = approx * base + d;
        // The builtins report overflow but store a wrapped value, so `whole` means nothing once
        // the flag is set. The flag also short-circuits this test, and `approx` alone carries the
        // result from there on.
        if (!overflow && (__builtin_mul_overflow(whole, static_cast<std::uint64_t>(base), &whole) ||
                          __builtin_add_overflow(whole, static_cast<std::uint64_t>(d), &whole)))
            overflow = true;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!overflow && whole <= kMax) {
        auto v = static_cast<std::int64_t>(whole);
        return negative ? -v : v;
    }
    // 2^63 does not fit a positive int64, so the lowest value cannot be made by negating and is
    // returned directly. "-9223372036854775808" therefore stays whole, while the same digits
    // without the sign become a double.
    if (!overflow && negative && whole == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return negative ? -approx : approx;
}

// A number written as text: a whole number (decimal, or "0x" and hexadecimal digits) stays
// whole; a decimal with a fraction or exponent is fractional. Blanks around it are allowed;
// infinite and undefined numbers are none.
std::optional<Number> numberFromText(std::string_view raw) {
    // `text` owns the trimmed characters and both views below point into it, so it must live until
    // the function returns.
    std::string text = trimJs(raw);
    std::string_view t = text;
    bool negative = false;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        // The sign is split off for the two whole-number paths. The decimal reader at the end
        // receives `t`, which still has it.
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // A sign may stand before the prefix: "-0x10" leaves the body "0x10", the digits "10" and the
    // result -16. The x must be lower case and at least one digit must follow, otherwise the text
    // goes on to the paths below.
    if (body.size() > 2 && body[0] == '0' && body[1] == 'x') {
        auto hex = body.substr(2);
        for (char c : hex)
            if (!isHexDigit(c)) return std::nullopt;
        return digitsValue(hex, 16, negative);
    }
    // Digits alone are settled before the decimal reader sees them, so long whole numbers stay
    // exact: "9007199254740993" survives, where a double would round it to 9007199254740992. The
    // emptiness test matters because allDigits starts out true and an empty body would otherwise
    // read as 0.
    if (!body.empty()) {
        bool allDigits = true;
        for (char c : body) allDigits = allDigits && isAsciiDigit(c);
        if (allDigits) return digitsValue(body, 10, negative);
    }
    if (auto d = decimalFromText(t)) return *d;
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Enums

std::string_view jsonText(TargetKind kind) {
    // The returned views point at string literals and so outlive the call. These words are the
    // file format: after changing one, files holding the old word read as the default. The return
    // after the switch covers a value outside the enum and agrees with the fallback of
    // parseTargetKind.
    switch (kind) {
        case TargetKind::role: return "role";
        case TargetKind::testid: return "testid";
        case TargetKind::id: return "id";
        case TargetKind::name: return "name";
        case TargetKind::text: return "text";
        case TargetKind::css: return "css";
        case TargetKind::xpath: return "xpath";
    }
    return "css";
}

std::string_view jsonText(ExtractReadKind kind) {
    switch (kind) {
        case ExtractReadKind::text: return "text";
        case ExtractReadKind::html: return "html";
        case ExtractReadKind::value: return "value";
        case ExtractReadKind::input: return "input";
        // This word lacks the attribute's name, so ExtractRead::toJson builds the "attr:" text
        // itself and does not come here for this kind.
        case ExtractReadKind::attr: return "attr";
    }
    return "text";
}

std::string_view jsonText(ConditionKind kind) {
    switch (kind) {
        case ConditionKind::present: return "present";
        case ConditionKind::absent: return "absent";
        case ConditionKind::truthy: return "truthy";
        case ConditionKind::falsy: return "falsy";
        case ConditionKind::matches: return "matches";
        // The JSON word has an underscore where the enumerator uses a capital; wait_for and
        // wait_for_human below follow the same pattern.
        case ConditionKind::notMatches: return "not_matches";
        case ConditionKind::contains: return "contains";
    }
    return "present";
}

std::string_view jsonText(ActionKind kind) {
    switch (kind) {
        case ActionKind::navigate: return "navigate";
        case ActionKind::click: return "click";
        case ActionKind::type: return "type";
        case ActionKind::press: return "press";
        case ActionKind::select: return "select";
        case ActionKind::check: return "check";
        case ActionKind::upload: return "upload";
        case ActionKind::scroll: return "scroll";
        case ActionKind::wait: return "wait";
        case ActionKind::waitFor: return "wait_for";
        case ActionKind::waitForHuman: return "wait_for_human";
        case ActionKind::extract: return "extract";
        case ActionKind::load: return "load";
        case ActionKind::shot: return "shot";
        case ActionKind::html: return "html";
        case ActionKind::fetch: return "fetch";
        case ActionKind::repeat: return "repeat";
    }
    // The same fallback as in parseActionKind, so a value outside the enum is written as the
    // action an unknown word is read as.
    return "wait_for_human";
}

std::string_view jsonText(ScrollKind kind) {
    switch (kind) {
        case ScrollKind::bottom: return "bottom";
        case ScrollKind::element: return "element";
        case ScrollKind::by: return "by";
    }
    return "by";
}

std::string_view jsonText(LineBreaks kind) {
    switch (kind) {
        case LineBreaks::enter: return "enter";
        case LineBreaks::shiftEnter: return "shift-enter";
    }
    return "enter";
}

std::string_view jsonText(RecordingParamType type) {
    switch (type) {
        case RecordingParamType::string: return "string";
        case RecordingParamType::number: return "number";
        case RecordingParamType::boolean: return "boolean";
        // The two bracketed words are the recording's own notation and not JSON Schema type names.
        // schemaFor spells them out as arrays, while "string", "number" and "boolean" go into the
        // schema unchanged.
        case RecordingParamType::stringList: return "string[]";
        case RecordingParamType::objectList: return "object[]";
    }
    return "string";
}

std::string_view jsonText(RecordingFieldType type) {
    switch (type) {
        case RecordingFieldType::string: return "string";
        case RecordingFieldType::number: return "number";
        case RecordingFieldType::boolean: return "boolean";
    }
    return "string";
}

// The try form lets a caller notice an unknown word; the plain form hides it behind a default. The
// pairs below divide the work the same way.
std::optional<TargetKind> tryParseTargetKind(const Json& value) { return byText(kTargetKinds, value); }
TargetKind parseTargetKind(const Json& value) { return tryParseTargetKind(value).value_or(TargetKind::css); }

std::optional<ConditionKind> tryParseConditionKind(const Json& value) { return byText(kConditionKinds, value); }
ConditionKind parseConditionKind(const Json& value) {
    return tryParseConditionKind(value).value_or(ConditionKind::present);
}

std::optional<ActionKind> tryParseActionKind(const Json& value) { return byText(kActionKinds, value); }
// An unknown action is read as waitForHuman and its original word is not kept, so reading such a
// step and writing it again stores "wait_for_human".
ActionKind parseActionKind(const Json& value) {
    return tryParseActionKind(value).value_or(ActionKind::waitForHuman);
}

std::optional<RecordingParamType> tryParseRecordingParamType(const Json& value) {
    return byText(kParamTypes, value);
}
RecordingParamType parseRecordingParamType(const Json& value) {
    return tryParseRecordingParamType(value).value_or(RecordingParamType::string);
}

std::optional<RecordingFieldType> tryParseRecordingFieldType(const Json& value) {
    return byText(kFieldTypes, value);
}
RecordingFieldType parseRecordingFieldType(const Json& value) {
    return tryParseRecordingFieldType(value).value_or(RecordingFieldType::string);
}

// ---------------------------------------------------------------------------------------
// Shared readers

std::optional<std::int64_t> detail::_int(const Json& value) {
    // Numbers and texts holding numbers are both accepted: the texts "40" and "0x28" each give 40.
    // A text with a fraction or exponent comes back from numberFromText as a double and still has
    // to be rounded to a whole number at the end.
    if (value.is_number()) return jsonRounded(value);
    if (!value.is_string()) return std::nullopt;
    auto number = numberFromText(value.get_ref<const std::string&>());
    if (!number) return std::nullopt;
    if (auto* whole = std::get_if<std::int64_t>(&*number)) return *whole;
    return roundHalfAway(std::get<double>(*number));
}

std::optional<Number> detail::_num(const Json& value) {
    // Unsigned must be tested first, because the library's is_number_integer is true for unsigned
    // values as well. A value above the int64 maximum would then be fetched as int64 and wrap to a
    // negative number; here it becomes a double instead.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return static_cast<double>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // JSON text cannot spell infinity or NaN, but a Json value built in memory can hold them.
        // Treating them as none keeps them out of regions and scroll distances.
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    if (value.is_string()) return numberFromText(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::vector<Target>> detail::_targetsOrNull(const Json& value) {
    return lenientList<Target>(value, Target::fromJson);
}

std::optional<ValueSource> detail::_sourceOrNull(const Json& value) {
    // A bare text where a source object is expected gives none rather than an error. Inside an
    // object the strict readers of ValueSource apply again and may throw.
    if (!value.is_object()) return std::nullopt;
    return ValueSource::fromJson(value);
}

// ---------------------------------------------------------------------------------------
// Step parts

Target Target::fromJson(const Json& json) {
    Target t;
    // An unknown or missing kind reads as css, with the value kept as it is. A "matched" that is
    // not a number becomes 0, so toJson can write all three keys without a test.
    t.kind = parseTargetKind(valueAt(json, "kind"));
    t.value = strictText(json, "value");
    t.matched = detail::_int(valueAt(json, "matched")).value_or(0);
    return t;
}

Json Target::toJson() const {
    Json out = Json::object();
    out["kind"] = jsonText(kind);
    out["value"] = value;
    out["matched"] = matched;
    return out;
}

ValueSource ValueSource::fromJson(const Json& json) {
    ValueSource s;
    s.value = strictText(json, "value");
    s.param = strictOptText(json, "param");
    s.secret = strictOptText(json, "secret");
    return s;
}

Json ValueSource::toJson() const {
    Json out = Json::object();
    out["value"] = value;
    putText(out, "param", param);
    putText(out, "secret", secret);
    return out;
}

// The patch is given the old param and decides what the copy holds, so a caller can keep, replace
// or clear it. The value and the secret are carried over.
ValueSource ValueSource::copyWith(Patch<std::string> newParam) const {
    ValueSource copy = *this;
    copy.param = newParam.apply(param);
    return copy;
}

Region Region::fromJson(const Json& json) {
    Region r;
    // The default is a whole zero and not 0.0, so a missing coordinate is written back as the
    // integer 0.
    const Number zero = std::int64_t{0};
    r.x = detail::_num(valueAt(json, "x")).value_or(zero);
    r.y = detail::_num(valueAt(json, "y")).value_or(zero);
    r.width = detail::_num(valueAt(json, "width")).value_or(zero);
    r.height = detail::_num(valueAt(json, "height")).value_or(zero);
    return r;
}

Json Region::toJson() const {
    Json out = Json::object();
    out["x"] = numberJson(x);
    out["y"] = numberJson(y);
    out["width"] = numberJson(width);
    out["height"] = numberJson(height);
    return out;
}

ExtractRead ExtractRead::parse(const Json& value) {
    // The name starts after the five characters of "attr:", so "attr:href" gives the attribute
    // "href" and a bare "attr:" gives an empty one. The word "text", an unknown word and a value
    // that is not text share the default-constructed result.
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    if (startsWith(text, "attr:")) return {ExtractReadKind::attr, text.substr(5)};
    if (text == "html") return {ExtractReadKind::html, std::nullopt};
    if (text == "value") return {ExtractReadKind::value, std::nullopt};
    if (text == "input") return {ExtractReadKind::input, std::nullopt};
    return {};
}

std::string ExtractRead::toJson() const {
    // An attribute that is none is written as "attr:", which parse reads back as an empty
    // attribute name and not as none.
    if (kind == ExtractReadKind::attr) return "attr:" + attribute.value_or("");
    return std::string(jsonText(kind));
}

ExtractField ExtractField::fromJson(const Json& json) {
    ExtractField f;
    f.name = strictText(json, "name");
    // Targets are read leniently among strict neighbours: a value of the wrong type here gives
    // none, whereas a wrong type for the path on the next line throws.
    f.targets = detail::_targetsOrNull(valueAt(json, "targets"));
    f.path = strictOptText(json, "path");
    f.read = ExtractRead::parse(valueAt(json, "read"));
    f.value = strictOptText(json, "value");
    f.shape = strictOptText(json, "shape");
    f.handles = strictTextList(json, "handles");
    f.wide = strictTextList(json, "wide");
    f.paths = strictTextList(json, "paths");
    f.sample = strictOptText(json, "sample");
    f.many = strictFlag(json, "many");
    f.says = strictOptText(json, "says");
    f.nth = detail::_int(valueAt(json, "nth"));
    return f;
}

Json ExtractField::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    putList(out, "targets", targets);
    putText(out, "path", path);
    out["read"] = read.toJson();
    putText(out, "value", value);
    putText(out, "shape", shape);
    if (handles) out["handles"] = toJsonList(*handles);
    if (wide) out["wide"] = toJsonList(*wide);
    if (paths) out["paths"] = toJsonList(*paths);
    putText(out, "sample", sample);
    putFlag(out, "many", many);
    putText(out, "says", says);
    putInt(out, "nth", nth);
    return out;
}

ExtractField ExtractField::copyWith(std::optional<std::string> newName,
                                    Patch<std::vector<Target>> newTargets) const {
    ExtractField copy = *this;
    // None means "keep the name", which works because a field cannot be without one. Targets can
    // be absent, so they need a Patch to tell "keep" from "clear".
    if (newName) copy.name = std::move(*newName);
    copy.targets = newTargets.apply(targets);
    return copy;
}

ExtractSource ExtractSource::fromJson(const Json& json) {
    const Json& kind = valueAt(json, "kind");
    // Just the exact word "network" selects the network source. A missing, misspelt or non-text
    // kind is read as a page source, and then "urlContains" and "path" are not looked at.
    if (kind.is_string() && kind.get_ref<const std::string&>() == "network")
        return {NetworkSource{strictText(json, "urlContains"), strictOptText(json, "path")}};
    return {DomSource{detail::_targetsOrNull(valueAt(json, "itemTargets"))}};
}

Json ExtractSource::toJson() const {
    Json out = Json::object();
    if (const auto* network = std::get_if<NetworkSource>(&source)) {
        out["kind"] = "network";
        out["urlContains"] = network->urlContains;
        putText(out, "path", network->path);
        return out;
    }
    // Relies on the variant having no alternative besides these two; with a third one std::get
    // would throw std::bad_variant_access here.
    const auto& dom = std::get<DomSource>(source);
    out["kind"] = "dom";
    putList(out, "itemTargets", dom.itemTargets);
    return out;
}

// None for an unknown kind, which leaves the step without an `over`, so Step::toJson then omits
// the key. The strict reads happen inside the matching branch, so a wrong "param" in a repeat of
// kind "count" does not fail the read.
std::optional<RepeatOver> RepeatOver::fromJson(const Json& json) {
    const Json& kind = valueAt(json, "kind");
    if (!kind.is_string()) return std::nullopt;
    const auto& name = kind.get_ref<const std::string&>();
    auto limit = detail::_int(valueAt(json, "limit"));
    if (name == "input") {
        RepeatOverInput over;
        over.param = strictText(json, "param");
        over.limit = limit;
        over.limitParam = strictOptText(json, "limitParam");
        return RepeatOver{over};
    }
    if (name == "elements") {
        RepeatOverElements over;
        // This kind has no "absent" state for its targets: a missing list becomes an empty one and
        // is written back as []. The "while" list of the count kind does keep the difference.
        over.targets = detail::_targetsOrNull(valueAt(json, "targets")).value_or(std::vector<Target>{});
        over.limit = limit;
        over.limitParam = strictOptText(json, "limitParam");
        return RepeatOver{over};
    }
    if (name == "count") {
        RepeatOverCount over;
        over.limit = limit;
        over.limitParam = strictOptText(json, "limitParam");
        // `while` is a reserved word in C++, so the member cannot carry the name of its JSON key.
        over.whileTargets = detail::_targetsOrNull(valueAt(json, "while"));
        return RepeatOver{over};
    }
    return std::nullopt;
}

Json RepeatOver::toJson() const {
    Json out = Json::object();
    if (const auto* input = std::get_if<RepeatOverInput>(&over)) {
        out["kind"] = "input";
        out["param"] = input->param;
        putInt(out, "limit", input->limit);
        putText(out, "limitParam", input->limitParam);
    } else if (const auto* elements = std::get_if<RepeatOverElements>(&over)) {
        out["kind"] = "elements";
        out["targets"] = listJson(elements->targets);
        putInt(out, "limit", elements->limit);
        putText(out, "limitParam", elements->limitParam);
    } else {
        const auto& count = std::get<RepeatOverCount>(over);
        out["kind"] = "count";
        putInt(out, "limit", count.limit);
        putText(out, "limitParam", count.limitParam);
        putList(out, "while", count.whileTargets);
    }
    return out;
}

std::optional<std::int64_t> RepeatOver::limit() const {
    // The generic visitor needs a `limit` of the same type in each alternative, because std::visit
    // requires one common return type. A new kind of repeat without that member would not compile.
    return std::visit([](const auto& o) { return o.limit; }, over);
}

std::optional<std::string> RepeatOver::limitParam() const {
    return std::visit([](const auto& o) { return o.limitParam; }, over);
}

Condition Condition::fromJson(const Json& json) {
    Condition c;
    c.value = strictText(json, "value");
    // An unknown or missing word becomes present, so such a condition asks no more than that the
    // value is there.
    c.is = parseConditionKind(valueAt(json, "is"));
    c.to = strictOptText(json, "to");
    return c;
}

Json Condition::toJson() const {
    Json out = Json::object();
    out["value"] = value;
    out["is"] = jsonText(is);
    putText(out, "to", to);
    return out;
}

// ---------------------------------------------------------------------------------------
// Steps

namespace {

Step readStep(const Json& json, int depth) {
    // The depth is checked before anything is read, which bounds the recursion, and with it the
    // stack, for deeply nested input. Top-level steps have depth 1, so a step at exactly
    // kMaxStepDepth is still accepted.
    if (depth > kMaxStepDepth) throw StepsTooDeep();
    Step s;
    s.id = strictText(json, "id");
    s.action = parseActionKind(valueAt(json, "action"));
    s.label = strictText(json, "label");
    s.url = strictOptText(json, "url");
    s.screenshot = strictOptText(json, "screenshot");
    s.targets = detail::_targetsOrNull(valueAt(json, "targets"));
    s.text = detail::_sourceOrNull(valueAt(json, "text"));
    // This key is spelt with an underscore, unlike "lineBreaks" or "saveTo"; Step::toJson has to
    // use the same spelling.
    s.urlTo = detail::_sourceOrNull(valueAt(json, "url_to"));
    s.choice = detail::_sourceOrNull(valueAt(json, "choice"));
    s.key = strictOptText(json, "key");
    s.checked = strictFlag(json, "checked");
    s.files = detail::_sourceOrNull(valueAt(json, "files"));
    s.optional = strictFlag(json, "optional");
    // An absent key leaves the member none, while a value that is present but not recognised
    // becomes enter. "scroll" on the next line works the same way with `by` as its fallback.
    if (const Json* v = field(json, "lineBreaks"))
        s.lineBreaks = byText(kLineBreaks, *v).value_or(LineBreaks::enter);
    if (const Json* v = field(json, "scroll")) s.scroll = byText(kScrollKinds, *v).value_or(ScrollKind::by);
    s.scrollBy = detail::_num(valueAt(json, "scrollBy"));
    s.ms = detail::_int(valueAt(json, "ms"));
    s.prompt = strictOptText(json, "prompt");
    if (const Json& v = valueAt(json, "from"); v.is_object()) s.from = ExtractSource::fromJson(v);
    s.fields = lenientList<ExtractField>(valueAt(json, "fields"), ExtractField::fromJson);
    s.keep = strictOptText(json, "keep");
    s.within = detail::_targetsOrNull(valueAt(json, "within"));
    s.into = strictOptText(json, "into");
    s.file = detail::_sourceOrNull(valueAt(json, "file"));
    s.fromRecording = strictOptText(json, "fromRecording");
    s.pick = strictOptText(json, "pick");
    s.urls = detail::_sourceOrNull(valueAt(json, "urls"));
    if (const Json& v = valueAt(json, "region"); v.is_object()) s.region = Region::fromJson(v);
    s.saveTo = detail::_sourceOrNull(valueAt(json, "saveTo"));
    // Two things can leave `over` none: a value that is not an object, and an object whose kind
    // RepeatOver::fromJson does not know.
    if (const Json& v = valueAt(json, "over"); v.is_object()) s.over = RepeatOver::fromJson(v);
    s.as = strictOptText(json, "as");
    s.rowName = strictOptText(json, "rowName");
    s.skipWhen = detail::_sourceOrNull(valueAt(json, "skipWhen"));
    s.saveEach = detail::_sourceOrNull(valueAt(json, "saveEach"));
    // The lambda calls readStep with the next depth instead of Step::fromJson. That one starts
    // again at 1, so the nesting limit would never be reached. Nested steps are read whatever the
    // action is.
    s.steps = lenientList<Step>(valueAt(json, "steps"), [depth](const Json& j) { return readStep(j, depth + 1); });
    // The delay has no "none" state: a missing one is 0 and toJson writes it in any case. The
    // variance beside it may stay absent.
    s.delayMs = detail::_int(valueAt(json, "delayMs")).value_or(0);
    s.delayVarianceMs = detail::_int(valueAt(json, "delayVarianceMs"));
    s.onItem = strictFlag(json, "onItem");
    s.disabled = strictFlag(json, "disabled");
    s.continueIf = lenientList<Condition>(valueAt(json, "continueIf"), Condition::fromJson);
    return s;
}

}  // namespace

Step Step::fromJson(const Json& json) { return readStep(json, 1); }

// The keys must agree with those in readStep. A member missing here would be lost on saving, and
// since referencesIn looks for placeholders in this output, checkHandoff would not see the names
// used in it either.
Json Step::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["action"] = jsonText(action);
    out["label"] = label;
    putText(out, "url", url);
    putText(out, "screenshot", screenshot);
    putList(out, "targets", targets);
    putRecord(out, "text", text);
    putRecord(out, "url_to", urlTo);
    putRecord(out, "choice", choice);
    putText(out, "key", key);
    putFlag(out, "checked", checked);
    putRecord(out, "files", files);
    putFlag(out, "optional", optional);
    if (lineBreaks) out["lineBreaks"] = jsonText(*lineBreaks);
    if (scroll) out["scroll"] = jsonText(*scroll);
    if (scrollBy) out["scrollBy"] = numberJson(*scrollBy);
    putInt(out, "ms", ms);
    putText(out, "prompt", prompt);
    putRecord(out, "from", from);
    putList(out, "fields", fields);
    putText(out, "keep", keep);
    putList(out, "within", within);
    putText(out, "into", into);
    putRecord(out, "file", file);
    putText(out, "fromRecording", fromRecording);
    putText(out, "pick", pick);
    putRecord(out, "urls", urls);
    putRecord(out, "region", region);
    putRecord(out, "saveTo", saveTo);
    putRecord(out, "over", over);
    putText(out, "as", as);
    putText(out, "rowName", rowName);
    putRecord(out, "skipWhen", skipWhen);
    putRecord(out, "saveEach", saveEach);
    putList(out, "steps", steps);
    out["delayMs"] = delayMs;
    putInt(out, "delayVarianceMs", delayVarianceMs);
    putFlag(out, "onItem", onItem);
    putFlag(out, "disabled", disabled);
    putList(out, "continueIf", continueIf);
    return out;
}

// Starts from a full copy, so a member that StepChanges does not cover, such as the id or the
// action, is carried over. Label and delay have no absent state and use a plain "set if given".
// The other members go through patches, applied to the old values of this step, which can also
// clear them.
Step Step::copyWith(const StepChanges& c) const {
    Step s = *this;
    if (c.label) s.label = *c.label;
    if (c.delayMs) s.delayMs = *c.delayMs;
    s.screenshot = c.screenshot.apply(screenshot);
    s.targets = c.targets.apply(targets);
    s.text = c.text.apply(text);
    s.urlTo = c.urlTo.apply(urlTo);
    s.choice = c.choice.apply(choice);
    s.key = c.key.apply(key);
    s.checked = c.checked.apply(checked);
    s.files = c.files.apply(files);
    s.scroll = c.scroll.apply(scroll);
    s.scrollBy = c.scrollBy.apply(scrollBy);
    s.prompt = c.prompt.apply(prompt);
    s.from = c.from.apply(from);
    s.fields = c.fields.apply(fields);
    s.within = c.within.apply(within);
    s.into = c.into.apply(into);
    s.region = c.region.apply(region);
    s.saveTo = c.saveTo.apply(saveTo);
    s.steps = c.steps.apply(steps);
    return s;
}

// ---------------------------------------------------------------------------------------
// The recording file

RecordingParamField RecordingParamField::fromJson(const Json& json) {
    RecordingParamField f;
    f.name = strictText(json, "name");
    f.type = parseRecordingFieldType(valueAt(json, "type"));
    f.description = strictText(json, "description");
    return f;
}

Json RecordingParamField::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    out["type"] = jsonText(type);
    out["description"] = description;
    return out;
}

RecordingParam RecordingParam::fromJson(const Json& json) {
    RecordingParam p;
    p.name = strictText(json, "name");
    p.type = parseRecordingParamType(valueAt(json, "type"));
    p.description = strictText(json, "description");
    p.required = isTrue(json, "required");
    p.example = strictOptText(json, "example");
    p.fields = lenientList<RecordingParamField>(valueAt(json, "fields"), RecordingParamField::fromJson);
    return p;
}

Json RecordingParam::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    out["type"] = jsonText(type);
    out["description"] = description;
    out["required"] = required;
    putText(out, "example", example);
    putList(out, "fields", fields);
    return out;
}

RecordingOutput RecordingOutput::fromJson(const Json& json) {
    return {strictText(json, "name"), strictText(json, "description")};
}

Json RecordingOutput::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    out["description"] = description;
    return out;
}

KeptReading KeptReading::fromJson(const Json& json) {
    KeptReading k;
    k.into = strictText(json, "into");
    // Strict here, unlike a step's "fields": a value that is not a list throws, and null gives an
    // empty list. The member is therefore not optional, and toJson writes the list even when it is
    // empty.
    k.fields = strictList<ExtractField>(json, "fields", ExtractField::fromJson);
    k.keep = strictOptText(json, "keep");
    return k;
}

Json KeptReading::toJson() const {
    Json out = Json::object();
    out["into"] = into;
    out["fields"] = listJson(fields);
    putText(out, "keep", keep);
    return out;
}

Recording Recording::fromJson(const Json& json) {
    Recording r;
    // A missing version, or one that is not a number, counts as 1.
    r.version = detail::_int(valueAt(json, "version")).value_or(1);
    r.id = strictText(json, "id");
    r.name = strictText(json, "name");
    r.description = strictText(json, "description");
    r.recordedAt = strictText(json, "recordedAt");
    r.updatedAt = strictText(json, "updatedAt");
    r.startUrl = strictText(json, "startUrl");
    r.seed = strictFlag(json, "seed");
    r.handoff = strictOptText(json, "handoff");
    r.params = strictList<RecordingParam>(json, "params", RecordingParam::fromJson);
    r.outputs = strictList<RecordingOutput>(json, "outputs", RecordingOutput::fromJson);
    // Each top-level step begins its own depth count at 1 through Step::fromJson. StepsTooDeep is
    // not caught here, so one step nested too deeply fails the whole recording.
    r.steps = strictList<Step>(json, "steps", Step::fromJson);
    r.prepared = strictFlag(json, "prepared");
    r.readBack = strictOptText(json, "readBack");
    r.calling = strictOptText(json, "calling");
    r.kept = lenientList<KeptReading>(valueAt(json, "kept"), KeptReading::fromJson);
    r.saveTo = strictOptText(json, "saveTo");
    r.filesTo = strictOptText(json, "filesTo");
    return r;
}

Json Recording::toJson() const {
    Json out = Json::object();
    out["version"] = version;
    out["id"] = id;
    out["name"] = name;
    out["description"] = description;
    out["recordedAt"] = recordedAt;
    out["updatedAt"] = updatedAt;
    out["startUrl"] = startUrl;
    putFlag(out, "seed", seed);
    putText(out, "handoff", handoff);
    // These three lists are written even when empty, unlike "kept", where none leaves the key out.
    out["params"] = listJson(params);
    out["outputs"] = listJson(outputs);
    out["steps"] = listJson(steps);
    putFlag(out, "prepared", prepared);
    putText(out, "readBack", readBack);
    putText(out, "calling", calling);
    putList(out, "kept", kept);
    putText(out, "saveTo", saveTo);
    putText(out, "filesTo", filesTo);
    return out;
}

// Members with no absent state are replaced when a change is given; those that can be absent go
// through patches so that they can be cleared as well. RecordingChanges is not consulted for
// recordedAt, seed, handoff or prepared, which come over from this recording.
Recording Recording::copyWith(const RecordingChanges& c) const {
    Recording r = *this;
    if (c.version) r.version = *c.version;
    if (c.id) r.id = *c.id;
    if (c.name) r.name = *c.name;
    if (c.description) r.description = *c.description;
    if (c.updatedAt) r.updatedAt = *c.updatedAt;
    if (c.startUrl) r.startUrl = *c.startUrl;
    if (c.params) r.params = *c.params;
    if (c.outputs) r.outputs = *c.outputs;
    if (c.steps) r.steps = *c.steps;
    r.readBack = c.readBack.apply(readBack);
    r.calling = c.calling.apply(calling);
    r.kept = c.kept.apply(kept);
    r.saveTo = c.saveTo.apply(saveTo);
    r.filesTo = c.filesTo.apply(filesTo);
    return r;
}

// The clock is read once, so recordedAt and updatedAt are the same text in a new recording. The
// remaining members keep their defaults.
Recording emptyRecording(std::string id, std::string name, const Clock& clock) {
    // Whole milliseconds, so the text always has exactly three digits of them.
    const std::string now = toIso(std::chrono::floor<std::chrono::milliseconds>(clock.now()));
    Recording r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.recordedAt = now;
    r.updatedAt = now;
    return r;
}

// ---------------------------------------------------------------------------------------
// Placeholders and conditions

namespace {

// Two opening braces, optional blanks, a dotted name, optional blanks, two closing braces.
const Regex& placeholderPattern() {
    // Compiled on the first call and kept; C++ runs this initialisation once even when several
    // threads arrive together. "{{ row.price }}" puts "row.price" in group 1. "{{unit price}}" is
    // no placeholder here because of the blank in the name, though looseNames does report it.
    static const Regex pattern = Regex::constant(R"(\{\{\s*([A-Za-z0-9_.]+)\s*\}\})");
    return pattern;
}

const Regex& offWords() {
    // The anchors make the word cover the whole text: "0" and "OFF" match, "offline" and "00" do
    // not. Callers pass text that is already trimmed.
    static const Regex pattern = Regex::constant("^(false|0|no|off)$", RegexFlags{.ignoreCase = true});
    return pattern;
}

std::vector<std::string> split(std::string_view text, char at) {
    std::vector<std::string> parts;
    // The result has at least one part, and empty parts are kept: "a..b" gives "a", "" and "b",
    // and an empty text gives one empty part. A doubled dot is therefore looked up as an empty
    // name and not skipped.
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(at, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// A list index: decimal digits, or "0x" and hexadecimal digits; none past the int64 range.
std::optional<std::uint64_t> indexOf(std::string_view part) {
    int base = 10;
    std::string_view digits = part;
    if (part.size() > 2 && part[0] == '0' && part[1] == 'x') {
        base = 16;
        digits = part.substr(2);
    }
    // An empty part is no index. Without this test the loop would not run and the empty text would
    // mean item 0.
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (base == 16 ? !isHexDigit(c) : !isAsciiDigit(c)) return std::nullopt;
        int d = base == 16 ? hexValue(c) : c - '0';
        // Overflow gives none instead of a wrapped value, which could be a small number and point
        // at the wrong item.
        if (__builtin_mul_overflow(value, static_cast<std::uint64_t>(base), &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(d), &value))
            return std::nullopt;
    }
    return value;
}

// A double as ECMAScript's Number-to-text gives it: the shortest digits that read back
// the same, plain between 1e-7 and 1e21, with an exponent outside.
std::string jsNumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Negative zero equals zero too, so both give "0". Zero has to be handled before the sign test
    // and the digit work below, which expect a positive value after the recursion has taken off
    // the minus.
    if (value == 0) return "0";
    if (value < 0) return "-" + jsNumberText(-value);
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back to the same double.
    // That is at most 17 digits plus the point and the exponent, so 64 characters are enough.
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // For 1234.5 the text is "1.2345e+03": the digits are "12345", the exponent is 3 and n becomes
    // 4, the place of the decimal point counted from the left of the digits.
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    int k = static_cast<int>(digits.size());
    int n = exponent + 1;  // value = 0.digits × 10^n
    // The first branch is for whole numbers: 150 has digits "15" and n = 3, so one zero is
    // appended. The second puts the point among the digits: "12345" with n = 4 gives "1234.5". The
    // third is for small fractions: 0.05 has digit "5" and n = -1, which gives "0." then "0" then
    // "5".
    if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    // What is left lies outside the plain range and is written with one digit before the point.
    // 1.5e-7 has n = -6 and gives "1.5e-7"; 1e21 has n = 22 and the single digit "1", so it
    // becomes "1e+21" without a point. std::to_string also drops the leading zero that to_chars
    // puts in short exponents.
    std::string sign = n - 1 < 0 ? "-" : "+";
    std::string exp = "e" + sign + std::to_string(std::abs(n - 1));
    if (k == 1) return digits + exp;
    return digits.substr(0, 1) + "." + digits.substr(1) + exp;
}

// Replaces a list of one item by that item, at each level: [["a"]] becomes "a", and {"price":
// [{"amount": 5}]} becomes {"price": {"amount": 5}}, so that "row.price.amount" can be looked up
// without an index. Empty lists and lists of several items stay lists.
Json flatten(const Json& value) {
    if (value.is_array()) {
        if (value.size() == 1) return flatten(value[0]);
        Json out = Json::array();
        for (const auto& item : value) out.push_back(flatten(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : value.items()) out[k] = flatten(v);
        return out;
    }
    return value;
}


std::string seenText(const std::optional<std::string>& seen) {
    if (!seen) return "nothing";
    // A text of exactly 80 UTF-16 units is shown whole; from 81 on, the first 80 are followed by
    // an ellipsis inside the quotes.
    if (utf16Length(*seen) > 80) return inQuotes(utf16Cut(*seen, 80) + "…");
    return inQuotes(*seen);
}

// Worded to follow "needed" in the message of failedCondition. `wanted` plays a part in just the
// last three kinds.
std::string expectation(ConditionKind kind, const std::string& wanted) {
    switch (kind) {
        case ConditionKind::present: return "to be there";
        case ConditionKind::absent: return "not to be there";
        case ConditionKind::truthy: return "to be on";
        case ConditionKind::falsy: return "to be off";
        case ConditionKind::matches: return "to match " + inQuotes(wanted);
        case ConditionKind::notMatches: return "not to match " + inQuotes(wanted);
        case ConditionKind::contains: return "to contain " + inQuotes(wanted);
    }
    return "to be there";
}

// Patterns come from recordings and run against page text: a pattern that cannot be
// compiled, or runs past its time limit, finds nothing.
bool patternFinds(const std::string& pattern, const std::string& text) {
    // Letter case is ignored, as it is for the contains condition, and the search succeeds on a
    // match anywhere in the text.
    auto regex = Regex::compile(pattern, RegexFlags{.ignoreCase = true}, kOutsidePatternLimits);
    return regex && regex->test(text);
}

// With nothing seen, absent, falsy and notMatches hold and the others fail. Because patternFinds
// gives false for a pattern that cannot run, matches then fails while notMatches holds.
bool conditionHolds(ConditionKind kind, const std::optional<std::string>& seen, const std::string& wanted) {
    switch (kind) {
        case ConditionKind::present: return seen.has_value();
        case ConditionKind::absent: return !seen;
        case ConditionKind::truthy: return seen && !offWords().test(*seen);
        case ConditionKind::falsy: return !seen || offWords().test(*seen);
        case ConditionKind::matches: return seen && patternFinds(wanted, *seen);
        case ConditionKind::notMatches: return !seen || !patternFinds(wanted, *seen);
        case ConditionKind::contains:
            // An empty wanted text must be ruled out, since find would locate it at position 0 of
            // whatever was seen. Both sides are lowered first, so letter case does not count.
            return seen && !wanted.empty() &&
                   lowerUnicode(*seen).find(lowerUnicode(wanted)) != std::string::npos;
    }
    return false;
}

// The condition's value with each placeholder shown as its bare name.
std::string bareNames(std::string_view text) {
    // Group 1 takes part in each match of this pattern, so it has a value to dereference. "{{
    // row.price }} EUR" becomes "row.price EUR".
    return placeholderPattern().replace(text, [](const RegexMatch& m) { return *m.groups[1]; });
}

}  // namespace

std::optional<Json> detail::_lookup(const Json& values, std::string_view name) {
    // Walks one dotted part at a time. With {"items": [{"name": "a"}, {"name": "b"}]},
    // "items.1.name" gives "b", "items.length" gives 2 and "items.2" gives none. A JSON null that
    // is found is returned as a value, which is different from none.
    const Json* current = &values;
    Json length;  // holds a list's length once a part asks for it
    for (const auto& part : split(name, '.')) {
        if (current->is_object()) {
            auto it = current->find(part);
            if (it == current->end()) return std::nullopt;
            current = &*it;
        } else if (current->is_array()) {
            if (part == "length") {
                // The length is not stored in the list's JSON, so it needs a home that outlives
                // this turn of the loop; `current` then points at the local. The return at the end
                // copies the value before that local goes away.
                length = static_cast<std::int64_t>(current->size());
                current = &length;
                continue;
            }
            auto index = indexOf(part);
            if (!index || *index >= current->size()) return std::nullopt;
            current = &(*current)[static_cast<std::size_t>(*index)];
        } else {
            // A text, number, flag or null has nothing inside it, so a further part after it finds
            // nothing.
            return std::nullopt;
        }
    }
    return *current;
}

// Follows JavaScript's conversion to text, so nested lists run together: [1, null, ["a", "b"]]
// gives "1,,a,b". Null alone is "null" but leaves an empty place inside a list.
std::string detail::_jsString(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return jsNumberText(value.get<double>());
        case Json::value_t::array: {
            std::string out;
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                if (!item.is_null()) out += detail::_jsString(item);
            }
            return out;
        }
        case Json::value_t::object: return "[object Object]";
        case Json::value_t::binary:
        case Json::value_t::discarded: return "";
    }
    return "";
}

std::string fill(std::string_view text, const Json& values) {
    return placeholderPattern().replace(text, [&values](const RegexMatch& m) {
        // A value that is found but null is filled in as "null"; just a name that cannot be looked
        // up keeps its braces. failedCondition has to deal with both cases.
        auto value = detail::_lookup(values, *m.groups[1]);
        return value ? detail::_jsString(*value) : m.text();  // unknown: stays exactly as written
    });
}

std::vector<std::string> missingNames(std::string_view text, const Json& values) {
    std::vector<std::string> names;
    // Names come in the order of the text, and one used twice is reported twice. Looking up with
    // the same function as fill means that an empty result here leaves no placeholder unfilled
    // there.
    for (const auto& m : placeholderPattern().searchAll(text))
        if (!detail::_lookup(values, *m.groups[1])) names.push_back(*m.groups[1]);
    return names;
}

std::optional<std::string> failedCondition(const std::optional<std::vector<Condition>>& conditions,
                                           const Json& values, const std::optional<Json>& row) {
    // None as the result means that the conditions hold, which includes having none to test.
    if (!conditions || conditions->empty()) return std::nullopt;
    // Works on a copy, because "row" is added to it and the caller's values must stay as they are.
    // Values that are not an object are replaced by an empty one, which can take the new key.
    Json test = values.is_object() ? values : Json::object();
    // This replaces a value already called "row". Without a current row the name stands for an
    // empty object, so "row.price" counts as missing.
    test["row"] = row ? flatten(*row) : Json::object();
    for (const auto& c : *conditions) {
        std::optional<std::string> seen;
        // A value with a missing name counts as nothing seen. Without this test fill would leave
        // the braces in place, and the text "{{row.price}}" itself would satisfy present and
        // truthy.
        if (missingNames(c.value, test).empty()) {
            std::string text = trimJs(fill(c.value, test));
            // Blank text, and the words that null or undefined turn into, count as nothing seen as
            // well, so present fails for them and absent holds.
            if (!text.empty() && text != "null" && text != "undefined") seen = std::move(text);
        }
        const std::string wanted = c.to ? fill(*c.to, test) : "";
        if (conditionHolds(c.is, seen, wanted)) continue;
        // The first failing condition ends the search. For the value "{{row.stock}}" that should
        // be truthy and a row {"stock": ["0"]}, flatten gives "0", offWords matches it, and the
        // message reads: row.stock needed to be on — it was, followed by the quoted 0.
        return bareNames(c.value) + " needed " + expectation(c.is, wanted) + " — it was " + seenText(seen);
    }
    return std::nullopt;
}

std::vector<Step> liveSteps(const std::vector<Step>& steps) {
    std::vector<Step> out;
    for (const auto& step : steps) {
        // A step that is off is left out together with all it contains, since its nested list is
        // not visited.
        if (step.isOff()) continue;
        // The nested list is filtered first and then put into a copy of the step, so the input
        // stays as it was. A repeat whose nested steps are all off is kept with an empty list.
        if (step.steps) out.push_back(step.copyWith({.steps = liveSteps(*step.steps)}));
        else out.push_back(step);
    }
    return out;
}

namespace {

// Visits a step before its nested steps, in list order. The visitor receives references into the
// given list, so their addresses can be kept while that list is unchanged, as checkHandoff does.
// Steps that are off are visited too; a visitor that does not want them tests isOff itself.
template <typename Visit>
void visitSteps(const std::vector<Step>& steps, const Visit& visit) {
    for (const auto& step : steps) {
        visit(step);
        if (step.steps) visitSteps(*step.steps, visit);
    }
}

}  // namespace

// Gives independent copies in visiting order. Each copy still holds its own nested steps, so a
// nested step appears both inside its parent and as an entry of its own.
std::vector<Step> walkSteps(const std::vector<Step>& steps) {
    std::vector<Step> out;
    visitSteps(steps, [&out](const Step& s) { out.push_back(s); });
    return out;
}

// ---------------------------------------------------------------------------------------
// Inputs and hand-offs

namespace {

// List name to the field names of its rows, in order of first writing.
using Writes = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A second write under the same name replaces the fields but keeps the list's first position, so
// the order in messages follows first writing while the last writer decides the fields.
void setList(Writes& writes, const std::string& name, std::vector<std::string> fields) {
    for (auto& [k, v] : writes)
        if (k == name) {
            v = std::move(fields);
            return;
        }
    writes.emplace_back(name, std::move(fields));
}

// Works out what a run of these steps leaves behind, without running them. An extract step into
// "items" with the fields name and price gives items: name, price. Steps that are off add nothing,
// and neither does what they contain.
Writes writesOf(const std::optional<std::vector<Step>>& steps) {
    Writes writes;
    if (!steps) return writes;
    for (const auto& step : *steps) {
        if (step.isOff()) continue;
        const std::string into = step.into.value_or("");
        if (step.action == ActionKind::repeat) {
            Writes nested = writesOf(step.steps);
            // With its own list, a repeat produces rows in which each nested list is one field, so
            // the nested names become the fields: a repeat into "pages" around "items" gives
            // pages: items. Without one, the nested lists pass through under their own names.
            if (!into.empty()) {
                std::vector<std::string> names;
                for (const auto& [k, v] : nested) names.push_back(k);
                setList(writes, into, std::move(names));
            } else {
                for (auto& [k, v] : nested) setList(writes, k, std::move(v));
            }
            continue;
        }
        // A load step fills its list from a file, so the list is input and not something this
        // recording writes.
        if (into.empty() || step.action == ActionKind::load) continue;
        std::vector<std::string> names;
        // Actions other than extract have no field names to offer. Their list is entered with no
        // fields, which checkHandoff takes as "unknown" and does not check.
        if (step.action == ActionKind::extract && step.fields)
            for (const auto& f : *step.fields) names.push_back(f.name);
        setList(writes, into, std::move(names));
    }
    return writes;
}

// The name inside one loose placeholder: the text between the braces without the white
// space around it; text of white space only gives its last character.
std::string looseName(std::string_view inside) {
    std::string name = trimJs(inside);
    if (!name.empty()) return name;
    // `inside` must not be empty, or this subtraction would wrap; looseNames guarantees at least
    // one character. The loop below steps back over UTF-8 continuation bytes (10xxxxxx), so a last
    // character made of the bytes C2 A0 is returned whole and not as a lone A0.
    std::size_t last = inside.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(inside[last]) & 0xC0) == 0x80) --last;
    return std::string(inside.substr(last));
}

// The names of the loose placeholders in a text, left to right: two opening braces, any
// text without a closing brace (at least one character), two closing braces. Scanned once by
// hand: as a pattern with a lazy name between optional white space, "{{" followed by a long
// run of blanks and no closing braces took time growing with the cube of its length.
std::vector<std::string> looseNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t open = text.find("{{");
    while (open != std::string_view::npos) {
        const std::size_t close = text.find('}', open + 2);
        // With no closing brace left, no later opening can match either, so the scan stops here
        // instead of trying each one.
        if (close == std::string_view::npos) break;
        // Every "{{" before `close` meets the same first closing brace, so they all match
        // or fail together with this one.
        if (close > open + 2 && close + 1 < text.size() && text[close + 1] == '}') {
            // The name runs from after the opening braces up to `close`. In "{{a}b}} {{c}}" the
            // first closing brace, at 3, is followed by "b", so nothing is taken and the search
            // resumes at 4. It finds the opening at 8 and yields "c".
            names.push_back(looseName(text.substr(open + 2, close - open - 2)));
            open = text.find("{{", close + 2);
        } else {
            open = text.find("{{", close + 1);
        }
    }
    return names;
}

// Goes through lists and objects down to the texts. Keys are not searched, just values, and the
// "steps" key is passed over so that names in nested steps are not credited to the parent.
void collectReferences(const Json& value, std::vector<std::string>& names) {
    if (value.is_string()) {
        for (auto& name : looseNames(value.get_ref<const std::string&>())) names.push_back(std::move(name));
    } else if (value.is_array()) {
        for (const auto& item : value) collectReferences(item, names);
    } else if (value.is_object()) {
        for (const auto& [k, v] : value.items())
            if (k != "steps") collectReferences(v, names);
    }
}

// The names of the loose placeholders in a step, not looking into its nested steps.
std::vector<std::string> referencesIn(const Step& step) {
    std::vector<std::string> names;
    // Nested steps are cleared before writing, which avoids turning a whole subtree into JSON for
    // its parent; visitSteps brings those steps here one by one. Searching the written form covers
    // each text in the step, the label included.
    collectReferences(step.copyWith({.steps = none}).toJson(), names);
    return names;
}

std::string listNames(const Writes& writes) {
    std::vector<std::string> names;
    for (const auto& [k, v] : writes) names.push_back(k);
    return joinText(names);
}

// Returns a pointer into `all`, valid while that list is unchanged, or null when no recording has
// the id. With duplicate ids the first one counts.
const Recording* recordingById(const std::vector<Recording>& all, const std::string& id) {
    for (const auto& r : all)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

Json HandoffProblem::toJson() const {
    Json out = Json::object();
    out["where"] = where;
    out["fatal"] = fatal;
    out["message"] = message;
    return out;
}

std::vector<Step> loadSteps(const Recording& recording) {
    std::vector<Step> out;
    visitSteps(recording.steps, [&out](const Step& s) {
        // The test for a non-empty list name is a promise to the callers: inputSchema and
        // checkHandoff dereference `into` without asking again.
        if (s.action == ActionKind::load && !s.isOff() && s.into && !s.into->empty()) out.push_back(s);
    });
    return out;
}

Json schemaFor(const RecordingParam& param) {
    const std::string description = param.description.empty() ? param.name : param.description;
    Json out = Json::object();
    switch (param.type) {
        case RecordingParamType::stringList:
            // JSON Schema has no "string[]" type, so the list is described as an array with its
            // item type.
            out["type"] = "array";
            out["items"] = Json{{"type", "string"}};
            out["description"] = description;
            return out;
        case RecordingParamType::objectList: {
            Json properties = Json::object();
            // Fields that are none behave like an empty list: the rows are then described as
            // objects with no named properties.
            for (const auto& f : param.fields.value_or(std::vector<RecordingParamField>{})) {
                Json p = Json::object();
                p["type"] = jsonText(f.type);
                p["description"] = f.description.empty() ? f.name : f.description;
                properties[f.name] = std::move(p);
            }
            Json required = Json::array();
            // Taken from the finished properties and not from the fields, so a name given twice is
            // required once. This has to come before `properties` is moved into `items` below.
            for (const auto& [k, v] : properties.items()) required.push_back(k);
            Json items = Json::object();
            items["type"] = "object";
            items["properties"] = std::move(properties);
            items["required"] = std::move(required);
            out["type"] = "array";
            out["description"] = description;
            out["items"] = std::move(items);
            return out;
        }
        case RecordingParamType::string:
        case RecordingParamType::number:
        case RecordingParamType::boolean:
            // Works because the JSON words of these three types are JSON Schema type names as
            // well. Renaming one in jsonText would change the schema too.
            out["type"] = jsonText(param.type);
            out["description"] = description;
            return out;
    }
    return out;
}

Json inputSchema(const Recording& recording, const std::vector<Recording>& all) {
    Json properties = Json::object();
    for (const auto& p : recording.params) properties[p.name] = schemaFor(p);
    for (const auto& load : loadSteps(recording)) {
        const std::string& into = *load.into;
        // Parameters are entered first, so a declared parameter keeps its own description when a
        // load step uses the same name. Of several loads into one list, the first supplies the
        // text.
        if (properties.contains(into)) continue;
        std::string source;
        // A named recording takes precedence over a file. When the id is not found in `all`, the
        // id itself is shown in place of the name, and with neither source the sentence simply has
        // no origin in it.
        if (load.fromRecording && !load.fromRecording->empty()) {
            const Recording* from = recordingById(all, *load.fromRecording);
            source = " from the newest file the " + inQuotes(from ? from->name : *load.fromRecording) +
                     " recording wrote";
        } else if (load.file) {
            source = " from " + load.file->value;
        }
        Json rows = Json::object();
        rows["type"] = "array";
        rows["items"] = Json{{"type", "object"}};
        rows["description"] =
            "The rows this run would otherwise read for itself" + source +
            ". Pass them only when the file is not what the run expects — a different format, a different "
            "shape, fields under other names — having read it yourself. Leave it out and the run reads the file.";
        properties[into] = std::move(rows);
    }
    // Just parameters can be required. The rows of load steps are left out of this list because
    // the run reads them itself when they are not passed.
    Json required = Json::array();
    for (const auto& p : recording.params)
        if (p.required) required.push_back(p.name);
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(required);
    return out;
}

std::vector<HandoffProblem> checkHandoff(const Recording& recording, const std::vector<Recording>& all) {
    // Holds pointers into recording.steps, which is not changed while they are in use.
    std::vector<const Step*> live;
    visitSteps(recording.steps, [&live](const Step& s) {
        if (!s.isOff()) live.push_back(&s);
    });

    std::vector<HandoffProblem> problems;
    auto fatal = [&problems](const std::string& where, std::string message) {
        problems.push_back({where, true, std::move(message)});
    };

    for (const auto& load : loadSteps(recording)) {
        if (!load.fromRecording || load.fromRecording->empty()) continue;
        const std::string& fromId = *load.fromRecording;
        // For a recording that reads from itself, the one passed in is used and not an entry of
        // the same id in `all`, which may be absent or differ from it.
        const Recording* source = fromId == recording.id ? &recording : recordingById(all, fromId);
        if (!source) {
            fatal(load.id, "This reads from a recording called " + inQuotes(fromId) +
                               ", and there is no recording by that name. Open the steps and point it at one "
                               "that exists.");
            continue;
        }
        const std::string q = inQuotes(source->name);
        // From here on the checks build on each other: the source must exist, save to a file, and
        // write an identifiable list before its fields can be compared. Each failure reports once
        // and moves to the next load step, so no follow-on messages appear.
        if (!source->saveTo || source->saveTo->empty()) {
            fatal(load.id, q + " does not write its data to a file, so there is nothing here to read. Open it, "
                               "fill in where it saves to, and run it once.");
            continue;
        }
        const Writes writes = writesOf(source->steps);
        std::optional<std::vector<std::string>> fieldsRead;
        const std::string pick = load.pick.value_or("");
        if (!pick.empty()) {
            // The pick may be written with or without the leading "data.": both "data.items" and
            // "items" look for the list "items".
            const std::string list = startsWith(pick, "data.") ? pick.substr(5) : pick;
            for (const auto& [k, v] : writes)
                if (k == list) fieldsRead = v;
            if (!fieldsRead) {
                fatal(load.id, "This reads " + inQuotes(pick) + " out of " + q +
                                   ", which writes nothing by that name. It writes: " +
                                   (writes.empty() ? std::string("nothing") : listNames(writes)) + ".");
                continue;
            }
        } else if (writes.size() >= 2) {
            fatal(load.id, q + " writes more than one list (" + listNames(writes) +
                               "), so a run cannot tell which of them to work through. Say which one.");
            continue;
        } else if (writes.size() == 1) {
            fieldsRead = writes.front().second;
        }
        // Having no field names means that the source's rows cannot be predicted, so there is
        // nothing to compare against and no problem is reported.
        if (!fieldsRead || fieldsRead->empty()) continue;

        for (const Step* repeat : live) {
            if (repeat->action != ActionKind::repeat || !repeat->over) continue;
            const auto* input = repeat->over->input();
            // Links the load to its use: the repeat has to work through the same list that the
            // load step fills.
            if (!input || input->param != *load.into) continue;
            // The name of the current row defaults to "item". The dot is part of the prefix so
            // that "items.price" is not taken for a field of "item".
            const std::string prefix = (repeat->as && !repeat->as->empty() ? *repeat->as : "item") + ".";
            if (!repeat->steps) continue;
            visitSteps(*repeat->steps, [&](const Step& nested) {
                if (nested.isOff()) return;
                for (const auto& name : referencesIn(nested)) {
                    if (!startsWith(name, prefix)) continue;
                    // If the rows carry name and price, "{{item.cost}}" in a nested step leaves
                    // "cost", which is not among them, and that step's id is reported.
                    const std::string wanted = name.substr(prefix.size());
                    if (std::find(fieldsRead->begin(), fieldsRead->end(), wanted) != fieldsRead->end()) continue;
                    fatal(nested.id, "This asks each row for " + inQuotes(wanted) + ", and the rows from " + q +
                                         " do not carry it. They carry: " + joinText(*fieldsRead) + ".");
                }
            });
        }
    }

    std::set<std::string> used;
    for (const Step* step : live) {
        // An argument counts as used through its first part: "customer.email" adds "customer".
        // Without a dot, find gives npos and substr keeps the whole name.
        for (const auto& name : referencesIn(*step)) used.insert(name.substr(0, name.find('.')));
        // A source can also name its argument in `param`, as a plain name without braces, which
        // the placeholder search does not pick up. Repeats below do the same with their input and
        // limit parameters.
        for (const auto* source : {&step->text, &step->urlTo, &step->choice, &step->files, &step->urls})
            if (*source && (*source)->param && !(*source)->param->empty()) used.insert(*(*source)->param);
        if (step->over) {
            if (const auto* input = step->over->input()) used.insert(input->param);
            if (auto limitParam = step->over->limitParam(); limitParam && !limitParam->empty())
                used.insert(*limitParam);
        }
    }
    for (const auto& p : recording.params) {
        if (used.contains(p.name)) continue;
        // Not fatal, and `where` is empty because the problem belongs to no step.
        problems.push_back({"", false,
                            "Nothing uses the " + inQuotes(p.name) + " argument" +
                                (p.required ? ", and every caller has to supply it" : "") +
                                ". Take it off the Inputs tab, or wire it to the step that should be using it."});
    }
    return problems;
}

}  // namespace velka

// Kind and attribute both enter the hash, and an attribute that is none gets a fixed value of its
// own in place of a string hash. Reads that compare equal must hash equal, so nothing may be mixed
// in here that the comparison ignores. The shifts make the result depend on which part is which.
std::size_t std::hash<velka::ExtractRead>::operator()(const velka::ExtractRead& read) const noexcept {
    std::size_t h = std::hash<int>()(static_cast<int>(read.kind));
    std::size_t a = read.attribute ? std::hash<std::string>()(*read.attribute) : 0x9e3779b97f4a7c15ull;
    return h ^ (a + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}
