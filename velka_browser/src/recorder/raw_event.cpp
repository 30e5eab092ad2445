/*
 * Turns the JSON reported by the recorder page script into `RawEvent`, `RawElement` and
 * `RawRegion` values, and those values back into JSON. A report enters through `readRawEvent`,
 * which parses the text and hands the object to `RawEvent::fromJson`, which in turn reads the
 * region and the element. Keys are read in two ways: the strict readers throw TypeError on a wrong
 * type, while the lenient ones fall back to none or 0. On the way out an unset optional leaves its
 * key out, so "not said" stays distinct from false or an empty text.
 */
#include "recorder/raw_event.hpp"

#include "recorder/recorder_text.hpp"

#include "base/text.hpp"

#include <cmath>
#include <limits>

namespace velka::browser {

namespace {

// A whole number from an integer or a finite real (rounded); anything else is 0.
std::int64_t wholeOrZero(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
    // JSON integers above 9223372036854775807 are held as unsigned and would turn negative when
    // read as signed, so they become 0.
    if (value.is_number_integer()) return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                              ? 0
                                              : value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // Beyond the range of a whole number there is nothing sensible to round to.
        if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return 0;
        // Halves round away from zero: 1699.5 gives 1700 and -2.5 gives -3. The limit above lies
        // just under 2^63 (about 9.223e18), so the result fits.
        return static_cast<std::int64_t>(std::llround(real));
    }
    return 0;
}

// Null reads as none and false stays a set value, so callers can tell "no" from "not said". Any
// other type throws, even 1 or "true".
std::optional<bool> strictOptBool(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) throwWrongType(key, "a boolean", value);
    return value.get<bool>();
}

// The lenient counterpart of `strictOptBool`: a value of the wrong type reads as none and the
// event survives.
std::optional<double> numberOrNone(const Json& object, std::string_view key) {
    const Json& value = valueAt(object, key);
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

double numberOrZero(const Json& object, std::string_view key) { return numberOrNone(object, key).value_or(0); }

// An unset value writes no key at all, not a null; a set but empty text is still written.
void putText(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}
void putBool(Json& out, const char* key, const std::optional<bool>& value) {
    if (value) out[key] = *value;
}
void putList(Json& out, const char* key, const std::optional<std::vector<std::string>>& value) {
    if (value) out[key] = toJsonList(*value);
}

}  // namespace

RawElement RawElement::fromJson(const Json& json) {
    RawElement out;
    out.tag = lowerUnicode(strictText(json, "tag", "div"));
    out.type = nonEmptyText(json, "type");
    out.role = nonEmptyText(json, "role");
    out.ariaLabel = nonEmptyText(json, "ariaLabel");
    out.text = nonEmptyText(json, "text");
    out.alt = nonEmptyText(json, "alt");
    out.title = nonEmptyText(json, "title");
    out.testid = nonEmptyText(json, "testid");
    out.id = nonEmptyText(json, "id");
    out.name = nonEmptyText(json, "name");
    out.placeholder = nonEmptyText(json, "placeholder");
    out.href = nonEmptyText(json, "href");
    out.cssPath = nonEmptyText(json, "cssPath");
    out.xpath = strictText(json, "xpath");
    return out;
}

// An element without a tag is written as "div" and reads back with that tag set, so it does not
// compare equal to the one it came from.
Json RawElement::toJson() const {
    Json out = Json::object();
    out["tag"] = tag.value_or("div");
    putText(out, "type", type);
    putText(out, "role", role);
    putText(out, "ariaLabel", ariaLabel);
    putText(out, "text", text);
    putText(out, "alt", alt);
    putText(out, "title", title);
    putText(out, "testid", testid);
    putText(out, "id", id);
    putText(out, "name", name);
    putText(out, "placeholder", placeholder);
    putText(out, "href", href);
    putText(out, "cssPath", cssPath);
    out["xpath"] = xpath;
    return out;
}

// A side that is no number becomes 0; a bad region never rejects the event.
RawRegion RawRegion::fromJson(const Json& json) {
    return RawRegion{numberOrZero(json, "x"), numberOrZero(json, "y"), numberOrZero(json, "width"), numberOrZero(json, "height")};
}

Json RawRegion::toJson() const { return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

RawEvent RawEvent::fromJson(const Json& json) {
    if (!json.is_object()) throwWrongType("event", "an object", json);
    RawEvent out;
    out.kind = strictText(json, "kind");
    out.at = wholeOrZero(json, "at");
    out.frameUrl = strictText(json, "frameUrl");
    out.key = strictOptText(json, "key");
    out.value = strictOptText(json, "value");
    out.secret = strictOptBool(json, "secret");
    out.oneTimeCode = strictOptBool(json, "oneTimeCode");
    out.checked = strictOptBool(json, "checked");
    out.scrollBy = numberOrNone(json, "scrollBy");
    out.atEnd = strictOptBool(json, "atEnd");
    out.pageScroll = strictOptBool(json, "pageScroll");
    if (const Json* names = strictList(json, "fileNames")) {
        std::vector<std::string> texts;
        // Items that are not strings are kept as their compact JSON, so 7 becomes "7" and the list
        // keeps its length and order.
        for (const auto& item : *names) texts.push_back(item.is_string() ? item.get<std::string>() : dumpCompact(item));
        out.fileNames = std::move(texts);
    }
    out.sample = strictOptText(json, "sample");
    out.shape = strictOptText(json, "shape");
    out.handles = textListOrNone(json, "handles");
    out.wide = textListOrNone(json, "wide");
    out.paths = textListOrNone(json, "paths");
    // Anything but an object leaves the region unset, whereas a wrong type for "element" below
    // throws.
    if (const Json& region = valueAt(json, "region"); region.is_object()) out.region = RawRegion::fromJson(region);
    out.fits = strictOptBool(json, "fits");
    const Json& element = valueAt(json, "element");
    if (!element.is_null() && !element.is_object()) throwWrongType("element", "an object", element);
    // A null element is read as an empty object. The conditional yields a temporary, which the
    // reference keeps alive until the function returns.
    const Json& described = element.is_object() ? element : Json::object();
    out.element = RawElement::fromJson(described);
    // The label, stamp and classes sit inside "element" in the JSON but are fields of the event
    // here; `toJson` puts them back in the same place.
    out.label = strictText(described, "label");
    out.stamp = wholeOrZero(described, "stamp");
    out.classes = textListOrNone(described, "classes").value_or(std::vector<std::string>{});
    return out;
}

Json RawEvent::toJson() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["at"] = at;
    out["frameUrl"] = frameUrl;
    putText(out, "key", key);
    putText(out, "value", value);
    putBool(out, "secret", secret);
    putBool(out, "oneTimeCode", oneTimeCode);
    putBool(out, "checked", checked);
    if (scrollBy) out["scrollBy"] = *scrollBy;
    putBool(out, "atEnd", atEnd);
    putBool(out, "pageScroll", pageScroll);
    putList(out, "fileNames", fileNames);
    putText(out, "sample", sample);
    putText(out, "shape", shape);
    putList(out, "handles", handles);
    putList(out, "wide", wide);
    putList(out, "paths", paths);
    if (region) out["region"] = region->toJson();
    putBool(out, "fits", fits);
    Json described = element.toJson();
    described["classes"] = toJsonList(classes);
    described["label"] = label;
    described["stamp"] = stamp;
    out["element"] = std::move(described);
    return out;
}

std::optional<RawEvent> readRawEvent(std::string_view text) {
    const auto json = tryParseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    // Only TypeError counts as an event that does not read; other exceptions pass on to the
    // caller.
    try {
        return RawEvent::fromJson(*json);
    } catch (const TypeError&) {
        return std::nullopt;
    }
}

}  // namespace velka::browser
