#pragma once
// How every answer of the model is read: leniently, so that a missing or oddly written value
// takes its default, except a value of the wrong kind where text or a flag that changes what
// is read belongs, which fails the question with a sentence rather than guess.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::review {

// Text under the key; absent or null reads as "". Other kinds fail with WorkError.
std::string _text(const Json& object, std::string_view key);
// Text under the key; absent or null stays absent. Other kinds fail with WorkError.
std::optional<std::string> _optText(const Json& object, std::string_view key);
// An integer as it stands, any other number rounded (halves away from zero); else absent.
std::optional<std::int64_t> _whole(const Json& object, std::string_view key);
// True only for the literal true.
bool _literalTrue(const Json& object, std::string_view key);
// A flag that stays absent when absent or null; any kind other than a flag fails with WorkError.
std::optional<bool> _optFlag(const Json& object, std::string_view key);
// The objects of a list (anything but a list reads as none, entries that are no object skipped).
std::vector<Json> _objectEntries(const Json& object, std::string_view key);
// A list of texts (anything but a list reads as none, other entries as their text form).
std::vector<std::string> _names(const Json& object, std::string_view key);

// The records read from the objects of a list, by the record's reader.
template <class T>
std::vector<T> _objects(const Json& object, std::string_view key) {
    std::vector<T> out;
    for (const Json& entry : _objectEntries(object, key)) out.push_back(T::fromJson(entry));
    return out;
}

}  // namespace velka::review
