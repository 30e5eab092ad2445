#pragma once
// Finding a record by its id in a list of records.

#include <string_view>
#include <vector>

namespace velka {

// The first item whose `id` is exactly `id`; nullptr when none.
template <typename Item>
const Item* findById(const std::vector<Item>& items, std::string_view id) {
    for (const auto& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

}  // namespace velka
