#pragma once
// Text rules the recorder's parts share: white space collapsed the way the page scripts do it,
// and the page's lists of texts read leniently.

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::browser {

// Runs of ASCII white space become one space; the ends are trimmed.
std::string collapseWhiteSpace(std::string_view text);
// The list under `key` with every item that is not text read as the empty text; none when
// the value is not a list.
std::optional<std::vector<std::string>> textListOrNone(const Json& object, std::string_view key);

}  // namespace velka::browser
