// The flat tables behind the board's indexes answer as the node maps they replaced would:
// every entry put in and not taken out is found under its key, and nothing else.
#include "store/hash_slots.hpp"
#include "store/task_files_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velka::testing {
namespace hash_slots_test {

std::multiset<std::uint32_t> valuesUnder(const HashSlots& slots, std::uint32_t key) {
    std::multiset<std::uint32_t> out;
    slots.forEach(key, [&](std::uint32_t value) { out.insert(value); });
    return out;
}

// Few keys, so runs of slots hold many keys and repeated entries; many removals, so marks
// pile up and the table is rebuilt; values shifted in place as when a task is removed.
TEST(HashSlots, RandomInsertsRemovalsAndShiftsMatchAMultimap) {
    std::mt19937 random(4711);
    auto pick = [&random](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
    HashSlots slots;
    std::multimap<std::uint32_t, std::uint32_t> expected;
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t key = pick(64) * 0x01000193u;
        const std::uint32_t action = pick(20);
        if (action < 10) {
            const std::uint32_t value = pick(200);
            slots.insert(key, value);
            expected.emplace(key & ((1u << 30) - 1), value);
        } else if (action < 19) {
            const std::uint32_t value = pick(200);
            auto [from, to] = expected.equal_range(key & ((1u << 30) - 1));
            auto it = std::find_if(from, to, [value](const auto& entry) { return entry.second == value; });
            const bool present = it != to;
            if (present) expected.erase(it);
            ASSERT_EQ(slots.erase(key, value), present) << "at step " << step;
        } else {
            const std::uint32_t above = pick(200);
            slots.changeValues([above](std::uint32_t& value) {
                if (value > above) --value;
            });
            std::multimap<std::uint32_t, std::uint32_t> shifted;
            for (auto [k, v] : expected) shifted.emplace(k, v > above ? v - 1 : v);
            expected = std::move(shifted);
        }
        ASSERT_EQ(slots.size(), expected.size()) << "at step " << step;
        if (step % 97 == 0) {
            for (std::uint32_t k = 0; k < 64; ++k) {
                const std::uint32_t probe = (k * 0x01000193u) & ((1u << 30) - 1);
                std::multiset<std::uint32_t> want;
                auto [from, to] = expected.equal_range(probe);
                for (auto it = from; it != to; ++it) want.insert(it->second);
                ASSERT_EQ(valuesUnder(slots, probe), want) << "key " << k << " at step " << step;
            }
        }
    }
}

TEST(HashSlots, AnEmptyTableFindsNothingAndRemovesNothing) {
    HashSlots slots;
    EXPECT_TRUE(valuesUnder(slots, 7).empty());
    EXPECT_FALSE(slots.erase(7, 1));
    slots.reserve(1000);
    EXPECT_TRUE(valuesUnder(slots, 7).empty());
    EXPECT_EQ(slots.size(), 0u);
}

// The record of a tasks folder, changed at random (files written, taken over by another task,
// removed), answers every question as a plain map of name to id does.
TEST(TaskFilesRecord, RandomChangesAnswerAsAMapOfNameToId) {
    std::mt19937 random(1999);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    persistence::TaskFiles files;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 50; ++i) expected["TASK-" + std::to_string(i) + ".json"] = "t" + std::to_string(i % 40);
    files.reset("/board/tasks", expected);
    for (int step = 0; step < 5000; ++step) {
        const std::string name = "TASK-" + std::to_string(pick(120)) + ".json";
        const std::string id = "t" + std::to_string(pick(80));
        if (pick(3) == 0) {
            files.erase(name);
            expected.erase(name);
        } else {
            files.set(name, id);
            expected[name] = id;
        }
        const std::string* held = files.holder(name);
        auto it = expected.find(name);
        ASSERT_EQ(held != nullptr, it != expected.end()) << name << " at step " << step;
        if (held) ASSERT_EQ(*held, it->second);
        std::vector<std::string> holding = files.namesHolding(id);
        std::sort(holding.begin(), holding.end());
        std::vector<std::string> want;
        for (const auto& [n, i] : expected)
            if (i == id) want.push_back(n);
        ASSERT_EQ(holding, want) << id << " at step " << step;
    }
    std::vector<std::string> names = files.names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const auto& entry : expected) want.push_back(entry.first);
    EXPECT_EQ(names, want);
    EXPECT_EQ(files.root(), "/board/tasks");
}

}  // namespace hash_slots_test
}  // namespace velka::testing
