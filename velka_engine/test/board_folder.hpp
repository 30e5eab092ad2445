#pragma once
// A test whose board lives in a fresh data folder, with the layout's root not yet set, as
// at the start of the engine.

#include "store/board_store.hpp"
#include "store/data_root.hpp"
#include "base/iso_time.hpp"
#include "store/layout.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class BoardFolderTest : public ::testing::Test {
protected:
    void SetUp() override { store.emplace(folder.str()); }

    TempFolder folder;
    std::optional<Store> store;
};

inline Instant at(const char* iso) { return parseIso(iso).value(); }

// Every file under `root`, as paths relative to it, sorted.
inline std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The file's identity on disk; a write through a temporary file and a rename gives the
// path a new one, a write in place keeps it.
inline ino_t inodeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

}  // namespace velka::testing

namespace velka::testing {

// Runs `write`, which must replace the file at `path` whole: a hard link made beforehand
// keeps the old bytes and the path gets a new file. A write in place would change both.
template <typename Write>
void expectWrittenThroughRename(const std::string& path, Write write) {
    const std::string alias = path + ".alias-for-test";
    std::filesystem::create_hard_link(path, alias);
    const std::string before = readFile(path);
    write();
    EXPECT_EQ(readFile(alias), before) << path;
    EXPECT_NE(inodeOf(alias), inodeOf(path)) << path;
    std::filesystem::remove(alias);
}

}  // namespace velka::testing
