#pragma once
// Reading a model's structured reply: the whole text as JSON, else the part from its first "{"
// to its last "}", handed to the reader of the record asked for. Every runner reports a bad
// reply with the same sentences. Also the tool use a reply carries for each tool call a run made.

#include "base/json.hpp"
#include "runners/cli_notes.hpp"
#include "runners/runners.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace velka::tool_loop {

// The result of a structured run: the answer read by the caller's reader and the tool calls
// made on the way, in order.
template <typename T>
struct LoopResult {
    T value;
    std::vector<cli_notes::ToolCall> calls;
};

// A tool call as the tool use a reply carries: named server "." tool, input {"server", "tool",
// "summary"}, output {"ok"}. The command line's notes reader writes it; it is named here too so
// every runner turns its calls into uses through the same place.
using cli_notes::toolUseOf;

namespace detail {
// The JSON object a reply holds. Throws WorkError "The reply was not valid JSON: …", "The reply
// was not valid JSON — it looks cut off part way through (…). N characters were returned." or
// "The reply did not match what was asked for: it was not an object.".
Json _replyObject(std::string_view text);
// The reader's failure as the turn's sentence.
[[noreturn]] void _readerFailed(const std::exception& failure);
}  // namespace detail

// The reply read by `reader`; a reader's failure becomes "The reply did not match what was
// asked for: " and its sentence. Throws WorkError.
template <typename Reader>
auto parseStructured(Reader&& reader, std::string_view text) -> decltype(reader(std::declval<const Json&>())) {
    const Json object = detail::_replyObject(text);
    try {
        return reader(object);
    } catch (const std::exception& failure) {
        detail::_readerFailed(failure);
    }
}

}  // namespace velka::tool_loop
