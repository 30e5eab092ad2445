#pragma once
// Turning a line of a numbered sketch into a way of finding its element again: the line's own
// words, the ready-made selectors kept for it, and the test that passes over a selector which
// embeds the very value it was recorded on.

#include "formats/recording_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::review {

// The words at the end of sketch line N (between its last two double quotation marks); "" for none.
std::string _wordsOn(std::string_view sketch, std::int64_t n);
// Entry N of the list when it is there and not empty.
std::optional<std::string> _at(const std::vector<std::string>& list, std::int64_t n);
// Whether the text holds something shaped like a value: a rating, an age, a price, a count.
bool readsAsAValue(std::string_view text);
// Whether the selector embeds the value it was recorded on, so would find nothing else.
bool _tooParticular(std::string_view selector, std::string_view words);

// The selectors of a block or page by sketch line, with the sketch they belong to.
struct SketchLists {
    std::string sketch;
    std::vector<std::string> handles;
    std::vector<std::string> wide;
    std::vector<std::string> paths;
};

// The css target of sketch line N (found once on the recorded page), or none.
std::optional<Target> lineTarget(std::int64_t n, bool many, const SketchLists& lists);

// A proposed "read": "html", "attr:" and a name, anything else text.
ExtractRead readOf(std::string_view text);

}  // namespace velka::review
