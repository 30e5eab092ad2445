/*
 * Asks the model which recorded values should become arguments of a tool and reads the answer into
 * a ParamProposal. proposeParams joins the schema, the instruction and the text from paramsCase,
 * and _think gets ParamProposal::fromJson to read the reply. Each type spells its JSON keys
 * separately for reading, writing and the schema, so these have to change together.
 */
#include "review/param_proposal.hpp"

#include "base/text.hpp"
#include "review/answer_readers.hpp"
#include "review/instructions.hpp"
#include "review/schema_builders.hpp"
#include "review/steps_listing.hpp"
#include "review/think.hpp"

namespace velka::review {

ProposedParam ProposedParam::fromJson(const Json& json) {
    // The lookup by key is made only on an object; for anything else type stays null and the
    // string type is used.
    const Json* type = json.is_object() ? field(json, "type") : nullptr;
    // A type that is missing or not recognised falls back to string, so one odd type does not cost
    // the whole proposal. required is set only by a literal true, which leaves a parameter
    // optional when the answer is unclear.
    return {.name = _text(json, "name"),
            .type = type ? tryParseRecordingParamType(*type).value_or(RecordingParamType::string)
                         : RecordingParamType::string,
            .description = _text(json, "description"),
            .required = _literalTrue(json, "required"),
            .stepIds = _names(json, "stepIds"),
            .reason = _text(json, "reason")};
}

Json ProposedParam::toJson() const {
    return {{"name", name},         {"type", jsonText(type)},     {"description", description},
            {"required", required}, {"stepIds", toJsonList(stepIds)}, {"reason", reason}};
}

// The allowed type names come from jsonText, the same function toJson writes with, so the
// spellings cannot drift apart. The list itself is written by hand: a new RecordingParamType is
// not offered to the model until it is added here.
const Json& ProposedParam::schema() {
    static const Json built = _object({
        {"name", _string("a short lower_snake_case argument name")},
        {"type", _enumOf({std::string(jsonText(RecordingParamType::string)),
                          std::string(jsonText(RecordingParamType::number)),
                          std::string(jsonText(RecordingParamType::boolean)),
                          std::string(jsonText(RecordingParamType::stringList)),
                          std::string(jsonText(RecordingParamType::objectList))})},
        {"description", _string("what this is, written for whoever calls the tool")},
        {"required", _boolean()},
        {"stepIds", _array(_string(), "the steps whose recorded value this replaces")},
        {"reason", _string("one line on why this is a parameter and not a fixed value")},
    });
    return built;
}

// FixedValue has no schema of its own; its two keys are described inline in ParamProposal::schema,
// which must follow any change made here.
FixedValue FixedValue::fromJson(const Json& json) { return {.stepId = _text(json, "stepId"), .reason = _text(json, "reason")}; }

Json FixedValue::toJson() const { return {{"stepId", stepId}, {"reason", reason}}; }

ParamProposal ParamProposal::fromJson(const Json& json) {
    return {.toolName = _text(json, "toolName"),
            .description = _text(json, "description"),
            .params = _objects<ProposedParam>(json, "params"),
            .fixed = _objects<FixedValue>(json, "fixed")};
}

Json ParamProposal::toJson() const {
    return {{"toolName", toolName}, {"description", description}, {"params", listJson(params)}, {"fixed", listJson(fixed)}};
}

const Json& ParamProposal::schema() {
    static const Json built = _object({
        {"toolName", _string("lower_snake_case, what the tool should be called")},
        {"description", _string("one or two sentences: what this recording does, for a model deciding whether to "
                                "call it")},
        {"params", _array(ProposedParam::schema())},
        {"fixed", _array(_object({{"stepId", _string()},
                                  {"reason", _string("one line on why this value should stay as recorded")}}),
                         "recorded values that should stay literal")},
    });
    return built;
}

// A recording without a start address simply loses that sentence; the blank line before the steps
// is added either way.
std::string paramsCase(const Recording& recording) {
    std::vector<std::string> lines{"The recording is called \"" + recording.name + "\"."};
    if (!recording.startUrl.empty()) lines.push_back("It starts at " + recording.startUrl + ".");
    lines.insert(lines.end(), {"", "These are the steps as recorded:", "", stepsForModel(recording)});
    return joinText(lines, "\n");
}

// Unlike proposeLoop there is no early answer, so a recording with no steps still goes to the
// model. The recording is held by value because the coroutine can outlive the caller's copy.
boost::asio::awaitable<ParamProposal> proposeParams(Recording recording, Asker asker) {
    Json schema = ParamProposal::schema();
    std::string instruction = paramsInstruction();
    std::string caseText = paramsCase(recording);
    co_return co_await _think(std::move(schema), &ParamProposal::fromJson, std::move(instruction),
                              std::move(caseText), std::move(asker));
}

}  // namespace velka::review
