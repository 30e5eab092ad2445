#pragma once
// What a list of recordings shows of one "recording.json", read from its text without building
// the recording's steps: a recording may hold hundreds of thousands of them, and a list shows
// only how many there are.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velka::browser {

struct SummaryText {
    // The recording's own fields as the file holds them, "steps" an empty list in its place.
    Json fields = Json::object();
    // The steps not switched off ("disabled" true), nested ones counted, depth first.
    std::int64_t steps = 0;
};

// None when the text is not JSON, nests deeper than JSON may here, is not an object, or has no
// "steps" list whose items are all objects (a nested "steps" that is not a list is passed over).
std::optional<SummaryText> readSummaryText(std::string_view text);

}  // namespace velka::browser
