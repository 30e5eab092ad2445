/*
 * Splits one field that reads a whole block as a single string into several fields, in two
 * separate stages. proposeFields shows the model the text read back and a numbered sketch, and
 * returns its choice of lines and patterns. applyFieldSplit then turns those choices into real
 * fields using the sketch and lists stored on the block, and returns a new recording. Line numbers
 * link the two stages, so the sketch given to the first must be the one stored as the block's
 * shape.
 */
#include "review/field_split.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/schema_builders.hpp"
#include "review/sketch_lines.hpp"
#include "review/think.hpp"

namespace velka::review {

// A missing line becomes -1 rather than an unset value, because line is a plain number here. Such
// a field is not rejected at this point: splitFieldMade decides, and can still keep it for its
// pattern.
SplitField SplitField::fromJson(const Json& json) {
    return {.name = _text(json, "name"),
            .line = _whole(json, "line").value_or(-1),
            .read = _optText(json, "read").value_or("text"),
            .many = _optFlag(json, "many"),
            .says = _optText(json, "says"),
            .nth = _whole(json, "nth")};
}

// The line is written even when it is -1, so reading the JSON back gives an equal value. The
// optional keys are tested for presence, and a many of false is therefore written too.
Json SplitField::toJson() const {
    Json out{{"name", name}, {"line", line}, {"read", read}};
    if (many) out["many"] = *many;
    if (says) out["says"] = *says;
    if (nth) out["nth"] = *nth;
    return out;
}

// The line is not in the closing list of optional names, unlike in ProposedExtractField, and there
// is no selector key: a fact is located by its sketch line or its pattern.
const Json& SplitField::schema() {
    static const Json built = _object(
        {
            {"name", _string("a short lower_snake_case name for the KIND of thing this is")},
            {"line", _number("the [number] of the sketch line holding this, and nothing else")},
            {"read", _string("\"text\", or \"attr:src\" / \"attr:href\" and the like")},
            {"many", _boolean("true to collect every match as a list")},
            {"says", _string("a regular expression recognising this value by its shape, when it has a recognisable "
                             "one — \"^\\$[0-9,]+$\", \"^Joined Facebook in\", \"out of 5 stars\", \"ago$\". Matched "
                             "against an element's own words and its aria-label")},
            {"nth", _number("which match of \"says\" to take, counting from 1 — 2 for a struck-through old price "
                            "where 1 is the asking price. Leave out for the first")},
        },
        {"many", "says", "nth"});
    return built;
}

FieldSplit FieldSplit::fromJson(const Json& json) {
    return {.fields = _objects<SplitField>(json, "fields"), .reason = _text(json, "reason")};
}

Json FieldSplit::toJson() const { return {{"fields", listJson(fields)}, {"reason", reason}}; }

// Passes no list of optional names, as neither member of FieldSplit is optional. With nothing to
// split, the answer carries an empty fields array and a reason.
const Json& FieldSplit::schema() {
    static const Json built = _object({
        {"fields", _array(SplitField::schema())},
        {"reason", _string("one line on anything you left out and why")},
    });
    return built;
}

// Both parts are cut, the text at 4000 and the sketch at 20000, so lines of a very long sketch
// beyond the limit cannot be chosen because the model never sees them.
std::string splitCase(const std::string& readBack, const std::string& sketch) {
    return joinText({"This is what the block read back:", "", _cut(readBack, 4000), "",
                     "And this is what is inside it, one numbered line per element:", "", _cut(sketch, 20000)},
                    "\n");
}

// Arguments are held by value so they stay alive while the coroutine is suspended, and the shared
// schema and instruction are copied before being moved on.
boost::asio::awaitable<FieldSplit> proposeFields(std::string readBack, std::string sketch, Asker asker) {
    Json schema = FieldSplit::schema();
    std::string instruction = splitInstruction();
    std::string caseText = splitCase(readBack, sketch);
    co_return co_await _think(std::move(schema), &FieldSplit::fromJson, std::move(instruction), std::move(caseText), std::move(asker));
}

namespace {

// Looks up the field to be split and returns a copy of it. The first step with the given id
// settles the matter: if it has no fields, or the index is negative or past the end, the result is
// empty and no further step is tried.
std::optional<ExtractField> blockOf(const Recording& recording, const std::string& stepId, std::int64_t index) {
    for (const Step& step : walkSteps(recording.steps)) {
        if (step.id != stepId) continue;
        // value_or yields a temporary, which this reference keeps alive to the end of the loop
        // body; a step without fields is treated as having an empty list.
        const auto& fields = step.fields.value_or(std::vector<ExtractField>{});
        if (index < 0 || index >= static_cast<std::int64_t>(fields.size())) return std::nullopt;
        return fields[static_cast<std::size_t>(index)];
    }
    return std::nullopt;
}

// Builds a recorded field from one proposal, or nothing when it could never be found. A usable
// target or a non-empty pattern is enough, so a wrong line number does not discard a fact that can
// be recognised by its shape.
std::optional<ExtractField> splitFieldMade(const SplitField& proposed, const SketchLists& lists) {
    // Comparing the optional with true counts both unset and false as a single reading.
    const std::optional<Target> target = lineTarget(proposed.line, proposed.many == true, lists);
    const bool hasPattern = proposed.says && !proposed.says->empty();
    if (!target && !hasPattern) return std::nullopt;
    ExtractField out;
    out.name = proposed.name;
    out.read = readOf(proposed.read);
    if (target) out.targets = std::vector<Target>{*target};
    // The words on the chosen sketch line become the field's sample; a line without words leaves
    // the sample unset instead of storing an empty one.
    const std::string words = _wordsOn(lists.sketch, proposed.line);
    if (!words.empty()) out.sample = words;
    if (proposed.many == true) out.many = true;
    if (hasPattern) out.says = proposed.says;
    // Only 2 and above are stored. The first match is what an unset nth already means, so 1 is
    // dropped, and so are 0 and negative numbers, which name no match when counting from 1.
    if (proposed.nth && *proposed.nth >= 2) out.nth = proposed.nth;
    return out;
}

// Everything the recursive rebuild needs, worked out once beforehand so that each level of nested
// steps gets the same values.
struct SplitPlan {
    std::string stepId;
    std::int64_t index = 0;
    std::optional<ExtractField> block;
    std::vector<ExtractField> made;
};

// Copies the step tree with the block replaced in place. Nested steps are rebuilt for every step,
// so a block inside a repeat is reached as well. With fields a, b, c, index 1 and made holding x
// and y, the result is a, x, y, c: the neighbours keep their order.
std::vector<Step> rebuiltForSplit(const std::vector<Step>& steps, const SplitPlan& plan) {
    std::vector<Step> out;
    for (const Step& step : steps) {
        Step next = step;
        if (step.steps) next.steps = rebuiltForSplit(*step.steps, plan);
        if (step.id == plan.stepId) {
            const auto old = step.fields.value_or(std::vector<ExtractField>{});
            std::vector<ExtractField> fields;
            for (std::size_t i = 0; i < old.size(); ++i)
                if (static_cast<std::int64_t>(i) < plan.index) fields.push_back(old[i]);
            // When no proposal could be used, the original block goes back in its place, so a poor
            // answer does not lose what the recording already read.
            if (!plan.made.empty()) fields.insert(fields.end(), plan.made.begin(), plan.made.end());
            else if (plan.block) fields.push_back(*plan.block);
            for (std::size_t i = 0; i < old.size(); ++i)
                if (static_cast<std::int64_t>(i) > plan.index) fields.push_back(old[i]);
            next.fields = std::move(fields);
            // Confines the step to the block's own targets, which is where the new fields are
            // meant to be found. A block without targets leaves the step's existing within as it
            // was.
            if (plan.block && plan.block->targets && !plan.block->targets->empty()) next.within = plan.block->targets;
        }
        out.push_back(std::move(next));
    }
    return out;
}

}  // namespace

// Works in a fixed order: find the block, take its sketch and lists, make the fields, then rebuild
// the steps. The recording passed in is const and stays as it was.
Recording applyFieldSplit(const Recording& recording, const std::string& stepId, std::int64_t index,
                          const FieldSplit& split) {
    SplitPlan plan{.stepId = stepId, .index = index, .block = blockOf(recording, stepId, index), .made = {}};
    SketchLists lists;
    // The four lists must come from the same block, because a line number is resolved against them
    // together. Parts the block does not carry become empty, and proposals are then left to their
    // patterns.
    if (plan.block) {
        lists.sketch = plan.block->shape.value_or("");
        lists.handles = plan.block->handles.value_or(std::vector<std::string>{});
        lists.wide = plan.block->wide.value_or(std::vector<std::string>{});
        lists.paths = plan.block->paths.value_or(std::vector<std::string>{});
    }
    // Unusable proposals are skipped one by one, and the rest keep the order in which the model
    // gave them.
    for (const SplitField& proposed : split.fields)
        if (auto made = splitFieldMade(proposed, lists)) plan.made.push_back(std::move(*made));
    return recording.copyWith(RecordingChanges{.steps = rebuiltForSplit(recording.steps, plan)});
}

}  // namespace velka::review
