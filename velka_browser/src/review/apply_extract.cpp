/*
 * Builds a new Recording from an accepted reading proposal and leaves the given one unchanged.
 * Each proposed field becomes an ExtractField, with its target looked up in the page sketch and
 * any pattern from the previous reading carried over. The old reading step is then taken out, the
 * new one is put in with its downloads, and the output declaration is replaced. The previous
 * reading and its keep rule are looked up in the original recording, because the stripped steps no
 * longer hold them.
 */
#include "review/apply_extract.hpp"

#include "review/sketch_lines.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace velka::review {

std::vector<KeptReading> _readingNow(const Recording& recording) {
    std::vector<KeptReading> out;
    for (const Step& step : walkSteps(recording.steps)) {
        if (step.action != ActionKind::extract || !step.into || step.into->empty()) continue;
        if (!step.fields || step.fields->empty()) continue;
        out.push_back(KeptReading{.into = *step.into, .fields = *step.fields, .keep = step.keep});
    }
    return out;
}

namespace {

// Readings stored on the recording win over those in its steps. One with the same output name is
// taken first; failing that, a sole reading is used whatever its name, so changing "rows" to
// "items" still keeps its patterns. With two readings and no match, nothing is carried over.
std::optional<KeptReading> previousReading(const Recording& recording, const std::string& into) {
    const std::vector<KeptReading> readings =
        recording.kept && !recording.kept->empty() ? *recording.kept : _readingNow(recording);
    for (const KeptReading& reading : readings)
        if (reading.into == into) return reading;
    if (readings.size() == 1) return readings.front();
    return std::nullopt;
}

ExtractField readingField(const ProposedExtractField& proposed, const SketchLists& lists,
                          const std::map<std::string, ExtractField>& previous) {
    ExtractField out;
    out.name = proposed.name;
    std::optional<Target> target;
    if (proposed.line) target = lineTarget(*proposed.line, proposed.many == true, lists);
    // The selector is a fallback for a field that has no line or whose line gave no target;
    // matched 0 marks it as not yet counted on a page.
    if (!target && proposed.selector && !proposed.selector->empty())
        target = Target{.kind = TargetKind::css, .value = *proposed.selector, .matched = 0};
    if (target) out.targets = std::vector<Target>{*target};
    if (proposed.line) {
        std::string words = _wordsOn(lists.sketch, *proposed.line);
        if (!words.empty()) out.sample = std::move(words);
    }
    const auto before = previous.find(proposed.name);
    if (before != previous.end() && before->second.says && !before->second.says->empty()) {
        // A pattern the person already relies on outlives the model's new guess.
        out.read = before->second.read;
        out.says = before->second.says;
        // A kept position of 1 or more beats the proposed one: with 1 kept and 3 proposed, the
        // field stays at 1. A proposed 1 is not stored in either branch, only 2 and up.
        if (before->second.nth && *before->second.nth >= 1) out.nth = before->second.nth;
        else if (proposed.nth && *proposed.nth >= 2) out.nth = proposed.nth;
    } else {
        out.read = readOf(proposed.read);
        if (proposed.says && !proposed.says->empty()) out.says = proposed.says;
        if (proposed.nth && *proposed.nth >= 2) out.nth = proposed.nth;
    }
    if (proposed.many == true) out.many = true;
    if (proposed.path && !proposed.path->empty()) out.path = proposed.path;
    return out;
}

// The previous reading's rule comes first. The walk over the steps also reaches extract steps
// without fields, which _readingNow leaves out, so their rule is not lost.
std::optional<std::string> keepRule(const Recording& recording, const std::optional<KeptReading>& previous,
                                    const std::string& into) {
    if (previous && previous->keep && !previous->keep->empty()) return previous->keep;
    for (const Step& step : walkSteps(recording.steps))
        if (step.action == ActionKind::extract && step.into == into && step.keep && !step.keep->empty())
            return step.keep;
    return std::nullopt;
}

ExtractSource sourceOf(const ProposedExtract& proposal) {
    // Any source other than "network" is read from the page, so an unknown word does not fail. The
    // item selector plays no part for a network source.
    if (proposal.source == "network") {
        NetworkSource network{.urlContains = proposal.urlContains.value_or(""), .path = std::nullopt};
        if (proposal.rowsPath && !proposal.rowsPath->empty()) network.path = proposal.rowsPath;
        return ExtractSource{network};
    }
    DomSource dom;
    if (proposal.itemSelector && !proposal.itemSelector->empty())
        dom.itemTargets = std::vector<Target>{{.kind = TargetKind::css, .value = *proposal.itemSelector, .matched = 0}};
    return ExtractSource{dom};
}

// Nested steps are searched too, and a container stays even when its last inner step is removed. A
// step without an output name does not equal `into`, so it is kept.
std::vector<Step> withoutReading(const std::vector<Step>& steps, const std::string& into) {
    std::vector<Step> out;
    for (const Step& step : steps) {
        if (step.action == ActionKind::extract && step.into == into) continue;
        Step kept = step;
        if (step.steps) kept.steps = withoutReading(*step.steps, into);
        out.push_back(std::move(kept));
    }
    return out;
}

// Places the new steps right after the step with that id, at whatever depth; false when none has it.
bool placedAfter(std::vector<Step>& steps, const std::string& id, const std::vector<Step>& placed) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].id == id) {
            // Returning right after the insert means one place at most gets the new steps, even if
            // the id occurs twice.
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, placed.begin(), placed.end());
            return true;
        }
        if (steps[i].steps) {
            // The search works on a copy of the inner steps, and the parent is rebuilt only once
            // the id was found inside it.
            std::vector<Step> nested = *steps[i].steps;
            if (placedAfter(nested, id, placed)) {
                steps[i] = steps[i].copyWith(StepChanges{.steps = std::move(nested)});
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Recording applyExtract(const Recording& recording, const ProposedExtract& proposal, const std::optional<PageSeen>& page,
                       const Clock& clock) {
    // Without a page these stay empty, and an empty root means the reading gets no `within` target
    // below.
    SketchLists lists;
    std::string root;
    if (page) {
        lists = SketchLists{.sketch = page->shape, .handles = page->handles, .wide = page->wide, .paths = page->paths};
        root = page->root;
    }
    // Taken once, so the new steps share it: at 1000 the reading is x1000 and its downloads are
    // d1000, d1001 and so on.
    const std::int64_t stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();

    const std::optional<KeptReading> previous = previousReading(recording, proposal.into);
    std::map<std::string, ExtractField> byName;
    std::vector<std::string> nameOrder;
    if (previous)
        for (const ExtractField& field : previous->fields) {
            if (field.name.empty()) continue;
            // For a repeated name the last definition wins, but it keeps the position of the
            // first.
            if (!byName.contains(field.name)) nameOrder.push_back(field.name);
            byName[field.name] = field;
        }

    std::vector<ExtractField> fields;
    std::set<std::string> proposedNames;
    for (const ProposedExtractField& proposed : proposal.fields) {
        fields.push_back(readingField(proposed, lists, byName));
        proposedNames.insert(proposed.name);
    }
    // Old fields with a pattern survive when the proposal leaves them out, and follow the proposed
    // ones in their old order. Old fields without a pattern go unless proposed again.
    for (const std::string& name : nameOrder) {
        const ExtractField& kept = byName.at(name);
        if (!kept.says || kept.says->empty() || proposedNames.contains(name)) continue;
        fields.push_back(kept.copyWith(std::nullopt, none));
    }

    const bool noItems = !proposal.itemSelector || proposal.itemSelector->empty();
    const bool someLine = std::any_of(proposal.fields.begin(), proposal.fields.end(),
                                      [](const ProposedExtractField& field) { return field.line.has_value(); });
    std::optional<std::vector<Target>> within;
    // The reading is confined to the page's root when some field was given by a sketch line and no
    // item selector sets the scope instead.
    if (!root.empty() && noItems && someLine)
        within = std::vector<Target>{{.kind = TargetKind::css, .value = root, .matched = 1}};

    Step reading;
    reading.id = "x" + std::to_string(stamp);
    reading.action = ActionKind::extract;
    reading.label = proposal.description.empty() ? proposal.into : proposal.description;
    reading.delayMs = 500;
    reading.from = sourceOf(proposal);
    reading.fields = std::move(fields);
    reading.keep = keepRule(recording, previous, proposal.into);
    reading.within = std::move(within);
    reading.into = proposal.into;

    std::vector<Step> downloads;
    std::int64_t k = 0;
    for (const ProposedExtractField& proposed : proposal.fields) {
        // A field named photos gives a download that reads {{photos}} and puts out photos_files. A
        // nameless field could not be referred to that way, so it gets no download.
        if (proposed.save_files != true || proposed.name.empty()) continue;
        Step fetch;
        fetch.id = "d" + std::to_string(stamp + k++);
        fetch.action = ActionKind::fetch;
        fetch.label = "Save the files in " + proposed.name;
        fetch.delayMs = 0;
        fetch.into = proposed.name + "_files";
        fetch.urls = ValueSource{.value = "{{" + proposed.name + "}}", .param = std::nullopt, .secret = std::nullopt};
        fetch.saveTo = ValueSource{.value = "recordings/{recording}/runs/{date}-{time}/photos/{n}",
                                   .param = std::nullopt,
                                   .secret = std::nullopt};
        downloads.push_back(std::move(fetch));
    }
    // Each download goes straight after the reading, so they stand in reverse order of their fields.
    std::vector<Step> placed{reading};
    // With files kept for fields a and b, in that order, the steps become reading, b, a.
    placed.insert(placed.end(), downloads.rbegin(), downloads.rend());

    std::vector<Step> steps = withoutReading(recording.steps, proposal.into);
    // An empty or unknown id puts the steps at the very end. That includes the id of the old
    // reading for this output, which withoutReading has just removed.
    if (proposal.afterStepId.empty() || !placedAfter(steps, proposal.afterStepId, placed)) steps.insert(steps.end(), placed.begin(), placed.end());

    std::vector<RecordingOutput> outputs;
    // Dropping the old declaration first keeps the name declared once; the output moves to the end
    // of the list with the new description.
    for (const RecordingOutput& output : recording.outputs)
        if (output.name != proposal.into) outputs.push_back(output);
    outputs.push_back(RecordingOutput{.name = proposal.into, .description = proposal.description});

    // The kept readings have served their purpose in previousReading; with none stored, a later
    // call looks at the steps instead.
    return recording.copyWith(RecordingChanges{.outputs = std::move(outputs), .steps = std::move(steps), .kept = none});
}

}  // namespace velka::review
