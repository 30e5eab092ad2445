#include "store/data_root.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace data_root_test {

namespace fs = std::filesystem;

TEST(DataRoot, ReadingBeforeAHostSetItIsRefused) {
    setDataRoot(std::function<std::string()>());
    try {
        dataDirectory();
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "the data directory was read before a host set it; call setDataRoot() during startup");
    }
}

TEST(DataRoot, TheProviderIsAskedOnceUntilTheHostSetsAnother) {
    int calls = 0;
    setDataRoot(std::function<std::string()>([&calls] {
        ++calls;
        return std::string("/first");
    }));
    EXPECT_EQ(dataDirectory(), "/first");
    EXPECT_EQ(dataDirectory(), "/first");
    EXPECT_EQ(calls, 1);
    setDataRoot("/second");
    EXPECT_EQ(dataDirectory(), "/second");
    EXPECT_EQ(calls, 1);
}

TEST(DataRoot, WritableProbeLeavesNothingBehind) {
    testing::TempFolder dir;
    setDataRoot(dir.str());
    EXPECT_TRUE(dataDirectoryWritable());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    testing::writeFile(dir / "plain", "x");
    setDataRoot(dir / "plain");
    EXPECT_FALSE(dataDirectoryWritable());
    setDataRoot(std::function<std::string()>());
    EXPECT_FALSE(dataDirectoryWritable());
}

}  // namespace data_root_test
}  // namespace velka
