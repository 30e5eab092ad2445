/*
 * Walks a JSON value recursively and writes an indented sketch of it, with types and short
 * examples in place of the full contents. outline starts the walk with nothing hidden; outlined
 * handles lists and objects and leaves plain values to scalarDescription. The hidden flag travels
 * down with the recursion and is never cleared on the way.
 */
#include "review/outline.hpp"

#include "base/text.hpp"
#include "formats/recording_format.hpp"
#include "review/schema_builders.hpp"

#include <array>
#include <string_view>

namespace velka::review {

namespace {

// A captured answer can carry the person's sign-in: its examples stay out of the model's sight.
bool namesACredential(std::string_view key) {
    // Matches anywhere in the lowercased key, so accessToken is caught by "token", and authorName
    // is caught as well because it contains "auth".
    static constexpr std::array<std::string_view, 6> words{"token", "secret", "password", "cookie", "session", "auth"};
    const std::string lower = lowerUnicode(key);
    for (std::string_view word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string scalarDescription(const Json& value, bool hidden) {
    const std::string example = hidden ? std::string("[redacted]") : std::string();
    switch (value.type()) {
        case Json::value_t::string:
            // Dumped as JSON, so a line break inside the text is escaped and the entry stays on
            // one line.
            return "string  e.g. " + (hidden ? example : dumpCompact(Json(_cutMarked(value.get<std::string>(), 40))));
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number  e.g. " + (hidden ? example : detail::_jsString(value));
        case Json::value_t::boolean: return "boolean  e.g. " + (hidden ? example : detail::_jsString(value));
        case Json::value_t::null: return "null";
        case Json::value_t::object:
        case Json::value_t::array:
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    return detail::_jsString(value);
}

std::string outlined(const Json& value, int depth, bool hidden) {
    // Two spaces per level; a negative depth counts as 0, since casting it to an unsigned size
    // would ask for a huge string.
    const std::string indent(static_cast<std::size_t>(std::max(depth, 0)) * 2, ' ');
    if (depth > 5) return indent + "…";
    if (value.is_array()) {
        if (value.empty()) return indent + "[]  (empty)";
        return indent + "[ " + std::to_string(value.size()) + " of:\n" + outlined(value.front(), depth + 1, hidden) +
               "\n" + indent + "]";
    }
    if (value.is_null()) return indent + "null";
    if (!value.is_object()) return indent + scalarDescription(value, hidden);
    if (value.empty()) return indent + "{}";
    std::vector<std::string> lines;
    for (const auto& entry : value.items()) {
        // Each key adds exactly one element, however many lines its nested outline spans, so this
        // counts keys.
        if (lines.size() == 40) break;
        // Hiding is inherited: in {"session": {"id": "abc"}} the key id is harmless by itself, yet
        // its example is written as [redacted].
        const bool hide = hidden || namesACredential(entry.key());
        if (entry.value().is_structured())
            lines.push_back(indent + entry.key() + ":\n" + outlined(entry.value(), depth + 1, hide));
        else
            lines.push_back(indent + entry.key() + ": " + scalarDescription(entry.value(), hide));
    }
    return joinText(lines, "\n");
}

}  // namespace

std::string outline(const Json& value, int depth) { return outlined(value, depth, false); }

}  // namespace velka::review
