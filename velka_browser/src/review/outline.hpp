#pragma once
// A JSON value's shape rather than its contents, bounded so a large answer stays small: the
// first item of each list, the first 40 keys of each object, five levels deep, texts cut to
// 40 characters. Examples under a key that names a credential are never shown.

#include "base/json.hpp"

#include <string>

namespace velka::review {

std::string outline(const Json& value, int depth = 0);

}  // namespace velka::review
