#pragma once
// What velka-server is started with when a test wants its bots to work for real: the machine
// "desk" with a home in the test's folder, the engine tests' stand-in Claude Code first on the
// PATH (answering "ok", holding each turn `delaySeconds` when given), no local model server.

#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <map>
#include <string>

namespace velka::testing {

inline std::map<std::string, std::string> fakeClaudeEnvironment(const TempFolder& folder, const std::string& delaySeconds = "") {
    std::map<std::string, std::string> environment{
        {"VELKA_MACHINE_ID", "desk"},
        {"HOME", folder / "home"},
        {"PATH", std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/runners/fake_cli:/usr/bin:/bin"},
        {"FAKE_CLAUDE_MODE", "ok"},
        {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
        {"TZ", "UTC"}};
    if (!delaySeconds.empty()) environment["FAKE_CLAUDE_DELAY"] = delaySeconds;
    return environment;
}

}  // namespace velka::testing
