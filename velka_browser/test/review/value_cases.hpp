#pragma once
// The one table of words and whether they read as a value, in "reads_as_a_value.json": the
// review's test and the page's test (run in Chromium) both go through every case.

#include "base/json.hpp"

#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velka::testing {

struct ValueCase {
    std::string text;
    bool value = false;
};

inline std::vector<ValueCase> valueCases() {
    const Json table = parseJson(readFile(std::filesystem::path(VELKA_TEST_DIR) / "review/fixtures/reads_as_a_value.json"));
    std::vector<ValueCase> cases;
    for (const auto& row : table) cases.push_back(ValueCase{row.at("text").get<std::string>(), row.at("value").get<bool>()});
    return cases;
}

}  // namespace velka::testing
