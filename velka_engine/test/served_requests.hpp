#pragma once
// Requests to a served velka-server through one of the Python clients beside the tests: the
// requests go to the client in a file, each as [op, args], and it prints one JSON list back.

#include "child_process.hpp"
#include "temp_folder.hpp"

#include "base/json.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka::testing {

// The client that answers each request with {"ok", "value"} or {"ok": false, "error"}.
inline const std::string kRequestsClient = std::string(VELKA_TEST_DIR) + "/requests_client.py";

// What `client` printed for the requests, one entry each.
inline Json askThrough(const std::string& client, const std::string& port, const TempFolder& folder, const Json& requests) {
    const std::string file = folder / "requests.json";
    writeFile(file, dumpCompact(requests));
    const auto result = runChild("/usr/bin/python3", {client, port, file}, {});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto answers = tryParseJson(result.out);
    EXPECT_TRUE(answers && answers->is_array() && answers->size() == requests.size()) << result.out << result.err;
    return answers ? *answers : Json::array();
}

inline Json askAll(const std::string& port, const TempFolder& folder, const Json& requests) {
    return askThrough(kRequestsClient, port, folder, requests);
}

inline Json request(const std::string& op, const Json& args) { return Json::array({op, args}); }
inline Json value(const Json& v) { return Json{{"ok", true}, {"value", v}}; }
inline Json failure(const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; }

}  // namespace velka::testing
