/*
 * Small builders for the JSON schema nodes that the questions nest into each other, and two
 * helpers that shorten text for the prompts. Where a description is optional, a given one goes to
 * the detail builder of the same name, and without one the bare node is written here.
 */
#include "review/schema_builders.hpp"

#include "base/text.hpp"
#include "model/outcome.hpp"

namespace velka::review {

Json _object(Json properties, const std::vector<std::string>& optional) {
    return detail::_object(std::move(properties), optional);
}

Json _string(std::optional<std::string_view> description) {
    if (description) return detail::_string(*description);
    // The doubled braces matter: a list of key and value pairs becomes a JSON object.
    return {{"type", "string"}};
}

Json _boolean(std::optional<std::string_view> description) {
    if (description) return detail::_boolean(*description);
    return {{"type", "boolean"}};
}

Json _integer() { return {{"type", "integer"}}; }

Json _number(std::string_view description) { return {{"type", "number"}, {"description", description}}; }

Json _array(Json items, std::optional<std::string_view> description) {
    if (description) return detail::_array(std::move(items), *description);
    return {{"type", "array"}, {"items", std::move(items)}};
}

Json _enumOf(const std::vector<std::string>& values) { return {{"type", "string"}, {"enum", toJsonList(values)}}; }

std::string _cut(std::string_view text, std::size_t n) {
    if (utf16Length(text) <= n) return std::string(text);
    return utf16Cut(text, n);
}

// The mark comes on top of n: with n 40, a text of 40 units is returned whole, while one of 41
// becomes its cut plus "…".
std::string _cutMarked(std::string_view text, std::size_t n) {
    if (utf16Length(text) <= n) return std::string(text);
    return utf16Cut(text, n) + "…";
}

}  // namespace velka::review
