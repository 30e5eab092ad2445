/*
 * Turns raw events into steps without touching the page or the session. `stepOf` builds a step
 * from an event, its delay and the targets found for it; `delaySince` supplies the delay and moves
 * the caller's time mark. For a reading, the caller first asks `sameThingClicked` whether the last
 * click was part of the highlight, then `mergedIntoLast` whether the reading joins the step before
 * it. Both compare elements through `_targetsKey`, so they depend on targets being listed in the
 * same order. The changed step is handed back, and storing it is up to the caller.
 */
#include "recorder/step_making.hpp"

#include "base/text.hpp"
#include "recorder/page_seen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velka::browser {

namespace {

// Shorter than the usual 32, because two samples may share one label.
constexpr std::size_t kMergedSampleLength = 22;

// A page number as the format keeps it: whole when it is one, else as it came.
Number pageNumber(double value) {
    // The finite test comes first because converting NaN or infinity to an integer is undefined.
    // Below 9.0e15 a double still holds whole numbers exactly. So 12.0 becomes 12, while 12.5
    // stays a double.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) return static_cast<std::int64_t>(value);
    return value;
}

std::optional<std::vector<std::string>> firstOrNone(const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty()) return std::nullopt;
    return firstSketchEntries(*list);
}

// The targets sit on the field, not on the step, so that one step can read several elements. The
// name holds for a first field; `mergedIntoLast` renumbers it when the reading joins others. An
// image is read by its `src`, having no text of its own.
ExtractField readingField(const RawEvent& event, const std::vector<Target>& targets) {
    ExtractField field;
    field.name = "field_1";
    if (event.element.tag == "img") field.read = ExtractRead{.kind = ExtractReadKind::attr, .attribute = "src"};
    if (!targets.empty()) field.targets = targets;
    if (event.shape && !event.shape->empty()) field.shape = utf16Cut(*event.shape, kLongestShape);
    field.handles = firstOrNone(event.handles);
    field.wide = firstOrNone(event.wide);
    field.paths = firstOrNone(event.paths);
    if (event.sample && !event.sample->empty()) field.sample = event.sample;
    return field;
}

// What a scroll moved: the page, the element's ARIA name or test id, or "the list".
std::string scrolledThing(const RawEvent& event) {
    if (event.pageScroll == true) return "the page";
    if (event.element.ariaLabel) return "the " + *event.element.ariaLabel;
    if (event.element.testid) return "the " + *event.element.testid;
    return "the list";
}

// Reaching the end wins over the direction. Otherwise -300 reads as "up", and a missing distance
// counts as 0 and reads as "down".
std::string scrollLabel(const RawEvent& event) {
    if (event.atEnd == true) return "Scrolled to the bottom of " + scrolledThing(event);
    return std::string("Scrolled ") + (event.scrollBy.value_or(0) < 0 ? "up" : "down") + " " + scrolledThing(event);
}

ValueSource valueOf(std::string value) { return ValueSource{.value = std::move(value)}; }

// One or two fields are quoted by their samples, as in: Read "Anna", "42". From the third on the
// label gives the count, "Read 3 things". A field without a sample shows its name.
std::string readLabel(const std::vector<ExtractField>& fields) {
    if (fields.size() >= 3) return "Read " + std::to_string(fields.size()) + " things";
    std::vector<std::string> parts;
    for (const auto& field : fields)
        parts.push_back(dumpCompact(Json(_shorten(field.sample.value_or(field.name), kMergedSampleLength))));
    return "Read " + joinText(parts, ", ");
}

}  // namespace

// White space is judged per code point by JavaScript's rules, so a no-break space collapses too.
// Length is counted in UTF-16 units: with `most` at 22, a text of 30 keeps 21 and gets the
// ellipsis as its 22nd. `most` must be at least 1, since `most - 1` is unsigned.
std::string _shorten(std::string_view text, std::size_t most) {
    std::string out;
    std::size_t at = 0;
    bool space = false;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t c = nextCodePoint(text, at);
        if (isJsWhiteSpace(c) || isLineTerminator(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        // The character's bytes are copied as they came, so one of several bytes stays whole.
        out.append(text.substr(start, at - start));
    }
    if (utf16Length(out) <= most) return out;
    return utf16Cut(out, most - 1) + "…";
}

// The match counts and the order are part of the key, so the same selectors found a different
// number of times give a different key. No list and an empty list both give "[]".
std::string _targetsKey(const std::optional<std::vector<Target>>& targets) {
    Json list = Json::array();
    if (targets) {
        for (const auto& target : *targets)
            list.push_back(Json{{"kind", jsonText(target.kind)}, {"value", target.value}, {"matched", target.matched}});
    }
    return dumpCompact(list);
}

// The label counts as a choice when a target's selector contains it: "Blue" with the target
// text="Blue" is one. A label that merely repeats the tag name says nothing about what was chosen.
std::optional<ValueSource> _chose(const RawEvent& event, const std::vector<Target>& targets) {
    const std::string label = trimJs(event.label);
    if (label.empty() || label == event.element.tag.value_or("")) return std::nullopt;
    const bool named = std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.value.find(label) != std::string::npos; });
    if (!named) return std::nullopt;
    return valueOf(label);
}

bool wantsTargets(const RawEvent& event) {
    if (event.kind == "scroll" && event.pageScroll == true) return false;
    if (event.kind == "shot" && event.fits != true) return false;
    return true;
}

std::optional<Step> stepOf(const RawEvent& event, std::string id, std::int64_t delayMs, const std::vector<Target>& targets) {
    Step step;
    step.id = std::move(id);
    step.url = event.frameUrl;
    step.label = event.label;
    step.delayMs = delayMs;
    // Left unset for an event that is not looked up, whereas a lookup that found nothing leaves an
    // empty list.
    if (wantsTargets(event)) step.targets = targets;
    const std::string& kind = event.kind;
    if (kind == "click") {
        step.action = ActionKind::click;
        step.choice = _chose(event, targets);
    } else if (kind == "type" && event.oneTimeCode == true) {
        step.action = ActionKind::waitForHuman;
        step.label = "Waiting for you: " + event.label;
        step.prompt = "This site asked for a code sent to you (" + event.label + "). Type it in the browser window, then carry on.";
        step.targets.reset();
    } else if (kind == "type" && event.secret == true) {
        step.action = ActionKind::type;
        step.text = ValueSource{.value = "", .secret = ""};
    } else if (kind == "type" || kind == "select") {
        step.action = kind == "type" ? ActionKind::type : ActionKind::select;
        step.text = valueOf(event.value.value_or(""));
    } else if (kind == "check") {
        step.action = ActionKind::check;
        step.checked = event.checked == true;
    } else if (kind == "press") {
        step.action = ActionKind::press;
        step.key = event.key.value_or("Enter");
        step.label = *step.key;
    } else if (kind == "scroll") {
        step.action = ActionKind::scroll;
        step.label = scrollLabel(event);
        step.scroll = event.atEnd == true ? ScrollKind::bottom : ScrollKind::by;
        if (event.scrollBy) step.scrollBy = pageNumber(*event.scrollBy);
    } else if (kind == "read") {
        step.action = ActionKind::extract;
        step.label = "Read " + dumpCompact(Json(_shorten(event.sample.value_or(""))));
        step.into = "reading";
        step.from = ExtractSource{.source = DomSource{}};
        step.fields = std::vector<ExtractField>{readingField(event, targets)};
        // The field already carries the targets, and a reading waits for nothing.
        step.targets.reset();
        step.delayMs = 0;
    } else if (kind == "shot") {
        step.action = ActionKind::shot;
        step.label = event.fits == true ? "Picture of " + event.label : "Picture of part of the page";
        step.into = "pictures";
        if (event.region) {
            step.region = Region{.x = pageNumber(event.region->x), .y = pageNumber(event.region->y),
                                 .width = pageNumber(event.region->width), .height = pageNumber(event.region->height)};
        }
        step.saveTo = valueOf(kPictureFile);
        step.delayMs = 0;
    } else if (kind == "upload") {
        step.action = ActionKind::upload;
        if (event.fileNames && !event.fileNames->empty()) step.label = joinText(*event.fileNames, ", ");
        step.files = valueOf("");
    } else {
        // The caller has already spent an id and moved its time mark by now; neither is taken
        // back.
        return std::nullopt;
    }
    return step;
}

// Unlike `stepOf`, this has no earlier step to measure from, so the delay is fixed, and a key
// press keeps the event's own label.
Step oneStepOf(const RawEvent& event, std::string id, const std::vector<Target>& targets) {
    Step step;
    step.id = std::move(id);
    step.delayMs = 500;
    step.url = event.frameUrl;
    step.label = event.label;
    step.targets = targets;
    if (event.kind == "type" || event.kind == "select") {
        step.action = event.kind == "type" ? ActionKind::type : ActionKind::select;
        step.text = valueOf(event.value.value_or(""));
    } else if (event.kind == "press") {
        step.action = ActionKind::press;
        step.key = event.key.value_or("Enter");
    } else if (event.kind == "check") {
        step.action = ActionKind::check;
        step.checked = event.checked == true;
    } else {
        step.action = ActionKind::click;
        step.choice = _chose(event, targets);
    }
    return step;
}

std::int64_t delaySince(std::int64_t& lastStepAt, std::int64_t t) {
    // The delay is taken before the mark moves. From a mark of 10000, an event at 10400 gives 400;
    // a late one at 10200 then gives 0 and leaves the mark at 10400; one at 50000 gives 39600, cut
    // to 30000.
    const std::int64_t delay = std::clamp<std::int64_t>(t - lastStepAt, 0, kLongestDelay);
    if (t > lastStepAt) lastStepAt = t;
    return delay;
}

bool sameThingClicked(const Step& last, const Step& reading) {
    if (last.action != ActionKind::click || !reading.fields || reading.fields->empty()) return false;
    const std::string key = _targetsKey(reading.fields->front().targets);
    // An empty key proves nothing: two different elements without targets would otherwise look the
    // same.
    return key != "[]" && key == _targetsKey(last.targets);
}

Merge mergedIntoLast(const Step& last, const Step& reading) {
    const bool fromPage = last.from && std::holds_alternative<DomSource>(last.from->source);
    // A reading joins only a reading of the page itself at the same address; after any other step
    // it stands alone.
    if (last.action != ActionKind::extract || !fromPage || last.url != reading.url || !reading.fields || reading.fields->empty())
        return {};
    const ExtractField& field = reading.fields->front();
    const std::string key = _targetsKey(field.targets);
    std::vector<ExtractField> fields = last.fields.value_or(std::vector<ExtractField>{});
    for (const auto& existing : fields) {
        if (_targetsKey(existing.targets) == key) return Merge{.merged = true};
    }
    // The number follows the count, so a reading joining two fields becomes "field_3".
    fields.push_back(field.copyWith("field_" + std::to_string(fields.size() + 1)));
    const std::string label = readLabel(fields);
    return Merge{.merged = true, .result = last.copyWith({.label = label, .fields = fields})};
}

}  // namespace velka::browser
