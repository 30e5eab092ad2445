#pragma once
// A flat multimap from a 32-bit hash to a 32-bit position, for the indexes of a large board:
// eight bytes an entry in one array, where a node map takes a heap block of 32 or more and a
// bucket pointer. Keys are hashes, so entries of different texts can share one: the caller
// tells them apart by looking at what each position holds.
//
// Open addressing with linear probing; a removed entry leaves a mark that later inserts reuse,
// and the table is rebuilt when marks and entries fill too much of it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velka {

class HashSlots {
public:
    // The key of a text (30 bits of its hash).
    static std::uint32_t keyOf(std::string_view text);

    // Makes room for `count` entries without growing again.
    void reserve(std::size_t count);
    void insert(std::uint32_t key, std::uint32_t value);
    // Removes one entry with this key and value; whether there was one.
    bool erase(std::uint32_t key, std::uint32_t value);
    // Calls `visit(value)` for every entry with this key, in no particular order.
    template <class Visit>
    void forEach(std::uint32_t key, Visit&& visit) const {
        if (_slots.empty()) return;
        key &= kKeyMask;
        for (std::size_t at = indexOf(key);; at = (at + 1) & _mask) {
            const Slot& slot = _slots[at];
            if (slot.state == kFree) return;
            if (slot.state == kTaken && slot.key == key) visit(slot.value);
        }
    }
    // Calls `change(value)` with every value, to change it in place.
    template <class Change>
    void changeValues(Change&& change) {
        for (Slot& slot : _slots)
            if (slot.state == kTaken) change(slot.value);
    }
    std::size_t size() const { return _size; }
    void clear() { *this = HashSlots(); }

private:
    // Two bits of each slot hold its state: keys are 30 bits (`keyOf` folds a hash so).
    static constexpr std::uint32_t kKeyMask = (1u << 30) - 1;
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kTaken = 1;
    static constexpr std::uint32_t kRemoved = 2;
    struct Slot {
        std::uint32_t key : 30;
        std::uint32_t state : 2;
        std::uint32_t value;
    };
    static_assert(sizeof(Slot) == 8);

    std::size_t indexOf(std::uint32_t key) const;
    void rehash(std::size_t capacity);

    std::vector<Slot> _slots;
    std::size_t _mask = 0;
    std::size_t _size = 0;
    std::size_t _removed = 0;
};

}  // namespace velka
