#pragma once
// The rule every list's naming dialog checks a typed name by: no two of a list's items share a
// name, whatever their capitals.

#include "base/text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// Whether an item of `items`, other than the one being edited, is called `name` with any
// capitals.
template <typename Item>
bool nameTakenInList(const std::vector<Item>& items, const std::optional<Item>& editing, const std::string& name) {
    const std::string folded = lowerUnicode(name);
    for (const auto& other : items) {
        if (editing && other.id == editing->id) continue;
        if (lowerUnicode(other.name) == folded) return true;
    }
    return false;
}

}  // namespace velka::app
