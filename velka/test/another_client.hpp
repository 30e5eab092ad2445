#pragma once
// Another client of a board a test's velka-server holds: the engine tests' Python board client,
// sending requests as this machine, as a second window or a bot client would.

#include "base/json.hpp"
#include "child_process.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka::testing {

inline const std::string kPython = "/usr/bin/python3";

inline bool pythonSpeaksWebSockets() { return runChild(kPython, {"-c", "import websockets"}, {}).exitCode == 0; }

// Sends each [op, args] of `requests` through another client; true when all were answered.
inline bool askAsAnotherClient(const std::string& port, const Json& requests) {
    const std::string script = std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/board_client.py";
    const auto result = runChild(kPython, {script, port, "ask", requests.dump()}, {});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result.exitCode == 0 && result.out.find("\"ok\": false") == std::string::npos;
}

}  // namespace velka::testing
