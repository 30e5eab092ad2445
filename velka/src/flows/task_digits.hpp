#pragma once
// The digits of a task's number, by which the board orders its cards and the flows pick the next
// number: a plain function, for those that need no more of the flows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velka::app {

// The first run of digits in the text; none without one or when it does not fit.
std::optional<std::int64_t> taskDigits(std::string_view number);

}  // namespace velka::app
