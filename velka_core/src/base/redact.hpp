#pragma once
// Hiding secret values in text the board shows, logs or keeps: the one rule every place that
// hides a secret follows.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// Values shorter than this (in UTF-16 code units) are never looked for: they would turn
// ordinary words into the mark.
inline constexpr std::size_t kShortestHidden = 4;
inline constexpr std::string_view kRedactedMark = "[redacted]";

// The text with every occurrence of every value of at least `kShortestHidden` units replaced
// by `mark`. Occurrences that overlap (of one value or of several) are hidden together as one
// stretch, so a longer value is hidden whole even where a shorter one begins or sits inside
// it, and no piece of two values that overlap is left in sight.
std::string redactValues(std::string_view text, const std::vector<std::string>& values,
                         std::string_view mark = kRedactedMark);

}  // namespace velka
