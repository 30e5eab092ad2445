#include "store/data_root.hpp"

#include "store/board_store.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace velka {
namespace data_root_test {

namespace fs = std::filesystem;

TEST(DataRoot, ReadingBeforeAHostMadeAStoreIsRefused) {
    EXPECT_EQ(Store::current(), nullptr);
    try {
        Store::required().dataRoot();
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "the data directory was read before a host set it; make the board's Store during startup");
    }
}

// The folder is the newest living store's; when it ends, the one made before it comes back,
// whichever order they end in.
TEST(DataRoot, TheFolderIsTheNewestLivingStores) {
    std::optional<Store> first(std::in_place, "/first");
    EXPECT_EQ(Store::required().dataRoot(), "/first");
    {
        const Store second("/second");
        EXPECT_EQ(Store::required().dataRoot(), "/second");
        EXPECT_EQ(Store::current(), &second);
    }
    EXPECT_EQ(Store::required().dataRoot(), "/first");
    auto third = std::make_unique<Store>("/third");
    first.reset();
    EXPECT_EQ(Store::required().dataRoot(), "/third");
    third.reset();
    EXPECT_EQ(Store::current(), nullptr);
}

TEST(DataRoot, WritableProbeLeavesNothingBehind) {
    testing::TempFolder dir;
    std::optional<Store> store(std::in_place, dir.str());
    EXPECT_TRUE(dataDirectoryWritable(store->dataRoot()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    testing::writeFile(dir / "plain", "x");
    store.emplace(dir / "plain");
    EXPECT_FALSE(dataDirectoryWritable(store->dataRoot()));
}

}  // namespace data_root_test
}  // namespace velka
