#include "store/hash_slots.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace velka {

std::uint32_t HashSlots::keyOf(std::string_view text) {
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32)) & kKeyMask;
}

std::size_t HashSlots::indexOf(std::uint32_t key) const {
    // Spread the key over the table: nearby keys do not crowd one run of slots.
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & _mask;
}

namespace {

// The slots a table of `count` entries takes: at most three quarters full, so a probe ends
// soon, and no more than a board's tables need at the least.
std::size_t slotsFor(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, count + count / 3 + 1)); }

}  // namespace

void HashSlots::reserve(std::size_t count) {
    const std::size_t wanted = slotsFor(count);
    if (wanted > _slots.size()) rehash(wanted);
}

void HashSlots::insert(std::uint32_t key, std::uint32_t value) {
    key &= kKeyMask;
    if ((_size + _removed + 1) * 4 > _slots.size() * 3) {
        // Marks alone filling the table are cleared at the same size.
        rehash(slotsFor(_size + 1));
    }
    for (std::size_t at = indexOf(key);; at = (at + 1) & _mask) {
        Slot& slot = _slots[at];
        if (slot.state == kTaken) continue;
        if (slot.state == kRemoved) --_removed;
        slot = Slot{.key = key, .state = kTaken, .value = value};
        ++_size;
        return;
    }
}

bool HashSlots::erase(std::uint32_t key, std::uint32_t value) {
    if (_slots.empty()) return false;
    key &= kKeyMask;
    for (std::size_t at = indexOf(key);; at = (at + 1) & _mask) {
        Slot& slot = _slots[at];
        if (slot.state == kFree) return false;
        if (slot.state != kTaken || slot.key != key || slot.value != value) continue;
        slot.state = kRemoved;
        --_size;
        ++_removed;
        return true;
    }
}

void HashSlots::rehash(std::size_t capacity) {
    std::vector<Slot> old;
    old.swap(_slots);
    _slots.assign(capacity, Slot{.key = 0, .state = kFree, .value = 0});
    _slots.shrink_to_fit();
    _mask = capacity - 1;
    _size = 0;
    _removed = 0;
    for (const Slot& slot : old)
        if (slot.state == kTaken) insert(slot.key, slot.value);
}

}  // namespace velka
