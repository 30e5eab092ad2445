#pragma once
// The JSON schemas the model's answers must meet, built from small nodes. Objects name what
// they hold and forbid anything else; descriptions appear only where one is given.

#include "base/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::review {

// {"type": "object", "properties", "required" (every property not in `optional`, in order),
// "additionalProperties": false}.
Json _object(Json properties, const std::vector<std::string>& optional = {});
Json _string(std::optional<std::string_view> description = std::nullopt);
Json _boolean(std::optional<std::string_view> description = std::nullopt);
Json _integer();
Json _number(std::string_view description);
Json _array(Json items, std::optional<std::string_view> description = std::nullopt);
Json _enumOf(const std::vector<std::string>& values);

// The first `n` characters (UTF-16 units) of a longer text, else the text as it is.
std::string _cut(std::string_view text, std::size_t n);
// As `_cut`, with "…" added when something was cut away.
std::string _cutMarked(std::string_view text, std::size_t n);

}  // namespace velka::review
