/*
 * Turns proposed arguments into references inside the steps, then derives the argument list from
 * what was really wired. applyParams first maps step ids to arguments and collects which arguments
 * are typed and with what text. That has to cover all steps before rewired() runs, because a
 * navigation or choice may depend on typing that comes later. The list is built last, from the
 * rewired steps, so an argument that no step takes does not appear in it.
 */
#include "review/apply_params.hpp"

#include "base/text.hpp"

#include <map>
#include <set>

namespace velka::review {

namespace {

// The four value sources a step can take an argument through, in the order they are looked at.
std::vector<const ValueSource*> valueSourcesOf(const Step& step) {
    std::vector<const ValueSource*> out;
    for (const auto* source : {&step.text, &step.urlTo, &step.files, &step.choice})
        if (*source) out.push_back(&**source);
    return out;
}

// Looks at what the steps hold, not at the proposal, so references that were there before count as
// well.
void collectWiredNames(const std::vector<Step>& steps, std::set<std::string>& into) {
    for (const Step& step : walkSteps(steps))
        for (const ValueSource* source : valueSourcesOf(step))
            if (source->param) into.insert(*source->param);
}

// What the first pass finds out: the argument of each step id, the arguments that are typed or
// uploaded somewhere, and the first non-empty text typed for each.
struct Wiring {
    std::map<std::string, std::string> paramOfStep;
    std::set<std::string> typedParams;
    std::map<std::string, std::string> recorded;
};

// A step without this source gets an empty one, so that the argument has a place to sit.
ValueSource withParam(const std::optional<ValueSource>& source, const std::string& param) {
    return source.value_or(ValueSource{}).copyWith(param);
}

// A choice among named alternatives becomes the argument where its targets name the choice.
std::optional<Step> wiredChoice(const Step& step, const std::string& param, const Wiring& wiring) {
    // The typed text, if there is one, must occur in the choice, or the two are unrelated and the
    // step stays as it is. With "Rome" typed for city and "Rome, Italy" chosen, a target holding
    // "Rome, Italy" becomes "{{city}}, Italy" and the choice's value becomes "Rome".
    const auto recorded = wiring.recorded.find(param);
    if (recorded != wiring.recorded.end() && step.choice->value.find(recorded->second) == std::string::npos)
        return std::nullopt;
    const std::string value = recorded != wiring.recorded.end() ? recorded->second : step.choice->value;
    const std::string placeholder = "{{" + param + "}}";
    std::vector<Target> kept;
    for (const Target& target : step.targets.value_or(std::vector<Target>{})) {
        Target next = target;
        if (next.value.find(value) != std::string::npos) next.value = replaceAll(next.value, value, placeholder);
        // Targets that do not mention the value would find the recorded alternative whatever the
        // argument says, so they are dropped. If that leaves none, the step is not wired.
        if (next.value.find(placeholder) != std::string::npos) kept.push_back(std::move(next));
    }
    if (kept.empty()) return std::nullopt;
    ValueSource choice{.value = value, .param = param, .secret = step.choice->secret};
    return step.copyWith(StepChanges{.targets = std::move(kept), .choice = std::move(choice)});
}

Step wiredStep(const Step& step, const std::string& param, const Wiring& wiring, bool insideRepeat) {
    if (step.action == ActionKind::upload) return step.copyWith(StepChanges{.files = withParam(step.files, param)});
    if (step.action == ActionKind::navigate) {
        // The address a site rewrites while a form fills in belongs to the box that was typed in.
        if (wiring.typedParams.contains(param)) return step;
        return step.copyWith(StepChanges{.urlTo = withParam(step.urlTo, param)});
    }
    if (step.text) return step.copyWith(StepChanges{.text = withParam(step.text, param)});
    // An empty value must not reach wiredChoice, since an empty string is found in any target.
    // Choices inside a repeat, at any depth, are left as recorded.
    if (step.choice && !step.choice->value.empty() && !insideRepeat)
        if (auto chosen = wiredChoice(step, param, wiring)) return *chosen;
    return step;
}

std::vector<Step> rewired(const std::vector<Step>& steps, const Wiring& wiring, bool insideRepeat) {
    std::vector<Step> out;
    for (const Step& step : steps) {
        Step next = step;
        // Inner steps are rewired first and wiredStep then works on that result, so a container
        // that is itself wired keeps the changes inside it. The repeat step itself still counts as
        // outside, unless another repeat encloses it.
        if (step.steps)
            next = next.copyWith(
                StepChanges{.steps = rewired(*step.steps, wiring, insideRepeat || step.action == ActionKind::repeat)});
        const auto wired = wiring.paramOfStep.find(step.id);
        if (wired != wiring.paramOfStep.end()) next = wiredStep(next, wired->second, wiring, insideRepeat);
        out.push_back(std::move(next));
    }
    return out;
}

}  // namespace

std::optional<std::string> _firstRecordedValue(const std::vector<Step>& steps, const std::string& name) {
    for (const Step& step : walkSteps(steps))
        for (const ValueSource* source : valueSourcesOf(step))
            if (source->param == name && !source->value.empty()) return source->value;
    return std::nullopt;
}

Recording applyParams(const Recording& recording, const ParamProposal& proposal) {
    Wiring wiring;
    // If two arguments claim the same step, the later one in the proposal gets it.
    for (const ProposedParam& param : proposal.params)
        for (const std::string& stepId : param.stepIds) wiring.paramOfStep[stepId] = param.name;
    for (const Step& step : walkSteps(recording.steps)) {
        const auto wired = wiring.paramOfStep.find(step.id);
        // Navigations are left out so that an argument wired to addresses alone does not count as
        // typed; wiredStep would otherwise refuse to wire it.
        if (wired == wiring.paramOfStep.end() || step.action == ActionKind::navigate) continue;
        if (step.text || step.action == ActionKind::upload) wiring.typedParams.insert(wired->second);
        // try_emplace keeps the first text: typing "Rome" and later "Oslo" for one argument
        // records "Rome".
        if (step.text && !step.text->value.empty()) wiring.recorded.try_emplace(wired->second, step.text->value);
    }

    const std::vector<Step> steps = rewired(recording.steps, wiring, false);
    std::set<std::string> named;
    collectWiredNames(steps, named);

    std::vector<RecordingParam> params;
    std::set<std::string> listed;
    for (const ProposedParam& proposed : proposal.params) {
        // A name proposed twice is one argument.
        if (!named.contains(proposed.name) || !listed.insert(proposed.name).second) continue;
        params.push_back(RecordingParam{.name = proposed.name,
                                        .type = proposed.type,
                                        .description = proposed.description,
                                        .required = proposed.required,
                                        .example = _firstRecordedValue(steps, proposed.name),
                                        .fields = std::nullopt});
    }
    // An empty proposed description keeps the present one, while the argument list is replaced as
    // a whole.
    return recording.copyWith(RecordingChanges{
        .description = proposal.description.empty() ? recording.description : proposal.description,
        .params = std::move(params),
        .steps = steps,
    });
}

}  // namespace velka::review
