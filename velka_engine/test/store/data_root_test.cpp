/*
 * Checks dataDirectoryWritable through a Store's data root: an empty folder passes and is still
 * empty afterwards, while a root whose path is a plain file fails.
 */
#include "store/data_root.hpp"

#include "store/board_store.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace velka {
namespace data_root_test {

namespace fs = std::filesystem;

TEST(DataRoot, WritableProbeLeavesNothingBehind) {
    testing::TempFolder dir;
    std::optional<Store> store(std::in_place, dir.str());
    EXPECT_TRUE(dataDirectoryWritable(store->dataRoot()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    testing::writeFile(dir / "plain", "x");
    // emplace destroys the first Store before building one rooted at the file.
    store.emplace(dir / "plain");
    EXPECT_FALSE(dataDirectoryWritable(store->dataRoot()));
}

}  // namespace data_root_test
}  // namespace velka
