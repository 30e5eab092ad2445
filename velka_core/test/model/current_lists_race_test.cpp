// The process-wide roles and categories are set on one thread (the desktop application's)
// while another (the in-process engine's) reads them. The ThreadSanitizer build runs this
// test too and fails it on any data race; here every read must see one whole list.
#include "model/categories.hpp"
#include "model/roles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace current_lists_race_test {

std::vector<Role> ownRoles() {
    return {Role{"ops", "Ops", "work", "", "", "todo", "done"}, Role{"cook", "Cook", "home", "", "", "todo", "done"}};
}

std::vector<Category> ownCategories() { return {{"home", "Home"}, {"garden", "Garden"}, {"shed", "Shed"}}; }

class CurrentListsAcrossThreads : public ::testing::Test {
protected:
    void SetUp() override {
        resetRoles();
        resetCategories();
    }
    void TearDown() override {
        resetRoles();
        resetCategories();
    }
};

TEST_F(CurrentListsAcrossThreads, ReadersSeeWholeListsWhileAnotherThreadReplacesThem) {
    const std::vector<Role> builtIn = builtInRoles();
    const std::vector<Role> own = ownRoles();
    const std::vector<Category> defaults = defaultCategories();
    const std::vector<Category> mine = ownCategories();

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const RoleList roles = allRoles();
            if (*roles != builtIn && *roles != own) ++torn;
            const CategoryList categories = allCategories();
            if (*categories != defaults && *categories != mine) ++torn;
            // The lookups read the current list as one snapshot too.
            const std::string first = firstCategory().id;
            if (first != "work" && first != "home") ++torn;
            const Role fallback = defaultRole();
            if (fallback.id != "developer" && fallback.id != "ops") ++torn;
            if (auto garden = categoryById("garden"); garden && garden->name != "Garden") ++torn;
            if (auto cook = roleFor("Cook", "home"); cook && cook->id != "cook") ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        setRoles(i % 2 == 0 ? own : std::vector<Role>{});
        setCategories(i % 2 == 0 ? mine : std::vector<Category>{});
    }
    // Let the reader finish at least a few rounds before it stops.
    while (reads.load() < 10) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), 10);
}

TEST_F(CurrentListsAcrossThreads, AListHandedOutIsKeptWhenTheCurrentOneIsReplaced) {
    const RoleList before = allRoles();
    const CategoryList categoriesBefore = allCategories();
    std::thread([] {
        setRoles(ownRoles());
        setCategories(ownCategories());
    }).join();
    EXPECT_EQ(*before, builtInRoles());
    EXPECT_EQ(*categoriesBefore, defaultCategories());
    EXPECT_EQ(*allRoles(), ownRoles());
    EXPECT_EQ(firstCategory().id, "home");
}

}  // namespace current_lists_race_test
}  // namespace velka
