#pragma once
// The hand-made template folders of the fixtures, copied into a data folder's "templates".

#include <filesystem>
#include <string>
#include "test_paths.hpp"

namespace velka::testing {

inline std::string fixtureTemplates() { return std::string(VELKA_TEST_DIR) + "/fixtures/templates"; }

// Copies every fixture template folder (hidden ones too) into "templates" of the data folder.
inline void copyTemplateFixtures(const std::string& dataFolder) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dataFolder) / "templates";
    fs::create_directories(target);
    fs::copy(fixtureTemplates(), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace velka::testing
