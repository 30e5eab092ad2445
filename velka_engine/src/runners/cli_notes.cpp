/*
 * Turns the output of a command-line run into CliEvents, and takes the report and the memory notes
 * out of a plain answer. readEvents goes through the output line by line and hands each event to a
 * reader by its type: assistant events add tool calls, user events mark how those calls ended, and
 * a result event fills in the text, the structured answer and the error. A map from call id to
 * position links a result to its call, so the call has to be read first. Lines that are not JSON
 * objects are skipped without a report.
 */
#include "runners/cli_notes.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"

#include <map>

namespace velka::cli_notes {

namespace {

// A plug-in's tool as the command line names it: "mcp__", the server (single underscores
// inside, never at its ends), "__" and the tool.
const Regex& pluginTool() {
    // The server part is matched lazily, so the name splits at the first double underscore after
    // it: "mcp__my_server__do__it" gives the server "my_server" and the tool "do__it".
    static const Regex pattern = Regex::constant("^mcp__([^_]+(?:_[^_]+)*?)__(.+)$");
    return pattern;
}

// A memory block: a line "MEMORY" followed by a fence, or a fence labelled MEMORY, at the
// start of the text or of a line; group 1 is what the block holds.
const Regex& memoryBlock() {
    // The body is matched lazily too and ends at the next fence, so two blocks in one answer stay
    // two matches.
    static const Regex pattern = Regex::constant(
        "(?:^|\\n)[ \\t]*(?:MEMORY[ \\t]*\\n[ \\t]*```(?:json)?|```(?:json[ \\t]*)?MEMORY)"
        "[ \\t]*\\n([\\s\\S]*?)```",
        RegexFlags{.ignoreCase = true});
    return pattern;
}

constexpr std::size_t kShownArgument = 40;

// The text form of a value: text as itself, anything else as compact JSON.
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dumpCompact(value);
}

void readAssistant(const Json& content, std::vector<ToolCall>& calls,
                   std::map<std::string, std::size_t>& byId) {
    for (const auto& item : content) {
        if (!item.is_object() || textOr(item, "type") != "tool_use") continue;
        const auto name = textOr(item, "name");
        // The structured answer comes as a call of this tool; it is not a tool call.
        if (name.empty() || name == "StructuredOutput") continue;
        ToolCall call;
        if (auto m = pluginTool().search(name)) {
            call.server = *m->groups[1];
            call.tool = *m->groups[2];
        } else {
            call.server = "claude code";
            call.tool = name;
        }
        const Json* input = field(item, "input");
        const auto described = input && input->is_object() ? _describeArgs(*input) : std::string();
        call.summary = described.empty() ? call.tool : call.tool + " " + described;
        calls.push_back(std::move(call));
        if (const Json* id = field(item, "id"); id && id->is_string()) {
            // The position is stored rather than a pointer, because the vector may move its
            // elements as it grows.
            byId[id->get<std::string>()] = calls.size() - 1;
        }
    }
}

void readUser(const Json& content, std::vector<ToolCall>& calls,
              const std::map<std::string, std::size_t>& byId) {
    for (const auto& item : content) {
        if (!item.is_object() || textOr(item, "type") != "tool_result") continue;
        const Json* id = field(item, "tool_use_id");
        if (!id || !id->is_string()) continue;
        auto it = byId.find(id->get<std::string>());
        // A result whose call was not recorded, such as that of "StructuredOutput", has nothing to
        // mark.
        if (it == byId.end()) continue;
        calls[it->second].ok = !isTrue(item, "is_error");
    }
}

void readResult(const Json& event, CliEvents& out) {
    const Json* result = field(event, "result");
    // The text is taken even when the run failed; the error is worked out separately below.
    if (result && result->is_string()) out.text = result->get<std::string>();
    if (const Json* structured = field(event, "structured_output")) out.structured = *structured;
    const Json* subtype = field(event, "subtype");
    const bool success = subtype && subtype->is_string() && subtype->get<std::string>() == "success";
    // Both signs must agree: a run without the subtype "success" counts as failed even when
    // "is_error" is absent.
    if (!isTrue(event, "is_error") && success) return;
    // The error is the result's own words if there are any, then the subtype, then a fixed
    // sentence. A blank result with the subtype "stopped" gives "stopped".
    const auto said = result && result->is_string() ? trimJs(result->get<std::string>()) : std::string();
    if (!said.empty()) {
        out.error = said;
    } else if (subtype) {
        out.error = textForm(*subtype);
    } else {
        out.error = "the run did not finish";
    }
}

}  // namespace

ToolCall ToolCall::fromJson(const Json& json) {
    return ToolCall{.server = textOr(json, "server"),
                    .tool = textOr(json, "tool"),
                    .ok = boolOr(json, "ok", true),
                    .summary = textOr(json, "summary")};
}

Json ToolCall::toJson() const {
    return Json{{"server", server}, {"tool", tool}, {"ok", ok}, {"summary", summary}};
}

CliEvents readEvents(std::string_view output) {
    CliEvents out;
    std::map<std::string, std::size_t> byId;
    std::size_t start = 0;
    // The bound is inclusive so that empty output and a last line without a line break pass
    // through the loop as well; start then becomes size + 1 and ends it.
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const auto line = trimJs(output.substr(start, end - start));
        start = end + 1;
        if (!startsWith(line, "{")) continue;
        auto event = tryParseJson(line);
        if (!event || !event->is_object()) continue;

        const Json* message = field(*event, "message");
        const Json* content = message && message->is_object() ? field(*message, "content") : nullptr;
        const bool contentIsList = content && content->is_array();
        const auto type = textOr(*event, "type");
        if (type == "assistant" && contentIsList) readAssistant(*content, out.calls, byId);
        if (type == "user" && contentIsList) readUser(*content, out.calls, byId);
        if (type == "result") readResult(*event, out);
    }
    return out;
}

std::string _describeArgs(const Json& input) {
    std::string out;
    for (const auto& [key, value] : input.items()) {
        auto shown = textForm(value);
        // Length is counted in UTF-16 units: a value of 40 stays whole, one of 41 becomes its
        // first 40 and an ellipsis.
        if (utf16Length(shown) > kShownArgument) shown = utf16Cut(shown, kShownArgument) + "…";
        if (!out.empty()) out += ", ";
        out += key + "=" + shown;
    }
    return out;
}

SplitNotes splitNotes(std::string_view answer) {
    auto matches = memoryBlock().searchAll(answer);
    if (matches.empty()) return SplitNotes{.report = trimJs(answer), .notes = {}};
    // Only the last block is taken out. Earlier blocks stay in the report, and text after the last
    // one is dropped.
    const auto& last = matches.back();
    SplitNotes out;
    out.report = trimJs(answer.substr(0, last.start));
    const auto content = last.groups[1] ? trimJs(*last.groups[1]) : std::string();
    // A block that does not decode to a list yields no notes, but it is still cut from the report.
    if (auto decoded = tryParseJson(content); decoded && decoded->is_array()) {
        for (const auto& note : *decoded) out.notes.push_back(note);
    }
    return out;
}

std::string reportOnly(std::string_view answer) {
    constexpr std::string_view kMark = "## Report";
    const auto at = answer.rfind(kMark);
    if (at == std::string_view::npos) return std::string(answer);
    auto after = trimJs(answer.substr(at + kMark.size()));
    // With nothing but blanks after the mark, the whole answer is returned untrimmed, so a report
    // is not lost to an empty heading.
    return after.empty() ? std::string(answer) : after;
}

ToolUse toolUseOf(const ToolCall& call) {
    return ToolUse{.name = call.server + "." + call.tool,
                   .input = Json{{"server", call.server}, {"tool", call.tool}, {"summary", call.summary}},
                   .output = Json{{"ok", call.ok}}};
}

}  // namespace velka::cli_notes
