#pragma once
// Reading what a coding-assistant command line said: its stream of JSON events turned into
// the final text, the structured answer, the error when it did not finish and the tool calls
// the model made; and a plain answer split into its report and its memory notes. Nothing
// here starts processes or touches files, and nothing here fails.

#include "base/json.hpp"
#include "model/outcome.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::cli_notes {

// One tool call seen in a run.
struct ToolCall {
    // The plug-in server that offered the tool, or "claude code" for the tool's own.
    std::string server;
    std::string tool;
    // True until the tool's result says it failed.
    bool ok = true;
    // The tool's name, and after a blank its arguments described, when it had any.
    std::string summary;

    // Lenient: a missing field or one of the wrong JSON type takes its default.
    static ToolCall fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ToolCall&) const = default;
};

// What a run said.
struct CliEvents {
    // The final answer text; empty when none was seen.
    std::string text;
    std::optional<Json> structured;
    // Empty when the run finished well.
    std::string error;
    // In the order the model made them.
    std::vector<ToolCall> calls;

    bool operator==(const CliEvents&) const = default;
};

// An answer split at its memory block.
struct SplitNotes {
    std::string report;
    // The block's list items as decoded.
    std::vector<Json> notes;

    bool operator==(const SplitNotes&) const = default;
};

// The events of a tool's standard output, one JSON object per line.
CliEvents readEvents(std::string_view output);
// The answer before its last memory block, and that block's notes.
SplitNotes splitNotes(std::string_view answer);
// What follows the last "## Report" line, when anything does; else the whole answer.
std::string reportOnly(std::string_view answer);

// "key=value" per entry of a tool call's input, each value cut to 40 characters.
std::string _describeArgs(const Json& input);

// A tool call as a tool use of an outcome: named server "." tool.
ToolUse toolUseOf(const ToolCall& call);

}  // namespace velka::cli_notes
