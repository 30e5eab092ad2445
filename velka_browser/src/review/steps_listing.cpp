/*
 * Turns a recording into plain text in two passes. The first gathers the ids of the steps nested
 * in repeats, and the second walks the steps and writes a block for each, looking its id up in
 * that set. Because the mark is decided by id alone, it relies on ids being unique across the
 * whole recording.
 */
#include "review/steps_listing.hpp"

#include "base/text.hpp"

#include <set>
#include <vector>

namespace velka::review {

namespace {

// Adds the ids of these steps and, by recursion, of everything below them; a step without nested
// steps adds just its own.
void collectIds(const std::vector<Step>& steps, std::set<std::string>& into) {
    for (const Step& step : steps) {
        into.insert(step.id);
        if (step.steps) collectIds(*step.steps, into);
    }
}

// Every step nested, at any depth, in a top-level repeat.
std::set<std::string> idsInsideRepeats(const Recording& recording) {
    std::set<std::string> ids;
    // Collecting starts at the repeat's children, so the repeat itself is not marked, while a
    // repeat nested inside it is.
    for (const Step& step : recording.steps)
        if (step.action == ActionKind::repeat && step.steps) collectIds(*step.steps, ids);
    return ids;
}

// The first line gives id, action and label; the indented lines after it appear when the step has
// something to tell.
std::string listingBlock(const Step& step, bool insideRepeat) {
    std::vector<std::string> lines;
    std::string first = step.id + "  " + std::string(jsonText(step.action)) + "  \"" + step.label + "\"";
    if (insideRepeat) first += "   [inside a repeat — happens for EVERY item]";
    lines.push_back(std::move(first));
    if (step.url && !step.url->empty()) lines.push_back("  page: " + *step.url);
    if (step.text) {
        // The secret flag is tested before the value is touched, so a password never enters the
        // text. Other values go through JSON, which quotes and escapes them: a typed line break
        // shows as \n and cannot split the block.
        if (step.text->secret) lines.push_back("  typed: (a password — not recorded)");
        else lines.push_back("  typed: " + dumpCompact(Json(step.text->value)));
    }
    if (step.choice) lines.push_back("  chooses: " + dumpCompact(Json(step.choice->value)));
    if (step.urlTo) lines.push_back("  goes to: " + step.urlTo->value);
    if (step.key && !step.key->empty()) lines.push_back("  key: " + *step.key);
    switch (step.action) {
        case ActionKind::upload: lines.push_back("  uploads files (always an argument)"); break;
        case ActionKind::extract: {
            std::vector<std::string> names;
            // A step without fields is treated as having an empty list and still gets its "reads:"
            // line.
            for (const ExtractField& field : step.fields.value_or(std::vector<ExtractField>{})) names.push_back(field.name);
            lines.push_back("  reads: " + joinText(names, ", "));
            break;
        }
        case ActionKind::shot: lines.push_back("  keeps a picture of part of the page"); break;
        case ActionKind::load: {
            // The source is chosen in order: a named recording, then a file path, then the bare
            // words "a file". Empty names count as absent.
            std::string from;
            if (step.fromRecording && !step.fromRecording->empty())
                from = "whatever \"" + *step.fromRecording + "\" wrote most recently";
            else if (step.file && !step.file->value.empty()) from = step.file->value;
            else from = "a file";
            lines.push_back("  reads rows from " + from + " into " + step.into.value_or(""));
            break;
        }
        // These add nothing beyond the optional lines above. Naming them instead of using a
        // default lets a compiler that checks enum switches point here when ActionKind gains a
        // value.
        case ActionKind::navigate:
        case ActionKind::click:
        case ActionKind::type:
        case ActionKind::press:
        case ActionKind::select:
        case ActionKind::check:
        case ActionKind::scroll:
        case ActionKind::wait:
        case ActionKind::waitFor:
        case ActionKind::waitForHuman:
        case ActionKind::html:
        case ActionKind::fetch:
        case ActionKind::repeat: break;
    }
    return joinText(lines, "\n");
}

}  // namespace

std::string stepsForModel(const Recording& recording) {
    const std::set<std::string> inside = idsInsideRepeats(recording);
    std::vector<std::string> blocks;
    for (const Step& step : walkSteps(recording.steps)) blocks.push_back(listingBlock(step, inside.contains(step.id)));
    return joinText(blocks, "\n\n");
}

}  // namespace velka::review
