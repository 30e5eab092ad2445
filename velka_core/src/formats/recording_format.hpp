#pragma once
// The recording format: a browser procedure recorded from a person's clicks and typing,
// its steps and their parts, placeholders and conditions, and the checks of its inputs and
// of how it hands rows to other recordings. Plain values, no input or output.
//
// Reading: every reader takes a JSON object (an absent key counts as null). Strict fields
// throw TypeError for a value of the wrong JSON type, which fails the read of the record
// and of every record that holds it; steps nested more than kMaxStepDepth levels throw
// StepsTooDeep. Lenient fields never fail.
// Writing: keys in declaration order; an optional field is left out when none and written
// otherwise, also when it is false or an empty text.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/patch.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velka {

// A hostile file must not exhaust the stack through nested repeats.
inline constexpr int kMaxStepDepth = 32;

class StepsTooDeep : public std::runtime_error {
public:
    StepsTooDeep();
};

// A number as the file holds it: whole or fractional, kept apart so it writes back as read.
using Number = std::variant<std::int64_t, double>;
Json numberJson(const Number& number);
double numberValue(const Number& number);

// ---------------------------------------------------------------------------------------
// Step parts

enum class TargetKind { role, testid, id, name, text, css, xpath };
enum class ExtractReadKind { text, html, value, input, attr };
enum class ConditionKind { present, absent, truthy, falsy, matches, notMatches, contains };

// JSON texts of the enums, and their readers: `parse*` gives the default on no match,
// `tryParse*` none.
std::string_view jsonText(TargetKind kind);
std::string_view jsonText(ExtractReadKind kind);
std::string_view jsonText(ConditionKind kind);
TargetKind parseTargetKind(const Json& value);
std::optional<TargetKind> tryParseTargetKind(const Json& value);
ConditionKind parseConditionKind(const Json& value);
std::optional<ConditionKind> tryParseConditionKind(const Json& value);

// One way of finding the element a step acts on.
struct Target {
    TargetKind kind = TargetKind::css;
    std::string value;          // the locator's query; may hold placeholders
    std::int64_t matched = 0;   // how many elements it matched when recorded

    static Target fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Target&) const = default;
};

// Where a step's value comes from: a vault secret, else a run argument, else the value.
struct ValueSource {
    std::string value;
    std::optional<std::string> param;
    std::optional<std::string> secret;

    static ValueSource fromJson(const Json& json);
    Json toJson() const;
    ValueSource copyWith(Patch<std::string> param) const;
    bool operator==(const ValueSource&) const = default;
};

// A rectangle of the page.
struct Region {
    Number x = std::int64_t{0};
    Number y = std::int64_t{0};
    Number width = std::int64_t{0};
    Number height = std::int64_t{0};

    static Region fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Region&) const = default;
};

// What an extract field reads; its JSON is one text ("attr:" and the attribute for attr).
struct ExtractRead {
    ExtractReadKind kind = ExtractReadKind::text;
    std::optional<std::string> attribute;  // used with attr only

    static ExtractRead parse(const Json& value);
    std::string toJson() const;
    std::string toString() const { return toJson(); }
    bool operator==(const ExtractRead&) const = default;
};

// One named thing an extract step reads.
struct ExtractField {
    std::string name;
    std::optional<std::vector<Target>> targets;
    std::optional<std::string> path;
    ExtractRead read;
    std::optional<std::string> value;
    std::optional<std::string> shape;
    std::optional<std::vector<std::string>> handles;
    std::optional<std::vector<std::string>> wide;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> sample;
    std::optional<bool> many;
    std::optional<std::string> says;
    std::optional<std::int64_t> nth;

    static ExtractField fromJson(const Json& json);
    Json toJson() const;
    // An absent or none name keeps the old one; targets: absent keeps, none clears.
    ExtractField copyWith(std::optional<std::string> name, Patch<std::vector<Target>> targets = {}) const;
    bool operator==(const ExtractField&) const = default;
};

// Reads from a JSON response the page fetched whose address contains `urlContains`.
struct NetworkSource {
    std::string urlContains;
    std::optional<std::string> path;
    bool operator==(const NetworkSource&) const = default;
};

// Reads from the page, one item per element the item targets find.
struct DomSource {
    std::optional<std::vector<Target>> itemTargets;
    bool operator==(const DomSource&) const = default;
};

// Where an extract step reads.
struct ExtractSource {
    std::variant<DomSource, NetworkSource> source;

    static ExtractSource fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ExtractSource&) const = default;
};

// A repeat over the list held by a run value.
struct RepeatOverInput {
    std::string param;
    std::optional<std::int64_t> limit;
    std::optional<std::string> limitParam;
    bool operator==(const RepeatOverInput&) const = default;
};

// A repeat over the elements the targets find.
struct RepeatOverElements {
    std::vector<Target> targets;
    std::optional<std::int64_t> limit;
    std::optional<std::string> limitParam;
    bool operator==(const RepeatOverElements&) const = default;
};

// A counted repeat, going on while the `while` targets find something.
struct RepeatOverCount {
    std::optional<std::int64_t> limit;
    std::optional<std::string> limitParam;
    std::optional<std::vector<Target>> whileTargets;
    bool operator==(const RepeatOverCount&) const = default;
};

// What a repeat step goes over.
struct RepeatOver {
    std::variant<RepeatOverInput, RepeatOverElements, RepeatOverCount> over;

    // None for a kind the format does not know.
    static std::optional<RepeatOver> fromJson(const Json& json);
    Json toJson() const;
    std::optional<std::int64_t> limit() const;
    std::optional<std::string> limitParam() const;
    const RepeatOverInput* input() const { return std::get_if<RepeatOverInput>(&over); }
    bool operator==(const RepeatOver&) const = default;
};

// One test a step must pass for the run to go on.
struct Condition {
    std::string value;  // usually a placeholder
    ConditionKind is = ConditionKind::present;
    std::optional<std::string> to;

    static Condition fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Condition&) const = default;
};

namespace detail {
// The shared readers of the format, each given the value under its key (null when absent).
// An integer, a finite fraction rounded half away from zero, or a text holding a number
// (decimal or "0x" hexadecimal, blanks around it allowed) read and rounded the same way.
std::optional<std::int64_t> _int(const Json& value);
// A number as it is held, or a text holding a number read as that number.
std::optional<Number> _num(const Json& value);
// An array of targets (non-objects skipped), none for anything else.
std::optional<std::vector<Target>> _targetsOrNull(const Json& value);
// A value source when the value is an object, none for anything else.
std::optional<ValueSource> _sourceOrNull(const Json& value);
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Steps

enum class ActionKind {
    navigate, click, type, press, select, check, upload, scroll, wait, waitFor, waitForHuman,
    extract, load, shot, html, fetch, repeat
};
enum class ScrollKind { bottom, element, by };
enum class LineBreaks { enter, shiftEnter };

std::string_view jsonText(ActionKind kind);
std::string_view jsonText(ScrollKind kind);
std::string_view jsonText(LineBreaks kind);
ActionKind parseActionKind(const Json& value);
std::optional<ActionKind> tryParseActionKind(const Json& value);

struct StepChanges;

// One action of a recorded procedure; a repeat holds steps of its own.
struct Step {
    std::string id;
    ActionKind action = ActionKind::waitForHuman;
    std::string label;
    std::optional<std::string> url;
    std::optional<std::string> screenshot;
    std::optional<std::vector<Target>> targets;
    std::optional<ValueSource> text;
    std::optional<ValueSource> urlTo;
    std::optional<ValueSource> choice;
    std::optional<std::string> key;
    std::optional<bool> checked;
    std::optional<ValueSource> files;
    std::optional<bool> optional;
    std::optional<LineBreaks> lineBreaks;
    std::optional<ScrollKind> scroll;
    std::optional<Number> scrollBy;
    std::optional<std::int64_t> ms;
    std::optional<std::string> prompt;
    std::optional<ExtractSource> from;
    std::optional<std::vector<ExtractField>> fields;
    std::optional<std::string> keep;
    std::optional<std::vector<Target>> within;
    std::optional<std::string> into;
    std::optional<ValueSource> file;
    std::optional<std::string> fromRecording;
    std::optional<std::string> pick;
    std::optional<ValueSource> urls;
    std::optional<Region> region;
    std::optional<ValueSource> saveTo;
    std::optional<RepeatOver> over;
    std::optional<std::string> as;
    std::optional<std::string> rowName;
    std::optional<ValueSource> skipWhen;
    std::optional<ValueSource> saveEach;
    std::optional<std::vector<Step>> steps;
    std::int64_t delayMs = 0;
    std::optional<std::int64_t> delayVarianceMs;
    std::optional<bool> onItem;
    std::optional<bool> disabled;
    std::optional<std::vector<Condition>> continueIf;

    // Throws TypeError for a strict field of the wrong type, StepsTooDeep for nesting.
    static Step fromJson(const Json& json);
    Json toJson() const;
    Step copyWith(const StepChanges& changes) const;
    bool isOff() const { return disabled == true; }
    bool operator==(const Step&) const = default;
};

// The fields `Step::copyWith` can replace. label and delayMs: absent keeps; the others:
// absent keeps, none clears. Every other field of the step is always kept.
struct StepChanges {
    std::optional<std::string> label;
    std::optional<std::int64_t> delayMs;
    Patch<std::string> screenshot;
    Patch<std::vector<Target>> targets;
    Patch<ValueSource> text;
    Patch<ValueSource> urlTo;
    Patch<ValueSource> choice;
    Patch<std::string> key;
    Patch<bool> checked;
    Patch<ValueSource> files;
    Patch<ScrollKind> scroll;
    Patch<Number> scrollBy;
    Patch<std::string> prompt;
    Patch<ExtractSource> from;
    Patch<std::vector<ExtractField>> fields;
    Patch<std::vector<Target>> within;
    Patch<std::string> into;
    Patch<Region> region;
    Patch<ValueSource> saveTo;
    Patch<std::vector<Step>> steps;
};

// ---------------------------------------------------------------------------------------
// The recording file

enum class RecordingParamType { string, number, boolean, stringList, objectList };
enum class RecordingFieldType { string, number, boolean };

std::string_view jsonText(RecordingParamType type);
std::string_view jsonText(RecordingFieldType type);
RecordingParamType parseRecordingParamType(const Json& value);
std::optional<RecordingParamType> tryParseRecordingParamType(const Json& value);
RecordingFieldType parseRecordingFieldType(const Json& value);
std::optional<RecordingFieldType> tryParseRecordingFieldType(const Json& value);

// One member of each object of an object-list input.
struct RecordingParamField {
    std::string name;
    RecordingFieldType type = RecordingFieldType::string;
    std::string description;

    static RecordingParamField fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RecordingParamField&) const = default;
};

// One input of a recording or of a board script.
struct RecordingParam {
    std::string name;
    RecordingParamType type = RecordingParamType::string;
    std::string description;
    bool required = false;
    std::optional<std::string> example;
    std::optional<std::vector<RecordingParamField>> fields;

    static RecordingParam fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RecordingParam&) const = default;
};

// One output a recording declares.
struct RecordingOutput {
    std::string name;
    std::string description;

    static RecordingOutput fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RecordingOutput&) const = default;
};

// A reading kept with a recording, as in an extract step.
struct KeptReading {
    std::string into;
    std::vector<ExtractField> fields;
    std::optional<std::string> keep;

    static KeptReading fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const KeptReading&) const = default;
};

struct RecordingChanges;

// A recorded browser procedure, stored as "recording.json".
struct Recording {
    std::int64_t version = 1;
    std::string id;
    std::string name;
    std::string description;
    std::string recordedAt;
    std::string updatedAt;
    std::string startUrl;
    std::optional<bool> seed;
    std::optional<std::string> handoff;
    std::vector<RecordingParam> params;
    std::vector<RecordingOutput> outputs;
    std::vector<Step> steps;
    std::optional<bool> prepared;
    std::optional<std::string> readBack;
    std::optional<std::string> calling;
    std::optional<std::vector<KeptReading>> kept;
    std::optional<std::string> saveTo;
    std::optional<std::string> filesTo;

    // Throws TypeError for a strict field of the wrong type, StepsTooDeep for nesting.
    static Recording fromJson(const Json& json);
    Json toJson() const;
    Recording copyWith(const RecordingChanges& changes) const;
    bool operator==(const Recording&) const = default;
};

// The fields `Recording::copyWith` can replace. The first group: absent keeps; the second:
// absent keeps, none clears. recordedAt, seed, handoff and prepared are always kept.
struct RecordingChanges {
    std::optional<std::int64_t> version;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> updatedAt;
    std::optional<std::string> startUrl;
    std::optional<std::vector<RecordingParam>> params;
    std::optional<std::vector<RecordingOutput>> outputs;
    std::optional<std::vector<Step>> steps;
    Patch<std::string> readBack;
    Patch<std::string> calling;
    Patch<std::vector<KeptReading>> kept;
    Patch<std::string> saveTo;
    Patch<std::string> filesTo;
};

// A new recording, version 1, first recorded and updated now (UTC, whole milliseconds).
Recording emptyRecording(std::string id, std::string name, const Clock& clock = systemClock());

// ---------------------------------------------------------------------------------------
// Placeholders and conditions. Run values are a JSON object of name to value.

namespace detail {
// The value a dotted name leads to through map keys, list indexes and "length"; none when
// it leads nowhere (a name whose value is null has a value).
std::optional<Json> _lookup(const Json& values, std::string_view name);
// A value as the run shows it in text.
std::string _jsString(const Json& value);
}  // namespace detail

// Replaces every placeholder with its value; one with no value stays as written.
std::string fill(std::string_view text, const Json& values);
// The names of the placeholders that have no value, in order, repeats included.
std::vector<std::string> missingNames(std::string_view text, const Json& values);
// None when every condition holds, else the sentence for the first that fails.
std::optional<std::string> failedCondition(const std::optional<std::vector<Condition>>& conditions,
                                           const Json& values, const std::optional<Json>& row);

// The steps that are on, with switched-off blocks dropped whole.
std::vector<Step> liveSteps(const std::vector<Step>& steps);
// Every step of the tree, depth first, switched-off steps included.
std::vector<Step> walkSteps(const std::vector<Step>& steps);

// ---------------------------------------------------------------------------------------
// Inputs and hand-offs

// One finding of checkHandoff.
struct HandoffProblem {
    std::string where;  // the step concerned; empty for the whole recording
    bool fatal = false;
    std::string message;

    Json toJson() const;
    bool operator==(const HandoffProblem&) const = default;
};

// The load steps that are on and keep their rows under a name, in walk order.
std::vector<Step> loadSteps(const Recording& recording);
// The JSON Schema of one input.
Json schemaFor(const RecordingParam& param);
// The JSON Schema of a recording's inputs, offering it to a model as a tool.
Json inputSchema(const Recording& recording, const std::vector<Recording>& all);
// How the recording takes rows from other recordings, and inputs nothing uses.
std::vector<HandoffProblem> checkHandoff(const Recording& recording, const std::vector<Recording>& all);

}  // namespace velka

template <>
struct std::hash<velka::ExtractRead> {
    std::size_t operator()(const velka::ExtractRead& read) const noexcept;
};
