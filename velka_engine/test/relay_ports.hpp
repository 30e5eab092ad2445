#pragma once
// The two ports of the tunnel's test relay (requests/fake_relay.py), read from the line it
// prints once it listens: where the engine's tunnel connects, and where clients connect.

#include "child_process.hpp"
#include "test_paths.hpp"

#include <sstream>
#include <string>
#include <utility>

namespace velka::testing {

inline const std::string kFakeRelay = std::string(VELKA_TEST_DIR) + "/requests/fake_relay.py";

// Empty ports when the relay never said where it listens.
inline std::pair<std::string, std::string> relayPorts(Child& relay) {
    if (!relay.waitForOutput("\n")) return {};
    std::istringstream ports(relay.soFar().out);
    std::string tunnel, client;
    ports >> tunnel >> client;
    return {tunnel, client};
}

}  // namespace velka::testing
